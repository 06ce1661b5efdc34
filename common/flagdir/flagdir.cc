#include "common/flagdir/flagdir.h"

#include <dirent.h>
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

#include "common/files/files.h"
#include "common/files/judge.h"
#include "common/log/log.h"
#include "common/proc/record.h"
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

// The pid a run file holds, "unknown" without one.
std::string run_file_pid(int fd) {
  int err = 0;
  const std::optional<ProcessRecord> r = read_process_record(fd, err);
  return r ? std::to_string(r->pid) : "unknown";
}

}  // namespace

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

// The pass lock while this process holds it: the record of the side names
// it took at random (random_side_name). Opened for each line, which is
// rare, so that a pass keeps no descriptor for it.
struct SideRecord {
  std::string path;  // "" for none
  struct stat held {};
};
SideRecord g_side_record;
// The record's first line once what a killed pass may have left beside the
// run file and the pass lock was looked for in the whole directory.
constexpr std::string_view kSwept = "swept\n";
// A line of the record: "left <side name>\n".
constexpr std::string_view kLeft = "left ";

}  // namespace

std::string random_side_name(const std::string& path) {
  std::string side = path + "." + side_letters();
  if (!g_side_record.path.empty()) {
    const Fd w(::open(g_side_record.path.c_str(),
                      O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (w.valid() && ::fstat(w.get(), &st) == 0 && same_file(st, g_side_record.held)) {
      const std::string line = std::string(kLeft) + base_of(side) + "\n";
      [[maybe_unused]] const ssize_t n = ::write(w.get(), line.data(), line.size());
    }
  }
  return side;
}

namespace {

// Under the pass lock, open at `held` (named `lock_path`): removes what a
// killed pass left under the side names that the lock's record names, and,
// with `read_directory`, under every side name of the run file
// (`run_path`) and the pass lock in the directory where the record has
// not said so yet; then the record starts anew for this pass. The
// directory is read once a pass lock at most: what others put there costs
// every other pass nothing.
void settle_side_record(const std::string& lock_path, int held, const std::string& run_path,
                        bool read_directory) {
  g_side_record = {};
  Fd w(::open(lock_path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat a {}, b {};
  if (!w.valid() || ::fstat(w.get(), &a) != 0 || ::fstat(held, &b) != 0 || !same_file(a, b))
    return;
  std::string text;
  char buf[4096];
  // Our own passes write it: a few lines each, emptied by the next one.
  for (ssize_t n; text.size() < (1 << 20) &&
                  (n = ::pread(held, buf, sizeof buf, static_cast<off_t>(text.size()))) > 0;)
    text.append(buf, static_cast<size_t>(n));
  std::vector<std::string> left;
  // Whole lines only (a pass killed in a write leaves part of one), each a
  // side name of a name in the directory.
  for (const std::string_view line : lines_of(std::string_view(text).substr(0, text.rfind('\n') + 1))) {
    if (!line.starts_with(kLeft)) continue;
    const std::string name(line.substr(kLeft.size()));
    if (name.size() > 7 && name[0] != '.' && name.find('/') == std::string::npos &&
        is_side_name(name, name.substr(0, name.size() - 7)))
      left.push_back(beside(lock_path, name));
  }
  if (read_directory && !text.starts_with(kSwept)) {
    const std::string run = base_of(run_path), lock = base_of(lock_path);
    if (DIR* d = ::opendir(dir_of(lock_path).c_str())) {
      while (const struct dirent* e = ::readdir(d))
        if (is_side_name(e->d_name, run) || is_side_name(e->d_name, lock))
          left.push_back(beside(lock_path, e->d_name));
      ::closedir(d);
    }
  }
  for (const std::string& name : left) remove_if_left(name);
  if (::ftruncate(w.get(), 0) == 0 && write_all(w.get(), std::string(kSwept)))
    g_side_record = {lock_path, a};
}

}  // namespace

Fd new_aside_file(const std::string& path, const std::string& content, std::string& side,
                  int& err) {
  return make_side_file(
      path, 0600, kAsideNames + 100,
      [&](int i) { return i < kAsideNames ? aside_name(path, i) : random_side_name(path); },
      [&](const std::string&) { return content; }, side, err);
}

void remove_left_aside(const std::string& path) {
  for (int i = 0; i < kAsideNames; ++i) remove_if_left(aside_name(path, i));
}

namespace {

// Whether something stands at every side name that `path` tells, so that a
// new file or placeholder of it took a name at random.
bool side_names_taken(const std::string& path) {
  for (int i = 0; i < kAsideNames; ++i) {
    struct stat st {};
    if (::lstat(aside_name(path, i).c_str(), &st) != 0) return false;
  }
  return true;
}

}  // namespace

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
  if (::lstat(dir.c_str(), &st) != 0 || st.st_uid == ::geteuid()) return text;
  text += " (the flag directory is " + user_text(st.st_uid) + "'s, not " +
          user_text(::geteuid()) + "'s); as root, ";
  // Another user's directory gets no chown by its path: its owner may
  // rename it and leave a link in its place (root_command decides); nor
  // one in a directory that others may change.
  const PathJudged above = judge_path(dir_of(dir));
  const std::string fix =
      above.ok() ? root_command(RootCommand::Own,
                                (above.real == "/" ? "" : above.real) + "/" + base_of(dir), st,
                                false)
                 : "";
  if (fix.empty()) return text + "remove it: rm -r " + shell_word(path);
  return text + "run: " + fix + "; or remove it: rm -r " + shell_word(path);
}

namespace {

// How many rounds the run file's name is tried where another user plants
// there again as soon as a thing of theirs was moved aside.
constexpr int kRunFileRounds = 64;

// Under the pass lock, a new run file of ours at `path` (`fd`, 0600, open
// for writing): created exclusively at its name (O_CREAT|O_EXCL|O_NOFOLLOW),
// which needs nothing of the file system but what every one has. Where
// another user's thing stands there, our file made under a side name takes
// the name in one step by an exchange of names (the thing goes to the side
// name); where the file system exchanges no names, each thing there is moved
// aside in turn and the name created again, within a bound. One WARNING in
// `said` for each thing of another user's moved; `planter` the owner of the
// last one found. 0, or the error (EBUSY: planted again in every round).
int take_run_name(const std::string& path, Fd& fd, std::vector<std::string>& said,
                  std::string& planter) {
  auto moved = [&](const struct stat& st, const std::string& to) {
    said.push_back(moved_aside_warning(path, what_is(st), to));
  };
  bool exchange = true;
  for (int round = 0; round < kRunFileRounds; ++round) {
    fd.reset(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                    0600));
    if (fd.valid()) return 0;
    if (errno != EEXIST) return errno;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    // Under the pass lock nothing of ours is made there but by this pass.
    if (st.st_uid == ::geteuid()) return EEXIST;
    planter = user_text(st.st_uid);
    if (exchange) {
      std::string side;
      int err = 0;
      Fd mine = new_aside_file(path, "", side, err);
      if (!mine.valid()) return err;
      const int e = swap_names(side, path);
      if (e == 0) {
        fd = std::move(mine);
        if (::lstat(side.c_str(), &st) != 0) return 0;
        // Under the pass lock, a file of ours there is a run file that
        // nobody keeps.
        if (own_regular(st))
          ::unlink(side.c_str());
        else
          moved(st, side);
        return 0;
      }
      if (still_named(mine.get(), side)) ::unlink(side.c_str());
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

// The pass lock at `lock_path`, taken in `l`, and what a pass killed before
// its run file took the name left beside both put right; false, with
// `out` saying why, where another process holds it or it is none of ours.
bool take_pass_lock(const std::string& path, const std::string& lock_path, long now, FileLock& l,
                    RunFileOutcome& out) {
  // Read access is enough to lock, so nobody else may open it at all: a
  // shared lock of the web server's user would hold every pass off.
  // Unnoted side names are read from the directory where a killed pass may
  // have taken them: beside a lock that was there before (an older
  // version's, or one replaced), or one made anew after a pass went to
  // random names for it. Looked at before the lock is taken, which removes
  // what a killed replacement left at the names the lock's name tells.
  struct stat before {};
  const bool read_directory =
      ::lstat(lock_path.c_str(), &before) == 0 || side_names_taken(lock_path);
  l = lock_file_now(lock_path, O_RDONLY, 0600);
  out.replaced = l.replaced;
  out.unproven = l.unproven;
  if (!l.refused.empty()) {
    out.result = RunFile::Refused;
    out.refused = l.refused;
    return false;
  }
  if (l.busy) {
    l.fd.reset();
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        now - static_cast<long>(st.st_mtime) >= 1500)
      out.held_age = now - static_cast<long>(st.st_mtime);
    out.result = RunFile::Busy;
    return false;
  }
  if (!l.fd.valid()) {
    out.result = RunFile::CreateFailed;
    out.create_errno = l.err;
    out.failed_path = lock_path;
    return false;
  }
  settle_side_record(lock_path, l.fd.get(), path, read_directory);
  remove_left_aside(path);
  return true;
}

// Under the pass lock, the run file that a pass left at `path`: every pass
// holds the lock while it runs, so a run file under a free lock is the
// leftover of a pass that was killed (or of a reboot), however young:
// taken over now rather than lose the next passes. What another user put
// there is left to take_run_name, which moves it aside. False, with
// `out`'s result, where it is ours but no regular file with one link (a
// FIFO, a directory, a second name: Refused), or where it cannot be
// removed (NotTaken).
bool take_over_left_run_file(const std::string& path, long now, RunFileOutcome& out) {
  FlagFile earlier = open_flag_file(path, O_RDONLY, 0, true);
  if (!earlier.refused.empty() && !earlier.others()) {
    out.refused = earlier.refused;
    out.result = RunFile::Refused;
    return false;
  }
  if (!earlier.fd.valid()) return true;
  struct stat st {};
  ::fstat(earlier.fd.get(), &st);
  out.taken_over = true;
  out.earlier_age = now - static_cast<long>(st.st_mtime);
  out.earlier_pid = run_file_pid(earlier.fd.get());
  earlier.fd.reset();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    out.remove_errno = errno;
    out.result = RunFile::NotTaken;
    return false;
  }
  return true;
}

// Under the pass lock, our run file at `path` (take_run_name), open at
// `fd`; false, with `out`'s result CreateFailed or Refused, where it
// cannot be made.
bool create_run_file(const std::string& path, Fd& fd, RunFileOutcome& out) {
  const int err = take_run_name(path, fd, out.moved, out.planter);
  if (err == 0) return true;
  out.create_errno = err;
  out.failed_path = path;
  out.result = RunFile::CreateFailed;
  // Each thing was moved, and another one was there again: no refusal.
  if (err == EBUSY && !out.planter.empty()) {
    out.create_text = "could not create " + path + ": " + out.planter +
                      " kept putting things at its name; gave up after " +
                      std::to_string(kRunFileRounds) + " rounds";
    return false;
  }
  const FlagFile there = open_flag_file(path, O_RDONLY, 0, true);
  if (there.others()) {
    out.refused = unmovable_text(path, there, err);
    out.result = RunFile::Refused;
  }
  return false;
}

// The run file taken, open at `fd`: what it is (dev, ino), and our pid in it.
void write_run_record(int fd, RunFileOutcome& out) {
  struct stat mine {};
  ::fstat(fd, &mine);
  out.dev = static_cast<unsigned long long>(mine.st_dev);
  out.ino = static_cast<unsigned long long>(mine.st_ino);
  const std::string pid = process_record(::getpid());
  ssize_t n = ::write(fd, pid.data(), pid.size());
  if (n != static_cast<ssize_t>(pid.size())) {
    // The lock keeps other passes out; only a later take-over's line
    // lacks the pid. A part of it would name another process.
    out.pid_errno = n < 0 ? errno : ENOSPC;
    if (n > 0) {
      [[maybe_unused]] int cut = ::ftruncate(fd, 0);
    }
  }
}

}  // namespace

RunFileOutcome take_run_file(const std::string& path, const std::string& lock_path, long now) {
  RunFileOutcome out;
  FileLock l;
  if (!take_pass_lock(path, lock_path, now, l, out)) return out;
  if (!take_over_left_run_file(path, now, out)) {
    // Not removed: the pass runs without a run file, yet still under the
    // lock.
    if (out.result == RunFile::NotTaken) out.lock_fd = std::move(l.fd);
    return out;
  }
  Fd fd;
  if (!create_run_file(path, fd, out)) return out;
  write_run_record(fd.get(), out);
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
