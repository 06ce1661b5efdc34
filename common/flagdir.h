// Directories, the flag directory with its one snapshot per run, and the
// gatherers' run file.
#pragma once
#include <map>
#include <string>

namespace tq {

// Makes every missing component, mode 0777 less the umask, as the files in
// them get 0666 less the umask: the administrator's umask decides whether
// the group (the web server's user) may change what the gatherers write.
// Returns "" or the "mkdir <path>: <error>" text.
std::string make_dirs(const std::string& path);
// The flag directory: the web server's user locks its database reports
// there through the shared group, so a new one is exactly 0775 whatever the
// umask (its missing parents 0775 less the umask).
std::string make_flag_dir(const std::string& path);

// The flag directory must not be a symbolic link, nor writable by others
// (neither its owner nor its group), sticky bit or not. Returns "" or a reason.
std::string check_flagdir(const std::string& dir);

// Path -> modification time (through links); dot entries are left out and
// entries whose time cannot be read are absent.
using FlagSnapshot = std::map<std::string, long>;
FlagSnapshot take_snapshot(const std::string& dir);
bool present(const FlagSnapshot& s, const std::string& path);

// An exclusive lock of a file in the flag directory, taken without
// waiting. The file is opened with `flags` (created with `perm` when
// missing, never through a symbolic link); one that is no regular file, or
// with `own_only` not our own, is refused with `odd_err`. With `own_only`,
// a file whose modes are wider than `perm` is narrowed to `perm`.
struct FileLock {
  // Locked (close-on-exec); when busy, the very file found locked, open but
  // not locked (what it holds can be read from it; close it); -1 otherwise.
  int fd = -1;
  bool busy = false;  // another process holds the lock (err EWOULDBLOCK)
  int err = 0;        // why there is no lock
};
FileLock lock_file_now(const std::string& path, int flags, unsigned perm, bool own_only,
                       int odd_err);

enum class RunFile { Taken, Busy, CreateFailed, NotTaken };  // NotTaken: stale one stuck
struct RunFileOutcome {
  RunFile result = RunFile::Taken;
  bool taken_over = false;          // a run file under a free lock: its pass is gone
  std::string earlier_pid;          // when taken_over: the pid it held ("unknown")
  long earlier_age = 0;             // when taken_over: its age in seconds
  int remove_errno = 0;             // stale removal failed
  int create_errno = 0;             // when CreateFailed
  std::string failed_path;          // when CreateFailed: the run or lock file
  std::string odd_kind;             // Busy because the run file is "a directory", ...
  long held_age = -1;               // Busy under a held lock: the run file's age, when stale
  unsigned long long dev = 0, ino = 0;  // the run file taken
  int lock_fd = -1;                 // the pass lock; keep it open for the whole pass
  int pid_errno = 0;                // Taken, but the pid could not be written
};
// The run-file rule, under an exclusive lock of `lock_path` that the pass
// holds until it ends (so deciding, removing a stale run file and taking
// our own is one step that no other pass can interleave):
// - the lock held by another process (a pass still running, however old its
//   run file: held_age tells a stale one's age), or a run file that is no
//   regular file (a symbolic link, dangling or not, a directory, ...):
//   another pass is running, Busy;
// - a regular run file under a free lock, whatever its age, was left by a
//   pass that is gone: it is removed (taken_over) and this pass takes its
//   own, exclusively (O_EXCL, O_NOFOLLOW), holding the pid.
// `now` is the time to measure the run file's age against.
RunFileOutcome take_run_file(const std::string& path, const std::string& lock_path, long now);

}  // namespace tq

namespace tq {

// Creates (or empties) a port lock file with O_NOFOLLOW and records it in
// `snap` at `now`. Returns 0 or the errno of the failed open.
int create_lock_file(const std::string& path, FlagSnapshot& snap, long now);
// Removes a lock file that `snap` holds, when it is a regular file; a removed
// one is recorded with time 0. Failures are silent.
void remove_lock_file(const std::string& path, FlagSnapshot& snap);

}  // namespace tq
