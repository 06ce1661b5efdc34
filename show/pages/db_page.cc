// A database statistic page: the four period graphs of one statistic, or
// one of the two live reports taken through the PROGRESS client.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "common/text/text.h"
#include "show/graphs/layout.h"
#include "show/graphs/readers.h"
#include "show/out.h"
#include "show/pages/db_frame.h"
#include "show/pages/db_reports.h"
#include "show/pages/frame.h"
#include "show/pages/pages.h"
#include "show/probes.h"
#include "show/registry.h"
#include "show/viewer.h"

namespace tq::show {

namespace {

void live_report(const DbTarget& t, const std::string& page, const PageRecord& rec) {
  Out& o = out();
  o << Html("\n<h4>\n ") + link(db_url(t.host, t.service), html_text(t.dbdesc)) +
           " database\n running on " + db_host_label(t, false) + " (" + html_text(t.desc) +
           ")\n</h4><h3>\n " + html_text(rec.title) + "\n</h3>\n\n<hr>\n\n";
  // The heading leaves at once; the report's lines follow as they come.
  o.set_unbuffered(true);
  // The client gets the database's command environment; the viewer's own
  // stays as it was.
  const std::vector<std::string> env = db_command_environment(t);
  if (page == "_dbinfo")
    build_db_info_page(t.host, t.service, &env);
  else if (page == "_dbulist")
    build_db_ulist_page(t.host, t.service, &env);
  std::fflush(stdout);
  o.set_unbuffered(false);
}

void graphs(const Request& req, const DbTarget& t, const std::string& page,
            const PageRecord& rec, const Html& nav) {
  Out& o = out();
  o << Html("\n<h4>\n Statistics for ") + link(db_url(t.host, t.service), html_text(t.dbdesc)) +
           "\n database running on " + link(host_url(t.host), html_text(t.host)) + " (" +
           html_text(t.desc) + ")\n</h4><h3>\n " + rec.pagetop + "\n</h3>\n\n<hr>\n\n";
  int host_state = ping_state_of(t.host);
  int db_state = host_state > 0 ? port_state_of(t.host, t.service) : 0;
  o << db_down_banner(t, host_state, db_state);
  rrd_file_check(nav, {db_uptime_file(t)});
  // A combined page draws from several files; the uptime file stands for them.
  if (!rec.multi_rrd) rrd_file_check(nav, {stat_file(t.host, t.service, page)});
  o << db_uptime_line(t);
  build_graphs(req);
}

}  // namespace

void build_db_page(const Request& req) {
  // The router sends a request without a page to the index page.
  DbTarget t = db_page_check(req);
  const std::string& page = req.page.value;
  std::optional<PageRecord> rec = db_page_parameters(page);
  if (!rec || is_missing(rec->title)) {
    QueryMap q;
    q.add("host", t.host);
    q.add("service", t.service);
    q.add("page", page);
    error404(make_request(std::move(q)));
  }

  Html nav = db_navigation(t, true);
  admin_contact_for(t.section);
  out() << db_page_head(t, rec->title, nav, std::time(nullptr));
  if (is_live_report_key(page))
    live_report(t, page, *rec);
  else
    graphs(req, t, page, *rec, nav);
  print_page_end(Html("\n\n<br>\n<hr>\n"), nav);
}

}  // namespace tq::show
