#include <gd.h>
#include <gdfonts.h>

#include <cstdlib>

#include "show/graphs/gif.h"
#include "show/graphs/graph_draw.h"

namespace tq::show::graph {

namespace {
int allocate(gdImagePtr im, const ViewerSettings& s, ColourKey key, int fallback) {
  unsigned v = static_cast<unsigned>(fallback);
  const std::string& c = s.colour(key);
  if (c.size() == 6) {
    char* end = nullptr;
    unsigned long x = std::strtoul(c.c_str(), &end, 16);
    if (end && *end == '\0') v = static_cast<unsigned>(x);
  }
  return gdImageColorAllocate(im, (v >> 16) & 255, (v >> 8) & 255, v & 255);
}
}  // namespace

std::string plain_error_gif(std::string_view message, const ViewerSettings& s) {
  const int w = static_cast<int>(s.width), h = static_cast<int>(s.height);
  gdImagePtr im = gdImageCreate(w, h);
  if (!im) return {};
  allocate(im, s, "gBG", 0xf5f5f5);  // the first colour is the background
  const int fg = allocate(im, s, "gError", 0xff0220);
  gdFontPtr f = gdFontGetSmall();
  auto centred = [&](std::string text, int y) {
    const std::size_t fit = static_cast<std::size_t>(w / f->w);
    if (text.size() > fit) text.resize(fit);
    for (char& c : text)
      if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    int x = (w - static_cast<int>(text.size()) * f->w) / 2;
    gdImageString(im, f, x, y, reinterpret_cast<unsigned char*>(text.data()), fg);
  };
  centred("ERROR MESSAGE", 4);
  centred(std::string(message), h - f->h - 6);
  return gif_of(im);
}

}  // namespace tq::show::graph
