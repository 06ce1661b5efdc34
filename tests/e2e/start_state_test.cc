// What a program inherits from whoever starts it, beyond SIGCHLD and the
// standard input (inherited_state_test.cc): standard descriptors that are
// closed, an output that nobody reads, a file-size limit. None of them may
// put the programs' text into their files, end a pass in silence or leave
// a file behind.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/compiler_bugs.h"
#include "started.h"
#include "tests/dbrrd/record_builder.h"
#include "tests/support/launch.h"
#include "tests/support/machine.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;

namespace {

using e2e::StartedHome;
using tqtest::Launch;

// Closes each descriptor of `closed` in the program that `l` starts.
Launch with_closed(Launch l, const std::vector<int>& closed) {
  for (int fd : closed) l.fds[fd] = tqtest::closed_stream();
  return l;
}

std::string listed(const std::vector<int>& fds) {
  std::string s;
  for (int fd : fds) s += (s.empty() ? "" : ",") + std::to_string(fd);
  return s;
}

// The files under `dir` that hold `text`.
std::vector<std::string> files_holding(const std::string& dir, const std::string& text) {
  std::vector<std::string> found;
  if (!fs::exists(dir)) return found;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e2e::slurp(e.path()).find(text) != std::string::npos)
      found.push_back(e.path());
  return found;
}

// Started with standard descriptors closed, a gatherer opens /dev/null on
// each of them before anything else: the guard's record is its holder and
// nothing else while the client runs (a later pass proves the holder by
// it), and no text of the client, the remote shell or the program lands in
// a file of the program's. Before, the guard became descriptor 1 and the
// client's standard error went into it; with 1 and 2 closed, the log, a
// guard, a month file and RRD files took descriptor 2 in turn.
TEST(ClosedDescriptors, NoFileOfTheProgramTakesTheirPlace) {
  const std::vector<int> sets[] = {{0, 1, 2}, {1, 2}};
  for (const char* prog : e2e::kGatherers) {
    for (const std::vector<int>& closed : sets) {
      SCOPED_TRACE(std::string(prog) + " with " + listed(closed) + " closed");
      StartedHome s;
      // The client writes on both outputs, then samples for 2 s.
      s.configure("stderr=" + e2e::kClientText + "\nstdout_lines=3\ndelay=2\n");
      const pid_t pid = tqtest::start(with_closed(s.pass(prog), closed));
      // Every record the guard holds while its client runs.
      std::set<std::string> records;
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
      bool pass_ended = false;
      tqtest::Ended ended;
      while (std::chrono::steady_clock::now() < until) {
        pass_ended = pass_ended || tqtest::ended_now(pid, ended);
        const std::string record = e2e::slurp(s.guard(0));
        if (!record.empty()) records.insert(record);
        // The job is done once the pass has ended and the lock is free.
        if (pass_ended && e2e::lock_dropped(s.guard(0), 0.05)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!pass_ended) ended = tqtest::end_of(pid);
      s.jobs_done();
      EXPECT_EQ(ended.text(), "exit status 0") << s.home.read("err");
      const std::regex holder("[0-9]+ [0-9]+ 127\\.0\\.0\\.2 " + s.dbs[0]->word() + " [0-9.]+\n");
      EXPECT_FALSE(records.empty());
      for (const std::string& r : records) EXPECT_TRUE(std::regex_match(r, holder)) << r;
      for (const std::string& text : {e2e::kClientText, e2e::kRemoteText})
        for (const std::string& dir : {s.home.path("stats"), s.home.flagdir})
          EXPECT_EQ(files_holding(dir, text), std::vector<std::string>{}) << text;
      // The remote shell's words reach the log only at the end of the
      // failed command's own line.
      const std::vector<std::string> log = s.log();
      EXPECT_TRUE(s.has(log, "ERROR: [127.0.0.5]"));
      for (const std::string& line : log) {
        if (line.find(e2e::kRemoteText) != std::string::npos ||
            line.find(e2e::kClientText) != std::string::npos) {
          EXPECT_NE(line.find("ERROR: [127.0.0.5]"), std::string::npos) << line;
        }
      }
      // The record was stored.
      EXPECT_TRUE(fs::exists(s.db_dir(0) + "/activity.rrd"));
    }
  }
}

// The descriptors that became 0, 1 and 2 of the program that `trace` shows
// exec'd last, in order, as "<path>=<n>".
std::vector<std::string> standard_opens(const std::string& trace) {
  std::vector<std::string> opens;
  static const std::regex open_call(R"re(^(?:openat\([^,]*, |open\(|creat\()"([^"]*)".*= ([0-2])$)re");
  for (const std::string& line : e2e::lines_of(trace)) {
    if (line.rfind("execve(", 0) == 0 && line.size() > 4 && line.substr(line.size() - 4) == "= 0")
      opens.clear();  // what the program was exec'd from is not its own
    std::smatch m;
    if (std::regex_match(line, m, open_call)) opens.push_back(m[1].str() + "=" + m[2].str());
  }
  return opens;
}

// Traced, each of the six programs opens /dev/null on each standard
// descriptor it was started without, and no other file ever becomes one
// of them after that. Before, the first files each one opened took those
// places (tqdbrrd an RRD file as 1, tqshow its configuration and locks).
TEST(ClosedDescriptors, EachProgramOpensDevNullFirst) {
  TQ_NEED(tqtest::cannot_trace());
  StartedHome s;
  s.configure("");
  const std::string rrd_dir = s.home.path("rrd");
  fs::create_directories(rrd_dir);
  ASSERT_EQ(tqtest::launch(s.pass("gather/tqgather")).text(), "exit status 0")
      << s.home.read("err");
  const std::string load = s.db_dir(0) + "/activity.rrd";
  ASSERT_TRUE(fs::exists(load));
  const std::string cgi = "REQUEST_METHOD=GET";
  const struct {
    const char* prog;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::vector<int> closed;
  } cases[] = {
      {"gather/tqgather", {}, {}, {0, 1, 2}},
      {"gather/tqgather2", {}, {}, {0, 1, 2}},
      {"dbrrd/tqdbrrd",
       {"progress", rrd_dir, "5", s.home.path("trelvix.log"),
        tqtest::DbRecordBuilder::by_index().text()},
       {},
       {0, 1, 2}},
      // The viewer and its drawing programs keep their standard output:
      // without it they have nothing to do (viewer_answer_test.cc).
      {"show/tqshow", {}, {cgi, "QUERY_STRING="}, {0, 2}},
      {"show/tqdraw",
       {"--start", "end-1d", "DEF:l=" + load + ":ds0:AVERAGE", "LINE1:l#ff0000"},
       {},
       {0, 2}},
      {"tools/tqbar", {}, {cgi, "QUERY_STRING=width=50&val=20"}, {0, 2}},
  };
  // Under a tracer the sanitizer build's leak check cannot run.
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  if (const char* set = std::getenv("ASAN_OPTIONS")) asan = "ASAN_OPTIONS=" + std::string(set) + ":detect_leaks=0";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prog);
    const std::string trace = s.home.path("trace");
    fs::remove(trace);
    std::string close;
    TQ_GCC_PR105329_BEGIN
    for (int fd : c.closed) close += " " + std::to_string(fd) + (fd == 0 ? "<&-" : ">&-");
    TQ_GCC_PR105329_END
    Launch l = s.pass(c.prog);
    l.argv = {"/usr/bin/strace", "-qq", "-o", trace, "-e", "trace=execve,open,openat,creat",
              "/bin/sh", "-c", "exec \"$0\" \"$@\"" + close, e2e::build(c.prog)};
    for (const std::string& a : c.args) l.argv.push_back(a);
    l.env.insert(l.env.begin(), asan);
    for (const std::string& e : c.env) l.env.push_back(e);
    l.env.push_back("HOME=" + s.home.dir);
    tqtest::launch(l);
    const std::vector<std::string> opens = standard_opens(e2e::slurp(trace));
    // What the loader opens and closes again comes first; then /dev/null
    // on each closed descriptor, and nothing after.
    std::vector<std::string> expected;
    for (int fd : c.closed) expected.push_back("/dev/null=" + std::to_string(fd));
    std::vector<std::string> tail = opens;
    const auto first_null = std::find(opens.begin(), opens.end(), expected.front());
    if (first_null != opens.end()) tail.assign(first_null, opens.end());
    EXPECT_EQ(tail, expected) << "every file that became 0, 1 or 2:\n"
                              << ::testing::PrintToString(opens);
  }
  s.jobs_done();
}

// A pass whose standard output and error are a pipe that nobody reads (a
// closed terminal, `... | true`) goes on as if they were kept: it samples
// every host and database, logs every failure and ends with its usual
// status. Before, SIGPIPE ended it at the first line it passed on (status
// 141, nothing logged, the rest unsampled), and tqgather2's watcher with
// the job's failure line.
TEST(WriteSignals, OutputNobodyReadsCostsNothingElse) {
  for (const char* prog : e2e::kGatherers) {
    SCOPED_TRACE(prog);
    StartedHome s;
    s.configure("stderr=" + e2e::kClientText + "\nstdout_lines=3\nexit=3\n");
    Launch l = s.pass(prog);
    l.fds[1] = l.fds[2] = tqtest::unread_pipe();
    EXPECT_EQ(tqtest::launch(l).text(), "exit status 0");
    s.jobs_done();
    const std::vector<std::string> log = s.log();
    EXPECT_TRUE(s.has(log, "ERROR: [127.0.0.5]")) << s.home.read("trelvix.log");
    EXPECT_TRUE(s.has(log, " -S " + s.dbs[0]->word() + ":  ( 3 )")) << s.home.read("trelvix.log");
    EXPECT_TRUE(fs::exists(s.db_dir(0) + "/activity.rrd"));
  }
}

// The files under `dir` named as librrd names a file it is making:
// "<name>.rrdXXXXXX".
std::vector<std::string> create_leftovers(const std::string& dir) {
  std::vector<std::string> found;
  static const std::regex temp(".*\\.rrd[A-Za-z0-9]{6}");
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (std::regex_match(e.path().filename().string(), temp)) found.push_back(e.path());
  return found;
}

constexpr rlim_t kFileLimit = 40 << 10;  // `ulimit -f 40`: no RRD file fits

// Under a file-size limit too small for an RRD file, each file that cannot
// be made is named with "File too large" and nothing is left under a
// temporary name; the hosts after it are still sampled, and a pass that
// made the file itself ends with status 1. Before, SIGXFSZ ended the pass
// at its first new RRD file (status 153), nothing said, the rest
// unsampled, and the file's temporary copy stayed for good.
TEST(WriteSignals, FileSizeLimitFailsThatFileOnly) {
  for (const char* prog : e2e::kGatherers) {
    SCOPED_TRACE(prog);
    StartedHome s;
    s.configure("", 2, false);
    Launch l = s.pass(prog);
    l.limits = {{RLIMIT_FSIZE, kFileLimit}};
    const tqtest::Ended ended = tqtest::launch(l);
    s.jobs_done();
    // tqgather makes the files itself; tqgather2's jobs make them through
    // tqdbrrd, whose failures the log holds.
    const bool own = std::string(prog) == "gather/tqgather";
    EXPECT_EQ(ended.text(), own ? "exit status 1" : "exit status 0") << s.home.read("err");
    if (own) {
      EXPECT_NE(s.home.read("err").find("an RRD file could not be written: " + s.db_dir(0) +
                                        "/activity.rrd"),
                std::string::npos)
          << s.home.read("err");
    }
    const std::vector<std::string> log = s.log();
    for (int db = 0; db < 2; ++db) {
      EXPECT_TRUE(s.has(log, "ERROR: could not create RRD file: " + s.db_dir(db) +
                                 "/activity.rrd: File too large"))
          << s.home.read("trelvix.log");
      // The second database was sampled too: its record follows the
      // header of its month file.
      const std::string& word = s.dbs[static_cast<size_t>(db)]->word();
      const std::vector<std::string> month =
          e2e::lines_of(e2e::slurp(s.db_dir(db) + "/" + word + ".csv"));
      EXPECT_FALSE(month.empty() || month.back().empty() || month.back()[0] == '#')
          << s.home.read("trelvix.log");
    }
    EXPECT_EQ(create_leftovers(s.home.path("stats")), std::vector<std::string>{});
  }
}

// tqdbrrd alike: status 1, each file named, nothing left.
TEST(WriteSignals, FileSizeLimitFailsTheRecordToolsFiles) {
  e2e::Home home;
  const std::string dir = home.path("rrd");
  fs::create_directories(dir);
  Launch l;
  l.argv = {e2e::build("dbrrd/tqdbrrd"), "progress", dir, "5", home.path("tqdbrrd.log"),
            tqtest::DbRecordBuilder::by_index().text()};
  l.fds[2] = tqtest::file_stream(home.path("err"));
  l.limits = {{RLIMIT_FSIZE, kFileLimit}};
  EXPECT_EQ(tqtest::launch(l).text(), "exit status 1");
  const std::vector<std::string> log = e2e::undated(home.read("tqdbrrd.log"));
  EXPECT_EQ(static_cast<int>(std::count_if(log.begin(), log.end(),
                                           [](const std::string& line) {
                                             return line.find(": File too large") !=
                                                    std::string::npos;
                                           })),
            tqtest::db_target_count())
      << home.read("tqdbrrd.log");
  EXPECT_EQ(create_leftovers(dir), std::vector<std::string>{});
}

// What a pass killed in the middle of a create left under librrd's
// temporary name is removed by the next pass that makes the file: only a
// regular file of the pass's own user by that very pattern. Before, such
// files stayed for good, one more for each killed pass.
TEST(WriteSignals, NextPassRemovesWhatAKilledCreateLeft) {
  StartedHome s;
  s.configure("", 1, false);
  const std::string dir = s.db_dir(0);
  fs::create_directories(dir);
  const std::string left = dir + "/activity.rrdQ7xZ2a";
  e2e::spit(left, std::string(4096, 'x'));
  // Not ours to remove: other patterns, a link, a directory.
  const std::string other = dir + "/activity.rrd.keep", shorter = dir + "/activity.rrdABCDE",
                    link = dir + "/activity.rrdLink01", directory = dir + "/activity.rrdDir001";
  e2e::spit(other, "");
  e2e::spit(shorter, "");
  fs::create_symlink(left, link);
  fs::create_directory(directory);
  // Nor another user's file, where this machine lets the test make one.
  const std::string theirs = dir + "/activity.rrdTheirs";
  e2e::spit(theirs, "");
  const bool foreign = tqtest::cannot_act_as_another_user().empty();
  if (foreign) {
    ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(tqtest::launch(s.pass("gather/tqgather")).text(), "exit status 0")
      << s.home.read("err");
  EXPECT_TRUE(fs::exists(dir + "/activity.rrd"));
  EXPECT_FALSE(fs::exists(left));
  for (const std::string& k : {other, shorter, directory}) EXPECT_TRUE(fs::exists(k)) << k;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::exists(theirs), foreign);
}

}  // namespace
