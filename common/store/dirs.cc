#include "common/store/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "common/fd.h"
#include "common/files/judge.h"
#include "common/store/monthfile.h"
#include "common/store/rrdstore.h"

namespace tq {

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// A directory of ours narrowed in place, as chmod go-w would: its access
// is checked at each use, so no descriptor opened before keeps it.
bool mend_dir_modes(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & kOthersWrite) == 0 ||
      !S_ISDIR(st.st_mode))
    return false;
  return ::fchmod(fd, st.st_mode & 07777 & ~kOthersWrite) == 0;
}

// A file of ours that others may write is never narrowed in place: a
// descriptor another user opened meanwhile would keep writing into what
// the viewer reads. One in a directory that this pass alone writes (the
// tree's top and the hosts' directories, under the pass lock) is replaced
// by a copy, a month or RRD file no larger than its kind can be; a
// database's files are its writers' to replace, under its guard, when
// they next write them. A name of a dot is the pass's own (the mark),
// which the pass renews itself.
bool mend_file(int dir_fd, const char* name, const struct stat& st, bool replace) {
  const std::string_view n(name);
  if (!replace || !S_ISREG(st.st_mode) || n.starts_with(".")) return false;
  const SizeLimit limit = n.ends_with(".csv")   ? &month_file_limit
                          : n.ends_with(".rrd") ? &rrd_size_by_header
                                                : nullptr;
  return replace_by_copy(dir_fd, name, st, limit) == 0;
}

bool is_kept(const struct stat& st, const struct stat& kept) {
  return st.st_dev == kept.st_dev && st.st_ino == kept.st_ino;
}

// `dir` (an open directory) and its entries; the directories among them
// walked `depth` levels further. An entry is opened only when its stat
// says it needs mending (or it is a directory to walk), never through a
// link, nor a FIFO: the open's own check says what was opened.
size_t mend_dir(Fd dir, int depth, const struct stat& kept) {
  struct stat self {};
  if (::fstat(dir.get(), &self) == 0 && is_kept(self, kept)) return 0;
  size_t mended = mend_dir_modes(dir.get()) ? 1 : 0;
  DIR* d = ::fdopendir(dir.get());
  if (d == nullptr) return mended;
  (void)dir.release();
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || e->d_type == DT_LNK)
      continue;
    struct stat st {};
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode))
        continue;
      is_dir = S_ISDIR(st.st_mode);
    }
    if (depth > 0 && is_dir) {
      Fd fd(::openat(::dirfd(d), name,
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
      if (fd.valid()) mended += mend_dir(std::move(fd), depth - 1, kept);
      continue;
    }
    // The flag directory as deep as the walk's last level too.
    if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me ||
        is_kept(st, kept))
      continue;
    if (S_ISREG(st.st_mode)) {
      if ((st.st_nlink > 1 || others_may_write_at(::dirfd(d), name, st)) &&
          mend_file(::dirfd(d), name, st, depth > 0))
        ++mended;
      continue;
    }
    if (!S_ISDIR(st.st_mode) || (st.st_mode & kOthersWrite) == 0) continue;
    Fd fd(::openat(::dirfd(d), name,
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.valid() && mend_dir_modes(fd.get())) ++mended;
  }
  ::closedir(d);
  return mended;
}

}  // namespace

size_t mend_others_write(const std::string& statdir, const std::string& kept) {
  Fd dir(::open(statdir.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  if (!dir.valid()) return 0;
  struct stat k {};
  if (::stat(kept.c_str(), &k) != 0) k.st_ino = 0;
  // statdir/<host>/<service>/: two levels below the tree.
  return mend_dir(std::move(dir), 2, k);
}

std::string make_dirs(const std::string& path) { return make_path(path, 0777, 0); }

}  // namespace tq
