// The page printers the router calls. Each checks the host, service and page
// it is given against the configuration and the registries before printing.
#pragma once
#include <string>

#include "common/log/log.h"
#include "show/query.h"

namespace tq::show {

void build_main_index_page();
void build_host_index_page(const Request& req);
void build_host_page(const Request& req);
void build_db_index_page(const Request& req);
void build_db_page(const Request& req);

// A viewer that could not start (no configuration it could read, a refused
// flag directory) still answers: status 500 with a page that says so, or
// for a graph request the last-resort error image. `reason` names server
// paths, so it goes to the web server's log alone. Ends the program.
[[noreturn]] void refused_start(const Request& req, const LineText& reason);

}  // namespace tq::show
