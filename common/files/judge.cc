#include "common/files/judge.h"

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

bool others_may_write_at(int dir_fd, const char* name, const struct stat& st) {
  const ByMode m = by_mode(st);
  if (m != ByMode::Acl) return m == ByMode::Yes;
  unsigned char buf[1024];
  const std::string path = dir_fd == AT_FDCWD ? std::string(name) : fd_path(dir_fd, name);
  const ssize_t n = ::lgetxattr(path.c_str(), "system.posix_acl_access", buf, sizeof buf);
  return acl_lets_others_write(buf, n);
}

bool others_may_write_fd(int fd, const struct stat& st) {
  const ByMode m = by_mode(st);
  if (m != ByMode::Acl) return m == ByMode::Yes;
  unsigned char buf[1024];
  const ssize_t n = ::fgetxattr(fd, "system.posix_acl_access", buf, sizeof buf);
  return acl_lets_others_write(buf, n);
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
    if (!S_ISLNK(s.st_mode)) {
      j.what += " (mode " + mode_text(s.st_mode) + ")";
    } else if (char* to = ::realpath(at.c_str(), nullptr)) {
      // Where it leads now: the directory the administrator looks at.
      j.what += ", leading to " + std::string(to) + " now";
      std::free(to);
    }
    const std::string w = shell_word(at);
    if (S_ISLNK(s.st_mode))
      j.fix = "";
    else if (!parent)
      j.fix = "chown " + chown_user(writer_uid()) + " " + w + "; chmod go-w " + w;
    else if (ours_or_roots(s.st_uid))
      j.fix = "chmod go-w " + w;
    else
      j.fix = "chown root " + w + "; chmod go-w " + w;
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
      if (cur.empty()) cur = "/";
      ++i;
      continue;
    }
    const std::string next = join(cur, name);
    if (::lstat(next.c_str(), &st) != 0) break;  // made by the caller below cur
    const bool last = i + 1 == rest.size();
    if (S_ISLNK(st.st_mode)) {
      if (!ours_or_roots(st.st_uid) || ++links > 40) return fault(next, st, !last);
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
  if (j.fix.empty())
    return text + j.fault + " is " + j.what +
           ", which its owner may point elsewhere; look at it as root, and put the " + label +
           " where only root and " + user_text(writer_uid()) + " may change its path";
  if (j.parent)
    text += "the directory above it, " + j.fault + ", is ";
  else if (j.fault != path)
    text += "it is " + j.fault + ", ";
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
