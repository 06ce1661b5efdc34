#include "common/store/dirs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/text/log.h"

namespace tq {

namespace {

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

std::string make_dirs(const std::string& path) { return make_path(path, 0777, 0); }

}  // namespace tq
