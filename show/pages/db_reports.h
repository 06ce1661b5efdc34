// The two database live reports: the status report and the user list. Each
// runs the PROGRESS client against the database server of one configured
// <host>:<service> section and prints the report body into a page whose
// header block, head, heading and rule the caller has already printed and
// sent. Each flushes what it prints as it goes.
#pragma once
#include <string>
#include <vector>

namespace tq::show {

// `env` is the Command environment ("NAME=value" entries) that the client
// gets exactly; nullptr means the process environment as the caller left it.

// The database status report (procedure dbinfox.p).
void build_db_info_page(const std::string& host, const std::string& service,
                        const std::vector<std::string>* env = nullptr);

// The database user list (procedure dbuserx.p).
void build_db_ulist_page(const std::string& host, const std::string& service,
                         const std::vector<std::string>* env = nullptr);

}  // namespace tq::show
