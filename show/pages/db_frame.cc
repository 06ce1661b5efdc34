#include "show/pages/db_frame.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "show/format.h"
#include "show/graphs/readers.h"
#include "show/http.h"
#include "show/icons.h"
#include "show/out.h"
#include "show/pages/frame.h"
#include "show/viewer.h"

namespace tq::show {

namespace {

inline constexpr char kContactAddress[] = "maintainers@trelvix.example";

// The not-found page names only what the check found missing.
[[noreturn]] void not_found(const std::string& host, const std::string* service) {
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
  if (!v.host_configured(host)) not_found(host, nullptr);
  if (!v.service_configured(host, service)) not_found(host, &service);
  DbTarget t;
  t.host = host;
  t.service = service;
  t.section = host + ":" + service;
  t.dbdesc = v.ini.get(t.section, "dbdesc");
  t.desc = v.ini.get(host, "desc");
  t.supported = supported_ostype(v.ini.get(host, "ostype"));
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
  const Settings& s = viewer().settings;
  HeaderSpec spec;
  spec.refresh = s.page_refresh2;
  spec.expires = s.page_refresh2;
  Html h = header_block(spec, s.page_charset, now);
  h += "<html>\n<!-- ";
  h += Lit(kBanner);
  h += " -->\n\n<head>\n<title>Trelvix - ";
  h += html_text(t.dbdesc) + " on " + html_text(t.host);
  if (title) h += Html(": ") + html_text(*title);
  h += "</title>\n<link rev=\"made\" href=\"mailto:";
  h += Lit(kContactAddress);
  h += "\">\n<link rel=\"shortcut icon\" href=\"/tqicons/favicon.png\" type=\"image/png\">\n"
       "<meta name=\"description\" content=\"";
  h += Lit(kDescription);
  h += "\">\n<meta name=\"version\" content=\"";
  h += Lit(kVersionText);
  h += "\">\n<meta name=\"copyright\" content=\"";
  h += Lit(kNotice);
  h += "\">\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=";
  h += html_attr(s.page_charset);
  h += "\">\n<meta http-equiv=\"REFRESH\" content=\"";
  h += number(s.page_refresh2);
  h += "\">\n";
  h += nav;
  h += "\n</head>\n\n";
  h += body_tag();
  h += "\n\n";
  return h;
}

Html db_down_banner(const DbTarget& t, int host_state, int db_state) {
  if (host_state <= 0) return host_down_banner(t.host, host_state);
  if (db_state > 0) return Html();
  const Viewer& v = viewer();
  return Html(" &nbsp; ") + warning_icon(v.icons) +
         " PROGRESS database server is <font color=\"#" +
         html_attr(v.settings.color.at("gError")) + "\">down</font>\n\n<br>\n<hr>\n";
}

RrdFile db_uptime_file(const DbTarget& t) { return stat_file(t.host, t.service, "dbuptime"); }

Html db_uptime_line(const DbTarget& t) {
  RrdFile file = db_uptime_file(t);
  ValuePair v = rrd_getval(file, "LAST", "end-1d");
  std::string error = rrd_error();
  if (!error.empty())
    return Html("<br>\n<pre>\n <b>ERROR:</b> unable to get last value from <b>") +
           html_text(file.path()) + "</b>:\n " + html_text(error) + "\n</pre>\n";
  char secs[64];
  std::snprintf(secs, sizeof secs, "%.0f", v.in.value_or(0));
  Html h("\n The statistics were last updated ");
  if (auto last = rrd_lastupdate(file)) h += *last;
  h += Html(",<br>\n at which time database <strong>") + html_text(t.dbdesc) +
       "</strong>\n had been up for <b>" + html_text(sec2timestring(Arg(secs), 1)) +
       "</b>.\n\n";
  return h;
}

void db_require_rrd(const RrdFile& file, const Html& nav) {
  if (rrd_exists(file, out())) return;
  out() << page_footer(nav);
  out().flush();
  std::exit(0);
}

std::vector<std::string> db_command_environment(const DbTarget& t) {
  std::map<std::string, std::string> vars;
  for (const std::string& section : {std::string(":default:"), t.host, t.section})
    for (auto& [name, value] : viewer().hash(section, "ENV"))
      if (!name.empty()) vars[name] = value;  // a nameless item sets nothing
  std::vector<std::string> env;
  env.reserve(vars.size());
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

}  // namespace tq::show
