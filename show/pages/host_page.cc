// The host statistic page: the four period graphs of one statistic of a
// host, or one of the host's live reports for a page key beginning with "_".
#include <cstdlib>
#include <string>

#include "show/graphs/layout.h"
#include "show/graphs/readers.h"
#include "show/out.h"
#include "show/pages/frame.h"
#include "show/pages/host_reports.h"
#include "show/pages/pages.h"
#include "show/probes.h"
#include "show/registry.h"
#include "show/viewer.h"

namespace tq::show {

namespace {

// The not-found page names exactly these keys of the request.
[[noreturn]] void not_found(const Request& req, bool with_page) {
  QueryMap m;
  if (auto h = req.params.lookup("host")) m.add("host", *h);
  if (with_page)
    if (auto p = req.params.lookup("page")) m.add("page", *p);
  error404(make_request(std::move(m)));
}

// Commands of the request see the host's configured ENV entries only.
void set_command_environment(const std::string& host) {
  ::clearenv();
  for (const std::string& entry : viewer().host(host).env) {
    const size_t eq = entry.find('=');
    ::setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
  }
}

}  // namespace

void build_host_page(const Request& req) {
  const Viewer& v = viewer();
  const std::string& host = req.host.value;
  const std::string& page = req.page.value;
  if (!v.host_configured(host)) not_found(req, false);
  if (!req.page.set) {
    build_host_index_page(req);
    return;
  }
  const auto record = host_page_parameters(v.host(host), page);
  if (!record || record->title.empty()) not_found(req, true);
  const bool live = is_live_report_key(page);
  // Live reports run only for the hosts whose report links are shown.
  if (live && !live_report_allowed(host)) not_found(req, true);

  const Html nav = navigation_block(host_url(host));
  admin_contact_for(host);
  PageHead head;
  head.refresh = v.settings.page_refresh2;
  head.title = Html("Trelvix - host ") + html_text(host) + ": " + html_text(record->title);
  head.navigation = nav;
  print_page_head(head);

  Out& o = out();
  if (live) {
    // Only a report runs commands; a graph page keeps the environment, and
    // with it the time zone of its own times.
    set_command_environment(host);
    build_live_report(host, page, record->title);
  } else {
    o << host_heading("Statistics", host, record->pagetop);
    o << host_down_banner(host, ping_state_of(host));
    const RrdFile uptime = stat_file(host, "", "uptime");
    rrd_file_check(nav, {uptime, record->multi_rrd ? uptime : stat_file(host, "", page)});
    o << last_update_line(host);
    build_graphs(req);
  }
  print_page_end(Html("\n\n<br>\n<hr>\n"), nav);
}

}  // namespace tq::show
