/*
 * Holds the tables for graphs drawn from several RRD files, and the small lookups over them. For
 * each page a Series array names files, colours and labels; the Data and Draw arrays and a legend
 * order point into it by position, so reordering a Series array means renumbering those. find
 * gives the row of a key, and columns, legend_order and files derive the layout and the read order
 * from that row.
 */
#include "show/graphs/combined.h"

#include <algorithm>

namespace tq::show::combined {

namespace {

// cpu: the host's busy shares stacked, wait i/o at the bottom; the legend
// shows usr first.
constexpr Series kCpu[] = {
    {.file = "cpusys", .var = "sys", .colour = "gValue1", .label = "sys"},
    {.file = "cpuusr", .var = "usr", .colour = "gValue2", .label = "usr"},
    {.file = "cpuwio", .var = "wio", .colour = "gValue3", .label = "wio"},
};
// Positions in kCpu: usr, sys, wio, then the total. The list replaces the default order, so it has
// to name all four columns.
constexpr int kCpuLegend[] = {1, 0, 2, kTotal};
// LIMIT turns a value outside 0 to 100 into unknown. max is a constant 100: usr is pushed and
// dropped only because a CDEF has to refer to a variable.
constexpr Data kCpuData[] = {
    def(2, "wio0"), cdef("wio=wio0,0,100,LIMIT"), def(0, "sys0"), cdef("sys=sys0,0,100,LIMIT"),
    def(1, "usr0"), cdef("usr=usr0,0,100,LIMIT"), cdef("max=usr,POP,100,0,-"),
};
// The AREA comes first, since each STACK is put on top of the element before it: wio, sys, usr
// from the bottom up.
constexpr Draw kCpuDraw[] = {{"AREA", 2}, {"STACK", 0}, {"STACK", 1}};

// dbconnects: batch clients are the total of the users' file less its users.
constexpr Series kConnects[] = {
    {.file = "dbself", .var = "self", .colour = "gValue2", .label = "SELF"},
    {.file = "dbremc", .var = "remc", .colour = "gValue1", .label = "REMC"},
    {.file = "dbusers", .var = "batch", .colour = "gValue3", .label = "batch"},
};
constexpr Data kConnectsData[] = {
    def(0, "self"), def(0, "total", 1), def(1, "remc"), def(2, "user"),
    cdef("batch=total,user,-"),
};
constexpr Draw kConnectsDraw[] = {{"AREA", 2}, {"STACK", 1}, {"STACK", 0}};

// writers: the share of writes each writer made (the files' out values).
constexpr Series kWriters[] = {
    {.file = "apw", .var = "apw", .colour = "gValue1", .label = "APW"},
    {.file = "biw", .var = "biw", .colour = "gValue2", .label = "BIW"},
    {.file = "aiw", .var = "aiw", .colour = "gValue3", .label = "AIW"},
};
constexpr Data kWritersData[] = {
    def(0, "apw"), def(1, "biw"), def(2, "aiw"), cdef("max=apw,POP,100,0,-"),
};
// These lines are not stacked: each is measured from zero, against the line at 100.
constexpr Draw kWritersDraw[] = {{"LINE2", 0}, {"LINE2", 1}, {"LINE2", 2}};

constexpr Series kRecs[] = {
    {.file = "recc", .var = "recc", .colour = "gValue1", .label = "Created",
     .graph_label = "created, per sec"},
    {.file = "recr", .var = "recr", .colour = "gValue2", .label = "Read",
     .graph_label = "read, per sec"},
    {.file = "recu", .var = "recu", .colour = "gValue3", .label = "Updated",
     .graph_label = "updated, per sec"},
    {.file = "recd", .var = "recd", .colour = "gValue4", .label = "Deleted",
     .graph_label = "deleted, per sec"},
};
// The order here need not follow kRecs, but each number must match: def(1, "recr") takes the file
// of kRecs[1], and the name must be the var that its draw element uses.
constexpr Data kRecsData[] = {def(1, "recr"), def(0, "recc"), def(3, "recd"), def(2, "recu")};
constexpr Draw kRecsDraw[] = {{"LINE1", 0}, {"LINE1", 1}, {"LINE1", 2}, {"LINE1", 3}};

constexpr Series kIndexes[] = {
    {.file = "indexc", .var = "indexc", .colour = "gValue1", .label = "Created",
     .graph_label = "created, per sec"},
    {.file = "indexf", .var = "indexf", .colour = "gValue2", .label = "Found",
     .graph_label = "found, per sec"},
    {.file = "indexd", .var = "indexd", .colour = "gValue4", .label = "Deleted",
     .graph_label = "deleted, per sec"},
};
constexpr Data kIndexesData[] = {def(0, "indexc"), def(1, "indexf"), def(2, "indexd")};
constexpr Draw kIndexesDraw[] = {{"LINE1", 0}, {"LINE1", 1}, {"LINE1", 2}};

constexpr Page kPages[] = {
    {.key = "cpu", .database = false, .total = Total::BusyTotal, .series = kCpu,
     .legend_order = kCpuLegend, .fmt = Fmt::Percent, .table_unit = "&nbsp;%",
     .cell_unit = "&nbsp;%", .data = kCpuData, .draw = kCpuDraw, .line_at_100 = true},
    {.key = "dbconnects", .database = true, .total = Total::UsersTotal, .series = kConnects,
     .fmt = Fmt::Whole, .table_unit = "", .cell_unit = "", .data = kConnectsData,
     .draw = kConnectsDraw},
    {.key = "writers", .database = true, .ds = 1, .series = kWriters, .fmt = Fmt::Percent,
     .table_unit = "&nbsp;%", .cell_unit = "&nbsp;%", .data = kWritersData,
     .draw = kWritersDraw, .line_at_100 = true},
    {.key = "recs", .database = true, .series = kRecs, .fmt = Fmt::Rate,
     .table_unit = "&nbsp;rec/s", .cell_unit = "", .data = kRecsData, .draw = kRecsDraw},
    {.key = "indexs", .database = true, .series = kIndexes, .fmt = Fmt::Rate,
     .table_unit = "&nbsp;idx/s", .cell_unit = "", .data = kIndexesData, .draw = kIndexesDraw},
};
// recs fills the room with its four series; a fifth stops the build until kMaxSeries is raised.
static_assert(std::ranges::all_of(kPages,
                                  [](const Page& p) { return p.series.size() <= kMaxSeries; }),
              "a page has more series than a reader keeps room for");

}  // namespace

const Page* find(std::string_view key) {
  // The rows have static storage, so the returned pointer stays valid for the whole run.
  for (const Page& p : kPages)
    if (key == p.key) return &p;
  return nullptr;
}

std::span<const Page> pages() { return kPages; }

int columns(const Page& p) {
  return static_cast<int>(p.series.size()) + (p.total == Total::None ? 0 : 1);
}

std::vector<int> legend_order(const Page& p) {
  // A page's own order wins, as for cpu. Otherwise the order is counted out: dbconnects gets 0, 1,
  // 2, -1, where kTotal as -1 cannot be taken for a series position.
  if (!p.legend_order.empty()) return {p.legend_order.begin(), p.legend_order.end()};
  std::vector<int> order;
  for (int i = 0; i < static_cast<int>(p.series.size()); ++i) order.push_back(i);
  if (p.total != Total::None) order.push_back(kTotal);
  return order;
}

std::vector<std::string> files(const Page& p) {
  // Entry i is the file of series i, so what is read from it belongs to that series' column.
  std::vector<std::string> out;
  for (const Series& s : p.series) out.push_back(s.file);
  return out;
}

}  // namespace tq::show::combined
