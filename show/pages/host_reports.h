// Host live reports: the status report (_info), the user list (_ulist) and
// the process list (_ps). Each runs the host's own commands while the user
// waits, locally or behind the host's remote shell, and shows their output.
#pragma once
#include <string>

namespace tq::show {

// The host index shows the links to a host's live reports when the host's
// OS type is supported, the UNIX_info switch is on or the host is this
// machine, and its ping state (from doping) is above 0. Live reports run
// for exactly these hosts.
bool host_report_links_shown(const std::string& host, int ping_state);

// For a page key beginning with "_", before anything of the page is
// printed: true when the host's report links would be shown. Pings the host
// only when the other tests pass; a host it refuses gets the not-found page
// from the caller.
bool live_report_allowed(const std::string& host);

// The live report branch of the host statistic page: prints the report
// heading and the report named by `page` (_info, _ulist, _ps), each write
// sent at once. Called after the page head is printed and the command
// environment set; returns for the page end, or ends the program through
// the error path when a report command fails.
void build_live_report(const std::string& host, const std::string& page,
                       const std::string& title);

// The three reports, each given a configured host name.
void build_host_info_page(const std::string& host);
void build_host_ulist_page(const std::string& host);
void build_host_ps_page(const std::string& host);

}  // namespace tq::show
