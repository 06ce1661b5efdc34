// A log that a pass cannot open (its directory gone, a log of root's and a
// pass run by another user, or no log file at its name) costs no host:
// every host and database is sampled, each line the log could not take
// reaches standard error whole, the failure is said there, the wait for a
// rotated log is paid once, and the pass ends with status 1.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>

#include "e2e_util.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRefusedSections = 40;  // a line each, before any host
const char* const kSampled[] = {"127.0.0.6", "127.0.0.7", "127.0.0.8"};

// Sections the gatherers refuse by name, then hosts that answer from
// captured Solaris outputs around one that cannot be reached (a line in
// the middle of the pass), and a database of the first host.
std::string config(const e2e::Home& home, const std::string& system, const e2e::Listener& db) {
  fs::create_directories(home.path("fake"));
  std::string ini = "[:system:]\nflagdir = " + home.flagdir + "\n" + system +
                    "[:default:]\nENV = <<EOT\nPATH=/usr/bin:/bin\nFAKEREMSH_DIR=" +
                    home.path("fake") + "\nFAKEREMSH_DOWN=127.0.0.9\nEOT\n";
  for (int i = 0; i < kRefusedSections; ++i) ini += "[refused host " + std::to_string(i) + "]\n";
  const std::string remsh = std::string("ostype = solaris\nremsh = ") + TQ_SOURCE_DIR +
                            "/tools/fakeremsh\n";
  for (const char* host : {"127.0.0.6", "127.0.0.9", "127.0.0.7", "127.0.0.8"}) {
    fs::create_directory_symlink(std::string(TQ_SOURCE_DIR) + "/tests/fixtures/solaris",
                                 home.path("fake/") + host);
    ini += std::string("[") + host + "]\n" + remsh;
  }
  return ini + "[127.0.0.6:" + db.word() + "]\n" + home.client_env("fixture");
}

TEST(LostLog, EveryHostAndDatabaseIsSampled) {
  enum Fault { kGone, kRootsLog, kFifo, kLink, kSecondName };
  const struct {
    const char* name;
    Fault fault;
    const char* reason;
  } faults[] = {
      {"the log's directory is gone", kGone, "No such file or directory"},
      {"a FIFO at the log's name", kFifo, "a FIFO owned by root"},
      // Where another user may put names beside the log, a link there
      // would send our lines into the file it leads to.
      {"a link at the log's name, in a directory others may write", kLink,
       "a symbolic link owned by root, in a directory that other users may write"},
      {"a second name of a month file, in a directory others may write", kSecondName,
       "a file with 2 links owned by root"},
      // The log is root's, the pass nobody's (last: it may skip).
      {"the log is root's", kRootsLog, "Permission denied"},
  };
  for (const auto& fault : faults) {
    for (const char* prog : {"gather/tqgather", "gather/tqgather2"}) {
      SCOPED_TRACE(std::string(prog) + ", " + fault.name);
      const bool as_nobody = fault.fault == kRootsLog;
      if (as_nobody && !tqtest::cannot_be_refused_a_file().empty())
        GTEST_SKIP() << tqtest::cannot_be_refused_a_file();
      e2e::Home home;
      home.install_clients_of_both_gatherers();
      home.write("fixture", "delay=0\n");
      e2e::Listener db;
      std::string log = home.path("logs/trelvix.log");
      const std::string month_file = home.path("month.csv");
      const std::string month_text = "date,value\n2026-12-01,1\n";
      if (as_nobody) {
        // The guide's ownership, but the log left to root: nobody may
        // neither write it nor make a file beside it.
        log = home.path("trelvix.log");
        home.write("trelvix.log", "");
        for (const char* dir : {"stats", "flags"}) {
          fs::create_directory(home.path(dir));
          ASSERT_EQ(::chown(home.path(dir).c_str(), 65534, 65534), 0);
        }
      } else if (fault.fault != kGone) {
        fs::create_directory(home.path("logs"));
        // Shared with the web server's user: its group may write it.
        ASSERT_EQ(::chmod(home.path("logs").c_str(), fault.fault == kFifo ? 0755 : 0775), 0);
        home.write("month.csv", month_text);
        if (fault.fault == kFifo) {
          ASSERT_EQ(::mkfifo(log.c_str(), 0666), 0);
        }
        if (fault.fault == kLink) fs::create_symlink(month_file, log);
        if (fault.fault == kSecondName) fs::create_hard_link(month_file, log);
      }
      home.write("trelvix.ini", config(home, as_nobody ? "" : "logfile = " + log + "\n", db));
      const std::string name = fs::path(prog).filename();
      // A pass blocked in its log's open is ended, well past any pass here.
      std::string words = "120 ";
      if (as_nobody)
        for (const auto& w : tqtest::refused_user_words()) words += w + " ";
      const auto start = std::chrono::steady_clock::now();
      const e2e::Run r = home.run("/usr/bin/timeout", words + e2e::build(prog));
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      ASSERT_NE(r.status, 124) << "the pass was still blocked after 120 s";
      ASSERT_TRUE(e2e::lock_dropped(home.flagdir + "/127.0.0.6." + db.word() + ".bg"));
      if (fault.fault == kLink || fault.fault == kSecondName) {
        EXPECT_EQ(e2e::slurp(month_file), month_text);
      }

      EXPECT_EQ(r.status, 1) << r.err;
      for (const char* host : kSampled)
        EXPECT_TRUE(fs::exists(home.path("stats/") + host + "/uptime.rrd")) << host << "\n" << r.err;
      EXPECT_TRUE(fs::exists(home.path("stats/127.0.0.6/" + db.word() + "/dbusers.rrd"))) << r.err;
      EXPECT_EQ(home.read("trelvix.log"), "");

      // Each line whole and dated on standard error; the reason once
      // where it first struck, and with the pass's last line.
      const std::string reason = fault.reason;
      const auto lines = e2e::undated(r.err);
      int refused = 0, unreachable = 0, said = 0;
      for (const auto& l : lines) {
        refused += l.rfind(name + ": ERROR: invalid host or service name in section [refused host ", 0) == 0;
        unreachable += l.rfind(name + ": ERROR: [127.0.0.9]", 0) == 0;
        said += l == name + ": ERROR: could not open log file " + log + ": " + reason;
      }
      EXPECT_EQ(refused, kRefusedSections) << r.err;
      EXPECT_GE(unreachable, 1) << r.err;
      EXPECT_EQ(said, 1) << r.err;
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), name + ": ERROR: this pass ends with status 1: the log file " + log +
                                  " could not be opened: " + reason);
      // A wait for a rotated log on every line would take 2 s each.
      EXPECT_LT(took, kRefusedSections * 2.0 / 2) << "seconds";
    }
  }
}

}  // namespace
