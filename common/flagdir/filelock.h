// An exclusive lock of a file of our own in the flag directory, and the
// replacement of such a file that no pass keeps: a side name of its own,
// the record that names it, what the next holder puts right (settle), the
// name given back. Who holds a lock is judged here, from what
// lock_holders finds in /proc.
#pragma once
#include <sys/stat.h>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd.h"
#include "common/flagdir/lockholders.h"

namespace tq {

// An exclusive lock of a file of our own in the flag directory, taken
// without waiting, at a name of a pass's own (the pass lock, a guard). The
// file is opened with `flags` as open_flag_file opens it (created with
// `perm` when missing), but with more than one link too; a lock is held
// only while the file locked is still the one at the name. What keeps no
// pass out is put out of the way, each rule beside the function that
// holds it in filelock.cc: another user's thing at the name
// (replace_file), an older version's file (older_version_reason), a file
// that only another user's processes hold or whose holder is no proven
// pass or client (lock_file_now, holders_of); how the new file takes the
// name and what a killed or crossed replacement leaves (make_side_file,
// replace_file, settle, remove_if_left). A process of our own that holds
// it keeps us out (busy); one whose holder cannot be told keeps us out of a file of our
// mode too, `unproven` saying why. `client_of` reads, from a file of our
// mode found held, the client that its record names (a guard's; see
// lock_holders).
struct FileLock {
  // Locked (close-on-exec); when busy, the very file found locked, open but
  // not locked (what it holds can be read from it; close it); -1 otherwise.
  Fd fd;
  bool busy = false;    // another process holds the lock (err EWOULDBLOCK)
  int err = 0;          // why there is no lock
  std::string refused;  // no file of ours (open_flag_file's text), or one that could not be replaced
  // Locked in place of a file that a process of another user held, an
  // older version's file held by no proven pass or client, or another
  // user's thing at the name: the WARNING that says so; before it, one for
  // each thing of another user's moved aside on the way (a file system
  // that exchanges no names moves each on its own), in turn.
  std::vector<std::string> replaced;
  std::string unproven;  // busy, held by a process that cannot be told apart from a pass
};
using ClientOf = RecordedClient (*)(int fd);
FileLock lock_file_now(const std::string& path, int flags, unsigned perm,
                       ClientOf client_of = nullptr);
// The ERROR for a lock of `path` held by a process that cannot be proven to
// be another user's: `why` as FileLock::unproven has it, `outcome` what
// this pass leaves undone ("no pass runs").
std::string unproven_holder_error(const std::string& path, const std::string& why,
                                  const std::string& outcome);

// Whether two stats are of one file.
bool same_file(const struct stat& a, const struct stat& b);
// Whether `st` is what stands at `path` (no link followed).
bool stands_at(const std::string& path, const struct stat& st);
// Whether the file open at `fd` is still the one at `path`: another pass
// may have replaced it between our open and our lock, and removed it (no
// link left) or kept it under a side name. The one place that says so:
// lock_file_now then opens the name again.
bool still_named(int fd, const std::string& path);

// Exchanges two names in one step (renameat2 RENAME_EXCHANGE); 0 or the
// error.
int swap_names(const std::string& a, const std::string& b);
// Whether renameat2 refused its flag (`err`) as a file system that exchanges
// no names does (a FUSE mount, NFS): as it refuses an unknown one.
bool no_exchange(int err);
// Whether link(2) refused (`err`) as a file system without hard links does.
bool no_link(int err);
// Gives the file at `side` the name `path` where nothing stands there, in
// one step: a rename that replaces nothing, or, where the file system
// knows none, a link (which fails while anything stands there) and the
// side name removed. 0, EEXIST, or the error.
int name_if_free(const std::string& side, const std::string& path);
// Six letters or digits at random, for a side name.
std::string side_letters();
// Whether `name` (an entry of the flag directory) is a side name of the
// file named `base`: "<base>." and six letters or digits.
bool is_side_name(std::string_view name, const std::string& base);
// The one way a side file is made: a new file of ours beside `path` (mode
// `perm`, locked, close-on-exec), holding `content(side)` where `content`
// is given, under the first of the names `name_at(0)`, `name_at(1)`, ...
// (`names` of them) at which nothing stands, taken exclusively, so that
// none is another user's. Unnamed until it is whole where the file system
// makes unnamed files and /proc links them, else made at the name.
// Invalid, with `err`, when none could be made. What a killed pass left
// under such a name the next one removes (remove_if_left).
Fd make_side_file(const std::string& path, unsigned perm, int names,
                  const std::function<std::string(int)>& name_at,
                  const std::function<std::string(const std::string&)>& content,
                  std::string& side, int& err);
// What the next pass removes of what a killed pass left at a side name
// `name`: a regular file of ours whose lock is free (a side file in use is
// locked from before it is named, or until it took its name). Anything
// else there, another user's thing moved aside included, is left as it
// is, unopened.
void remove_if_left(const std::string& name);
// The side name of `path` that `key` tells: "<path>." and six letters or
// digits, the same for the same key.
std::string side_name_of(const std::string& path, unsigned long long key);

}  // namespace tq
