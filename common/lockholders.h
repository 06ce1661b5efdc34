// Who holds the flock of a file, as /proc shows it: the lock lines of an
// open file's fdinfo (which stand only in the fdinfo of the open file that
// holds the lock) and /proc/locks, which names the process that took it.
#pragma once
#include <sys/types.h>

#include <optional>
#include <string>

namespace tq {

// The text of a small /proc file (its first MiB); "" when it cannot be read.
std::string read_proc_file(const std::string& path);

// Whether `fdinfo` (/proc/<pid>/fdinfo/<n>) shows a flock of the file
// dev:ino, an exclusive one only with `exclusive`:
//   lock:\t1: FLOCK  ADVISORY  WRITE 1234 fe:00:56789 0 EOF
bool shows_flock(const std::string& fdinfo, dev_t dev, ino_t ino, bool exclusive);

// "" when process `pid` holds the exclusive flock of the file dev:ino
// through one of its open files now; else why that is not proven. Its
// fdinfo files need only the right to trace it, which the right to signal
// it most often brings.
std::string holds_lock(pid_t pid, dev_t dev, ino_t ino);

// The user (name, else "uid N") of the processes that hold a flock of the
// file dev:ino, when all of them are provably another user's than ours:
// each process that /proc/locks names as a holder runs as another user,
// and none of our own processes holds it through any of its open files.
// nullopt when a holder may be ours, or is not known.
std::optional<std::string> foreign_lock_holder(dev_t dev, ino_t ino);

}  // namespace tq
