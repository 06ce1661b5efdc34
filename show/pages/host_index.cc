// The host index: the host's ping state, the time of its last statistics
// and, for a supported OS type, its current values with status bars and the
// links to every statistic page, live report and database of the host.
#include <string>
#include <utility>
#include <vector>

#include "common/config/names.h"
#include "common/store/unixlayout.h"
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

// One table cell: tag is the complete opening td with its width, and content follows it directly.
// Spacer cells pass {} as content, which leaves them empty.
struct Cell {
  Lit tag;
  Html content;
};

// The text goes out as it stands, so a caller that puts a host name in it passes the name through
// html_text first.
void comment(Out& o, const Html& text) { o << Lit("\n<!-- ") << text << Lit(" -->\n\n"); }

// Most rows open a table of their own with this, so the browser lays out their columns
// independently. The width percentages therefore have to add up to 100 within one row, not down
// the page.
constexpr Lit kTableStart = "<table border=0 cellpadding=0 cellspacing=0 width=96%>\n";

// Cells have no closing tags.
void cells(Out& o, const std::vector<Cell>& cs) {
  for (const Cell& c : cs) o << Lit("    ") << c.tag << c.content << Lit("\n");
}

// Opens the table and its single row together. row_end closes both, so the two must be called as a
// pair with only cells between them.
void row_start(Out& o) { o << kTableStart << Lit("  <tr align=\"left\">\n"); }
void row_end(Out& o) { o << Lit("  </tr>\n</table>\n"); }

// For rows whose cells are all known at once. Rows that end in a bar call row_start and row_end
// themselves, because amounts adds their last cells.
void one_row_table(Out& o, const std::vector<Cell>& cs) {
  row_start(o);
  cells(o, cs);
  row_end(o);
}

// The size, the used amount and the bar that end a memory, swap or file
// system row.
void amounts(Out& o, const Bar& bar) {
  // These eight widths add up to 57 percent (1+7+1+6+1+7+1+33), so the cells a caller writes
  // before them must fill the other 43. The memory row does it with 1+32+1+9, the swap row with
  // 1+35+1+6 and a file system row with 4+7+2+23+1+6.
  cells(o, {{"<td width=1%>", {}},
            {"<td width=7%>", value_text(bar.total)},
            {"<td width=1%>", {}},
            {"<td width=6% align=\"right\">", Html("<b>used</b>")},
            {"<td width=1%>", {}},
            {"<td width=7%>", value_text(bar.value)},
            {"<td width=1%>", {}},
            {"<td width=33%>", bar.tag}});
}

// Writes a complete table, so the rows under the heading must open their own. With ruled set, an
// empty row and a horizontal rule come first, which sets the section off from the one above. The
// colon is added here and does not belong in text.
void heading_table(Out& o, Lit text, bool ruled) {
  o << kTableStart;
  if (ruled) o << Lit("  <tr><td>&nbsp;</tr>\n  <tr><td>&nbsp;<td><hr></tr>\n");
  o << Lit("  <tr align=\"left\">\n    <td width=1%>\n    <td width=99%><b>") << text
    << Lit("</b>:\n  </tr>\n</table>\n");
}

// What the row writers need to know about the host. The host is held by reference, so the string
// must outlive the Page; here it is the request's own value, which lasts for the whole build.
struct Page {
  const std::string& host;
  Os os;
  // The show:: qualifier is needed because this member hides the namespace's link function of the
  // same name.
  Html link(const std::string& page, const Html& text) const {
    return show::link(host_page_url(host, page), text);
  }
  // Writes a row but no table, so the caller must have one open. The 4 percent first cell sets the
  // link in under a heading; statistic_row uses 1 percent for rows that have no heading.
  void indented_row(Out& o, const std::string& page, Lit text) const {
    o << Lit("  <tr align=\"left\">\n    <td width=4%>\n    <td width=96%>") << link(page, text)
      << Lit("\n  </tr>\n");
  }
  void statistic_row(Out& o, const std::string& page, Lit text) const {
    o << Lit("  <tr align=\"left\">\n    <td width=1%>\n    <td width=99%>") << link(page, text)
      << Lit("\n  </tr>\n");
  }
};

// The index's rows, in page order. A row that names a value is shown only
// where the host's OS type gives it (common/store/unixlayout.h); the others are
// shown for every supported type.
constexpr UnixValue kAlways = kUnixValueCount;

// Load, users and processes: a link, a label and the current value.
struct ValueRow {
  Lit what;  // the comment before the row
  const char* page;
  Lit text, label;
  // A negative number leaves the request's field untouched, so 0 is still free to name a data
  // source.
  int ds = -1;           // the value's data source; -1: the reader's default
  bool integer = false;  // shown without a fraction
  // Decides whether the row appears at all; a row that leaves it out is shown for every supported
  // OS type.
  UnixValue value = kAlways;
};
constexpr ValueRow kValueRows[] = {
    {.what = "server load averages", .page = "load", .text = "Server load average",
     .label = "<b>load</b>", .ds = 1, .value = kLoadAvg1},
    {.what = "logged users", .page = "users", .text = "Number of logged users",
     .label = "<b>users</b>", .integer = true, .value = kUsers},
    {.what = "processes", .page = "process", .text = "Number of running processes",
     .label = "<b>procs</b>", .integer = true, .value = kNproc},
};

// The CPU row: the combined page, then one link per share.
struct Link {
  const char* page;
  Lit text;
};
constexpr Link kCpuPage = {"cpu", "CPU"};
constexpr Link kCpuShares[] = {{"cpuusr", "%usr"}, {"cpusys", "%sys"}, {"cpuwio", "%wio"}};
// This one page key feeds both the bar and the figure of the CPU row. The share links beside them
// carry no values.
constexpr const char* kCpuBarPage = "cpusys";

// Memory and swap: a link, the size, the used share and the bar.
struct SizeRow {
  Lit what;
  const char* page;
  // The two tags are set per row because the labels differ in length. Their widths must add up to
  // 41 percent, as 32+9 and 35+6 do, or the row no longer comes to 100.
  Lit text, link_tag, label_tag, label;
  ColourKey colour;  // of the bar
};
// system_rows reads the bars in this order and later pairs them with the rows by index.
constexpr SizeRow kSizeRows[] = {
    {"memory", "memory", "Memory utilization", "<td width=32%>", "<td width=9% align=\"right\">",
     "<b>memory</b>", "bMem"},
    {"swap space", "swap", "Disk swap space utilization", "<td width=35%>",
     "<td width=6% align=\"right\">", "<b>swap</b>", "bSwap"},
};

// The network summary: a list of its own beside the interfaces, or a row
// alone when the host names none.
struct SummaryRow {
  const char* page;
  // The text used when the host names interfaces, and the text used when it names none.
  Lit listed, alone;
};
constexpr SummaryRow kSummaryRows[] = {
    {"network", "Summary of traffic", "<b>Traffic</b>"},
    {"neterrs", "Summary of errors", "<b>Errors</b>"},
};

// The other statistics, one link a line.
struct StatisticRow {
  const char* page;
  Lit text;
  // The row is left out when the host's OS type does not give this value.
  UnixValue value;
};
constexpr StatisticRow kStatisticRows[] = {
    {"io", "System I/O activity", kIoRead},
    {"paging", "Paging statistics", kPageIn},
    {"swapping", "Swapping statistics", kSwapIn},
    {"cswitch", "System switching activity", kCswtch},
    {"semaphore", "Semaphores operations activity", kSemaphores},
    {"message", "Message queues activity", kMessages},
    {"uptime", "Server uptime", kUptime},
};

// The live reports.
constexpr Link kReportRows[] = {
    {"_info", "Host status report"},
    {"_ulist", "List of logged users"},
    {"_ps", "List of running processes"},
};

// kAlways is tested first, so os_gives is never asked about it.
bool shown_for(Os os, UnixValue v) { return v == kAlways || os_gives(os, v); }

// Only the fields the row sets go into the request; the others keep the reader's defaults. The
// widths add up to 100: 1+35+1+6+1+10+46.
void value_row(Out& o, const Page& p, const ValueRow& row) {
  StatvalRequest req{.host = p.host, .page = row.page};
  if (row.ds >= 0) req.ds = row.ds;
  if (row.integer) req.integer = 1;
  const Html value = statval(req);
  comment(o, row.what);
  one_row_table(o, {{"<td width=1%>", {}},
                    {"<td width=35%>", p.link(row.page, row.text)},
                    {"<td width=1%>", {}},
                    {"<td width=6% align=\"right\">", row.label},
                    {"<td width=1%>", {}},
                    {"<td width=10%>", value_text(value)},
                    {"<td width=46%>", {}}});
}

// The bar comes in ready-made, since system_rows has read it before the first row is written.
void size_row(Out& o, const Page& p, const SizeRow& row, const Bar& bar) {
  comment(o, row.what);
  row_start(o);
  cells(o, {{"<td width=1%>", {}}, {row.link_tag, p.link(row.page, row.text)},
            {"<td width=1%>", {}}, {row.label_tag, row.label}});
  amounts(o, bar);
  row_end(o);
}

// Reads the CPU, memory and swap bars first and only then writes. The load, user and process
// values are read one by one as their rows are printed.
void system_rows(Out& o, const Viewer& v, const Page& p) {
  const std::string& host = p.host;
  const ViewerSettings& s = v.settings;
  // The total is fixed at 100 because the CPU figure is itself a percentage; the row prints it
  // with a percent sign.
  BarRequest cpu_req{.host = host, .page = kCpuBarPage, .color = s.colour("bCPU"), .total = 100};
  const Bar cpu = statbar(cpu_req);
  std::vector<Bar> sizes;
  for (const SizeRow& row : kSizeRows) {
    BarRequest req{.host = host, .page = row.page, .color = s.colour(row.colour),
                   .float_limit = 8192, .percentage = 1};
    sizes.push_back(statbar(req));
  }

  o << Lit("\n<!-- host ") << html_text(host) << Lit(" (") << html_text(v.ini.get(host, "desc"))
    << Lit(") -->\n");
  for (const ValueRow& row : kValueRows)
    if (shown_for(p.os, row.value)) value_row(o, p, row);

  comment(o, Html("CPU"));
  std::vector<Cell> cpu_cells = {{"<td width=1%>", {}},
                                 {"<td width=8%>", p.link(kCpuPage.page, kCpuPage.text) + ":"}};
  // Each share adds 7 percent in two cells. The first two cells and three shares take 9+21=30, and
  // the cells after the loop fill the other 70 (12+16+1+7+1+33). Another share would need its 7
  // percent taken from one of those, such as the empty 12 percent cell.
  for (const Link& share : kCpuShares) {
    cpu_cells.push_back({"<td width=1%>", {}});
    cpu_cells.push_back({"<td width=6%>", p.link(share.page, share.text)});
  }
  cpu_cells.insert(cpu_cells.end(), {{"<td width=12%>", {}},
                                     {"<td width=16% align=\"right\">", Html("<b>CPU</b>")},
                                     {"<td width=1%>", {}},
                                     {"<td width=7%>", value_text(cpu.value + "%")},
                                     {"<td width=1%>", {}},
                                     {"<td width=33%>", cpu.tag}});
  one_row_table(o, cpu_cells);

  // sizes was filled by a loop over kSizeRows, so both have the same length and order.
  for (size_t i = 0; i < sizes.size(); ++i) size_row(o, p, kSizeRows[i], sizes[i]);
}

void file_systems(Out& o, const Viewer& v, const Page& p) {
  const HostSettings& h = v.host(p.host);
  // A value made only of separators still shows its heading, with no rows.
  if (!h.fss.set) return;
  comment(o, Html("utilization of filesystems"));
  heading_table(o, "Filesystems utilization", false);
  for (const std::string& mount : host_mounts(h)) {
    // Page keys are built from the converted mount name, while the visible text keeps the name as
    // configured. The same part serves both links, with "fs" in front for space and "in" for
    // inodes.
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
  const HostSettings& h = v.host(p.host);
  // Without configured interfaces there is nothing to list, so the two summary links share a
  // single row and the function ends there.
  if (!h.ifs.set) {
    comment(o, Html("summary of network activity"));
    heading_table(o, "Summary of network activity", false);
    std::vector<Cell> cs = {{"<td width=4%>", {}}};
    for (const SummaryRow& row : kSummaryRows) {
      // cs already holds the indent cell, so a size above 1 means a link has been added. The
      // spacer thus falls between the links and not before the first: 4+8+1+8+79=100.
      if (cs.size() > 1) cs.push_back({"<td width=1%>", {}});
      cs.push_back({"<td width=8%>", p.link(row.page, row.alone)});
    }
    cs.push_back({"<td width=79%>", {}});
    one_row_table(o, cs);
    return;
  }
  comment(o, Html("network activity"));
  heading_table(o, "Network activity", false);
  o << kTableStart;
  for (const SummaryRow& row : kSummaryRows) p.indented_row(o, row.page, row.listed);
  // The summary links and the interfaces stand in two separate tables.
  o << Lit("</table>\n") << kTableStart;
  for (const std::string& ifc : host_interfaces(h)) {
    // The interface name goes into the page key unchanged: eth0 gives if_eth0 and iferr_eth0. Only
    // the visible name needs html_text, since the URL builder encodes the key.
    o << Lit("  <tr align=\"left\">\n    <td width=4%>\n    <td width=96%>Interface <b>")
      << html_text(ifc) << Lit("</b>:\n\t&nbsp; ") << p.link("if_" + ifc, Html("Traffic"))
      << Lit("\n\t&nbsp; ") << p.link("iferr_" + ifc, Html("Errors")) << Lit("\n  </tr>\n");
  }
  o << Lit("</table>\n");
}

void other_statistics(Out& o, const Page& p) {
  comment(o, Html("system i/o, paging, swapping, switching, semaphores, message queues, "
                  "server uptime"));
  o << kTableStart;
  // All rows share one table, so a statistic the OS type lacks leaves no gap.
  for (const StatisticRow& row : kStatisticRows)
    if (shown_for(p.os, row.value)) p.statistic_row(o, row.page, row.text);
  o << Lit("</table>\n");
}

void report_links(Out& o, const Page& p, int state) {
  // Applies the same settings and ping conditions as live_report_allowed, but takes the ping state
  // already known, so the host is not pinged again.
  if (!host_report_links_shown(p.host, state)) return;
  comment(o, Html("current ") + html_text(p.host) +
                 " information: system info, user list, process list");
  heading_table(o, "Current UNIX system information", true);
  o << kTableStart;
  for (const Link& row : kReportRows) p.indented_row(o, row.page, row.text);
  o << Lit("</table>\n");
}

void databases(Out& o, const Viewer& v, const std::string& host, int state) {
  // A host that is down gets no database section, and its broker ports are not probed.
  if (state <= 0) return;
  auto it = v.db.find(host);
  if (it == v.db.end()) return;
  std::vector<std::string> enabled;
  // A service is switched off under the key host:service. Filtering comes before the heading, so a
  // host with every service disabled shows no empty section.
  for (const auto& service : it->second)  // a std::set: plain byte order
    if (!v.disabled(host + ":" + service)) enabled.push_back(service);
  if (enabled.empty()) return;
  comment(o, Html("information on the PROGRESS database servers running on ") + html_text(host));
  heading_table(o, "PROGRESS databases", true);
  // Every broker port at once.
  std::vector<HostPort> ports;
  ports.reserve(enabled.size());
  for (const auto& service : enabled) ports.emplace_back(host, service);
  // The ports were added in the order of enabled, and the loop below relies on states[i] belonging
  // to enabled[i].
  const std::vector<int> states = port_states_of(ports);
  for (size_t i = 0; i < enabled.size(); ++i)
    print_db_row(host, enabled[i], states[i],
                 Html("<table border=0 cellpadding=0 cellspacing=0 width=100%>\n"
                      "  <tr align=\"left\">\n    <td width=4% align=\"right\">\n"
                      "    <td width=43%>\n"),
                 false, o);
}

}  // namespace

// Steps that can refuse the request come before any output: error404 sends a response of its own,
// so it must run before print_page_head. The administrator contact is also settled before the page
// is printed. The one navigation block goes to the head, to the file check and to the page end.
void build_host_index_page(const Request& req) {
  const Viewer& v = viewer();
  const std::string& host = req.host.value;
  if (!v.host_configured(host)) error404(req);
  const int state = ping_state_of(host);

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
  // Ends the program when the uptime file is missing, after printing the footer itself, so nothing
  // below runs in that case. The banner is printed before it and therefore shows either way.
  rrd_file_check(nav, {stat_file(host, "", "uptime")});
  o << last_update_line(host);
  o << Lit("<br>\n<hr>\n<br>\n");

  // For an unsupported OS type the page consists of the heading, the last update line and the page
  // end.
  if (const Os os = v.host(host).ostype.os(); os != Os::kNone) {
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
