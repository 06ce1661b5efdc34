// The record in a database's guard file: who holds the guard, proven by the
// holder's start time and its hold on the guard's lock, and who may be
// signalled for it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "gather/core/background.h"
#include "tests/e2e/e2e_util.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;

namespace {

using e2e::slurp;
using e2e::spit;
using tqtest::child_running;
using tqtest::end_child;
using tqtest::Leads;
using tqtest::sleeping_child;

std::string record_of(pid_t pid, unsigned long long start, const std::string& db = "h 1") {
  return std::to_string(pid) + " " + std::to_string(start) + " " + db + "\n";
}

class GuardRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tqguardXXXXXX";
    dir = ::mkdtemp(tmpl);
    guard = dir + "/h.1.bg";
  }
  void TearDown() override { fs::remove_all(dir); }
  // The guard as a later pass finds it: held by someone else.
  tq::Guard found_busy() const {
    tq::Guard g = tq::take_sampling_guard(guard, "h 1");
    EXPECT_EQ(g.result, tq::GuardResult::Busy);
    EXPECT_TRUE(g.fd.valid());
    return g;
  }
  std::string dir, guard;
};

// The client inherits the guard's locked descriptor and is recorded; its
// pass is gone. A later pass proves it and ends it.
TEST_F(GuardRecord, HolderIsRecordedWithItsStartTimeAndProvenBeforeItIsEnded) {
  tq::Guard g = tq::take_sampling_guard(guard, "h 1");
  ASSERT_EQ(g.result, tq::GuardResult::Taken);
  const pid_t holder = sleeping_child(Leads::Group, g.fd.get());
  ASSERT_GT(tq::process_start_time(holder), 0u);
  EXPECT_EQ(tq::process_start_time(holder), tqtest::start_time_of(holder));
  tq::record_guard_holder(g.fd.get(), holder, "h 1", 65);
  EXPECT_EQ(slurp(guard), std::to_string(holder) + " " +
                              std::to_string(tqtest::start_time_of(holder)) + " h 1 65\n");
  g.fd.reset();

  tq::Guard later = found_busy();
  const tq::HolderOutcome out = tq::end_proven_holder(later);
  EXPECT_EQ(out.end, tq::HolderEnd::Ended) << out.why;
  EXPECT_EQ(out.pid, holder);
  int st = 0;
  ASSERT_EQ(::waitpid(holder, &st, 0), holder);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGKILL);
  later.fd.reset();

  EXPECT_EQ(tq::process_start_time(holder), 0u);
  tq::Guard again = tq::take_sampling_guard(guard, "h 1");
  EXPECT_EQ(again.result, tq::GuardResult::Taken);
  EXPECT_EQ(slurp(guard), "");
  again.fd.reset();
}

// The guard is held by a process that the record does not prove to be its
// holder: nobody is signalled, and the outcome says what was not proven.
TEST_F(GuardRecord, UnprovenHolderIsNeverSignalled) {
  tq::Guard mine = tq::take_sampling_guard(guard, "h 1");
  ASSERT_EQ(mine.result, tq::GuardResult::Taken);
  const pid_t locker = sleeping_child(Leads::Group, mine.fd.get());  // holds the lock, unrecorded
  mine.fd.reset();
  const pid_t other = sleeping_child(Leads::Group);                // leads its group, no lock
  const pid_t member = sleeping_child(Leads::Nothing);          // in our own process group
  // Its own open of the guard, without the lock.
  const int own_open = ::open(guard.c_str(), O_RDONLY | O_CLOEXEC);
  const pid_t opener = sleeping_child(Leads::Group, own_open);
  ::close(own_open);
  const pid_t ended = sleeping_child(Leads::Group);
  const unsigned long long ended_start = tqtest::start_time_of(ended);
  end_child(ended);

  const std::string pid = std::to_string(other);
  const std::string no_pid = "its record names no pid with its start time";
  const struct {
    const char* what;
    std::string record, why;
  } cases[] = {
      {"a pid alone, as older passes wrote it", pid + "\n", no_pid},
      {"no database, as the last version wrote it",
       pid + " " + std::to_string(tqtest::start_time_of(other)) + "\n",
       "its record names no database"},
      {"another database (a guard renamed or linked)",
       record_of(locker, tqtest::start_time_of(locker), "h 2"),
       "its record names another database, [h:2]"},
      {"another start time", record_of(other, tqtest::start_time_of(other) + 1),
       "pid " + pid + " is another process now"},
      {"start time zero", pid + " 0\n", no_pid},
      {"no group of its own", record_of(member, tqtest::start_time_of(member)),
       "pid " + std::to_string(member) + " leads no process group"},
      {"a group leader that holds no lock", record_of(other, tqtest::start_time_of(other)),
       "pid " + pid + " does not hold its lock"},
      {"the file open, its lock held by another open", record_of(opener, tqtest::start_time_of(opener)),
       "pid " + std::to_string(opener) + " does not hold its lock"},
      {"a holder that has ended", record_of(ended, ended_start),
       "pid " + std::to_string(ended) + " has ended"},
      {"the first process", record_of(1, tqtest::start_time_of(1)), no_pid},
      {"words", "twelve 34\n", no_pid},
      {"empty", "", "no holder is recorded"},
      {"a pid past any pid", "99999999999 " + std::to_string(tqtest::start_time_of(other)) + "\n", no_pid},
  };
  for (const auto& c : cases) {
    spit(guard, c.record);
    tq::Guard later = found_busy();
    const tq::HolderOutcome out = tq::end_proven_holder(later);
    EXPECT_EQ(out.end, tq::HolderEnd::Unproven) << c.what;
    EXPECT_EQ(out.why, c.why) << c.what;
    later.fd.reset();
    for (pid_t p : {locker, other, member, opener}) EXPECT_TRUE(child_running(p)) << c.what << ": " << p;
  }
  for (pid_t p : {locker, other, member, opener}) EXPECT_EQ(end_child(p), SIGKILL);
}

// The holder is judged by the limit its record carries; a record of an
// older version, without one, by today's limit; anything else in its place
// is no limit.
TEST_F(GuardRecord, HolderIsJudgedByTheLimitItStartedWith) {
  tq::Guard mine = tq::take_sampling_guard(guard, "h 1");
  ASSERT_EQ(mine.result, tq::GuardResult::Taken);
  const pid_t holder = sleeping_child(Leads::Group, mine.fd.get());
  mine.fd.reset();
  const std::string head =
      std::to_string(holder) + " " + std::to_string(tqtest::start_time_of(holder)) + " h 1";
  const struct {
    const char* what;
    std::string record;
    double limit;
  } cases[] = {
      {"its own limit", head + " 65\n", 65},
      {"a fraction", head + " 7.5\n", 7.5},
      {"the older record", head + "\n", 7},
      {"no number", head + " soon\n", 7},
      {"a number with more", head + " 65s\n", 7},
      {"zero", head + " 0\n", 7},
      {"endless", head + " inf\n", 7},
  };
  for (const auto& c : cases) {
    spit(guard, c.record);
    tq::Guard later = found_busy();
    const auto held = tq::recorded_holder_time(later, 7);
    ASSERT_TRUE(held.has_value()) << c.what;
    EXPECT_EQ(held->limit, c.limit) << c.what;
    EXPECT_GE(held->age, 0) << c.what;
    EXPECT_LT(held->age, 3600) << c.what;
  }
  EXPECT_EQ(end_child(holder), SIGKILL);
}

// A record that the last holder left behind goes as soon as the guard is
// taken again: until the new holder is recorded, it names nobody.
TEST_F(GuardRecord, TakingTheGuardClearsALeftRecord) {
  spit(guard, "4242 123456\n");
  tq::Guard g = tq::take_sampling_guard(guard, "h 1");
  ASSERT_EQ(g.result, tq::GuardResult::Taken);
  EXPECT_EQ(slurp(guard), "");
  g.fd.reset();
}

}  // namespace
