// Directories, the flag directory with its one snapshot per run, and the
// gatherers' run file.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/lockholders.h"

namespace tq {

// Makes every missing component, mode 0777 less the umask, as the files in
// them get 0666 less the umask: the administrator's umask decides whether
// the group (the web server's user) may change what the gatherers write.
// Returns "" or the "mkdir <path>: <error>" text.
std::string make_dirs(const std::string& path);
// The flag directory: the web server's user locks its database reports
// there through the shared group, so a new one is exactly 03775 whatever
// the umask: the group's setgid bit, and the sticky bit, so that no member
// renames or removes another user's file (its missing parents 0775 less the
// umask).
std::string make_flag_dir(const std::string& path);

// The flag directory must not be a symbolic link (however its path ends:
// "link/" and "link/." are the link too), nor writable by others (neither
// its owner nor its group), sticky bit or not. Returns "" or a reason.
std::string check_flagdir(const std::string& dir);

// A file of the flag directory, which other users share: opened without
// blocking and without following a link (created with `perm` when `flags`
// holds O_CREAT), and checked on its descriptor before use. A regular file
// with one link, and with `own_only` one of this process's user, is opened
// (close-on-exec); anything else is refused, whatever the open said.
struct FlagFile {
  Fd fd;
  int err = 0;          // why it could not be opened, when nothing is refused
  std::string refused;  // the ERROR text: "refusing <path>: a FIFO owned by www-data"
  std::string what;     // what was refused: "a FIFO owned by www-data"
};
FlagFile open_flag_file(const std::string& path, int flags, unsigned perm, bool own_only);

// What a file found at a name must be, besides a regular file.
struct FileRules {
  bool follow_link = false;  // a symbolic link at the name is followed
  bool one_link = true;      // no other name for a regular file
  bool own_only = false;     // a file of this process's user
  bool any_kind = false;     // a FIFO or a device too, not a regular file only
  // A file of this process's user, of root or of this user (the owner of
  // the directory), as the kernel's protected_regular and protected_fifos
  // have it for a directory that others may write; -1: any owner.
  long trusted_owner = -1;
};
// open_flag_file with rules of the caller's.
FlagFile open_checked_file(const std::string& path, int flags, unsigned perm,
                           const FileRules& rules);

// Whether a user other than this process's (root aside) may add or replace
// names in `dir`: its group or others may write it, or another user owns it.
// `owner`, when given, gets the directory's owner.
bool others_may_write(const std::string& dir, uid_t* owner = nullptr);

// Path -> modification time (through links) of the entries of `dir` that
// `paths` name, and of no other: what others put there is never looked
// at, so it costs nothing. A path that names no entry of `dir` itself (a
// dot entry, a "/" in the name) and one whose time cannot be read are
// absent.
using FlagSnapshot = std::map<std::string, long>;
FlagSnapshot take_snapshot(const std::string& dir, const std::vector<std::string>& paths);
bool present(const FlagSnapshot& s, const std::string& path);

// An exclusive lock of a file of our own in the flag directory, taken
// without waiting. The file is opened with `flags` as open_flag_file opens
// it (created with `perm` when missing). One whose modes are wider than
// `perm` (made before) is replaced by a new file: a descriptor that
// another user opened before keeps its access to the old file only. A lock
// is held only while the file locked is still the one at the name.
//
// A lock held by processes of another user alone cannot be a pass's (a
// pass locks only a 0600 file of its own user): an older home's file,
// opened by the web server's user before it was narrowed. Such a file is
// replaced by a new file of ours, so that the holder keeps no pass out;
// `foreign_holder` names that user. The new file is made under a side name
// of its own (mkostemp, beside the file), exchanged with the one found in
// one step, and records that name until the old file is removed: the next
// holder of the lock removes what a killed replacement left, and gives a
// pass's lock that two crossing replacements moved aside its name back.
// A process of our own that holds it keeps us out, as ever (busy); one
// whose holder cannot be told keeps us out too, `unproven` saying why
// (lock_holders). `client_of` reads, from a file found held, the client
// that its record names (a guard's; see lock_holders).
struct FileLock {
  // Locked (close-on-exec); when busy, the very file found locked, open but
  // not locked (what it holds can be read from it; close it); -1 otherwise.
  Fd fd;
  bool busy = false;    // another process holds the lock (err EWOULDBLOCK)
  int err = 0;          // why there is no lock
  std::string refused;  // no file of ours (open_flag_file's text), or one that could not be replaced
  std::string foreign_holder;  // locked in place of a file that this user held
  std::string unproven;        // busy, held by a process that cannot be told apart from a pass
};
using ClientOf = RecordedClient (*)(int fd);
FileLock lock_file_now(const std::string& path, int flags, unsigned perm,
                       ClientOf client_of = nullptr);
// The WARNING for a lock of `path` taken in place of a file that a process
// of `user` held.
std::string foreign_holder_warning(const std::string& path, const std::string& user);
// The ERROR for a lock of `path` held by a process that cannot be proven to
// be another user's: `why` as FileLock::unproven has it, `outcome` what
// this pass leaves undone ("no pass runs").
std::string unproven_holder_error(const std::string& path, const std::string& why,
                                  const std::string& outcome);

// NotTaken: a stale one stuck. Refused: the lock or run file is none of ours.
enum class RunFile { Taken, Busy, CreateFailed, NotTaken, Refused };
struct RunFileOutcome {
  RunFile result = RunFile::Taken;
  bool taken_over = false;          // a run file under a free lock: its pass is gone
  std::string earlier_pid;          // when taken_over: the pid it held ("unknown")
  long earlier_age = 0;             // when taken_over: its age in seconds
  int remove_errno = 0;             // stale removal failed
  int create_errno = 0;             // when CreateFailed
  std::string failed_path;          // when CreateFailed: the run or lock file
  std::string refused;              // when Refused: open_flag_file's text
  long held_age = -1;               // Busy under a held lock: the run file's age, when stale
  std::string foreign_holder;       // the lock replaced, as FileLock has it
  std::string unproven;             // Busy: as FileLock has it
  unsigned long long dev = 0, ino = 0;  // the run file taken
  Fd lock_fd;                       // the pass lock; keep it open for the whole pass
  int pid_errno = 0;                // Taken, but the pid could not be written
};
// The run-file rule, under an exclusive lock of `lock_path` that the pass
// holds until it ends (so deciding, removing a stale run file and taking
// our own is one step that no other pass can interleave):
// - the lock held by another process (a pass still running, however old its
//   run file: held_age tells a stale one's age): another pass is running,
//   Busy; or a process that cannot be told apart from one (`unproven`);
// - a lock or run file that is none of ours (a symbolic link, dangling or
//   not, a directory, a FIFO, another user's file, a file with more links):
//   Refused, nothing removed;
// - a run file of ours under a free lock, whatever its age, was left by a
//   pass that is gone: it is removed (taken_over) and this pass takes its
//   own, exclusively (O_EXCL, O_NOFOLLOW, 0600), holding the pid.
// `now` is the time to measure the run file's age against.
RunFileOutcome take_run_file(const std::string& path, const std::string& lock_path, long now);

}  // namespace tq

namespace tq {

// Creates (or empties) a port lock file of our own, as open_flag_file opens
// it, and records it in `snap` at `now`. Returns "" or the error's text.
std::string create_lock_file(const std::string& path, FlagSnapshot& snap, long now);
// Removes a lock file that `snap` holds, when it is a regular file; a removed
// one is recorded with time 0. Failures are silent.
void remove_lock_file(const std::string& path, FlagSnapshot& snap);

}  // namespace tq
