// The signal state every program sets first, whatever its parent left:
// SIGCHLD at its default action (an inherited SIG_IGN lets the kernel reap
// our children, and their exit status is lost), and the signals that a
// program waits for unblocked. Header-only, for the programs that link
// nothing else of common/.
#pragma once
#include <signal.h>
#include <sys/stat.h>

namespace tq {

// The signals that end a waiting program cleanly (see
// end_children_on_signals); SIGPIPE only where the program asks for it.
inline constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

inline void set_start_signals() {
  ::signal(SIGCHLD, SIG_DFL);
  sigset_t s;
  sigemptyset(&s);
  sigaddset(&s, SIGCHLD);
  for (int sig : kEndSignals) sigaddset(&s, sig);
  ::sigprocmask(SIG_UNBLOCK, &s, nullptr);
}

// The umask that the parent left, less its owner's bits: a umask that
// masks them (0777) would make the lock, the guards, the log and the
// statistics directories files that no later pass may open. What it masks
// for the group and others stays as the site set it.
inline void set_start_umask() {
  const mode_t old = ::umask(0);
  ::umask(old & 077);
}

}  // namespace tq
