// A database whose RRD file was last updated after the time of a pass (the
// clock went back) is not sampled by either gatherer, and that pass ends 1
// with the line that says why: with no host in the configuration, that
// line and status are the database's alone. Under tqgather2 the pass
// judges the files before it runs the client, and tqdbrrd again as it
// stores: the two give one verdict.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config/names.h"
#include "e2e_util.h"
#include "tests/common/rrdcheck.h"
#include "tests/support/troubleshooting.h"

namespace {

// One database, 127.0.0.2 at a listener's port, whose stand-in client
// logs each run; sample() runs a pass of `prog` and waits for its job.
struct OneDatabase {
  e2e::Home home;
  e2e::Listener l;
  std::string sec, guard, dir;
  OneDatabase() {
    home.install_clients_of_both_gatherers();
    home.write("fixture", "delay=0\nlog=" + home.path("client.log") + "\n");
    sec = "127.0.0.2:" + l.word();
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n[127.0.0.2]\n[" + sec +
                                  "]\n" + home.client_env("fixture"));
    guard = home.flagdir + "/127.0.0.2." + l.word() + ".bg";
    dir = home.path("stats/127.0.0.2/" + l.word());
  }
  size_t client_runs() const { return e2e::client_argvs(home.read("client.log")).size(); }
  // The month file's text.
  std::string month() const {
    return home.read("stats/127.0.0.2/" + l.word() + "/" + tq::month_file_name(std::time(nullptr)));
  }
};

TEST(ClockBehindRrdFile, DatabaseIsNotSampledAndThePassEnds1) {
  if (::access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "no faketime";
  // Ten minutes back stays in this month, so that only the RRD file is ahead.
  const std::time_t now = std::time(nullptr);
  if (tq::month_file_name(now - 900) != tq::month_file_name(now))
    GTEST_SKIP() << "the month began less than a quarter of an hour ago";
  for (const char* prog : {"gather/tqgather", "gather/tqgather2"}) {
    SCOPED_TRACE(prog);
    OneDatabase db;
    e2e::Home& home = db.home;
    const std::string &sec = db.sec, &guard = db.guard, &dir = db.dir;
    auto r = home.run(e2e::build(prog), "");
    ASSERT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
    ASSERT_TRUE(e2e::lock_dropped(guard));
    ASSERT_EQ(db.client_runs(), 1u);
    const std::string kept = db.month();

    std::filesystem::remove(home.path("trelvix.log"));
    // The waits keep the machine's monotonic clock.
    r = home.run("/usr/bin/faketime", "-f -600 '" + e2e::build(prog) + "'",
                 "FAKETIME_DONT_FAKE_MONOTONIC=1");
    ASSERT_TRUE(e2e::lock_dropped(guard));
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> said = e2e::undated(home.read("trelvix.log"));
    ASSERT_EQ(said.size(), 1u) << home.read("trelvix.log");
    const std::string name = std::filesystem::path(prog).filename();
    const std::string files = std::to_string(tqtest::rrd_files(dir).size());
    EXPECT_EQ(said[0].rfind(name + ": ERROR: the clock went back: " + files + " of " + files +
                                " RRD files in " + dir +
                                " were last updated after the time of this pass (",
                            0),
              0u)
        << said[0];
    EXPECT_NE(said[0].find(" more; [" + sec + "] not sampled; if the clock is wrong, set it right; "),
              std::string::npos)
        << said[0];
    EXPECT_NE(troubleshooting::row_for(said[0]), "") << said[0];
    EXPECT_EQ(db.client_runs(), 1u) << "sampled anyway";
    EXPECT_EQ(db.month(), kept);
  }
}

// Files dated ahead at one name fewer than those that take the time, then
// at as many: the first record goes into the month file and every file
// not ahead, with no clock set back said (tqgather2's tqdbrrd finds what
// its pass found); the second into neither, and no client runs.
TEST(ClockBehindRrdFile, ThePassAndTheStoreGiveOneVerdict) {
  for (const char* prog : {"gather/tqgather", "gather/tqgather2"}) {
    SCOPED_TRACE(prog);
    OneDatabase db;
    e2e::Home& home = db.home;
    const std::string &guard = db.guard, &dir = db.dir;
    auto r = home.run(e2e::build(prog), "");
    ASSERT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
    ASSERT_TRUE(e2e::lock_dropped(guard));
    std::vector<std::string> files = tqtest::rrd_files(dir);
    std::sort(files.begin(), files.end());
    ASSERT_EQ(files.size() % 2, 1u);
    const size_t fewer = files.size() / 2;  // 18 of 37: fewer than the 19 that take the time
    const long ahead_at = std::time(nullptr) + 3600;
    for (size_t i = 0; i < fewer; ++i) ASSERT_TRUE(tqtest::rrd_date_at(dir + "/" + files[i], ahead_at));

    for (const bool refused : {false, true}) {
      SCOPED_TRACE(refused ? "as many ahead" : "one fewer ahead");
      if (refused) {
        ASSERT_TRUE(tqtest::rrd_date_at(dir + "/" + files[fewer], ahead_at));
      }
      const std::string kept = db.month();
      const size_t runs = db.client_runs();
      std::vector<long> before;
      for (const auto& f : files) before.push_back(tqtest::rrd_last_time(dir + "/" + f));
      e2e::after_second(*std::max_element(before.begin() + static_cast<long>(fewer) + 1, before.end()));
      std::filesystem::remove(home.path("trelvix.log"));
      r = home.run(e2e::build(prog), "");
      ASSERT_TRUE(e2e::lock_dropped(guard));
      const std::string log = home.read("trelvix.log");
      const std::string now = db.month();
      if (refused) {
        EXPECT_EQ(r.status, 1) << r.err << log;
        EXPECT_NE(log.find("the clock went back: " + std::to_string(fewer + 1) + " of " +
                           std::to_string(files.size()) + " RRD files"),
                  std::string::npos)
            << log;
        EXPECT_EQ(db.client_runs(), runs) << "sampled anyway";
        EXPECT_EQ(now, kept);
        for (size_t i = fewer + 1; i < files.size(); ++i)
          EXPECT_EQ(tqtest::rrd_last_time(dir + "/" + files[i]), before[i]) << files[i];
        continue;
      }
      EXPECT_EQ(r.status, 0) << r.err << log;
      EXPECT_EQ(log.find("the clock went back"), std::string::npos) << log;
      EXPECT_EQ(log.find("no RRD file updated"), std::string::npos) << log;
      EXPECT_EQ(db.client_runs(), runs + 1);
      EXPECT_EQ(std::count(now.begin(), now.end(), '\n'), std::count(kept.begin(), kept.end(), '\n') + 1);
      for (size_t i = 0; i < files.size(); ++i) {
        const long last = tqtest::rrd_last_time(dir + "/" + files[i]);
        if (i < fewer) {
          EXPECT_EQ(last, ahead_at) << files[i];
        } else {
          EXPECT_GT(last, before[i]) << files[i];
        }
      }
    }
  }
}

}  // namespace
