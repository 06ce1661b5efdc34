// What the main index and the host index share: the database row.
#pragma once
#include <string>

#include "show/escape.h"
#include "show/out.h"

namespace tq::show {

// One database of a host with the state of its broker port's probe: the
// status icon (the up icon linked to the uptime page), the mail icon when
// wanted, the description (linked to the database index unless the probe
// failed) and the short summary cells. `opening` is the table start up to the cell
// that holds the icon.
void print_db_row(const std::string& host, const std::string& service, int state,
                  const Html& opening, bool mail_icon, Out& o);

}  // namespace tq::show
