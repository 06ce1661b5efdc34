// The graph section of a host or database statistic page: the four period
// images with their values, one under the other or in two rows of two.
#pragma once
#include <array>
#include <ctime>
#include <string>
#include <vector>

#include "show/escape.h"
#include "show/query.h"
#include "show/registry.h"
#include "show/viewer.h"

namespace tq::show {

// Both print the whole section through out() and return; neither ends the
// program. The request names a configured host (and service, for a database
// page) and a page key with a titled record; the caller has checked that.
void build_vertical_graphs(const Request& req);
void build_square_graphs(const Request& req);
// The one of the two that the configured orientation asks for.
void build_graphs(const Request& req);

namespace layout {

// What the section shows, worked out once before anything is printed.
struct Section {
  std::string host, service, page;  // service empty for a host page
  PageRecord rec;
  long width = 484, height = 168;   // of every image tag
  long graph_width = 388;           // of the graph drawn in it (-w)
  std::string polling_interval = fmt_g15(kDefaultPollingMinutes);
  std::time_t now = 0;              // the graphs end here
};

Section section_for(const Request& req, const Viewer& v, std::time_t now);

// daily, weekly, monthly, yearly
extern const std::array<const char*, 4> kPeriodWords;
// "end-33h", "end-8d", "end-36d", "end-396d": the Reader windows, and the
// graphs' spans back from their end ("-s now-33h" ...)
extern const std::array<const char*, 4> kWindowStarts;

// "/trelvix?host=..[&service=..]&page=.." with each value percent-encoded
// (so "%" becomes "%25").
Html url_base(const Section& s);
// "<b>Daily Graph (5 Minute Average)</b>" and the others.
Html caption(const Section& s, int period);
// The image tag, broken after its height attribute; `indent` blanks open
// the second line.
Html image_ref(const Section& s, int period, int indent);

// The section texts from the built legends (vertical) or cell lists (square).
Html vertical_section(const Section& s, const std::array<Html, 4>& legends);

struct SquareGeometry {
  long gap = 20, tablewidth = 0, tdsmallgap = 5, tdsmallgap1 = 2;
  std::vector<long> tdwidth1, tdwidth;
  long tdendgap1 = 0, tdendgap = 0;
};
SquareGeometry square_geometry(long width, bool multi_rrd);
// 4 or 3 for the combined pages with a value table of their own, else 0.
int values_per_row(const Section& s);
Html square_section(const Section& s, const std::array<std::vector<Html>, 4>& cells);

// Reads the four periods' values and builds their texts.
std::array<Html, 4> vertical_legends(const Section& s);
std::array<std::vector<Html>, 4> square_cells(const Section& s);

}  // namespace layout
}  // namespace tq::show
