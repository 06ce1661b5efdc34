// Request routing: one table of request kinds, each with the query keys it
// needs; the first row whose conditions hold picks the printer.
#pragma once
#include <span>

#include "show/query.h"

namespace tq::show {

enum class Need { Any, Set, NotSet };

struct Route {
  const char* name;
  Need graph, host, service, page;
  bool needs_params;  // at least one name present, whatever its value
  void (*print)(const Request&);
};

std::span<const Route> route_table();
// The row a request takes (the last row always matches).
const Route& choose_route(const Request& req);
// Runs the printer of the chosen row.
void dispatch(const Request& req);

}  // namespace tq::show
