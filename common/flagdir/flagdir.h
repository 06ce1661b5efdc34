// The flag directory with its one snapshot per run, and the gatherers'
// run file.
#pragma once
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "common/fd.h"
#include "common/files/files.h"
#include "common/flagdir/filelock.h"

namespace tq {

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

// What another user made at a name of a pass's own (the run file, the pass
// lock, a guard), moved out of the way without being opened or followed:
// a placeholder of ours of its kind is made exclusively beside it
// ("<path>.XXXXXX", a directory for a directory, a file for anything
// else: new_aside_file), and rename(2) puts what was found in its place.
// Nothing is ever removed: the sticky bit lets the directory's owner
// rename what others made there, and the user who made it may still
// remove it. A thing of another kind found there by then is moved as
// well; a name that holds nothing of another user's any more is left as it
// is (`to` ""). `to`: the name it went to, or "" with `err` set when it
// could not be moved (the directory is not ours); `moved`: what went
// there, `what` as FlagFile::what says it.
struct MovedAside {
  std::string to;
  int err = 0;
  struct stat moved {};
  std::string what;
};
MovedAside move_aside(const std::string& path);
// A side file of `path` (make_side_file), 0600, holding `content`: its
// name one of a few that `path` alone tells first (aside_name), so that
// what a killed pass left there is found with as many looks
// (remove_left_aside), then names at random.
Fd new_aside_file(const std::string& path, const std::string& content, std::string& side,
                  int& err);
// Removes what a killed pass left under those names of `path`
// (remove_if_left).
void remove_left_aside(const std::string& path);
// A side name of `path` at random ("<path>.XXXXXX"), noted first in the
// pass lock's record while this process holds the pass lock: the next
// pass finds what a killed one left there without a look at the
// directory's other entries, however many side names another user took.
std::string random_side_name(const std::string& path);
// The WARNING for `what` (FlagFile::what) found at `path`, moved aside to
// `to`.
std::string moved_aside_warning(const std::string& path, const std::string& what,
                                const std::string& to);
// The refusal for what `f` found at `path`, which could not be moved aside
// (`err`): what to run, when the directory is not this user's.
std::string unmovable_text(const std::string& path, const FlagFile& f, int err);

// Path -> modification time (through links) of the entries of `dir` that
// `paths` name, and of no other: what others put there is never looked
// at, so it costs nothing. A path that names no entry of `dir` itself (a
// dot entry, a "/" in the name) and one whose time cannot be read are
// absent.
using FlagSnapshot = std::map<std::string, long>;
FlagSnapshot take_snapshot(const std::string& dir, const std::vector<std::string>& paths);
bool present(const FlagSnapshot& s, const std::string& path);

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
  std::string planter;              // the owner of the last thing found at the run file's name
  std::string create_text;          // when CreateFailed, if set: the whole reason
  std::string refused;              // when Refused: open_flag_file's text
  long held_age = -1;               // Busy under a held lock: the run file's age, when stale
  std::vector<std::string> replaced;  // the lock replaced: FileLock's WARNINGs
  // Another user's thing at the run file's name moved aside: its WARNING
  // (one each, where no exchange of names takes the name in one step).
  std::vector<std::string> moved;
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
// - what another user made at the lock's or run file's name (a file, a
//   FIFO, a directory, a symbolic link) is put out of the way, with its
//   WARNING (`moved`, `replaced`; the lock: lock_file_now), and the pass
//   goes on; Refused, with what to run, where it cannot be. Our run file
//   is created at its name exclusively (O_CREAT|O_EXCL|O_NOFOLLOW, 0600),
//   which every file system does; where another user's thing stands
//   there, our file made under a side name of its own (new_aside_file)
//   takes the name in one step by an exchange of names (the thing found
//   goes to the side name), or, where the file system exchanges none, each
//   thing is moved aside in turn (move_aside) and the name created again,
//   within 64 rounds (`create_text` names the user who planted in every
//   one). However often another user plants there, the pass that holds the
//   lock gets its run file, and only a lock held by another pass says Busy;
// - what a killed pass left beside the run file or the pass lock (a
//   placeholder, a new file: remove_if_left) is removed: under the side
//   names the file's name tells, the ones the pass lock's record names
//   (random_side_name), and, for a pass lock that records none yet (a new
//   one, an older version's), every side name of either in the directory;
// - a lock of ours held by another user's processes alone, or an older
//   version's (wider than 0600, or with more links), is replaced by a new
//   file (lock_file_now, `replaced`);
// - a lock or run file of our own that is no regular file (a symbolic
//   link, dangling or not, a directory, a FIFO), or a run file with more
//   links: Refused, nothing removed;
// - a run file of ours under a free lock, whatever its age, was left by a
//   pass that is gone: it is removed (taken_over) and this pass takes its
//   own as above, holding the pid (written once it has the name).
// `now` is the time to measure the run file's age against.
RunFileOutcome take_run_file(const std::string& path, const std::string& lock_path, long now);

// Creates (or empties) a port lock file of our own, as open_flag_file opens
// it, and records it in `snap` at `now`. Returns "" or the error's text.
std::string create_lock_file(const std::string& path, FlagSnapshot& snap, long now);
// Removes a lock file that `snap` holds, when it is a regular file; a removed
// one is recorded with time 0. Failures are silent.
void remove_lock_file(const std::string& path, FlagSnapshot& snap);

}  // namespace tq
