#include "common/flagdir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/lockholders.h"
#include "common/log.h"

namespace tq {

static bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// A directory, of another user's or one whose owner may use it; one of our
// own made under a umask that masked the owner's bits (d---------) gets
// them back, what it allows the group and others stays.
bool usable_dir(const std::string& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != ::geteuid() || (st.st_mode & S_IRWXU) == S_IRWXU) return true;
  ::chmod(p.c_str(), (st.st_mode & 07777) | S_IRWXU);
  return true;
}

// Every missing component with `mode` less the umask; the last one, when
// this call made the path, set to `last` exactly unless that is 0.
std::string make_path(const std::string& path, mode_t mode, mode_t last) {
  if (path.empty()) return "mkdir : " + errno_text(ENOENT);
  if (usable_dir(path)) return {};
  size_t pos = 0;
  for (;;) {
    pos = path.find('/', pos + 1);
    std::string part = path.substr(0, pos);
    if (!part.empty() && !usable_dir(part)) {
      if (::mkdir(part.c_str(), mode) != 0) {
        // The mkdir's own cause: the stat below would put its own in errno.
        int e = errno;
        if (!is_dir(part)) return "mkdir " + part + ": " + errno_text(e);
      }
    }
    if (pos == std::string::npos) break;
  }
  if (last != 0) ::chmod(path.c_str(), last);
  return {};
}

}  // namespace

std::string make_dirs(const std::string& path) { return make_path(path, 0777, 0); }

std::string make_flag_dir(const std::string& path) { return make_path(path, 0775, 03775); }

namespace {

// The path with its trailing "/" and "/." cut: the entry that it names
// itself, which a look through it would follow when it is a link.
std::string named_entry(std::string dir) {
  for (;;) {
    if (dir.size() > 1 && dir.back() == '/') {
      dir.pop_back();
    } else if (dir.size() > 2 && dir.compare(dir.size() - 2, 2, "/.") == 0) {
      dir.resize(dir.size() - 2);
    } else if (dir.size() == 2 && dir == "/.") {
      dir = "/";
    } else {
      return dir;
    }
  }
}

}  // namespace

std::string check_flagdir(const std::string& dir) {
  struct stat st {};
  if (::lstat(named_entry(dir).c_str(), &st) != 0) return dir + ": " + errno_text(errno);
  if (S_ISLNK(st.st_mode)) return dir + " is a symbolic link";
  if (!S_ISDIR(st.st_mode)) return dir + " is not a directory";
  // Sticky or not: anyone could plant a lock file there before us.
  if (st.st_mode & S_IWOTH) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return dir + " is writable by others (mode " + mode + ")";
  }
  return {};
}

FlagSnapshot take_snapshot(const std::string& dir, const std::vector<std::string>& paths) {
  FlagSnapshot snap;
  const std::string head = dir + "/";
  for (const auto& p : paths) {
    if (p.size() <= head.size() || p.compare(0, head.size(), head) != 0) continue;
    const std::string_view name = std::string_view(p).substr(head.size());
    if (name[0] == '.' || name.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos)
      continue;
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_mtime == 0) continue;
    snap[p] = static_cast<long>(st.st_mtime);
  }
  return snap;
}

bool present(const FlagSnapshot& s, const std::string& path) {
  auto it = s.find(path);
  return it != s.end() && it->second != 0;
}

namespace {

const char* kind_of(mode_t m) {
  if (S_ISLNK(m)) return "a symbolic link";
  if (S_ISDIR(m)) return "a directory";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISSOCK(m)) return "a socket";
  if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
  return "a file";
}

// "a FIFO owned by www-data", "a file with 2 links owned by uid 1234": what
// the administrator needs to know whom to ask.
std::string what_is(const struct stat& st) {
  std::string what = kind_of(st.st_mode);
  if (S_ISREG(st.st_mode) && st.st_nlink != 1)
    what += " with " + std::to_string(st.st_nlink) + " links";
  const passwd* pw = ::getpwuid(st.st_uid);
  return what + " owned by " + (pw ? std::string(pw->pw_name) : "uid " + std::to_string(st.st_uid));
}

bool usable(const struct stat& st, const FileRules& rules) {
  const bool kind = S_ISREG(st.st_mode) ||
                    (rules.any_kind && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)));
  const uid_t me = ::geteuid();
  return kind && (!rules.one_link || !S_ISREG(st.st_mode) || st.st_nlink == 1) &&
         (!rules.own_only || st.st_uid == me) &&
         (rules.trusted_owner < 0 || st.st_uid == me || st.st_uid == 0 ||
          st.st_uid == static_cast<uid_t>(rules.trusted_owner));
}

// A file of our own that its owner may not open (made under a umask that
// masked the owner's bits) gets the owner's bits of `perm` back; what it
// allows the group and others stays. True when it was mended.
bool mend_owner_bits(const std::string& path, unsigned perm, const FileRules& rules) {
  struct stat st {};
  const int found = rules.follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  const mode_t owner = static_cast<mode_t>(perm) & S_IRWXU;
  if (found != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & owner) == owner)
    return false;
  return ::fchmodat(AT_FDCWD, path.c_str(), (st.st_mode & 07777) | owner,
                    rules.follow_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

// The pid a run file holds: its leading digits, "unknown" without any.
std::string run_file_pid(int fd) {
  char buf[24];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  std::string pid;
  for (ssize_t i = 0; i < n && buf[i] >= '0' && buf[i] <= '9'; ++i) pid += buf[i];
  return pid.empty() ? "unknown" : pid;
}

}  // namespace

FlagFile open_checked_file(const std::string& path, int flags, unsigned perm,
                           const FileRules& rules) {
  FlagFile f;
  // O_NONBLOCK: a FIFO put there answers at once instead of waiting for a
  // writer or reader that never comes.
  const int how = flags | O_NONBLOCK | O_CLOEXEC | (rules.follow_link ? 0 : O_NOFOLLOW);
  int fd = ::open(path.c_str(), how, perm);
  if (fd < 0 && errno == EACCES && mend_owner_bits(path, perm, rules))
    fd = ::open(path.c_str(), how, perm);
  struct stat st {};
  auto refuse = [&] {
    f.what = what_is(st);
    f.refused = "refusing " + path + ": " + f.what;
  };
  if (fd < 0) {
    f.err = errno;
    // A link (ELOOP), a FIFO without a reader (ENXIO), another user's file
    // (EACCES), ...: said as what it is.
    const int found = rules.follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (found == 0 && (!usable(st, rules) || f.err == ENXIO)) refuse();
    return f;
  }
  if (::fstat(fd, &st) != 0 || !usable(st, rules)) {
    f.err = EPERM;
    refuse();
    ::close(fd);
    return f;
  }
  f.fd.reset(fd);
  return f;
}

FlagFile open_flag_file(const std::string& path, int flags, unsigned perm, bool own_only) {
  return open_checked_file(path, flags, perm, {.own_only = own_only});
}

bool others_may_write(const std::string& dir, uid_t* owner) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (owner) *owner = st.st_uid;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return true;
  return st.st_uid != ::geteuid() && st.st_uid != 0 && (st.st_mode & S_IWUSR);
}

namespace {

// Whether the file open at `fd` is still the one at `path`: another pass
// may have replaced it between our open and our lock.
bool still_named(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace

namespace {

bool wider_than(int fd, unsigned perm) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && (st.st_mode & 07777 & ~static_cast<mode_t>(perm)) != 0;
}

LockHolders holders_of(int fd, ClientOf client_of) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {LockHolders::Kind::Unknown, "", "it cannot be examined: " +
                                                                       errno_text(errno)};
  return lock_holders(st.st_dev, st.st_ino, client_of ? client_of(fd) : RecordedClient{});
}

bool swap_names(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// A pass that waits for a holder of ours to let go of a file that no pass
// keeps (it finds the name changed, or replaces the file): 5 ms at a time,
// 2 s in all.
constexpr int kWaits = 400;
void pause_a_moment() { ::usleep(5000); }

// A new file that takes a name in place of another records the side name
// where the other one went, "side <name>\n", until its replacement is
// done: whoever takes the lock at the name next puts right what a killed
// replacement, or one that crossed another, left (settle).
constexpr std::string_view kSide = "side ";

std::string base_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The side name that the file open at `fd` records for `path`; "" for none.
std::string recorded_side(int fd, const std::string& path) {
  char buf[512];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= static_cast<ssize_t>(kSide.size()) || std::string_view(buf, kSide.size()) != kSide)
    return "";
  std::string name(buf + kSide.size(), static_cast<size_t>(n) - kSide.size());
  if (!name.empty() && name.back() == '\n') name.pop_back();
  // Only a name that a replacement of this very file makes: mkostemp's.
  const std::string base = base_of(path) + ".";
  if (name.size() != base.size() + 6 || name.compare(0, base.size(), base) != 0) return "";
  for (size_t i = base.size(); i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return "";
  return path.substr(0, path.size() - base_of(path).size()) + name;
}

// Empties the record of the file open at `fd`, the one at `path`, opened
// for reading alone perhaps.
void clear_record(int fd, const std::string& path) {
  if (::ftruncate(fd, 0) == 0) return;
  const Fd w(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat a {}, b {};
  if (w.valid() && ::fstat(w.get(), &a) == 0 && ::fstat(fd, &b) == 0 && a.st_dev == b.st_dev &&
      a.st_ino == b.st_ino) {
    [[maybe_unused]] int cut = ::ftruncate(w.get(), 0);
  }
}

enum class Swap { Done, Again, Busy, Unproven, Failed };
struct Replacement {
  Swap result = Swap::Failed;
  int err = 0;      // Failed
  std::string why;  // Unproven
};

// Puts `found`, the file at `path`, aside: only processes of other users
// hold it, or this pass itself does (a file of ours wider than `perm`). A
// new file of ours, created exclusively under a side name of its own
// (mkostemp: no name another user could take first), locked and recording
// that name, takes the name in one step (RENAME_EXCHANGE); the file found,
// now under the side name, is removed. A pass that crossed us took the
// name first: the names are swapped back. One of ours that holds `found`
// for a moment (it lets go as it finds the name changed) is waited for;
// one that keeps it, a pass that runs with it, keeps it: swapped back.
// Done: `l.fd` holds the new file's lock.
Replacement put_aside(const std::string& path, int found, unsigned perm, ClientOf client_of,
                      FileLock& l, int& waits) {
  std::string side = path + ".XXXXXX";
  Fd fresh(::mkostemp(side.data(), O_CLOEXEC));
  if (!fresh.valid()) return {Swap::Failed, errno, ""};
  const int nfd = fresh.get();
  auto drop = [&] {
    if (still_named(nfd, side)) ::unlink(side.c_str());
  };
  const std::string record = std::string(kSide) + base_of(side) + "\n";
  errno = ENOSPC;
  if ((perm != 0600 && ::fchmod(nfd, perm) != 0) || ::flock(nfd, LOCK_EX | LOCK_NB) != 0 ||
      ::pwrite(nfd, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
    const int e = errno;
    drop();
    return {Swap::Failed, e, ""};
  }
  if (!still_named(found, path)) {
    drop();
    return {Swap::Again, 0, ""};
  }
  if (!swap_names(side, path)) {
    const int e = errno;
    drop();
    return {Swap::Failed, e, ""};
  }
  auto swap_back = [&](Replacement r) {
    swap_names(side, path);
    drop();
    return r;
  };
  if (!still_named(found, side)) return swap_back({Swap::Again, 0, ""});
  for (;;) {
    if (::flock(found, LOCK_EX | LOCK_NB) == 0) break;
    const LockHolders h = holders_of(found, client_of);
    if (h.kind == LockHolders::Kind::Others) break;
    if (h.kind == LockHolders::Kind::Unknown) return swap_back({Swap::Unproven, 0, h.why});
    // One of ours that lets go soon, or a holder gone before the look: the
    // lock is tried again, a bounded number of times.
    if (waits >= kWaits) return swap_back({Swap::Busy, 0, ""});
    ++waits;
    if (h.kind == LockHolders::Kind::Ours) pause_a_moment();
  }
  if (still_named(found, side)) ::unlink(side.c_str());
  clear_record(nfd, path);
  l.fd = std::move(fresh);
  return {Swap::Done, 0, ""};
}

enum class Settle { Clean, Restored };

// Before the pass that holds the file at `path` (open at `held`) runs:
// what a replacement that did not end left (killed, or crossed by
// another), along the side names that the records name from the file
// held. A file there that only other users hold, or nobody, is the file
// put aside or a new one never used: removed. One that a process of ours
// holds, or whose holder cannot be told, is a pass's lock that a crossing
// replacement moved aside: it gets the name back (Restored), and this
// pass looks again.
Settle settle(const std::string& path, int held, ClientOf client_of, unsigned perm) {
  std::string side = recorded_side(held, path);
  if (side.empty()) return Settle::Clean;
  std::vector<std::pair<std::string, Fd>> left;  // let go, held by us now, or others'
  Settle result = Settle::Clean;
  // A chain is as long as the replacements that crossed: a few at most.
  for (int step = 0; !side.empty() && step < 16; ++step) {
    FlagFile f = open_flag_file(side, O_RDONLY, 0, true);
    if (!f.fd.valid()) break;  // removed, or none of ours: nothing of a replacement
    const int fd = f.fd.get();
    bool seen = false;
    for (const auto& [name, was] : left) seen = seen || name == side;
    if (seen || still_named(fd, path)) break;
    bool ours = false;
    // A holder gone between the lock and the look is looked for again; a
    // lock that fails for another reason tells nothing of its holder.
    for (int tries = 0; ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++tries) {
      const LockHolders h = errno == EWOULDBLOCK ? holders_of(fd, client_of) : LockHolders{};
      if (h.kind == LockHolders::Kind::None && tries < kWaits) continue;
      ours = h.kind != LockHolders::Kind::Others;
      break;
    }
    if (ours) {
      if (swap_names(side, path)) {
        result = Settle::Restored;
        if (still_named(held, side)) ::unlink(side.c_str());
      }
      break;
    }
    // Only a new file of ours records a side name: the file put aside may
    // be one the other user could write.
    const std::string next = wider_than(fd, perm) ? "" : recorded_side(fd, path);
    left.emplace_back(side, std::move(f.fd));
    side = next;
  }
  for (const auto& [name, fd] : left)
    if (still_named(fd.get(), name)) ::unlink(name.c_str());
  if (result == Settle::Clean) clear_record(held, path);
  return result;
}

}  // namespace

std::string foreign_holder_warning(const std::string& path, const std::string& user) {
  return "WARNING: " + path + " was held by a process of " + user +
         ", which is no pass; replaced by a new file";
}

std::string unproven_holder_error(const std::string& path, const std::string& why,
                                  const std::string& outcome) {
  return "ERROR: " + path + " is held, and its holder cannot be proven to be another user's: " +
         why + "; " + outcome + " until it is let go (as root, fuser -v " + path +
         " names the processes that hold it)";
}

FileLock lock_file_now(const std::string& path, int flags, unsigned perm, ClientOf client_of) {
  FileLock l;
  int waits = 0;
  auto busy = [&](FlagFile& f, const std::string& why) {
    l.err = EWOULDBLOCK;
    l.busy = true;
    l.unproven = why;
    // The file found held stays open, for its record.
    l.fd = std::move(f.fd);
    return std::move(l);
  };
  // A round that does not end finds the name changed under it, by a pass
  // that replaced the file (or waits a moment for one that replaces it); a
  // name that keeps changing is as good as busy.
  for (int round = 0; round < 64 + kWaits; ++round) {
    FlagFile f = open_flag_file(path, flags | O_CREAT, perm, true);
    if (!f.fd.valid()) {
      l.err = f.err;
      l.refused = f.refused;
      return l;
    }
    const int fd = f.fd.get();
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0 && errno != EWOULDBLOCK) {
      l.err = errno;
      return l;
    }
    if (!still_named(fd, path)) continue;
    if (rc != 0) {
      const LockHolders h = holders_of(fd, client_of);
      switch (h.kind) {
        case LockHolders::Kind::None:
          continue;
        case LockHolders::Kind::Unknown:
          return busy(f, h.why);
        case LockHolders::Kind::Ours:
          // No pass keeps a file wider than ours: one that replaces it
          // holds it for a moment.
          if (waits < kWaits && wider_than(fd, perm)) {
            ++waits;
            pause_a_moment();
            continue;
          }
          return busy(f, "");
        case LockHolders::Kind::Others:
          break;
      }
      const Replacement r = put_aside(path, fd, perm, client_of, l, waits);
      if (r.result == Swap::Done) {
        l.err = 0;
        l.foreign_holder = h.user;
        return l;
      }
      if (r.result == Swap::Again) continue;
      if (r.result == Swap::Failed) {
        l.err = r.err;
        l.refused = "could not replace " + path + ", held by a process of " + h.user + ": " +
                    errno_text(r.err);
        return l;
      }
      return busy(f, r.why);
    }
    if (settle(path, fd, client_of, perm) == Settle::Restored) continue;
    if (wider_than(fd, perm)) {
      // Narrowing it would take back no descriptor opened before: a new
      // file takes its name, and whoever opened it before finds it no
      // longer named once it holds the lock.
      const Replacement r = put_aside(path, fd, perm, client_of, l, waits);
      if (r.result == Swap::Done) {
        l.err = 0;
        return l;
      }
      // Where no name can be exchanged, none crosses this: removed under
      // its lock, made anew.
      if (r.result == Swap::Failed && still_named(fd, path) && ::unlink(path.c_str()) != 0) {
        l.err = errno;
        return l;
      }
      continue;
    }
    l.err = 0;
    l.fd = std::move(f.fd);
    return l;
  }
  l.err = EBUSY;
  return l;
}

RunFileOutcome take_run_file(const std::string& path, const std::string& lock_path, long now) {
  RunFileOutcome out;
  // A pass's open files are there for the next pass to read, however it
  // was started (a program its user may not read starts undumpable): a
  // process of our user whose open files cannot be read is then no pass.
  // Never for a set-user-ID or set-group-ID start, whose rights a trace
  // would hand to the user.
  if (::getauxval(AT_SECURE) == 0) ::prctl(PR_SET_DUMPABLE, 1);
  // Read access is enough to lock, so nobody else may open it at all: a
  // shared lock of the web server's user would hold every pass off.
  FileLock l = lock_file_now(lock_path, O_RDONLY, 0600);
  out.foreign_holder = l.foreign_holder;
  out.unproven = l.unproven;
  if (!l.refused.empty()) {
    out.result = RunFile::Refused;
    out.refused = l.refused;
    return out;
  }
  if (l.busy) {
    l.fd.reset();
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        now - static_cast<long>(st.st_mtime) >= 1500)
      out.held_age = now - static_cast<long>(st.st_mtime);
    out.result = RunFile::Busy;
    return out;
  }
  if (!l.fd.valid()) {
    out.result = RunFile::CreateFailed;
    out.create_errno = l.err;
    out.failed_path = lock_path;
    return out;
  }
  // The lock goes with `l`.
  auto give_up = [&](RunFile r) {
    out.result = r;
    return std::move(out);
  };
  FlagFile earlier = open_flag_file(path, O_RDONLY, 0, true);
  if (!earlier.refused.empty()) {
    out.refused = earlier.refused;
    return give_up(RunFile::Refused);
  }
  if (earlier.fd.valid()) {
    // Every pass holds the lock while it runs, so a run file under a free
    // lock is the leftover of a pass that was killed (or of a reboot),
    // however young: take it over now rather than lose the next passes.
    struct stat st {};
    ::fstat(earlier.fd.get(), &st);
    out.taken_over = true;
    out.earlier_age = now - static_cast<long>(st.st_mtime);
    out.earlier_pid = run_file_pid(earlier.fd.get());
    earlier.fd.reset();
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
      out.remove_errno = errno;
      // The pass runs without a run file, yet still under the lock.
      out.lock_fd = std::move(l.fd);
      out.result = RunFile::NotTaken;
      return out;
    }
  }
  const Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    int e = errno;
    // A pass that does not take the lock took it first (or a link is
    // planted there).
    if (e == EEXIST || e == ELOOP) return give_up(RunFile::Busy);
    out.create_errno = e;
    out.failed_path = path;
    return give_up(RunFile::CreateFailed);
  }
  struct stat mine {};
  ::fstat(fd.get(), &mine);
  out.dev = static_cast<unsigned long long>(mine.st_dev);
  out.ino = static_cast<unsigned long long>(mine.st_ino);
  std::string pid = std::to_string(::getpid()) + "\n";
  ssize_t n = ::write(fd.get(), pid.data(), pid.size());
  if (n != static_cast<ssize_t>(pid.size())) {
    // The lock keeps other passes out; only a later take-over's line
    // lacks the pid. A part of it would name another process.
    out.pid_errno = n < 0 ? errno : ENOSPC;
    if (n > 0) {
      [[maybe_unused]] int cut = ::ftruncate(fd.get(), 0);
    }
  }
  out.lock_fd = std::move(l.fd);
  out.result = RunFile::Taken;
  return out;
}

}  // namespace tq

namespace tq {

std::string create_lock_file(const std::string& path, FlagSnapshot& snap, long now) {
  const FlagFile f = open_flag_file(path, O_WRONLY | O_CREAT, 0644, true);
  if (!f.refused.empty()) return f.refused;
  if (!f.fd.valid()) {
    struct stat st {};
    const bool there = ::lstat(path.c_str(), &st) == 0;
    return std::string(there ? "could not open lock file " : "could not create lock file ") +
           path + ": " + errno_text(f.err);
  }
  // Emptied and dated only once it is known to be ours: its time is what
  // the probes read.
  [[maybe_unused]] int emptied = ::ftruncate(f.fd.get(), 0);
  ::futimens(f.fd.get(), nullptr);
  snap[path] = now;
  return {};
}

void remove_lock_file(const std::string& path, FlagSnapshot& snap) {
  if (!present(snap, path)) return;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.c_str()) == 0)
    snap[path] = 0;
}

}  // namespace tq
