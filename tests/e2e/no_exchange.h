// A file system that exchanges no names (a FUSE mount such as bindfs, NFS),
// made by a seccomp filter: renameat2 refuses RENAME_EXCHANGE.
#pragma once
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string>

namespace e2e {

// In this process: renameat2 with RENAME_EXCHANGE fails with `refusal`
// from here on, for it and what it starts. False where no filter can be
// set.
inline bool refuse_exchange(int refusal) {
#if defined(__x86_64__)
  constexpr unsigned kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
  constexpr unsigned kArch = AUDIT_ARCH_AARCH64;
#else
  constexpr unsigned kArch = 0;
#endif
  if (kArch == 0) return false;
  // The flags' low word: the fifth argument's first half on a little-endian machine.
  constexpr unsigned kFlags = offsetof(struct seccomp_data, args) + 4 * sizeof(__u64) +
                              (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__ ? 4 : 0);
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_renameat2, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kFlags),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, RENAME_EXCHANGE, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | static_cast<unsigned>(refusal)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog prog = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]),
                            filter};
  return ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) == 0;
}

// The same, and proven: an exchange of two files made in `dir` is refused
// with `refusal`, asked of the kernel itself, as the C library may give
// ENOSYS as EINVAL. False where no such filter holds here.
inline bool refuse_exchange_here(int refusal, const std::string& dir) {
  if (!refuse_exchange(refusal)) return false;
  const std::string id = std::to_string(::getpid());
  const std::string a = dir + "/.a" + id, b = dir + "/.b" + id;
  for (const std::string& f : {a, b}) {
    const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
  const bool refused =
      ::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0 &&
      errno == refusal;
  ::unlink(a.c_str());
  ::unlink(b.c_str());
  return refused;
}

}  // namespace e2e
