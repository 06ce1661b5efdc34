#include "common/files/files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/text/text.h"

namespace tq {

namespace {

const char* kind_of(mode_t m) {
  if (S_ISLNK(m)) return "a symbolic link";
  if (S_ISDIR(m)) return "a directory";
  if (S_ISFIFO(m)) return "a FIFO";
  if (S_ISSOCK(m)) return "a socket";
  if (S_ISCHR(m) || S_ISBLK(m)) return "a device";
  return "a file";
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
  if (found != 0 || !own_regular(st) || (st.st_mode & owner) == owner)
    return false;
  return ::fchmodat(AT_FDCWD, path.c_str(), (st.st_mode & 07777) | owner,
                    rules.follow_link ? 0 : AT_SYMLINK_NOFOLLOW) == 0;
}

bool is_dir(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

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

}  // namespace

bool own_regular(const struct stat& st) { return S_ISREG(st.st_mode) && st.st_uid == ::geteuid(); }

bool own_file_at(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && own_regular(st);
}

std::string what_is(const struct stat& st) {
  std::string what = kind_of(st.st_mode);
  if (S_ISREG(st.st_mode) && st.st_nlink > 1)
    what += " with " + std::to_string(st.st_nlink) + " links";
  return what + " owned by " + user_text(st.st_uid);
}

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

bool others_may_write(const std::string& dir, uid_t* owner) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return false;
  if (owner) *owner = st.st_uid;
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return true;
  return st.st_uid != ::geteuid() && st.st_uid != 0 && (st.st_mode & S_IWUSR);
}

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

}  // namespace tq
