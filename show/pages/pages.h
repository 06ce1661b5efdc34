// The page printers the router calls. Each checks the host, service and page
// it is given against the configuration and the registries before printing.
#pragma once
#include "show/query.h"

namespace tq::show {

void build_main_index_page();
void build_host_index_page(const Request& req);
void build_host_page(const Request& req);
void build_db_index_page(const Request& req);
void build_db_page(const Request& req);

}  // namespace tq::show
