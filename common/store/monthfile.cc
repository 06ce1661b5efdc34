#include "common/store/monthfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>
#include <string_view>

#include "common/config/names.h"
#include "common/fd.h"
#include "common/files/files.h"
#include "common/log/log.h"
#include "common/store/dbtargets.h"
#include "common/store/rrdstore.h"
#include "common/store/treefiles.h"
#include "common/store/unixlayout.h"
#include "common/text/text.h"

namespace tq {

static std::string month_year(long now) {
  static const char* months[] = {"January", "February", "March",     "April",
                                 "May",     "June",     "July",      "August",
                                 "September", "October", "November", "December"};
  time_t t = static_cast<time_t>(now);
  struct tm tm {};
  localtime_r(&t, &tm);
  return std::string(months[tm.tm_mon]) + " " + std::to_string(tm.tm_year + 1900);
}

std::string unix_csv_header(const std::string& ostype, const std::string& host, long now) {
  std::string os = ostype;
  if (!os.empty()) os[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(os[0])));
  const Os type = os_of(ostype);
  std::string captions = "# report date,time,";
  for (const auto& v : kUnixValues) {
    captions += v.caption;
    if (const char* unit = rate_unit(type, v.value)) captions += std::string(" (") + unit + ")";
    captions += ',';
  }
  return "# " + os + " server " + host + " - statistics for " + month_year(now) + "\n" +
         captions +
         "network IFs (IF=rx:tx:ierr:oerr),filesystems (/fs=sizeK:freeK:inodes:ifree)\n\n";
}

std::string db_csv_header(const std::string& dbtype, const std::string& dbdesc,
                          const std::string& host, long now) {
  return "# " + dbtype + " database " + dbdesc + " (host " + host + ") - statistics for " +
         month_year(now) + "\n" +
         "# " + db_field_captions() + "\n\n";
}

// Points <link_name> in `dir` at `target` atomically: a link under a
// temporary name, then rename. A directory of ours in the way is left
// alone; whatever another user put there is moved aside first.
static void replace_link(const TreeDir& dir, const std::string& link_name,
                         const std::string& target) {
  struct stat st {};
  const TreeFile found = clear_tree_name(dir.fd.get(), dir.path, link_name, st);
  if (found.entry == TreeEntry::Refused) {
    logmessage("ERROR: " + found.error);
    return;
  }
  if (found.entry == TreeEntry::Own && S_ISDIR(st.st_mode)) return;
  const int at = dir.fd.get();
  const std::string tmp = "." + link_name + "." + std::to_string(::getpid()) + ".tmp";
  ::unlinkat(at, tmp.c_str(), 0);
  if (::symlinkat(target.c_str(), at, tmp.c_str()) != 0) return;
  if (::renameat(at, tmp.c_str(), at, link_name.c_str()) != 0) ::unlinkat(at, tmp.c_str(), 0);
}

// Writes all of `s` at the descriptor's place; 0 or the errno of the write
// that failed (ENOSPC for a write that took nothing without an error).
static int write_whole(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    off += static_cast<size_t>(n);
  }
  return 0;
}

namespace {

// The month file opened for appending, with its size and whether its last
// byte is a line end; `err` holds the error text when it could not be opened.
struct AppendFile {
  int fd = -1;
  off_t size = 0;
  bool ends_line = true;
  std::string err;
  explicit AppendFile(const std::string& path) {
    // Through no link, and into no file of another user's: the month
    // file step moved such things aside, and nobody else may put them back.
    constexpr int kAppend = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    fd = ::open(path.c_str(), kAppend);
    if (fd < 0 && errno == ENOENT) {
      // Made here as the month file step makes one: its own alone.
      const mode_t mode = new_mode(0666);
      fd = ::open(path.c_str(), kAppend | O_CREAT | O_EXCL, mode);
      if (fd >= 0) make_own(fd, mode);
    }
    const Judged j = fd >= 0 ? judge_fd(fd) : Judged{};
    if (j.trust == Trust::Missing) {
      err = "could not open CSV file " + path + " for append: " + errno_text(errno);
      return;
    }
    if (j.trust != Trust::Ours || !S_ISREG(j.st.st_mode)) {
      err = "could not open CSV file " + path + " for append: " + what_is(j.st) + " (mode " +
            mode_text(j.st.st_mode) + "), not the gatherer's alone";
      ::close(fd);
      fd = -1;
      return;
    }
    size = j.st.st_size;
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1) ends_line = last == '\n';
  }
  ~AppendFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Every CSV file that could not be written makes the pass end non-zero.
std::string failed_append(const std::string& path, const std::string& text) {
  Log::get().note_failure("a month file could not be written", path);
  return text;
}

}  // namespace

std::string append_csv_line(const std::string& path, const std::string& line) {
  AppendFile f(path);
  if (!f.err.empty()) return failed_append(path, f.err);
  // A line cut short earlier (a pass killed while writing) keeps its own
  // line; the record never glues onto it.
  const std::string data = f.ends_line ? line : "\n" + line;
  int err = write_whole(f.fd, data);
  if (err != 0) {
    // Nothing of a record is kept unless all of it is; should the cut fail
    // too, the next record still starts a line of its own.
    [[maybe_unused]] int cut = ::ftruncate(f.fd, f.size);
    return failed_append(path, "could not append to CSV file " + path + ": " + errno_text(err));
  }
  return {};
}

std::string end_last_line(const std::string& path) {
  AppendFile f(path);
  if (!f.err.empty()) return failed_append(path, f.err);
  if (f.ends_line) return {};
  int err = write_whole(f.fd, "\n");
  if (err != 0)
    return failed_append(path, "could not end the last line of CSV file " + path + ": " +
                         errno_text(err));
  return {};
}

namespace {

// The name of the newest month file in the directory ("<YYYYMM>.csv"), or "".
std::string newest_month_name(const TreeDir& dir) {
  std::string newest;
  // Names only, by the path the judge passed: what is found is judged
  // through the open directory.
  DIR* d = ::opendir(dir.path.c_str());
  if (!d) return newest;
  while (const struct dirent* e = ::readdir(d)) {
    const std::string_view n(e->d_name);
    if (month_of_name(n) && n > newest) newest = n;
  }
  ::closedir(d);
  return newest;
}

// The first second of the month that the file "<dir>/<YYYYMM>.csv" is of;
// unknown for a file of another name.
std::optional<long> month_start(const std::string& path) {
  const std::optional<YearMonth> ym = month_of_name(base_of(path));
  if (!ym) return std::nullopt;
  struct tm tm {};
  tm.tm_year = ym->year - 1900;
  tm.tm_mon = ym->month - 1;
  tm.tm_mday = 1;
  tm.tm_isdst = -1;
  const time_t t = std::mktime(&tm);
  if (t == -1) return std::nullopt;
  return static_cast<long>(t);
}

// A link left at an older month (an older version moved it back under a
// clock set back), or at a month file moved away, is put on the month file
// of `name` again; one at a later month file there is left alone.
void mend_link(const TreeDir& dir, const std::string& link_name, const std::string& name) {
  struct stat st {};
  const TreeFile found = clear_tree_name(dir.fd.get(), dir.path, link_name, st);
  if (found.entry == TreeEntry::Refused) {
    logmessage("ERROR: " + found.error);
    return;
  }
  if (found.entry == TreeEntry::Missing) {
    replace_link(dir, link_name, name);
    return;
  }
  char target[64];
  const ssize_t n = ::readlinkat(dir.fd.get(), link_name.c_str(), target, sizeof target);
  if (n < 0) return;
  const std::string_view to(target, static_cast<size_t>(n));
  if (!month_of_name(to) || to == name) return;
  if (to < name || ::fstatat(dir.fd.get(), std::string(to).c_str(), &st, 0) != 0)
    replace_link(dir, link_name, name);
}

// UTC offsets run from -12 h to +14 h: a month begins in another zone at
// most this long before it begins in ours.
constexpr long kZoneSpread = 26 * 3600;

}  // namespace

std::string clock_behind_month_file(const std::string& path, FilesAhead& judged,
                                    const std::string& outcome) {
  // A record's date and time are the local wall-clock time of the pass
  // that wrote it, in whatever zone it ran (cron's, a shell's TZ, the
  // machine's before a change): they do not compare across zones, so they
  // judge nothing here. What does: the RRD files' last update, a time
  // without a zone (of them all, the verdict the RRD store follows too),
  // and a later month's file that no zone explains.
  const long t = judged.now;
  const std::optional<long> month = month_start(path);
  if (!month || *month - kZoneSpread <= t)
    return clock_set_back_line(dir_of(path), judged, outcome);
  std::string why, fix;
  why = path + " is the month file of " + month_year(*month) + ", after the time of this pass (" +
        ctime_text(t) + ")";
  const std::string dir = dir_of(path);
  fix = "; if the clock is right, move " + path + " away: the next pass puts " + dir + "/" +
        base_of(dir) + ".csv back on this month's file";
  Log::get().note_failure("the clock went back");
  return "ERROR: the clock went back: " + why + "; " + outcome + fix;
}

off_t month_file_limit(int) { return off_t{31} * 24 * 60 * 24 * 1024; }

namespace {

// The month file at `name`, as the judge finds it (check_tree_file):
// false where it cannot be written (logged), and the next pass tries again.
bool month_file_usable(const TreeDir& dir, const std::string& name, TreeFile& f) {
  f = check_tree_file(dir.fd.get(), dir.path, name, &month_file_limit);
  if (f.error.empty()) return true;
  logmessage("ERROR: " + f.error);
  return false;
}

}  // namespace

MonthFile ensure_month_file(const TreeDir& dir, const std::string& link_name,
                            const std::string& header, long now) {
  MonthFile mf;
  mf.dir = dir.path;
  mf.path = month_file(dir.path, now);
  const std::string own = month_file_name(now);
  TreeFile f;
  // What another user put at a month's name is moved aside, and the newest
  // month file is looked for again.
  for (int round = 0; round < 64; ++round) {
    const std::string newest = newest_month_name(dir);
    if (newest <= own) break;
    // A later month's file: made by a pass in a zone east of this one, or
    // before the clock went back. No file is made for an older month and
    // the link stays on the newest: month files follow each other in
    // time, and a record after the newest one's start goes into it (or
    // into none, where clock_behind_month_file refuses it).
    if (!month_file_usable(dir, newest, f)) {
      mf.ok = false;
      return mf;
    }
    if (f.entry == TreeEntry::Missing) continue;
    mf.path = dir.path + "/" + newest;
    mend_link(dir, link_name, newest);
    return mf;
  }
  if (!month_file_usable(dir, own, f)) {
    mf.ok = false;
    return mf;
  }
  if (f.entry == TreeEntry::Own) {
    mend_link(dir, link_name, own);
    return mf;
  }
  // 0666 less the umask, which the writers' start keeps from giving the
  // group or others a write bit: a default ACL of the directory, which
  // overrides the umask, then gives the group class no write either.
  const mode_t mode = new_mode(0666);
  int fd = ::openat(dir.fd.get(), own.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    int e = errno;
    struct stat st {};
    const bool found =
        e == EEXIST && ::fstatat(dir.fd.get(), own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (found && own_regular(st)) return mf;  // another writer of ours made it a moment ago
    // O_EXCL reports a directory in the way as EEXIST; say what it is.
    if (found && S_ISDIR(st.st_mode)) e = EISDIR;
    error("could not create " + mf.path + ": " + errno_text(e));
  }
  // Its own alone before its first byte: without the ACL entries that such
  // a default ACL gave it.
  make_own(fd, mode);
  int werr = write_whole(fd, header);
  ::close(fd);
  if (werr != 0) {
    // A month file without its header would never get one: records would
    // follow no caption for the whole month. The next pass makes it anew.
    ::unlinkat(dir.fd.get(), own.c_str(), 0);
    Log::get().note_failure("a month file could not be written", mf.path);
    logmessage("ERROR: could not write the header of " + mf.path + ": " + errno_text(werr) +
               "; file removed");
    mf.ok = false;
    return mf;
  }
  mf.created = true;
  replace_link(dir, link_name, own);
  return mf;
}

MonthFile ensure_unix_csv(const TreeDir& hostdir, const std::string& host,
                          const std::string& ostype, long now) {
  return ensure_month_file(hostdir, host + ".csv", unix_csv_header(ostype, host, now), now);
}

MonthFile ensure_db_csv(const TreeDir& dbdir, const std::string& host, const std::string& service,
                        const std::string& dbtype, const std::string& dbdesc, long now) {
  return ensure_month_file(dbdir, service + ".csv", db_csv_header(dbtype, dbdesc, host, now),
                           now);
}

}  // namespace tq
