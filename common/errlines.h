// What a command writes to its standard error, passed on within a bound.
// The gatherers, their background jobs and the viewer's live reports all
// pass it on through this one class, so that a command that floods its
// standard error costs each of them the same few lines.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tq {

// A line passed on from a command's standard error, escaped, is cut here:
// with the date, the names and the request around it, one write of it
// stays below the size that a pipe takes whole.
constexpr size_t kMaxErrLine = 2048;
// At most this much is passed on from one command run's standard error,
// counted as written (dated lines of ours, or the bytes as they are): a
// host pass runs at most 13 commands, so a host that floods every one of
// them adds well under 1 MiB to tqgather.err.
constexpr size_t kMaxErrPassed = 64 << 10;

class ErrPassOn {
 public:
  // As lines of this program's own on standard error (Log::own_line), each
  // after "<label>: " unless the label is empty: dated, escaped, cut at
  // kMaxErrLine bytes, blank lines left out.
  static ErrPassOn as_lines(const std::string& label);
  // As the bytes come, to `fd` (where "2>&1" sends them); whole lines
  // only once the bound is near. The line that says what was left out
  // names `label`.
  static ErrPassOn as_bytes(int fd, const std::string& label);

  void take(std::string_view piece);
  // The last line without its end, then the one line that says how many
  // lines and bytes were left out, when any were.
  void finish();

  unsigned long long left_out_lines() const { return left_lines_; }
  unsigned long long left_out_bytes() const { return left_bytes_; }

 private:
  ErrPassOn(bool lines, int fd, const std::string& label);
  // Lines mode: the line under way is complete (or the stream ended).
  void line_done();
  // Once the bound is reached: the rest is counted, never formed.
  void leave_out(std::string_view piece);
  void bytes_mode_take(std::string_view piece);
  void write_out(const std::string& text);

  bool lines_;
  int fd_;
  std::string label_;   // "<label>: " or ""
  std::string cur_;     // lines mode: the line under way, cut at kMaxErrLine + 1
  size_t cur_raw_ = 0;  // its length as the command wrote it
  bool mid_line_ = false;  // bytes mode: what was passed on ends inside a line
  bool cut_ = false;
  size_t passed_ = 0;
  size_t left_run_ = 0;  // the left-out line under way, its length so far
  unsigned long long left_lines_ = 0, left_bytes_ = 0;
  bool finished_ = false;
};

}  // namespace tq
