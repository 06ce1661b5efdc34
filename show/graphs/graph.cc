#include "show/graphs/graph.h"

#include "show/pages/frame.h"

namespace tq::show {

// Not built yet: the request is answered as not found.
void build_graph(const Request& req) { error404(req); }

}  // namespace tq::show
