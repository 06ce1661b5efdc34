// Settings as both gatherers take them and hand them on: every time limit
// finite (a value beyond its range gets its WARNING and the default), and
// the number read from a value with text after it is the number used and
// passed to the statistics procedure.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>

#include <chrono>
#include <thread>

#include "common/config/names.h"
#include "e2e_util.h"

namespace fs = std::filesystem;
using e2e::Home;

namespace {

const std::string kGather = e2e::build("gather/tqgather");
const std::string kGather2 = e2e::build("gather/tqgather2");

class HandedOn : public ::testing::Test {
 protected:
  void SetUp() override { home.install_clients_of_both_gatherers(); }

  void configure(const std::string& system, const std::string& database,
                 const std::string& fixture = "") {
    home.write("fixture", "log=" + home.path("client.log") + "\n" + fixture);
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n" + system +
                                  "[127.0.0.2]\n[127.0.0.2:" + db.word() + "]\n" +
                                  home.client_env("fixture") + database);
  }

  std::vector<std::string> params() const { return e2e::client_params(home.read("client.log")); }

  std::string month() const {
    return home.path("stats/127.0.0.2/" + db.word() + "/" + tq::month_file_name(std::time(nullptr)));
  }
  std::string guard() const { return home.flagdir + "/127.0.0.2." + db.word() + ".bg"; }
  std::string log() const { return home.read("trelvix.log"); }

  Home home;
  e2e::Listener db;
};

// A dbinterval read as infinity made the client's limit endless: a client
// that hangs held the pass (tqgather) or its guard (tqgather2) for as long
// as it hung. Beyond a day it is refused with its WARNING, and the window's
// default bounds the client: command_timeout 1 plus 10.
TEST_F(HandedOn, AnEndlessDbintervalTakesTheDefaultWindow) {
  for (const std::string value : {"1e400", "100000"}) {
    for (const std::string& gatherer : std::vector<std::string>{kGather, kGather2}) {
      SCOPED_TRACE(value + " " + gatherer);
      fs::remove(home.path("trelvix.log"));
      fs::remove(home.path("client.log"));
      configure("command_timeout = 1\n", "dbinterval = " + value + "\n", "delay=40\n");
      const auto r = home.run(gatherer, "");
      EXPECT_EQ(r.status, 0) << r.err;
      ASSERT_TRUE(e2e::lock_dropped(guard(), 90));
      const std::string warning = "WARNING: [127.0.0.2:" + db.word() + "]: dbinterval '" +
                                  value + "' is more than 86400 seconds; taking 10";
      EXPECT_NE(log().find(warning), std::string::npos) << log();
      EXPECT_NE(r.err.find(warning), std::string::npos) << r.err;
      // Ended at its limit, 11 s, not waited for until it gave up by itself.
      const std::string ended = gatherer == kGather ? ": no answer within 11 s, its process group ended"
                                                    : ": still running after 11 s, stopped";
      EXPECT_NE(log().find(ended), std::string::npos) << log();
      const std::vector<std::string> p = params();
      ASSERT_EQ(p.size(), 1u);
      EXPECT_EQ(p[0].substr(0, month().size() + 4), month() + ",10" + (gatherer == kGather ? "" : ","))
          << p[0];
    }
  }
}

// The polling interval is handed to tqgather2's procedure as the number
// read, as the WARNING says: "2,5" was refused for its comma (the database
// skipped on every pass), "10min" went on as written.
TEST_F(HandedOn, ThePollingIntervalIsHandedOnAsTheNumberRead) {
  const struct {
    std::string value, read_as;
  } cases[] = {{"2,5", "2"}, {"10min", "10"}, {"2.5", "2.5"}, {"7", "7"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    fs::remove(home.path("trelvix.log"));
    fs::remove(home.path("client.log"));
    configure("polling_interval = " + c.value + "\nlogfile = -\n", "dbinterval = 2\n");
    const auto r = home.run(kGather2, "-N");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(e2e::lock_dropped(guard(), 90));
    const std::vector<std::string> p = params();
    ASSERT_EQ(p.size(), 1u) << r.out;
    EXPECT_EQ(p[0], month() + ",2," + home.path("bin/tqdbrrd") + ",-no-rrd-update," +
                        c.read_as + ",-");
    EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  }
}

// A key set twice is named at the line whose value is used (it named the
// first); a typo after more than 20 keys of the site's own is named first
// (it was only counted).
TEST_F(HandedOn, WarningsNameTheValueUsedAndTyposFirst) {
  std::string ini = "[:system:]\nflagdir = " + home.flagdir +
                    "\npolling_interval = 5min\npolling_interval = 10min\n[127.0.0.2]\n"
                    "active = no\n";
  for (int i = 1; i <= 25; ++i) ini += "site_note" + std::to_string(i) + " = rack\n";
  ini += "remuserr = monitor\n";
  home.write("trelvix.ini", ini);
  for (const std::string& gatherer : std::vector<std::string>{kGather, kGather2}) {
    SCOPED_TRACE(gatherer);
    fs::remove(home.path("trelvix.log"));
    const auto r = home.run(gatherer, "");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> said = e2e::undated(home.read("trelvix.log"));
    ASSERT_EQ(said.size(), 22u) << home.read("trelvix.log");
    const std::string program = fs::path(gatherer).filename().string() + ": WARNING: ";
    const std::string file = home.path("trelvix.ini");
    EXPECT_EQ(said[0], program + file +
                           " line 32: key `remuserr` in [127.0.0.2] is read by no program; did "
                           "you mean `remuser`?");
    EXPECT_EQ(said[1], program + file + " line 7: key `site_note1` in [127.0.0.2] is read by no program");
    EXPECT_EQ(said[20], program + file +
                            ": 6 more keys or sections are read by no program; only the first "
                            "20 are named");
    EXPECT_EQ(said[21], program + file + " line 4: polling_interval '10min' read as 10");
  }
}

}  // namespace
