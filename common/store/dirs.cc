#include "common/store/dirs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

#include "common/fd.h"
#include "common/files/judge.h"
#include "common/store/treefiles.h"

namespace tq {

namespace {

// A directory of ours that others may write, closed in place
// (close_dir): its access is checked at each use.
bool mend_dir_modes(int fd) {
  const Judged j = judge_fd(fd);
  return S_ISDIR(j.st.st_mode) && close_dir(fd, j);
}

bool is_kept(const struct stat& st, const struct stat& kept) {
  return st.st_dev == kept.st_dev && st.st_ino == kept.st_ino;
}

// A copy that a killed writer left in a database's directory, whose
// writers copy there under its guard: one whose status changed an hour
// ago is no copy under way.
constexpr time_t kCopyLeftOver = 3600;

// `dir` (an open directory) and its entries; the directories among them
// walked `depth` levels further. An entry is opened only when its stat
// says it needs mending (or it is a directory to walk), never through a
// link, nor a FIFO: the open's own check says what was opened. A file of
// ours that others may write is never narrowed in place: a descriptor
// another user opened meanwhile would keep writing into what the viewer
// reads. Those of a directory that this pass alone writes (the tree's top
// and the hosts' directories, under the pass lock) are replaced by copies
// (replace_open_files); a database's files are its writers' to replace,
// under its guard, when they next write there.
size_t mend_dir(Fd dir, int depth, const struct stat& kept) {
  struct stat self {};
  if (::fstat(dir.get(), &self) == 0 && is_kept(self, kept)) return 0;
  size_t mended = mend_dir_modes(dir.get()) ? 1 : 0;
  if (depth > 0) mended += replace_open_files(dir.get());
  DIR* d = ::fdopendir(dir.get());
  if (d == nullptr) return mended;
  (void)dir.release();
  const time_t now = ::time(nullptr);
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
    if (depth > 0 && !is_dir) continue;  // replaced above
    // The flag directory as deep as the walk's last level too.
    const Judged j = judge_at(::dirfd(d), name);
    if (j.trust != Trust::Ours && j.trust != Trust::Open) continue;
    if (S_ISREG(j.st.st_mode) && copy_leftover(name) && now - j.st.st_ctime > kCopyLeftOver)
      ::unlinkat(::dirfd(d), name, 0);
    if (!S_ISDIR(j.st.st_mode) || j.trust != Trust::Open || is_kept(j.st, kept)) continue;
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
