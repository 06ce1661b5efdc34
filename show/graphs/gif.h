// libgd images as GIF bytes, for both the drawing program and tqshow's own
// last-resort error image.
#pragma once
#include <gd.h>

#include <string>

namespace tq::show::graph {

// The image as GIF bytes (empty when libgd cannot write it); the image is freed.
std::string gif_of(gdImagePtr im);

}  // namespace tq::show::graph
