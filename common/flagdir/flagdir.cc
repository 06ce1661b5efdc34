#include "common/flagdir/flagdir.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/store/dirs.h"
#include "common/log/log.h"
#include "common/text/text.h"

namespace tq {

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
  if (S_ISREG(st.st_mode) && st.st_nlink > 1)
    what += " with " + std::to_string(st.st_nlink) + " links";
  return what + " owned by " + user_text(st.st_uid);
}

bool usable(const struct stat& st, const FileRules& rules) {
  const bool kind = S_ISREG(st.st_mode) ||
                    (rules.any_kind && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)));
  const uid_t me = ::geteuid();
  // No second name; one removed since the open (no link left) is no
  // other name either: lock_file_now finds it no longer named.
  return kind && (!rules.one_link || !S_ISREG(st.st_mode) || st.st_nlink <= 1) &&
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
  struct stat st {};
  int fd = ::open(path.c_str(), how, perm);
  if (fd < 0 && errno == EACCES) {
    // The open's own cause: the look that mending takes would put its own
    // in errno (no file where the directory refused to make one).
    const int refused = errno;
    if (mend_owner_bits(path, perm, rules)) {
      fd = ::open(path.c_str(), how, perm);
    } else {
      errno = refused;
    }
  }
  const bool examined = fd >= 0 && ::fstat(fd, &st) == 0;
  auto refuse = [&] {
    f.what = what_is(st);
    f.refused = "refusing " + path + ": " + f.what;
    f.found = st;
  };
  if (fd < 0) {
    f.err = errno;
    // A link (ELOOP), a FIFO without a reader (ENXIO), another user's file
    // (EACCES), ...: said as what it is.
    const int found = rules.follow_link ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
    if (found == 0 && (!usable(st, rules) || f.err == ENXIO)) refuse();
    return f;
  }
  if (!examined || !usable(st, rules)) {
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

bool FlagFile::others() const { return !refused.empty() && found.st_uid != ::geteuid(); }

namespace {

// How many side names `path` tells first for its new files and placeholders.
constexpr int kAsideNames = 8;

// The `i`th of them, which the file's name alone tells.
std::string aside_name(const std::string& path, int i) {
  unsigned long long x = 14695981039346656037ULL;  // FNV-1a
  for (const char c : base_of(path) + "\n" + std::to_string(i))
    x = (x ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  return side_name_of(path, x);
}

}  // namespace

Fd new_aside_file(const std::string& path, const std::string& content, std::string& side,
                  int& err) {
  auto name = [&](int i) {
    return i < kAsideNames ? aside_name(path, i) : path + "." + side_letters();
  };
  constexpr int kNames = kAsideNames + 100;
  const std::string dir = dir_of(path);
  // Unnamed until it is whole: a pass killed before leaves nothing.
  Fd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.valid()) {
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0 || !write_all(fd.get(), content)) {
      err = errno ? errno : ENOSPC;
      return Fd();
    }
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    for (int i = 0; i < kNames; ++i) {
      side = name(i);
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, side.c_str(), AT_SYMLINK_FOLLOW) == 0)
        return fd;
      if (errno != EEXIST) break;
    }
    fd.reset();
  }
  for (int i = 0; i < kNames; ++i) {
    side = name(i);
    fd.reset(::open(side.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.valid()) {
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && write_all(fd.get(), content)) return fd;
      err = errno ? errno : ENOSPC;
      if (still_named(fd.get(), side)) ::unlink(side.c_str());
      return Fd();
    }
    if (errno != EEXIST) break;
  }
  err = errno;
  return Fd();
}

void remove_left_aside(const std::string& path) {
  for (int i = 0; i < kAsideNames; ++i) {
    const std::string side = aside_name(path, i);
    struct stat st {};
    if (::lstat(side.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
      continue;
    const Fd fd(::open(side.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && still_named(fd.get(), side))
      ::unlink(side.c_str());
  }
}

MovedAside move_aside(const std::string& path) {
  MovedAside m;
  // A few rounds for a thing that changes its kind under us.
  for (int round = 0; round < 16; ++round) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return m;
    std::string to = path + ".XXXXXX";
    const bool dir = S_ISDIR(st.st_mode);
    // A file placeholder stays locked until what was found takes its name:
    // one that a killed pass left is the next pass's to remove.
    Fd placeholder;
    if (dir) {
      if (::mkdtemp(to.data()) == nullptr) {
        m.err = errno;
        return m;
      }
    } else {
      int err = 0;
      placeholder = new_aside_file(path, "", to, err);
      if (!placeholder.valid()) {
        m.err = err;
        return m;
      }
    }
    // A directory takes the place of an empty directory, anything else
    // that of a file; a directory is renamed within its directory, which
    // needs no write permission of it.
    if (::rename(path.c_str(), to.c_str()) == 0 && ::lstat(to.c_str(), &m.moved) == 0) {
      m.to = to;
      m.what = what_is(m.moved);
      return m;
    }
    const int e = errno;
    // The placeholder is ours, and no other user can rename it.
    [[maybe_unused]] const int gone = dir ? ::rmdir(to.c_str()) : ::unlink(to.c_str());
    if (e != EISDIR && e != ENOTDIR && e != ENOTEMPTY && e != EEXIST) {
      m.err = e;
      return m;
    }
  }
  m.err = EBUSY;
  return m;
}

std::string moved_aside_warning(const std::string& path, const std::string& what,
                                const std::string& to) {
  return "WARNING: " + path + " was " + what + ", not the pass's own file; moved aside to " + to;
}

std::string unmovable_text(const std::string& path, const FlagFile& f, int err) {
  std::string text = f.refused + ", which could not be moved aside: " + errno_text(err);
  const std::string dir = dir_of(path);
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return text;
  const std::string mine = user_text(::geteuid());
  // chown takes a user without a name by its number.
  const std::string chown_to = mine.starts_with("uid ") ? mine.substr(4) : mine;
  return text + " (the flag directory is " + user_text(st.st_uid) + "'s, not " + mine +
         "'s); as root, run: chown " + chown_to + " " + shell_word(dir) +
         "; or remove it: rm -r " + shell_word(path);
}

bool others_may_write(const std::string& dir, uid_t* owner) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (owner) *owner = st.st_uid;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return true;
  return st.st_uid != ::geteuid() && st.st_uid != 0 && (st.st_mode & S_IWUSR);
}

namespace {

// Gives our new file at `side` the name `path` in one step, whatever
// another user plants there meanwhile: where it is free (name_if_free),
// else by an exchange of names that leaves what stood there at `side`;
// where the file system exchanges no names, each thing there is moved
// aside in turn, and the name taken in the instant it is free. One WARNING in `said` for
// each thing of another user's moved. 0, or the error (EBUSY: the name
// kept changing past the bound).
int take_name(const std::string& side, const std::string& path, std::vector<std::string>& said) {
  auto moved = [&](const struct stat& st, const std::string& to) {
    said.push_back(moved_aside_warning(path, what_is(st), to));
  };
  bool exchange = true;
  for (int round = 0; round < 64; ++round) {
    int e = name_if_free(side, path);
    if (e != EEXIST) return e;
    if (exchange) {
      e = swap_names(side, path);
      if (e == 0) {
        struct stat st {};
        if (::lstat(side.c_str(), &st) != 0) return 0;
        // Under the pass lock, a file of ours there is a run file that
        // nobody keeps.
        if (S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
          ::unlink(side.c_str());
        else
          moved(st, side);
        return 0;
      }
      if (e == ENOENT) continue;
      if (!no_exchange(e)) return e;
      exchange = false;
    }
    const MovedAside m = move_aside(path);
    if (!m.to.empty())
      moved(m.moved, m.to);
    else if (m.err != 0)
      return m.err;
  }
  return EBUSY;
}

}  // namespace

RunFileOutcome take_run_file(const std::string& path, const std::string& lock_path, long now) {
  RunFileOutcome out;
  // Read access is enough to lock, so nobody else may open it at all: a
  // shared lock of the web server's user would hold every pass off.
  FileLock l = lock_file_now(lock_path, O_RDONLY, 0600);
  out.replaced = l.replaced;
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
  // What a pass killed before its run file took the name left beside it.
  remove_left_aside(path);
  FlagFile earlier = open_flag_file(path, O_RDONLY, 0, true);
  if (!earlier.refused.empty() && !earlier.others()) {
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
  std::string side;
  int err = 0;
  const Fd fd = new_aside_file(path, "", side, err);
  if (!fd.valid()) {
    out.create_errno = err;
    out.failed_path = path;
    return give_up(RunFile::CreateFailed);
  }
  err = take_name(side, path, out.moved);
  if (err != 0) {
    if (still_named(fd.get(), side)) ::unlink(side.c_str());
    const FlagFile there = open_flag_file(path, O_RDONLY, 0, true);
    if (there.others()) {
      out.refused = unmovable_text(path, there, err);
      return give_up(RunFile::Refused);
    }
    out.create_errno = err;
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
