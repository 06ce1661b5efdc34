/*
 * Turns a request into a checked database target and builds the markup that the index page and the
 * statistic pages have in common. db_page_check has to run first: it fills the DbTarget that the
 * other functions take, and an unconfigured host or service does not get past it. Those functions
 * return their result and send nothing themselves, so the page decides the order of output.
 * Configuration, settings and icons come from the shared viewer().
 */
#include "show/pages/db_frame.h"

#include <map>

#include "show/graphs/readers.h"
#include "show/icons.h"
#include "show/pages/frame.h"
#include "show/viewer.h"

namespace tq::show {

namespace {

// The not-found page names only what the check found missing.
[[noreturn]] void not_found(const std::string& host, const std::string* service) {
  // A fresh request keeps the page and other parameters of the original out of the answer.
  QueryMap q;
  q.add("host", host);
  if (service) q.add("service", *service);
  error404(make_request(std::move(q)));
}

}  // namespace

DbTarget db_page_check(const Request& req) {
  const Viewer& v = viewer();
  const std::string& host = req.host.value;
  const std::string& service = req.service.value;
  // The host goes first, so an unknown host is reported alone even when the request names a
  // service.
  if (!v.host_configured(host)) not_found(host, nullptr);
  if (!v.service_configured(host, service)) not_found(host, &service);
  DbTarget t;
  t.host = host;
  t.service = service;
  t.section = host + ":" + service;
  t.dbdesc = v.ini.get(t.section, "dbdesc");
  t.desc = v.ini.get(host, "desc");
  t.supported = v.host(host).ostype.supported();
  return t;
}

Html db_navigation(const DbTarget& t, bool back) {
  return navigation_block(back ? db_url(t.host, t.service) : Html());
}

Html db_host_label(const DbTarget& t, bool bold) {
  Html name = html_text(t.host);
  if (bold) name = Html("<b>") + name + "</b>";
  return t.supported ? link(host_url(t.host), name) : name;
}

Html db_page_head(const DbTarget& t, const std::optional<std::string>& title, const Html& nav,
                  std::time_t now) {
  PageHead head;
  head.refresh = viewer().settings.page_refresh2;
  head.maker = true;
  head.title = Html("Trelvix - ") + html_text(t.dbdesc) + " on " + html_text(t.host);
  if (title) head.title += Html(": ") + html_text(*title);
  head.navigation = nav;
  return page_head(head, now);
}

Html db_down_banner(const DbTarget& t, int host_state, int db_state) {
  // Host 0 gives the host block whatever db_state holds; host 1 with database 0 or -1 gives the
  // database block.
  if (host_state <= 0) return host_down_banner(t.host, host_state);
  if (db_state > 0) return Html();
  return Html(" &nbsp; ") + warning_icon(viewer().status_icons()) + " PROGRESS database server is " +
         error_colour(Html("down")) + "\n\n<br>\n<hr>\n";
}

RrdFile db_uptime_file(const DbTarget& t) { return stat_file(t.host, t.service, "dbuptime"); }

Html db_uptime_line(const DbTarget& t) {
  return uptime_paragraph(db_uptime_file(t), Html("database <strong>") + html_text(t.dbdesc) +
                                                 "</strong>\n");
}

std::vector<std::string> db_command_environment(const DbTarget& t) {
  const Viewer& v = viewer();
  return database_environment(v.ini, v.host(t.host), t.section);
}

}  // namespace tq::show
