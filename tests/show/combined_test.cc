#include <gtest/gtest.h>

#include "rrd_fixture.h"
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
      {"cpu, nothing stored", "cpu", {}, {U, U, U, U, U, U, U, 0, U, U, U, 0}},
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
      {"dbconnects, nothing stored", "dbconnects", {}, {U, U, 0, U, U, U, 0, 0, U, U, 0, 0}},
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
       {3, 4, 0, 10, 3, 4, 0, 7, 3, 4, 0, 7}},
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
    ValueList got = rrd_getcombined(c.page, "h1", "db1", "end-33h");
    EXPECT_TRUE(same_list(got, c.want)) << c.name << ": " << show(got);
  }
}

TEST_F(Combined, MaxBatchIsTheDifferenceOfTwoMaxima) {
  std::vector<Sample> users = constant(30, 20, 22);
  users[5].in = "28";   // most users
  users[10].out = "30";  // most users plus batch, at another time
  make("h1", "db1", "dbusers", true, users);
  ValueList v = rrd_getcombined("dbconnects", "h1", "db1", "end-33h");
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
    ValueList got = rrd_getcombined(c.page, "h1", "db1", "end-1d");
    EXPECT_TRUE(same_value(got[c.pos], c.want)) << c.page << ": " << show(got);
  }
  EXPECT_TRUE(rrd_getcombined("memory", "h1", "", "end-1d").empty());
  // Unchecked names read nothing.
  EXPECT_TRUE(same_list(rrd_getcombined("recs", "h1", "../h1", "end-1d"), ValueList(12)));
}

}  // namespace
}  // namespace tq::show
