// Who holds a flock, as lock_holders finds it: the process that
// /proc/locks names took the lock, and is a holder only when its own open
// files show it; the caller itself never is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/flagdir/lockholders.h"

namespace {

// Who holds the lock, as its callers ask: None (a look that found the
// lock let go of, as when /proc/locks missed its line while other locks
// came and went) makes them try the lock, and look, again.
tq::LockHolders holders(const struct stat& st) {
  tq::LockHolders h;
  for (int i = 0; i < 20; ++i) {
    h = tq::lock_holders(st.st_dev, st.st_ino);
    if (h.kind != tq::LockHolders::Kind::None) break;
  }
  return h;
}

// This process takes the lock of a new file and leaves it to a child
// (running as `uid`), which holds it until it is ended: /proc/locks names
// this process, which holds nothing now.
class LeftToAChild : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tqholdersXXXXXX";
    dir = ::mkdtemp(tmpl);
    path = dir + "/held";
  }
  void TearDown() override {
    if (child > 0) {
      ::kill(child, SIGKILL);
      ::waitpid(child, nullptr, 0);
    }
    std::filesystem::remove_all(dir);
  }
  void leave(uid_t uid) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ASSERT_EQ(::fstat(fd, &st), 0);
    int ready[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    child = ::fork();
    if (child == 0) {
      if (uid != ::geteuid() && ::setresuid(uid, uid, uid) != 0) ::_exit(1);
      if (::write(ready[1], "r", 1) != 1) ::_exit(1);
      ::pause();
      ::_exit(0);
    }
    ::close(fd);
    ::close(ready[1]);
    // Judged once the child is the user it is to be.
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
  }
  std::string dir, path;
  struct stat st {};
  pid_t child = -1;
};

// The caller took the lock and gave it away: it is no holder. A child of
// its own user holds it; one of another user leaves nothing that the
// caller may be told of, as it was before, when it took itself for the
// holder.
TEST_F(LeftToAChild, TheCallerIsNeverItsOwnLocksHolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give the lock to another user";
  leave(65534);
  const tq::LockHolders h = holders(st);
  EXPECT_EQ(h.kind, tq::LockHolders::Kind::Unknown);
  EXPECT_EQ(h.why, "pid " + std::to_string(::getpid()) + ", which took its lock, is this pass now");
}

TEST_F(LeftToAChild, AChildOfTheCallersUserHoldsIt) {
  leave(::geteuid());
  EXPECT_EQ(holders(st).kind, tq::LockHolders::Kind::Ours);
}

// /proc/locks is read a page at a time: while other locks come and go
// before this one's line, a read may miss it. That is no letting go,
// whether the child is of the caller's user or of another.
TEST_F(LeftToAChild, OtherLocksComingAndGoingHideNoHolder) {
  struct Case {
    uid_t uid;
    tq::LockHolders::Kind kind;
  };
  std::vector<Case> cases{{::geteuid(), tq::LockHolders::Kind::Ours}};
  if (::geteuid() == 0) cases.push_back({65534, tq::LockHolders::Kind::Unknown});
  for (const Case& c : cases) {
    SCOPED_TRACE("child of uid " + std::to_string(c.uid));
    leave(c.uid);
    const pid_t churner = ::fork();
    if (churner == 0) {
      std::vector<int> fds;
      for (int i = 0; i < 300; ++i) {
        const int fd = ::open((dir + "/other" + std::to_string(i)).c_str(),
                              O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) ::_exit(1);
        fds.push_back(fd);
      }
      for (;;) {
        for (const int fd : fds) ::flock(fd, LOCK_EX);
        for (const int fd : fds) ::flock(fd, LOCK_UN);
      }
    }
    ASSERT_GT(churner, 0);
    int wrong = 0;
    // Each look misses the line more often than not: a few tens of them
    // show the fault.
    for (int i = 0; i < 40; ++i)
      wrong += holders(st).kind != c.kind;
    ::kill(churner, SIGKILL);
    ::waitpid(churner, nullptr, 0);
    EXPECT_EQ(wrong, 0);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    child = -1;
  }
}

}  // namespace
