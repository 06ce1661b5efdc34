// What the writers write under the statistics tree (its directories, the
// month files and their links, the RRD files), as the judge
// (common/files/judge) finds each: nothing that another user may change is
// written. Where an earlier release let the group write (a umask such as
// 002), the web server's user, who shares the group, may have put things
// of its own there, or kept a file of ours open for writing.
#pragma once
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "common/fd.h"
#include "common/files/judge.h"

namespace tq {

// A directory of the tree, open, that no other user may write: what it
// holds stays as the writer finds it until the writer changes it.
struct TreeDir {
  Fd fd;
  std::string path;
  bool ok() const { return fd.valid(); }
};

// The tree's top, at `path` as the site names it: made where missing (0755
// less the umask, with its parents); one of this user's loses the group's
// and others' write bits, unless it is `kept` (the flag directory, which
// its group writes by design). Then the judge (judge_path) looks at it and
// every directory above it up to `/`: refused, `err` set to its refusal
// (path_refusal, `label` "statistics directory"), where another user may
// change it or a directory above it, or a link on the way.
TreeDir open_tree_top(const std::string& path, const std::string& kept, const char* label,
                      std::string& err);

// `name` in `parent`: a directory of this user's that no other may write
// (its write bits for the group and others taken, counted). Made where
// missing (0777 less the umask and the write of the group and others, no
// ACL entries: make_own); a link of this user's or root's there is
// followed where the judge passes the directory it leads to (a host's
// directory moved to another disk); another user's thing or link there is
// moved aside (the one mover, counted for its WARNING) and the directory
// made anew; root's directory is left where it is. `err`: "mkdir <path>:
// <reason>", or the refusal.
TreeDir open_tree_dir(const TreeDir& parent, const std::string& name, std::string& err);

// What stands at the name of a file that a writer is about to write in a
// directory of the tree, as the judge finds it.
enum class TreeEntry {
  Missing,  // nothing: what another user put there, or a link, moved aside
  Own,      // a regular file of this user's, one link, no other writer
  Other,    // something of this user's that is no regular file (a directory)
  Refused,  // left as it is and not written (`error` says why, each pass):
            // root's, what could not be moved aside, or a file of ours
            // that others may write which could not be replaced
};
struct TreeFile {
  TreeEntry entry = TreeEntry::Missing;
  std::string error;  // Refused: the ERROR's text
  bool roots = false;  // Refused as root's (roots_files_lines may count it)
};
// A regular file of ours that others may write, or that has another name,
// is replaced by a copy first (`limit` bounds what is copied), with every
// other such file of its directory (replace_open_files): only where this
// writer is the directory's only writer at this moment (the pass lock for
// a host's files, the database's guard for a database's). A descriptor
// opened on the old file reaches nothing that is written afterwards.
TreeFile check_tree_file(int dir_fd, const std::string& dir, const std::string& name,
                         SizeLimit limit);
// The same for a name where a symbolic link of ours belongs (the month
// files' <host>.csv and <service>.csv): only what another user put there is
// moved aside; Own is anything of ours or root's link (`found` says what),
// which the caller takes as the link rules have it.
TreeFile clear_tree_name(int dir_fd, const std::string& dir, const std::string& name,
                         struct stat& found);

// The lines of root's files (each with its refusal, as check_tree_file
// gave it) that one store found in the directory `dir` (open at `dir_fd`):
// one file's own line, or for several one line that counts them, names
// the first three and gives one command for the directory:
//   "ERROR: refusing <n> files of root's in <dir> (<a>, <b>, <c> and <k>
//    more), not the gatherer's, which are left as they are and not
//    written; as root, run: chown -R <user> <dir>"
std::vector<std::string> roots_files_lines(
    const std::string& dir, int dir_fd,
    const std::vector<std::pair<std::string, std::string>>& files);

// A directory of this user's, open at `fd`, as the judge found it (`j`),
// closed to others: where they may write it (its mode, or an ACL entry that
// its mask lets write), the write bits of the group class and others are
// taken in place (an ACL's mask with them), as chmod go-w would: a
// directory's access is checked at each use, so no descriptor opened
// before keeps it. One made under a umask that masked the owner's bits
// gets them back. Whether others could write it.
bool close_dir(int fd, const Judged& j);

// Every regular file of this user's in the directory open at `dir_fd` that
// the judge finds others may write, or with another name, replaced by a
// copy (replace_by_copies: flushed together), each no larger than its kind
// can be (a month file, an RRD file, by its name); not the dot names (the
// day's mark, which its pass renews). What a killed pass left at a copy's
// side name is removed. Only where this writer is the directory's only
// writer at this moment. `first`, where given, is one of them (its own
// limit) and gets its outcome; the month files go with it only where it
// is one. Returns how many were replaced.
size_t replace_open_files(int dir_fd, CopyOf* first = nullptr);

// Files replaced by copies and directories whose write bits were taken by
// this process so far; the line that says so, "" when none:
//   "WARNING: <n> files and directories written under <dir> were writable
//    by the group or others, or had another link; ..."
size_t tree_entries_mended();
std::string tree_mended_warning(const std::string& dir);
// A file of ours replaced by a copy outside the writers (the day's walk).
void count_tree_mended();

}  // namespace tq
