// Values read from the RRD files the gatherers write: Max/Average/Current
// lists for the graphs' legends, the latest values behind the index pages'
// status values, status bars and short database summaries, and the checks
// the statistic pages make on a file before they read it.
//
// Every read asks librrd anew (last update time, then a fetch over a window
// that ends 5 seconds before that update; the Average under a graph, a
// fetch over the graph's own span); nothing is cached. The names live in
// tq::show so that rrd_lastupdate does not meet librrd's own.
#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "show/escape.h"
#include "show/format.h"

namespace tq::show {

class Out;

// A number, or the Unknown value (no number; distinct from 0).
using Value = std::optional<double>;
// Max group, Average group, Current group, by position.
using ValueList = std::vector<Value>;

// A value as a formatting argument: the Unknown value is an absent one,
// which the formatters count as 0.
inline Arg value_arg(const Value& v) { return v ? Arg(*v) : Arg(); }

// The in value (ds0) and the out value (ds1) of one read.
struct ValuePair {
  Value in, out;
  bool operator==(const ValuePair&) const = default;
};

// The RRD file of one statistic. Made only by stat_file(), so that every
// path the viewer reads comes from checked names.
class RrdFile {
 public:
  RrdFile() = default;  // names nothing: every read gives Unknown values
  // False when a name failed its check: nothing is ever read then.
  bool valid() const { return valid_; }
  // The file's path; for an invalid file, the path as the names would give
  // it (shown escaped in error blocks, never opened).
  const std::string& path() const { return path_; }
  // True when the host or the service failed its check.
  bool bad_dir() const { return bad_dir_; }

 private:
  friend RrdFile stat_file(const std::string&, const std::string&, const std::string&);
  friend RrdFile stat_file_in(const std::string&, const std::string&, const std::string&,
                              const std::string&);
  bool valid_ = false;
  bool bad_dir_ = false;  // the host or service failed its check
  std::string path_;
};

// <statdir>/<host>/<page>.rrd, or <statdir>/<host>/<service>/<page>.rrd when
// the service is not empty; statdir is the viewer's statistics directory.
// A host or service that is not a valid name, or a page that is empty, "."
// or "..", or holds "/" or a control character, gives an invalid file.
RrdFile stat_file(const std::string& host, const std::string& service, const std::string& page);
// The same below an explicit statistics directory (tests, benchmarks).
RrdFile stat_file_in(const std::string& statdir, const std::string& host,
                     const std::string& service, const std::string& page);

// One read. mode: "AVERAGE" (any case) reads the average rows' row before
// the last, "MAX" the largest known value of the window (0 when none is
// above 0), every other mode ("CURRENT", "LAST", empty) the maximum rows'
// row before the last; an unknown entry in that row gives 0. start: an
// rrdtool time relative to the end time, "end-1d" when empty. A failed read
// gives two Unknown values; a file with one data source an Unknown out.
ValuePair rrd_getval(const RrdFile& file, std::string_view mode = {},
                     std::string_view start = {});

// librrd's error text after the last read: empty after a successful one.
// Raw text that may name a path: escape it where it is printed.
std::string rrd_error();

// The windows of the figures under one graph. Max and Current are read over
// the Reader window: `start`, an rrdtool time relative to an end 5 seconds
// before the file's last update ("end-33h"). The Average is the mean over
// the graph's own span, as rrdtool graph draws "-s now-33h -w <width>" at
// the time `now`: the same offset back from `now` to `now`, at the step it
// asks its fetches for, one pixel's worth of seconds.
struct GraphWindow {
  std::string start;              // "end-33h"
  std::time_t from = 0, to = 0;   // the graph's span; both 0 for a start not read
  unsigned long step = 0;         // (to - from) / width
};
GraphWindow graph_window(std::string_view start, std::time_t now, long width);

// Six values of one file under one graph: Max in/out, Average in/out,
// Current in/out. Each is the Unknown value where its window holds no
// known entry. The Average is what rrdtool graph's "VDEF:a=x,AVERAGE" gives
// for "DEF:x=<file>:ds<n>:AVERAGE": the archive rows rrdtool picks for the
// graph's step, consolidated to that step where the archive is finer (the
// mean of the known rows of each run), then the mean of the known results.
ValueList rrd_getvalues(const RrdFile& file, const GraphWindow& window);

// The file's last update in local time, "<b>%A, %d %B %Y</b> at <b>%H:%M</b>";
// nothing when librrd cannot read the file.
std::optional<Html> rrd_lastupdate(const RrdFile& file);

// True when the file is a plain file (a symbolic link counts as its
// target). Otherwise prints the "No such RRD file/directory" error block
// (path escaped) and returns false; the caller ends the page.
bool rrd_exists(const RrdFile& file, Out& o);
bool rrd_exists(const RrdFile& file);  // prints to out()

// --- Combined pages -----------------------------------------------------------

// The Value list of a combined page (cpu, dbconnects, writers, recs, indexs;
// show/graphs/combined.cc): 12 values (cpu, dbconnects, recs) or 9 (writers,
// indexs), row by row Max, Average, Current, one column per file in read
// order and the total last: cpu's totals limited to 0..100, dbconnects'
// third column the batch clients (never below 0). Each file's values are
// rrd_getvalues'; a worked-out value is Unknown where all it is worked out
// of is, and counts an Unknown part as 0 otherwise. An empty list for any
// other key; the service is ignored for cpu.
ValueList rrd_getcombined(const std::string& page, const std::string& host,
                          const std::string& service, const GraphWindow& window);

// --- Latest values, status values, status bars ----------------------------------

// The latest value (average rows, "end-1d", row before the last) of data
// source ds (0 in, 1 out) of a statistic; Unknown when unreadable or when
// the file has no such data source. An empty service reads the host's file.
Value rrd_getlast(const std::string& host, const std::string& service, const std::string& page,
                  int ds);
// Both latest values of a statistic.
ValuePair rrd_getlast2(const std::string& host, const std::string& service,
                       const std::string& page);

// The argument record of statval. An absent Arg is Arg().
struct StatvalRequest {
  std::string host = {}, service = {}, page = {};
  Arg ds = {};       // data-source position, truncated; 0 when absent
  Arg kilo = {};     // unit base; 1000 when not set
  Arg integer = {};  // set: "%.0f", else "%.1f"
};
// The status value: kmg(latest value, kilo, format, 1.2); Unknown shows as 0.
Html statval(const StatvalRequest& r);
// The same from latest values already read (rrd_getlast2 of r's statistic),
// for a page that shows both values of one file.
Html statval(const StatvalRequest& r, const ValuePair& last);

// The short database summary: four labelled cells (users, DB, free, BI), or
// "<td width=53%>" alone when status (of the broker port probe) is not 1.
Html short_db_info(int status, const std::string& host, const std::string& service);

// The argument record of statbar. An absent Arg is Arg().
struct BarRequest {
  std::string host = {}, service = {}, page = {};
  std::string color = {};  // the bar spec: 8 fields split at blanks, ":" and ","
  Arg kilo = {};           // unit base; 1024 when not set
  Arg total = {};          // present: the out value against this fixed total
  Arg float_limit = {};    // the key "float": present and >= base: round_val limit
  Arg percentage = {};     // present: the value text is a percentage of the total
  Arg integer = {};        // set: kmg with "%.0f"
};
struct Bar {
  Html value;  // value text (may be empty)
  Html total;  // total text
  Html tag;    // <img ... src="/tqbar?width=..&height=..&val=..&refresh=..&border=..&fg=..&bg=..">
};
// One status bar from the statistic's latest values.
Bar statbar(const BarRequest& r);

}  // namespace tq::show
