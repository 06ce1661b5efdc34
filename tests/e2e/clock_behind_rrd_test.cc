// A database whose RRD file was last updated after the time of a pass (the
// clock went back) is not sampled by either gatherer, and that pass ends 1
// with the line that says why: with no host in the configuration, that
// line and status are the database's alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <ctime>
#include <string>
#include <vector>

#include "common/config/names.h"
#include "e2e_util.h"
#include "tests/common/rrdcheck.h"
#include "tests/support/troubleshooting.h"

namespace {

TEST(ClockBehindRrdFile, DatabaseIsNotSampledAndThePassEnds1) {
  if (::access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "no faketime";
  // Ten minutes back stays in this month, so that only the RRD file is ahead.
  const std::time_t now = std::time(nullptr);
  if (tq::month_file_name(now - 900) != tq::month_file_name(now))
    GTEST_SKIP() << "the month began less than a quarter of an hour ago";
  for (const char* prog : {"gather/tqgather", "gather/tqgather2"}) {
    SCOPED_TRACE(prog);
    e2e::Home home;
    home.install_clients_of_both_gatherers();
    home.write("fixture", "delay=0\nlog=" + home.path("client.log") + "\n");
    e2e::Listener l;
    const std::string sec = "127.0.0.2:" + l.word();
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n[127.0.0.2]\n[" + sec +
                                  "]\n" + home.client_env("fixture"));
    const std::string guard = home.flagdir + "/127.0.0.2." + l.word() + ".bg";
    const std::string dir = home.path("stats/127.0.0.2/" + l.word());
    auto r = home.run(e2e::build(prog), "");
    ASSERT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
    ASSERT_TRUE(e2e::lock_dropped(guard));
    ASSERT_EQ(e2e::client_argvs(home.read("client.log")).size(), 1u);
    const std::string month = dir + "/" + tq::month_file_name(std::time(nullptr));
    const std::string kept = home.read(month.substr(home.dir.size() + 1));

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
    EXPECT_EQ(e2e::client_argvs(home.read("client.log")).size(), 1u) << "sampled anyway";
    EXPECT_EQ(home.read(month.substr(home.dir.size() + 1)), kept);
  }
}

}  // namespace
