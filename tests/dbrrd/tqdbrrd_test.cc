// tqdbrrd end to end: command line, log routines, stored files.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "common/compiler_bugs.h"
#include "common/store/dbtargets.h"
#include "common/text/commit_line.h"
#include "common/text/version.h"
#include "tests/dbrrd/record_builder.h"
#include "tests/dbrrd/tool_helpers.h"
#include "tests/support/exit_statuses.h"
#include "tests/support/fake_clock.h"
#include "tests/support/troubleshooting.h"

using namespace tqtest;

namespace {

const std::string kTool = TQ_BUILD_DIR "/dbrrd/tqdbrrd";

const std::string kHelp = std::string(
                              "\n"
                              " Trelvix -- Web-based system performance monitor, version 1.04.\n"
                              " " TRELVIX_RELEASE_LINE "\n"
                              " ") +
                          tq::kCommitLine +
                          "\n"
                          "\n"
                          " tqdbrrd: update RRD databases with database statistics\n"
                          "\n"
                          " Usage: tqdbrrd dbtype RRD_dir RRD_step logfile CSV_record\n"
                          "        tqdbrrd -help\n"
                          "\n";

const char kArgCount[] = "tqdbrrd: ERROR: wrong number of arguments\ntqdbrrd -help for help\n";

class Tqdbrrd : public ::testing::Test {
 protected:
  void SetUp() override { ::mkdir((dir / "rrd").c_str(), 0755); }
  ToolRun run(const std::vector<std::string>& args) { return run_program(kTool, args, dir.path()); }
  // A normal five-argument run into rrd/ logging to log.txt.
  ToolRun store(const std::string& record, const std::string& rrd = "rrd",
                const std::string& step = "5", const std::string& log = "log.txt") {
    return run({"progress", rrd, step, log, record});
  }
  std::vector<std::string> log() { return log_messages(slurp(dir / "log.txt"), "tqdbrrd"); }
  int rrd_count(const std::string& sub = "rrd") {
    int n = 0;
    for (const auto& t : tq::db_target_table(tq::DbVariant::Tool)) n += exists(dir / sub + "/" + t.name + ".rrd");
    return n;
  }
  TempDir dir;
};

TEST_F(Tqdbrrd, HelpRequests) {
  const std::vector<std::vector<std::string>> cases = {
      {"-help"}, {"-HELP"}, {"-h"}, {"-H"}, {"-help\n"}, {"--help"}, {"--HELP\n"},
      {"-help", "x", "rrd", "5", "log.txt"},  // other arguments are not looked at
      {"-Help", "a", "b", "c", "d", "e", "f"},
  };
  for (const auto& args : cases) {
    ToolRun r = run(args);
    EXPECT_EQ(r.status, 0) << args[0];
    EXPECT_EQ(r.out, kHelp) << args[0];
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(exists(dir / "log.txt"));
}

TEST_F(Tqdbrrd, WrongArgumentCount) {
  const std::string rec = DbRecordBuilder().text();
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"---help"},
      {"-help\n\n"},
      {"progress", "rrd", "5", "log.txt"},
      {"progress", "rrd", "5", "log.txt", rec, "extra"},
  };
  for (const auto& args : cases) {
    ToolRun r = run(args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.err, kArgCount);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(exists(dir / "log.txt"));
  EXPECT_EQ(rrd_count(), 0);
}

// A log line's date is the local time of the process, in the zone that TZ
// names (the client's environment hands it on, or not), with no zone
// written: the line's form stays that of every log line.
TEST_F(Tqdbrrd, LogLinesAreDatedInTheZoneOfTheProcess) {
  const struct {
    const char* tz;
    long east;  // seconds east of UTC
  } zones[] = {{"UTC0", 0}, {"XXX5", -5 * 3600}, {"XXX-9:30", 9 * 3600 + 1800}};
  for (const auto& z : zones) {
    SCOPED_TRACE(z.tz);
    ::unlink((dir / "log.txt").c_str());
    const std::time_t from = std::time(nullptr);
    const ToolRun r = run_program(
        "/usr/bin/env", {std::string("TZ=") + z.tz, kTool, "progress", "rrd", "5", "log.txt", "x"},
        dir.path());
    const std::time_t to = std::time(nullptr);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string line = slurp(dir / "log.txt");
    bool dated = false;
    for (std::time_t t = from; t <= to && !dated; ++t) {
      const std::time_t wall = t + z.east;
      struct tm tm {};
      ::gmtime_r(&wall, &tm);
      char head[64];
      std::strftime(head, sizeof head, "%a %b %e %H:%M:%S %Y  tqdbrrd: ERROR: ", &tm);
      dated = line.rfind(head, 0) == 0;
    }
    EXPECT_TRUE(dated) << line;
  }
}

TEST_F(Tqdbrrd, NoRrdUpdateEndsAtOnce) {
  for (const char* word : {"-no-rrd-update", "-NO-RRD-UPDATE", "-No-Rrd-Update"}) {
    ToolRun r = run({"oracle", word, "5", "log.txt", "0"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
  }
  EXPECT_FALSE(exists(dir / "log.txt"));
}

TEST_F(Tqdbrrd, CheckFailures) {
  ::symlink("rrd", (dir / "dirlink").c_str());
  ::symlink("nowhere", (dir / "dangling").c_str());
  { std::ofstream(dir / "plain") << "x"; }
  ::symlink("plain", (dir / "filelink").c_str());
  const std::string rec = DbRecordBuilder().text();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"progress ", "rrd", "5", "log.txt", rec}, "ERROR: unknown database type: progress "},
      {{"oracle", "missing", "5", "log.txt", rec}, "ERROR: unknown database type: oracle"},
      {{"progress", "-n", "5", "log.txt", rec}, "ERROR: no such RRD directory: -n"},
      {{"progress", "dangling", "5", "log.txt", rec}, "ERROR: no such RRD directory: dangling"},
      {{"progress", "filelink", "5", "log.txt", rec}, "ERROR: no such RRD directory: filelink"},
      {{"progress", "plain", "5", "log.txt", rec}, "ERROR: no such RRD directory: plain"},
      {{"progress", "", "5", "log.txt", rec}, "ERROR: no such RRD directory: "},
      {{"progress", "rrd", "5", "log.txt", ""}, "ERROR: empty data record passed in"},
      {{"progress", "rrd", "5", "log.txt", "0"}, "ERROR: empty data record passed in"},
      {{"progress", "rrd", "5", "log.txt", "0.0"}, "ERROR: prodbfilter: too few fields (1)"},
      {{"progress", "rrd", "5", "log.txt", " "}, "ERROR: prodbfilter: too few fields (1)"},
      {{"progress", "rrd", "5", "log.txt", ",,,"}, "ERROR: prodbfilter: too few fields (0)"},
      {{"progress", "rrd", "5", "log.txt", DbRecordBuilder().set("recget_lock_waits", "").text()},
       "ERROR: prodbfilter: too few fields (" + std::to_string(tq::kDbFields - 1) + ")"},
      {{"progress", "rrd", "5", "log.txt", DbRecordBuilder().drop_last().text()},
       "ERROR: prodbfilter: too few fields (" + std::to_string(tq::kDbFields - 1) + ")"},
  };
  for (const auto& c : cases) {
    ::unlink((dir / "log.txt").c_str());
    ToolRun r = run(c.args);
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_EQ(r.out + r.err, "") << c.message;
    EXPECT_EQ(log(), std::vector<std::string>{c.message});
    EXPECT_EQ(rrd_count(), 0) << "nothing of a rejected record is stored: " << c.message;
  }
}

TEST_F(Tqdbrrd, StoresEveryTargetWithTheLayout) {
  const std::string rec = DbRecordBuilder::by_index().set("uptime", "3600.4").text();
  ToolRun r = store(rec);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_FALSE(exists(dir / "log.txt")) << "a clean run opens no log file";
  EXPECT_EQ(rrd_count(), db_target_count());

  struct Layout {
    const char* target;
    const char* type;
    bool single;
    const char* max0;
    const char* max1;
  } layouts[] = {
      {"activity", "GAUGE", false, "2.0000000000e+05", "1.0000000000e+05"},
      {"dbsize", "GAUGE", false, "1.0010000000e+14", "1.0010000000e+14"},
      {"bisize", "GAUGE", true, "4.0400000000e+13", nullptr},
      {"dbuptime", "GAUGE", true, "4.5000000000e+08", nullptr},
      {"aiwait", "COUNTER", false, "1.0000000000e+06", "1.0000000000e+06"},
      {"recwait", "COUNTER", true, "1.0000000000e+06", nullptr},
  };
  for (const auto& l : layouts) {
    const std::string info = rrdtool("info " + dir / "rrd/" + l.target + ".rrd");
    EXPECT_EQ(info_value(info, "step"), "300") << l.target;
    EXPECT_EQ(info_value(info, "ds[ds0].type"), l.type) << l.target;
    EXPECT_EQ(info_value(info, "ds[ds0].minimal_heartbeat"), "600") << l.target;
    EXPECT_EQ(info_value(info, "ds[ds0].min"), "0.0000000000e+00") << l.target;
    EXPECT_EQ(info_value(info, "ds[ds0].max"), l.max0) << l.target;
    if (l.single) {
      EXPECT_EQ(info_value(info, "ds[ds1].type"), "<none>") << l.target;
    } else {
      EXPECT_EQ(info_value(info, "ds[ds1].type"), l.type) << l.target;
      EXPECT_EQ(info_value(info, "ds[ds1].max"), l.max1) << l.target;
    }
    const char* cfs[] = {"AVERAGE", "AVERAGE", "AVERAGE", "AVERAGE", "MAX", "MAX", "MAX", "MAX"};
    const char* pdp[] = {"1", "6", "24", "288", "1", "6", "24", "288"};
    const char* rows[] = {"600", "700", "775", "797", "600", "700", "775", "797"};
    for (int i = 0; i < 8; ++i) {
      const std::string k = "rra[" + std::to_string(i) + "]";
      EXPECT_EQ(info_value(info, k + ".cf"), cfs[i]);
      EXPECT_EQ(info_value(info, k + ".pdp_per_row"), pdp[i]);
      EXPECT_EQ(info_value(info, k + ".rows"), rows[i]);
    }
    EXPECT_EQ(info_value(info, "rra[8].cf"), "<none>");
  }

  // The values as the files keep them (rrdtool lastupdate: "<t>: v0 [v1]").
  struct Last {
    const char* target;
    const char* values;
  } lasts[] = {
      {"dbuptime", "3600"},            // integer: 3600.4 rounded
      {"dbusers", "3 7"},
      {"dbsize", "-191488 139264"},    // negative values reach the file
      {"apw", "43 102.439024390244"},  // %.15g
      {"cachehits", "24 -4.54545454545455"},
      {"biwait", "70 71"},             // COUNTER, whole digits
      {"recwait", "62"},
      {"aisize", "15360"},
  };
  for (const auto& l : lasts) {
    auto out = lines_of(rrdtool("lastupdate " + dir / "rrd/" + l.target + ".rrd"));
    ASSERT_EQ(out.size(), 3u) << l.target;
    auto colon = out[2].find(": ");
    ASSERT_NE(colon, std::string::npos);
    EXPECT_EQ(out[2].substr(colon + 2), l.values) << l.target;
  }
}

TEST_F(Tqdbrrd, StepFromTheCommandLine) {
  struct Case {
    const char* step;
    const char* seconds;
    const char* heartbeat;
    bool out_of_range = false;  // warned about, the default taken
  } cases[] = {
      {"5", "300", "600"}, {"1", "60", "600"},   {"10", "600", "1200"}, {"2.5", "150", "600"},
      {"1.01", "61", "600"}, {"0.99", "60", "600"}, {"0", "60", "600"},   {"", "60", "600"},
      {"abc", "60", "600"}, {"-3", "60", "600"},  {" 10min", "600", "1200"},
      {"1440", "86400", "172800"}, {"1441", "300", "600", true}, {"1e30", "300", "600", true},
      {"1e400", "300", "600", true},
  };
  const std::string rec = DbRecordBuilder().text();
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("step ") + c.step);
    TQ_GCC_PR105329_BEGIN
    const std::string sub = "s" + std::to_string(i++);
    TQ_GCC_PR105329_END
    ::mkdir((dir / sub).c_str(), 0755);
    ::unlink((dir / "log.txt").c_str());
    ToolRun r = store(rec, sub, c.step);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string info = rrdtool("info " + dir / sub + "/dbusers.rrd");
    EXPECT_EQ(info_value(info, "step"), c.seconds);
    EXPECT_EQ(info_value(info, "ds[ds0].minimal_heartbeat"), c.heartbeat);
    std::vector<std::string> want;
    if (c.out_of_range)
      want.push_back(std::string("WARNING: RRD_step '") + c.step +
                     "' is out of range (at most 1440 minutes), taking 5");
    EXPECT_EQ(log(), want);
  }
}

TEST_F(Tqdbrrd, OverlongRecordWarnsOnceAndIsStored) {
  for (const auto& [record, count] : std::vector<std::pair<std::string, int>>{
           {DbRecordBuilder().extra("7").text(), 84},
           {DbRecordBuilder().extra("7").extra("8").text(), 85}}) {
    ::unlink((dir / "log.txt").c_str());
    ToolRun r = store(record);
    EXPECT_EQ(r.status, 0);
    // One line for the record, as the gatherer's store says it.
    EXPECT_EQ(log(), std::vector<std::string>{"WARNING: prodbfilter: too many fields (" +
                                              std::to_string(count) + ")"});
    EXPECT_EQ(rrd_count(), db_target_count());
    ::sleep(1);  // the next run's samples need a later second
  }
  // Empty fields at the end do not count: no warning.
  ::unlink((dir / "log.txt").c_str());
  ToolRun r = store(DbRecordBuilder().extra("").extra("").text());
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(exists(dir / "log.txt"));
}

TEST_F(Tqdbrrd, RefusedStoresAreLoggedAndTheRunGoesOn) {
  ::mkdir((dir / "rrd/dbusers.rrd").c_str(), 0755);  // a directory where a file should be
  const std::string rec = DbRecordBuilder().set({{"users", "10"}, {"batch", "2"}}).text();
  ToolRun r = store(rec, "rrd/");  // a trailing slash names the same files
  EXPECT_EQ(r.status, 1);  // the others stored, but not all of it
  auto msgs = log();
  ASSERT_EQ(msgs.size(), 1u);
  const std::string head = "ERROR: could not update rrd//dbusers.rrd with '";
  EXPECT_EQ(msgs[0].compare(0, head.size(), head), 0) << msgs[0];
  EXPECT_NE(msgs[0].find(":10:12': "), std::string::npos) << msgs[0];
  EXPECT_EQ(rrd_count(), db_target_count());  // the directory counts, and the other files were made

}

// A counter reading below zero or past 2^64-1 is unknown for that value
// only: the other value of its update, and every other target, is stored.
TEST_F(Tqdbrrd, CounterThatCannotBeIsUnknownAlone) {
  const std::string rec = DbRecordBuilder()
                              .set({{"busy_AI_buf_waits", "-5"},
                                     {"total_AI_buf_waits", "12"},
                                     {"busy_BI_buf_waits", "3"},
                                     {"empty_BI_buf_waits", "18446744073709551616"},
                                     {"recwaits", "-1"},
                                     {"users", "10"}})
                              .text();
  ToolRun r = store(rec);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(log(), std::vector<std::string>{});
  EXPECT_EQ(rrd_count(), db_target_count());
  const struct {
    const char* target;
    const char* values;
  } lasts[] = {{"aiwait", "U 12"}, {"biwait", "3 U"}, {"recwait", "U"}, {"dbusers", "10 10"}};
  for (const auto& l : lasts) {
    auto out = lines_of(rrdtool("lastupdate " + dir / "rrd/" + l.target + ".rrd"));
    ASSERT_EQ(out.size(), 3u) << l.target;
    EXPECT_EQ(out[2].substr(out[2].find(": ") + 2), l.values) << l.target;
  }
}

// Every counter reading reaches librrd as read (rrdtool lastupdate shows
// the text librrd was given): five counter values per record.
TEST_F(Tqdbrrd, CountersGoInExactlyAsRead) {
  int n = 0;
  for (const CounterRecord& rec : counter_records()) {
    const std::string sub = "rrd" + std::to_string(n++);
    ASSERT_EQ(::mkdir((dir / sub).c_str(), 0755), 0);
    ToolRun r = store(rec.text, sub);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(rec.wrong(dir / sub), std::vector<std::string>{});
  }
  EXPECT_EQ(log(), std::vector<std::string>{});
}

// A database that started again, its runs at chosen times: a wait counter
// lower than before is a gap, not the rate librrd takes it for ((2^32 +
// 800 000 000 - 5 000 000 000) / 300 s is within 1 000 000 a second), a
// 32-bit wrap stays a rate, and the next run counts from the new readings.
TEST_F(Tqdbrrd, WaitCountersOfADatabaseThatStartedAgainAreAGap) {
  if (!have_faketime()) GTEST_SKIP() << "no faketime";
  const long t0 = step_time_ahead(300);
  const char* fields[] = {"busy_BI_buf_waits", "empty_BI_buf_waits", "busy_AI_buf_waits",
                          "total_AI_buf_waits", "recwaits"};
  const struct {
    long at;
    const char* readings[5];  // of `fields`
  } runs[] = {
      {t0, {"5000000000", "6000000000", "4294960000", "7000000000", "9000000000"}},
      {t0 + 300, {"800000000", "1500000000", "2704", "3000000000", "4800000000"}},
      {t0 + 600, {"800030000", "1500060000", "32704", "3000030000", "4800030000"}},
  };
  for (const auto& r : runs) {
    DbRecordBuilder b;
    for (size_t i = 0; i < std::size(fields); ++i) b.set(fields[i], r.readings[i]);
    ToolRun t = run_program("/usr/bin/env",
                            {"TZ=UTC", kFaketime, "-f", faketime_start(r.at), kTool, "progress",
                             "rrd", "5", "log.txt", b.text()},
                            dir.path());
    ASSERT_EQ(t.status, 0) << t.err;
  }
  EXPECT_EQ(log(), std::vector<std::string>{});
  const struct {
    const char* target;
    std::vector<StepAverages> steps;
  } targets[] = {
      {"biwait", {{t0 + 300, {NAN, NAN}}, {t0 + 600, {100, 200}}}},
      {"aiwait", {{t0 + 300, {10000.0 / 300, NAN}}, {t0 + 600, {100, 100}}}},
      {"recwait", {{t0 + 300, {NAN}}, {t0 + 600, {100}}}},
  };
  for (const auto& t : targets)
    EXPECT_EQ(steps_not_as_wanted(dir / "rrd/" + t.target + ".rrd", t0, t.steps),
              std::vector<std::string>{})
        << t.target;
}

// Two runs in one second: the second stores nothing of its own (the
// first's record of that second stays whole in every file), says so in one
// WARNING, and ends 0; a run in the next second stores again.
TEST_F(Tqdbrrd, SecondRunInOneSecondStoresNothingOfItsOwn) {
  if (!have_faketime()) GTEST_SKIP() << "no faketime";
  const long t0 = step_time_ahead(300);
  auto at = [&](long t, const char* reading) {
    DbRecordBuilder b;
    b.set("recwaits", reading);
    return run_program("/usr/bin/env",
                       {"TZ=UTC", kFaketime, "-f", faketime_start(t), kTool, "progress", "rrd",
                        "5", "log.txt", b.text()},
                       dir.path());
  };
  ASSERT_EQ(at(t0, "1000").status, 0);
  const std::string file = dir / "rrd/recwait.rrd";
  const tqtest::Last first = tqtest::rrd_lastupdate(file);
  ToolRun r = at(t0, "2000");
  EXPECT_EQ(r.status, 0) << r.err;
  const size_t files = tq::db_target_table(tq::DbVariant::Tool).size();
  const std::vector<std::string> said = log();
  ASSERT_EQ(said.size(), 1u);
  // The time in the tool's zone (UTC).
  EXPECT_TRUE(said[0].starts_with("WARNING: already stored at ")) << said[0];
  EXPECT_TRUE(said[0].ends_with(": " + std::to_string(files) + " of " + std::to_string(files) +
                                " RRD files in rrd were updated in this second by a pass before "
                                "this one; no RRD file updated; run one pass per polling interval"))
      << said[0];
  EXPECT_NE(troubleshooting::row_for(said[0]), "") << said[0];
  EXPECT_EQ(tqtest::rrd_lastupdate(file).values, first.values);
  ::unlink((dir / "log.txt").c_str());
  r = at(t0 + 300, "3000");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(log(), std::vector<std::string>{});
  EXPECT_EQ(tqtest::rrd_lastupdate(file).time, t0 + 300);
}

// One record stored at a time after files dated ahead, in every order:
// fewer of them than the files that take the time are each named in a
// WARNING with what to do, the rest is stored and the run ends 0; as many
// or more (a tie included), wherever they stand, and the clock went back:
// one ERROR names the first few and what to do, no file takes the record,
// status 1. Files made in this very run tell nothing of the clock. The
// files' last updates are read by librrd in this process: 37 files a case.
TEST_F(Tqdbrrd, FilesDatedAheadOfTheOthersAreNamedNotTakenForTheClock) {
  if (!have_faketime()) GTEST_SKIP() << "no faketime";
  const long t0 = step_time_ahead(300), ahead = t0 + 365 * 86400;
  const auto& table = tq::db_target_table(tq::DbVariant::Tool);
  const int n = static_cast<int>(table.size());
  const struct {
    const char* name;
    bool (*dated_ahead)(int i, int n);  // file i of the table's n
    bool others_there;                  // the others there from a record before
    int status;
  } cases[] = {
      {"the first file", [](int i, int) { return i == 0; }, true, 0},
      {"every third", [](int i, int) { return i % 3 == 1; }, true, 0},
      {"as many as can be fewer, the first ones", [](int i, int m) { return i < (m - 1) / 2; },
       true, 0},
      {"as many as take the time, the last ones", [](int i, int m) { return i >= m / 2; }, true,
       1},
      {"all but the first", [](int i, int) { return i > 0; }, true, 1},
      {"all but the last", [](int i, int m) { return i < m - 1; }, true, 1},
      {"every other, from the first", [](int i, int) { return i % 2 == 0; }, true, 1},
      {"all", [](int, int) { return true; }, true, 1},
      {"one file, the others made in this run", [](int i, int) { return i == 0; }, false, 1},
  };
  auto at = [&](long t, const std::string& sub) {
    return run_program("/usr/bin/env",
                       {"TZ=UTC", kFaketime, "-f", faketime_start(t), kTool, "progress", sub, "5",
                        "log.txt", DbRecordBuilder().text()},
                       dir.path());
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string sub = "db" + std::to_string(k++);
    ASSERT_EQ(::mkdir((dir / sub).c_str(), 0755), 0);
    ASSERT_EQ(at(t0, sub).status, 0);
    tq::WriterSettings ws;
    ws.now = ahead;
    ws.variant = tq::WriterVariant::Tool;
    std::vector<std::string> names;  // of the files ahead, in order
    int there = 0;
    for (int i = 0; i < n; ++i) {
      const std::string file = dir / sub + "/" + table[i].name + ".rrd";
      if (c.dated_ahead(i, n)) {
        ASSERT_EQ(tqtest::update_rrd(file, tq::spread_maxima(table[i].def), "U", "U", ws),
                  tq::StoreResult::Stored);
        names.push_back(table[i].name + ".rrd");
      } else if (!c.others_there) {
        ASSERT_EQ(::unlink(file.c_str()), 0);
        continue;
      }
      ++there;
    }
    ::unlink((dir / "log.txt").c_str());
    const ToolRun r = at(t0 + 300, sub);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::vector<std::string> said = log();
    // Where the clock went back, no file takes the record, and none is made.
    const long taken = c.status == 0 ? t0 + 300 : c.others_there ? t0 : -1;
    for (int i = 0; i < n; ++i) {
      const std::string file = sub + "/" + table[i].name + ".rrd";
      EXPECT_EQ(tqtest::rrd_last_time(dir / file), c.dated_ahead(i, n) ? ahead : taken) << file;
    }
    if (c.status == 0) {
      ASSERT_EQ(said.size(), names.size());
      for (size_t i = 0; i < names.size(); ++i) {
        const std::string file = sub + "/" + names[i];
        EXPECT_TRUE(said[i].starts_with("WARNING: " + file + " last updated at ")) << said[i];
        EXPECT_TRUE(said[i].ends_with("), which the other RRD files in " + sub +
                                      " took; not updated; if the clock is right, move " + file +
                                      " away: a new one is made in its place"))
            << said[i];
      }
    } else {
      ASSERT_EQ(said.size(), 1u);
      const size_t m = names.size();
      std::string named = names[0];
      for (size_t i = 1; i < m && i < 3; ++i) named += ", " + names[i];
      if (m > 3) named += " and " + std::to_string(m - 3) + " more";
      EXPECT_TRUE(said[0].starts_with(
          "ERROR: the clock went back: " + std::to_string(m) + " of " + std::to_string(there) +
          " RRD file" + (there == 1 ? "" : "s") + " in " + sub + (m == 1 ? " was" : " were") +
          " last updated after the time of this pass ("))
          << said[0];
      EXPECT_TRUE(said[0].ends_with(
          ": " + named +
          "; no RRD file updated; if the clock is wrong, set it right; if it is right, move " +
          (m == 1 ? "it away: a new one is made in its place"
                  : "those " + std::to_string(m) +
                        " files away: a new one is made in the place of each")))
          << said[0];
      EXPECT_NE(troubleshooting::row_for(said[0]), "") << said[0];
    }
  }
}

TEST_F(Tqdbrrd, LinkedDirectoryIsFollowed) {
  ::symlink("rrd", (dir / "dirlink").c_str());
  ToolRun r = store(DbRecordBuilder().text(), "dirlink");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(rrd_count("rrd"), db_target_count());
}

TEST_F(Tqdbrrd, LogFileNames) {
  {  // "-": plain lines on standard output, also for the fatal error
    ToolRun r = run({"oracle", "rrd", "5", "-", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "tqdbrrd: ERROR: unknown database type: oracle\n");
    EXPECT_EQ(r.err, "");
    ToolRun ok = run({"progress", "rrd", "5", "-", DbRecordBuilder().text()});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out + ok.err, "");
    EXPECT_FALSE(exists(dir / "-"));
  }
  {  // blanks around the name are dropped for the open
    ToolRun r = run({"oracle", "rrd", "5", " log.txt\t", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(log(), std::vector<std::string>{"ERROR: unknown database type: oracle"});
  }
  {  // "-" only after trimming: the dated form on standard output
    ToolRun r = run({"oracle", "rrd", "5", "- ", "x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(log_messages(r.out, "tqdbrrd"),
              std::vector<std::string>{"ERROR: unknown database type: oracle"});
  }
}

TEST_F(Tqdbrrd, UnopenableLogFile) {
  ::mkdir((dir / "logdir").c_str(), 0755);
  const std::string overlong = DbRecordBuilder().extra("1").text();
  {  // a fatal error: the dated line and the open failure, status errno
    ToolRun r = run({"oracle", "rrd", "5", "nodir/log.txt", "x"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    auto err = lines_of(r.err);
    ASSERT_EQ(err.size(), 2u);
    EXPECT_EQ(log_messages(err[0], "tqdbrrd")[0], "ERROR: unknown database type: oracle");
    EXPECT_EQ(err[1].substr(26),
              "tqdbrrd: ERROR: could not open log file nodir/log.txt: No such file or directory");
  }
  {  // a FIFO at the log's name is no log, and is never waited for
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0666), 0);
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    ToolRun r = run_program("/usr/bin/timeout", {"60", kTool, "oracle", "rrd", "5", "fifo", "x"},
                            dir.path());
    ASSERT_NE(r.status, 124) << "still blocked after 60 s";
    EXPECT_EQ(r.status, 6);  // ENXIO
    auto err = lines_of(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[1].substr(26), "tqdbrrd: ERROR: could not open log file fifo: a FIFO owned by " +
                                     std::string(me->pw_name));
  }
  {  // a warning due: every target is still stored, lines on standard error
    ToolRun r = run({"progress", "rrd", "5", " logdir", overlong});
    EXPECT_EQ(r.status, 21);  // EISDIR
    EXPECT_EQ(rrd_count(), db_target_count());
    auto err = lines_of(r.err);
    ASSERT_EQ(err.size(), 2u) << r.err;
    EXPECT_EQ(err[1].substr(26), "tqdbrrd: ERROR: could not open log file  logdir: Is a directory");
    err.erase(err.begin() + 1);
    std::string rest;
    for (const auto& l : err) rest += l + "\n";
    for (const auto& m : log_messages(rest, "tqdbrrd"))
      EXPECT_EQ(m, "WARNING: prodbfilter: too many fields (84)");
  }
  {  // nothing to log: status 0 and no file left behind
    ::mkdir((dir / "clean").c_str(), 0755);
    ToolRun r = run({"progress", "clean", "5", "", DbRecordBuilder().text()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    EXPECT_EQ(rrd_count("clean"), db_target_count());
  }
  {  // an empty name is a failed open too
    ToolRun r = run({"progress", "rrd", "5", "", "0"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(lines_of(r.err).back().substr(26),
              "tqdbrrd: ERROR: could not open log file : No such file or directory");
  }
}

TEST_F(Tqdbrrd, TwentyRunsShareOneLogFile) {
  // Each run logs its warning and a line per target (each file's name is
  // taken by a directory) into the same file at once; no line may be torn.
  const std::string overlong = DbRecordBuilder().extra("1").extra("2").text();
  std::vector<pid_t> pids;
  for (int i = 0; i < 20; ++i) {
    const std::string sub = "db" + std::to_string(i);
    ::mkdir((dir / sub).c_str(), 0755);
    for (const auto& t : tq::db_target_table(tq::DbVariant::Tool))
      ::mkdir((dir / sub + "/" + t.name + ".rrd").c_str(), 0755);
    pid_t pid = ::fork();
    if (pid == 0) {
      ToolRun r = run_program(kTool, {"progress", sub, "5", dir / "shared.log", overlong},
                              dir.path());
      _exit(r.status == 1 ? 0 : 1);  // 1: RRD files not written
    }
    pids.push_back(pid);
  }
  for (pid_t p : pids) {
    int st = 0;
    ::waitpid(p, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  auto msgs = log_messages(slurp(dir / "shared.log"), "tqdbrrd");
  EXPECT_EQ(msgs.size(), 20u * (db_target_count() + 1));
  int warnings = 0;
  for (const auto& m : msgs) {
    if (m == "WARNING: prodbfilter: too many fields (85)") {
      ++warnings;
      continue;
    }
    ASSERT_EQ(m.rfind("ERROR: could not update db", 0), 0u) << m;
    ASSERT_TRUE(m.ends_with("': not a regular file")) << m;
  }
  EXPECT_EQ(warnings, 20);
}

}  // namespace

namespace {

// What tqdbrrd returns, case by case, against the EXIT STATUS section of
// its manual page.
TEST_F(Tqdbrrd, ReturnsWhatItsPageSays) {
  ::mkdir((dir / "blocked").c_str(), 0755);
  ::mkdir((dir / "blocked/dbusers.rrd").c_str(), 0755);  // a directory in a file's place
  const std::string rec = DbRecordBuilder().text();
  const struct {
    const char* what;
    std::vector<std::string> args;
    const char* words;
  } cases[] = {
      {"a record stored", {"progress", "rrd", "5", "log.txt", rec}, "the record was stored"},
      {"the usage", {"-help"}, "the usage"},
      {"a wrong database type", {"oracle", "rrd", "5", "log.txt", rec}, "a wrong database type"},
      {"a missing directory", {"progress", "missing", "5", "log.txt", rec}, "a missing directory"},
      {"an empty record", {"progress", "rrd", "5", "log.txt", ""}, "an empty or short record"},
      {"an RRD file that cannot be made", {"progress", "blocked", "5", "log.txt", rec},
       "an RRD file that could not be made"},
      {"four arguments", {"progress", "rrd", "5", "log.txt"}, "a wrong number of arguments"},
      {"a log in a missing directory", {"oracle", "rrd", "5", "nodir/log.txt", rec},
       "the log file could not be opened"},
      {"a directory in the log's place", {"oracle", "rrd", "5", "rrd", rec},
       "the log file could not be opened"},
  };
  std::vector<ExitCase> seen;
  for (const auto& c : cases) seen.push_back({c.what, run(c.args).status, c.words});
  expect_page_lists(std::string(TQ_SOURCE_DIR) + "/man/tqdbrrd.8", seen);
}

}  // namespace
