#include "show/graphs/graph_draw.h"

#include <gd.h>
#include <gdfonts.h>
#include <rrd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tq::show::graph {

namespace {
// The image as GIF bytes; the image is freed.
std::string gif_of(gdImagePtr im) {
  int size = 0;
  void* gif = gdImageGifPtr(im, &size);
  gdImageDestroy(im);
  if (!gif) return {};
  std::string r(static_cast<const char*>(gif), static_cast<std::size_t>(size));
  gdFree(gif);
  return r;
}
}  // namespace

std::string png_to_gif(std::string_view png) {
  if (png.empty()) return {};
  gdImagePtr im = gdImageCreateFromPngPtr(static_cast<int>(png.size()),
                                          const_cast<char*>(png.data()));
  if (!im) return {};
  if (gdImageTrueColor(im)) gdImageTrueColorToPalette(im, 0, 256);
  return gif_of(im);
}

Drawing draw_gif(const std::vector<std::string>& args) {
  std::vector<std::string> words;
  words.reserve(args.size() + 2);
  words.insert(words.end(), {"graph", "-"});
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  Drawing d;
  rrd_clear_error();
  errno = 0;
  rrd_info_t* info = rrd_graph_v(static_cast<int>(words.size()), argv.data());
  d.os_errno = errno;
  if (rrd_test_error()) d.error = rrd_get_error();
  std::string_view png;
  for (rrd_info_t* p = info; p; p = p->next)
    if (p->type == RD_I_BLO && std::strcmp(p->key, "image") == 0)
      png = {reinterpret_cast<const char*>(p->value.u_blo.ptr), p->value.u_blo.size};
  if (d.error.empty()) {
    d.gif = png_to_gif(png);
    if (d.gif.empty()) d.error = png.empty() ? "no image was drawn" : "the image could not be converted";
  }
  rrd_info_free(info);
  rrd_clear_error();
  return d;
}

namespace {
int allocate(gdImagePtr im, const Settings& s, const char* key, int fallback) {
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

std::string plain_error_gif(std::string_view message, const Settings& s) {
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
