/*
 * Runs librrd's graph function in memory and converts its PNG to GIF. draw_gif puts the command
 * word and the output name "-" before the arguments, saves errno before other calls can change it,
 * and finds the image among the returned entries. png_to_gif then reduces it to a palette, which
 * GIF requires, and gif_of encodes it.
 */
#include "show/graphs/graph_draw.h"

#include <gd.h>
#include <rrd.h>

#include <cerrno>
#include <cstring>

#include "show/graphs/gif.h"
#include "show/graphs/graph_call.h"

namespace tq::show::graph {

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

  Drawing d;
  rrd_clear_error();
  errno = 0;
  rrd_info_t* info = graph_call(rrd_graph_v, words);
  d.os_errno = errno;
  if (rrd_test_error()) d.error = rrd_get_error();
  // A view into memory owned by `info`, which must therefore outlive the conversion.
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

}  // namespace tq::show::graph
