// The main index: every enabled host with its ping state, grouped by OS
// type, and for each host that answers its TCP services and its enabled
// databases. Every view probes anew.
#include <algorithm>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/text/text.h"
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

// Hosts grouped by OS type, then by name: the key is the type followed
// directly by the name, lower-cased; equal keys fall back to the name.
std::vector<std::string> host_order(const Viewer& v) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(v.hosts.size());
  for (const auto& h : v.hosts) keyed.emplace_back(ascii_lower(v.host(h).ostype_text + h), h);
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> hosts;
  hosts.reserve(keyed.size());
  for (auto& k : keyed) hosts.push_back(std::move(k.second));
  return hosts;
}

// What a host's row probes once its ping has answered: its TCP services,
// by name, and its enabled databases, in the order they are shown.
struct HostRow {
  std::string host;
  int state = 0;
  std::vector<std::pair<std::string, std::string>> services;  // name, port word
  std::vector<std::string> databases;
};

// TCP services are shown only for a list value (a repeated key or a
// here-document): a one-line value shows none.
void listed_services(const Viewer& v, HostRow& row) {
  const tq::Value* val = v.ini.lookup(row.host, "TCP_services");
  if (!val || !val->is_list || val->list.empty()) return;
  std::vector<std::pair<std::string, std::string>> services;  // (sort key, name)
  auto map = v.hash(row.host, "TCP_services");
  for (const auto& [name, port] : map) services.emplace_back(ascii_lower(name), name);
  std::sort(services.begin(), services.end());
  for (auto& [key, name] : services) row.services.emplace_back(name, map.at(name));
}

void enabled_databases(const Viewer& v, HostRow& row) {
  auto it = v.db.find(row.host);
  if (it == v.db.end()) return;
  for (const auto& service : it->second)  // a std::set: plain byte order
    if (!v.disabled(row.host + ":" + service)) row.databases.push_back(service);
}

// Every host ping of the page at once, then every port probe of the hosts
// that answered.
std::vector<HostRow> probe_hosts(const Viewer& v, std::vector<int>& port_states) {
  std::vector<HostRow> rows;
  std::vector<std::string> hosts;
  for (const auto& host : host_order(v))
    if (!v.disabled(host)) hosts.push_back(host);
  const std::vector<int> states = ping_states_of(hosts);
  std::vector<HostPort> ports;
  rows.reserve(hosts.size());
  for (size_t i = 0; i < hosts.size(); ++i) {
    HostRow& row = rows.emplace_back();
    row.host = hosts[i];
    row.state = states[i];
    if (row.state <= 0) continue;
    listed_services(v, row);
    enabled_databases(v, row);
    for (const auto& svc : row.services) ports.emplace_back(row.host, svc.second);
    for (const auto& db : row.databases) ports.emplace_back(row.host, db);
  }
  port_states = port_states_of(ports);
  return rows;
}

void tcp_services(const Viewer& v, const HostRow& row, const int*& state, Out& o) {
  for (const auto& svc : row.services) {
    const int s = *state++;
    const Html name = html_text(svc.first);
    o << service_status_icon(v.status_icons(), s);
    if (s == 1)
      o << Lit("\t<b>") << name << Lit("</b>\n");
    else if (s == -1)
      o << Lit("\t") << error_colour(name) << Lit("\n");
    else
      o << Lit("\t") << name << Lit("\n");
    o << Lit("\t &nbsp; \n");
  }
}

void databases(const Viewer& v, const HostRow& row, const int*& state, Out& o) {
  for (const auto& service : row.databases)
    print_db_row(row.host, service, *state++,
                 Html("<table border=0 cellpadding=0 cellspacing=0 width=100%>\n"
                      "  <tr align=\"left\">\n    <td width=3% align=\"right\">\n"
                      "    <td width=44%>\n"),
                 !v.disabled_email(row.host + ":" + service), o);
}

void host_block(const Viewer& v, const HostRow& row, const int*& port_state, Out& o) {
  const std::string& host = row.host;
  o << Lit("\n<!-- host ") << html_text(host)
    << Lit(" -->\n\n<table border=0 cellpadding=0 cellspacing=0 width=100%>\n"
           "  <tr align=\"left\">\n    <td width=2% align=\"right\">\n");
  const int state = row.state;
  const bool supported = v.host(host).ostype.supported();
  o << host_status_icon(v.status_icons(), state, supported ? host_page_url(host, "uptime") : Html());
  o << Lit("    <td width=1%>\n    <td width=44%>\n");
  if (!v.disabled_email(host)) o << email_icon(v.status_icons());
  const Html name = html_text(host), desc = html_text(v.ini.get(host, "desc"));
  if (supported)
    o << Lit("\t<a href=\"") << host_url(host) << Lit("\"><b>") << name << Lit("</b> (") << desc
      << Lit(")</a>\n");
  else
    o << Lit("\t<b>") << name << Lit("</b> (") << desc << Lit(")\n");
  o << host_status_text(v.status_icons(), state) << Lit("\n    <td width=53%>\n");
  if (state <= 0) {
    o << Lit("  </tr>\n</table>\n");
    return;
  }
  tcp_services(v, row, port_state, o);
  o << Lit("  </tr>\n</table>\n");
  databases(v, row, port_state, o);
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
  std::vector<int> port_states;
  const std::vector<HostRow> rows = probe_hosts(v, port_states);
  const int* port_state = port_states.data();
  for (const auto& row : rows) host_block(v, row, port_state, o);
  print_page_end(Html("\n</h4>\n\n<br>\n<hr>\n"), Html());
}

}  // namespace tq::show
