// The record in a database's guard file: who holds the guard, proven by the
// holder's start time, and who may be signalled for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "gather/core/background.h"
#include "tests/e2e/e2e_util.h"

namespace fs = std::filesystem;

namespace {

using e2e::slurp;
using e2e::spit;

// Field 22 of /proc/<pid>/stat, read here on its own.
unsigned long long start_field(pid_t pid) {
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  std::istringstream in(stat.substr(stat.rfind(')') + 1));
  std::string field;
  for (int i = 3; i <= 22 && in >> field; ++i) {
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

// A child that sleeps until it is ended, leading a process group of its own
// unless told otherwise.
pid_t sleeper(bool own_group = true) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (own_group) ::setpgid(0, 0);
    ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (own_group) ::setpgid(pid, pid);
  return pid;
}

// Still running: not yet waited for and not ended by a signal.
bool running(pid_t pid) {
  int st = 0;
  return ::waitpid(pid, &st, WNOHANG) == 0;
}

int end_and_wait(pid_t pid) {
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return st;
}

class GuardRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tqguardXXXXXX";
    dir = ::mkdtemp(tmpl);
    guard = dir + "/h.1.bg";
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string dir, guard;
};

TEST_F(GuardRecord, HolderIsRecordedWithItsStartTimeAndProvenBeforeItIsEnded) {
  const pid_t holder = sleeper();
  ASSERT_GT(tq::process_start_time(holder), 0u);
  EXPECT_EQ(tq::process_start_time(holder), start_field(holder));
  tq::Guard g = tq::take_sampling_guard(guard);
  ASSERT_EQ(g.result, tq::GuardResult::Taken);
  tq::record_guard_holder(g.fd, holder);
  EXPECT_EQ(slurp(guard),
            std::to_string(holder) + " " + std::to_string(start_field(holder)) + "\n");

  EXPECT_EQ(tq::end_recorded_holder(guard), holder);
  int st = 0;
  ASSERT_EQ(::waitpid(holder, &st, 0), holder);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);

  tq::clear_guard_holder(g.fd);
  EXPECT_EQ(slurp(guard), "");
  ::close(g.fd);
  EXPECT_EQ(tq::process_start_time(holder), 0u);
}

// Records that do not prove that their pid still is their holder: nothing
// is signalled.
TEST_F(GuardRecord, UnprovenHolderIsNeverSignalled) {
  const pid_t other = sleeper();
  const pid_t member = sleeper(false);  // in our own process group
  const std::string start = std::to_string(start_field(other));
  const std::string pid = std::to_string(other);
  const struct {
    const char* what;
    std::string record;
  } cases[] = {
      {"a pid alone, as older passes wrote it", pid + "\n"},
      {"another start time", pid + " " + std::to_string(start_field(other) + 1) + "\n"},
      {"start time zero", pid + " 0\n"},
      {"no group of its own",
       std::to_string(member) + " " + std::to_string(start_field(member)) + "\n"},
      {"the first process", "1 " + std::to_string(start_field(1)) + "\n"},
      {"words", "twelve 34\n"},
      {"empty", ""},
      {"a pid past any pid", "99999999999 " + start + "\n"},
  };
  for (const auto& c : cases) {
    spit(guard, c.record);
    EXPECT_EQ(tq::end_recorded_holder(guard), 0) << c.what;
    EXPECT_TRUE(running(other)) << c.what;
    EXPECT_TRUE(running(member)) << c.what;
  }
  fs::remove(guard);
  EXPECT_EQ(tq::end_recorded_holder(guard), 0) << "no guard file";
  EXPECT_EQ(end_and_wait(other), SIGKILL);
  EXPECT_EQ(end_and_wait(member), SIGKILL);
}

// A record that the last holder left behind goes as soon as the guard is
// taken again: until the new holder is recorded, it names nobody.
TEST_F(GuardRecord, TakingTheGuardClearsALeftRecord) {
  spit(guard, "4242 123456\n");
  tq::Guard g = tq::take_sampling_guard(guard);
  ASSERT_EQ(g.result, tq::GuardResult::Taken);
  EXPECT_EQ(slurp(guard), "");
  ::close(g.fd);
}

}  // namespace
