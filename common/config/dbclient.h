// The PROGRESS client's command line for the database of one <host>:<service>
// section, shared by the gatherers and the viewer's reports so that both
// speak of the same database.
#pragma once
#include <string>
#include <vector>

#include "common/config/config.h"

namespace tq {

// The directory of the PROGRESS procedures of a <host>:<service> section:
// its dbprocdir, or <home>/pro when missing.
std::string procedure_dir(const Config& cfg, const std::string& section, const std::string& home);

// <client> -db <dbname> -H <host> -S <service> -N tcp -b -p <procedure>
// -param <param>, then the dbparams words (split without expansion). A key
// written as a list takes its last element. Returns false when dbparams
// holds an unterminated quote.
bool client_argv(const Config& cfg, const std::string& host, const std::string& service,
                 const std::string& client, const std::string& procedure,
                 const std::string& param, std::vector<std::string>& argv);

// A client command line as a page or a log shows it: the dbparams text with
// the word after every "-P" replaced by "****", the rest kept as written.
std::string mask_password(const std::string& params);
// An argument vector as a log shows it: its words joined by blanks, the
// word after every "-P" as "****".
std::string shown_argv(const std::vector<std::string>& argv);

}  // namespace tq
