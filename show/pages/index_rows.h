// What the main index and the host index share: the database row.
#pragma once
#include <string>

#include "show/escape.h"
#include "show/out.h"

namespace tq::show {

// One database of a host: probes its broker port, then prints the status
// icon (the up icon linked to the uptime page), the mail icon when wanted,
// the description (linked to the database index unless the probe failed)
// and the short summary cells. `opening` is the table start up to the cell
// that holds the icon.
void print_db_row(const std::string& host, const std::string& service, const Html& opening,
                  bool mail_icon, Out& o);

}  // namespace tq::show
