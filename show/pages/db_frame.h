// The frame that the database index page and the database statistic pages
// print around their own content: request check, head, down banners, the
// last-update line, the stop for a missing RRD file, and the page end.
#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "show/escape.h"
#include "show/query.h"

namespace tq::show {

class RrdFile;

// One database service as its pages see it, read once per request.
struct DbTarget {
  std::string host, service;  // configured, valid names
  std::string section;        // "<host>:<service>"
  std::string dbdesc;         // of the database section, "" when not set
  std::string desc;           // of the host section
  bool supported = false;     // the host's ostype is one the viewer knows
};

// Returns only for a configured host and database service of it; otherwise
// the not-found page (for the host, or the host and service) ends the program.
DbTarget db_page_check(const Request& req);

// Main icon, and the back icon to the database index when `back` is set.
Html db_navigation(const DbTarget& t, bool back);
// The host name, linked to its host index for a supported ostype; in bold
// on the index page.
Html db_host_label(const DbTarget& t, bool bold);
// Header block, HTML head and body tag. `title` is the statistic page's
// record title; the index page has none.
Html db_page_head(const DbTarget& t, const std::optional<std::string>& title, const Html& nav,
                  std::time_t now);
// The host-down block, else the database-down block, else nothing. The
// database state counts only when the host state is above 0.
Html db_down_banner(const DbTarget& t, int host_state, int db_state);
// The uptime file of the database: <statdir>/<host>/<service>/dbuptime.rrd.
RrdFile db_uptime_file(const DbTarget& t);
// The last-update paragraph, or the error paragraph when the uptime file
// cannot be read.
Html db_uptime_line(const DbTarget& t);

// The command environment of the database: ENV of :default:, then of the
// host section, then of the database section (each with its fallback), as
// "NAME=value" entries; a later entry replaces an earlier one.
std::vector<std::string> db_command_environment(const DbTarget& t);

}  // namespace tq::show
