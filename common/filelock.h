// An exclusive lock of a file of our own in the flag directory, and the
// replacement of such a file that no pass keeps: a side name of its own,
// the record that names it, what the next holder puts right (settle), the
// name given back. Who holds a lock is judged here, from what
// lock_holders finds in /proc.
#pragma once
#include <string>

#include "common/fd.h"
#include "common/lockholders.h"

namespace tq {

// An exclusive lock of a file of our own in the flag directory, taken
// without waiting. The file is opened with `flags` as open_flag_file opens
// it (created with `perm` when missing), but with more than one link too.
// An older version's file, one whose modes are wider than `perm` or that
// has a second name, is replaced by a new file: a descriptor that another
// user opened before, or a link it made, keeps the old file only. A lock
// is held only while the file locked is still the one at the name.
//
// A lock held by processes of another user alone cannot be a pass's (a
// pass locks only a 0600 file of its own user): an older home's file,
// opened by the web server's user before it was narrowed. Such a file is
// replaced by a new file of ours, so that the holder keeps no pass out,
// and `replaced` names that user. So is an older version's file whose
// holder is no pass or client of ours proven by its own process
// (`replaced` says what was found): what it records is no proof. The new
// file is locked and records its side name (beside the file, taken
// exclusively) before it gets that name, is
// exchanged with the one found in one step, and records that name until
// the old file is removed: the next holder of the lock removes what a
// killed replacement left, and gives a pass's lock that two crossing
// replacements moved aside its name back; the next replacement removes a
// new file that a killed one left under its side name. A process of our
// own that holds it keeps us out, as ever (busy); one whose holder cannot
// be told keeps us out of a file of our mode too, `unproven` saying why
// (lock_holders; or that /proc/locks shows no holder, as for a lock taken
// outside this pid namespace). `client_of` reads, from a file of our mode
// found held, the client that its record names (a guard's; see
// lock_holders).
struct FileLock {
  // Locked (close-on-exec); when busy, the very file found locked, open but
  // not locked (what it holds can be read from it; close it); -1 otherwise.
  Fd fd;
  bool busy = false;    // another process holds the lock (err EWOULDBLOCK)
  int err = 0;          // why there is no lock
  std::string refused;  // no file of ours (open_flag_file's text), or one that could not be replaced
  // Locked in place of a file that a process of another user held, or an
  // older version's file held by no proven pass or client: the WARNING
  // that says so; "" else.
  std::string replaced;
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

}  // namespace tq
