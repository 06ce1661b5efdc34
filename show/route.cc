/*
 * Turns a request into one printer call by testing its four query keys, and whether it has
 * parameters, against a constant table from the top down. With no graph and no host set, a request
 * with parameters gets the 404 printer, and one without them the main index.
 */
#include "show/route.h"

#include "show/graphs/graph.h"
#include "show/pages/frame.h"
#include "show/pages/pages.h"

namespace tq::show {

namespace {

void main_index(const Request&) { build_main_index_page(); }
void not_found(const Request& r) { error404(r); }

constexpr Need A = Need::Any, S = Need::Set, N = Need::NotSet;

// Order matters: the first matching row wins.
constexpr Route kRoutes[] = {
    // name               graph host service page  params  printer
    {"graph image",        S,    S,   A,      S,    false,  build_graph},
    {"graph, incomplete",  S,    A,   A,      A,    false,  not_found},
    {"database page",      N,    S,   S,      S,    false,  build_db_page},
    {"database index",     N,    S,   S,      N,    false,  build_db_index_page},
    {"host page",          N,    S,   N,      S,    false,  build_host_page},
    {"host index",         N,    S,   N,      N,    false,  build_host_index_page},
    {"nothing selected",   A,    A,   A,      A,    true,   not_found},
    {"main index",         A,    A,   A,      A,    false,  main_index},
};

// Set compares as true and NotSet as false, so NotSet holds exactly when k.set is false.
bool holds(Need n, const QueryKey& k) {
  return n == Need::Any || (n == Need::Set) == k.set;
}

}  // namespace

std::span<const Route> route_table() { return kRoutes; }

// The reference points into the static table, so it outlives the request.
const Route& choose_route(const Request& req) {
  for (const Route& r : kRoutes) {
    if (holds(r.graph, req.graph) && holds(r.host, req.host) &&
        holds(r.service, req.service) && holds(r.page, req.page) &&
        (!r.needs_params || !req.params.empty()))
      return r;
  }
  // Not reached while the last row is all Any and needs no parameters.
  return kRoutes[std::size(kRoutes) - 1];
}

void dispatch(const Request& req) { choose_route(req).print(req); }

}  // namespace tq::show
