// What the writers write under the statistics tree (its directories, the
// month files and their links, the RRD files), opened as their own: below
// the tree's top no link is followed, and nothing of another user's is
// written. Where an earlier release let the group write (a umask such as
// 002), the web server's user, who shares the group, may have put things
// of its own there, or kept a file of ours open for writing.
#pragma once
#include <sys/stat.h>

#include <string>

#include "common/fd.h"

namespace tq {

// A directory of the tree, open, that no other user may write: what it
// holds stays as the writer finds it until the writer changes it.
struct TreeDir {
  Fd fd;
  std::string path;
  bool ok() const { return fd.valid(); }
};

// The tree's top, at `path` as the site names it (a link there is the
// site's and followed): made where missing (0777 less the umask, with its
// parents); one of this user's loses the group's and others' write bits,
// unless it is `kept` (the flag directory, which its group writes by
// design). Refused, `err` set, where another user may still rename what it
// holds: its group or others may write it without the sticky bit, or it is
// another user's (root's aside). `label` names it in the refusal
// ("statistics directory").
TreeDir open_tree_top(const std::string& path, const std::string& kept, const char* label,
                      std::string& err);

// The refusal of `path` (`label`) where the directory it lies in lets
// another user rename it (as open_tree_top refuses a top); "" where not.
std::string refuse_open_parent(const std::string& path, const char* label);

// `name` in `parent`: a directory of this user's that no other may write
// (its write bits for the group and others taken, counted). Made where
// missing; what stands there otherwise, another user's or a symbolic link
// of anyone's, is moved aside (its WARNING logged) and the directory made
// anew. `err`: "mkdir <path>: <reason>" (a file of ours in the way
// included), or the refusal of what could not be moved aside.
TreeDir open_tree_dir(const TreeDir& parent, const std::string& name, std::string& err);

// What stands at the name of a file that a writer is about to write in a
// directory of the tree (fstatat on the open directory, no link followed).
enum class TreeEntry {
  Missing,  // nothing: what another user put there, or a link, moved aside
  Own,      // a regular file of this user's, one link, no other writer
  Other,    // something of this user's that is no regular file (a directory)
  Refused,  // another user's or a link, which could not be moved aside
};
struct TreeFile {
  TreeEntry entry = TreeEntry::Missing;
  // Refused: "refusing <path>: ..."; Own: why a copy that was due failed
  // ("could not replace <path> ...: <reason>"), the file written as it is.
  std::string error;
};
// A regular file of ours that its group or others may write, or that has
// another name, is replaced by a copy first (a descriptor opened before
// keeps its access to the old one, and the other name keeps naming that):
// only where this writer is the file's only writer at this moment (the
// pass lock for a host's files, the database's guard for a database's).
TreeFile check_tree_file(int dir_fd, const std::string& dir, const std::string& name);
// The same for a name where a symbolic link of ours belongs (the month
// files' <host>.csv and <service>.csv): only what another user put there is
// moved aside; Own is anything of ours (`found` says what), which the
// caller takes as the link rules have it.
TreeFile clear_tree_name(int dir_fd, const std::string& dir, const std::string& name,
                         struct stat& found);

// Files replaced by copies and directories whose write bits were taken by
// this process so far; the line that says so, "" when none:
//   "WARNING: <n> files and directories written under <dir> were writable
//    by the group or others, or had another link; ..."
size_t tree_entries_mended();
std::string tree_mended_warning(const std::string& dir);

// The WARNING for what was moved aside: "WARNING: <path> was <what>, not
// the gatherer's own; moved aside to <to>; ... rm -r <to>".
std::string tree_moved_warning(const std::string& path, const struct stat& st,
                               const std::string& to);

}  // namespace tq
