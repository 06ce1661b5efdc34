#include "common/flagdir/filelock.h"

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
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/flagdir/flagdir.h"
#include "common/log/log.h"
#include "common/text/text.h"

namespace tq {

namespace {

// What makes the file open at `fd` an older version's: modes wider than
// `perm` ("mode 0664"), or a second name ("2 links"); "" for neither. No
// pass keeps such a file, so it is replaced whether it is held or not:
// narrowing it would take back no descriptor opened before, nor a name of
// another user's.
std::string older_version_reason(int fd, unsigned perm) {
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

// Who holds the lock of the file open at `fd`. What an older version's
// file records is no proof (another user may have written it, or holds it
// through a name of its own): its record is never read, so only a pass or
// client of ours proven by its own process keeps others out of it. A wait
// that looks again carries its `looks` (lock_holders).
LockHolders holders_of(int fd, bool older, ClientOf client_of, Looks* looks = nullptr) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {LockHolders::Kind::Unknown, "", "it cannot be examined: " +
                                                                       errno_text(errno)};
  return lock_holders(st.st_dev, st.st_ino,
                      client_of && !older ? client_of(fd) : RecordedClient{}, looks);
}

// How often kept_by_none waits, 5 ms at a time (2 s in all), for a pass of
// ours that lets go of the file put aside as it finds the name changed;
// the replacements of one lock share the count. lock_file_now's rounds,
// which look again at once at a name that changes under them, end after
// as many and 64 more.
constexpr int kWaits = 400;
void pause_a_moment() { ::usleep(5000); }
// A lock still taken while no look finds a holder (one gone just before
// the look, or one outside this pid namespace, which /proc/locks leaves
// out) is tried again this many times, 5 ms apart (0.1 s in all); the
// look at every process that it needs is made once (Looks).
constexpr int kUnseenTries = 20;
// Whether a lock whose holder no look found is to be tried again: true,
// after the pause, for its first kUnseenTries tries (counted in `unseen`).
bool try_unseen_again(int& unseen) {
  if (++unseen > kUnseenTries) return false;
  pause_a_moment();
  return true;
}

// A new file that takes a name in place of another records the side name
// where the other one went, "side <name>\n", until its replacement is
// done: whoever takes the lock at the name next puts right what a killed
// replacement, or one that crossed another, left (settle). A new file
// still under its side name records its own name.
constexpr std::string_view kSide = "side ";
// What a side name adds to the file's name: "." and six letters or digits.
constexpr size_t kSideLetters = 6;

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
  return beside(path, name);
}

// Empties the record of the file open at `fd`, the one at `path`, opened
// for reading alone perhaps.
void clear_record(int fd, const std::string& path) {
  if (::ftruncate(fd, 0) == 0) return;
  const Fd w(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat a {}, b {};
  if (w.valid() && ::fstat(w.get(), &a) == 0 && ::fstat(fd, &b) == 0 && same_file(a, b)) {
    [[maybe_unused]] int cut = ::ftruncate(w.get(), 0);
  }
}

constexpr char kAlnum[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The side name that a replacement of the file `of` at `path` takes first:
// one told by that file itself, so that whoever next takes its lock finds
// with one look what a replacement killed before its exchange left
// (remove_if_left), even once there is no reason to replace it any more.
std::string first_side_name(const std::string& path, const struct stat& of) {
  return side_name_of(path, static_cast<unsigned long long>(of.st_ino) * 0x9E3779B97F4A7C15ULL ^
                                static_cast<unsigned long long>(of.st_dev));
}

// Every replacement first removes what killed ones left under any side
// name of `path` (also one that an older build named at random).
void sweep_leftovers(const std::string& path) {
  const std::string base = base_of(path);
  DIR* d = ::opendir(dir_of(path).c_str());
  if (!d) return;
  std::vector<std::string> names;
  while (const struct dirent* e = ::readdir(d))
    if (is_side_name(e->d_name, base)) names.push_back(beside(path, e->d_name));
  ::closedir(d);
  for (const std::string& name : names) remove_if_left(name);
}

// A new file of ours for `path` (mode `perm`), recording its own side name
// before it gets that name, so that settle follows only what a
// replacement made. `first` is tried first (first_side_name), then names
// at random.
Fd new_side_file(const std::string& path, unsigned perm, const std::string& first,
                 std::string& side, int& err) {
  return make_side_file(
      path, perm, 100, [&](int i) { return i == 0 ? first : random_side_name(path); },
      [](const std::string& name) { return std::string(kSide) + base_of(name) + "\n"; }, side,
      err);
}

// What stands at the name to be put out of the way: a file of ours open
// at `fd`, whose lock is judged, or another user's thing (`fd` -1), which
// is never opened, followed or waited on.
struct Occupant {
  int fd = -1;
  struct stat st {};
  bool older = false;  // older_version_reason
  std::string what;    // another user's thing: "a FIFO owned by www-data"
};

enum class Swap { Done, Again, Busy, Unproven, Failed };
struct Replacement {
  Swap result = Swap::Failed;
  int err = 0;      // Failed
  std::string why;  // Unproven
};

// Waits until the file open at `found`, put aside, is kept by no pass of
// ours (Done): only processes of other users hold it, or nobody; or it is
// an `older` version's file that no proven pass of ours holds. One of ours
// that holds it for a moment (it lets go as it finds the name changed) is
// waited for; one that keeps it, a pass that runs with it, keeps it (Busy);
// one that cannot be told keeps a file of our mode (Unproven).
Replacement kept_by_none(int found, bool older, ClientOf client_of, int& waits) {
  Looks looks;
  for (int unseen = 0;;) {
    if (::flock(found, LOCK_EX | LOCK_NB) == 0) return {Swap::Done, 0, ""};
    const LockHolders h = holders_of(found, older, client_of, &looks);
    if (h.kind == LockHolders::Kind::Others || h.kind == LockHolders::Kind::Strays)
      return {Swap::Done, 0, ""};
    if (h.kind == LockHolders::Kind::Ours) {
      if (waits >= kWaits) return {Swap::Busy, 0, ""};
      ++waits;
      pause_a_moment();
      continue;
    }
    if (older) return {Swap::Done, 0, ""};
    if (h.kind == LockHolders::Kind::Unknown) return {Swap::Unproven, 0, h.why};
    // A holder gone before the look is looked for again; one never seen
    // took the lock outside this pid namespace.
    if (!try_unseen_again(unseen)) return {Swap::Unproven, 0, kOutsideNamespace};
  }
}

// Puts `found`, what stands at `path`, out of the way, and a new file of
// ours (new_side_file) in its place, locked: Done sets `l` (its lock, and
// `warning` or, for another user's thing, the WARNING naming where that
// went). The new file takes the name in one step (RENAME_EXCHANGE), so the
// name is never without a file: a pass that crossed us, whose file came
// out, gets its name back (Again; it then keeps us out). A file of ours
// put aside is removed once no pass of ours keeps it (kept_by_none);
// another user's thing stays under the side name, unopened: nothing of a
// replacement is at that name, so settle and remove_if_left leave it.
//
// At the pass lock's own name, what another user made there cannot be
// put out of the way under the pass lock: there is none yet. The lock is
// taken first, on the new file, before it has any name a pass opens; the
// exchange then gives it the name in the same step that takes away what
// stood there, and only what came out is judged: another user's thing
// (the one found: Done), or a pass's lock that took the name in between
// (it gets it back, and keeps us out). At no moment is the name empty or
// held by a file that two passes could lock, so no two passes run.
//
// A file system that exchanges no names gets what rename(2) gives:
// - a file of ours is replaced by the new file in one rename, which takes
//   its name from it. The new file's first side name, which the file found
//   tells, is the claim on it: one replacement at a time holds it, looks
//   at the file once more and renames; another one that finds the claim
//   held leaves the name to it (Busy), so that two that cross never both
//   run. A replacement killed before its rename leaves its new file under
//   its side name (remove_if_left), one killed after it leaves a record
//   naming nothing (settle empties it);
// - another user's thing is moved aside (move_aside), each with its
//   WARNING, and the new file takes the name in the instant it is free
//   (name_if_free), so that one who plants there again and again keeps
//   it no longer than a few rounds. Under the pass lock (guards) nothing
//   of ours is made there meanwhile; at the pass lock's own name a directory
//   moves only onto a directory, never onto a pass's lock, and anything
//   else moved there that turns out to be a pass's lock, made at the name
//   in that instant, gets its name back at once.
// One replacement's steps, in turn: the new file under its side name,
// then the step that gives it the name, as the file system allows.
class Replacing {
 public:
  Replacing(const std::string& path, const Occupant& found, ClientOf client_of, FileLock& l,
            int& waits)
      : path_(path), found_(found), client_of_(client_of), l_(l), waits_(waits) {}

  Replacement run(unsigned perm, const std::string& warning) {
    sweep_leftovers(path_);
    int err = 0;
    fresh_ = new_side_file(path_, perm, first_side_name(path_, found_.st), side_, err);
    if (!fresh_.valid()) return {Swap::Failed, err, ""};
    if (!stands_at(path_, found_.st)) return dropped({Swap::Again, 0, ""});
    const int e = swap_names(side_, path_);
    if (e == 0) return judge_exchanged(warning);
    if (!no_exchange(e)) return dropped({Swap::Failed, e, ""});
    if (found_.fd < 0) {
      dropped({});
      return move_each_aside();
    }
    return rename_under_claim(warning);
  }

 private:
  // The new file gives up its side name; `r` is the outcome.
  Replacement dropped(Replacement r) {
    if (still_named(fresh_.get(), side_)) ::unlink(side_.c_str());
    return r;
  }

  // The new file holds the name, locked: it is the lock now, `said` its
  // WARNING.
  Replacement done(const std::string& said) {
    clear_record(fresh_.get(), path_);
    l_.err = 0;
    l_.fd = std::move(fresh_);
    if (!said.empty()) l_.replaced.push_back(said);
    remove_left_aside(path_);
    return {Swap::Done, 0, ""};
  }

  // The names exchanged: what came out under the side name is judged.
  // Anything but what was found, or a file a pass of ours keeps, gets the
  // name back.
  Replacement judge_exchanged(const std::string& warning) {
    auto swap_back = [&](Replacement r) {
      swap_names(side_, path_);
      return dropped(r);
    };
    if (!stands_at(side_, found_.st)) return swap_back({Swap::Again, 0, ""});
    if (found_.fd < 0) return done(moved_aside_warning(path_, found_.what, side_));
    const Replacement kept = kept_by_none(found_.fd, found_.older, client_of_, waits_);
    if (kept.result != Swap::Done) return swap_back(kept);
    if (still_named(found_.fd, side_)) ::unlink(side_.c_str());
    return done(warning);
  }

  // Where no names are exchanged, another user's things are moved aside
  // in turn. Each leaves the name free for an instant only: a new file,
  // locked from before it had a name, takes it at once. Its side name is
  // one that the next pass looks at, with the placeholders' (a killed pass
  // leaves both).
  Replacement move_each_aside() {
    int err = 0;
    std::string aside;
    Fd own = new_aside_file(path_, "", aside, err);
    if (!own.valid()) return {Swap::Failed, err, ""};
    for (int tries = 0; tries < 64; ++tries) {
      const MovedAside m = move_aside(path_);
      if (!m.to.empty() && S_ISREG(m.moved.st_mode) && m.moved.st_uid == ::geteuid()) {
        ::rename(m.to.c_str(), path_.c_str());
        break;
      }
      if (m.to.empty() && m.err != 0) {
        err = m.err;
        break;
      }
      if (!m.to.empty()) l_.replaced.push_back(moved_aside_warning(path_, m.what, m.to));
      const int taken = name_if_free(aside, path_);
      if (taken == 0) {
        l_.err = 0;
        l_.fd = std::move(own);
        remove_left_aside(path_);
        return {Swap::Done, 0, ""};
      }
      // Where the file system links no names either, the name, free now,
      // is the next round's to create and lock at its name (lock_file_now),
      // as a lock file ever is.
      if (no_link(taken)) break;
      if (taken != EEXIST) {
        err = taken;
        break;
      }
      // A file of ours there (a pass's lock) is looked at in the next round.
      if (m.to.empty()) break;
    }
    if (still_named(own.get(), aside)) ::unlink(aside.c_str());
    return err != 0 ? Replacement{Swap::Failed, err, ""} : Replacement{Swap::Again, 0, ""};
  }

  // Where no names are exchanged, a file of ours is replaced in one
  // rename. The first side name is the claim on the file found: two
  // replacements of it that rename in turn would each take the name, and
  // both run. Whoever holds the claim looks once more and renames; one
  // that finds it held by a replacement of ours under way (what a killed
  // one left is gone: sweep_leftovers) leaves the name to it.
  Replacement rename_under_claim(const std::string& warning) {
    const std::string claim = first_side_name(path_, found_.st);
    if (side_ != claim) {
      dropped({});
      struct stat st {};
      if (::lstat(claim.c_str(), &st) != 0) return {Swap::Again, 0, ""};
      if (st.st_uid == ::geteuid()) return {Swap::Busy, 0, ""};
      const MovedAside m = move_aside(claim);
      if (m.to.empty() && m.err != 0) return {Swap::Failed, m.err, ""};
      if (!m.to.empty()) l_.replaced.push_back(moved_aside_warning(claim, m.what, m.to));
      return {Swap::Again, 0, ""};
    }
    const bool free = ::flock(found_.fd, LOCK_EX | LOCK_NB) == 0;
    if (!free && holders_of(found_.fd, found_.older, client_of_).kind == LockHolders::Kind::Ours)
      return dropped({Swap::Busy, 0, ""});
    if (!still_named(found_.fd, path_) || ::rename(side_.c_str(), path_.c_str()) != 0)
      return dropped({Swap::Again, 0, ""});
    return done(warning);
  }

  const std::string& path_;
  const Occupant& found_;
  ClientOf client_of_;
  FileLock& l_;
  int& waits_;  // kept_by_none's, shared by the replacements of one lock
  Fd fresh_;    // the new file, under `side_` until it takes the name
  std::string side_;
};

Replacement replace_file(const std::string& path, const Occupant& found, unsigned perm,
                         ClientOf client_of, const std::string& warning, FileLock& l,
                         int& waits) {
  return Replacing(path, found, client_of, l, waits).run(perm, warning);
}

enum class Settle { Clean, Restored };

// Before the pass that holds the file at `path` (open at `held`) runs:
// what a replacement that did not end left (killed, or crossed by
// another), along the side names that the records name from the file
// held. A file there that only other users hold, or nobody, or an older
// version's file, is the file put aside or a new one never used: removed.
// One of ours that a process of ours holds, or whose holder cannot be
// told, is a pass's lock that a crossing replacement moved aside: it gets
// the name back (Restored), and this pass looks again. Another user's
// thing moved aside there stays, unopened.
Settle settle(const std::string& path, int held, ClientOf client_of, unsigned perm) {
  std::string side = recorded_side(held, path);
  if (side.empty()) return Settle::Clean;
  std::vector<std::pair<std::string, Fd>> left;  // let go, held by us now, or others'
  Settle result = Settle::Clean;
  Looks looks;
  // A chain is as long as the replacements that crossed: a few at most.
  for (int step = 0; !side.empty() && step < 16 && own_file_at(side); ++step) {
    FlagFile f = open_checked_file(side, O_RDONLY, 0, {.one_link = false, .own_only = true});
    if (!f.fd.valid()) break;  // removed, or none of ours: nothing of a replacement
    const int fd = f.fd.get();
    bool seen = false;
    for (const auto& [name, was] : left) seen = seen || name == side;
    if (seen || still_named(fd, path)) break;
    // Only a new file of ours records a side name, or is a pass's lock.
    const bool older = !older_version_reason(fd, perm).empty();
    bool ours = false;
    // A holder gone between the lock and the look is looked for again; a
    // lock that fails for another reason tells nothing of its holder.
    for (int unseen = 0; !older && ::flock(fd, LOCK_EX | LOCK_NB) != 0;) {
      const LockHolders h =
          errno == EWOULDBLOCK ? holders_of(fd, false, client_of, &looks) : LockHolders{};
      if (h.kind == LockHolders::Kind::None && try_unseen_again(unseen)) continue;
      ours = h.kind != LockHolders::Kind::Others && h.kind != LockHolders::Kind::Strays;
      break;
    }
    if (ours) {
      if (swap_names(side, path) == 0) {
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
// of `user` held: a pass locks only a 0600 file of its own user, so that
// holder is none (an older home's file, opened by the web server's user
// before it was narrowed).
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

bool is_side_name(std::string_view name, const std::string& base) {
  if (name.size() != base.size() + 1 + kSideLetters || name.compare(0, base.size(), base) != 0 ||
      name[base.size()] != '.')
    return false;
  for (size_t i = base.size() + 1; i < name.size(); ++i)
    if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
  return true;
}

Fd make_side_file(const std::string& path, unsigned perm, int names,
                  const std::function<std::string(int)>& name_at,
                  const std::function<std::string(const std::string&)>& content,
                  std::string& side, int& err) {
  // Mode and lock, before the file has any name.
  auto ready = [&](int fd) {
    return (perm == 0600 || ::fchmod(fd, perm) == 0) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  };
  auto fill = [&](int fd) {
    if (!content) return true;
    const std::string text = content(side);
    return ::ftruncate(fd, 0) == 0 &&
           ::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size());
  };
  Fd fresh(::open(dir_of(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fresh.valid()) {
    errno = ENOSPC;
    if (!ready(fresh.get())) {
      err = errno;
      return Fd();
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fresh.get());
    for (int i = 0; i < names; ++i) {
      side = name_at(i);
      errno = ENOSPC;
      if (!fill(fresh.get())) {
        err = errno;
        return Fd();
      }
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, side.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return fresh;
      if (errno != EEXIST) break;
    }
    if (errno == EEXIST) {
      err = EEXIST;
      return Fd();
    }
    // Without /proc, or links: made at its name.
    fresh.reset();
  }
  for (int i = 0; i < names; ++i) {
    side = name_at(i);
    fresh.reset(::open(side.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fresh.valid()) {
      errno = ENOSPC;
      if (ready(fresh.get()) && fill(fresh.get())) return fresh;
      err = errno;
      if (still_named(fresh.get(), side)) ::unlink(side.c_str());
      return Fd();
    }
    if (errno != EEXIST) break;
  }
  err = errno;
  return Fd();
}

void remove_if_left(const std::string& name) {
  if (!own_file_at(name)) return;
  const Fd fd(::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && still_named(fd.get(), name))
    ::unlink(name.c_str());
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool stands_at(const std::string& path, const struct stat& st) {
  struct stat named {};
  return ::lstat(path.c_str(), &named) == 0 && same_file(named, st);
}

bool still_named(int fd, const std::string& path) {
  struct stat held {};
  return ::fstat(fd, &held) == 0 && stands_at(path, held);
}

int swap_names(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

bool no_exchange(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

bool no_link(int err) { return err == EPERM || err == EOPNOTSUPP || err == ENOSYS; }

int name_if_free(const std::string& side, const std::string& path) {
  if (::renameat2(AT_FDCWD, side.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (!no_exchange(errno)) return errno;
  if (::link(side.c_str(), path.c_str()) != 0) return errno;
  ::unlink(side.c_str());
  return 0;
}

std::string side_name_of(const std::string& path, unsigned long long key) {
  std::string s = path + ".";
  for (size_t i = 0; i < kSideLetters; ++i, key /= sizeof kAlnum - 1)
    s += kAlnum[key % (sizeof kAlnum - 1)];
  return s;
}

std::string side_letters() {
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

std::string unproven_holder_error(const std::string& path, const std::string& why,
                                  const std::string& outcome) {
  return "ERROR: " + path + " is held, and its holder cannot be proven to be another user's: " +
         why + "; " + outcome + " until it is let go (as root, fuser -v " + path +
         " names the processes that hold it)";
}

namespace {

// How a round of lock_file_now ends: with the outcome whole, or with the
// name changed under it, to be looked at again.
enum class Round { Over, Again };

// One lock_file_now: its rounds, and what they share.
class LockTaking {
 public:
  LockTaking(const std::string& path, int flags, unsigned perm, ClientOf client_of)
      : path_(path), flags_(flags), perm_(perm), client_of_(client_of) {}

  FileLock run() {
    // A round that does not end finds the name changed under it, by a pass
    // that replaced the file, or its holder gone before the look; a name
    // that keeps changing is as good as busy.
    for (int round = 0; round < 64 + kWaits; ++round)
      if (take_round() == Round::Over) return std::move(l_);
    l_.err = EBUSY;
    return std::move(l_);
  }

 private:
  Round take_round() {
    // A second name is an older version's file to replace, as a wider one.
    FlagFile f =
        open_checked_file(path_, flags_ | O_CREAT, perm_, {.one_link = false, .own_only = true});
    if (f.others()) return replace_others_thing(f);
    if (!f.fd.valid()) {
      l_.err = f.err;
      l_.refused = f.refused;
      return Round::Over;
    }
    const int fd = f.fd.get();
    int rc;
    while ((rc = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (rc != 0 && errno != EWOULDBLOCK) {
      l_.err = errno;
      return Round::Over;
    }
    if (!still_named(fd, path_)) return Round::Again;
    const std::string older = older_version_reason(fd, perm_);
    Occupant found{fd, {}, !older.empty(), ""};
    ::fstat(fd, &found.st);
    if (rc != 0) return judge_holders(f, found, older);
    if (found.older) return replace_older(found);
    return keep(f, found);
  }

  // Another user's thing at the name: put out of the way, or refused with
  // what to run.
  Round replace_others_thing(const FlagFile& f) {
    const Replacement r =
        replace_file(path_, {-1, f.found, false, f.what}, perm_, client_of_, "", l_, waits_);
    if (r.result == Swap::Done) return Round::Over;
    if (r.result == Swap::Again) return Round::Again;
    l_.err = r.err;
    l_.refused = unmovable_text(path_, f, r.err);
    return Round::Over;
  }

  // The file found (`f`) held: a holder of ours keeps us out, and so does
  // one that cannot be told from one of ours, of a file of our mode; any
  // other is replaced, with the WARNING that names its holder.
  Round judge_holders(FlagFile& f, const Occupant& found, const std::string& older) {
    LockHolders h = holders_of(found.fd, found.older, client_of_, &looks_);
    if (h.kind == LockHolders::Kind::None) {
      if (try_unseen_again(unseen_)) return Round::Again;
      h = {LockHolders::Kind::Unknown, "", kOutsideNamespace};
    }
    if (h.kind == LockHolders::Kind::Ours) return busy(f, "");
    if (h.kind == LockHolders::Kind::Unknown && !found.older) return busy(f, h.why);
    const bool others = h.kind == LockHolders::Kind::Others;
    const Replacement r = replace_file(
        path_, found, perm_, client_of_,
        others                                ? foreign_holder_warning(path_, h.user)
        : h.kind == LockHolders::Kind::Strays ? stray_holders_warning(path_, h.why)
                                              : older_holder_warning(path_, older, h.why),
        l_, waits_);
    if (r.result == Swap::Done) return Round::Over;
    if (r.result == Swap::Again) return Round::Again;
    if (r.result == Swap::Failed) {
      l_.err = r.err;
      l_.refused = "could not replace " + path_ + ", held by " +
                   (others ? "a process of " + h.user
                           : "a process that is no proven pass (" + h.why + ")") +
                   ": " + errno_text(r.err);
      return Round::Over;
    }
    return busy(f, r.why);
  }

  // An older version's file that nobody holds: replaced.
  Round replace_older(const Occupant& found) {
    const Replacement r = replace_file(path_, found, perm_, client_of_, "", l_, waits_);
    if (r.result == Swap::Done) return Round::Over;
    // Where no new file can be made, none crosses this: removed under
    // its lock, made anew.
    if (r.result == Swap::Failed && still_named(found.fd, path_) && ::unlink(path_.c_str()) != 0) {
      l_.err = errno;
      return Round::Over;
    }
    return Round::Again;
  }

  // A file of ours, locked: the lock, once what a replacement that did not
  // end left is put right.
  Round keep(FlagFile& f, const Occupant& found) {
    if (settle(path_, found.fd, client_of_, perm_) == Settle::Restored) return Round::Again;
    // What a replacement of this very file, killed before its exchange,
    // left: gone once the reason to replace it is.
    remove_if_left(first_side_name(path_, found.st));
    remove_left_aside(path_);
    l_.err = 0;
    l_.fd = std::move(f.fd);
    return Round::Over;
  }

  // The lock is held by another process: the file found held stays open,
  // for its record.
  Round busy(FlagFile& f, const std::string& why) {
    l_.err = EWOULDBLOCK;
    l_.busy = true;
    l_.unproven = why;
    l_.fd = std::move(f.fd);
    return Round::Over;
  }

  const std::string& path_;
  const int flags_;
  const unsigned perm_;
  const ClientOf client_of_;
  FileLock l_;
  int waits_ = 0, unseen_ = 0;
  Looks looks_;
};

}  // namespace

// A file held by processes of another user alone, or an older version's
// file held by no pass or client of ours proven by its own process, is
// replaced (replace_file), as is another user's thing at the name; a holder
// of ours keeps us out, and so does one that cannot be told from one of
// ours, of a file of our mode.
FileLock lock_file_now(const std::string& path, int flags, unsigned perm, ClientOf client_of) {
  return LockTaking(path, flags, perm, client_of).run();
}

}  // namespace tq
