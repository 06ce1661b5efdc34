// Wherever the checkout lies (root's own under /root, mode 0700, included),
// another user runs the build's programs and the source tree's stand-ins
// with their fixtures, as the tests of the pass's user and of the shared
// flag directory have them do.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/kept_run.h"
#include "tests/support/machine.h"
#include "tests/support/open_checkout.h"

namespace {

// Started by a process that already runs as nobody, as a pass's commands
// are (setpriv finds its program while it is still root).
tqtest::KeptRun as_nobody(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                             "/usr/bin/env"});
  tq::RunOptions o;
  o.timeout_s = 60;
  o.stderr_to = tq::ErrRoute::with_output();
  return tqtest::run_kept(argv, o);
}

TEST(Checkout, AnotherUserRunsTheBuildsPrograms) {
  if (::geteuid() != 0) GTEST_SKIP() << "becoming another user needs root";
  if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/setpriv";
  // What opens a closed checkout to others.
  TQ_NEED(tqtest::cannot_private_mounts());
  const tqtest::KeptRun can = as_nobody({"/bin/true"});
  if (!can.exited || can.exit_code != 0) GTEST_SKIP() << "cannot act as another user: " << can.output;

  const tqtest::KeptRun gather = as_nobody({std::string(TQ_BUILD_DIR) + "/gather/tqgather", "-help"});
  EXPECT_TRUE(gather.exited && gather.exit_code == 0) << gather.output;
  EXPECT_NE(gather.output.find("version 1.04"), std::string::npos) << gather.output;

  const tqtest::KeptRun remote =
      as_nobody({"/bin/sh", std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh", "--dir",
                 std::string(TQ_SOURCE_DIR) + "/tests/fixtures/linux", "host", "/usr/bin/uptime"});
  EXPECT_TRUE(remote.exited && remote.exit_code == 0) << remote.output;
  EXPECT_NE(remote.output.find("load average"), std::string::npos) << remote.output;
}

// Whether `dir` is closed to others as the process that started this one
// sees it: in the mount namespace the test process may have left.
bool closed_before(const std::string& dir) {
  struct stat st {};
  const std::string seen = "/proc/" + std::to_string(::getppid()) + "/root" + dir;
  return ::stat(seen.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH);
}

std::string mount_namespace(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/ns/mnt", ec).string();
}

// Whether this process has a tmpfs of the tests' own at `dir`.
bool tmpfs_at(const std::string& dir) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);)
    if (line.find(" " + dir + " ") != std::string::npos &&
        line.find(" - tmpfs tqopen ") != std::string::npos)
      return true;
  return false;
}

// This test process opened the way exactly where a directory above the
// checkout was closed, in a mount namespace of its own, and did nothing
// where every directory above it is open.
TEST(Checkout, TheWayIsOpenedWhereItMustBe) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root's test processes open the way";
  if (mount_namespace(::getppid()).empty())
    GTEST_SKIP() << "the starting process's mount namespace cannot be read";
  std::string closed;
  for (const std::string target : {TQ_SOURCE_DIR, TQ_BUILD_DIR})
    for (std::size_t slash = 0;
         closed.empty() && (slash = target.find('/', slash + 1)) != std::string::npos;)
      if (closed_before(target.substr(0, slash))) closed = target.substr(0, slash);
  const tqtest::CheckoutOpening& o = tqtest::checkout_opening();
  EXPECT_EQ(o.closed, closed);
  if (closed.empty()) {
    EXPECT_FALSE(o.own_namespace);
    EXPECT_TRUE(o.laid_over.empty());
    EXPECT_EQ(mount_namespace(::getpid()), mount_namespace(::getppid()));
    return;
  }
  TQ_NEED(tqtest::cannot_private_mounts());
  EXPECT_TRUE(o.own_namespace);
  EXPECT_EQ(o.why, "");
  ASSERT_FALSE(o.laid_over.empty());
  EXPECT_EQ(o.laid_over.front(), closed);
  EXPECT_NE(mount_namespace(::getpid()), mount_namespace(::getppid()));
  for (const auto& dir : o.laid_over) EXPECT_TRUE(tmpfs_at(dir)) << dir;
}

// On a made-up checkout under a directory closed to others: the decision
// finds it (and nothing once it is open), and a child that opens the way
// lets another user reach the very files, while nothing is made on the
// machine's file systems that a test killed at that moment would leave
// behind (no directory to stage in, none under the closed one).
TEST(Checkout, ClosedDirectoryIsOpenedLeavingNothing) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root's test processes open the way";
  TQ_NEED(tqtest::cannot_private_mounts());
  char tmpl[] = "/tmp/tqcheckoutXXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string top = tmpl, closed = top + "/closed", co = closed + "/co";
  std::filesystem::create_directories(co + "/src");
  std::filesystem::create_directories(co + "/build");
  std::ofstream(co + "/src/file") << "x";
  ::chmod(top.c_str(), 0755);
  ::chmod(co.c_str(), 0755);
  ::chmod((co + "/src").c_str(), 0755);
  ::chmod((co + "/src/file").c_str(), 0644);
  const std::vector<std::string> targets = {co + "/src", co + "/build"};
  ::chmod(closed.c_str(), 0755);
  EXPECT_EQ(tqtest::topmost_closed(targets), "");
  ::chmod(closed.c_str(), 0700);
  EXPECT_EQ(tqtest::topmost_closed(targets), closed);
  struct stat file {};
  ASSERT_EQ(::stat((co + "/src/file").c_str(), &file), 0);

  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, "/tmp", IN_CREATE), 0);
  ASSERT_GE(::inotify_add_watch(watch, closed.c_str(), IN_CREATE), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const tqtest::CheckoutOpening o = tqtest::open_checkout_for(targets);
    if (!o.why.empty() || o.laid_over != std::vector<std::string>{closed}) ::_exit(2);
    struct stat now {};
    if (::stat(closed.c_str(), &now) != 0 || !(now.st_mode & S_IXOTH)) ::_exit(3);
    if (::stat((co + "/src/file").c_str(), &now) != 0 || now.st_ino != file.st_ino ||
        now.st_dev != file.st_dev)
      ::_exit(4);
    const pid_t other = ::fork();
    if (other == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
      ::_exit(::access((co + "/src/file").c_str(), R_OK) == 0 ? 0 : 1);
    }
    int st = 0;
    ::waitpid(other, &st, 0);
    ::_exit(WIFEXITED(st) && WEXITSTATUS(st) == 0 ? 0 : 5);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "the child's step " << WEXITSTATUS(st);

  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      const std::string name = e->len ? e->name : "";
      EXPECT_FALSE(name.starts_with("tqopen")) << "made /tmp/" << name;
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(watch);
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(closed))
    left.push_back(e.path().string());
  EXPECT_EQ(left, std::vector<std::string>{co});
  std::error_code ec;
  std::filesystem::remove_all(top, ec);
}

}  // namespace
