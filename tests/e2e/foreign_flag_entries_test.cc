// What others put in the flag directory (the web server's user may write
// it): a pass of either gatherer and a viewer page still see every port
// lock and marker they consult, and never list the directory nor look at
// anything else there, however many entries it holds. Each program runs
// under strace, which shows every stat and directory read it makes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;

namespace {

class ForeignFlagEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_NEED(tqtest::cannot_trace());
    std::set<std::string> ports;
    while (ports.size() < 4) ports.insert(std::to_string(tqtest::unused_port()));
    auto it = ports.begin();
    locked = *it++;
    marked = *it++;
    service = *it++;
    closed = *it;
    home.install_clients_of_both_gatherers();
    home.write("fixture", "delay=0\n");
    // Nothing listens on any of the ports: only a lock makes one count as up.
    home.write("trelvix.ini",
               "[:system:]\nflagdir = " + home.flagdir + "\n[:default:]\n" +
                   home.client_env("fixture") + "[127.0.0.1]\nTCP_services=<<EOT\nweb=" +
                   service + "\nEOT\n[127.0.0.1:" + locked + "]\n[127.0.0.1:" + marked +
                   "]\n[127.0.0.1:" + closed + "]\n");
    fs::create_directories(home.flagdir);
    fs::permissions(home.flagdir, fs::perms(03775));
    for (const std::string& end : {locked + ".lk", marked + ".lk", marked + ".down",
                                   service + ".lk"})
      e2e::spit(home.flagdir + "/127.0.0.1." + end, "");
    // Foreign entries, every one named "foreign": many files, names beside
    // the consulted ones, a link that leads nowhere and a FIFO.
    for (int i = 0; i < 3000; ++i) e2e::spit(home.flagdir + "/foreign-" + std::to_string(i), "");
    for (const std::string& name : {"127.0.0.1." + closed + ".lk.foreign",
                                    ".127.0.0.1." + closed + ".lk.foreign"})
      e2e::spit(home.flagdir + "/" + name, "");
    fs::create_symlink("/nonexistent/foreign", home.flagdir + "/foreign-link");
    ASSERT_EQ(::mkfifo((home.flagdir + "/foreign-fifo").c_str(), 0644), 0);
  }

  // Runs `prog` under strace in the home; gives the trace's lines.
  std::vector<std::string> traced(const std::string& prog, const std::string& env = "") const {
    const std::string trace = home.path("trace");
    fs::remove(trace);
    // Under a tracer the sanitizer build's leak check cannot run.
    std::string leaks;
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      leaks = " 'ASAN_OPTIONS=" + std::string(asan) + ":detect_leaks=0'";
    const std::string calls = "stat,lstat,newfstatat,statx,getdents64";
    const e2e::Run r = home.run(
        "/usr/bin/strace", "-f -qq -y -e trace=" + calls + " -o '" + trace + "' '" + prog + "'",
        env + leaks);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return e2e::lines_of(home.read("trace"));
  }

  void expect_no_foreign_entry_read(const std::vector<std::string>& trace) const {
    size_t consulted = 0;
    std::vector<std::string> foreign, listed;
    for (const std::string& line : trace) {
      if (line.find("foreign") != std::string::npos) foreign.push_back(line);
      if (line.find("getdents64(") != std::string::npos &&
          line.find("<" + home.flagdir + ">") != std::string::npos)
        listed.push_back(line);
      consulted += line.find(home.flagdir + "/127.0.0.1.") != std::string::npos;
    }
    EXPECT_EQ(foreign.size(), 0u) << foreign.front();
    EXPECT_EQ(listed.size(), 0u) << listed.front();
    // The trace shows what the programs look at.
    EXPECT_GT(consulted, 0u);
  }

  e2e::Home home;
  std::string locked, marked, service, closed;
};

// A database under a fresh lock is sampled, one with its marker too is
// left out with its line, one without a lock is probed.
TEST_F(ForeignFlagEntries, PassSeesItsLocksAndMarkersAlone) {
  for (const char* prog : {"tqgather", "tqgather2"}) {
    SCOPED_TRACE(prog);
    fs::remove(home.path("trelvix.log"));
    fs::remove_all(home.path("stats"));
    expect_no_foreign_entry_read(traced(e2e::build(std::string("gather/") + prog)));
    ASSERT_TRUE(e2e::lock_dropped(home.flagdir + "/127.0.0.1." + locked + ".bg"));
    const std::string p = prog;
    EXPECT_EQ(e2e::undated(home.read("trelvix.log")),
              (std::vector<std::string>{
                  p + ": WARNING: [127.0.0.1:" + marked + "]: marked down by " + home.flagdir +
                      "/127.0.0.1." + marked + ".down; not sampled",
                  p + ": WARNING: [127.0.0.1:" + closed + "]: port " + closed +
                      " did not answer; not sampled"}));
    EXPECT_FALSE(fs::exists(home.path("stats/127.0.0.1/" + marked)));
    EXPECT_TRUE(fs::exists(home.path("stats/127.0.0.1/" + locked + "/dbusers.rrd")))
        << home.read("trelvix.log");
  }
}

// The main index: the locked service and database up, the marked one down,
// the one without a lock down.
TEST_F(ForeignFlagEntries, PageSeesItsLocksAndMarkersAlone) {
  expect_no_foreign_entry_read(
      traced(e2e::build("show/tqshow"), "REQUEST_METHOD=GET QUERY_STRING="));
  const std::string page = home.read(".out");
  const std::string db_row = "<td width=3% align=\"right\">\n    <td width=44%>\n";
  auto db_icon = [&](const std::string& port) {
    const size_t name = page.find("service=" + port + "\"><b>");
    const size_t row = page.rfind(db_row, name);
    return name == std::string::npos || row == std::string::npos
               ? std::string("none")
               : page.substr(row + db_row.size(), name - row - db_row.size());
  };
  EXPECT_NE(db_icon(locked).find("alt=\"[ UP ]\""), std::string::npos) << page;
  EXPECT_NE(db_icon(marked).find("alt=\"[ DOWN ]\""), std::string::npos) << page;
  EXPECT_NE(db_icon(closed).find("alt=\"[ DOWN ]\""), std::string::npos) << page;
  EXPECT_NE(page.find("svceup.gif\" alt=\"[ UP ]\">\n\t<b>web</b>"), std::string::npos) << page;
}

}  // namespace
