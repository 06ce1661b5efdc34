// Drawing a graph argument list into a GIF image in memory: librrd draws
// PNG, libgd converts it. Nothing here writes to the response. This code
// loads cairo, pango and their kin, so it lives in the drawing program
// (show/draw_main.cc) that tqshow runs for graph requests alone.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "show/viewer.h"

namespace tq::show::graph {

struct Drawing {
  std::string gif;    // the image; empty when drawing failed
  std::string error;  // librrd's text on failure (names server paths)
  int os_errno = 0;   // errno right after the failing call
  bool broken = false;  // the drawing program itself failed: no use asking it again
  bool ok() const { return !gif.empty(); }
};

// `args` in the form librrd 1.7 takes (see librrd_args), without the
// program name and the output file.
Drawing draw_gif(const std::vector<std::string>& args);

// A PNG as GIF (palette of 256 colours); empty when the PNG is unreadable.
std::string png_to_gif(std::string_view png);

// The last resort when librrd cannot draw even the error image (fonts
// missing, the drawing program missing or broken): the same texts in
// libgd's built-in font. tqshow draws and writes it itself, with no library
// beside the C library (show/graphs/error_image.cc); empty for a size of 0.
std::string plain_error_gif(std::string_view message, const ViewerSettings& s);

}  // namespace tq::show::graph
