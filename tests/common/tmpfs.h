// A small tmpfs of a test's own, so that a full disk is a real one: the
// writes the system makes meet ENOSPC where they would on a full machine.
// Mounting needs root; a test skips with a clear message when it is refused.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tqtest {

class SmallTmpfs {
 public:
  explicit SmallTmpfs(const char* options = "size=64k") {
    char tmpl[] = "/tmp/tqfullXXXXXX";
    if (::mkdtemp(tmpl) == nullptr) {
      why_ = std::strerror(errno);
      return;
    }
    dir_ = tmpl;
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options) == 0) mounted_ = true;
    else why_ = std::string("mount -t tmpfs refused: ") + std::strerror(errno);
  }
  ~SmallTmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    if (!dir_.empty()) ::rmdir(dir_.c_str());
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  const std::string& why_not() const { return why_; }
  const std::string& dir() const { return dir_; }
  std::string path(const std::string& rel) const { return dir_ + "/" + rel; }

  // Fills every free page with a file of its own; free() gives them back.
  void fill() {
    int fd = ::open(path(".filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    static const char block[4096] = {};
    while (::write(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
  }
  void free() { ::unlink(path(".filler").c_str()); }

 private:
  std::string dir_, why_;
  bool mounted_ = false;
};

}  // namespace tqtest

// Skips the test when the tmpfs could not be mounted.
#define TQ_NEED_TMPFS(fs)                                                       \
  do {                                                                          \
    if (!(fs).mounted()) GTEST_SKIP() << "needs a small tmpfs: " << (fs).why_not(); \
  } while (0)
