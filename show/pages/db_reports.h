// The two database live reports: the status report and the user list. Each
// runs the PROGRESS client against the database server of one configured
// <host>:<service> section and prints the report body into a page whose
// header block, head, heading and rule the caller has already printed. The
// client runs under the process environment the caller has set up (the
// Command environment) and standard output should be unbuffered by then.
#pragma once
#include <string>

namespace tq::show {

// The database status report (procedure dbinfox.p).
void build_db_info_page(const std::string& host, const std::string& service);

// The database user list (procedure dbuserx.p).
void build_db_ulist_page(const std::string& host, const std::string& service);

}  // namespace tq::show
