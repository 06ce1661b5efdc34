#include "common/flagdir/lockholders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/log/log.h"
#include "common/proc/proc.h"
#include "common/text/text.h"

namespace tq {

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

namespace {

// What /proc/<pid>/status tells of a process: its name and its real,
// effective, saved and file system user ids.
struct ProcessIds {
  bool read = false;
  std::string name;
  uid_t uid[4] = {};
};

ProcessIds process_ids(long pid) {
  ProcessIds p;
  const std::string text = read_proc_file("/proc/" + std::to_string(pid) + "/status");
  if (text.compare(0, 6, "Name:\t") == 0) {
    // As the log may show it: a name is anyone's to choose.
    for (size_t i = 6; i < text.size() && text[i] != '\n' && p.name.size() < 64; ++i)
      p.name += static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7f ? '?' : text[i];
  }
  const size_t at = text.find("\nUid:");
  unsigned u[4];
  if (at != std::string::npos &&
      std::sscanf(text.c_str() + at + 5, "%u %u %u %u", &u[0], &u[1], &u[2], &u[3]) == 4) {
    for (int i = 0; i < 4; ++i) p.uid[i] = static_cast<uid_t>(u[i]);
    p.read = true;
  }
  return p;
}

bool is_ours(const ProcessIds& p, uid_t me) {
  return p.uid[0] == me || p.uid[1] == me || p.uid[2] == me || p.uid[3] == me;
}

std::string named(long pid, const std::string& name) {
  return "pid " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

// A process's parent, group and session (fields 4, 5 and 6 of
// /proc/<pid>/stat; 0 for one outside this pid namespace).
struct Lineage {
  bool read = false;
  long ppid = 0, pgid = 0, sid = 0;
};

Lineage lineage_of(long pid) {
  Lineage l;
  l.read = std::sscanf(proc_stat_fields(pid).c_str(), " %*c %ld %ld %ld", &l.ppid, &l.pgid,
                       &l.sid) == 3;
  return l;
}

bool is_recorded_client(long pid, const RecordedClient& client) {
  return pid == client.pid &&
         (client.start == 0 || process_start_time(static_cast<int>(pid)) == client.start);
}

// Whether `pid` started the client that the guard's record names: the
// job's watcher, or a pass that runs its client (which stays its parent,
// a zombie, while what it left in its group is followed).
bool started_recorded_client(long pid, const RecordedClient& client) {
  return client.pid > 0 && lineage_of(client.pid).ppid == pid &&
         is_recorded_client(client.pid, client);
}

// Whether a holder of a guard is a process that left the group of the
// client that started it: a wrapper's `set -m; helper &`, `timeout 600
// helper &` (outside its session's group, in the recorded client's session
// or in one whose leader has ended, and outside the recorded client's
// group), or `setsid helper &` (in the group of a session of its own).
// Every process that holds a guard for a sampling is the recorded client,
// in its group, or the process that started it (the job's watcher, which
// the record names in turn while it logs the client's end, then lets go).
bool left_client_group(long pid, const RecordedClient& client) {
  if (!client.guard || pid == client.pid) return false;
  const Lineage l = lineage_of(pid);
  if (!l.read || l.sid <= 0 || (client.pid > 0 && l.pgid == client.pid)) return false;
  if (l.pgid == l.sid) return !started_recorded_client(pid, client);
  return l.sid == client.pid || process_start_time(static_cast<int>(l.sid)) == 0;
}

// What the open files of processes of ours showed of a lock.
struct HoldersSeen {
  bool proof = false;                   // a pass or client of ours holds it
  std::vector<std::string> strays;      // holders that left a client's group
  std::vector<std::string> unexamined;  // ours whose open files cannot be read
};

enum class Shows { Lock, None, NoPass, Unreadable };

// Whether the open files of `pid`, a process of ours, show a flock of
// dev:ino. Its fd directory (0500, unlike fdinfo's 0555) is root's, not
// ours, when it is not dumpable, which no pass is: NoPass, but for the
// recorded client, which may be set-user-ID. Root reads the open files of
// every pass of its own: one it may not read (a container's first process,
// from outside its user namespace) is no pass either.
Shows shows_lock(long pid, dev_t dev, ino_t ino, uid_t me, bool is_client) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fdinfo";
  DIR* d = ::opendir(dir.c_str());
  if (!d && errno != ENOENT && errno != ESRCH) {
    struct stat st {};
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    if (!is_client && (me == 0 || (::stat(fds.c_str(), &st) == 0 && st.st_uid != me)))
      return Shows::NoPass;
    // Or one that has just become dumpable again (an exec after setuid).
    d = ::opendir(dir.c_str());
    if (!d && errno != ENOENT && errno != ESRCH) return Shows::Unreadable;
  }
  if (!d) return Shows::None;
  bool held = false;
  while (!held) {
    const struct dirent* f = ::readdir(d);
    if (!f) break;
    if (f->d_name[0] != '.')
      held = shows_flock(read_proc_file(dir + "/" + f->d_name), dev, ino, false);
  }
  ::closedir(d);
  return held ? Shows::Lock : Shows::None;
}

// Looks at the open files of `pid`, a process of ours (`p`), and notes what
// they show in `found`; what they showed.
Shows examine(long pid, const ProcessIds& p, dev_t dev, ino_t ino, uid_t me,
              const RecordedClient& client, HoldersSeen& found) {
  const Shows s = shows_lock(pid, dev, ino, me, is_recorded_client(pid, client));
  if (s == Shows::Unreadable) found.unexamined.push_back(named(pid, p.name));
  if (s != Shows::Lock) return s;
  if (left_client_group(pid, client))
    found.strays.push_back(named(pid, p.name));
  else
    found.proof = true;
  return s;
}

// The process that /proc/locks names as the lock's taker. A pid names a
// holder only when its own open files show the lock: the taker may have
// left the lock to a child and ended, and its pid gone to another process
// (this pass's own included).
struct Taker {
  LockHolders::Kind kind = LockHolders::Kind::Unknown;
  std::string user;  // Others: whose
  std::string why;   // Unknown: what it is
};

Taker judge_taker(long pid, dev_t dev, ino_t ino, uid_t me, const RecordedClient& client,
                  HoldersSeen& found) {
  using K = LockHolders::Kind;
  if (pid <= 0) return {K::Unknown, "", kOutsideNamespace};
  const std::string taker = "pid " + std::to_string(pid) + ", which took its lock, ";
  if (pid == ::getpid()) return {K::Unknown, "", taker + "is this pass now"};
  const ProcessIds p = process_ids(pid);
  if (p.read) {
    if (!is_ours(p, me)) return {K::Others, user_text(p.uid[1]), ""};
    const std::string now = named(pid, p.name) + ", which took its lock, ";
    switch (examine(pid, p, dev, ino, me, client, found)) {
      case Shows::Unreadable:
        // The client that the record of a guard of ours names, a process of
        // ours that may be set-user-ID, took the guard's lock itself.
        if (is_recorded_client(pid, client)) return {K::Ours, "", ""};
        return {K::Unknown, "", "a process of " + user_text(me) + " took its lock"};
      case Shows::Lock:
        return {K::None, "", ""};  // in `found`
      case Shows::NoPass:
        return {K::Unknown, "", now + "is no pass: its open files cannot be read"};
      case Shows::None:
        break;
    }
    return {K::Unknown, "", now + "does not hold it now"};
  }
  // Hidden from us (hidepid), or gone: the kernel still tells whether we
  // may signal it, which needs its real or saved user id to be ours.
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return {K::Ours, "", ""};
  if (errno == EPERM) {
    struct stat st {};
    const std::string whose = ::stat(("/proc/" + std::to_string(pid)).c_str(), &st) == 0
                                  ? user_text(st.st_uid)
                                  : "another user";
    return {K::Others, whose + " (pid " + std::to_string(pid) + ", which /proc hides)", ""};
  }
  return {K::Unknown, "", taker + "has ended"};
}

// Looks at the open files of every process of ours but this one and those
// in `done`, until one proves a pass or client. With `others`, those of
// other users too, where we may read them: the first that shows the lock
// names its user in `other`.
void scan(dev_t dev, ino_t ino, uid_t me, const RecordedClient& client,
          const std::vector<long>& done, bool others, HoldersSeen& found, std::string& other) {
  DIR* proc = ::opendir("/proc");
  if (!proc) {
    found.unexamined.push_back("/proc (" + errno_text(errno) + ")");
    return;
  }
  const long self = ::getpid();
  bool client_seen = false;
  while (!found.proof) {
    const struct dirent* e = ::readdir(proc);
    if (!e) break;
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || pid <= 0 || pid == self) continue;
    client_seen = client_seen || is_recorded_client(pid, client);
    if (std::find(done.begin(), done.end(), pid) != done.end()) continue;
    const ProcessIds p = process_ids(pid);
    if (!p.read) continue;
    if (is_ours(p, me)) {
      examine(pid, p, dev, ino, me, client, found);
    } else if (others && other.empty() && shows_lock(pid, dev, ino, me, true) == Shows::Lock) {
      other = user_text(p.uid[1]);
    }
  }
  ::closedir(proc);
  // A client that /proc hides from us, yet ours to signal.
  if (!found.proof && !client_seen && client.pid > 0 && ::kill(client.pid, 0) == 0)
    found.unexamined.push_back("pid " + std::to_string(client.pid) + ", which /proc hides");
}

// /proc/locks as one read gave it (a whole snapshot, `whole`), or as
// several did: the kernel gives it a page a read, and a lock that goes
// meanwhile from an earlier page moves the rest up, so a line may be missed.
std::string read_locks(bool& whole) {
  std::string text;
  whole = false;
  const int fd = ::open("/proc/locks", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[8192];
  int reads = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || text.size() > (1u << 22)) break;
    text.append(buf, static_cast<size_t>(n));
    ++reads;
  }
  ::close(fd);
  whole = reads <= 1;
  return text;
}

// The pids that /proc/locks names as takers of a flock of dev:ino, each
// once, in order. Where the file takes more than one read, the takers of
// several reads are joined: one read in seven missed a held lock's line
// while 300 other locks came and went, eight reads one look in a few
// hundred. A look that still misses it tells a lock let go of (None),
// and the caller tries the lock again.
std::vector<long> lock_takers(dev_t dev, ino_t ino) {
  constexpr int kReads = 8;
  std::vector<long> pids;
  for (int i = 0; i < kReads; ++i) {
    bool whole = false;
    const std::string locks = read_locks(whole);
    size_t at = 0;
    while (at < locks.size()) {
      size_t eol = locks.find('\n', at);
      if (eol == std::string::npos) eol = locks.size();
      const std::string line = locks.substr(at, eol - at);
      at = eol + 1;
      LockLine l;
      if (read_lock_line(line.c_str(), l) && is_flock_of(l, dev, ino)) pids.push_back(l.pid);
    }
    if (whole) break;
  }
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  return pids;
}

// Whether the takers of a flock of dev:ino are no longer `takers`.
bool takers_changed(dev_t dev, ino_t ino, const std::vector<long>& takers) {
  return lock_takers(dev, ino) != takers;
}

// "pid 1 (a), pid 2 (b), pid 3 (c) and 2 more".
std::string listed(const std::vector<std::string>& items) {
  std::string list;
  const size_t shown = std::min<size_t>(items.size(), 3);
  for (size_t i = 0; i < shown; ++i) list += (i == 0 ? "" : ", ") + items[i];
  if (items.size() > shown) list += " and " + std::to_string(items.size() - shown) + " more";
  return list;
}

}  // namespace

LockHolders lock_holders(dev_t dev, ino_t ino, const RecordedClient& client, Looks* looks) {
  using K = LockHolders::Kind;
  // /proc/locks names the process that took each lock: a hint only. One
  // that has ended since may have left it to a child, which it does not
  // name, and its pid to another process; in a pid namespace below the
  // first, a taker that has ended is left out.
  const std::vector<long> takers = lock_takers(dev, ino);
  const uid_t me = ::geteuid();
  HoldersSeen found;
  LockHolders out;
  out.kind = K::None;
  for (const long pid : takers) {
    const Taker t = judge_taker(pid, dev, ino, me, client, found);
    if (t.kind == K::Ours || found.proof) return {K::Ours, "", ""};
    if (t.kind != K::None && (out.kind == K::None || t.kind == K::Unknown)) {
      out.kind = t.kind;
      out.user = t.user;
      out.why = t.why;
    }
  }
  // No taker shows: the lock was let go of since, or in a pid namespace
  // below the first, its taker has ended or runs outside it.
  const bool unseen = takers.empty();
  if (out.kind == K::None && found.strays.empty() && found.unexamined.empty() && !unseen)
    return out;
  // The process that took a lock of ours (a pass that has ended since) may
  // have left it to a child, and its pid to another process. Where no
  // taker shows, a process of another user that we may examine may hold it.
  // Where no taker showed before either, what the look at every process
  // found then holds: a holder that came since took the lock, and shows.
  if (unseen && looks && looks->unseen_found_none && looks->dev == dev && looks->ino == ino)
    return out;
  std::string other;
  scan(dev, ino, me, client, takers, unseen, found, other);
  if (found.proof) return {K::Ours, "", ""};
  // Let go of (a taker judged after it let go and ended, say) while the
  // processes were looked at: nobody to tell.
  if (takers_changed(dev, ino, takers)) return {K::None, "", ""};
  // With no taker to go by, one whose open files cannot be read is said
  // no holder of: the caller tries the lock again.
  if (!found.unexamined.empty() && !unseen) {
    const std::string taken = out.kind == K::Others ? "a process of " + out.user + " took its lock"
                                                    : out.why;
    return {K::Unknown, "",
            taken + ", but the open files of " + listed(found.unexamined) + " of " +
                user_text(me) + " cannot be read"};
  }
  if (!found.strays.empty()) return {K::Strays, "", listed(found.strays)};
  if (!other.empty()) return {K::Others, other, ""};
  // Nothing here holds it: a taker outside this pid namespace, or one let
  // go of (the caller tries the lock again).
  if (unseen && looks) *looks = {true, dev, ino};
  return out;
}

std::string stray_holders_warning(const std::string& path, const std::string& strays) {
  return "WARNING: " + path + " was held by " + strays +
         ", which left the process group of the client that started it and is no client; "
         "replaced by a new file (a client's wrapper should start such a helper with the "
         "client's descriptors above 2 closed)";
}

}  // namespace tq
