#include "common/filelock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/flagdir.h"
#include "common/log.h"

namespace tq {

namespace {

// Whether the file open at `fd` is still the one at `path`: another pass
// may have replaced it between our open and our lock.
bool still_named(int fd, const std::string& path) {
  struct stat held {}, named {};
  return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

// What makes the file open at `fd` an older version's: modes wider than
// `perm` ("mode 0664"), or a second name ("2 links"); "" for neither. No
// pass keeps such a file, and what it records is no proof: another user
// may have written it, or may hold it through a name of its own.
std::string older_file(int fd, unsigned perm) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return "";
  if ((st.st_mode & 07777 & ~static_cast<mode_t>(perm)) != 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "mode %04o", static_cast<unsigned>(st.st_mode & 07777));
    return mode;
  }
  if (st.st_nlink > 1) return std::to_string(st.st_nlink) + " links";
  return "";
}

LockHolders holders_of(int fd, ClientOf client_of) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {LockHolders::Kind::Unknown, "", "it cannot be examined: " +
                                                                       errno_text(errno)};
  return lock_holders(st.st_dev, st.st_ino, client_of ? client_of(fd) : RecordedClient{});
}

// Why a lock keeps failing while /proc/locks names nobody: the kernel
// leaves a lock taken outside this pid namespace out of it.
const char* const kUnseenTaker = "the process that took its lock is outside this pid namespace";

bool swap_names(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// The bound of the three loops that try a lock again. lock_file_now's
// rounds (64 more for names that change under it) and settle's look again
// at once, for a holder gone before the look; put_aside's does too, and
// waits 5 ms at a time (2 s in all) for a pass of ours that lets go of the
// file put aside as it finds the name changed.
constexpr int kWaits = 400;
void pause_a_moment() { ::usleep(5000); }

// A new file that takes a name in place of another records the side name
// where the other one went, "side <name>\n", until its replacement is
// done: whoever takes the lock at the name next puts right what a killed
// replacement, or one that crossed another, left (settle). A new file
// still under its side name records its own name: the next replacement
// removes it (sweep_leftovers).
constexpr std::string_view kSide = "side ";
// What a side name adds to the file's name: "." and six letters or digits.
constexpr size_t kSideLetters = 6;

std::string base_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dir_of(const std::string& path) {
  return path.substr(0, path.size() - base_of(path).size());
}

// Whether `name` is a side name of the file named `base`.
bool is_side_name(std::string_view name, const std::string& base) {
  if (name.size() != base.size() + 1 + kSideLetters || name.compare(0, base.size(), base) != 0 ||
      name[base.size()] != '.')
    return false;
  for (size_t i = base.size() + 1; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

// The side name that the file open at `fd` records for `path`; "" for none.
std::string recorded_side(int fd, const std::string& path) {
  char buf[512];
  const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  if (n <= static_cast<ssize_t>(kSide.size()) || std::string_view(buf, kSide.size()) != kSide)
    return "";
  std::string name(buf + kSide.size(), static_cast<size_t>(n) - kSide.size());
  if (!name.empty() && name.back() == '\n') name.pop_back();
  // Only a name that a replacement of this very file makes.
  if (!is_side_name(name, base_of(path))) return "";
  return dir_of(path) + name;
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

// Removes the new files that killed replacements of `path` left under
// their side names before the exchange: a file of ours whose record names
// itself and whose lock is free. A replacement under way holds its new
// file's lock from before it is named.
void sweep_leftovers(const std::string& path) {
  const std::string dir = dir_of(path), base = base_of(path);
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (const struct dirent* e = ::readdir(d))
    if (is_side_name(e->d_name, base)) names.push_back(dir + e->d_name);
  ::closedir(d);
  for (const std::string& name : names) {
    const FlagFile f = open_flag_file(name, O_RDONLY, 0, true);
    if (f.fd.valid() && ::flock(f.fd.get(), LOCK_EX | LOCK_NB) == 0 &&
        recorded_side(f.fd.get(), path) == name && still_named(f.fd.get(), name))
      ::unlink(name.c_str());
  }
}

// Six letters or digits, as mkostemp picks them.
std::string side_letters() {
  static const char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char r[kSideLetters];
  if (::getrandom(r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    unsigned long long x = static_cast<unsigned long long>(t.tv_nsec) ^
                           (static_cast<unsigned long long>(::getpid()) << 32);
    for (unsigned char& c : r) c = static_cast<unsigned char>(x >>= 5);
  }
  std::string s;
  for (const unsigned char c : r) s += kAlnum[c % (sizeof kAlnum - 1)];
  return s;
}

// A new file of ours for `path` (mode `perm`, close-on-exec), locked and
// recording its own side name before it gets that name, so that a killed
// pass leaves none that the next replacement could take for one under way.
// The name is taken exclusively: none that another user could take first.
// Where the file system makes no unnamed file, mkostemp names it first.
Fd new_side_file(const std::string& path, unsigned perm, std::string& side, int& err) {
  const std::string dir = dir_of(path);
  auto record = [&](int fd) {
    const std::string text = std::string(kSide) + base_of(side) + "\n";
    return ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  };
  Fd fresh(::open(dir.empty() ? "." : dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  errno = ENOSPC;
  if (fresh.valid()) {
    const int fd = fresh.get();
    if (::fchmod(fd, perm) != 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      err = errno;
      return Fd();
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    for (int tries = 0; tries < 100; ++tries) {
      side = path + "." + side_letters();
      if (!record(fd)) break;
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, side.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return fresh;
      if (errno != EEXIST) break;
    }
    err = errno;
    return Fd();
  }
  side = path + ".XXXXXX";
  fresh.reset(::mkostemp(side.data(), O_CLOEXEC));
  if (!fresh.valid()) {
    err = errno;
    return fresh;
  }
  errno = ENOSPC;
  if ((perm != 0600 && ::fchmod(fresh.get(), perm) != 0) ||
      ::flock(fresh.get(), LOCK_EX | LOCK_NB) != 0 || !record(fresh.get())) {
    err = errno;
    if (still_named(fresh.get(), side)) ::unlink(side.c_str());
    return Fd();
  }
  return fresh;
}

enum class Swap { Done, Again, Busy, Unproven, Failed };
struct Replacement {
  Swap result = Swap::Failed;
  int err = 0;      // Failed
  std::string why;  // Unproven
};

// Puts `found`, the file at `path`, aside: only processes of other users
// hold it, or this pass itself does (a file of ours wider than `perm`), or
// it is an `older` version's file that no proven pass of ours holds. A new
// file of ours (new_side_file) takes the name in one step
// (RENAME_EXCHANGE); the file found, now under the side name, is removed.
// A pass that crossed us took the name first: the names are swapped back.
// One of ours that holds `found` for a moment (it lets go as it finds the
// name changed) is waited for; one that keeps it, a pass that runs with
// it, keeps it: swapped back. Done: `l.fd` holds the new file's lock.
Replacement put_aside(const std::string& path, int found, unsigned perm, bool older,
                      ClientOf client_of, FileLock& l, int& waits) {
  sweep_leftovers(path);
  std::string side;
  int err = 0;
  Fd fresh = new_side_file(path, perm, side, err);
  if (!fresh.valid()) return {Swap::Failed, err, ""};
  const int nfd = fresh.get();
  auto drop = [&] {
    if (still_named(nfd, side)) ::unlink(side.c_str());
  };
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
  for (int tries = 0;; ++tries) {
    if (::flock(found, LOCK_EX | LOCK_NB) == 0) break;
    const LockHolders h = holders_of(found, older ? nullptr : client_of);
    if (h.kind == LockHolders::Kind::Others || h.kind == LockHolders::Kind::Strays) break;
    if (h.kind == LockHolders::Kind::Ours) {
      if (waits >= kWaits) return swap_back({Swap::Busy, 0, ""});
      ++waits;
      pause_a_moment();
      continue;
    }
    // Only a proven pass or client of ours keeps an older file.
    if (older) break;
    if (h.kind == LockHolders::Kind::Unknown) return swap_back({Swap::Unproven, 0, h.why});
    // A holder gone before the look is looked for again; one never seen
    // took the lock outside this pid namespace.
    if (tries >= kWaits) return swap_back({Swap::Unproven, 0, kUnseenTaker});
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
// held. A file there that only other users hold, or nobody, or an older
// version's file, is the file put aside or a new one never used: removed.
// One of ours that a process of ours holds, or whose holder cannot be
// told, is a pass's lock that a crossing replacement moved aside: it gets
// the name back (Restored), and this pass looks again.
Settle settle(const std::string& path, int held, ClientOf client_of, unsigned perm) {
  std::string side = recorded_side(held, path);
  if (side.empty()) return Settle::Clean;
  std::vector<std::pair<std::string, Fd>> left;  // let go, held by us now, or others'
  Settle result = Settle::Clean;
  // A chain is as long as the replacements that crossed: a few at most.
  for (int step = 0; !side.empty() && step < 16; ++step) {
    FlagFile f = open_checked_file(side, O_RDONLY, 0, {.one_link = false, .own_only = true});
    if (!f.fd.valid()) break;  // removed, or none of ours: nothing of a replacement
    const int fd = f.fd.get();
    bool seen = false;
    for (const auto& [name, was] : left) seen = seen || name == side;
    if (seen || still_named(fd, path)) break;
    // Only a new file of ours records a side name, or is a pass's lock.
    const bool older = !older_file(fd, perm).empty();
    bool ours = false;
    // A holder gone between the lock and the look is looked for again; a
    // lock that fails for another reason tells nothing of its holder.
    for (int tries = 0; !older && ::flock(fd, LOCK_EX | LOCK_NB) != 0; ++tries) {
      const LockHolders h = errno == EWOULDBLOCK ? holders_of(fd, client_of) : LockHolders{};
      if (h.kind == LockHolders::Kind::None && tries < kWaits) continue;
      ours = h.kind != LockHolders::Kind::Others && h.kind != LockHolders::Kind::Strays;
      break;
    }
    if (ours) {
      if (swap_names(side, path)) {
        result = Settle::Restored;
        if (still_named(held, side)) ::unlink(side.c_str());
      }
      break;
    }
    const std::string next = older ? "" : recorded_side(fd, path);
    left.emplace_back(side, std::move(f.fd));
    side = next;
  }
  for (const auto& [name, fd] : left)
    if (still_named(fd.get(), name)) ::unlink(name.c_str());
  if (result == Settle::Clean) clear_record(held, path);
  return result;
}

// The WARNING for a lock of `path` taken in place of a file that a process
// of `user` held.
std::string foreign_holder_warning(const std::string& path, const std::string& user) {
  return "WARNING: " + path + " was held by a process of " + user +
         ", which is no pass; replaced by a new file";
}

// The WARNING for a lock of `path` taken in place of an `older` version's
// file that a holder held which is no proven pass or client: `why` what
// was found.
std::string older_holder_warning(const std::string& path, const std::string& older,
                                 const std::string& why) {
  return "WARNING: " + path + " (an older version's file, " + older +
         ") was held, and its holder is no proven pass or client: " + why +
         "; replaced by a new file";
}

}  // namespace

std::string unproven_holder_error(const std::string& path, const std::string& why,
                                  const std::string& outcome) {
  return "ERROR: " + path + " is held, and its holder cannot be proven to be another user's: " +
         why + "; " + outcome + " until it is let go (as root, fuser -v " + path +
         " names the processes that hold it)";
}

FileLock lock_file_now(const std::string& path, int flags, unsigned perm, ClientOf client_of) {
  FileLock l;
  int waits = 0, unseen = 0;
  auto busy = [&](FlagFile& f, const std::string& why) {
    l.err = EWOULDBLOCK;
    l.busy = true;
    l.unproven = why;
    // The file found held stays open, for its record.
    l.fd = std::move(f.fd);
    return std::move(l);
  };
  // A round that does not end finds the name changed under it, by a pass
  // that replaced the file, or its holder gone before the look; a name that
  // keeps changing is as good as busy.
  for (int round = 0; round < 64 + kWaits; ++round) {
    // A second name is an older version's file to replace, as a wider one.
    FlagFile f =
        open_checked_file(path, flags | O_CREAT, perm, {.one_link = false, .own_only = true});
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
    const std::string older = older_file(fd, perm);
    if (rc != 0) {
      LockHolders h = holders_of(fd, older.empty() ? client_of : nullptr);
      if (h.kind == LockHolders::Kind::None) {
        if (++unseen < kWaits) continue;
        h = {LockHolders::Kind::Unknown, "", kUnseenTaker};
      }
      // Only a pass or client of ours, proven by its own process, keeps
      // others out of an older version's file; of ours, also one that
      // cannot be told from them.
      if (h.kind == LockHolders::Kind::Ours) return busy(f, "");
      if (h.kind == LockHolders::Kind::Unknown && older.empty()) return busy(f, h.why);
      const Replacement r = put_aside(path, fd, perm, !older.empty(), client_of, l, waits);
      const std::string holder = h.kind == LockHolders::Kind::Others
                                     ? "a process of " + h.user
                                     : "a process that is no proven pass (" + h.why + ")";
      if (r.result == Swap::Done) {
        l.err = 0;
        l.replaced = h.kind == LockHolders::Kind::Others   ? foreign_holder_warning(path, h.user)
                     : h.kind == LockHolders::Kind::Strays ? stray_holders_warning(path, h.why)
                                                           : older_holder_warning(path, older, h.why);
        return l;
      }
      if (r.result == Swap::Again) continue;
      if (r.result == Swap::Failed) {
        l.err = r.err;
        l.refused = "could not replace " + path + ", held by " + holder + ": " + errno_text(r.err);
        return l;
      }
      return busy(f, r.why);
    }
    if (older.empty() && settle(path, fd, client_of, perm) == Settle::Restored) continue;
    if (!older.empty()) {
      // Narrowing it would take back no descriptor opened before, nor a
      // name of another user's: a new file takes its name, and whoever
      // opened it before finds it no longer named once it holds the lock.
      const Replacement r = put_aside(path, fd, perm, true, client_of, l, waits);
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

}  // namespace tq
