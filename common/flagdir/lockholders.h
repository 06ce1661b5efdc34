// Who holds the flock of a file, as /proc shows it: the lock lines of an
// open file's fdinfo (which stand only in the fdinfo of the open file that
// holds the lock) and /proc/locks, which names the process that took it.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace tq {

// Why a lock's taker cannot be seen: the kernel leaves a lock taken outside
// this pid namespace out of /proc/locks.
inline constexpr char kOutsideNamespace[] =
    "the process that took its lock is outside this pid namespace";

// Whether `fdinfo` (/proc/<pid>/fdinfo/<n>) shows a flock of the file
// dev:ino, an exclusive one only with `exclusive`:
//   lock:\t1: FLOCK  ADVISORY  WRITE 1234 fe:00:56789 0 EOF
bool shows_flock(const std::string& fdinfo, dev_t dev, ino_t ino, bool exclusive);

// "" when process `pid` holds the exclusive flock of the file dev:ino
// through one of its open files now; else why that is not proven. Its
// fdinfo files need only the right to trace it, which the right to signal
// it most often brings.
std::string holds_lock(pid_t pid, dev_t dev, ino_t ino);

// Who holds the flock of the file dev:ino, as far as /proc can tell. A
// process holds it only when its own open files show it (its fdinfo): the
// pid that /proc/locks names took the lock, and may have left it to a
// child and ended, its pid gone to another process, this pass included,
// which is never a holder. In a pid namespace below the first, /proc/locks
// leaves out a lock whose taker has ended: the processes are looked at all
// the same.
//   Ours: a process of our own user holds it (its open files show it), a
//     pass or a client of one;
//   Strays: only processes of ours that left the group of the guard's
//     client that started them hold it (`why` names them): a wrapper's
//     helper that kept the client's descriptors is no client;
//   Others: provably no process of ours: /proc/locks names processes of
//     other users alone (or one of theirs shows it), and none of our
//     processes that may be a pass (or a client of one) holds it through
//     any of its open files;
//   Unknown: neither can be told; `why` says what was found and what could
//     not be examined;
//   None: nothing holds it any more, or nothing in this pid namespace.
// A process is ours when any of its user ids (real, effective, saved, file
// system) is our effective one, as /proc/<pid>/status has them: a client of
// ours that is set-user-ID root is ours. One that /proc hides from us
// (hidepid) is another user's when the kernel refuses us its signal.
//
// A pass, and every child it forks, is dumpable, so its open files can be
// read; a process of ours whose open files cannot be read (ssh-agent, a
// set-user-ID program) is no pass, and holds no pass lock that could keep a
// pass out. A guard's client holds the guard across its exec and may be
// set-user-ID: `client`, the process that the guard's record names (with
// its start time, 0 when the record has none), cannot be ruled out that
// way. A guard's holder proves a sampling when it is the recorded client,
// in the recorded client's group, or the process that started that client
// (the job's watcher); one in the group of a session of its own that is
// none of these (`setsid helper &`) is no client, nor one that left the
// client's group for another in its session (Strays).
struct LockHolders {
  enum class Kind { None, Ours, Strays, Others, Unknown };
  Kind kind = Kind::Unknown;
  std::string user;  // Others: whose (a name, else "uid N", else "another user (...)")
  std::string why;   // Unknown: what was found and what could not be examined; Strays: who
};
struct RecordedClient {
  bool guard = false;  // the lock is a guard's, the rest its record
  pid_t pid = 0;
  unsigned long long start = 0;
};
// What a caller that looks at one lock again and again carries from look
// to look: where /proc/locks names no taker (one outside this pid
// namespace), every process's open files are read at the first look that
// finds none; later looks at that file that find none see None without
// reading them again, so that a wait costs one such look, however many processes run.
struct Looks {
  bool unseen_found_none = false;  // of the file dev:ino
  dev_t dev = 0;
  ino_t ino = 0;
};
LockHolders lock_holders(dev_t dev, ino_t ino, const RecordedClient& client = {},
                         Looks* looks = nullptr);

// The WARNING for a guard `path` taken in place of a file that only
// `strays` held (LockHolders::Strays).
std::string stray_holders_warning(const std::string& path, const std::string& strays);

}  // namespace tq
