// The state every program sets first, before it opens anything, whatever
// its parent left: each of descriptors 0, 1 and 2 that is closed opened on
// /dev/null (else the first file the program opens would become its
// standard output or error, and its lines, or a child's, would land in
// it); SIGCHLD at its default action (an inherited SIG_IGN lets the kernel
// reap our children, and their exit status is lost); SIGXFSZ ignored, and
// SIGPIPE ignored or left to the program's own clean stop, so that a file
// past the size limit or a reader gone away is a write that fails with
// its reason, never a silent death; and the signals that a program waits
// for unblocked. A gatherer also makes itself dumpable, unless it was
// started set-ID (set_start_dumpable). Header-only, for the programs that
// link nothing else of common/.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tq {

// The signals that end a waiting program cleanly (see
// end_children_on_signals); SIGPIPE only where the program asks for it.
inline constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// What a write to a reader that went away does.
enum class BrokenPipe {
  Ignored,  // the write fails with EPIPE (the gatherers and the tools)
  Handled,  // the program sets its own handler right after (the viewer)
};

// What set_start_signals found closed: bit (1 << fd) for each of 0, 1, 2.
inline constexpr unsigned kOutputWasClosed = 1u << 1;

// Writes never end the program by a signal: a reader gone away is EPIPE, a
// file past the size limit EFBIG, each a failure of that write.
inline void ignore_write_signals() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

inline unsigned set_start_signals(BrokenPipe pipe = BrokenPipe::Ignored) {
  unsigned closed = 0;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    closed |= 1u << fd;
    // The lowest free descriptor is this one: those below it are open by now.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  ::signal(SIGCHLD, SIG_DFL);
  ignore_write_signals();
  if (pipe == BrokenPipe::Handled) ::signal(SIGPIPE, SIG_DFL);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGCHLD);
  for (int sig : kEndSignals) sigaddset(&s, sig);
  ::sigprocmask(SIG_UNBLOCK, &s, nullptr);
  return closed;
}

// Whom a program's new files may be written by, beside their owner.
enum class NewFiles {
  SiteUmask,   // as the umask the site set allows (the viewer and the tools)
  OwnerWrites, // nobody: the gatherers and tqdbrrd
};

// The umask that the parent left, less its owner's bits: a umask that
// masks them (0777) would make the lock, the guards, the log and the
// statistics directories files that no later pass may open. What it masks
// for the group and others stays as the site set it; a writer of the
// statistics also masks their write bits, whatever the start gave (cron
// under pam_umask gives 002): the web server's user shares the group, and
// could otherwise replace what the viewer shows or plant files beside it.
inline void set_start_umask(NewFiles files = NewFiles::SiteUmask) {
  const mode_t old = ::umask(0);
  ::umask((old & 077) | (files == NewFiles::OwnerWrites ? mode_t{022} : mode_t{0}));
}

// A gatherer's open files are there for the next pass to read, however it
// was started (a program its user may not read starts undumpable): a
// process of its user whose open files cannot be read is then no pass.
// Never for a set-user-ID or set-group-ID start, whose rights a trace
// would hand to the user.
inline void set_start_dumpable() {
  if (::getauxval(AT_SECURE) == 0) ::prctl(PR_SET_DUMPABLE, 1);
}

}  // namespace tq
