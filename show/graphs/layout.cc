#include "show/graphs/layout.h"

namespace tq::show {

// Not built yet: the section prints nothing.
void build_vertical_graphs(const Request&) {}
void build_square_graphs(const Request&) {}

}  // namespace tq::show
