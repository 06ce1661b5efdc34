// A file system that exchanges no names (a FUSE mount such as bindfs,
// NFS), or links none either, made by a seccomp filter.
#pragma once
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

namespace e2e {

// What a file system refuses: renameat2's `rename_flags` with `err`
// (EINVAL, ENOSYS, EOPNOTSUPP), as a FUSE mount (bindfs) or NFS refuses an
// exchange; with `links`, hard links (link, linkat) and unnamed files
// (O_TMPFILE) with EPERM, as vfat does.
struct Refusal {
  unsigned rename_flags = RENAME_EXCHANGE;
  int err = EINVAL;
  bool links = false;
  // linkat alone refused with ENOENT, as where no /proc links an unnamed
  // file by its descriptor.
  bool no_proc = false;
};

// The architecture a seccomp filter checks first; 0 where none is known.
#if defined(__x86_64__)
inline constexpr unsigned kSeccompArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
inline constexpr unsigned kSeccompArch = AUDIT_ARCH_AARCH64;
#else
inline constexpr unsigned kSeccompArch = 0;
#endif

// Where a seccomp filter loads system call argument `i`'s low word: its
// first half on a little-endian machine.
constexpr unsigned seccomp_arg(unsigned i) {
  return static_cast<unsigned>(offsetof(struct seccomp_data, args) + i * sizeof(__u64) +
                               (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0));
}

// In this process: what `r` names is refused from here on, for it and
// what it starts. False where no filter can be set.
inline bool refuse(const Refusal& r) {
  if (kSeccompArch == 0) return false;
  const unsigned no_links = SECCOMP_RET_ERRNO | static_cast<unsigned>(EPERM);
  std::vector<struct sock_filter> f = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kSeccompArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  // The system call `nr` refused with `ret` where its argument `at` has a
  // bit of `bits` (0: always).
  auto refused_call = [&](long nr, unsigned at, unsigned bits, unsigned ret) {
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(nr), 0,
                         static_cast<unsigned char>(bits ? 3 : 1)));
    if (bits) {
      f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, seccomp_arg(at)));
      f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, 0, 1));
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, ret));
  };
  refused_call(SYS_renameat2, 4, r.rename_flags, SECCOMP_RET_ERRNO | static_cast<unsigned>(r.err));
  if (r.no_proc) refused_call(SYS_linkat, 0, 0, SECCOMP_RET_ERRNO | static_cast<unsigned>(ENOENT));
  if (r.links) {
    // O_TMPFILE's own bit: the C library's __O_TMPFILE holds O_DIRECTORY
    // too, which would refuse every directory opened to be read.
    constexpr unsigned kTmpfile = O_TMPFILE & ~O_DIRECTORY;
    refused_call(SYS_linkat, 0, 0, no_links);
    refused_call(SYS_openat, 2, kTmpfile, no_links);
#ifdef SYS_link
    refused_call(SYS_link, 0, 0, no_links);
    refused_call(SYS_open, 1, kTmpfile, no_links);
#endif
  }
  f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  struct sock_fprog prog = {static_cast<unsigned short>(f.size()), f.data()};
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The same, and proven on files made in `dir`: asked of the kernel itself,
// as the C library may give ENOSYS as EINVAL. False where no such filter
// holds here.
inline bool refuse_here(const Refusal& r, const std::string& dir) {
  if (!refuse(r)) return false;
  const std::string id = std::to_string(::getpid());
  const std::string a = dir + "/.a" + id, b = dir + "/.b" + id, c = dir + "/.c" + id;
  for (const std::string& name : {a, b}) {
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  bool refused = true;
  for (const unsigned flag : {RENAME_EXCHANGE, RENAME_NOREPLACE})
    if ((r.rename_flags & flag) &&
        (::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), flag) == 0 ||
         errno != r.err))
      refused = false;
  if (r.links &&
      (::syscall(SYS_linkat, AT_FDCWD, a.c_str(), AT_FDCWD, c.c_str(), 0) == 0 || errno != EPERM))
    refused = false;
  for (const std::string& name : {a, b, c}) ::unlink(name.c_str());
  return refused;
}

// The exchange alone refused with `refusal`, proven in `dir`.
inline bool refuse_exchange_here(int refusal, const std::string& dir) {
  return refuse_here({RENAME_EXCHANGE, refusal, false}, dir);
}

// rename(2) here, by its number and its name to strace: what moves a
// thing aside.
#ifdef SYS_rename
inline constexpr long kRenameNr = SYS_rename;
inline const char* const kRenameCall = "rename";
#else
inline constexpr long kRenameNr = SYS_renameat;
inline const char* const kRenameCall = "renameat";
#endif

inline constexpr char kNoFilter[] = "no seccomp filter can refuse an exchange of names here";

// Waits, a minute at most, until `held()` says that the pass `pid`, started
// on such a file system, stands at its rename: "" then; kNoFilter where it
// ended with 77, as where no filter can be set; else why it did not.
template <class Held>
std::string held_at_rename(pid_t pid, Held held) {
  for (int i = 0; i < 6000; ++i) {
    if (held()) return "";
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid)
      return WIFEXITED(st) && WEXITSTATUS(st) == 77 ? kNoFilter
                                                    : "the pass ended before its rename";
    ::usleep(10 * 1000);
  }
  return held() ? "" : "the pass never reached its rename";
}

}  // namespace e2e
