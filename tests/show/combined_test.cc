#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "rrd_fixture.h"
#include "show/graphs/graph.h"
#include "show/graphs/legends.h"
#include "show/graphs/readers.h"

namespace tq::show {
namespace {

using namespace testing;

class Combined : public StatTree {};

// One file of a combined page, with a constant in and out value (the out
// value absent for a file with one data source).
struct FileSpec {
  const char* page;
  double in;
  std::optional<double> out;
};

TEST_F(Combined, ListsOfTheFivePages) {
  struct Case {
    const char* name;
    const char* page;
    std::vector<FileSpec> files;
    ValueList want;
  };
  const Case cases[] = {
      {"cpu, nothing stored", "cpu", {}, ValueList(12)},
      // The Max total is the largest busy percentage, not the limited sum;
      // the Average and Current sums 110 are limited to 100.
      {"cpu totals",
       "cpu",
       {{"cpusys", 30, 85}, {"cpuusr", 60, 85}, {"cpuwio", 20, 85}},
       {30, 60, 20, 85, 30, 60, 20, 100, 30, 60, 20, 100}},
      {"cpu below 100",
       "cpu",
       {{"cpusys", 5.5, 40}, {"cpuusr", 20.25, 40}, {"cpuwio", 1, 40}},
       {5.5, 20.25, 1, 40, 5.5, 20.25, 1, 26.75, 5.5, 20.25, 1, 26.75}},
      {"cpu without cpusys",
       "cpu",
       {{"cpuusr", 40, 50}, {"cpuwio", 5, 50}},
       {U, 40, 5, U, U, 40, 5, 45, U, 40, 5, 45}},
      {"dbconnects, nothing stored", "dbconnects", {}, ValueList(12)},
      // Sum 23 raised to the users-plus-batch count 26.
      {"dbconnects raised",
       "dbconnects",
       {{"dbself", 12, 26}, {"dbremc", 5, 26}, {"dbusers", 20, 26}},
       {12, 5, 6, 26, 12, 5, 6, 26, 12, 5, 6, 26}},
      // Sum 25 is more than the count 22: it stays.
      {"dbconnects not raised",
       "dbconnects",
       {{"dbself", 14, 22}, {"dbremc", 9, 22}, {"dbusers", 20, 22}},
       {14, 9, 2, 22, 14, 9, 2, 25, 14, 9, 2, 25}},
      {"dbconnects without dbusers",
       "dbconnects",
       {{"dbself", 3, 10}, {"dbremc", 4, 10}},
       {3, 4, U, 10, 3, 4, U, 7, 3, 4, U, 7}},
      // A dbusers file without its second value: batch 0, not -users.
      {"dbconnects, users without batch count",
       "dbconnects",
       {{"dbself", 3, 10}, {"dbremc", 4, 10}, {"dbusers", 20, U}},
       {3, 4, 0, 10, 3, 4, 0, 7, 3, 4, 0, 7}},
      {"writers, nothing stored", "writers", {}, ValueList(9)},
      {"writers",
       "writers",
       {{"apw", 3, 12.5}, {"aiw", 7, 0}},
       {12.5, U, 0, 12.5, U, 0, 12.5, U, 0}},
      {"recs, nothing stored", "recs", {}, ValueList(12)},
      {"recs",
       "recs",
       {{"recc", 1, U}, {"recr", 2, U}, {"recu", 3, U}, {"recd", 4, U}},
       {1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4}},
      {"indexs, nothing stored", "indexs", {}, ValueList(9)},
      {"indexs",
       "indexs",
       {{"indexc", 1.5, U}, {"indexd", 250, U}},
       {1.5, U, 250, 1.5, U, 250, 1.5, U, 250}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(viewer().settings.tqstats);
    const std::string service = std::string(c.page) == "cpu" ? "" : "db1";
    for (const auto& f : c.files)
      make("h1", service, f.page, f.out.has_value() || std::string(f.page) == "dbusers",
           constant(30, f.in, f.out));
    ValueList got = rrd_getcombined(c.page, "h1", "db1", window_after(30, "end-33h"));
    EXPECT_TRUE(same_list(got, c.want)) << c.name << ": " << show(got);
  }
}

TEST_F(Combined, MaxBatchIsTheDifferenceOfTwoMaxima) {
  std::vector<Sample> users = constant(30, 20, 22);
  users[5].in = "28";   // most users
  users[10].out = "30";  // most users plus batch, at another time
  make("h1", "db1", "dbusers", true, users);
  ValueList v = rrd_getcombined("dbconnects", "h1", "db1", window_after(30, "end-33h"));
  EXPECT_TRUE(same_value(v[2], 2.0)) << show(v);
  EXPECT_TRUE(same_value(v[6], 2.0)) << show(v);
}

TEST_F(Combined, EachReaderReadsItsOwnFiles) {
  // The host's directory for cpu and the database's for the others.
  make("h1", "", "cpusys", true, constant(30, 10, 30));
  make("h1", "db1", "cpusys", true, constant(30, 99, 99));
  make("h1", "db1", "recr", false, constant(30, 8));
  make("h1", "", "recr", false, constant(30, 77));
  make("h1", "db1", "apw", true, constant(30, 1, 2));
  make("h1", "db1", "indexf", false, constant(30, 6));
  make("h1", "db1", "dbremc", true, constant(30, 4, 9));
  struct Case {
    const char* page;
    std::size_t pos;
    double want;
  };
  const Case cases[] = {
      {"cpu", 0, 10}, {"dbconnects", 1, 4}, {"writers", 0, 2}, {"recs", 1, 8}, {"indexs", 1, 6},
  };
  for (const auto& c : cases) {
    ValueList got = rrd_getcombined(c.page, "h1", "db1", window_after(30, "end-1d"));
    EXPECT_TRUE(same_value(got[c.pos], c.want)) << c.page << ": " << show(got);
  }
  EXPECT_TRUE(rrd_getcombined("memory", "h1", "", window_after(30, "end-1d")).empty());
  // Unchecked names read nothing.
  EXPECT_TRUE(
      same_list(rrd_getcombined("recs", "h1", "../h1", window_after(30, "end-1d")), ValueList(12)));
}

// A coloured series of a graph: its colour, its label in the graph's key and
// the files it is drawn from.
struct GraphSeries {
  std::string colour, label;
  std::set<std::string> files;
};

// The labelled elements of a combined graph, each traced through its CDEFs
// to the files its DEFs read (by path, as the graph names them).
std::vector<GraphSeries> graph_series(const graph::Args& args) {
  std::map<std::string, std::set<std::string>> from;  // variable -> files
  std::vector<GraphSeries> out;
  for (const std::string& a : args) {
    const std::size_t eq = a.find('=');
    if (a.starts_with("DEF:")) {  // DEF:<var>=<path>:ds<n>:AVERAGE
      const std::size_t colon = a.find(':', eq);
      from[a.substr(4, eq - 4)] = {a.substr(eq + 1, colon - eq - 1)};
    } else if (a.starts_with("CDEF:")) {
      std::set<std::string>& files = from[a.substr(5, eq - 5)];
      std::istringstream rpn(a.substr(eq + 1));
      for (std::string t; std::getline(rpn, t, ',');)
        if (from.count(t)) files.insert(from[t].begin(), from[t].end());
    } else {  // <TYPE>:<var>#<colour>[:<label>]; the limit line has no label
      const std::size_t colon = a.find(':'), hash = a.find('#');
      const std::size_t label = a.find(':', hash);
      if (hash == std::string::npos || label == std::string::npos) continue;
      out.push_back({a.substr(hash + 1, label - hash - 1), a.substr(label + 1),
                     from[a.substr(colon + 1, hash - colon - 1)]});
    }
  }
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The graph and the legends of a combined page must tell the same story:
// each colour of the graph's key stands in the legends for the same series
// (label) and shows a value read from a file that the graph draws it from.
// Each file is stored alone in turn; the legend columns whose values it
// moves are the ones it feeds.
TEST_F(Combined, GraphAndLegendsGiveEachSeriesOneColour) {
  ViewerSettings& s = viewer().settings;
  s.color["gValue1"] = "a00001";
  s.color["gValue2"] = "a00002";
  s.color["gValue3"] = "a00003";
  s.color["gValue4"] = "a00004";
  s.color["gMaxValue2"] = "a00005";
  const std::regex cell("<font color=\"([^\"]*)\">([^<]*)</font> &nbsp;([^&]*).*");
  for (const char* page : {"cpu", "dbconnects", "writers", "recs", "indexs"}) {
    SCOPED_TRACE(page);
    graph::Args args;
    ASSERT_FALSE(graph::add_combined_elements(page, "h1", "db1", s, args));
    const std::vector<GraphSeries> drawn = graph_series(args);
    std::set<std::string> files;
    for (const GraphSeries& g : drawn) files.insert(g.files.begin(), g.files.end());

    std::map<std::string, std::string> label;             // legend colour -> label
    std::map<std::string, std::set<std::string>> moved;  // legend colour -> files
    for (const std::string& f : files) {
      std::filesystem::remove_all(s.tqstats);
      make_rrd(f, true, constant(30, 5, 50));
      const ValueList v = rrd_getcombined(page, "h1", "db1", window_after(30, "end-1d"));
      for (const Html& c : combined_legend_cells(page, v)) {
        std::smatch m;
        const std::string text = c.str();
        if (!std::regex_match(text, m, cell)) continue;  // the bold total
        label[m[1]] = m[2];
        if (std::strtod(m[3].str().c_str(), nullptr) != 0) moved[m[1]].insert(f);
      }
    }
    ASSERT_EQ(label.size(), drawn.size());
    std::set<std::string> colours;
    for (const GraphSeries& g : drawn) {
      SCOPED_TRACE(g.label);
      EXPECT_TRUE(colours.insert(g.colour).second) << "one colour, two series";
      ASSERT_TRUE(label.count(g.colour)) << g.colour << " has no legend column";
      EXPECT_TRUE(lower(g.label).starts_with(lower(label[g.colour]))) << label[g.colour];
      EXPECT_FALSE(moved[g.colour].empty()) << "no file shows in " << g.colour;
      for (const std::string& f : moved[g.colour])
        EXPECT_TRUE(g.files.count(f)) << f << " shows in the legend's " << g.colour;
    }
  }
}

}  // namespace
}  // namespace tq::show
