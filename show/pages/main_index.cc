// The main index: every enabled host with its ping state, grouped by OS
// type, and for each host that answers its TCP services and its enabled
// databases. Every view probes anew.
#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "show/format.h"
#include "show/graphs/readers.h"
#include "show/icons.h"
#include "show/out.h"
#include "show/pages/frame.h"
#include "show/pages/index_rows.h"
#include "show/pages/pages.h"
#include "show/probes.h"
#include "show/viewer.h"

namespace tq::show {

namespace {

// Only the letters A to Z change, whatever the locale.
std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Hosts grouped by OS type, then by name: the key is the type followed
// directly by the name, lower-cased; equal keys fall back to the name.
std::vector<std::string> host_order(const Viewer& v) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(v.hosts.size());
  for (const auto& h : v.hosts) keyed.emplace_back(ascii_lower(v.ini.get(h, "ostype") + h), h);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> hosts;
  hosts.reserve(keyed.size());
  for (auto& k : keyed) hosts.push_back(std::move(k.second));
  return hosts;
}

// TCP services are shown only for a list value (a repeated key or a
// here-document): a one-line value shows none.
void tcp_services(const Viewer& v, const std::string& host, Out& o) {
  const tq::Value* val = v.ini.lookup(host, "TCP_services");
  if (!val || !val->is_list || val->list.empty()) return;
  std::vector<std::pair<std::string, std::string>> services;  // (sort key, name)
  auto map = v.hash(host, "TCP_services");
  for (const auto& [name, port] : map) services.emplace_back(ascii_lower(name), name);
  std::sort(services.begin(), services.end());
  for (const auto& [key, name] : services) {
    int state = dopingport(host, map.at(name));
    o << service_status_icon(v.icons, state);
    if (state == 1)
      o << Lit("\t<b>") << html_text(name) << Lit("</b>\n");
    else if (state == -1)
      o << Lit("\t") << error_colour(html_text(name)) << Lit("\n");
    else
      o << Lit("\t") << html_text(name) << Lit("\n");
    o << Lit("\t &nbsp; \n");
  }
}

void databases(const Viewer& v, const std::string& host, Out& o) {
  auto it = v.db.find(host);
  if (it == v.db.end()) return;
  for (const auto& service : it->second) {  // a std::set: plain byte order
    const std::string section = host + ":" + service;
    if (v.disabled(section)) continue;
    print_db_row(host, service,
                 Html("<table border=0 cellpadding=0 cellspacing=0 width=100%>\n"
                      "  <tr align=\"left\">\n    <td width=3% align=\"right\">\n"
                      "    <td width=44%>\n"),
                 !v.disabled_email(section), o);
  }
}

void host_block(const Viewer& v, const std::string& host, Out& o) {
  if (v.disabled(host)) return;
  o << Lit("\n<!-- host ") << html_text(host)
    << Lit(" -->\n\n<table border=0 cellpadding=0 cellspacing=0 width=100%>\n"
           "  <tr align=\"left\">\n    <td width=2% align=\"right\">\n");
  const int state = doping(host);
  const bool supported = supported_ostype(v.ini.get(host, "ostype"));
  o << host_status_icon(v.icons, state, supported ? host_page_url(host, "uptime") : Html());
  o << Lit("    <td width=1%>\n    <td width=44%>\n");
  if (!v.disabled_email(host)) o << email_icon(v.icons);
  const Html name = html_text(host), desc = html_text(v.ini.get(host, "desc"));
  if (supported)
    o << Lit("\t<a href=\"") << host_url(host) << Lit("\"><b>") << name << Lit("</b> (") << desc
      << Lit(")</a>\n");
  else
    o << Lit("\t<b>") << name << Lit("</b> (") << desc << Lit(")\n");
  o << host_status_text(v.icons, state) << Lit("\n    <td width=53%>\n");
  if (state <= 0) {
    o << Lit("  </tr>\n</table>\n");
    return;
  }
  tcp_services(v, host, o);
  o << Lit("  </tr>\n</table>\n");
  databases(v, host, o);
}

Html local_time(std::time_t now) {
  // The program's own format, C locale names.
  return Html::trusted(local_time_text("%A, %d %B %Y &nbsp; %H:%M", now));
}

}  // namespace

void build_main_index_page() {
  const Viewer& v = viewer();
  Out& o = out();
  const std::time_t now = std::time(nullptr);
  PageHead head;
  head.refresh = v.settings.page_refresh;
  head.title = Html("Trelvix - Web-based system performance monitor");
  head.keywords = true;
  o << page_head(head, now);
  o << Lit("<table border=0 width=100%>\n  <tr>\n    <td align=\"left\"><font size=\"+1\"><b>")
    << html_text(v.settings.page_title) << Lit("</b></font>\n    <td align=\"right\"><b>")
    << local_time(now) << Lit("</b>\n  </tr>\n</table>\n\n<hr>\n\n<h4>\n");
  for (const auto& host : host_order(v)) host_block(v, host, o);
  print_page_end(Html("\n</h4>\n\n<br>\n<hr>\n"), Html());
}

}  // namespace tq::show
