#include "common/store/rrdstore.h"

#include <dirent.h>
#include <fcntl.h>
#include <rrd.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string_view>

#include "common/fd.h"
#include "common/log/log.h"
#include "common/store/treefiles.h"
#include "common/text/numbers.h"
#include "common/text/text.h"

namespace tq {

namespace {

// The archives every file carries, AVERAGE then MAX at four resolutions.
// The viewer's four graph periods each fit in one pair of these.
struct Archive {
  const char* cf;
  int steps_per_row;
  int rows;
};
constexpr Archive kArchives[] = {
    {"AVERAGE", 1, 600}, {"AVERAGE", 6, 700}, {"AVERAGE", 24, 775},
    {"AVERAGE", 288, 797}, {"MAX", 1, 600},   {"MAX", 6, 700},
    {"MAX", 24, 775},      {"MAX", 288, 797},
};
constexpr const char* kArchiveXff = "0.5";

// librrd takes a COUNTER value only as plain digits: no sign.
bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// DS definitions and archives: the layout proper, without start and step.
std::vector<std::string> layout_defs(const TargetDef& def,
                                     const WriterSettings& ws) {
  OptionWords w = parse_option_words(def.options, ws.variant);
  long hb = rrd_heartbeat(rrd_step_seconds(ws.polling_minutes));
  std::vector<std::string> out;
  std::string tail = std::string(":") + w.ds_type() + ":" + std::to_string(hb) + ":0:";
  out.push_back("DS:ds0" + tail + rrd_max_text(def.maxbytes1));
  if (!w.single) out.push_back("DS:ds1" + tail + rrd_max_text(def.maxbytes2));
  for (const auto& a : kArchives)
    out.push_back(std::string("RRA:") + a.cf + ":" + kArchiveXff + ":" +
                  std::to_string(a.steps_per_row) + ":" + std::to_string(a.rows));
  return out;
}

// Where a file is written, and how many bytes it needs there: enough to
// say why librrd failed when it does not say so itself.
struct Writing {
  int dir_fd = -1;  // the directory held, whose file system is asked
  unsigned long long need = 0;
};

// The system's cause of a failure that librrd left without a text (it
// gives none for a full disk or a file past the size limit, and its
// clean-up has overwritten errno by then): a file larger than the limit
// allows, a read-only file system, or too little room for the file.
std::string textless_cause(const Writing* w) {
  if (w) {
    struct rlimit fsize {};
    if (::getrlimit(RLIMIT_FSIZE, &fsize) == 0 && fsize.rlim_cur != RLIM_INFINITY &&
        fsize.rlim_cur < w->need)
      return errno_text(EFBIG);
    struct statvfs vfs {};
    if (::fstatvfs(w->dir_fd, &vfs) == 0) {
      if (vfs.f_flag & ST_RDONLY) return errno_text(EROFS);
      const unsigned long long room =
          static_cast<unsigned long long>(vfs.f_bavail) * static_cast<unsigned long long>(vfs.f_frsize);
      if (vfs.f_bavail == 0 || room < w->need || vfs.f_favail == 0) return errno_text(ENOSPC);
    }
  }
  return "librrd reported failure without a message";
}

// Clear, call, read: the error text after a call belongs to that call alone.
struct RrdOutcome {
  bool ok;
  std::string error;
};
template <typename F>
RrdOutcome rrd_call(F&& f, const Writing* w = nullptr) {
  rrd_clear_error();
  int rc = f();
  const char* e = rrd_get_error();
  std::string err = e ? e : "";
  if (rc == 0 && err.empty()) return {true, ""};
  if (err.empty()) err = textless_cause(w);
  rrd_clear_error();
  return {false, err};
}

// About the size librrd gives a new file: every archive row of every data
// source, and room for the headers.
unsigned long long file_size_estimate(const std::vector<std::string>& defs) {
  unsigned long long ds = 0, rows = 0;
  for (const auto& d : defs) {
    if (d.rfind("DS:", 0) == 0) ++ds;
  }
  for (const auto& a : kArchives) rows += static_cast<unsigned long long>(a.rows);
  return rows * ds * sizeof(double) + 8192;
}

// The path librrd gets for `base` in the directory open at `dir_fd`: through
// the descriptor, so that it reaches the directory the judge looked at
// whatever is renamed above it meanwhile; the path as given where there is
// no /proc (a bare chroot), whose parents the judge passed.
std::string library_path(int dir_fd, const std::string& base, const std::string& file) {
  static const bool proc = ::access("/proc/self/fd", X_OK) == 0;
  if (!proc) return file;
  const std::string fd = std::to_string(dir_fd);
  std::string path;
  path.reserve(15 + fd.size() + base.size());
  return path.append("/proc/self/fd/").append(fd).append(1, '/').append(base);
}

// librrd's text with the descriptor's path said as the file's own.
std::string said_of(std::string text, const std::string& lib, const std::string& file) {
  if (lib == file) return text;
  for (size_t at = text.find(lib); at != std::string::npos; at = text.find(lib, at + file.size()))
    text.replace(at, lib.size(), file);
  return text;
}

std::string parent_dir(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return file.substr(0, slash);
}

// Holds an exclusive flock on the file's directory while a creator checks
// and creates, so that two writers never both create the same file (librrd
// writes a temporary file and renames it over the path, which would replace
// a file the other writer has already stored into).
class DirLock {
 public:
  // Its closing releases the lock: a descriptor of its own.
  explicit DirLock(int dir_fd)
      : fd_(dir_fd < 0 ? -1 : ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (fd_.valid()) {
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
    }
  }
  int dir_fd() const { return fd_.get(); }  // -1: the directory could not be opened

 private:
  Fd fd_;
};

// librrd writes a new file under a temporary name beside it, the file's
// name and six characters of mkstemp's, and renames it into place. A
// create that failed (a full disk, a file past the size limit) may leave
// it, and so does a pass killed meanwhile; nothing ever removed those. Under
// the directory lock no writer of ours is creating in the directory, so a
// regular file of ours by that pattern is such a leftover.
bool is_temp_name_of(std::string_view entry, std::string_view base) {
  if (entry.size() != base.size() + 6 || !entry.starts_with(base)) return false;
  for (char c : entry.substr(base.size()))
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

void remove_create_leftovers(const DirLock& lock, const std::string& file) {
  if (lock.dir_fd() < 0) return;
  const int dfd = ::dup(lock.dir_fd());
  DIR* d = dfd >= 0 ? ::fdopendir(dfd) : nullptr;
  if (!d) {
    if (dfd >= 0) ::close(dfd);
    return;
  }
  const size_t slash = file.rfind('/');
  const std::string base = slash == std::string::npos ? file : file.substr(slash + 1);
  while (const struct dirent* e = ::readdir(d)) {
    if (!is_temp_name_of(e->d_name, base)) continue;
    struct stat st {};
    if (::fstatat(lock.dir_fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      ::unlinkat(lock.dir_fd(), e->d_name, 0);
  }
  ::closedir(d);
}

// rrd_format.h on this machine (LP64): stat_head (the cookie, the version,
// the float cookie at 16, the counts of data sources and archives at 24 and
// 32, the step, ten parameters), then a ds_def and an rra_def of 120 bytes
// each, then live_head (the last update, and from version 3 on its
// microseconds), then a pdp_prep of 112 bytes a data source, which begins
// with its last reading as text.
constexpr size_t kStatHead = 128, kDsDef = 120, kRraDef = 120, kPdpPrep = 112;
constexpr size_t kLastDsLen = 30, kDsNameLen = 20;
constexpr double kFloatCookie = 8.642135E130;

// The data sources' and archives' counts of the header open at `fd`,
// where it is an RRD file's header (its cookie); `head` holds its first
// `got` bytes, read with them.
struct HeadStart {
  unsigned long ds = 0, rra = 0;
  int version = 0;
  bool ok() const { return ds != 0; }
};
HeadStart head_start(const unsigned char* head, size_t got) {
  HeadStart h;
  if (got < kStatHead || std::memcmp(head, "RRD\0", 4) != 0) return h;
  unsigned long counts[2];
  std::memcpy(counts, head + 24, sizeof counts);
  if (counts[0] == 0 || counts[0] > 1000 || counts[1] == 0 || counts[1] > 1000) return h;
  int version = 0;
  for (int i = 4; i < 8; ++i) {
    if (head[i] < '0' || head[i] > '9') return h;
    version = version * 10 + (head[i] - '0');
  }
  double cookie;
  std::memcpy(&cookie, head + 16, sizeof cookie);
  if (version < 1 || version > 5 || cookie != kFloatCookie) return h;
  h.ds = counts[0];
  h.rra = counts[1];
  h.version = version;
  return h;
}

// The file's last update and, with `readings`, the last reading of each
// data source as librrd wrote it, by DS name: read from its header through
// `fd`, one read for the files of the layout here, two for a larger header;
// nullopt where it is no RRD file of this machine's form.
struct LastReadings {
  long time = 0;
  std::vector<std::pair<std::string, std::string>> values;  // (DS name, reading)
};
std::optional<LastReadings> read_last(int fd, bool readings) {
  unsigned char first[2048];
  const ssize_t got = ::pread(fd, first, sizeof first, 0);
  if (got <= 0) return std::nullopt;
  const HeadStart h = head_start(first, static_cast<size_t>(got));
  if (!h.ok()) return std::nullopt;
  const size_t live = kStatHead + kDsDef * h.ds + kRraDef * h.rra;
  const size_t live_size = h.version >= 3 ? 16 : 8;
  const size_t end = live + live_size + (readings ? kPdpPrep * h.ds : sizeof(time_t));
  std::vector<unsigned char> more;
  const unsigned char* head = first;
  if (end > static_cast<size_t>(got)) {
    more.resize(end);
    if (::pread(fd, more.data(), end, 0) != static_cast<ssize_t>(end)) return std::nullopt;
    head = more.data();
  }
  LastReadings r;
  time_t last;
  std::memcpy(&last, head + live, sizeof last);
  r.time = static_cast<long>(last);
  if (!readings) return r;
  for (unsigned long i = 0; i < h.ds; ++i) {
    const char* name = reinterpret_cast<const char*>(head + kStatHead + kDsDef * i);
    const char* value = reinterpret_cast<const char*>(head + live + live_size + kPdpPrep * i);
    r.values.emplace_back(std::string(name, ::strnlen(name, kDsNameLen)),
                          std::string(value, ::strnlen(value, kLastDsLen)));
  }
  return r;
}

// The same for `base` in the directory open at `dir_fd`, opened there
// without following a link.
std::optional<LastReadings> read_last_at(int dir_fd, const std::string& base, bool readings) {
  const Fd fd(::openat(dir_fd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  return read_last(fd.get(), readings);
}

// The update texts for a reading of an existing COUNTER file. Where a
// counter started again, an update just before the reading's own, with
// "U" for that counter, leaves the time since the last update without a
// rate, and the reading itself stays the one the next pass counts from (a
// "U" alone would cost that pass its rate too). The file's last readings
// are read once, and only where a reading could be a drop.
std::vector<std::string> counter_update_texts(int dir_fd, const std::string& base, const TargetDef& def,
                                              const OptionWords& w, long now,
                                              const std::string& in, const std::string& out) {
  std::vector<std::string> texts{rrd_update_text(now, in, out, w)};
  // A single source stores `in`, or `out` where `in` is unknown.
  const std::string& v0 = w.single && in == "U" ? out : in;
  const bool ask0 = all_digits(v0), ask1 = !w.single && all_digits(out);
  if (!ask0 && !ask1) return texts;
  const std::optional<LastReadings> last = read_last_at(dir_fd, base, true);
  if (!last) return texts;  // the update says what is wrong with the file
  const long elapsed = now - last->time;
  bool gap0 = false, gap1 = false;
  for (const auto& [name, before] : last->values) {
    if (ask0 && name == "ds0")
      gap0 = counter_started_again(before, v0, elapsed, rrd_ds_max(def.maxbytes1));
    if (ask1 && name == "ds1")
      gap1 = counter_started_again(before, out, elapsed, rrd_ds_max(def.maxbytes2));
  }
  if (!gap0 && !gap1) return texts;
  // A single source's gap is "U" whichever field its reading came in.
  const std::string gap = rrd_update_text(elapsed >= 2 ? now - 1 : now, gap0 ? "U" : v0,
                                          gap1 || w.single ? std::string("U") : out, w);
  // One second after the last update there is no whole second before the
  // reading's: the gap takes that second, and the reading, the base of the
  // next pass, follows a hundredth later (librrd takes a fraction of a
  // second, but counts a gap shorter than one as a rate of zero).
  if (elapsed < 2) texts.front().insert(texts.front().find(':'), ".01");
  texts.insert(texts.begin(), gap);
  return texts;
}

}  // namespace

off_t rrd_size_by_header(int fd) {
  // The header's parts (kStatHead ...), then a cdp_prep of each data source
  // for each archive and each archive's row pointer, then the rows.
  constexpr size_t kLiveHead = 16, kCdpPrep = 80, kRraPtr = 8;
  unsigned long counts[2] = {};
  char cookie[4] = {};
  if (::pread(fd, cookie, sizeof cookie, 0) != sizeof cookie ||
      std::string_view(cookie, 4) != std::string_view("RRD\0", 4) ||
      ::pread(fd, counts, sizeof counts, 24) != sizeof counts)
    return 0;
  const unsigned long ds = counts[0], rra = counts[1];
  if (ds == 0 || ds > 1000 || rra == 0 || rra > 1000) return 0;
  unsigned long long rows = 0;
  for (unsigned long i = 0; i < rra; ++i) {
    unsigned long row_cnt = 0;
    const off_t at = static_cast<off_t>(kStatHead + kDsDef * ds + kRraDef * i + 24);
    if (::pread(fd, &row_cnt, sizeof row_cnt, at) != sizeof row_cnt || row_cnt > (1UL << 32))
      return 0;
    rows += row_cnt;
  }
  return static_cast<off_t>(kStatHead + kDsDef * ds + kRraDef * rra + kLiveHead + kPdpPrep * ds +
                            kCdpPrep * rra * ds + kRraPtr * rra + rows * ds * sizeof(double));
}


TargetDef spread_maxima(TargetDef def) {
  if (def.maxbytes) {
    if (!def.maxbytes1) def.maxbytes1 = def.maxbytes;
    if (!def.maxbytes2) def.maxbytes2 = def.maxbytes;
  }
  return def;
}

OptionWords parse_option_words(const std::string& options, WriterVariant v) {
  const std::string single = v == WriterVariant::Tool ? "single_source" : "single_value";
  OptionWords w;
  size_t b = 0;
  while (b <= options.size()) {
    size_t e = options.find(',', b);
    if (e == std::string::npos) e = options.size();
    std::string word = options.substr(b, e - b);
    if (word == "gauge") w.gauge = true;
    else if (word == "absolute") w.absolute = true;
    else if (word == "integer") w.integer = true;
    else if (word == single) w.single = true;
    b = e + 1;
  }
  return w;
}

long rrd_step_seconds(double polling_minutes) {
  if (!polling_in_range(polling_minutes)) polling_minutes = kDefaultPollingMinutes;
  double s = polling_minutes * 60;
  if (s < 60) return 60;
  // "%.0f": to the nearest, halves to even, as the step has always been formed.
  double r = std::nearbyint(s);
  return r < 60 ? 60 : static_cast<long>(r);
}

long rrd_heartbeat(long step) { return step * 2 < 600 ? 600 : step * 2; }

std::optional<double> rrd_ds_max(const std::optional<double>& m) {
  if (!m || *m == 0 || !std::isfinite(*m)) return std::nullopt;
  return m;
}

std::string rrd_max_text(const std::optional<double>& m) {
  const std::optional<double> x = rrd_ds_max(m);
  if (!x) return "U";
  if (*x == std::floor(*x) && std::fabs(*x) < 1e18) return fmt_whole(*x);
  return fmt_g15(*x);
}

// librrd takes every drop of a COUNTER for a wrap (2^32 added, or 2^64)
// and stores the rate where it stays within the maximum. After a missed
// pass any restart passes for a 32-bit wrap (2^32 / 540 s is within
// 10 000 000 a second) and its spike scales every graph. A drop is a wrap
// only where the counter can be a 32-bit one (its reading before fits 32
// bits: a 64-bit counter wraps in no machine's life), the increase that
// the wrap means stays below half of 2^32 (as serial numbers compare: a
// larger one is a step back more likely than a step forward, and at any
// rate a 32-bit counter wrapping that fast is read too seldom to be told
// from a restart), and its rate over the time since the last update is
// within the maximum.
bool counter_started_again(std::string_view before, std::string_view value, long elapsed,
                           const std::optional<double>& max) {
  if (elapsed <= 0 || !all_digits(before) || !all_digits(value)) return false;
  const std::optional<Count> b = counter_reading(before);
  const std::optional<Count> v = counter_reading(value);
  if (!b || !v || *v >= *b) return false;
  constexpr Count k32 = Count{1} << 32;
  if (*b >= k32) return true;
  const Count increase = k32 - *b + *v;
  if (increase >= k32 / 2) return true;
  return max && static_cast<double>(increase) > *max * static_cast<double>(elapsed);
}

std::vector<std::string> rrd_create_args(const TargetDef& def,
                                         const WriterSettings& ws, long start) {
  std::vector<std::string> args = {"-b", std::to_string(start), "-s",
                                   std::to_string(rrd_step_seconds(ws.polling_minutes))};
  auto defs = layout_defs(def, ws);
  args.insert(args.end(), defs.begin(), defs.end());
  return args;
}

std::string rrd_value_text(const std::string& v, const OptionWords& w) {
  if (v == "U") return v;
  bool counter = !w.gauge;  // COUNTER and ABSOLUTE take whole values
  if (!w.integer && !counter) return v;
  if (counter && !w.integer && all_digits(v)) return v;  // exact, however long
  const std::optional<double> x = leading_decimal(v);
  if (!x) return w.integer ? "0" : v;
  return fmt_whole(*x);
}

std::string rrd_update_text(long t, const std::string& in,
                            const std::string& out, const OptionWords& w) {
  const std::string& first = w.single && in == "U" ? out : in;
  std::string text = std::to_string(t);
  text.reserve(text.size() + 2 + first.size() + out.size());
  text += ':';
  text += first;
  if (!w.single) text.append(1, ':').append(out);
  return text;
}

// An RRD file that could not be written makes the pass end non-zero.
static void rrd_failed(const std::string& file, const std::string& line) {
  Log::get().note_failure("an RRD file could not be written", file);
  logmessage(line);
}

namespace {

// What the judge found at the file's name in its held directory.
enum class Found { Missing, File, Other, Refused };

Found look_at(int dir_fd, const std::string& file, const std::string& base,
              ClockBehind* behind) {
  const TreeFile found = check_tree_file(dir_fd, parent_dir(file), base, &rrd_size_by_header);
  if (found.entry == TreeEntry::Refused && found.roots && behind != nullptr) {
    Log::get().note_failure("an RRD file could not be written", file);
    behind->roots.emplace_back(file, found.error);
    return Found::Refused;
  }
  if (found.entry == TreeEntry::Refused) {
    rrd_failed(file, "ERROR: " + found.error);
    return Found::Refused;
  }
  return found.entry == TreeEntry::Own     ? Found::File
         : found.entry == TreeEntry::Other ? Found::Other
                                           : Found::Missing;
}

// The update texts as a line shows them: as rrdtool's command line would
// give them. Made only for a line: most updates say nothing.
std::string shown(const std::vector<std::string>& texts) {
  std::string line = texts.front();
  for (size_t i = 1; i < texts.size(); ++i) line += " " + texts[i];
  return line;
}

// A directory or other non-regular entry of ours at the name: never
// handed to librrd. tqdbrrd says it with the update it could not store,
// the gatherers with the create.
StoreResult refuse_other(const std::string& file, const std::vector<std::string>& texts,
                         WriterVariant v) {
  const std::string why = "not a regular file";
  if (v == WriterVariant::Tool) {
    rrd_failed(file, "ERROR: could not update " + file + " with '" + shown(texts) + "': " + why);
    return StoreResult::UpdateFailed;
  }
  rrd_failed(file, "ERROR: could not create RRD file: " + file + ": " + why);
  return StoreResult::CreateFailed;
}

// A file that librrd has just made in `dir_fd` for this writer, its own
// alone before its first update. librrd makes it with no access but its
// owner's, then gives it 0666 less the umask, which has no write for the
// group or others: a default ACL of the directory can have let no one
// else write it. The ACL entries that default ACL gave it go.
void made_own(int dir_fd, const std::string& base) {
  const Fd made(::openat(dir_fd, base.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const Judged j = made.valid() ? judge_fd(made.get()) : Judged{};
  if (j.trust == Trust::Ours && S_ISREG(j.st.st_mode)) make_own(made.get(), j.st.st_mode & 07777);
}

// Makes the file with the layout, unless another writer of ours made it
// meanwhile: under the directory's lock, with librrd's no-overwrite create.
bool create_file(int dir_fd, const std::string& file, const std::string& base,
                 const std::string& lib, const TargetDef& def, const WriterSettings& ws) {
  DirLock lock(dir_fd);
  // Nobody else may write the directory.
  struct stat made {};
  if (::fstatat(dir_fd, base.c_str(), &made, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISREG(made.st_mode)) return true;
    rrd_failed(file, "ERROR: could not create RRD file: " + file + ": not a regular file");
    return false;
  }
  remove_create_leftovers(lock, file);
  const long start = ws.time() - 15;
  const std::vector<std::string> defs = layout_defs(def, ws);
  std::vector<const char*> argv;
  for (const auto& d : defs) argv.push_back(d.c_str());
  const unsigned long step = static_cast<unsigned long>(rrd_step_seconds(ws.polling_minutes));
  const Writing where{dir_fd, file_size_estimate(defs)};
  RrdOutcome r = rrd_call(
      [&] {
        return rrd_create_r2(lib.c_str(), step, static_cast<time_t>(start), 1 /* no overwrite */,
                             nullptr, nullptr, static_cast<int>(argv.size()), argv.data());
      },
      &where);
  if (r.ok) {
    made_own(dir_fd, base);
    return true;
  }
  remove_create_leftovers(lock, file);
  r.error = said_of(r.error, lib, file);
  // Some of librrd's create texts do not say which file they mean.
  if (r.error.find(file) == std::string::npos) r.error = file + ": " + r.error;
  rrd_failed(file, "ERROR: could not create RRD file: " + r.error);
  return false;
}

// librrd's refusal of an update, where the file was last updated at or
// after its time: counted in `behind` for the caller's lines instead of
// said. A clock that went back refuses every file of the batch alike, one
// file dated ahead refuses it alone: the caller tells them apart.
bool counted_behind(const std::string& file, int dir_fd, const std::string& base, long now,
                    ClockBehind& behind) {
  const std::optional<LastReadings> last = read_last_at(dir_fd, base, false);
  if (!last || last->time < now) return false;
  behind.now = now;
  // Stored a moment ago in this same second: the clock is fine.
  if (last->time == now) ++behind.same;
  else behind.ahead.emplace_back(file, last->time);
  return true;
}

// Hands librrd the update texts, one call.
StoreResult update_file(const std::string& file, int dir_fd, const std::string& base,
                        const std::string& lib,
                        const std::vector<std::string>& texts, long now,
                        ClockBehind* behind) {
  std::vector<const char*> uargv;
  for (const auto& t : texts) uargv.push_back(t.c_str());
  const Writing where{dir_fd, 0};
  RrdOutcome r = rrd_call(
      [&] {
        return rrd_update_r(lib.c_str(), nullptr, static_cast<int>(uargv.size()), uargv.data());
      },
      &where);
  if (r.ok) return StoreResult::Stored;
  if (behind && counted_behind(file, dir_fd, base, now, *behind)) return StoreResult::UpdateFailed;
  rrd_failed(file, "ERROR: could not update " + file + " with '" + shown(texts) + "': " +
                       said_of(r.error, lib, file));
  return StoreResult::UpdateFailed;
}

}  // namespace

StoreResult update_rrd(const std::string& file, const TargetDef& def, const std::string& in,
                       const std::string& out, const WriterSettings& ws, ClockBehind* behind) {
  return update_rrd(file, def, parse_option_words(def.options, ws.variant), in, out, ws, behind);
}

StoreResult update_rrd(const std::string& file, const TargetDef& def, const OptionWords& w,
                       const std::string& in, const std::string& out, const WriterSettings& ws,
                       ClockBehind* behind) {
  if (ws.dir_fd < 0) {
    rrd_failed(file, "ERROR: could not create RRD file: " + file + ": " + errno_text(EBADF));
    return StoreResult::CreateFailed;
  }
  const long now = ws.time();
  const std::string vin = rrd_value_text(in, w), vout = rrd_value_text(out, w);
  const std::string base = base_of(file);
  const std::string lib = library_path(ws.dir_fd, base, file);
  const Found found = look_at(ws.dir_fd, file, base, behind);
  if (found == Found::Refused)
    return ws.variant == WriterVariant::Tool ? StoreResult::UpdateFailed
                                             : StoreResult::CreateFailed;
  // Moved in, where a list would copy it.
  std::vector<std::string> texts;
  if (found == Found::File && w.counter()) {
    texts = counter_update_texts(ws.dir_fd, base, def, w, now, vin, vout);
  } else {
    texts.push_back(rrd_update_text(now, vin, vout, w));
  }
  if (found == Found::Other) return refuse_other(file, texts, ws.variant);
  if (found == Found::Missing && !create_file(ws.dir_fd, file, base, lib, def, ws))
    return StoreResult::CreateFailed;
  return update_file(file, ws.dir_fd, base, lib, texts, now, behind);
}

std::optional<long> rrd_last_update_fd(int fd) {
  const std::optional<LastReadings> r = read_last(fd, false);
  if (!r) return std::nullopt;
  return r->time;
}

bool clock_set_back(int ahead, int not_ahead) { return ahead > 0 && ahead >= not_ahead; }

long FilesAhead::latest() const {
  long t = 0;
  for (const auto& [file, last] : ahead) t = std::max(t, last);
  return t;
}

FilesAhead files_ahead_of(int dir_fd, const std::string& dir,
                          const std::vector<std::string>& names, long t) {
  FilesAhead found;
  found.now = t;
  const int listed = static_cast<int>(names.size());
  int before = 0;
  for (const std::string& name : names) {
    // Judged before anything of it is read: another user's entry or a link
    // is moved aside, and only a file of ours is opened, through no link.
    if (check_tree_file(dir_fd, dir, name, &rrd_size_by_header).entry != TreeEntry::Own)
      continue;
    const std::optional<LastReadings> last = read_last_at(dir_fd, name, false);
    if (!last) continue;
    ++found.there;
    if (last->time > t) {
      found.ahead.emplace_back(dir + "/" + name, last->time);
      continue;
    }
    if (last->time == t) {
      ++found.same;
      continue;
    }
    // More than half before this time: the rest can make neither a clock
    // set back nor a record of this second, and a steady pass reads no
    // more (the store names a file ahead).
    if (2 * ++before > listed) return found;
  }
  const int ahead = static_cast<int>(found.ahead.size());
  found.set_back = clock_set_back(ahead, found.there - ahead);
  found.already = !found.set_back && found.same > 0 && found.same >= before;
  return found;
}

namespace {

// A record of this second stored by a pass before: nothing is lost.
std::string already_stored_line(const std::string& dir, const FilesAhead& f,
                                const std::string& outcome) {
  return "WARNING: already stored at " + ctime_text(f.now) + ": " + std::to_string(f.same) +
         " of " + std::to_string(f.there) + " RRD file" + (f.there == 1 ? "" : "s") + " in " + dir +
         (f.same == 1 ? " was" : " were") + " updated in this second by a pass before this one; " +
         outcome + "; run one pass per polling interval";
}

}  // namespace

std::string clock_set_back_line(const std::string& dir, FilesAhead& f, const std::string& outcome) {
  if (f.said || !f.refuses()) return "";
  f.said = true;
  if (!f.set_back) return already_stored_line(dir, f, outcome);
  Log::get().note_failure("the clock went back");
  const size_t n = f.ahead.size();
  // A few names bound the line; the count says how many more there are.
  constexpr size_t kNamed = 3;
  std::string names;
  for (size_t i = 0; i < n && i < kNamed; ++i)
    names += (i == 0 ? "" : ", ") + base_of(f.ahead[i].first);
  if (n > kNamed) names += " and " + std::to_string(n - kNamed) + " more";
  return "ERROR: the clock went back: " + std::to_string(n) + " of " + std::to_string(f.there) +
         " RRD file" + (f.there == 1 ? "" : "s") + " in " + dir + (n == 1 ? " was" : " were") +
         " last updated after the time of this pass (" + ctime_text(f.now) + "), up to " +
         ctime_text(f.latest()) + ": " + names + "; " + outcome +
         "; if the clock is wrong, set it right; if it is right, move " +
         (n == 1 ? "it away: a new one is made in its place"
                 : "those " + std::to_string(n) + " files away: a new one is made in the place of each");
}

std::vector<std::string> clock_behind_lines(const std::string& dir, const ClockBehind& b) {
  std::vector<std::string> lines;
  // The clock is right by the other files: a file dated ahead of them
  // would refuse every update until its date, so it is named with the fix.
  for (const auto& [file, last] : b.ahead)
    lines.push_back("WARNING: " + file + " last updated at " + ctime_text(last) +
                    ", after the time of this pass (" + ctime_text(b.now) +
                    "), which the other RRD files in " + dir + " took" +
                    "; not updated; if the clock is right, move " + file +
                    " away: a new one is made in its place");
  if (b.same)
    lines.push_back("ERROR: already stored at " + ctime_text(b.now) + ": " +
                    std::to_string(b.same) + " RRD file" + (b.same == 1 ? "" : "s") + " in " +
                    dir + " not updated");
  return lines;
}

}  // namespace tq
