// The graph section of a host or database statistic page: the four period
// images with their values, one under the other or in two rows of two.
#pragma once
#include "show/query.h"

namespace tq::show {

// Both print the whole section through out() and return; neither ends the
// program. The request names a configured host (and service, for a database
// page) and a page key with a titled record; the caller has checked that.
void build_vertical_graphs(const Request& req);
void build_square_graphs(const Request& req);

}  // namespace tq::show
