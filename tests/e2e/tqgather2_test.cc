// End-to-end passes of the built tqgather2 in a temporary home, with the
// stand-in client running the background procedure and the real tqdbrrd.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <utime.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <ctime>
#include <regex>
#include <thread>

#include "common/config/names.h"
#include "common/store/dbtargets.h"
#include "e2e_util.h"
#include "gate.h"
#include "readme.h"
#include "tests/common/rrdcheck.h"
#include "tests/support/machine.h"
#include "tests/support/sanitizer_env.h"

namespace fs = std::filesystem;
using e2e::Home;

namespace {

const std::string kGather2 = e2e::build("gather/tqgather2");

struct ClientRun {
  std::vector<std::string> argv, env;
};

class Gather2 : public ::testing::Test {
 protected:
  void SetUp() override {
    home.install_client("dbstatx2.p");
    fs::create_directories(home.path("bin"));
    fs::create_symlink(e2e::build("dbrrd/tqdbrrd"), home.path("bin/tqdbrrd"));
    fixture("delay=0\n");
  }

  void fixture(const std::string& extra) const {
    home.write("fixture", "log=" + home.path("client.log") + "\n" + extra);
  }

  std::string defaults(const std::string& system_extra = "") const {
    return "[:system:]\nflagdir = " + home.flagdir + "\n" + system_extra +
           "[:default:]\nENV = <<EOT\nPATH=/usr/bin:/bin\nDLC=" + home.path("dlc") +
           "\nPROGRES_FIXTURE=" + home.path("fixture") + "\nEOT\n";
  }

  // Waits until no background job holds a guard of the flag directory.
  bool wait_for_jobs(double limit_s = 60) const {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(limit_s * 1000));
    while (std::chrono::steady_clock::now() < until) {
      bool busy = false;
      if (fs::exists(home.flagdir))
        for (auto& e : fs::directory_iterator(home.flagdir)) {
          if (e.path().extension() != ".bg") continue;
          int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) continue;
          if (::flock(fd, LOCK_EX | LOCK_NB) != 0) busy = true;
          ::close(fd);
        }
      if (!busy) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The stand-in's log: one argv line per run, then that run's environment.
  std::vector<ClientRun> client_runs() const {
    std::vector<ClientRun> runs;
    for (auto& l : e2e::lines_of(home.read("client.log"))) {
      if (l.rfind("argv=", 0) == 0) {
        runs.emplace_back();
        std::string cur;
        for (char c : l.substr(5)) {
          if (c == '\x1f') runs.back().argv.push_back(cur), cur.clear();
          else cur += c;
        }
        runs.back().argv.push_back(cur);
      } else if (l.rfind("env=", 0) == 0 && !runs.empty()) {
        runs.back().env.push_back(l.substr(4));
      }
    }
    return runs;
  }

  std::vector<std::string> log() const { return e2e::undated(home.read("trelvix.log")); }

  std::string month(const std::string& host, const std::string& service) const {
    return home.path("stats/" + host + "/" + service + "/" + tq::month_file_name(std::time(nullptr)));
  }

  std::vector<std::string> records(const std::string& file) const {
    std::vector<std::string> out;
    for (auto& l : e2e::lines_of(e2e::slurp(file)))
      if (!l.empty() && l[0] != '#') out.push_back(l);
    return out;
  }

  Home home;
};

TEST_F(Gather2, Help) {
  const std::string usage =
      "\n Trelvix -- Web-based system performance monitor, version 1.04.\n";
  for (const char* args : {"-h", "-HELP", "-Help extra.ini"}) {
    auto r = home.run(kGather2, args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\n tqgather2: sampling UNIX system statistics, parallel PROGRESS db "
                         "stats\n\n Usage: tqgather2 [-no-rrd-update] [ini-file]\n"
                         "        tqgather2 -help\n\n"),
              std::string::npos)
        << r.out;
  }
  // Only the first argument is the switch.
  auto r = home.run(kGather2, "-no-rrd-update -help");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("tqgather2: ERROR: no config files found in (-help "), std::string::npos)
      << r.err;
}

// A candidate that gives no configuration is named in a warning that says
// why, and the next candidate is used. A text that does not begin with a
// section is passed over silently by tqgather, aloud by tqgather2.
TEST_F(Gather2, CandidateThatGivesNoConfigurationIsNamedWithItsReason) {
  using namespace std::string_literals;
  home.write("trelvix.ini", defaults());
  fs::create_directories(home.path("dir.ini"));
  home.write("empty.ini", "");
  home.write("binary.ini", "[h]\nx = a\0b\n"s);
  home.write("comments.ini", "# nothing\n; here\n\n");
  home.write("keyfirst.ini", "# first\nlogfile = -\n[:system:]\n");
  // Sparse: refused by the size fstat gives; read, it would say so without
  // the size.
  home.write("huge.ini", "");
  fs::resize_file(home.path("huge.ini"), (16u << 20) + 1);
  const struct {
    const char* file;
    std::string reason;
    bool by_tqgather;
  } cases[] = {
      {"dir.ini", "is a directory", true},
      {"empty.ini", "is empty", true},
      {"binary.ini", "is not text (a NUL byte at offset 9)", true},
      {"huge.ini", "is larger than 16 MiB (16777217 bytes), not read", true},
      {"comments.ini", "holds nothing but blank and comment lines", false},
      {"keyfirst.ini", "no section header before line 2", false},
  };
  for (const std::string program : {"tqgather", "tqgather2"})
    for (const auto& c : cases) {
      SCOPED_TRACE(program + " " + c.file);
      auto r = home.run(e2e::build("gather/" + program), c.file);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, c.by_tqgather || program == "tqgather2"
                           ? program + ": WARNING: could not read " + c.file + ": " + c.reason + "\n"
                           : "");
      // Standard error, which cron keeps, has every reason, dated.
      EXPECT_EQ(e2e::undated(r.err), std::vector<std::string>{program + ": WARNING: could not read " +
                                                              c.file + ": " + c.reason})
          << r.err;
    }
}

// A candidate its reader may not read is named with the system's reason.
TEST_F(Gather2, UnreadableCandidateIsNamedWithItsReason) {
  TQ_NEED(tqtest::cannot_be_refused_a_file());
  home.write("trelvix.ini", defaults());
  home.write("locked.ini", "[:system:]\n");
  fs::permissions(home.path("locked.ini"), fs::perms::none);
  std::vector<std::string> words = tqtest::refused_user_words();
  for (const std::string program : {"tqgather", "tqgather2"}) {
    SCOPED_TRACE(program);
    std::string prog = e2e::build("gather/" + program), args = "locked.ini";
    if (!words.empty()) {
      args = "'" + prog + "' " + args;
      for (size_t i = words.size() - 1; i > 0; --i) args = words[i] + " " + args;
      prog = words[0];
    }
    // What the pass does after that as another user does not matter here.
    auto r = home.run(prog, args);
    EXPECT_EQ(r.out, program + ": WARNING: could not read locked.ini: Permission denied\n") << r.err;
  }
}

// The main road: two services of one host, the slow client in the
// background, the pass over long before it, the record stored by tqdbrrd.
TEST_F(Gather2, BackgroundPassStoresThroughTqdbrrd) {
  e2e::Listener a, b;
  const std::string lo = std::min(a.word(), b.word()), hi = std::max(a.word(), b.word());
  // The clients take long enough that a pass which waited for them shows.
  const double client_s = 6;
  fixture("delay=6\nset.users=17\n");
  home.write("trelvix.ini",
             defaults() + "[127.0.0.2]\nENV = HOSTVAR=h\nENV = PATH=/opt/host/bin\n[127.0.0.2:" + lo +
                 "]\ndbname = sales\ndbtype = PROGRESS\ndbdesc = Sales\ndbinterval = 3\n"
                 "dbparams = -U me -P 'se cret' $(touch " + home.path("pwned") + ")\n"
                 "ENV = <<EOT\nPATH=/usr/bin:/bin\nDLC=" + home.path("dlc") +
                 "\nPROGRES_FIXTURE=" + home.path("fixture") + "\nONLYFIRST=1\nEOT\n"
                 "[127.0.0.2:" + hi + "]\n");
  auto t0 = std::chrono::steady_clock::now();
  auto r = home.run(kGather2, "", "SECRET_OF_CALLER=1");
  double pass_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LT(pass_s, client_s - 1);
  EXPECT_FALSE(fs::exists(home.flagdir + "/tqgather.run"));
  // The clients are still sampling: header lines only so far (they cannot
  // have appended before client_s has passed since the pass began).
  bool early = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() <
               client_s;
  auto so_far = records(month("127.0.0.2", lo));
  if (early) {
    EXPECT_TRUE(so_far.empty());
  }
  ASSERT_TRUE(wait_for_jobs(120));

  const std::string client = home.path("dlc") + "/bin/_progres";
  const std::string proc = home.path("pro") + "/dbstatx2.p";
  const std::string tail = "," + home.path("bin/tqdbrrd") + ",";
  const std::string logf = home.path("trelvix.log");
  auto runs = client_runs();
  ASSERT_EQ(runs.size(), 2u);
  // Both jobs start at once; the order of their log entries is theirs.
  if (runs[0].argv[6] != lo) std::swap(runs[0], runs[1]);
  EXPECT_EQ(runs[0].argv,
            (std::vector<std::string>{client, "-db", "sales", "-H", "127.0.0.2", "-S", lo, "-N",
                                      "tcp", "-b", "-p", proc, "-param",
                                      month("127.0.0.2", lo) + ",3" + tail +
                                          home.path("stats/127.0.0.2/" + lo) + ",5," + logf,
                                      "-U", "me", "-P", "se cret", "$(touch",
                                      home.path("pwned") + ")"}));
  EXPECT_EQ(runs[1].argv,
            (std::vector<std::string>{client, "-db", "", "-H", "127.0.0.2", "-S", hi, "-N", "tcp",
                                      "-b", "-p", proc, "-param",
                                      month("127.0.0.2", hi) + ",10" + tail +
                                          home.path("stats/127.0.0.2/" + hi) + ",5," + logf}));
  EXPECT_FALSE(fs::exists(home.path("pwned")));
  // Exactly the configured environment; the first service's own entry does
  // not reach the second, and a service without ENV entries of its own takes
  // those of :default: again, over the host's PATH.
  const std::vector<std::string> base{"DLC=" + home.path("dlc"), "PATH=/usr/bin:/bin",
                                      "PROGRES_FIXTURE=" + home.path("fixture")};
  EXPECT_EQ(runs[0].env, (std::vector<std::string>{base[0], "HOSTVAR=h", "ONLYFIRST=1", base[1],
                                                   base[2]}));
  EXPECT_EQ(runs[1].env, (std::vector<std::string>{base[0], "HOSTVAR=h", base[1], base[2]}));

  // Month file: the header lines, then the one record the procedure appended.
  auto lines = e2e::lines_of(e2e::slurp(month("127.0.0.2", lo)));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("# PROGRESS database Sales (host 127.0.0.2) - statistics for ", 0), 0u);
  EXPECT_EQ(lines[1].rfind("# report date,time,db uptime,users,batch,", 0), 0u);
  EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), ','), tq::kDbFields - 1);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(fs::read_symlink(home.path("stats/127.0.0.2/" + lo + "/" + lo + ".csv")),
            tq::month_file_name(std::time(nullptr)));

  // Every database target, stored by tqdbrrd with the pass's step.
  for (const auto& row : tq::db_target_table(tq::DbVariant::Tool)) {
    std::string file = home.path("stats/127.0.0.2/" + lo + "/" + row.name + ".rrd");
    ASSERT_TRUE(fs::exists(file)) << row.name;
    EXPECT_NE(tqtest::run_text("rrdtool info '" + file + "'").find("step = 300\n"),
              std::string::npos);
  }
  std::string users = tqtest::run_text("rrdtool lastupdate '" +
                                        home.path("stats/127.0.0.2/" + lo + "/dbusers.rrd") + "'");
  EXPECT_NE(users.find(": 17 "), std::string::npos) << users;
  EXPECT_EQ(records(month("127.0.0.2", hi)).size(), 1u);
  // The clients wrote to the pass's standard output after it had ended.
  EXPECT_NE(e2e::slurp(home.path(".out")).find("dbstatx2.p: stored " + month("127.0.0.2", lo)),
            std::string::npos);
  EXPECT_TRUE(log().empty()) << home.read("trelvix.log");
}

// Background samplings under passes whose time zones differ, across a
// month's end: a western pass after an eastern one that made the next
// month's file runs its client, whose record goes into that file, and
// tqdbrrd stores it; a clock set back is still refused.
TEST_F(Gather2, PassesUnderAnotherTimeZoneSampleTheDatabase) {
  if (::access("/usr/bin/faketime", X_OK) != 0) GTEST_SKIP() << "no faketime";
  if (!fs::exists("/usr/share/zoneinfo/America/New_York")) GTEST_SKIP() << "no zone data";
  e2e::Listener l;
  // The client gets the configured environment alone: the fake clock
  // reaches it, and the tqdbrrd it starts, through the database's ENV.
  std::string preload;
  for (const std::string& line : e2e::lines_of(tqtest::run_text("/usr/bin/faketime -f +0 /usr/bin/env")))
    if (line.starts_with("LD_PRELOAD=")) preload = line;
  ASSERT_NE(preload, "");
  // And the sanitizer build's options, which let its runtime come after
  // the fake clock's library.
  for (const std::string& e : tqtest::sanitizer_env()) preload += "\n" + e;
  const std::string dir = home.path("stats/127.0.0.2/" + l.word());
  const struct {
    const char* zone;
    const char* local;
    bool sampled;
  } passes[] = {
      {"UTC", "2026-12-01 02:00:00", true},
      {"America/New_York", "2026-11-30 21:10:00", true},   // 02:10 UTC
      {"America/New_York", "2026-11-30 20:30:00", false},  // 01:30 UTC: set back
      {"UTC", "2026-12-01 02:30:00", true},
      {"America/New_York", "2026-11-30 21:40:00", true},
  };
  size_t runs = 0, stored = 0;
  long last = 0;
  for (const auto& p : passes) {
    SCOPED_TRACE(std::string(p.zone) + " " + p.local);
    home.write("trelvix.ini", defaults() + "[127.0.0.2]\n[127.0.0.2:" + l.word() +
                                  "]\ndbinterval = 1\nENV = <<EOT\n" + preload + "\nFAKETIME=@" +
                                  p.local + "\nFAKETIME_DONT_FAKE_MONOTONIC=1\nTZ=" + p.zone +
                                  "\nEOT\n");
    const auto r = home.run("/usr/bin/faketime", std::string("-f '@") + p.local + "' '" + kGather2 + "'",
                            std::string("FAKETIME_DONT_FAKE_MONOTONIC=1 TZ=") + p.zone);
    ASSERT_TRUE(wait_for_jobs(120));
    EXPECT_EQ(r.status, p.sampled ? 0 : 1) << r.err << home.read("trelvix.log");
    runs += p.sampled, stored += p.sampled;
    EXPECT_EQ(client_runs().size(), runs);
    EXPECT_EQ(records(dir + "/202612.csv").size(), stored);
    const long now = tqtest::rrd_last_time(dir + "/dbusers.rrd");
    if (p.sampled) {
      EXPECT_GT(now, last);
    } else {
      EXPECT_EQ(now, last);
    }
    last = now;
  }
  EXPECT_FALSE(fs::exists(dir + "/202611.csv"));
  EXPECT_EQ(fs::read_symlink(dir + "/" + l.word() + ".csv"), "202612.csv");
}

TEST_F(Gather2, NoRrdUpdateIsPassedThrough) {
  e2e::Listener l;
  home.write("trelvix.ini", defaults("polling_interval = 2.5\nlogfile = -\n") + "[127.0.0.2]\n[127.0.0.2:" +
                                l.word() + "]\ndbinterval = 1\n");
  auto r = home.run(kGather2, "-N");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(wait_for_jobs());
  auto runs = client_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv[13], month("127.0.0.2", l.word()) + ",2," + home.path("bin/tqdbrrd") +
                                  ",-no-rrd-update,2.5,-");
  EXPECT_EQ(records(month("127.0.0.2", l.word())).size(), 1u);
  for (auto& e : fs::directory_iterator(home.path("stats/127.0.0.2/" + l.word())))
    EXPECT_NE(e.path().extension(), ".rrd") << e.path();
}

TEST_F(Gather2, ServicesSkippedBeforeAnythingIsMade) {
  e2e::Listener l;
  const std::string proc = home.path("pro/dbstatx2.p"), tool = home.path("bin/tqdbrrd");
  struct {
    const char* what;
    bool no_proc, no_tool;
    std::string service_extra, system_extra;
    std::vector<std::string> log;
  } cases[] = {
      {"no procedure", true, false, "", "", {"tqgather2: ERROR: No such file: " + proc}},
      {"no tqdbrrd", false, true, "", "", {"tqgather2: ERROR: No such file: " + tool}},
      {"neither", true, true, "", "", {"tqgather2: ERROR: No such file: " + proc}},
      {"comma in statdir", false, false, "", "statdir = " + home.path("st,ats") + "\n",
       {"tqgather2: ERROR: month file of [127.0.0.2:" + l.word() +
        "] holds a comma or line end, which the statistics procedure cannot take; skipped"}},
      {"open quote in dbparams", false, false, "dbparams = -U 'me\n", "",
       {"tqgather2: ERROR: dbparams of [127.0.0.2:" + l.word() +
        "] holds an unterminated quote, skipped"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path("stats"));
    fs::remove_all(home.path("st,ats"));
    fs::remove(home.path("trelvix.log"));
    fs::remove(home.path("client.log"));
    fs::remove(proc);
    fs::remove(tool);
    if (!c.no_proc) home.write("pro/dbstatx2.p", "/* */\n");
    if (!c.no_tool) fs::create_symlink(e2e::build("dbrrd/tqdbrrd"), tool);
    home.write("trelvix.ini", defaults(c.system_extra) + "[127.0.0.2]\n[127.0.0.2:" + l.word() +
                                  "]\n" + c.service_extra);
    auto r = home.run(kGather2, "");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(wait_for_jobs());
    EXPECT_EQ(log(), c.log);
    EXPECT_FALSE(fs::exists(home.path("client.log")));
    EXPECT_FALSE(fs::exists(home.path("stats/127.0.0.2/" + l.word())));
    EXPECT_FALSE(fs::exists(home.path("st,ats/127.0.0.2/" + l.word())));
  }
}

// What became of a job reaches the log, though the pass has ended.
TEST_F(Gather2, JobOutcomeLines) {
  e2e::Listener l;
  const std::string who = "/bin/_progres -H 127.0.0.2 -S " + l.word();
  struct {
    const char* what;
    std::string fixture, dlc;
    std::vector<std::string> log;
    size_t records;
  } cases[] = {
      {"exit status", "exit=4\n", home.path("dlc"),
       {"tqgather2: ERROR: " + home.path("dlc") + who + ":  ( 4 )"}, 1},
      {"exit status, with the reason on standard error",
       "exit=4\nstderr=** Database sports2000 is in use\x01.\n", home.path("dlc"),
       {"tqgather2: ERROR: " + home.path("dlc") + who +
        ":  ( 4 ): ** Database sports2000 is in use\\x01."},
       1},
      {"nothing appended", "record=none\n", home.path("dlc"),
       {"tqgather2: ERROR: got empty data record from " + month("127.0.0.2", l.word())}, 0},
      {"no client", "", home.path("nodlc"),
       {"tqgather2: ERROR: could not run " + home.path("nodlc") + who +
        ": No such file or directory"},
       0},
      {"short record", "fields=20\n", home.path("dlc"),
       {"tqdbrrd: ERROR: prodbfilter: too few fields (20)"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path("stats"));
    fs::remove(home.path("trelvix.log"));
    fixture("delay=0\n" + c.fixture);
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir +
                                  "\n[:default:]\nENV = <<EOT\nDLC=" + c.dlc +
                                  "\nPROGRES_FIXTURE=" + home.path("fixture") +
                                  "\nEOT\n[127.0.0.2]\n[127.0.0.2:" + l.word() + "]\n");
    auto r = home.run(kGather2, "");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(wait_for_jobs());
    EXPECT_EQ(log(), c.log);
    EXPECT_EQ(records(month("127.0.0.2", l.word())).size(), c.records);
  }
}

// What a job passes on: the port of its database and each line's text,
// from lines "<date>  tqgather2: <client> -H 127.0.0.2 -S <port>: <text>".
// A line of any other form (undated, another's glued in) is `odd`.
struct JobLines {
  std::vector<std::pair<std::string, std::string>> lines;
  std::vector<std::string> odd;
  size_t longest = 0;  // with its line end
};

JobLines job_lines(const std::string& out, const std::string& client) {
  static const std::regex date(
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}  ");
  const std::string named = "tqgather2: " + client + " -H 127.0.0.2 -S ";
  constexpr size_t kDate = 26;
  const size_t port_at = kDate + named.size();
  JobLines j;
  for (const std::string& line : e2e::lines_of(out)) {
    j.longest = std::max(j.longest, line.size() + 1);
    const size_t colon = line.find(": ", port_at);
    if (line.size() > port_at && std::regex_match(line.substr(0, kDate), date) &&
        line.compare(kDate, named.size(), named) == 0 && colon != std::string::npos &&
        line.find(named, port_at) == std::string::npos)
      j.lines.emplace_back(line.substr(port_at, colon - port_at), line.substr(colon + 2));
    else
      j.odd.push_back(line.substr(0, 200));
  }
  return j;
}

// Two jobs that write their lines in halves at the same time, then flood
// their standard output: the pass's standard output (the journal, under
// the guide's unit) gets whole dated lines only, each under its job's
// client, each job's at most 64 KiB of them and one line that counts the
// rest.
TEST_F(Gather2, JobOutputIsWholeLinesWithinTheBound) {
  e2e::Listener a, b;
  constexpr long kFlood = 100000;  // "o" lines per job
  fixture("delay=0\nhalves=3\nhalf_pause=0.3\nstdout_lines=" + std::to_string(kFlood) + "\n");
  home.write("trelvix.ini", defaults() + "[127.0.0.2]\n[127.0.0.2:" + a.word() +
                                "]\n[127.0.0.2:" + b.word() + "]\n");
  ASSERT_EQ(home.run(kGather2, "").status, 0);
  ASSERT_TRUE(wait_for_jobs());
  const std::string out = home.read(".out");
  EXPECT_LE(out.size(), 2 * ((64 << 10) + 1024));
  const JobLines j = job_lines(out, home.path("dlc/bin/_progres"));
  EXPECT_EQ(j.odd, std::vector<std::string>{});
  std::map<std::string, int> whole;  // pid -> its whole half-written lines
  std::map<std::string, int> notes;  // port -> its lines that count the rest
  long passed = 0, left = 0;
  const std::string note = "output cut at 65536 bytes of lines: ";
  for (const auto& [port, text] : j.lines) {
    EXPECT_TRUE(port == a.word() || port == b.word()) << port;
    if (text == "o" || text.rfind("dbstatx2.p: stored ", 0) == 0) {
      ++passed;
      continue;
    }
    const size_t p1 = text.find("-part1-");
    if (p1 != std::string::npos) {
      ++passed;
      const std::string pid = text.substr(0, p1);
      EXPECT_EQ(text, pid + "-part1-" + pid + "-part2");
      ++whole[pid];
      continue;
    }
    ASSERT_EQ(text.rfind(note, 0), 0u) << text;
    long lines = -1;
    long long bytes = -1;
    ASSERT_EQ(std::sscanf(text.c_str() + note.size(), "%ld more lines (%lld bytes) left out",
                          &lines, &bytes),
              2)
        << text;
    ++notes[port];
    left += lines;
  }
  EXPECT_EQ(whole.size(), 2u);
  for (const auto& [pid, n] : whole) EXPECT_EQ(n, 3) << pid;
  EXPECT_EQ(notes, (std::map<std::string, int>{{a.word(), 1}, {b.word(), 1}}));
  // Each job's lines: its halves, its flood and its "stored" line.
  EXPECT_EQ(passed + left, 2 * (3 + kFlood + 1));
  EXPECT_EQ(records(month("127.0.0.2", a.word())).size(), 1u);
  EXPECT_EQ(records(month("127.0.0.2", b.word())).size(), 1u);
  EXPECT_TRUE(log().empty()) << home.read("trelvix.log");
}

// Eight jobs each write a 60 000-byte line at once, while the pass's
// standard output is a pipe that is read late (the journal, busy): a write
// longer than PIPE_BUF may be split and interleaved with the others', so
// each job's line comes cut to a dated line of its own, with a mark that
// says how much was left out, in one write of at most PIPE_BUF bytes.
TEST_F(Gather2, LongJobLinesOnAPipeReadLateStayWhole) {
  std::vector<std::unique_ptr<e2e::Listener>> dbs;
  std::string ini = defaults() + "[127.0.0.2]\n";
  for (int i = 0; i < 8; ++i) {
    dbs.push_back(std::make_unique<e2e::Listener>());
    ini += "[127.0.0.2:" + dbs.back()->word() + "]\n";
  }
  home.write("trelvix.ini", ini);
  home.write("long", std::string(60000, 'x') + "\n");
  fixture("delay=0\nrecord=none\nstdout_file=" + home.path("long") + "\n");

  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  std::vector<std::string> env = {"TRELVIX=" + home.dir};
  for (const auto& e : tqtest::sanitizer_env()) env.push_back(e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const pid_t pass = ::fork();
  if (pass == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int err = ::open(home.path(".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || err < 0 || ::chdir(home.dir.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(p[1], 1);
    ::dup2(err, 2);
    char* argv[] = {const_cast<char*>(kGather2.c_str()), nullptr};
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(p[1]);
  // Late: every job has its line under way, and the pipe is full.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::string out;
  char buf[65536];
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < until) {
    struct pollfd pf {p[0], POLLIN, 0};
    if (::poll(&pf, 1, 1000) <= 0) continue;
    const ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(p[0]);
  int st = 0;
  ::waitpid(pass, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << home.read(".err");
  ASSERT_TRUE(wait_for_jobs());

  const JobLines j = job_lines(out, home.path("dlc/bin/_progres"));
  EXPECT_EQ(j.odd, std::vector<std::string>{});
  EXPECT_LE(j.longest, 4096u);
  // The widest mark (" [line cut: 60000 bytes left out]") has its room.
  const std::string cut = std::string(2015, 'x') + " [line cut: 57985 bytes left out]";
  std::map<std::string, int> per_db;
  for (const auto& [port, text] : j.lines) {
    EXPECT_EQ(text, cut) << port;
    ++per_db[port];
  }
  EXPECT_EQ(per_db.size(), 8u);
  for (const auto& [port, n] : per_db) EXPECT_EQ(n, 1) << port;
}

// A client writing binary (NULs, terminal sequences, carriage returns, C1
// controls, bytes that are no UTF-8): every line reaches the pass's
// standard output dated, under the client's name, escaped by character.
TEST_F(Gather2, BinaryJobOutputIsEscapedAndDated) {
  e2e::Listener l;
  std::string bin;
  for (int i = 0; i < 50; ++i)
    bin += std::string("a\0b", 3) + "\x1b[2J\x1b]0;owned\x07" + "x\ry" + "\xc2\x9b" + "\xff\xfe" +
           "\xe2\x82" + "\xe2\x82\xac" + "\n";
  bin += "last\r\n";
  home.write("binary", bin);
  fixture("delay=0\nrecord=none\nstdout_file=" + home.path("binary") + "\n");
  home.write("trelvix.ini", defaults() + "[127.0.0.2]\n[127.0.0.2:" + l.word() + "]\n");
  ASSERT_EQ(home.run(kGather2, "").status, 0);
  ASSERT_TRUE(wait_for_jobs());
  const std::string out = home.read(".out");
  const JobLines j = job_lines(out, home.path("dlc/bin/_progres"));
  EXPECT_EQ(j.odd, std::vector<std::string>{});
  const std::string shown =
      "a\\x00b\\x1b[2J\\x1b]0;owned\\x07x\\x0dy\\xc2\\x9b\\xff\\xfe\\xe2\\x82\xe2\x82\xac";
  std::vector<std::pair<std::string, std::string>> want(50, {l.word(), shown});
  want.emplace_back(l.word(), "last");
  EXPECT_EQ(j.lines, want);
  for (char c : out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
}

// A client leaves a 40 000-byte line without its end on standard output
// and writes two 30 000-byte lines on standard error: three dated lines,
// each cut with its mark, the unfinished one too, all within the bound.
TEST_F(Gather2, UnfinishedJobLineIsCutWithinTheBound) {
  e2e::Listener l;
  home.write("err", std::string(30000, 'e') + "\n" + std::string(30000, 'f') + "\n");
  home.write("out", std::string(40000, 'o'));
  fixture("delay=0\nrecord=none\nstderr_file=" + home.path("err") +
          "\nstdout_file=" + home.path("out") + "\n");
  home.write("trelvix.ini", defaults() + "[127.0.0.2]\n[127.0.0.2:" + l.word() + "]\n");
  ASSERT_EQ(home.run(kGather2, "").status, 0);
  ASSERT_TRUE(wait_for_jobs());
  const std::string out = home.read(".out");
  EXPECT_LT(out.size(), 64u << 10);
  const JobLines j = job_lines(out, home.path("dlc/bin/_progres"));
  EXPECT_EQ(j.odd, std::vector<std::string>{});
  std::vector<std::string> texts;
  for (const auto& [port, text] : j.lines) texts.push_back(text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       std::string(2015, 'e') + " [line cut: 27985 bytes left out]",
                       std::string(2015, 'f') + " [line cut: 27985 bytes left out]",
                       std::string(2015, 'o') + " [line cut: 37985 bytes left out]"}));
}

// A procedure that runs tqdbrrd in the background ("tqdbrrd ... &") and
// exits without waiting for it: what it left running stores the record
// within the job's limit, however long after the client it comes (here 2
// s), and nothing is said.
TEST_F(Gather2, ProcedureNeedNotWaitForTqdbrrd) {
  e2e::Listener l;
  fixture("delay=0\nnowait=2\nset.users=31\n");
  home.write("trelvix.ini",
             defaults() + "[127.0.0.2]\n[127.0.0.2:" + l.word() + "]\ndbinterval = 1\n");
  ASSERT_EQ(home.run(kGather2, "").status, 0);
  ASSERT_TRUE(wait_for_jobs(120));
  EXPECT_EQ(records(month("127.0.0.2", l.word())).size(), 1u);
  const std::string rrd = home.path("stats/127.0.0.2/" + l.word() + "/dbusers.rrd");
  ASSERT_TRUE(fs::exists(rrd)) << home.read("trelvix.log");
  const std::string users = tqtest::run_text("rrdtool lastupdate '" + rrd + "'");
  EXPECT_NE(users.find(": 31 "), std::string::npos) << users;
  EXPECT_TRUE(log().empty()) << home.read("trelvix.log");
}

// The background job has command_timeout too, on top of its window: a
// client that hangs has its process group ended by the job's watcher, which
// logs it.
TEST_F(Gather2, HungJobEndsAtTheCommandTimeLimit) {
  e2e::Listener l;
  fixture("delay=600\npid=" + home.path("pid") + "\n");
  home.write("trelvix.ini",
             defaults("command_timeout = 2\n") + "[127.0.0.2]\n[127.0.0.2:" + l.word() +
                 "]\ndbinterval = 2\n");
  ASSERT_EQ(home.run(kGather2, "").status, 0);
  ASSERT_TRUE(wait_for_jobs(120));  // far below the client's 600 s
  pid_t client = static_cast<pid_t>(std::atol(home.read("pid").c_str()));
  ASSERT_GT(client, 0);
  const bool running = ::kill(client, 0) == 0 &&
                       e2e::slurp("/proc/" + std::to_string(client) + "/stat").find(") Z") ==
                           std::string::npos;
  EXPECT_FALSE(running);
  auto lines = log();
  ASSERT_GE(lines.size(), 1u);
  EXPECT_EQ(lines[0], "tqgather2: ERROR: " + home.path("dlc") + "/bin/_progres -H 127.0.0.2 -S " +
                          l.word() + ": still running after 4 s, stopped");
}

// A month file whose last line lacks its end: the background client's
// record starts a line of its own.
TEST_F(Gather2, RecordNeverGluesOntoACutLine) {
  e2e::Listener l;
  home.write("trelvix.ini", defaults() + "[127.0.0.2]\n[127.0.0.2:" + l.word() + "]\n");
  ASSERT_EQ(home.run(kGather2, "-n").status, 0);
  ASSERT_TRUE(wait_for_jobs());
  const std::string m = month("127.0.0.2", l.word());
  e2e::spit(m, e2e::slurp(m) + "99/99/99,garbage");
  ASSERT_EQ(home.run(kGather2, "-n").status, 0);
  ASSERT_TRUE(wait_for_jobs());
  auto recs = records(m);
  ASSERT_EQ(recs.size(), 3u) << e2e::slurp(m);
  EXPECT_EQ(recs[1], "99/99/99,garbage");
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(recs[2][0])));
  EXPECT_EQ(recs[2].find("garbage"), std::string::npos);
}

// A database whose sampling from an earlier pass still runs is not sampled
// twice; once that job has ended, the next pass samples it again.
TEST_F(Gather2, EarlierSamplingStillRunning) {
  e2e::Listener l;
  // The client waits at the gate until the second pass has ended.
  e2e::Gate gate(home.path("gate"));
  fixture("delay=0\ngate=" + gate.path() + "\n");
  home.write("trelvix.ini", defaults() + "[127.0.0.2]\n[127.0.0.2:" + l.word() + "]\n");
  ASSERT_EQ(home.run(kGather2, "").status, 0);
  auto r = home.run(kGather2, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "tqgather2: ERROR: the sampling of [127.0.0.2:" + l.word() +
                       "] started by an earlier pass is still running; not started again"}));
  ASSERT_TRUE(gate.open());
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_EQ(client_runs().size(), 1u);
  EXPECT_EQ(records(month("127.0.0.2", l.word())).size(), 1u);

  fixture("delay=0\n");
  // In a second of its own: the record of the first one's is stored.
  e2e::after_second(std::time(nullptr));
  ASSERT_EQ(home.run(kGather2, "").status, 0);
  ASSERT_TRUE(wait_for_jobs());
  EXPECT_EQ(client_runs().size(), 2u);
  EXPECT_EQ(records(month("127.0.0.2", l.word())).size(), 2u);
}

TEST_F(Gather2, PlantedGuardLinkIsRefused) {
  e2e::Listener l;
  fs::create_directories(home.flagdir);
  fs::create_symlink(home.path("victim"), home.flagdir + "/127.0.0.2." + l.word() + ".bg");
  home.write("trelvix.ini", defaults() + "[127.0.0.2]\n[127.0.0.2:" + l.word() + "]\n");
  EXPECT_EQ(home.run(kGather2, "").status, 1);  // sampled no more while it is there
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0], "tqgather2: ERROR: refusing " + home.flagdir + "/127.0.0.2." + l.word() +
                         ".bg: a symbolic link owned by " + e2e::user_name(::geteuid()) +
                         "; [127.0.0.2:" + l.word() + "] not started");
  EXPECT_FALSE(fs::exists(home.path("victim")));
  EXPECT_FALSE(fs::exists(home.path("client.log")));
}

TEST_F(Gather2, RunFileSharedWithTqgather) {
  home.write("trelvix.ini", defaults());
  fs::create_directories(home.flagdir);
  const std::string run = home.flagdir + "/tqgather.run";
  home.write("flags/tqgather.run", "1\n");
  // A tqgather at work: its run file, under its lock.
  int held = ::open((home.flagdir + "/tqgather.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  auto r = home.run(kGather2, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(log(), (std::vector<std::string>{"tqgather2: ERROR: another tqgather is running"}));
  EXPECT_TRUE(fs::exists(run));

  // The message cannot be written: the running gatherer's run file stays.
  home.write("trelvix.ini", defaults("logfile = " + home.path("no/dir/x.log") + "\n"));
  r = home.run(kGather2, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tqgather2: ERROR: another tqgather is running"), std::string::npos);
  EXPECT_NE(r.err.find("tqgather2: ERROR: could not open log file " + home.path("no/dir/x.log")),
            std::string::npos);
  EXPECT_EQ(home.read("flags/tqgather.run"), "1\n");

  // Once the lock is free the run file is a dead pass's and is replaced by
  // ours; the warning about it that the log cannot take goes to standard
  // error, and ours goes when the pass ends.
  ::close(held);
  r = home.run(kGather2, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("tqgather2: WARNING: taking over " + run + " of pid 1, "), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(run));
}

// A host whose pinger cannot be set up is skipped with a warning; the
// pass goes on with the next host and its databases.
TEST_F(Gather2, HostWithoutPingerIsSkipped) {
  e2e::Listener l;
  home.write("trelvix.ini", defaults() + "[127.0.0.1]\npingmode = sonar\n[127.0.0.1:" + l.word() +
                                "]\n[127.0.0.2]\n[127.0.0.2:" + l.word() + "]\n");
  auto r = home.run(kGather2, "");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(wait_for_jobs());
  ASSERT_EQ(log().size(), 1u);
  EXPECT_EQ(log()[0].rfind("tqgather2: WARNING: no pinger for host 127.0.0.1", 0), 0u) << log()[0];
  auto runs = client_runs();
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].argv[4], "127.0.0.2");
}

// The UNIX side: tqgather's sampling and the shared store, with the 60 s
// step floor.
TEST_F(Gather2, UnixHostWithStepFloor) {
  home.write("trelvix.ini", defaults("polling_interval = 0.5\n") +
                                "[localhost]\nostype = Linux\ninterval = 2\nifs = lo\nfss = /\n");
  auto r = home.run(kGather2, "");
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = e2e::lines_of(home.read("stats/localhost/" +
                                       tq::month_file_name(std::time(nullptr))));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].rfind("# Linux server localhost - statistics for ", 0), 0u);
  for (const char* t : {"cpusys", "if_lo", "iferr_lo", "fs%", "in%", "load", "users"}) {
    std::string info =
        tqtest::run_text("rrdtool info '" + home.path("stats/localhost/") + t + ".rrd'");
    EXPECT_NE(info.find("step = 60\n"), std::string::npos) << t;
  }
  EXPECT_TRUE(e2e::but_unlisted_root(log()).empty()) << home.read("trelvix.log");
}

// The guide's cron line for tqgather2, run by cron's shell: the pass
// ends while the database's job still samples (cron waits for nothing
// else), and the job stores its record through tqdbrrd afterwards.
TEST_F(Gather2, ReadmeCronLineStoresAfterThePassHasEnded) {
  std::vector<std::string> line =
      readme::block("docs/install.md", "*/5 * * * * trelvix TRELVIX=/opt/trelvix /opt/trelvix/bin/tqgather2 ");
  ASSERT_EQ(line.size(), 1u) << "the guide lost tqgather2's cron line";
  readme::CronLine job = readme::cron_line(line[0]);
  ASSERT_TRUE(job.ok);
  EXPECT_EQ(job.when, "*/5 * * * *");
  std::vector<std::string> cmd = {job.command};
  EXPECT_EQ(readme::replace_text(cmd, "/opt/trelvix", home.dir), 3);
  fs::create_symlink(kGather2, home.path("bin/tqgather2"));
  e2e::Listener db;
  const double client_s = 4;
  fixture("delay=4\nset.users=23\n");
  home.write("trelvix.ini", defaults() + "[127.0.0.2]\n[127.0.0.2:" + db.word() +
                                "]\ndbtype = PROGRESS\ndbinterval = 1\n");

  auto t0 = std::chrono::steady_clock::now();
  auto r = home.run("/bin/sh", "-c '" + cmd[0] + "'", "PATH=/usr/bin:/bin");
  const bool early =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() < client_s;
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");  // all of it went to the files
  const std::string rrd = home.path("stats/127.0.0.2/" + db.word() + "/dbusers.rrd");
  // Back before the client could have appended: nothing stored yet.
  if (early) {
    EXPECT_TRUE(records(month("127.0.0.2", db.word())).empty());
    EXPECT_FALSE(fs::exists(rrd));
  }
  ASSERT_TRUE(wait_for_jobs(120));
  EXPECT_EQ(records(month("127.0.0.2", db.word())).size(), 1u);
  std::string users = tqtest::run_text("rrdtool lastupdate '" + rrd + "'");
  EXPECT_NE(users.find(": 23 "), std::string::npos) << users;
  EXPECT_TRUE(log().empty()) << home.read("trelvix.log");
}

}  // namespace
