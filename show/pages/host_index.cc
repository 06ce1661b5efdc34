// The host index: the host's ping state, the time of its last statistics
// and, for a supported OS type, its current values with status bars and the
// links to every statistic page, live report and database of the host.
#include <string>
#include <utility>
#include <vector>

#include "common/names.h"
#include "show/graphs/readers.h"
#include "show/out.h"
#include "show/pages/frame.h"
#include "show/pages/host_reports.h"
#include "show/pages/index_rows.h"
#include "show/pages/pages.h"
#include "show/probes.h"
#include "show/registry.h"
#include "show/viewer.h"

namespace tq::show {

namespace {

struct Cell {
  Lit tag;
  Html content;
};

void comment(Out& o, const Html& text) { o << Lit("\n<!-- ") << text << Lit(" -->\n\n"); }

constexpr Lit kTableStart = "<table border=0 cellpadding=0 cellspacing=0 width=96%>\n";

// Cells have no closing tags.
void cells(Out& o, std::initializer_list<Cell> cs) {
  for (const Cell& c : cs) o << Lit("    ") << c.tag << c.content << Lit("\n");
}

void row_start(Out& o) { o << kTableStart << Lit("  <tr align=\"left\">\n"); }
void row_end(Out& o) { o << Lit("  </tr>\n</table>\n"); }

void one_row_table(Out& o, std::initializer_list<Cell> cs) {
  row_start(o);
  cells(o, cs);
  row_end(o);
}

// The size, the used amount and the bar that end a memory, swap or file
// system row.
void amounts(Out& o, const Bar& bar) {
  cells(o, {{"<td width=1%>", {}},
            {"<td width=7%>", value_text(bar.total)},
            {"<td width=1%>", {}},
            {"<td width=6% align=\"right\">", Html("<b>used</b>")},
            {"<td width=1%>", {}},
            {"<td width=7%>", value_text(bar.value)},
            {"<td width=1%>", {}},
            {"<td width=33%>", bar.tag}});
}

void heading_table(Out& o, Lit text, bool ruled) {
  o << kTableStart;
  if (ruled) o << Lit("  <tr><td>&nbsp;</tr>\n  <tr><td>&nbsp;<td><hr></tr>\n");
  o << Lit("  <tr align=\"left\">\n    <td width=1%>\n    <td width=99%><b>") << text
    << Lit("</b>:\n  </tr>\n</table>\n");
}

struct Page {
  const std::string& host;
  Os os;
  Html link(const std::string& page, const Html& text) const {
    return show::link(host_page_url(host, page), text);
  }
  void indented_row(Out& o, const std::string& page, Lit text) const {
    o << Lit("  <tr align=\"left\">\n    <td width=4%>\n    <td width=96%>") << link(page, text)
      << Lit("\n  </tr>\n");
  }
  void statistic_row(Out& o, const std::string& page, Lit text) const {
    o << Lit("  <tr align=\"left\">\n    <td width=1%>\n    <td width=99%>") << link(page, text)
      << Lit("\n  </tr>\n");
  }
};

// Load, users and processes: a link, a label and the value.
void value_row(Out& o, const Page& p, Lit what, const std::string& page, Lit text, Lit label,
               const Html& value) {
  comment(o, what);
  one_row_table(o, {{"<td width=1%>", {}},
                    {"<td width=35%>", p.link(page, text)},
                    {"<td width=1%>", {}},
                    {"<td width=6% align=\"right\">", label},
                    {"<td width=1%>", {}},
                    {"<td width=10%>", value_text(value)},
                    {"<td width=46%>", {}}});
}

// Memory and swap: a link, the size, the used share and the bar.
void size_row(Out& o, const Page& p, Lit what, const std::string& page, Lit text, Lit link_tag,
              Lit label_tag, Lit label, const Bar& bar) {
  comment(o, what);
  row_start(o);
  cells(o, {{"<td width=1%>", {}}, {link_tag, p.link(page, text)}, {"<td width=1%>", {}},
            {label_tag, label}});
  amounts(o, bar);
  row_end(o);
}

void system_rows(Out& o, const Viewer& v, const Page& p) {
  const std::string& host = p.host;
  const Settings& s = v.settings;
  BarRequest cpu_req{.host = host, .page = "cpusys", .color = s.colour("bCPU"), .total = 100};
  const Bar cpu = statbar(cpu_req);
  BarRequest mem_req{.host = host, .page = "memory", .color = s.colour("bMem"),
                     .float_limit = 8192, .percentage = 1};
  const Bar mem = statbar(mem_req);
  BarRequest swap_req{.host = host, .page = "swap", .color = s.colour("bSwap"),
                      .float_limit = 8192, .percentage = 1};
  const Bar swap = statbar(swap_req);

  o << Lit("\n<!-- host ") << html_text(host) << Lit(" (") << html_text(v.ini.get(host, "desc"))
    << Lit(") -->\n");
  value_row(o, p, "server load averages", "load", "Server load average", "<b>load</b>",
            statval({.host = host, .page = "load", .ds = 1}));
  value_row(o, p, "logged users", "users", "Number of logged users", "<b>users</b>",
            statval({.host = host, .page = "users", .integer = 1}));
  value_row(o, p, "processes", "process", "Number of running processes", "<b>procs</b>",
            statval({.host = host, .page = "process", .integer = 1}));

  comment(o, Html("CPU"));
  one_row_table(o, {{"<td width=1%>", {}},
                    {"<td width=8%>", p.link("cpu", Html("CPU")) + ":"},
                    {"<td width=1%>", {}},
                    {"<td width=6%>", p.link("cpuusr", Html("%usr"))},
                    {"<td width=1%>", {}},
                    {"<td width=6%>", p.link("cpusys", Html("%sys"))},
                    {"<td width=1%>", {}},
                    {"<td width=6%>", p.link("cpuwio", Html("%wio"))},
                    {"<td width=12%>", {}},
                    {"<td width=16% align=\"right\">", Html("<b>CPU</b>")},
                    {"<td width=1%>", {}},
                    {"<td width=7%>", value_text(cpu.value + "%")},
                    {"<td width=1%>", {}},
                    {"<td width=33%>", cpu.tag}});

  size_row(o, p, "memory", "memory", "Memory utilization", "<td width=32%>",
           "<td width=9% align=\"right\">", "<b>memory</b>", mem);
  size_row(o, p, "swap space", "swap", "Disk swap space utilization", "<td width=35%>",
           "<td width=6% align=\"right\">", "<b>swap</b>", swap);
}

// A value made only of separators still shows its heading, with no rows.
bool list_set(const Viewer& v, const std::string& host, const char* key) {
  const std::string value = v.ini.joined(host, key);
  return !value.empty() && value != "0";
}

void file_systems(Out& o, const Viewer& v, const Page& p) {
  if (!list_set(v, p.host, "fss")) return;
  comment(o, Html("utilization of filesystems"));
  heading_table(o, "Filesystems utilization", false);
  for (const std::string& mount : host_mounts(v.ini, p.host)) {
    const std::string filesys = mount_to_target_part(mount);
    BarRequest req{.host = p.host, .page = "fs" + filesys, .color = v.settings.colour("bFS"),
                   .float_limit = 1024};
    const Bar bar = statbar(req);
    row_start(o);
    cells(o, {{"<td width=4%>", {}},
              {"<td width=7%>", p.link("in" + filesys, Html("Inodes"))},
              {"<td width=2%>", {}},
              {"<td width=23%>",
               p.link("fs" + filesys, Html("Space on <b>") + html_text(mount) + "</b>")},
              {"<td width=1%>", {}},
              {"<td width=6% align=\"right\">", Html("<b>size</b>")}});
    amounts(o, bar);
    row_end(o);
  }
}

void network(Out& o, const Viewer& v, const Page& p) {
  if (!list_set(v, p.host, "ifs")) {
    comment(o, Html("summary of network activity"));
    heading_table(o, "Summary of network activity", false);
    one_row_table(o, {{"<td width=4%>", {}},
                      {"<td width=8%>", p.link("network", Html("<b>Traffic</b>"))},
                      {"<td width=1%>", {}},
                      {"<td width=8%>", p.link("neterrs", Html("<b>Errors</b>"))},
                      {"<td width=79%>", {}}});
    return;
  }
  comment(o, Html("network activity"));
  heading_table(o, "Network activity", false);
  o << kTableStart;
  p.indented_row(o, "network", "Summary of traffic");
  p.indented_row(o, "neterrs", "Summary of errors");
  o << Lit("</table>\n") << kTableStart;
  for (const std::string& ifc : host_interfaces(v.ini, p.host)) {
    o << Lit("  <tr align=\"left\">\n    <td width=4%>\n    <td width=96%>Interface <b>")
      << html_text(ifc) << Lit("</b>:\n\t&nbsp; ") << p.link("if_" + ifc, Html("Traffic"))
      << Lit("\n\t&nbsp; ") << p.link("iferr_" + ifc, Html("Errors")) << Lit("\n  </tr>\n");
  }
  o << Lit("</table>\n");
}

void other_statistics(Out& o, const Page& p) {
  const bool aix = p.os == Os::kAix;
  comment(o, Html("system i/o, paging, swapping, switching, semaphores, message queues, "
                  "server uptime"));
  o << kTableStart;
  p.statistic_row(o, "io", "System I/O activity");
  p.statistic_row(o, "paging", "Paging statistics");
  if (!aix) p.statistic_row(o, "swapping", "Swapping statistics");
  p.statistic_row(o, "cswitch", "System switching activity");
  if (!aix) p.statistic_row(o, "semaphore", "Semaphores operations activity");
  if (!aix) p.statistic_row(o, "message", "Message queues activity");
  p.statistic_row(o, "uptime", "Server uptime");
  o << Lit("</table>\n");
}

void report_links(Out& o, const Page& p, int state) {
  if (!host_report_links_shown(p.host, state)) return;
  comment(o, Html("current ") + html_text(p.host) +
                 " information: system info, user list, process list");
  heading_table(o, "Current UNIX system information", true);
  o << kTableStart;
  p.indented_row(o, "_info", "Host status report");
  p.indented_row(o, "_ulist", "List of logged users");
  p.indented_row(o, "_ps", "List of running processes");
  o << Lit("</table>\n");
}

void databases(Out& o, const Viewer& v, const std::string& host, int state) {
  if (state <= 0) return;
  auto it = v.db.find(host);
  if (it == v.db.end()) return;
  std::vector<std::string> enabled;
  for (const auto& service : it->second)  // a std::set: plain byte order
    if (!v.disabled(host + ":" + service)) enabled.push_back(service);
  if (enabled.empty()) return;
  comment(o, Html("information on the PROGRESS database servers running on ") + html_text(host));
  heading_table(o, "PROGRESS databases", true);
  // Every broker port at once.
  std::vector<HostPort> ports;
  ports.reserve(enabled.size());
  for (const auto& service : enabled) ports.emplace_back(host, service);
  const std::vector<int> states = dopingport_all(ports);
  for (size_t i = 0; i < enabled.size(); ++i)
    print_db_row(host, enabled[i], states[i],
                 Html("<table border=0 cellpadding=0 cellspacing=0 width=100%>\n"
                      "  <tr align=\"left\">\n    <td width=4% align=\"right\">\n"
                      "    <td width=43%>\n"),
                 false, o);
}

}  // namespace

void build_host_index_page(const Request& req) {
  const Viewer& v = viewer();
  const std::string& host = req.host.value;
  if (!v.host_configured(host)) error404(req);
  const int state = doping(host);

  const Html nav = navigation_block();
  admin_contact_for(host);
  Out& o = out();
  PageHead head;
  head.refresh = v.settings.page_refresh2;
  head.title = Html("Trelvix - host ") + html_text(host);
  head.navigation = nav;
  print_page_head(head);

  o << Lit("<h3>\n UNIX system statistics for the host <font color=\"#")
    << html_attr(v.settings.colour("gBold")) << Lit("\">") << html_text(host)
    << Lit("</font>\n (") << html_text(v.ini.get(host, "desc")) << Lit(")\n</h3>\n\n<hr>\n\n");
  o << host_down_banner(host, state);
  rrd_file_check(nav, {stat_file(host, "", "uptime")});
  o << last_update_line(host);
  o << Lit("<br>\n<hr>\n<br>\n");

  if (const Os os = host_os(v.ini, host); os != Os::kNone) {
    const Page p{host, os};
    system_rows(o, v, p);
    file_systems(o, v, p);
    network(o, v, p);
    other_statistics(o, p);
    report_links(o, p, state);
    databases(o, v, host, state);
  }
  print_page_end(Html("\n\n<br>\n<hr>\n"), nav);
}

}  // namespace tq::show
