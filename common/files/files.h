// Opening a file that other users share, checked on its descriptor, and
// making a directory's missing parents: the log and the flag directory
// open theirs through these. The store opens nothing here: what it writes
// under the statistics tree is the judge's to pass (common/files/judge.h,
// through store/treefiles); it takes from here only the tree's missing
// parents (make_path) and the words for what it finds (what_is,
// own_regular).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "common/fd.h"

namespace tq {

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
  struct stat found {};  // when refused: what stands at the name (lstat)
  // Refused, and made by another user: a pass puts it out of the way at a
  // name of its own (move_aside).
  bool others() const;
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

// A regular file of this process's user: what `st` found, or what stands
// at `path` by a look that opens and follows nothing.
bool own_regular(const struct stat& st);
bool own_file_at(const std::string& path);

// "a FIFO owned by www-data", "a file with 2 links owned by uid 1234":
// what stands at a name, as the lines that refuse it say.
std::string what_is(const struct stat& st);

// Every missing component with `mode` less the umask; the last one, when
// this call made the path, set to `last` exactly unless that is 0. Returns
// "" or the "mkdir <path>: <error>" text.
std::string make_path(const std::string& path, mode_t mode, mode_t last);

}  // namespace tq
