// The background job of tqgather2: parameter string, guard lock, and the
// watcher that reports how the client ended.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/config/config.h"
#include "common/log/log.h"
#include "gather/core/background.h"
#include "gather/core/pass.h"

namespace fs = std::filesystem;

namespace {

std::string slurp(const std::string& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ProcedureParams, JoinedAndChecked) {
  tq::ProcedureParams p{"/s/h/1/202403.csv", "10", "/t/bin/tqdbrrd", "/s/h/1", "5", "-"};
  EXPECT_EQ(tq::procedure_param_string(p), "/s/h/1/202403.csv,10,/t/bin/tqdbrrd,/s/h/1,5,-");
  EXPECT_EQ(tq::param_field_with_separator(p), std::nullopt);
  struct {
    std::string tq::ProcedureParams::*field;
    const char* value;
    const char* name;
  } cases[] = {
      {&tq::ProcedureParams::month_file, "/a,b/202403.csv", "month file"},
      {&tq::ProcedureParams::window, "30,5", "dbinterval"},
      {&tq::ProcedureParams::tqdbrrd, "/t\n/bin/tqdbrrd", "tqdbrrd path"},
      {&tq::ProcedureParams::rrd_dir, "/s/h,1", "RRD directory"},
      {&tq::ProcedureParams::polling, "5\r", "polling_interval"},
      {&tq::ProcedureParams::log_file, "/var/log/a,b.log", "logfile"},
  };
  for (const auto& c : cases) {
    tq::ProcedureParams q = p;
    q.*c.field = c.value;
    EXPECT_EQ(tq::param_field_with_separator(q), std::optional<std::string>(c.name)) << c.value;
  }
}

// Field 2 of the parameter string: 10 when not set, and with a warning when
// there is no leading number; 2 below 2; the number alone when text follows
// it, anything else as written.
TEST(ProcedureParams, SamplingWindow) {
  // The warnings go to a log that takes them.
  const std::string saved_log = tq::Log::get().file;
  tq::Log::get().file = "/dev/null";
  const struct {
    const char* line;  // the service section's dbinterval line, or none
    const char* window;
  } cases[] = {
      {"", "7"},  // not in the service section: the :default: value
      {"dbinterval =\n", "10"},
      {"dbinterval = 0\n", "10"},
      {"dbinterval = 1\n", "2"},
      {"dbinterval = 1.5\n", "2"},
      {"dbinterval = -5\n", "2"},
      {"dbinterval = abc\n", "10"},
      {"dbinterval = 0.0\n", "2"},
      {"dbinterval = 2\n", "2"},
      {"dbinterval = 30\n", "30"},
      {"dbinterval = 30s\n", "30"},
      {"dbinterval = 30,5\n", "30"},
      {"dbinterval = 1e1\n", "1e1"},
      {"dbinterval = 2.5min\n", "2.5"},
  };
  for (const auto& c : cases) {
    auto r = tq::parse_config_text(std::string("[:default:]\ndbinterval = 7\n[h]\n[h:1]\n") +
                                       c.line,
                                   "t.ini");
    ASSERT_TRUE(r.config) << c.line;
    EXPECT_EQ(tq::sampling_window(*r.config, "h:1", "dbinterval"), c.window) << c.line;
  }
  tq::Log::get().file = saved_log;
}

class Background : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tqbgXXXXXX";
    dir = ::mkdtemp(tmpl);
    tq::Log::get().program = "tqgather2";
    tq::Log::get().file = dir + "/log";
    guard = dir + "/h.1.bg";
    month = dir + "/202403.csv";
    std::ofstream(month) << "# header\n\n";
  }
  void TearDown() override {
    tq::Log::get().file = "-";
    fs::remove_all(dir);
  }

  // A client script; the kernel runs it, no shell of ours is involved.
  std::string script(const std::string& body) {
    std::string p = dir + "/client";
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
    return p;
  }

  tq::BackgroundJob job(const std::string& client) {
    tq::BackgroundJob j;
    j.argv = {client, "-param", month};
    j.env = {"PATH=/usr/bin:/bin", "ONLY=this"};
    j.who = client + " -H h -S 1";
    j.month_file = month;
    j.size_before = static_cast<long long>(fs::file_size(month));
    return j;
  }

  tq::StartOutcome start(const tq::BackgroundJob& j) {
    tq::Guard g = tq::take_sampling_guard(guard, "h 1");
    EXPECT_EQ(g.result, tq::GuardResult::Taken);
    return tq::start_background(j, std::move(g.fd));
  }

  // The job has ended once its guard can be taken again.
  bool wait_done(double limit_s = 20) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(limit_s * 1000));
    while (std::chrono::steady_clock::now() < until) {
      tq::Guard g = tq::take_sampling_guard(guard, "h 1");
      const bool taken = g.result == tq::GuardResult::Taken;
      g.fd.reset();
      if (taken) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  std::vector<std::string> log_lines() {
    std::vector<std::string> out;
    std::stringstream ss(slurp(dir + "/log"));
    std::string l;
    while (std::getline(ss, l)) out.push_back(l.size() > 26 ? l.substr(26) : l);
    return out;
  }

  std::string dir, guard, month;
};

TEST_F(Background, GuardIsExclusiveAndNeverALink) {
  tq::Guard a = tq::take_sampling_guard(guard, "h 1");
  ASSERT_EQ(a.result, tq::GuardResult::Taken);
  EXPECT_EQ(tq::take_sampling_guard(guard, "h 1").result, tq::GuardResult::Busy);
  a.fd.reset();
  tq::Guard b = tq::take_sampling_guard(guard, "h 1");
  EXPECT_EQ(b.result, tq::GuardResult::Taken);
  b.fd.reset();

  fs::create_symlink(dir + "/elsewhere", dir + "/link.bg");
  tq::Guard l = tq::take_sampling_guard(dir + "/link.bg", "h 1");
  EXPECT_EQ(l.result, tq::GuardResult::Failed);
  EXPECT_EQ(l.err, ELOOP);
  EXPECT_FALSE(fs::exists(dir + "/elsewhere"));
  fs::create_directory(dir + "/d.bg");
  EXPECT_EQ(tq::take_sampling_guard(dir + "/d.bg", "h 1").result, tq::GuardResult::Failed);
}

TEST_F(Background, ReturnsAtOnceAndHoldsTheGuardUntilTheJobEnds) {
  // stdin is /dev/null, stderr joins stdout, the environment is the job's.
  std::string out = dir + "/out";
  // The job waits for a gate that the test opens only once the start has
  // returned: a start that waited for its job would never return.
  const std::string gate = dir + "/gate";
  std::string client = script("while [ ! -e " + gate + " ]; do sleep 0.05; done\n"
                              "readlink /proc/self/fd/0 > " + dir +
                              "/stdin\nenv > " + dir + "/env\necho to-stderr >&2\n"
                              "echo rec >> \"$2\"\n");
  std::fflush(stdout);  // nothing of ours may land in the client's file
  int saved = ::dup(1);
  int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(o, 1);
  ::close(o);
  tq::StartOutcome r = start(job(client));
  ::dup2(saved, 1);
  ::close(saved);
  ASSERT_TRUE(r.started) << r.err;
  EXPECT_FALSE(fs::exists(dir + "/stdin"));
  EXPECT_EQ(tq::take_sampling_guard(guard, "h 1").result, tq::GuardResult::Busy);
  std::ofstream(gate).flush();
  ASSERT_TRUE(wait_done());
  EXPECT_EQ(slurp(dir + "/stdin"), "/dev/null\n");
  // Dated, under the client's name, as a line of ours.
  const std::string said = slurp(out);
  EXPECT_EQ(said.size() > 26 ? said.substr(26) : said,
            "tqgather2: " + client + " -H h -S 1: to-stderr\n");
  std::string env = slurp(dir + "/env");
  EXPECT_NE(env.find("ONLY=this\n"), std::string::npos);
  EXPECT_EQ(env.find("HOME="), std::string::npos);
  EXPECT_TRUE(log_lines().empty());
}

TEST_F(Background, OutcomeLines) {
  struct {
    const char* what;
    std::string body;
    double limit;
    std::vector<std::string> log;  // {who} stands for the client's words
  } cases[] = {
      {"record appended", "echo rec >> \"$2\"\n", 30, {}},
      {"exit status", "echo rec >> \"$2\"\nexit 5\n", 30, {"ERROR: {who}:  ( 5 )"}},
      {"nothing appended", "exit 0\n", 30, {"ERROR: got empty data record from {month}"}},
      {"signal", "kill -9 $$\n", 30,
       {"ERROR: {who}: ended by signal 9", "ERROR: got empty data record from {month}"}},
      {"hangs", "sleep 60\n", 0.5,
       {"ERROR: {who}: still running after 0.5 s, stopped",
        "ERROR: got empty data record from {month}"}},
      {"ignores TERM", "trap '' TERM\nsleep 60 & wait\nsleep 60\n", 0.3,
       {"ERROR: {who}: still running after 0.3 s, stopped",
        "ERROR: got empty data record from {month}"}},
      // Killed at once: no SIGTERM first that would let it append half a
      // record on its way out.
      {"writes when told to end", "trap 'echo late >> \"$2\"; exit 0' TERM\nsleep 60 & wait\n", 0.3,
       {"ERROR: {who}: still running after 0.3 s, stopped",
        "ERROR: got empty data record from {month}"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dir + "/log");
    tq::BackgroundJob j = job(script(c.body));
    j.size_before = static_cast<long long>(fs::file_size(month));
    j.limit_s = c.limit;
    auto t0 = std::chrono::steady_clock::now();
    ASSERT_TRUE(start(j).started);
    ASSERT_TRUE(wait_done());
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(took, 10) << "a hung client is stopped";
    std::vector<std::string> want;
    for (std::string l : c.log) {
      if (auto at = l.find("{who}"); at != std::string::npos) l.replace(at, 5, j.who);
      if (auto at = l.find("{month}"); at != std::string::npos) l.replace(at, 7, month);
      want.push_back("tqgather2: " + l);
    }
    EXPECT_EQ(log_lines(), want);
  }
}

TEST_F(Background, ClientThatCannotStart) {
  tq::StartOutcome r = start(job(dir + "/no-such-client"));
  EXPECT_FALSE(r.started);
  EXPECT_EQ(r.err, ENOENT);
  ASSERT_TRUE(wait_done());
  EXPECT_TRUE(log_lines().empty());  // the pass logs this one itself
}

}  // namespace
