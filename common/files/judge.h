// The one judge of who may change what the writers write under the
// statistics tree, and the one mover of what is not theirs. Its question:
// may anyone but this process's user and root change this entry, or where
// its name leads? Every writer asks it before it writes (the host and
// database stores, tqdbrrd, the month files and their links, the RRD files
// before librrd gets them, the day's mark).
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace tq {

// The user the writers write as: this process's (asked once, and again in
// a child of a fork).
uid_t writer_uid();

// Whether a user other than the writer and root may write the entry `st`
// found at `name` in `dir_fd`: its mode gives others write, or its group
// write and its ACL a named user or group (or the owning group) write; the
// ACL's mask alone gives no one anything. The ACL is read only where the
// mode's group bits (the mask, where there is an ACL) allow writing.
bool others_may_write_at(int dir_fd, const char* name, const struct stat& st);
// The same for an open descriptor.
bool others_may_write_fd(int fd, const struct stat& st);

// What stands at a name, as the judge finds it (no link followed).
enum class Trust {
  Missing,   // nothing
  Ours,      // of the writer's, no other user may write it, one name
  Open,      // of the writer's, but others may write it or it has another name
  Foreign,   // another user's, or a symbolic link of another user's
  Roots,     // root's (not a link), which the writer does not own
  Link,      // a symbolic link of the writer's or root's
};
struct Judged {
  Trust trust = Trust::Missing;
  struct stat st {};
};
Judged judge_at(int dir_fd, const std::string& name);
// The same for what is open at `fd` (opened through no link, so never
// Link; Missing where it cannot be looked at): a file the writer opened
// by a path that the judge passed, before it reads or writes it.
Judged judge_fd(int fd);

// The mode that the rule leaves an entry of the writer's (`st`) in: no
// write for the group or others, the owner's read and write (and search,
// for a directory), a file's set-id bits taken.
mode_t closed_mode(const struct stat& st);
// The mode a new entry of the kind's `mode` (0666 a file, 0777 a
// directory) takes: less this process's umask.
mode_t new_mode(mode_t mode);
// What the writer has just made, open at `fd` before anything is written
// into it or it takes its name, put to `mode` with no ACL: a default ACL
// of the directory it was made in gives it an access ACL of its entries
// (and a directory that default ACL again), whatever the umask. Made with
// no access for anyone but its owner (0600, 0700), it can have been opened
// by no one else before. 0 or the error.
int make_own(int fd, mode_t mode);

// A path judged from `/` down, each link on the way followed where its
// owner is the writer or root: every directory that holds a step of it may
// be changed by no other user (the sticky bit keeps them from renaming
// what is not theirs), and neither may the last one unless it has the
// sticky bit. `real` is where it leads (what is missing of it appended).
struct PathJudged {
  std::string real;
  // Where it does not pass: the real directory at fault, what it is and
  // why, and the fix safe to paste as root ("" where none is known).
  std::string fault;      // "" where it passes
  bool parent = false;    // the fault is a directory above the path's own
  std::string what;       // "a directory owned by www-data (mode 0775)"
  std::string fix;        // "chmod go-w /srv/trelvix" (root_command)
  bool link = false;      // the fault is a symbolic link (no command is given)
  bool loop = false;      // ... one in a loop of the writer's or root's links
  bool ok() const { return fault.empty(); }
};
PathJudged judge_path(const std::string& path);
// The refusal of `path` (`label`, "statistics directory"), as an ERROR's
// text: "refusing <label> <path>: <real dir> (its parent) is <what>, in
// which other users may replace what is written; as root, run: <fix>".
std::string path_refusal(const char* label, const std::string& path, const PathJudged& j);

// The one mover: `name` in `dir_fd` (named `dir` in lines) renamed to
// "<name>.aside-XXXXXX" there, a name taken at random that nothing holds.
// The move is counted (moved_aside_line). Returns the new path, or "" with
// `err`.
std::string move_aside_at(int dir_fd, const std::string& dir, const std::string& name,
                          const struct stat& st, int& err);
// The one WARNING of what was moved aside since the last call, "" for
// nothing: one move named whole,
//   "WARNING: <path> was <what>, not the gatherer's own; moved aside to
//    <to> and not written; look at it, then remove it as root: rm -r <to>"
// several counted, the first named:
//   "WARNING: <n> entries not the gatherer's own were moved aside and not
//    written, the first <path> (<what>) to <to>; look at each
//    (<name>.aside-*), then remove it as root: rm -r <to>"
std::string moved_aside_line();

// The largest a file of its kind can be, read from the file open at `fd`
// (an RRD file by its header); 0 where no bound is known.
using SizeLimit = off_t (*)(int fd);
// `name` in `dir_fd` (a regular file of the writer's, `st`) replaced by a
// copy that no other user can have opened: made at a random name in the
// directory, which only the writer may write, then renamed over it. Data
// only (holes stay holes), the mode less the group's and others' write
// bits, the group and times kept. 0 or the error: EFBIG where the file is
// larger than `limit` says a file of its kind can be.
int replace_by_copy(int dir_fd, const std::string& name, const struct stat& st, SizeLimit limit);
// Several files of one directory replaced so, their copies made durable
// together: each copied at its random name, then all flushed at once (one
// flush of the file system, where each of its own would wait for the disk
// in turn), then each renamed over its file, then the directory flushed.
// A copy takes a file's name only once all of it is on the disk: a pass
// killed meanwhile leaves the file or its whole copy at each name, and a
// copy at its side name (copy_leftover), which the next removes.
struct CopyOf {
  std::string name;
  struct stat st {};
  SizeLimit limit = nullptr;
  int err = 0;  // what became of it: 0, replaced
};
void replace_by_copies(int dir_fd, std::vector<CopyOf>& files);
// Whether `name` is a copy's side name (".<name>.copy-XXXXXX").
bool copy_leftover(std::string_view name);

// "a FIFO owned by www-data (mode 0644)" style texts: "0755".
std::string mode_text(mode_t m);
// The user a chown names: a user without a name by its number.
std::string chown_user(uid_t uid);

// A command a line tells root to run on the entry `st` found at `path`
// (no link followed), decided here alone. Its caller names the real path
// it judged, in a directory where no user but the entry's owner, the
// writer and root may rename it. A command is given only where no other
// user can change what it reaches between the line and the paste: no link,
// the writer's or root's entry, a file of one name; `chown -R` only a
// directory in the statistics tree (`in_tree`) that no other user may
// write. "" where none is safe: the line then says what to look at.
enum class RootCommand {
  Own,        // chown <writer> <path>
  OwnTree,    // chown -R <writer> <path>
  Narrow,     // chmod go-w <path>
  OwnNarrow,  // chown <writer> <path>; chmod go-w <path>
  MoveAway,   // mv -T -- <path> <path>.untrusted
};
std::string root_command(RootCommand c, const std::string& path, const struct stat& st,
                         bool in_tree);

}  // namespace tq
