#include "common/files/judge.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "common/compiler_bugs.h"
#include "common/fd.h"
#include "common/files/files.h"
#include "common/text/text.h"

namespace tq {

namespace {

// The POSIX ACL as the kernel keeps it in its extended attribute: a
// version word, then entries of a tag, the permissions and an id.
constexpr uint16_t kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08;
constexpr uint16_t kAclWrite = 0x02;
constexpr size_t kAclHeader = 4, kAclEntry = 8;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Whether the ACL `acl` (`n` bytes; none where n < 0) lets a user other
// than the writer and root write, where the mask lets anyone of the group
// class write. No ACL (none on the file, or a file system without them):
// the group's write bit is the owning group's.
bool acl_lets_others_write(const unsigned char* acl, ssize_t n) {
  if (n < static_cast<ssize_t>(kAclHeader)) return true;
  for (size_t off = kAclHeader; off + kAclEntry <= static_cast<size_t>(n); off += kAclEntry) {
    const uint16_t tag = le16(acl + off), perm = le16(acl + off + 2);
    if ((perm & kAclWrite) == 0) continue;
    if (tag == kAclGroupObj || tag == kAclGroup) return true;
    if (tag == kAclUser) {
      const uid_t id = le32(acl + off + 4);
      if (id != writer_uid() && id != 0) return true;
    }
  }
  return false;
}

// The mode alone says no one else writes, says someone does, or leaves it
// to the ACL.
enum class ByMode { No, Yes, Acl };
ByMode by_mode(const struct stat& st) {
  if (S_ISLNK(st.st_mode)) return ByMode::No;
  if (st.st_mode & S_IWOTH) return ByMode::Yes;
  return (st.st_mode & S_IWGRP) ? ByMode::Acl : ByMode::No;
}

std::string fd_path(int fd, const char* name) {
  return "/proc/self/fd/" + std::to_string(fd) + "/" + name;
}

std::string side_letters() {
  static std::mt19937_64 random(std::random_device{}());
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s;
  for (int i = 0; i < 6; ++i) s += kChars[random() % (sizeof kChars - 1)];
  return s;
}

// What was moved aside since the last WARNING.
struct Moved {
  size_t count = 0;
  std::string path, what, to;
};
Moved g_moved;

bool ours_or_roots(uid_t uid) { return uid == writer_uid() || uid == 0; }

// Whether another user may rename or replace what the directory `st` (at
// `path`) holds: another user owns it, or others may write it without the
// sticky bit.
bool dir_open_to_others(const std::string& path, const struct stat& st) {
  if (!ours_or_roots(st.st_uid)) return true;
  if (st.st_mode & S_ISVTX) return false;
  return others_may_write_at(AT_FDCWD, path.c_str(), st);
}

std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    if (end > pos) parts.push_back(path.substr(pos, end - pos));
    pos = end + 1;
  }
  return parts;
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Copies the data of `from` to `to` (both from their starts), `size`
// bytes: the holes of a sparse file stay holes. 0 or the error.
int copy_data(int from, int to, off_t size) {
  off_t pos = 0;
  while (pos < size) {
    off_t data = ::lseek(from, pos, SEEK_DATA);
    if (data < 0) {
      if (errno == ENXIO) break;  // a hole up to the end
      if (errno != EINVAL) return errno;
      data = pos;  // no SEEK_DATA here: all of it is data
    }
    off_t hole = ::lseek(from, data, SEEK_HOLE);
    if (hole < 0) hole = size;
    if (hole > size) hole = size;
    while (data < hole) {
      loff_t in = data, out = data;
      const size_t want = static_cast<size_t>(std::min<off_t>(hole - data, 1 << 20));
      ssize_t n = ::copy_file_range(from, &in, to, &out, want, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP)
          return errno;
        char buf[1 << 16];
        n = ::pread(from, buf, std::min(want, sizeof buf), data);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n > 0 && ::pwrite(to, buf, static_cast<size_t>(n), data) != n)
          return errno ? errno : EIO;
      }
      if (n == 0) return EIO;  // the file shrank under us
      data += n;
    }
    pos = hole;
  }
  // The holes at the end.
  return ::ftruncate(to, size) == 0 ? 0 : errno;
}

}  // namespace

namespace {

// The writer's user, asked once a process: a pass judges thousands of
// names. A child of a fork asks again (it may become another user), and
// leaves what its parent moved aside to the parent's WARNING.
uid_t g_writer = 0;
bool g_writer_known = false;
void forget_writer() {
  g_writer_known = false;
  g_moved = Moved{};
}

}  // namespace

uid_t writer_uid() {
  if (!g_writer_known) {
    [[maybe_unused]] static const int once = ::pthread_atfork(nullptr, nullptr, &forget_writer);
    g_writer = ::geteuid();
    g_writer_known = true;
  }
  return g_writer;
}

namespace {

// The whole ACL through `get` (a getxattr of the file): most fit the
// buffer on the stack; a longer one (a list of named users) is read again
// at its size, never judged by its head.
template <typename Get>
bool acl_of_lets_others_write(const Get& get) {
  unsigned char buf[1024];
  ssize_t n = get(buf, sizeof buf);
  for (int round = 0; n < 0 && errno == ERANGE && round < 4; ++round) {
    const ssize_t size = get(nullptr, 0);
    if (size <= 0) break;
    std::vector<unsigned char> whole(static_cast<size_t>(size));
    n = get(whole.data(), whole.size());
    if (n >= 0) return acl_lets_others_write(whole.data(), n);
  }
  return acl_lets_others_write(buf, n);
}

}  // namespace

bool others_may_write_at(int dir_fd, const char* name, const struct stat& st) {
  const ByMode m = by_mode(st);
  if (m != ByMode::Acl) return m == ByMode::Yes;
  const std::string path = dir_fd == AT_FDCWD ? std::string(name) : fd_path(dir_fd, name);
  return acl_of_lets_others_write([&](void* buf, size_t size) {
    return ::lgetxattr(path.c_str(), "system.posix_acl_access", buf, size);
  });
}

bool others_may_write_fd(int fd, const struct stat& st) {
  const ByMode m = by_mode(st);
  if (m != ByMode::Acl) return m == ByMode::Yes;
  return acl_of_lets_others_write([&](void* buf, size_t size) {
    return ::fgetxattr(fd, "system.posix_acl_access", buf, size);
  });
}

namespace {

// The rule: a link by its owner, another user's entry by its owner; one of
// the writer's is open where it is a file with another name or others may
// write it (`others_write`, asked only then: it may read the ACL).
template <typename OthersWrite>
Trust verdict(const struct stat& st, OthersWrite others_write) {
  const uid_t me = writer_uid();
  if (S_ISLNK(st.st_mode)) return st.st_uid == me || st.st_uid == 0 ? Trust::Link : Trust::Foreign;
  if (st.st_uid != me) return st.st_uid == 0 ? Trust::Roots : Trust::Foreign;
  if ((S_ISREG(st.st_mode) && st.st_nlink > 1) || others_write()) return Trust::Open;
  return Trust::Ours;
}

}  // namespace

Judged judge_at(int dir_fd, const std::string& name) {
  Judged j;
  if (::fstatat(dir_fd, name.c_str(), &j.st, AT_SYMLINK_NOFOLLOW) != 0) return j;
  j.trust = verdict(j.st, [&] { return others_may_write_at(dir_fd, name.c_str(), j.st); });
  return j;
}

Judged judge_fd(int fd) {
  Judged j;
  if (::fstat(fd, &j.st) != 0) return j;
  j.trust = verdict(j.st, [&] { return others_may_write_fd(fd, j.st); });
  return j;
}

mode_t closed_mode(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return (st.st_mode & 07755) | S_IRWXU;
  return (st.st_mode & 0755) | S_IRUSR | S_IWUSR;
}

mode_t new_mode(mode_t mode) {
  // Read where a file is made, seldom: the narrowest meanwhile.
  const mode_t mask = ::umask(077);
  ::umask(mask);
  return mode & ~mask;
}

int make_own(int fd, mode_t mode) {
  // No ACL there (ENODATA), or none on this file system: the mode alone.
  for (const char* acl : {"system.posix_acl_access", "system.posix_acl_default"})
    if (::fremovexattr(fd, acl) != 0 && errno != ENODATA && errno != EOPNOTSUPP) return errno;
  return ::fchmod(fd, mode) == 0 ? 0 : errno;
}

std::string mode_text(mode_t m) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(m & 07777));
  return buf;
}

std::string chown_user(uid_t uid) {
  const std::string user = user_text(uid);
  return user.starts_with("uid ") ? user.substr(4) : user;
}

namespace {

// Whether everything in the directory open at `fd` (and in its directories,
// `depth` levels down) is the writer's or root's, with no link a chown -R
// could reach another file by: what a pass moved aside stays another
// user's, and may be a hard link to a third user's file.
bool holds_only_ours(int fd, int depth) {
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return false;
  }
  bool ours = true;
  while (const dirent* e = ours ? ::readdir(d) : nullptr) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !ours_or_roots(st.st_uid) || (!S_ISDIR(st.st_mode) && st.st_nlink > 1)) {
      ours = false;
    } else if (S_ISDIR(st.st_mode)) {
      if (others_may_write_at(::dirfd(d), e->d_name, st)) {
        ours = false;
        continue;
      }
      const int sub = ::openat(::dirfd(d), e->d_name,
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      ours = depth > 0 && sub >= 0 && holds_only_ours(sub, depth - 1);
    }
  }
  ::closedir(d);
  return ours;
}

}  // namespace

std::string root_command(RootCommand c, const std::string& path, const struct stat& st,
                         bool in_tree) {
  // A link, another user's entry (which that user may rename and replace by
  // a link or a hard link to someone else's file), or a file with another
  // name elsewhere: whatever the paste reaches may not be what was judged.
  if (S_ISLNK(st.st_mode) || !ours_or_roots(st.st_uid)) return "";
  // A rename moves this name alone; a chown or chmod reaches every name.
  if (c != RootCommand::MoveAway && !S_ISDIR(st.st_mode) && st.st_nlink > 1) return "";
  const std::string w = shell_word(path);
  const std::string chown = "chown " + chown_user(writer_uid()) + " ";
  switch (c) {
    case RootCommand::Own:
      return chown + w;
    case RootCommand::OwnTree:
      // chown -R reaches whatever the directory holds: only a directory of
      // the tree that no other user may have put anything in.
      if (!in_tree || !S_ISDIR(st.st_mode) || others_may_write_at(AT_FDCWD, path.c_str(), st))
        return "";
      if (!holds_only_ours(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW |
                                                    O_NONBLOCK | O_CLOEXEC),
                           2))
        return "";
      return "chown -R " + chown_user(writer_uid()) + " " + w;
    case RootCommand::Narrow:
      return "chmod go-w " + w;
    case RootCommand::OwnNarrow:
      return chown + w + "; chmod go-w " + w;
    case RootCommand::MoveAway:
      // -T: a directory (or a link to one) planted at the new name is
      // replaced or refused, never moved into.
      return "mv -T -- " + w + " " + shell_word(path + ".untrusted");
  }
  return "";
}

PathJudged judge_path(const std::string& path) {
  PathJudged j;
  std::vector<std::string> rest;
  if (!path.starts_with("/")) {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) != nullptr) rest = components(cwd);
  }
  const std::vector<std::string> given = components(path);
  rest.insert(rest.end(), given.begin(), given.end());
  std::string cur = "/";
  struct stat st {};
  auto fault = [&](const std::string& at, const struct stat& s, bool parent) {
    j.fault = at;
    j.parent = parent;
    j.what = what_is(s);
    j.link = S_ISLNK(s.st_mode);
    if (!j.link) {
      j.what += " (mode " + mode_text(s.st_mode) + ")";
    } else if (char* to = ::realpath(at.c_str(), nullptr)) {
      // Where it leads now: the directory the administrator looks at, its
      // name quoted (its owner chose it).
      j.what += ", leading to " + shell_word(to) + " now";
      std::free(to);
    }
    // Every directory above `at` passed: no other user may rename it but
    // its owner (root_command decides).
    j.fix = root_command(parent ? RootCommand::Narrow : RootCommand::OwnNarrow, at, s, false);
    return j;
  };
  if (::stat("/", &st) == 0 && dir_open_to_others("/", st)) return fault("/", st, !rest.empty());
  int links = 0;
  size_t i = 0;
  while (i < rest.size()) {
    const std::string& name = rest[i];
    if (name == ".") {
      ++i;
      continue;
    }
    if (name == "..") {
      cur = dir_of(cur);
      TQ_GCC_PR105329_BEGIN
      if (cur.empty()) cur = "/";
      TQ_GCC_PR105329_END
      ++i;
      continue;
    }
    const std::string next = join(cur, name);
    if (::lstat(next.c_str(), &st) != 0) break;  // made by the caller below cur
    const bool last = i + 1 == rest.size();
    if (S_ISLNK(st.st_mode)) {
      if (!ours_or_roots(st.st_uid)) return fault(next, st, !last);
      if (++links > 40) {
        j.loop = true;  // the site's own links, in a loop: nobody else to blame
        return fault(next, st, !last);
      }
      char target[4096];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
      if (n <= 0) break;
      std::vector<std::string> spliced = components(std::string(target, static_cast<size_t>(n)));
      if (target[0] == '/') cur = "/";
      spliced.insert(spliced.end(), rest.begin() + static_cast<long>(i) + 1, rest.end());
      rest = std::move(spliced);
      i = 0;
      continue;
    }
    if (!S_ISDIR(st.st_mode)) break;
    if (dir_open_to_others(next, st)) return fault(next, st, !last);
    cur = next;
    ++i;
  }
  j.real = cur;
  for (; i < rest.size(); ++i)
    if (rest[i] != ".") j.real = join(j.real, rest[i]);
  return j;
}

std::string path_refusal(const char* label, const std::string& path, const PathJudged& j) {
  std::string text = std::string("refusing ") + label + " " + path + ": ";
  const std::string put_it = " where only root and " + user_text(writer_uid()) +
                             " may change its path";
  if (j.loop)
    return text + j.fault + " is " + j.what +
           ", one of more than 40 symbolic links followed in a row (a loop of links); look at "
           "them as root, and put the " + label + put_it;
  if (j.link)
    return text + j.fault + " is " + j.what +
           ", which its owner may point elsewhere; look at it as root, and put the " + label +
           put_it;
  if (j.parent)
    text += "the directory above it, " + j.fault + ", is ";
  else if (j.fault != path)
    text += "it is " + j.fault + ", ";
  if (j.fix.empty())
    // Its owner may rename it and leave a link in its place before a
    // command by its path is pasted.
    return text + j.what + ", which its owner may rename or replace, so no command by its "
           "path is safe; look at it as root, " + (j.parent ? "" : "remove it, ") + "and put the " +
           label + put_it;
  return text + j.what + ", in which other users may replace what is written; as root, run: " +
         j.fix;
}

std::string move_aside_at(int dir_fd, const std::string& dir, const std::string& name,
                          const struct stat& st, int& err) {
  for (int round = 0; round < 16; ++round) {
    const std::string to = name + ".aside-" + side_letters();
    int done = ::renameat2(dir_fd, name.c_str(), dir_fd, to.c_str(), RENAME_NOREPLACE);
    err = done == 0 ? 0 : errno;
    if (err == EINVAL || err == ENOSYS) {
      // A file system without the flag: a name found free in a directory
      // that no other user may write stays free.
      struct stat taken {};
      if (::fstatat(dir_fd, to.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) continue;
      done = ::renameat(dir_fd, name.c_str(), dir_fd, to.c_str());
      err = done == 0 ? 0 : errno;
    }
    if (err == EEXIST) continue;
    if (err != 0) return "";
    const std::string moved = dir + "/" + to;
    if (g_moved.count++ == 0) {
      g_moved.path = dir + "/" + name;
      g_moved.what = what_is(st);
      g_moved.to = moved;
    }
    return moved;
  }
  err = EEXIST;
  return "";
}

std::string moved_aside_line() {
  const Moved m = std::exchange(g_moved, Moved{});
  if (m.count == 0) return "";
  if (m.count == 1)
    return "WARNING: " + m.path + " was " + m.what + ", not the gatherer's own; moved aside to " +
           m.to + " and not written; look at it, then remove it as root: rm -r " +
           shell_word(m.to);
  return "WARNING: " + std::to_string(m.count) +
         " entries not the gatherer's own were moved aside and not written, the first " + m.path +
         " (" + m.what + ") to " + m.to + "; look at each (<name>.aside-*), then remove it as "
         "root: rm -r " + shell_word(m.to);
}

namespace {

// A copy under way: its side name and descriptor.
struct Side {
  std::string name;
  Fd fd;
};

// `f`'s data copied to a side name of its own in `dir_fd`, with its mode
// closed (closed_mode), its group and times: 0 or the error.
int copy_to_side(int dir_fd, const CopyOf& f, Side& side) {
  const Fd from(::openat(dir_fd, f.name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat now {};
  if (!from.valid() || ::fstat(from.get(), &now) != 0) return errno;
  if (now.st_dev != f.st.st_dev || now.st_ino != f.st.st_ino || !S_ISREG(now.st_mode))
    return EAGAIN;
  if (f.limit != nullptr) {
    const off_t most = f.limit(from.get());
    if (most > 0 && now.st_size > most) return EFBIG;
  }
  // A name at random, made exclusively: no other user can have it open,
  // and nothing is ever left at a fixed name that could stop the next try.
  for (int round = 0; round < 16 && !side.fd.valid(); ++round) {
    side.name = "." + f.name + ".copy-" + side_letters();
    side.fd.reset(::openat(dir_fd, side.name.c_str(),
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!side.fd.valid() && errno != EEXIST) return errno;
  }
  if (!side.fd.valid()) return EEXIST;
  const int to = side.fd.get();
  const struct timespec times[2] = {now.st_atim, now.st_mtim};
  int err = copy_data(from.get(), to, now.st_size);
  if (err == 0) err = make_own(to, closed_mode(now));
  if (err == 0) {
    [[maybe_unused]] const int group = ::fchown(to, static_cast<uid_t>(-1), now.st_gid);
    [[maybe_unused]] const int timed = ::futimens(to, times);
    // On its way to the disk while the next is copied.
    ::sync_file_range(to, 0, 0, SYNC_FILE_RANGE_WRITE);
  }
  return err;
}

// The most copies under way at once: descriptors and the disk they take.
constexpr size_t kCopiesAtOnce = 64;

}  // namespace

void replace_by_copies(int dir_fd, std::vector<CopyOf>& files) {
  for (size_t begin = 0; begin < files.size(); begin += kCopiesAtOnce) {
    const size_t end = std::min(files.size(), begin + kCopiesAtOnce);
    std::vector<Side> sides(end - begin);
    int flushing = -1;
    for (size_t i = begin; i < end; ++i) {
      files[i].err = copy_to_side(dir_fd, files[i], sides[i - begin]);
      if (files[i].err == 0 && flushing < 0) flushing = sides[i - begin].fd.get();
    }
    // A copy takes its file's name only once it holds all of it: one flush
    // of the file system for them all (which also says a write that failed
    // since the first copy was opened), or each its own where there is none.
    int flushed = 0;
    if (flushing >= 0 && ::syncfs(flushing) != 0) flushed = errno;
    bool renamed = false;
    for (size_t i = begin; i < end; ++i) {
      CopyOf& f = files[i];
      Side& side = sides[i - begin];
      if (f.err == 0) f.err = flushed != ENOSYS ? flushed : ::fsync(side.fd.get()) == 0 ? 0 : errno;
      if (f.err == 0 && ::renameat(dir_fd, side.name.c_str(), dir_fd, f.name.c_str()) != 0)
        f.err = errno;
      if (f.err == 0) renamed = true;
      else if (side.fd.valid()) ::unlinkat(dir_fd, side.name.c_str(), 0);
    }
    // The new names for good before anything is written under them.
    if (renamed) ::fsync(dir_fd);
  }
}

int replace_by_copy(int dir_fd, const std::string& name, const struct stat& st,
                    SizeLimit limit) {
  std::vector<CopyOf> one{{name, st, limit}};
  replace_by_copies(dir_fd, one);
  return one.front().err;
}

bool copy_leftover(std::string_view name) {
  constexpr std::string_view kCopy = ".copy-";
  if (!name.starts_with('.') || name.size() < 2 + kCopy.size() + 6) return false;
  const size_t at = name.size() - 6;
  if (name.substr(at - kCopy.size(), kCopy.size()) != kCopy) return false;
  return std::all_of(name.begin() + static_cast<long>(at), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace tq
