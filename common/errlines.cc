#include "common/errlines.h"

#include <cstring>

#include "common/log.h"
#include "common/text.h"

namespace tq {

ErrPassOn::ErrPassOn(bool lines, int fd, const std::string& label)
    : lines_(lines), fd_(fd), label_(label.empty() ? label : label + ": ") {}

ErrPassOn ErrPassOn::as_lines(const std::string& label) { return ErrPassOn(true, 2, label); }

ErrPassOn ErrPassOn::as_bytes(int fd, const std::string& label) {
  return ErrPassOn(false, fd, label);
}

void ErrPassOn::write_out(const std::string& text) {
  write_all(fd_, text);
  passed_ += text.size();
}

void ErrPassOn::take(std::string_view piece) {
  if (cut_) return leave_out(piece);
  if (!lines_) return bytes_mode_take(piece);
  while (!piece.empty()) {
    const size_t e = piece.find('\n');
    const std::string_view part = piece.substr(0, e);
    // One byte past the cut tells that the line was cut; escaping only
    // makes a line longer.
    const size_t room = cur_.size() <= kMaxErrLine ? kMaxErrLine + 1 - cur_.size() : 0;
    cur_.append(part.substr(0, room));
    cur_raw_ += part.size();
    if (e == std::string_view::npos) return;
    ++cur_raw_;
    piece.remove_prefix(e + 1);
    line_done();
    if (cut_) return leave_out(piece);
  }
}

void ErrPassOn::line_done() {
  if (!cur_.empty() && cur_.back() == '\r') cur_.pop_back();
  if (!cur_.empty()) {
    // A line cut short says so within the same bound.
    constexpr std::string_view kCut = " [line cut]";
    const std::string line = Log::get().own_line(label_ + shown(cur_, kMaxErrLine, kCut));
    if (passed_ + line.size() <= kMaxErrPassed) {
      write_out(line);
    } else {
      cut_ = true;
      ++left_lines_;
      left_bytes_ += cur_raw_;
    }
  }
  cur_.clear();
  cur_raw_ = 0;
}

void ErrPassOn::bytes_mode_take(std::string_view piece) {
  // One byte stays for the line end that closes a line cut short.
  const size_t room = kMaxErrPassed - 1 - passed_;
  std::string_view pass = piece;
  if (piece.size() > room) {
    cut_ = true;
    const size_t end = piece.substr(0, room).rfind('\n');
    pass = piece.substr(0, end == std::string_view::npos ? 0 : end + 1);
  }
  if (!pass.empty()) {
    write_out(std::string(pass));
    mid_line_ = pass.back() != '\n';
  }
  if (!cut_) return;
  if (mid_line_) write_out("\n");
  leave_out(piece.substr(pass.size()));
}

void ErrPassOn::leave_out(std::string_view piece) {
  left_bytes_ += piece.size();
  // Only the line ends are looked for: no line is formed or written.
  const char* p = piece.data();
  const char* const end = p + piece.size();
  while (p < end) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    if (!nl) {
      left_run_ += static_cast<size_t>(end - p);
      return;
    }
    const char* at = static_cast<const char*>(nl);
    if (left_run_ + static_cast<size_t>(at - p) > 0) ++left_lines_;
    left_run_ = 0;
    p = at + 1;
  }
}

void ErrPassOn::finish() {
  if (finished_) return;
  finished_ = true;
  if (lines_ && !cut_ && cur_raw_ > 0) line_done();
  if (!cut_) return;
  if (left_run_ > 0) ++left_lines_;
  left_run_ = 0;
  // The one line past the bound.
  const std::string note = label_ + "standard error cut at " + std::to_string(kMaxErrPassed) +
                           " bytes of lines: " + std::to_string(left_lines_) + " more lines (" +
                           std::to_string(left_bytes_) + " bytes) left out";
  write_all(fd_, Log::get().own_line(note));
}

}  // namespace tq
