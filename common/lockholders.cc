#include "common/lockholders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/log.h"

namespace tq {

std::string read_proc_file(const std::string& path) {
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (1u << 20)) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

namespace {

// One lock line's kind ("FLOCK"), access ("WRITE", "READ"), pid and file,
// after its "<n>: " (a line of a waiter, "<n>: -> ...", holds nothing).
struct LockLine {
  char kind[16] = "", access[16] = "";
  long pid = 0;
  unsigned major_no = 0, minor_no = 0;
  unsigned long long inode = 0;
};

bool read_lock_line(const char* text, LockLine& l) {
  char mode[16];
  return std::sscanf(text, "%*d: %15s %15s %15s %ld %x:%x:%llu", l.kind, mode, l.access, &l.pid,
                     &l.major_no, &l.minor_no, &l.inode) == 7 &&
         std::strcmp(l.kind, "->") != 0;
}

bool is_flock_of(const LockLine& l, dev_t dev, ino_t ino) {
  return std::strcmp(l.kind, "FLOCK") == 0 && l.major_no == major(dev) &&
         l.minor_no == minor(dev) && l.inode == ino;
}

// The owner of process `pid`; false when it is gone.
bool process_owner(long pid, uid_t& uid) {
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0) return false;
  uid = st.st_uid;
  return true;
}

// Whether a process of our own user holds a flock of dev:ino; also true
// when one of them keeps its open files from us (it may).
bool ours_may_hold(dev_t dev, ino_t ino) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;
  const uid_t me = ::geteuid();
  bool held = false;
  while (!held) {
    const struct dirent* e = ::readdir(proc);
    if (!e) break;
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    uid_t owner = 0;
    if (*end != '\0' || pid <= 0 || !process_owner(pid, owner) || owner != me) continue;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fdinfo";
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
      held = errno != ENOENT;
      continue;
    }
    while (!held) {
      const struct dirent* f = ::readdir(d);
      if (!f) break;
      if (f->d_name[0] != '.')
        held = shows_flock(read_proc_file(dir + "/" + f->d_name), dev, ino, false);
    }
    ::closedir(d);
  }
  ::closedir(proc);
  return held;
}

}  // namespace

bool shows_flock(const std::string& fdinfo, dev_t dev, ino_t ino, bool exclusive) {
  size_t at = 0;
  while ((at = fdinfo.find("lock:", at)) != std::string::npos) {
    if (at > 0 && fdinfo[at - 1] != '\n') {
      ++at;
      continue;
    }
    const std::string line = fdinfo.substr(at, fdinfo.find('\n', at) - at);
    at += line.size();
    LockLine l;
    if (read_lock_line(line.c_str() + 5, l) && is_flock_of(l, dev, ino) &&
        (!exclusive || std::strcmp(l.access, "WRITE") == 0))
      return true;
  }
  return false;
}

std::string holds_lock(pid_t pid, dev_t dev, ino_t ino) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fdinfo";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return "the open files of pid " + std::to_string(pid) + " cannot be read: " +
                 errno_text(errno);
  bool held = false;
  while (!held) {
    const struct dirent* e = ::readdir(d);
    if (!e) break;
    if (e->d_name[0] == '.') continue;
    held = shows_flock(read_proc_file(dir + "/" + e->d_name), dev, ino, true);
  }
  ::closedir(d);
  return held ? "" : "pid " + std::to_string(pid) + " does not hold its lock";
}

std::optional<std::string> foreign_lock_holder(dev_t dev, ino_t ino) {
  // /proc/locks names the process that took each lock; one that has ended
  // since may have left it to a child, which it does not name.
  const std::string locks = read_proc_file("/proc/locks");
  const uid_t me = ::geteuid();
  std::optional<uid_t> other;
  size_t at = 0;
  while (at < locks.size()) {
    size_t eol = locks.find('\n', at);
    if (eol == std::string::npos) eol = locks.size();
    const std::string line = locks.substr(at, eol - at);
    at = eol + 1;
    LockLine l;
    if (!read_lock_line(line.c_str(), l) || !is_flock_of(l, dev, ino)) continue;
    uid_t owner = 0;
    if (l.pid <= 0 || !process_owner(l.pid, owner) || owner == me) return std::nullopt;
    if (!other) other = owner;
  }
  // The process that took a lock of ours (a pass that has ended since) may
  // have left it to a child and its pid to another user's process: none of
  // ours may hold it.
  if (!other || ours_may_hold(dev, ino)) return std::nullopt;
  const passwd* pw = ::getpwuid(*other);
  return pw ? std::string(pw->pw_name) : "uid " + std::to_string(*other);
}

}  // namespace tq
