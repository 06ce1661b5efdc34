// The index page of one database service: heading, down banner, the
// last-update line, thirteen sections of current values, status bars and
// links to every database graph page, and the live reports while the broker
// answers.
#include <ctime>
#include <initializer_list>
#include <optional>

#include "common/text/numbers.h"
#include "show/format.h"
#include "show/graphs/readers.h"
#include "show/out.h"
#include "show/pages/db_frame.h"
#include "show/pages/frame.h"
#include "show/pages/pages.h"
#include "show/probes.h"
#include "show/viewer.h"

namespace tq::show {

namespace {

// Leaves the tag open after the number, so the caller must go on with a percent sign and the
// closing bracket, or with an align attribute in between: td(7) yields width=7, and the caller
// makes it 7%.
Html td(int width) { return Html("    <td width=") + number(width); }

Html empty_cell(int w) { return td(w) + "%>\n"; }

Html link_cell(const DbTarget& t, int w, const char* page, Lit caption) {
  return td(w) + "%>" + link(db_page_url(t.host, t.service, page), caption) + "\n";
}

Html label_cell(int w, Lit label) {
  return td(w) + "% align=\"right\"><b>" + label + "</b>\n";
}

Html value_cell(int w, const Html& value) { return td(w) + "%>" + value_text(value) + "\n"; }

Html bar_cell(int w, const Html& tag) { return td(w) + "%>" + tag + "\n"; }

// Cells have no closing tag and simply follow each other. Their widths are percentages of the
// table and have to add up to 100, as 1 + 99 or 4 + 96 do.
Html row(std::initializer_list<Html> cells) {
  Html h("  <tr align=\"left\">\n");
  for (const Html& c : cells) h += c;
  return h + "  </tr>\n";
}

// Each table lays out its columns on its own. Sections pass several because a main line indented
// by 1 percent and sub-lines indented by 4 percent do not fit one set of columns.
Html table(std::initializer_list<Html> rows) {
  Html h("<table border=0 cellpadding=0 cellspacing=0 width=96%>\n");
  for (const Html& r : rows) h += r;
  return h + "</table>\n";
}

Html section(Lit comment, std::initializer_list<Html> tables) {
  Html h = Html("\n<!-- ") + comment + " -->\n\n";
  for (const Html& t : tables) h += t;
  return h;
}

// One of the three PROGRESS writers; texts stay empty while it is off.
struct Writer {
  // running is filled in both cases, with "off" for a writer that does not run; the other three
  // are the ones that stay empty.
  Html running, writes, share, bar;
};

// Each page name serves twice, as the statistic to read and as the target of a link. A further
// writer needs its own constant and a read_writer and writer_row call in value_sections.
struct WriterKind {
  const char* count_page;
  const char* share_page;
  ColourKey color;
  Lit name;
  Lit writes;
  bool shows_count;  // the APW line shows how many run, the others "ON"
};

constexpr WriterKind kAPW{"napw", "apw", "bAPW", "APW", "written by APW:", true};
constexpr WriterKind kBIW{"nbiw", "biw", "bBIW", "BIW", "written by BIW:", false};
constexpr WriterKind kAIW{"naiw", "aiw", "bAIW", "AIW", "written by AIW:", false};

// Reads the count first, and the share only when the count is not 0. A count without a value
// becomes 0 through value_or, so missing data shows as "off", just like a writer that does not
// run.
Writer read_writer(const DbTarget& t, const WriterKind& k) {
  Writer w;
  double count = rrd_getlast(t.host, t.service, k.count_page, 0).value_or(0);
  if (count == 0) {
    w.running = Html("off");
    return w;
  }
  if (k.shows_count) {
    w.running = html_text(fmt_g15(count));
  } else {
    w.running = Html("ON");
  }
  w.writes = Html(k.writes);
  BarRequest r;
  r.host = t.host;
  r.service = t.service;
  r.page = k.share_page;
  r.color = viewer().settings.colour(k.color);
  r.total = Arg(100);
  Bar b = statbar(r);
  // The sign is added here and not in writer_row, so a writer that is off leaves an empty cell and
  // no lone percent sign.
  w.share = b.value + "%";
  w.bar = b.tag;
  return w;
}

// The widths are 4 + 12 + 1 + 6 + 6 + 30 + 1 + 7 + 1 + 32 = 100. A writer that is off keeps the
// same cells with empty texts, so the rows of the three writers stay in line.
Html writer_row(const DbTarget& t, const WriterKind& k, const Writer& w) {
  return row({empty_cell(4),
              td(12) + "% align=\"right\">" +
                  link(db_page_url(t.host, t.service, k.count_page), k.name) + ":\n",
              empty_cell(1), value_cell(6, w.running), empty_cell(6),
              td(30) + "% align=\"right\">" +
                  link(db_page_url(t.host, t.service, k.share_page), w.writes) + "\n",
              empty_cell(1), value_cell(7, w.share), empty_cell(1), bar_cell(32, w.bar)});
}

StatvalRequest count_request(const DbTarget& t, const char* page, int ds) {
  StatvalRequest r;
  r.host = t.host;
  r.service = t.service;
  r.page = page;
  if (ds) r.ds = Arg(ds);
  r.integer = Arg(1);
  return r;
}

Html count_text(const DbTarget& t, const char* page, int ds) {
  return statval(count_request(t, page, ds));
}

// The limits are chosen by page name, and the last branch takes whatever is not named above it: a
// new page without a branch of its own would get the locktable limits.
Bar read_bar(const DbTarget& t, const char* page, ColourKey color) {
  BarRequest r;
  r.host = t.host;
  r.service = t.service;
  r.page = page;
  r.color = viewer().settings.colour(color);
  // The conversion to std::string makes this compare the text; comparing two char pointers
  // directly would compare addresses.
  if (std::string(page) == "dbsize") {
    r.float_limit = Arg(1024);
  } else if (std::string(page) == "cachehits") {
    r.total = Arg(100);
  } else if (std::string(page) == "cachebufs") {
    r.float_limit = Arg(9999);
    r.percentage = Arg(1);
  } else {  // locktable
    r.kilo = Arg(1000);
    r.float_limit = Arg(10000);
    r.percentage = Arg(1);
  }
  return statbar(r);
}

// BI and AI sizes in K, M or G; a bare zero instead of "0.00".
Html log_size(const DbTarget& t, const char* page) {
  std::string s = round_val(value_arg(rrd_getlast(t.host, t.service, page, 0)), 1024, 1024);
  // The test is on the rounded text, so a small size that round_val writes as "0.00" shows as a
  // plain 0 too.
  return html_text(s == "0.00" ? "0" : s);
}

// Reads the bars, log sizes, writers and the user pair first, then builds the sections from them;
// the self-serving and remote client counts are read inside the connections section. The result is
// one piece of markup, so nothing of it can be sent before the last section is built.
Html value_sections(const DbTarget& t) {
  Bar size = read_bar(t, "dbsize", "bDBsize");
  Html bi = log_size(t, "bisize");
  Html ai = log_size(t, "aisize");
  Bar hits = read_bar(t, "cachehits", "bDBhits");
  Bar bufs = read_bar(t, "cachebufs", "bDBbufs");
  Writer apw = read_writer(t, kAPW);
  Writer biw = read_writer(t, kBIW);
  Writer aiw = read_writer(t, kAIW);
  Bar locks = read_bar(t, "locktable", "bDBlocks");
  // Users and total connections are the two values of one file.
  const ValuePair users = rrd_getlast2(t.host, t.service, "dbusers");

  Html h = Html("\n<!-- database ") + html_text(t.dbdesc) + " (host " + html_text(t.host) +
           ", service " + html_text(t.service) + ") -->\n";
  // Total connections are value 1 of dbusers and users are value 0; both cells use the pair read
  // above, so they come from the same read. Sub-lines add up as 4 + 32 + 1 + 7 + 1 + 7 + 48 = 100.
  // Database servers has a link but no value, and empty cells hold its columns.
  h += section(
      "database connections",
      {table({row({empty_cell(1), link_cell(t, 35, "dbconnects", "Database connections"),
                   empty_cell(1), label_cell(7, "total"), empty_cell(1),
                   value_cell(7, statval(count_request(t, "dbusers", 1), users)), empty_cell(48)})}),
       table({row({empty_cell(4), link_cell(t, 32, "dbusers", "Database users"), empty_cell(1),
                   label_cell(7, "users"), empty_cell(1),
                   value_cell(7, statval(count_request(t, "dbusers", 0), users)), empty_cell(48)}),
              row({empty_cell(4), link_cell(t, 32, "dbself", "Self-serving clients"),
                   empty_cell(1), label_cell(7, "SELF"), empty_cell(1),
                   value_cell(7, count_text(t, "dbself", 0)), empty_cell(48)}),
              row({empty_cell(4), link_cell(t, 32, "dbremc", "Remote clients"), empty_cell(1),
                   label_cell(7, "REMC"), empty_cell(1),
                   value_cell(7, count_text(t, "dbremc", 0)), empty_cell(48)}),
              row({empty_cell(4), link_cell(t, 32, "dbserver", "Database servers"),
                   empty_cell(1), empty_cell(7), empty_cell(1), empty_cell(7),
                   empty_cell(48)})})});
  // The size row has a used value and a bar, the log rows have neither, hence two tables. A log
  // row closes with one empty cell of 48, which covers 1 + 6 + 1 + 7 + 1 + 32 of the row above.
  h += section(
      "database size and used space",
      {table({row({empty_cell(1), link_cell(t, 31, "dbsize", "Database size"), empty_cell(1),
                   label_cell(11, "db size"), empty_cell(1), value_cell(7, size.total),
                   empty_cell(1), label_cell(6, "used"), empty_cell(1),
                   value_cell(7, size.value), empty_cell(1), bar_cell(32, size.tag)})}),
       table({row({empty_cell(1), link_cell(t, 32, "bisize", "BI size"), empty_cell(1),
                   label_cell(10, "bi size"), empty_cell(1), value_cell(7, bi),
                   empty_cell(48)}),
              row({empty_cell(1), link_cell(t, 32, "aisize", "AI size"), empty_cell(1),
                   label_cell(10, "ai size"), empty_cell(1), value_cell(7, ai),
                   empty_cell(48)})})});
  h += section("generation number of AI extent",
               {table({row({empty_cell(1),
                            link_cell(t, 99, "aiextnum", "AI extent generation number")})})});
  // Both rows share one table and need the same twelve widths. The hit ratio has no buffer total,
  // so empty cells of 9 and 7 stand where the second row has its label and total. Only the hit
  // ratio gets its percent sign here; the utilization is printed as statbar returns it.
  h += section(
      "database cache",
      {table({row({empty_cell(1), link_cell(t, 33, "cachehits", "DB cache hit ratios"),
                   empty_cell(1), empty_cell(9), empty_cell(1), empty_cell(7), empty_cell(1),
                   label_cell(6, "hits"), empty_cell(1), value_cell(7, hits.value + "%"),
                   empty_cell(1), bar_cell(32, hits.tag)}),
              row({empty_cell(1), link_cell(t, 33, "cachebufs", "DB cache utilization"),
                   empty_cell(1), label_cell(9, "buffers"), empty_cell(1),
                   value_cell(7, bufs.total), empty_cell(1), label_cell(6, "used"),
                   empty_cell(1), value_cell(7, bufs.value), empty_cell(1),
                   bar_cell(32, bufs.tag)})})});
  h += section(
      "locking table",
      {table({row({empty_cell(1), link_cell(t, 33, "locktable", "Locking table utilization"),
                   empty_cell(1), label_cell(9, "locks"), empty_cell(1),
                   value_cell(7, locks.total), empty_cell(1), label_cell(6, "used"),
                   empty_cell(1), value_cell(7, locks.value), empty_cell(1),
                   bar_cell(32, locks.tag)})})});
  h += section("PROGRESS writers",
               {table({row({empty_cell(1),
                            link_cell(t, 99, "writers", "PROGRESS database writers")})}),
                table({writer_row(t, kAPW, apw), writer_row(t, kBIW, biw),
                       writer_row(t, kAIW, aiw)})});
  // From here on the sections hold links only and read no statistics, so adding a page takes just
  // a row: 1 + 99 for a main line, 4 + 96 for a sub-line.
  h += section("database i/o",
               {table({row({empty_cell(1), link_cell(t, 99, "dbio", "Database block I/O")})}),
                table({row({empty_cell(4), link_cell(t, 96, "dataio", "Data blocks")}),
                       row({empty_cell(4), link_cell(t, 96, "indexio", "Index blocks")}),
                       row({empty_cell(4), link_cell(t, 96, "dbread", "Database read")}),
                       row({empty_cell(4), link_cell(t, 96, "dbwrite", "Database write")}),
                       row({empty_cell(4), link_cell(t, 96, "biio", "BI I/O")}),
                       row({empty_cell(4), link_cell(t, 96, "aiio", "AI write")})})});
  h += section("database transactions",
               {table({row({empty_cell(1),
                            link_cell(t, 99, "activity", "Database transactional activity")})})});
  h += section("database record access",
               {table({row({empty_cell(1), link_cell(t, 99, "recs", "Database record access")})}),
                table({row({empty_cell(4), link_cell(t, 96, "recc", "Create")}),
                       row({empty_cell(4), link_cell(t, 96, "recr", "Read")}),
                       row({empty_cell(4), link_cell(t, 96, "recu", "Update")}),
                       row({empty_cell(4), link_cell(t, 96, "recd", "Delete")})})});
  h += section("database index access",
               {table({row({empty_cell(1), link_cell(t, 99, "indexs", "Database index access")})}),
                table({row({empty_cell(4), link_cell(t, 96, "indexc", "Create")}),
                       row({empty_cell(4), link_cell(t, 96, "indexf", "Find")}),
                       row({empty_cell(4), link_cell(t, 96, "indexd", "Delete")})})});
  h += section("database checkpoint information",
               {table({row({empty_cell(1),
                            link_cell(t, 99, "checkpoint", "Database checkpoints")})})});
  h += section("database waits",
               {table({row({empty_cell(1), link_cell(t, 99, "biwait", "Waits for BI buffers")}),
                       row({empty_cell(1), link_cell(t, 99, "aiwait", "Waits for AI buffers")}),
                       row({empty_cell(1),
                            link_cell(t, 99, "recwait", "Waits for locked records")})})});
  h += section("database uptime",
               {table({row({empty_cell(1), link_cell(t, 99, "dbuptime", "Database uptime")})})});
  return h;
}

// Both links lead to reports that run the PROGRESS client when opened, unlike the graph pages,
// which draw on stored data. The first two rows, a blank line and a rule, set no widths and so are
// written out without row().
Html current_information(const DbTarget& t) {
  return Html("\n<!-- current database information -->\n\n") +
         table({Html("  <tr><td>&nbsp;</tr>\n"), Html("  <tr><td>&nbsp;<td><hr></tr>\n"),
                row({empty_cell(1),
                     Html("    <td width=99%><b>Current PROGRESS database information</b>:\n")})}) +
         table({row({empty_cell(4), link_cell(t, 96, "_dbinfo", "Database status report")}),
                row({empty_cell(4), link_cell(t, 96, "_dbulist", "Database user list")})});
}

}  // namespace

// The check comes before any output because it may end the request with a not-found page, which
// could not follow a head already written.
void build_db_index_page(const Request& req) {
  DbTarget t = db_page_check(req);
  // The only probes of the request; the database state stays 0 while the
  // host is down.
  int host_state = ping_state_of(t.host);
  // A host state of 0 or below gives 0 here and not -1, so the stored values further down are
  // still printed for a host that is down.
  int db_state = host_state > 0 ? port_state_of(t.host, t.service) : 0;

  Html nav = db_navigation(t, false);
  Html label = db_host_label(t, true);
  admin_contact_for(t.section);
  Out& o = out();
  o << db_page_head(t, std::nullopt, nav, std::time(nullptr));
  o << Html("<h3>\n PROGRESS database server statistics for <font color=\"#") +
           html_attr(viewer().settings.colour("gBold")) + "\">" + html_text(t.dbdesc) +
           "</font> database<br>\n running on " + label + " (" + html_text(t.desc) +
           ")\n</h3>\n\n<hr>\n\n";
  o << db_down_banner(t, host_state, db_state);
  // The heading and the banner are written ahead of this check, so a page that stops here for a
  // missing uptime file still tells whether the host or the database is down.
  rrd_file_check(nav, {db_uptime_file(t)});
  o << db_uptime_line(t);
  o << "<br>\n<hr>\n<br>";
  // A broker probe that failed outright shows no values at all.
  if (db_state != -1) {
    // State 0 still prints the values, since they come from RRD files and need no running broker.
    // The live reports do need one, so their links wait for a state above 0.
    o << value_sections(t);
    if (db_state > 0) o << current_information(t);
  }
  print_page_end(Html("\n\n\n<br>\n<hr>\n"), nav);
}

}  // namespace tq::show
