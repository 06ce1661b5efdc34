#include "common/proc/errlines.h"

#include <limits.h>

#include <cstring>

#include "common/log/log.h"
#include "common/text/text.h"

namespace tq {

ErrPassOn::ErrPassOn(bool lines, int fd, const std::string& label, const std::string& stream)
    : lines_(lines),
      fd_(fd),
      label_(label.empty() ? label : shown(label, kMaxErrLabel) + ": "),
      stream_(stream) {
  if (!lines_) return;
  // Room for a line within PIPE_BUF, once dated and named: the date and
  // the names around it are the same for every line.
  const size_t around = Log::get().own_line(label_).size();
  line_room_ = around + kMaxErrLine <= PIPE_BUF ? kMaxErrLine
               : around + 256 < PIPE_BUF       ? PIPE_BUF - around
                                               : 256;
}

ErrPassOn ErrPassOn::as_lines(const std::string& label, int fd, const std::string& stream) {
  return ErrPassOn(true, fd, label, stream);
}

ErrPassOn ErrPassOn::as_bytes(int fd, const std::string& label) {
  return ErrPassOn(false, fd, label, "standard error");
}

void ErrPassOn::write_out(const std::string& text) {
  write_all(fd_, text);
  passed_ += text.size();
}

void ErrPassOn::take(std::string_view piece, int from) {
  from = from == 1 ? 1 : 0;
  if (cut_) return leave_out(piece, from);
  if (!lines_) return bytes_mode_take(piece, from);
  std::string& cur = cur_[from];
  while (!piece.empty()) {
    const size_t e = piece.find('\n');
    const std::string_view part = piece.substr(0, e);
    // One byte past the cut tells that the line was cut; escaping only
    // makes a line longer.
    const size_t room = cur.size() <= kMaxErrLine ? kMaxErrLine + 1 - cur.size() : 0;
    cur.append(part.substr(0, room));
    cur_raw_[from] += part.size();
    if (e == std::string_view::npos) return;
    piece.remove_prefix(e + 1);
    line_done(from, true);
    if (cut_) return leave_out(piece, from);
  }
}

std::string ErrPassOn::formed(int from) const {
  std::string text = label_;
  std::string_view kept = cur_[from];
  size_t raw = cur_raw_[from];
  // A line end of CR LF is a line end.
  const bool whole = kept.size() == raw;
  if (whole && raw > 0 && kept.back() == '\r') {
    kept.remove_suffix(1);
    --raw;
  }
  if (whole && shown_into(text, kept, line_room_) == kept.size()) return text;
  text.resize(label_.size());
  const size_t widest = line_cut_mark(raw).size();
  const size_t taken = shown_into(text, kept, line_room_ > widest ? line_room_ - widest : 0);
  return text + line_cut_mark(raw - taken);
}

void ErrPassOn::line_done(int from, bool ended) {
  const size_t raw = cur_raw_[from];
  const bool blank = raw == 0 || (raw == 1 && cur_[from] == "\r");
  if (!blank) {
    const std::string line = Log::get().own_line(formed(from));
    if (passed_ + line.size() <= kMaxErrPassed) {
      write_out(line);
    } else {
      ++left_lines_;
      left_bytes_ += raw + (ended ? 1 : 0);
      cur_[from].clear();
      cur_raw_[from] = 0;
      reach_bound();
    }
  }
  cur_[from].clear();
  cur_raw_[from] = 0;
}

void ErrPassOn::reach_bound() {
  cut_ = true;
  for (int i : {0, 1}) {
    const size_t under_way = lines_ ? cur_raw_[i] : cur_[i].size();
    left_bytes_ += under_way;
    left_run_[i] = under_way;
    cur_[i].clear();
    cur_raw_[i] = 0;
  }
}

void ErrPassOn::bytes_mode_take(std::string_view piece, int from) {
  std::string& cur = cur_[from];
  while (!piece.empty()) {
    // What is passed on stays below kMaxErrPassed, each line with its end
    // (a last line without one gets it).
    const size_t room = kMaxErrPassed - 1 - passed_;
    const size_t e = piece.find('\n');
    const size_t part = e == std::string_view::npos ? piece.size() : e + 1;
    if (cur.size() + part + (e == std::string_view::npos ? 1 : 0) > room) {
      // The line does not fit: it is left out whole, with all that follows
      // (the other stream's line under way too).
      reach_bound();
      return leave_out(piece, from);
    }
    cur.append(piece.substr(0, part));
    piece.remove_prefix(part);
    if (e == std::string_view::npos) return;
    write_out(cur);
    cur.clear();
  }
}

void ErrPassOn::leave_out(std::string_view piece, int from) {
  left_bytes_ += piece.size();
  if (piece.empty()) return;
  // Only the line ends are counted, never a line formed: a flood of short
  // lines passes here byte by byte, in a loop the compiler vectorizes.
  size_t& run = left_run_[from];
  const char* p = piece.data();
  const size_t n = piece.size();
  size_t ends = p[0] == '\n', blank = p[0] == '\n' && run == 0;
  for (size_t i = 1; i < n; ++i) {
    const bool end = p[i] == '\n';
    ends += end;
    blank += end & (p[i - 1] == '\n');
  }
  left_lines_ += ends - blank;
  const void* last = ::memrchr(p, '\n', n);
  run = last ? n - 1 - static_cast<size_t>(static_cast<const char*>(last) - p) : run + n;
}

void ErrPassOn::finish() {
  if (finished_) return;
  finished_ = true;
  // The last lines without their ends count within the bound too.
  for (int i : {0, 1}) {
    if (cut_) break;
    if (lines_ && cur_raw_[i] > 0) line_done(i, false);
    if (!lines_ && !cur_[i].empty()) {
      if (passed_ + cur_[i].size() + 1 <= kMaxErrPassed - 1)
        write_out(cur_[i] + "\n");
      else
        reach_bound();
    }
  }
  if (!cut_) return;
  for (size_t& run : left_run_) {
    if (run > 0) ++left_lines_;
    run = 0;
  }
  // The one line past the bound.
  const std::string note = label_ + stream_ + " cut at " + std::to_string(kMaxErrPassed) +
                           " bytes of lines: " + std::to_string(left_lines_) + " more lines (" +
                           std::to_string(left_bytes_) + " bytes) left out";
  write_all(fd_, Log::get().own_line(note));
}

}  // namespace tq
