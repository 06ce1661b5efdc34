// The signal state every program sets first, whatever its parent left:
// SIGCHLD at its default action (an inherited SIG_IGN lets the kernel reap
// our children, and their exit status is lost), and the signals that a
// program waits for unblocked. Header-only, for the programs that link
// nothing else of common/.
#pragma once
#include <signal.h>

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

}  // namespace tq
