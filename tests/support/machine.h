// What this machine lets a test do: a chroot, an unprivileged container or
// a user who is not root refuses some of it. Each probe gives "" when the
// machine can, else the reason, so that a test skips with it instead of
// failing. The probes leave nothing behind and change nothing of the
// machine's own mounts.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/open_checkout.h"

namespace tqtest {

namespace machine_detail {
// Runs `step` in a child and gives its errno (0: it worked).
template <class Step>
int in_child(Step step) {
  int fds[2];
  if (::pipe(fds) != 0) return errno;
  const pid_t pid = ::fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    ::close(fds[0]);
    const int err = step();
    (void)!::write(fds[1], &err, sizeof err);
    ::_exit(0);
  }
  ::close(fds[1]);
  int err = ECHILD;
  if (::read(fds[0], &err, sizeof err) != static_cast<ssize_t>(sizeof err)) err = ECHILD;
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  return err;
}
}  // namespace machine_detail

// A mount namespace of the test's own whose mounts stay in it: unshare
// and private propagation from the root down (a chroot whose root is no
// mount point refuses the second).
inline std::string cannot_private_mounts() {
  static const std::string why = [] {
    const int err = machine_detail::in_child([] {
      if (::unshare(CLONE_NEWNS) != 0) return errno;
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
      return 0;
    });
    return err == 0 ? std::string()
                    : std::string("needs a private mount namespace: ") + std::strerror(err);
  }();
  return why;
}

// The root directory as a mount of its own, as df lists it: in a chroot it
// is a directory of a file system mounted elsewhere.
inline std::string cannot_see_root_mount() {
  std::ifstream in("/proc/self/mountinfo");
  if (!in) return "no /proc/self/mountinfo";
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point && point == "/") return "";
  }
  return "the root directory is no mount point here (a chroot)";
}

// A pid namespace (with the private mounts a /proc of its own needs).
inline std::string cannot_pid_namespace() {
  static const std::string why = [] {
    const std::string mounts = cannot_private_mounts();
    if (!mounts.empty()) return "a pid namespace " + mounts;
    const int err = machine_detail::in_child([] { return ::unshare(CLONE_NEWPID) != 0 ? errno : 0; });
    return err == 0 ? std::string()
                    : std::string("needs a pid namespace: ") + std::strerror(err);
  }();
  return why;
}

// Another user runs the programs of this build (and the tools of its
// source tree) only where every directory above them lets others through:
// a checkout in root's own home (mode 0700) does only where the test
// process could open the way (open_checkout.cc).
inline std::string closed_to_others() {
  static const std::string why = []() -> std::string {
    for (std::string dir : {std::string(TQ_BUILD_DIR), std::string(TQ_SOURCE_DIR)}) {
      for (;;) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) != 0) return dir + ": " + std::strerror(errno);
        if (!(st.st_mode & S_IXOTH))
          return "other users cannot reach the build's programs: " + dir +
                 " is closed to them (" + checkout_stays_closed() + ")";
        const auto slash = dir.find_last_of('/');
        if (slash == std::string::npos || dir == "/") break;
        dir = slash == 0 ? "/" : dir.substr(0, slash);
      }
    }
    return "";
  }();
  return why;
}

// Root that may give a file away and become another user (nobody): a user
// namespace that maps root alone, or a container without CAP_SETUID or
// CAP_CHOWN, refuses it.
inline std::string cannot_act_as_another_user() {
  static const std::string why = []() -> std::string {
    if (::geteuid() != 0) return "acting as another user needs root";
    // nobody's ids: present on every machine, never this process's own.
    const int err = machine_detail::in_child([] {
      char tmpl[] = "/tmp/tqownerXXXXXX";
      const int fd = ::mkstemp(tmpl);
      if (fd < 0) return errno;
      const int chowned = ::fchown(fd, 65534, 65534) == 0 ? 0 : errno;
      ::close(fd);
      ::unlink(tmpl);
      if (chowned != 0) return chowned;
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return errno;
      return 0;
    });
    if (err != 0) return std::string("cannot act as another user: ") + std::strerror(err);
    return closed_to_others();
  }();
  return why;
}

// Users and groups of the test's own: root that may write the user
// database, give a file away and become another user.
inline std::string cannot_add_users() {
  static const std::string why = []() -> std::string {
    if (::geteuid() != 0) return "making users needs root";
    if (::access("/usr/sbin/useradd", X_OK) != 0) return "no /usr/sbin/useradd";
    for (const char* db : {"/etc/passwd", "/etc/group", "/etc/shadow"})
      if (::access(db, W_OK) != 0) return std::string("cannot write ") + db + ": " + std::strerror(errno);
    return cannot_act_as_another_user();
  }();
  return why;
}
// A program run by a user to whom a file of mode 0 that the test made is
// refused: the test's own user when it is not root, else nobody (65534)
// through setpriv, which a container without CAP_SETUID refuses.
inline std::string cannot_be_refused_a_file() {
  static const std::string why = []() -> std::string {
    if (::geteuid() != 0) return "";
    if (::access("/usr/bin/setpriv", X_OK) != 0) return "no /usr/bin/setpriv";
    const int err = machine_detail::in_child([] {
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) return errno;
      return 0;
    });
    if (err != 0) return std::string("cannot act as another user: ") + std::strerror(err);
    return closed_to_others();
  }();
  return why;
}
// The words that go before such a program: none, or setpriv's.
inline std::vector<std::string> refused_user_words() {
  if (::geteuid() != 0) return {};
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

// strace on a program of the test's own: a container may refuse ptrace.
inline std::string cannot_trace() {
  static const std::string why = []() -> std::string {
    if (::access("/usr/bin/strace", X_OK) != 0) return "no /usr/bin/strace";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return std::strerror(errno);
    const pid_t pid = ::fork();
    if (pid < 0) return std::strerror(errno);
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(out[1], 2);
      ::execl("/usr/bin/strace", "strace", "-f", "-o", "/dev/null", "/bin/true",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char buf[256];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0 && said.size() < 4096;) said.append(buf, n);
    ::close(out[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0) return "";
    said = said.substr(0, said.find('\n'));
    return "strace cannot trace here" + (said.empty() ? std::string() : ": " + said);
  }();
  return why;
}

// A port below 1024 on the loopback address.
inline std::string cannot_bind_privileged_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("no socket: ") + std::strerror(errno);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  // Port 0 picks a free high port; ask for a low one that is free instead.
  int err = EACCES;
  for (int port = 1000; port > 900 && err != 0; --port) {
    a.sin_port = htons(static_cast<uint16_t>(port));
    err = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    if (err == EACCES || err == EPERM) break;
  }
  ::close(fd);
  return err == 0 ? std::string()
                  : std::string("needs a port below 1024: ") + std::strerror(err);
}

// A user id of this test process's own, that no other process runs as: a
// process limit on it counts the test's programs alone.
inline int own_uid() { return 200000 + static_cast<int>(::getpid()) % 100000; }

// The words that run a program as own_uid() with at most `n` processes and
// threads of that user: with n = 1 the program can start none.
inline std::vector<std::string> as_limited_user(int n) {
  const std::string id = std::to_string(own_uid());
  return {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
          "/usr/bin/prlimit", "--nproc=" + std::to_string(n), "--"};
}

// A program run as another user under a process limit that holds: root
// that may become any user (a process limit never binds root), setpriv and
// prlimit, and a kernel that refuses that user's second process.
inline std::string cannot_limit_processes() {
  static const std::string why = []() -> std::string {
    if (::geteuid() != 0) return "becoming another user needs root";
    for (const char* t : {"/usr/bin/setpriv", "/usr/bin/prlimit"})
      if (::access(t, X_OK) != 0) return std::string("no ") + t;
    if (const std::string closed = closed_to_others(); !closed.empty()) return closed;
    std::vector<std::string> words = as_limited_user(1);
    // The shell ends with 2 when it cannot fork, with 3 when it could.
    for (const char* w : {"/bin/sh", "-c", "/bin/true & wait $!; exit 3"}) words.push_back(w);
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) return std::strerror(errno);
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 2) return "";
    if (WIFEXITED(st) && WEXITSTATUS(st) == 3) return "a process limit does not hold here";
    return "cannot run a program as another user under a process limit";
  }();
  return why;
}

}  // namespace tqtest

// Skips the test with the reason when the probe says the machine cannot.
#define TQ_NEED(probe)                                  \
  do {                                                  \
    const std::string tq_why_not_ = (probe);            \
    if (!tq_why_not_.empty()) GTEST_SKIP() << tq_why_not_; \
  } while (0)
