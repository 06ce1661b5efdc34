#include "common/errlines.h"

#include <cstring>

#include "common/log.h"
#include "common/text.h"

namespace tq {

ErrPassOn::ErrPassOn(bool lines, int fd, const std::string& label, const std::string& stream)
    : lines_(lines), fd_(fd), label_(label.empty() ? label : label + ": "), stream_(stream) {}

ErrPassOn ErrPassOn::as_lines(const std::string& label) {
  return ErrPassOn(true, 2, label, "standard error");
}

ErrPassOn ErrPassOn::as_bytes(int fd, const std::string& label, const std::string& stream) {
  return ErrPassOn(false, fd, label, stream);
}

void ErrPassOn::write_out(const std::string& text) {
  write_all(fd_, text);
  passed_ += text.size();
}

void ErrPassOn::take(std::string_view piece, int from) {
  from = from == 1 ? 1 : 0;
  if (cut_) return leave_out(piece, from);
  if (!lines_) return bytes_mode_take(piece, from);
  std::string& cur = cur_[0];
  while (!piece.empty()) {
    const size_t e = piece.find('\n');
    const std::string_view part = piece.substr(0, e);
    // One byte past the cut tells that the line was cut; escaping only
    // makes a line longer.
    const size_t room = cur.size() <= kMaxErrLine ? kMaxErrLine + 1 - cur.size() : 0;
    cur.append(part.substr(0, room));
    cur_raw_ += part.size();
    if (e == std::string_view::npos) return;
    ++cur_raw_;
    piece.remove_prefix(e + 1);
    line_done();
    if (cut_) return leave_out(piece, 0);
  }
}

void ErrPassOn::line_done() {
  std::string& cur = cur_[0];
  if (!cur.empty() && cur.back() == '\r') cur.pop_back();
  if (!cur.empty()) {
    // A line cut short says so within the same bound.
    constexpr std::string_view kCut = " [line cut]";
    const std::string line = Log::get().own_line(label_ + shown(cur, kMaxErrLine, kCut));
    if (passed_ + line.size() <= kMaxErrPassed) {
      write_out(line);
    } else {
      cut_ = true;
      ++left_lines_;
      left_bytes_ += cur_raw_;
    }
  }
  cur.clear();
  cur_raw_ = 0;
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
      cut_ = true;
      for (int i : {0, 1}) {
        left_bytes_ += cur_[i].size();
        left_run_[i] = cur_[i].size();
        cur_[i].clear();
      }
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
  if (lines_ && !cut_ && cur_raw_ > 0) line_done();
  if (!lines_ && !cut_)
    for (std::string& cur : cur_)
      if (!cur.empty()) write_out(cur + "\n");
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
