#include "common/store/treefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "common/files/files.h"
#include "common/log/log.h"
#include "common/text/text.h"

namespace tq {

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

size_t g_mended = 0;

// The writers' user, asked once: a pass looks at thousands of names.
uid_t me() {
  static const uid_t uid = ::geteuid();
  return uid;
}

std::string mode_text(mode_t m) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
  return buf;
}

// Whether a user other than this one and root may rename or replace what
// the directory holds: its group or others write it without the sticky
// bit, or another user owns it.
bool open_to_others(const struct stat& st) {
  if (st.st_uid != me() && st.st_uid != 0) return true;
  return (st.st_mode & kOthersWrite) != 0 && (st.st_mode & S_ISVTX) == 0;
}

// A directory of ours (`st`) that its group or others may write loses
// those bits: a directory's access is checked at each use, so no
// descriptor opened before keeps it, and narrowing it in place closes it.
// One made under a umask that masked the owner's bits gets them back.
void narrow_dir(int fd, const struct stat& st) {
  const mode_t mode = (st.st_mode & 07777 & ~kOthersWrite) | S_IRWXU;
  if (mode == (st.st_mode & 07777)) return;
  if (::fchmod(fd, mode) == 0 && (st.st_mode & kOthersWrite) != 0) ++g_mended;
}

bool alone(const struct stat& st) {
  return st.st_nlink == 1 && (st.st_mode & kOthersWrite) == 0;
}

std::string side_suffix() {
  static std::mt19937 random(std::random_device{}());
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s = ".aside-";
  for (int i = 0; i < 6; ++i) s += kChars[random() % (sizeof kChars - 1)];
  return s;
}

// Renames `name` in `dir_fd` (a directory of ours) to a side name of its
// own there, taking no name that holds something. Returns the side name,
// or "" with `err`.
std::string move_aside_at(int dir_fd, const std::string& name, int& err) {
  for (int round = 0; round < 16; ++round) {
    const std::string to = name + side_suffix();
    if (::renameat2(dir_fd, name.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    err = errno;
    if (err == EEXIST) continue;
    if (err != EINVAL && err != ENOSYS) return "";
    // A file system without the flag: no other user may write the
    // directory, so a name found free stays free.
    struct stat st {};
    if (::fstatat(dir_fd, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (::renameat(dir_fd, name.c_str(), dir_fd, to.c_str()) == 0) return to;
    err = errno;
    return "";
  }
  err = EEXIST;
  return "";
}

// Moves aside what `st` found at `name` with its WARNING; "" or the
// refusal.
std::string put_aside(int dir_fd, const std::string& dir, const std::string& name,
                      const struct stat& st) {
  const std::string path = dir + "/" + name;
  int err = 0;
  const std::string to = move_aside_at(dir_fd, name, err);
  if (to.empty()) {
    Log::get().note_failure("something not the gatherer's own could not be moved aside", path);
    return "refusing " + path + ": " + what_is(st) +
           ", not the gatherer's own, which could not be moved aside: " + errno_text(err) +
           "; look at it, then remove it as root: rm -r " + shell_word(path);
  }
  logmessage(tree_moved_warning(path, st, dir + "/" + to));
  return "";
}

// Copies all of `from` to `to` from their starts; 0 or the error.
int copy_all(int from, int to) {
  for (;;) {
    const ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, 1 << 20, 0);
    if (n == 0) return 0;
    if (n > 0) continue;
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
    break;
  }
  // What copy_file_range did not take, by hand, from where it stopped.
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(from, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (!write_all(to, std::string(buf, static_cast<size_t>(n)))) return errno ? errno : EIO;
  }
}

// `name` (`st`, a regular file of ours) replaced by a copy under a name of
// ours beside it, renamed over it: the copy has the file's modes less the
// write bits of the group and others, its group and its times. 0 or the
// error; nothing is left beside it.
int replace_by_copy(int dir_fd, const std::string& name, const struct stat& st) {
  const Fd from(::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat now {};
  if (!from.valid() || ::fstat(from.get(), &now) != 0) return errno;
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino) return EAGAIN;
  // One writer a file at a time (the pass lock, a database's guard): a
  // fixed name, and what a killed writer left there goes first.
  const std::string side = "." + name + ".copy";
  ::unlinkat(dir_fd, side.c_str(), 0);
  const Fd to(::openat(dir_fd, side.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
  if (!to.valid()) return errno;
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  int err = copy_all(from.get(), to.get());
  if (err == 0 && ::fchmod(to.get(), (st.st_mode & 0755) | S_IRUSR | S_IWUSR) != 0) err = errno;
  if (err == 0) {
    [[maybe_unused]] const int group = ::fchown(to.get(), static_cast<uid_t>(-1), st.st_gid);
    [[maybe_unused]] const int timed = ::futimens(to.get(), times);
    // The copy takes the file's name: it must hold all of it by then.
    if (::fsync(to.get()) != 0) err = errno;
  }
  if (err == 0 && ::renameat(dir_fd, side.c_str(), dir_fd, name.c_str()) != 0) err = errno;
  if (err != 0) ::unlinkat(dir_fd, side.c_str(), 0);
  return err;
}

// The refusal of `path` (`label`) because of `dir` (`st`), which others
// may change, with what makes it the gatherer's alone.
std::string refusal(const char* label, const std::string& path, const std::string& dir,
                    const struct stat& st) {
  const std::string user = user_text(me());
  // chown takes a user without a name by its number.
  const std::string owner = user.starts_with("uid ") ? user.substr(4) : user;
  return std::string("refusing ") + label + " " + path + ": " +
         (dir == path ? std::string() : dir + " is ") + what_is(st) + " (mode " +
         mode_text(st.st_mode) +
         "), in which other users may replace what is written; as root, run: chown " + owner +
         " " + shell_word(dir) + "; chmod go-w " + shell_word(dir);
}

}  // namespace

TreeDir open_tree_top(const std::string& path, const std::string& kept, const char* label,
                      std::string& err) {
  TreeDir d;
  if (err = make_path(path, 0777, 0); !err.empty()) return d;
  d.path = path;
  d.fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  struct stat st {};
  if (!d.fd.valid() || ::fstat(d.fd.get(), &st) != 0) {
    err = "could not open " + path + ": " + errno_text(errno);
    d.fd.reset();
    return d;
  }
  struct stat k {};
  const bool is_kept = !kept.empty() && ::stat(kept.c_str(), &k) == 0 && k.st_dev == st.st_dev &&
                       k.st_ino == st.st_ino;
  if (!is_kept && st.st_uid == me()) {
    narrow_dir(d.fd.get(), st);
    ::fstat(d.fd.get(), &st);
  }
  if (open_to_others(st)) {
    err = refusal(label, path, path, st);
    d.fd.reset();
  }
  return d;
}

std::string refuse_open_parent(const std::string& path, const char* label) {
  std::string dir = path;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  const std::string parent = dir_of(dir);
  struct stat st {};
  if (::stat(parent.c_str(), &st) != 0 || !open_to_others(st)) return "";
  return refusal(label, path, parent, st);
}

TreeDir open_tree_dir(const TreeDir& parent, const std::string& name, std::string& err) {
  TreeDir d;
  d.path = parent.path + "/" + name;
  const int at = parent.fd.get();
  // A few rounds for a name that changes under us (a sticky top that others
  // may write: they may put things at names we have not made yet).
  for (int round = 0; round < 8; ++round) {
    d.fd.reset(::openat(at, name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (d.fd.valid()) {
      if (::fstat(d.fd.get(), &st) == 0 && st.st_uid == me()) {
        narrow_dir(d.fd.get(), st);
        return d;
      }
      d.fd.reset();
    } else if (errno != ELOOP && errno != ENOTDIR && errno != ENOENT && errno != EACCES) {
      break;  // no descriptor, no memory: said as it is
    }
    if (::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) break;
      // 0777 less the umask, which the writers' start keeps from giving
      // the group or others a write bit.
      if (::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST) break;
      continue;
    }
    if (st.st_uid == me() && !S_ISLNK(st.st_mode)) {
      // Ours, made under a umask that masked the owner's bits (d---------):
      // they come back. A file of ours in the way is no directory, as before.
      if (S_ISDIR(st.st_mode) && (st.st_mode & S_IRWXU) != S_IRWXU && round == 0 &&
          ::fchmodat(at, name.c_str(), (st.st_mode & 07777) | S_IRWXU, 0) == 0)
        continue;
      errno = S_ISDIR(st.st_mode) ? EACCES : EEXIST;
      break;
    }
    if (err = put_aside(at, parent.path, name, st); !err.empty()) return d;
  }
  err = "mkdir " + d.path + ": " + errno_text(errno);
  return d;
}

TreeFile check_tree_file(int dir_fd, const std::string& dir, const std::string& name) {
  TreeFile f;
  struct stat st {};
  if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return f;
  // What another user put at a name of ours, and any symbolic link:
  // nothing of it is opened or followed.
  if (st.st_uid != me() || S_ISLNK(st.st_mode)) {
    f.error = put_aside(dir_fd, dir, name, st);
    if (!f.error.empty()) f.entry = TreeEntry::Refused;
    return f;
  }
  if (!S_ISREG(st.st_mode)) {
    f.entry = TreeEntry::Other;
    return f;
  }
  f.entry = TreeEntry::Own;
  if (alone(st)) return f;
  if (const int err = replace_by_copy(dir_fd, name, st); err != 0) {
    Log::get().note_failure("a file others may write could not be replaced", dir + "/" + name);
    f.error = "could not replace " + dir + "/" + name + " (" + what_is(st) + ", mode " +
              mode_text(st.st_mode) + ") by a copy that only its owner may write: " +
              errno_text(err);
    return f;
  }
  ++g_mended;
  return f;
}

TreeFile clear_tree_name(int dir_fd, const std::string& dir, const std::string& name,
                         struct stat& found) {
  TreeFile f;
  if (::fstatat(dir_fd, name.c_str(), &found, AT_SYMLINK_NOFOLLOW) != 0) return f;
  if (found.st_uid == me()) {
    f.entry = TreeEntry::Own;
    return f;
  }
  f.error = put_aside(dir_fd, dir, name, found);
  if (!f.error.empty()) f.entry = TreeEntry::Refused;
  return f;
}

size_t tree_entries_mended() { return g_mended; }

std::string tree_mended_warning(const std::string& dir) {
  if (g_mended == 0) return "";
  return "WARNING: " + std::to_string(g_mended) + " files and directories written under " + dir +
         " were writable by the group or others, or had another link; each such file was "
         "replaced by a copy that only " + user_text(me()) +
         " may write, and the directories lost those write bits";
}

std::string tree_moved_warning(const std::string& path, const struct stat& st,
                               const std::string& to) {
  return "WARNING: " + path + " was " + what_is(st) + ", not the gatherer's own; moved aside to " +
         to + " and not written; look at it, then remove it as root: rm -r " + shell_word(to);
}

}  // namespace tq
