// The combined pages (cpu, dbconnects, writers, recs, indexs): one graph
// drawn from several RRD files, with legends of its own. Each page is one
// table row here; the reader, the graph and the legends all take a series'
// file, colour and labels from it, so that they cannot drift apart.
#pragma once
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "show/colours.h"
#include "show/escape.h"

namespace tq::show::combined {

// How a page works its last legend column out of the files' reads.
enum class Total {
  None,        // every column is one value of one file
  BusyTotal,   // cpu: Max = out of the first file; others = row sum; 0..100
  UsersTotal,  // dbconnects: third column = out - in; total raised to out
};

// How the legends print a value.
enum class Fmt { Percent, Whole, Rate };

// One series: a column of the Value list and of the legends. The series of
// a page are listed in the order their files are read.
struct Series {
  const char* file;  // the RRD file read for it
  const char* var;   // its name in the graph
  ColourKey colour;
  const char* label;                  // in the legends
  const char* graph_label = nullptr;  // in the graph's key; nullptr: the label
};

// A data line of the graph: "DEF:<var>=<file of the series>:ds<n>:AVERAGE",
// or "CDEF:<cdef>".
struct Data {
  int series = 0;
  const char* var = nullptr;
  int ds = -1;  // -1: the page's data source
  const char* cdef = nullptr;
};
constexpr Data def(int series, const char* var, int ds = -1) { return {series, var, ds}; }
constexpr Data cdef(const char* text) { return {.cdef = text}; }

// A drawn element of the graph: "<type>:<var>#<colour>:<graph label>".
struct Draw {
  const char* type;  // AREA, STACK, LINE1, LINE2
  int series;
};

// A legend column that is the bold total.
inline constexpr int kTotal = -1;

struct Page {
  const char* key;
  bool database;  // the files lie in the database's directory, else the host's
  int ds = 0;     // the data source of each file that its column shows
  Total total = Total::None;
  std::span<const Series> series;
  std::span<const int> legend_order = {};  // empty: the series in order, then the total
  Fmt fmt;
  Lit table_unit;  // after each value in the legend table
  Lit cell_unit;   // after each value cell
  std::span<const Data> data;
  std::span<const Draw> draw;
  bool line_at_100 = false;  // LINE2:max in the second limit colour
};

// The most series a page has: the room a reader of one page's files keeps
// (each page's table is checked against it).
inline constexpr std::size_t kMaxSeries = 4;

// The page of a key; nullptr for any key that is no combined page.
const Page* find(std::string_view key);
std::span<const Page> pages();

// Columns of the Value list and of the legends: one per series, and the total.
int columns(const Page& p);
// The legend's columns in display order: series positions, kTotal for the total.
std::vector<int> legend_order(const Page& p);
// The files in read order.
std::vector<std::string> files(const Page& p);

}  // namespace tq::show::combined
