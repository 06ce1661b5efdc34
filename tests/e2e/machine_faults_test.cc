// A pass on a machine that gives no descriptor, no process or no memory to
// start a command (its limits set as `ulimit -n`, `-u` and `-v` set them):
// the commands that cannot start fail with the reason, and the pass ends
// with status 1, the reason said once on standard error. A host's own
// failure, a command that is not there, keeps status 0. Before, each of
// these passes ended with 0.
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "started.h"
#include "tests/support/launch.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;

namespace {

// How often `part` stands in `text`.
int count_of(const std::string& text, const std::string& part) {
  int n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

// Whether `log` has a command's line refused for `reason`.
bool refused_a_command(const std::string& log, const std::string& reason) {
  for (std::size_t at = log.find("ERROR: ["); at != std::string::npos;
       at = log.find("ERROR: [", at + 1)) {
    const std::string line = log.substr(at, log.find('\n', at) - at);
    if (line.find(" env LC_ALL=C ") != std::string::npos &&
        line.find(reason) != std::string::npos)
      return true;
  }
  return false;
}

enum class Limit { Descriptors, Processes, AddressSpace, None };

struct Fault {
  const char* what;
  Limit limit;
  int err;            // 0: no fault of the machine
  std::string remsh;  // "": the remote shell that fails (started.h)
};
void PrintTo(const Fault& f, std::ostream* os) { *os << f.what; }

// Whether a pass under `l` started and ended by itself.
bool ran(const tqtest::Launch& l) {
  const tqtest::Ended e = tqtest::launch(l);
  return e.exited() && (e.code() == 0 || e.code() == 1);
}

// The least address space, to a page, under which the pass of `l` starts:
// the libraries and its start-up fit, and little more. 0: none below
// 256 MiB. Where such a limit leaves no room to start a command is this
// build's and this machine's affair; the test asks whether it does.
rlim_t least_address_space(tqtest::Launch l) {
  rlim_t lo = 1 << 20, hi = 256 << 20;
  l.limits = {{RLIMIT_AS, hi}};
  if (!ran(l)) return 0;
  while (hi - lo > 4096) {
    const rlim_t mid = (lo + (hi - lo) / 2) & ~static_cast<rlim_t>(4095);
    l.limits = {{RLIMIT_AS, mid}};
    (ran(l) ? hi : lo) = mid;
  }
  return hi;
}

class MachineFaults : public ::testing::TestWithParam<Fault> {};

TEST_P(MachineFaults, CommandThatCannotStartEndsThePassWithOne) {
  const Fault& f = GetParam();
  if (f.limit == Limit::Processes) TQ_NEED(tqtest::cannot_limit_processes());
#ifdef TQ_SANITIZED
  if (f.limit == Limit::AddressSpace)
    GTEST_SKIP() << "the sanitizer build's shadow memory takes more address space than any limit";
#endif
  for (const char* prog : e2e::kGatherers) {
    SCOPED_TRACE(prog);
    e2e::StartedHome s;
    // A name lookup that gets no thread waits for command_timeout.
    s.configure("", 1, true, f.remsh, "command_timeout = 2\n");
    tqtest::Launch l = s.pass(prog);
    // Enough for the pass's own (the lock, a guard, the statistics
    // directory, a host's held for its databases and a database's, a
    // month file), none for a
    // command's pipes.
    if (f.limit == Limit::Descriptors) l.limits = {{RLIMIT_NOFILE, 10}};
    if (f.limit == Limit::AddressSpace) {
      const rlim_t least = least_address_space(l);
      ASSERT_NE(least, 0u);
      l.limits = {{RLIMIT_AS, least}};
      fs::remove(s.home.path("trelvix.log"));
      fs::remove(s.home.path("err"));
    }
    if (f.limit == Limit::Processes) {
      // The pass's user owns its home.
      for (const auto& e : fs::recursive_directory_iterator(s.home.dir))
        ASSERT_EQ(::lchown(e.path().c_str(), tqtest::own_uid(), tqtest::own_uid()), 0);
      ASSERT_EQ(::chown(s.home.dir.c_str(), tqtest::own_uid(), tqtest::own_uid()), 0);
      std::vector<std::string> argv = tqtest::as_limited_user(1);
      argv.push_back(l.argv.front());
      l.argv = argv;
      // The sanitizer build's leak check needs a thread of its own.
      if (const char* asan = std::getenv("ASAN_OPTIONS"))
        l.env.push_back("ASAN_OPTIONS=" + std::string(asan) + ":detect_leaks=0");
    }
    const tqtest::Ended ended = tqtest::launch(l);
    s.jobs_done();
    const std::string err = s.home.read("err");
    const std::string log = s.home.read("trelvix.log");
    if (f.err == 0) {
      EXPECT_EQ(ended.text(), "exit status 0") << err;
      EXPECT_NE(log.find(f.remsh + ": No such file or directory"), std::string::npos) << log;
      continue;
    }
    const std::string reason = std::strerror(f.err);
    // Where that limit lets the commands start, whatever else it refuses
    // (librrd's memory for a file), this build and machine leave nothing to
    // test here.
    if (f.limit == Limit::AddressSpace && !refused_a_command(log, reason))
      GTEST_SKIP() << "here the least address space a pass starts in leaves room for its "
                      "commands: " << log;
    EXPECT_EQ(ended.text(), "exit status 1") << err;
    EXPECT_EQ(count_of(err, reason), 1) << err;
    EXPECT_NE(err.find("ERROR: this pass ends with status 1: a command could not be started: " +
                       reason + "\n"),
              std::string::npos)
        << err;
    // Each command that could not start has its own line in the log.
    EXPECT_NE(log.find("ERROR: [127.0.0.5] " + s.home.path("remsh") + " 127.0.0.5 env LC_ALL=C "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(": could not start " + s.home.path("remsh") + ": " + reason), std::string::npos)
        << log;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, MachineFaults,
    ::testing::Values(Fault{"NoDescriptor", Limit::Descriptors, EMFILE, ""},
                      Fault{"NoMemory", Limit::AddressSpace, ENOMEM, ""},
                      Fault{"NoProcess", Limit::Processes, EAGAIN, ""},
                      Fault{"MissingRemoteShell", Limit::None, 0, "/nonexistent/rsh"}),
    [](const ::testing::TestParamInfo<Fault>& i) { return std::string(i.param.what); });

}  // namespace
