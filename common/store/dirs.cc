#include "common/store/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/fd.h"

namespace tq {

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// Narrowed in place, as chmod go-w would: a copy renamed over the name
// would lose what a writer (tqdbrrd, a month file's append) stores
// meanwhile, and the data files are large.
bool mend_open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid() || (st.st_mode & kOthersWrite) == 0 ||
      !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)))
    return false;
  return ::fchmod(fd, st.st_mode & 07777 & ~kOthersWrite) == 0;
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
  size_t mended = mend_open(dir.get()) ? 1 : 0;
  DIR* d = ::fdopendir(dir.get());
  if (d == nullptr) return mended;
  (void)dir.release();
  const uid_t me = ::geteuid();
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || e->d_type == DT_LNK)
      continue;
    const bool walk = depth > 0 && (e->d_type == DT_DIR || e->d_type == DT_UNKNOWN);
    if (!walk) {
      struct stat st {};
      // The flag directory as deep as the walk's last level too.
      if (::fstatat(::dirfd(d), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_uid != me ||
          (st.st_mode & kOthersWrite) == 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) ||
          is_kept(st, kept))
        continue;
    }
    Fd fd(::openat(::dirfd(d), name,
                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) continue;
    struct stat st {};
    if (walk && ::fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode))
      mended += mend_dir(std::move(fd), depth - 1, kept);
    else if (mend_open(fd.get()))
      ++mended;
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
