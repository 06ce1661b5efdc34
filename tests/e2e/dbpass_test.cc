// tqgather's database store end to end: the stand-in client appends (or
// not) a record, the pass stores it in the database's RRD files, one per target.
#include <gtest/gtest.h>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include "common/config/names.h"
#include "common/proc/proc.h"
#include "e2e_util.h"
#include "readme.h"
#include "tests/dbrrd/record_builder.h"
#include "tests/support/fake_clock.h"
#include "tests/support/kept_run.h"
#include "tests/support/troubleshooting.h"

namespace fs = std::filesystem;
using e2e::Home;

namespace {

const std::string kGather = e2e::build("gather/tqgather");

class DbPass : public ::testing::Test {
 protected:
  void SetUp() override {
    home.install_client("dbstatx.p");
  }
  // One host with two services, each with its own stand-in fixture.
  // `database`: lines for both service sections.
  void configure(const std::string& fixture_a, const std::string& fixture_b,
                 const std::string& system = "", const std::string& database = "") {
    home.write("fa", fixture_a);
    home.write("fb", fixture_b);
    auto env = [&](const std::string& fx) { return home.client_env(fx) + database; };
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n" + system +
                                  "[127.0.0.2]\n" +
                                  "[127.0.0.2:" + a.word() + "]\n" + env("fa") +
                                  "[127.0.0.2:" + b.word() + "]\n" + env("fb"));
  }
  std::string dbdir(const e2e::Listener& l) const {
    return home.path("stats/127.0.0.2/" + l.word());
  }
  std::string month(const e2e::Listener& l) const {
    return dbdir(l) + "/" + tq::month_file_name(std::time(nullptr));
  }
  int rrd_files(const e2e::Listener& l) const {
    if (!fs::exists(dbdir(l))) return 0;
    int n = 0;
    for (auto& e : fs::directory_iterator(dbdir(l))) n += e.path().extension() == ".rrd";
    return n;
  }
  std::string last_update(const std::string& file) const {
    std::string out;
    if (FILE* p = ::popen(("rrdtool lastupdate '" + file + "' 2>&1").c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    return out;
  }
  std::vector<std::string> log() const { return e2e::undated(home.read("trelvix.log")); }
  std::string client_who(const e2e::Listener& l) const {
    return home.path("dlc") + "/bin/_progres -H 127.0.0.2 -S " + l.word();
  }
  // The pid the stand-in wrote to `rel`, once it is there.
  pid_t client_pid(const std::string& rel) const {
    for (int i = 0; i < 3000 && home.read(rel).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return static_cast<pid_t>(std::atol(home.read(rel).c_str()));
  }
  // Ended (a zombie that nobody reaps counts as ended).
  static bool gone(pid_t pid) {
    for (int i = 0; i < 500; ++i) {
      if (::kill(pid, 0) != 0) return true;
      std::string stat = e2e::slurp("/proc/" + std::to_string(pid) + "/stat");
      size_t paren = stat.rfind(')');
      if (paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z')
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  bool logged(const std::string& line) const {
    auto l = log();
    return std::find(l.begin(), l.end(), line) != l.end();
  }
  // A pass started as our child, killed with SIGKILL once its client runs.
  void kill_pass_while_client_runs(const std::string& pid_file) {
    pid_t pass = ::fork();
    if (pass == 0) {
      if (::chdir(home.dir.c_str()) != 0) ::_exit(126);
      ::setenv("TRELVIX", home.dir.c_str(), 1);
      ::execl(kGather.c_str(), kGather.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(client_pid(pid_file), 0) << home.read("trelvix.log");
    // The client writes its pid as it starts, a moment before the pass
    // records it in the guard: a pass killed in between leaves a guard
    // that names nobody, which the next pass rightly does not believe.
    const std::string guard = home.flagdir + "/127.0.0.2." + a.word() + ".bg";
    for (int i = 0; i < 3000 && e2e::slurp(guard).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pass, SIGKILL);
    int st = 0;
    ::waitpid(pass, &st, 0);
  }

  Home home;
  e2e::Listener a, b;
};

TEST_F(DbPass, ShortRecordCostsOnlyItsDatabase) {
  const std::string short_by_one = std::to_string(tq::kDbFields - 1);
  configure("fields=" + short_by_one + "\n", "set.users=12\nset.batch=3\n");
  auto r = home.run(kGather, "");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(log(), std::vector<std::string>{"tqgather: ERROR: prodbfilter: too few fields (" +
                                            short_by_one + ")"});
  EXPECT_EQ(rrd_files(a), 0);
  EXPECT_EQ(rrd_files(b), tqtest::db_target_count());
  EXPECT_NE(last_update(dbdir(b) + "/dbusers.rrd").find(": 12 15\n"), std::string::npos);
}

TEST_F(DbPass, OnlyARecordAppendedInThisPassIsStored) {
  configure("set.users=4\n", "set.users=5\n");
  ASSERT_EQ(home.run(kGather, "").status, 0);
  ASSERT_EQ(rrd_files(b), tqtest::db_target_count());
  const std::string before = last_update(dbdir(b) + "/dbusers.rrd");
  ::sleep(1);
  // The client fails for b: its month file still ends in the last pass's
  // record, which must not be stored again under the current time.
  configure("set.users=6\n", "record=none\nexit=1\n");
  fs::remove(home.path("trelvix.log"));
  ASSERT_EQ(home.run(kGather, "").status, 0);
  auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "tqgather: ERROR: prodb_rrd(): got empty data record from " + month(b));
  EXPECT_EQ(last_update(dbdir(b) + "/dbusers.rrd"), before);
  EXPECT_NE(last_update(dbdir(a) + "/dbusers.rrd").find(": 6 "), std::string::npos);
}

TEST_F(DbPass, LongRecordIsReadWhole) {
  // A record well past 512 bytes: the leading fields must still be read.
  configure("set.users=7\nset.report time=" + std::string(1500, '1') + "\n", "record=none\n");
  ASSERT_EQ(home.run(kGather, "").status, 0);
  EXPECT_EQ(rrd_files(a), tqtest::db_target_count());
  EXPECT_NE(last_update(dbdir(a) + "/dbusers.rrd").find(": 7 "), std::string::npos);
  // In a new month file with nothing appended, nothing is stored.
  EXPECT_EQ(rrd_files(b), 0);
}

// A client that hangs is ended at command_timeout (on top of its window)
// with its process group; the pass goes on to the next database, and the
// next pass samples.
TEST_F(DbPass, HungClientIsEndedAtTheTimeLimit) {
  configure("delay=600\npid=" + home.path("pid") + "\n", "set.users=5\n",
            "command_timeout = 2\n", "dbinterval = 2\n");
  auto t0 = std::chrono::steady_clock::now();
  auto r = home.run(kGather, "");
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_LT(took, 300);  // far below the client's 600 s
  pid_t hung = client_pid("pid");
  EXPECT_TRUE(gone(hung));
  EXPECT_TRUE(logged("tqgather: ERROR: " + client_who(a) +
                     ": no answer within 4 s, its process group ended"))
      << home.read("trelvix.log");
  for (const std::string& l : e2e::lines_of(home.read("trelvix.log")))
    EXPECT_NE(troubleshooting::row_for(l), "") << l;
  EXPECT_EQ(rrd_files(a), 0);
  EXPECT_EQ(rrd_files(b), tqtest::db_target_count());
  configure("set.users=9\n", "set.users=5\n", "command_timeout = 2\n", "dbinterval = 2\n");
  ASSERT_EQ(home.run(kGather, "").status, 0);
  EXPECT_NE(last_update(dbdir(a) + "/dbusers.rrd").find(": 9 "), std::string::npos);
}

// Killed with SIGKILL while its client runs: the orphaned client's record
// lands in the month file, but the next pass never stores it as its own,
// even though its own client fails. The client holds the database's guard
// while it runs, and the next pass measures the file only once it has it.
TEST_F(DbPass, OrphanedClientsRecordIsNotStoredByTheNextPass) {
  configure("delay=2\nset.users=777\npid=" + home.path("pid") + "\n", "record=none\n");
  kill_pass_while_client_runs("pid");
  pid_t orphan = client_pid("pid");
  ASSERT_EQ(::kill(orphan, 0), 0);  // it outlived its pass
  configure("record=none\nexit=1\n", "record=none\n");
  fs::remove(home.path("trelvix.log"));
  auto r = home.run(kGather, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(e2e::slurp(month(a)).find(",777,"), std::string::npos);  // the orphan wrote it
  EXPECT_TRUE(logged("tqgather: ERROR: prodb_rrd(): got empty data record from " + month(a)))
      << home.read("trelvix.log");
  // rrdtool as the independent reader: no dbusers.rrd holds 777.
  const std::string users = dbdir(a) + "/dbusers.rrd";
  if (fs::exists(users)) {
    EXPECT_EQ(last_update(users).find(" 777 "), std::string::npos);
  }
  EXPECT_EQ(rrd_files(a), 0);
}

// An orphan that hangs gets the time limit it was started with, then the
// next pass ends its process group (its start time proves it still is the
// recorded client) and samples the database.
TEST_F(DbPass, HungOrphanIsEndedByTheNextPass) {
  configure("delay=600\npid=" + home.path("pid") + "\n", "record=none\n",
            "command_timeout = 4\n", "dbinterval = 2\n");
  kill_pass_while_client_runs("pid");
  pid_t orphan = client_pid("pid");
  // Today's limit is longer: the orphan is ended once it has run its own.
  configure("set.users=9\n", "record=none\n", "command_timeout = 10\n", "dbinterval = 2\n");
  fs::remove(home.path("trelvix.log"));
  ASSERT_EQ(home.run(kGather, "").status, 0);
  EXPECT_TRUE(gone(orphan));
  EXPECT_TRUE(logged("tqgather: ERROR: the client of [127.0.0.2:" + a.word() +
                     "] that an earlier pass started (pid " + std::to_string(orphan) +
                     ") was still running after 6 s; its process group ended"))
      << home.read("trelvix.log");
  EXPECT_NE(last_update(dbdir(a) + "/dbusers.rrd").find(": 9 "), std::string::npos);
  if (!gone(orphan)) ::kill(orphan, SIGKILL);  // else it holds our output for 600 s
}

// A month file whose last line lacks its end: the client's record starts a
// line of its own.
TEST_F(DbPass, RecordNeverGluesOntoACutLine) {
  configure("set.users=4\n", "record=none\n");
  ASSERT_EQ(home.run(kGather, "").status, 0);  // makes the file with its header
  const std::string before = e2e::slurp(month(a)) + "99/99/99,garbage,1,2";
  e2e::spit(month(a), before);
  ::sleep(1);
  configure("set.users=6\n", "record=none\n");
  ASSERT_EQ(home.run(kGather, "").status, 0);
  std::string after = e2e::slurp(month(a));
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  EXPECT_EQ(after[before.size()], '\n');
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(after[before.size() + 1])));
  EXPECT_NE(last_update(dbdir(a) + "/dbusers.rrd").find(": 6 "), std::string::npos);
}

// A counter reading below zero or past 2^64-1 is unknown for that value
// only; librrd would refuse the whole update for it.
TEST_F(DbPass, CounterThatCannotBeIsUnknownAlone) {
  configure("set.busy_AI_buf_waits=-5\nset.total_AI_buf_waits=12\n"
            "set.busy_BI_buf_waits=3\nset.empty_BI_buf_waits=18446744073709551616\n"
            "set.recwaits=-1\n",
            "set.users=5\n");
  auto r = home.run(kGather, "");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(log(), std::vector<std::string>{}) << home.read("trelvix.log");
  EXPECT_EQ(rrd_files(a), tqtest::db_target_count());
  EXPECT_NE(last_update(dbdir(a) + "/aiwait.rrd").find(": U 12\n"), std::string::npos)
      << last_update(dbdir(a) + "/aiwait.rrd");
  EXPECT_NE(last_update(dbdir(a) + "/biwait.rrd").find(": 3 U\n"), std::string::npos)
      << last_update(dbdir(a) + "/biwait.rrd");
  EXPECT_NE(last_update(dbdir(a) + "/recwait.rrd").find(": U\n"), std::string::npos)
      << last_update(dbdir(a) + "/recwait.rrd");
}

// Passes at chosen times of a database that started again between two:
// its 64-bit wait counters lower than before are a gap, not the rate
// librrd takes them for (within 1 000 000 a second), and the next pass
// counts from the new readings; a 32-bit wrap stays a rate.
TEST_F(DbPass, WaitCountersOfADatabaseThatStartedAgainAreAGap) {
  if (!tqtest::have_faketime()) GTEST_SKIP() << "no faketime";
  const long t0 = tqtest::step_time_ahead(300);
  const struct {
    long at;
    const char* fixture;
  } passes[] = {
      {t0, "set.busy_BI_buf_waits=5000000000\nset.empty_BI_buf_waits=6000000000\n"
           "set.busy_AI_buf_waits=4294960000\nset.total_AI_buf_waits=7000000000\n"
           "set.recwaits=9000000000\n"},
      {t0 + 300, "set.busy_BI_buf_waits=800000000\nset.empty_BI_buf_waits=1500000000\n"
                 "set.busy_AI_buf_waits=2704\nset.total_AI_buf_waits=3000000000\n"
                 "set.recwaits=4800000000\n"},
      {t0 + 600, "set.busy_BI_buf_waits=800030000\nset.empty_BI_buf_waits=1500060000\n"
                 "set.busy_AI_buf_waits=32704\nset.total_AI_buf_waits=3000030000\n"
                 "set.recwaits=4800030000\n"},
  };
  for (const auto& p : passes) {
    configure(p.fixture, "set.users=5\n");
    auto r = home.run(tqtest::kFaketime, "-f '" + tqtest::faketime_start(p.at) + "' '" + kGather + "'",
                      "TZ=UTC FAKETIME_DONT_FAKE_MONOTONIC=1");
    ASSERT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
  }
  EXPECT_EQ(log(), std::vector<std::string>{});
  const struct {
    const char* target;
    std::vector<tqtest::StepAverages> steps;
  } targets[] = {
      {"biwait", {{t0 + 300, {NAN, NAN}}, {t0 + 600, {100, 200}}}},
      {"aiwait", {{t0 + 300, {10000.0 / 300, NAN}}, {t0 + 600, {100, 100}}}},
      {"recwait", {{t0 + 300, {NAN}}, {t0 + 600, {100}}}},
  };
  for (const auto& t : targets)
    EXPECT_EQ(tqtest::steps_not_as_wanted(dbdir(a) + "/" + t.target + ".rrd", t0, t.steps),
              std::vector<std::string>{})
        << t.target;
}

// A failing client's line ends with the last line it wrote to standard
// error, escaped; the line still reaches our output ("2>&1"), escaped and
// under the client's name.
TEST_F(DbPass, FailedClientSaysWhy) {
  configure("record=none\nexit=3\nstderr=** no server\x01 for db\n",
            "record=none\n");
  auto r = home.run(kGather, "");
  EXPECT_NE(r.out.find(client_who(a) + ": ** no server\\x01 for db\n"), std::string::npos) << r.out;
  EXPECT_TRUE(logged("tqgather: ERROR: " + client_who(a) + ":  ( 3 ): ** no server\\x01 for db"))
      << home.read("trelvix.log");
}

// What the clients of two databases of one host print reaches the pass's
// standard output as dated lines under the client with its host and
// service, the same in both gatherers, so that each line tells whose it
// is. A pass by hand prints these lines and nothing else.
TEST(ClientOutput, EachLineNamesItsDatabase) {
  for (const std::string prog : {"tqgather", "tqgather2"}) {
    SCOPED_TRACE(prog);
    Home home;
    home.install_clients_of_both_gatherers();
    e2e::Listener a, b;
    home.write("fixture", "delay=0\n");
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n[127.0.0.2]\n[127.0.0.2:" +
                                  a.word() + "]\n" + home.client_env("fixture") + "[127.0.0.2:" +
                                  b.word() + "]\n" + home.client_env("fixture"));
    const e2e::Run r = home.run(e2e::build("gather/" + prog), "");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> want;
    for (const e2e::Listener* l : {&a, &b}) {
      ASSERT_TRUE(e2e::lock_dropped(home.flagdir + "/127.0.0.2." + l->word() + ".bg"));
      const std::string month = home.path("stats/127.0.0.2/" + l->word() + "/" +
                                           tq::month_file_name(std::time(nullptr)));
      want.push_back(prog + ": " + home.path("dlc") + "/bin/_progres -H 127.0.0.2 -S " +
                     l->word() + ": " +
                     (prog == "tqgather" ? "standin client: " + month
                                         : "dbstatx2.p: stored " + month + " (tqdbrrd status 0)"));
    }
    std::vector<std::string> out = e2e::undated(home.read(".out"));
    std::sort(out.begin(), out.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(out, want);
    EXPECT_EQ(home.read(".err"), "");
    EXPECT_EQ(home.read("trelvix.log"), "");
  }
}

// The password in a client parameter file alone, as the guide keeps it
// out of the process list: the client that runs holds only the file's name
// on its command line (what any local user reads), logs in with the
// password inside, and its record is stored; a wrong password there is
// refused.
TEST_F(DbPass, PasswordFromAParameterFileStaysOutOfTheCommandLine) {
  // The guide's commands make the file, the password typed in.
  std::vector<std::string> make = readme::block("docs/databases.md", "install -o root -g trelvix -m 0640 /dev/null");
  ASSERT_EQ(make.size(), 3u) << "the guide lost its parameter file";
  EXPECT_EQ(readme::replace_text(make, "/opt/trelvix", home.dir), 2);
  const passwd* me = ::getpwuid(::geteuid());
  const group* own = ::getgrgid(::getegid());
  ASSERT_TRUE(me && own);
  EXPECT_EQ(readme::replace_words(make, "root", me->pw_name), 1);
  EXPECT_EQ(readme::replace_words(make, "trelvix", own->gr_name), 1);
  home.write("typed", "s3cret\n");
  std::string script = "set -e\nexec <" + home.path("typed") + "\n";
  for (const std::string& l : make) script += l + "\n";
  tq::RunOptions merged;
  merged.stderr_to = tq::ErrRoute::with_output();
  const tqtest::KeptRun made = tqtest::run_kept({"/bin/bash", "-c", script}, merged);
  ASSERT_TRUE(made.exited && made.exit_code == 0) << made.output;
  struct stat st {};
  ASSERT_EQ(::stat(home.path("db1.pf").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(home.read("db1.pf"), "-U monitor -P s3cret\n");

  const std::string pid_file = home.path("client.pid");
  configure("password=s3cret\ndelay=2\npid=" + pid_file + "\n", "password=other\n", "",
            "dbparams = -pf " + home.path("db1.pf") + "\n");
  e2e::Run r;
  std::thread pass([&] { r = home.run(kGather, ""); });
  const pid_t client = client_pid("client.pid");
  std::string cmdline = e2e::slurp("/proc/" + std::to_string(client) + "/cmdline");
  pass.join();
  ASSERT_GT(client, 0);
  std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
  EXPECT_NE(cmdline.find(" -pf " + home.path("db1.pf")), std::string::npos) << cmdline;
  EXPECT_EQ(cmdline.find("s3cret"), std::string::npos) << cmdline;

  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(rrd_files(a), tqtest::db_target_count()) << home.read("trelvix.log");
  EXPECT_EQ(rrd_files(b), 0);
  EXPECT_NE(r.out.find("** Userid/Password is incorrect. (710)\n"), std::string::npos) << r.out;
  EXPECT_TRUE(logged("tqgather: ERROR: prodb_rrd(): got empty data record from " + month(b)))
      << home.read("trelvix.log");
  EXPECT_EQ(home.read("trelvix.log").find("s3cret"), std::string::npos);
}

}  // namespace
