#include "common/log/log.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/files/files.h"
#include "common/files/judge.h"
#include "common/text/text.h"

namespace tq {

Log& Log::get() {
  static Log log;
  return log;
}

static_assert(kMaxLogLine <= PIPE_BUF);

std::string line_cut_mark(size_t left) {
  return " [line cut: " + std::to_string(left) + " bytes left out]";
}

void LineText::add(std::string text, bool outside) {
  if (text.empty()) return;
  if (!parts_.empty() && !outside && !parts_.back().outside)
    parts_.back().text += text;
  else
    parts_.push_back({std::move(text), outside});
}

LineText& LineText::operator+=(const LineText& more) {
  for (const Part& p : more.parts_) add(p.text, p.outside);
  return *this;
}

LineText operator+(LineText a, const LineText& b) {
  a += b;
  return a;
}

std::string LineText::flat() const {
  std::string out;
  for (const Part& p : parts_) out += p.text;
  return out;
}

namespace {
// `text` escaped onto `out`, cut to at most `most` bytes with a mark that
// counts what it left out, the mark within them.
void cut_into(std::string& out, std::string_view text, size_t most) {
  const size_t widest = line_cut_mark(text.size()).size();
  const size_t taken = shown_into(out, text, most > widest ? most - widest : 0);
  out += line_cut_mark(text.size() - taken);
}

// `head`, the message escaped, then `tail`: within kMaxLogLine bytes with
// the line end. A message too long is cut between characters with a mark
// that counts what it left out: inside its longest outside texts, as many
// as it takes, so that its own words stay whole; a message that has no
// outside text that long is cut at its end. Every line of the programs'
// own is built here.
std::string bounded_line(std::string head, const LineText& text, std::string_view tail) {
  constexpr size_t most = kMaxLogLine - 1;  // the line end
  const size_t fixed = head.size() + tail.size();
  const size_t room = fixed < most ? most - fixed : 0;
  const size_t start = head.size();
  const auto& parts = text.parts();
  bool fits = true;
  for (const auto& p : parts) {
    const size_t left = room - std::min(room, head.size() - start);
    if (shown_into(head, p.text, left) < p.text.size()) {
      fits = false;
      break;
    }
  }
  if (!fits) {
    head.resize(start);
    // How long each part is once escaped; the longest outside ones give
    // way first, each no more than it must.
    std::vector<size_t> shown_size(parts.size()), keep(parts.size(), SIZE_MAX);
    size_t total = 0;
    for (size_t i = 0; i < parts.size(); ++i) total += shown_size[i] = shown(parts[i].text).size();
    std::vector<size_t> order;
    for (size_t i = 0; i < parts.size(); ++i)
      if (parts[i].outside) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return shown_size[a] > shown_size[b]; });
    for (size_t i : order) {
      if (total <= room) break;
      const size_t mark = line_cut_mark(parts[i].text.size()).size();
      if (shown_size[i] <= mark) break;
      const size_t over = total - room;
      keep[i] = shown_size[i] > over + mark ? shown_size[i] - over : mark;
      total -= shown_size[i] - keep[i];
    }
    if (total <= room) {
      for (size_t i = 0; i < parts.size(); ++i) {
        if (keep[i] == SIZE_MAX)
          shown_into(head, parts[i].text, SIZE_MAX - head.size());
        else
          cut_into(head, parts[i].text, keep[i]);
      }
    } else {
      cut_into(head, text.flat(), room);
    }
  }
  head += tail;
  return head;
}

// What begins a dated line of `program`.
std::string dated_head(long t, const std::string& program) {
  return ctime_text(t) + "  " + program + ": ";
}
}  // namespace

std::string Log::format_line(const LineText& text, long t) const {
  return bounded_line(dated_head(t, program), text, {});
}

std::string Log::undated_line(const LineText& text) const {
  return bounded_line(program + ": ", text, {}) + "\n";
}

std::string Log::own_line(const LineText& text) const {
  return bounded_line(dated_head(static_cast<long>(std::time(nullptr)), program), text,
                      stderr_suffix) +
         "\n";
}

bool Log::to_stderr(const LineText& text) const { return write_all(2, own_line(text)); }

// A log rotation renames the log, then creates the new one for the
// gatherer's user (root's at first, then given away): in between, a user who
// may not create files beside it finds no file, or one it may not open yet.
// Such an open is tried again for a moment before the line is given up.
// The log is opened without blocking: a FIFO without a reader is a log
// that cannot be opened, never a hang. What the administrator set up is
// taken as it is (/dev/null, /dev/stdout on a pipe, a FIFO with its
// reader). Where another user may put a name beside it, only what that
// user cannot have planted is: a file of any kind owned by us, by the
// directory's owner or by root (as the kernel's protected_regular and
// protected_fifos have it), never a link, symbolic or hard: our lines
// would go into the file it leads to.
static FlagFile open_log(const std::string& path, bool wait) {
  constexpr long kPauseNs = 10'000'000;
  const int tries = wait ? 200 : 0;  // 2 s in all
  const std::string dir = dir_of(path);
  for (int i = 0;; ++i) {
    uid_t dir_owner = 0;
    const bool shared = others_may_write(dir, &dir_owner);
    FileRules rules{.follow_link = !shared, .one_link = shared, .any_kind = true};
    if (shared) rules.trusted_owner = static_cast<long>(dir_owner);
    FlagFile f = open_checked_file(path, O_WRONLY | O_APPEND | O_CREAT, 0644, rules);
    if (f.fd.valid()) {
      // Opened without blocking; written as any log is.
      const int fl = ::fcntl(f.fd.get(), F_GETFL);
      if (fl >= 0) ::fcntl(f.fd.get(), F_SETFL, fl & ~O_NONBLOCK);
      return f;
    }
    if (!f.what.empty()) {
      // The system's own text where the open itself failed (a directory);
      // ours where only our checks refused (ELOOP: not followed, ENXIO: not
      // waited for).
      if (f.err != EPERM && f.err != ELOOP && f.err != ENXIO) f.what.clear();
      struct stat st {};
      const bool stranger = ::lstat(path.c_str(), &st) == 0 && st.st_uid != ::geteuid() &&
                            st.st_uid != 0 && st.st_uid != dir_owner;
      if (shared && (f.err == ELOOP || stranger) && !f.what.empty())
        f.what += ", in a directory that other users may write";
      return f;
    }
    if ((f.err != ENOENT && f.err != EACCES) || i == tries) return f;
    struct timespec pause {0, kPauseNs};
    while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
  }
}

int Log::append_line(const std::string& path, const std::string& line, bool* open_failed,
                     bool wait_for_rotation, std::string* reason) {
  if (open_failed) *open_failed = false;
  FlagFile f = open_log(path, wait_for_rotation);
  if (!f.fd.valid()) {
    if (open_failed) *open_failed = true;
    if (reason) *reason = f.what.empty() ? errno_text(f.err) : f.what;
    return f.err;
  }
  const int fd = f.fd.get();
  // The file's last byte tells nothing here: another writer's line may be
  // half in at that moment. Only our own part line is ever cut back.
  const std::string l = line + "\n";
  ssize_t n;
  while ((n = ::write(fd, l.data(), l.size())) < 0 && errno == EINTR) {
  }
  int err = 0;
  if (n != static_cast<ssize_t>(l.size())) {
    err = n < 0 ? errno : ENOSPC;
    if (n > 0) {
      // O_APPEND leaves the offset at the end of our bytes: cut them off,
      // unless another writer has appended since.
      off_t end = ::lseek(fd, 0, SEEK_CUR);
      struct stat st {};
      if (end >= n && ::fstat(fd, &st) == 0 && st.st_size == end) {
        [[maybe_unused]] int cut = ::ftruncate(fd, end - n);
      }
    }
  }
  if (reason && err) *reason = errno_text(err);
  return err;
}

bool Log::note_failure(const std::string& why) {
  for (const auto& f : failures_)
    if (f.why == why && f.file.empty()) return false;
  failures_.push_back({why, {}, {}});
  return true;
}

void Log::note_failure(const std::string& why, const std::string& file) {
  for (auto& f : failures_)
    if (f.why == why && !f.file.empty()) {
      if (file != f.file) f.more.insert(file);
      return;
    }
  failures_.push_back({why, file, {}});
}

std::string Log::failure_line() const {
  if (failures_.empty()) return {};
  std::string out = "ERROR: this pass ends with status 1: ";
  for (size_t i = 0; i < failures_.size(); ++i) {
    const Failure& f = failures_[i];
    out += (i ? "; " : "") + f.why;
    if (!f.file.empty()) out += ": " + f.file;
    if (!f.more.empty()) out += " (and " + std::to_string(f.more.size()) + " more)";
  }
  return format_line(out, static_cast<long>(std::time(nullptr)));
}


bool Log::put(const LineText& text) {
  if (sink) {
    sink(text);
    return false;
  }
  if (file == "-") {
    std::fflush(stdout);
    write_all(1, undated_line(text));
    return false;
  }
  if (stderr_only) {
    to_stderr(text);
    return true;
  }
  if (file.empty()) {
    // No log is named yet: the configuration could not be read.
    to_stderr(text);
    to_stderr("ERROR: could not open log file : " + errno_text(ENOENT));
    std::exit(ENOENT);
  }
  bool open_failed = false;
  std::string why;
  // A log that stays away past one rotation's moment will not come back
  // within this pass: later lines try once and do not wait again.
  const int err = append_line(file, format_line(text, static_cast<long>(std::time(nullptr))),
                              &open_failed, !log_wait_spent_, &why);
  if (err == 0) return false;
  // The log took nothing of the line: it goes to standard error whole, the
  // pass goes on (every host and database is still sampled) and ends
  // non-zero.
  to_stderr(text);
  if (!open_failed) {
    note_failure("the log file " + file + " could not be written: " + why);
    return true;
  }
  log_wait_spent_ = true;
  if (note_failure("the log file " + file + " could not be opened: " + why))
    to_stderr("ERROR: could not open log file " + file + ": " + why);
  return true;
}

void Log::message(const LineText& text) { put(text); }

void Log::message_and_stderr(const LineText& text) {
  if (!put(text)) to_stderr(text);
}

void Log::message(std::initializer_list<std::string> items) { message(join_items(items)); }

void Log::error(const LineText& text) {
  const int code = error_status;
  // What the pass moved aside before it ended so.
  if (const std::string moved = moved_aside_line(); !moved.empty()) message(moved);
  if (fatal_to_stderr) message_and_stderr("ERROR: " + text);
  else message("ERROR: " + text);
  if (at_error) at_error();
  std::exit(code);
}

void Log::error(std::initializer_list<std::string> items) { error(join_items(items)); }

}  // namespace tq
