#include "common/store/treefiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "common/files/files.h"
#include "common/log/log.h"
#include "common/store/monthfile.h"
#include "common/store/rrdstore.h"
#include "common/text/text.h"

namespace tq {

namespace {

constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

size_t g_mended = 0;

// The size a file of the tree's kind can be, by its name: a month file's,
// an RRD file's; none known for another.
SizeLimit limit_of(std::string_view name) {
  return name.ends_with(".csv")   ? &month_file_limit
         : name.ends_with(".rrd") ? &rrd_size_by_header
                                  : nullptr;
}

// Moves aside what `st` found at `name` (the one mover, which counts it
// for its WARNING); "" or the refusal.
std::string put_aside(int dir_fd, const std::string& dir, const std::string& name,
                      const struct stat& st) {
  int err = 0;
  if (!move_aside_at(dir_fd, dir, name, st, err).empty()) return "";
  const std::string path = dir + "/" + name;
  Log::get().note_failure("something not the gatherer's own could not be moved aside", path);
  return "refusing " + path + ": " + what_is(st) +
         ", not the gatherer's own, which could not be moved aside: " + errno_text(err) +
         "; look at it, then remove it as root: rm -r " + shell_word(path);
}

// Root's entry at a name of ours, left where it is (a file restored with
// cp keeps its history in view), written into by nobody. `in_tree`: the
// real path lies in the tree (not where a link of the site's leads).
std::string roots_refusal(const std::string& path, const struct stat& st, bool in_tree = true) {
  Log::get().note_failure("an entry of root's in the statistics tree", path);
  const std::string text = "refusing " + path + ": " + what_is(st) + " (mode " +
                           mode_text(st.st_mode) +
                           "), not the gatherer's, which is left as it is and not written; ";
  const std::string fix = root_command(
      S_ISDIR(st.st_mode) ? RootCommand::OwnTree : RootCommand::Own, path, st, in_tree);
  if (!fix.empty()) return text + "as root, run: " + fix;
  if (!in_tree)
    return text + "a link of the site's leads there from the statistics tree; look at both as "
                  "root, and point the link at a directory of " + user_text(writer_uid()) +
                  "'s";
  return text + "others may write in it, or it has another name or holds what is not " +
         user_text(writer_uid()) + "'s or root's, so no command by its path is safe; look at "
         "it as root, and remove what is not the gatherer's";
}

}  // namespace

TreeDir open_tree_top(const std::string& path, const std::string& kept, const char* label,
                      std::string& err) {
  TreeDir d;
  // No write for the group or others, whatever the umask: a parent made
  // here that others could write would refuse the tree on every pass.
  if (err = make_path(path, 0755, 0); !err.empty()) return d;
  d.path = path;
  d.fd.reset(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
  const Judged top = d.fd.valid() ? judge_fd(d.fd.get()) : Judged{};
  if (top.trust == Trust::Missing) {
    err = "could not open " + path + ": " + errno_text(errno);
    d.fd.reset();
    return d;
  }
  const struct stat& st = top.st;
  struct stat k {};
  const bool is_kept = !kept.empty() && ::stat(kept.c_str(), &k) == 0 && k.st_dev == st.st_dev &&
                       k.st_ino == st.st_ino;
  if (!is_kept && close_dir(d.fd.get(), top)) ++g_mended;
  const PathJudged j = judge_path(path);
  struct stat real {};
  if (!j.ok()) {
    err = path_refusal(label, path, j);
    d.fd.reset();
  } else if (::stat(j.real.c_str(), &real) != 0 || real.st_dev != st.st_dev ||
             real.st_ino != st.st_ino) {
    // Changed between the open and the judge's look: only root or we can.
    err = "could not open " + path + ": " + errno_text(EAGAIN);
    d.fd.reset();
  }
  return d;
}

TreeDir open_tree_dir(const TreeDir& parent, const std::string& name, std::string& err) {
  TreeDir d;
  d.path = parent.path + "/" + name;
  const int at = parent.fd.get();
  // A few rounds for a name that changes under us (a sticky top that others
  // may write: they may put things at names we have not made yet).
  for (int round = 0; round < 8; ++round) {
    // The steady case first, in one look: a directory of ours at the name
    // (O_NOFOLLOW: a link is judged below), closed to others by narrowing.
    d.fd.reset(::openat(at, name.c_str(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    const Judged own = d.fd.valid() ? judge_fd(d.fd.get()) : Judged{};
    if ((own.trust == Trust::Ours || own.trust == Trust::Open) &&
        (own.st.st_mode & S_IRWXU) == S_IRWXU) {
      if (close_dir(d.fd.get(), own)) ++g_mended;
      return d;
    }
    d.fd.reset();
    const Judged j = judge_at(at, name);
    switch (j.trust) {
      case Trust::Missing: {
        // 0777 less the umask, but never a write bit for the group or
        // others: a default ACL above, which overrides the umask, then
        // gives the group class no write either.
        const mode_t mode = (new_mode(0777) & ~kOthersWrite) | S_IRWXU;
        if (::mkdirat(at, name.c_str(), mode) != 0) {
          if (errno == EEXIST) continue;
          err = "mkdir " + d.path + ": " + errno_text(errno);
          return d;
        }
        // Its own alone: the ACL entries and the default ACL that it took
        // from such a default ACL go before anything is made in it.
        const Fd made(::openat(at, name.c_str(),
                               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (made.valid()) make_own(made.get(), mode);
        continue;
      }
      case Trust::Foreign:
        if (err = put_aside(at, parent.path, name, j.st); !err.empty()) return d;
        continue;
      case Trust::Roots:
        err = roots_refusal(d.path, j.st);
        return d;
      case Trust::Link: {
        // The site's own: a directory moved to another disk. Followed where
        // the judge passes where it leads, and where that is ours.
        const PathJudged where = judge_path(d.path);
        if (!where.ok()) {
          err = path_refusal("directory", d.path, where);
          return d;
        }
        d.fd.reset(::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
        const Judged led = d.fd.valid() ? judge_fd(d.fd.get()) : Judged{};
        const struct stat& st = led.st;
        struct stat real {};
        if (led.trust == Trust::Missing) {
          err = "could not open " + d.path + ": " + errno_text(errno);
          d.fd.reset();
          return d;
        }
        if (::stat(where.real.c_str(), &real) != 0 || real.st_ino != st.st_ino ||
            real.st_dev != st.st_dev)
          continue;
        if (st.st_uid != writer_uid()) {
          err = roots_refusal(where.real, st, false);
          d.fd.reset();
          return d;
        }
        if (close_dir(d.fd.get(), led)) ++g_mended;
        return d;
      }
      case Trust::Ours:
      case Trust::Open: {
        if (!S_ISDIR(j.st.st_mode)) {
          err = "mkdir " + d.path + ": " + errno_text(EEXIST);
          return d;
        }
        // Ours, made under a umask that masked the owner's bits
        // (d---------): they come back.
        if ((j.st.st_mode & S_IRWXU) != S_IRWXU &&
            ::fchmodat(at, name.c_str(), (j.st.st_mode & 07777) | S_IRWXU, 0) != 0) {
          err = "mkdir " + d.path + ": " + errno_text(errno);
          return d;
        }
        d.fd.reset(::openat(at, name.c_str(),
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!d.fd.valid()) {
          if (errno == ENOENT || errno == ELOOP || errno == ENOTDIR) continue;
          err = "mkdir " + d.path + ": " + errno_text(errno);
          return d;
        }
        const Judged now = judge_fd(d.fd.get());
        if (now.trust != Trust::Ours && now.trust != Trust::Open) {
          d.fd.reset();
          continue;
        }
        if (close_dir(d.fd.get(), now)) ++g_mended;
        return d;
      }
    }
  }
  err = "mkdir " + d.path + ": " + errno_text(EAGAIN);
  return d;
}

TreeFile check_tree_file(int dir_fd, const std::string& dir, const std::string& name,
                         SizeLimit limit) {
  TreeFile f;
  const Judged j = judge_at(dir_fd, name);
  // Said only where it is refused: most names are the writer's own.
  const auto path = [&] { return dir + "/" + name; };
  switch (j.trust) {
    case Trust::Missing:
      return f;
    case Trust::Foreign:
    case Trust::Link:
      // Nothing of it is opened or followed: a link at a file's name is
      // none of the files the writers make.
      f.error = put_aside(dir_fd, dir, name, j.st);
      if (!f.error.empty()) f.entry = TreeEntry::Refused;
      return f;
    case Trust::Roots:
      f.entry = TreeEntry::Refused;
      f.roots = true;
      f.error = roots_refusal(path(), j.st);
      return f;
    case Trust::Ours:
    case Trust::Open:
      break;
  }
  if (!S_ISREG(j.st.st_mode)) {
    f.entry = TreeEntry::Other;
    return f;
  }
  f.entry = TreeEntry::Own;
  if (j.trust == Trust::Ours) return f;
  // The first such file of the directory (after an upgrade, all of them
  // may be): each one there is replaced with it, flushed together.
  CopyOf first{name, j.st, limit};
  g_mended += replace_open_files(dir_fd, &first);
  if (const int err = first.err; err != 0) {
    // Never narrowed in place: a descriptor another user opened while it
    // was open to them would keep writing into it.
    Log::get().note_failure("a file others may write could not be replaced", path());
    f.entry = TreeEntry::Refused;
    f.error = "could not replace " + path() + " (" + what_is(j.st) + ", mode " +
              mode_text(j.st.st_mode) + ") by a copy that only its owner may write: " +
              (err == EFBIG ? std::string("larger than a file of its kind can be")
                            : errno_text(err)) +
              "; nothing written into it; look at it, then move it away as root: " +
              root_command(RootCommand::MoveAway, path(), j.st, true);
    return f;
  }
  return f;
}

TreeFile clear_tree_name(int dir_fd, const std::string& dir, const std::string& name,
                         struct stat& found) {
  TreeFile f;
  const Judged j = judge_at(dir_fd, name);
  found = j.st;
  switch (j.trust) {
    case Trust::Missing:
      return f;
    case Trust::Foreign:
      f.error = put_aside(dir_fd, dir, name, j.st);
      if (!f.error.empty()) f.entry = TreeEntry::Refused;
      return f;
    case Trust::Roots:
      f.entry = TreeEntry::Refused;
      f.error = roots_refusal(dir + "/" + name, j.st);
      return f;
    default:
      f.entry = TreeEntry::Own;
      return f;
  }
}

std::vector<std::string> roots_files_lines(
    const std::string& dir, int dir_fd,
    const std::vector<std::pair<std::string, std::string>>& files) {
  if (files.empty()) return {};
  if (files.size() == 1) return {"ERROR: " + files.front().second};
  std::string names;
  for (size_t i = 0; i < files.size() && i < 3; ++i)
    names += (i == 0 ? "" : ", ") + base_of(files[i].first);
  if (files.size() > 3) names += " and " + std::to_string(files.size() - 3) + " more";
  std::string text = "ERROR: refusing " + std::to_string(files.size()) + " files of root's in " +
                     dir + " (" + names +
                     "), not the gatherer's, which are left as they are and not written; ";
  struct stat st {};
  const std::string fix =
      ::fstat(dir_fd, &st) == 0 ? root_command(RootCommand::OwnTree, dir, st, true) : "";
  if (!fix.empty()) return {text + "as root, run: " + fix};
  return {text + "it holds what is not " + user_text(writer_uid()) +
          "'s or root's, so no command for all of it is safe; look at it as root, remove "
          "what is not the gatherer's, and give each of root's files to " +
          user_text(writer_uid())};
}

bool close_dir(int fd, const Judged& j) {
  if (j.trust != Trust::Ours && j.trust != Trust::Open) return false;
  const mode_t mode =
      j.trust == Trust::Open ? closed_mode(j.st) : (j.st.st_mode & 07777) | S_IRWXU;
  if (mode == (j.st.st_mode & 07777)) return false;
  return ::fchmod(fd, mode) == 0 && j.trust == Trust::Open;
}

size_t replace_open_files(int dir_fd, CopyOf* first) {
  std::vector<CopyOf> files;
  if (first != nullptr) files.push_back(*first);
  // A database's client may append to its month file while its RRD files
  // are stored (a job of tqgather2): month files are replaced when a month
  // file is asked for, before its step lets anything append.
  const bool months = first == nullptr || first->name.ends_with(".csv");
  const int listed = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* d = listed >= 0 ? ::fdopendir(listed) : nullptr;
  if (d == nullptr && listed >= 0) ::close(listed);
  while (const dirent* e = d != nullptr ? ::readdir(d) : nullptr) {
    const std::string_view name(e->d_name);
    if ((e->d_type != DT_REG && e->d_type != DT_UNKNOWN) ||
        (first != nullptr && name == first->name))
      continue;
    if (name.starts_with('.') && !copy_leftover(name)) continue;
    const Judged j = judge_at(dir_fd, e->d_name);
    if ((j.trust != Trust::Ours && j.trust != Trust::Open) || !S_ISREG(j.st.st_mode)) continue;
    // A copy that a killed pass left at its side name: the file it was of
    // is still in its place.
    if (name.starts_with('.')) ::unlinkat(dir_fd, e->d_name, 0);
    else if (j.trust == Trust::Open && (months || !name.ends_with(".csv")))
      files.push_back({e->d_name, j.st, limit_of(name)});
  }
  if (d != nullptr) ::closedir(d);
  replace_by_copies(dir_fd, files);
  size_t replaced = 0;
  for (const CopyOf& f : files) replaced += f.err == 0;
  if (first != nullptr) first->err = files.front().err;
  return replaced;
}

size_t tree_entries_mended() { return g_mended; }

void count_tree_mended() { ++g_mended; }

std::string tree_mended_warning(const std::string& dir) {
  if (g_mended == 0) return "";
  return "WARNING: " + std::to_string(g_mended) + " files and directories written under " + dir +
         " were writable by the group or others, or had another link; each such file was "
         "replaced by a copy that only " + user_text(writer_uid()) +
         " may write, and the directories lost those write bits";
}

}  // namespace tq
