// The graph image service.
#pragma once
#include "show/query.h"

namespace tq::show {

void build_graph(const Request& req);

}  // namespace tq::show
