/*
 * Encodes a libgd image as GIF bytes, taking over the image and freeing it either way.
 */
#include "show/graphs/gif.h"

namespace tq::show::graph {

std::string gif_of(gdImagePtr im) {
  int size = 0;
  void* gif = gdImageGifPtr(im, &size);
  gdImageDestroy(im);
  if (!gif) return {};
  std::string r(static_cast<const char*>(gif), static_cast<std::size_t>(size));
  gdFree(gif);
  return r;
}

}  // namespace tq::show::graph
