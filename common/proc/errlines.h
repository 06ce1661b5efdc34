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
// stays below PIPE_BUF, the size that a pipe takes whole.
constexpr size_t kMaxErrLine = 2048;
// The label of the lines passed on is cut here, so that an unlikely long
// one still leaves a line its room below PIPE_BUF.
constexpr size_t kMaxErrLabel = 1024;
// At most this much is passed on from one command run's standard error,
// counted as written (dated lines of ours, or the bytes as they are): a
// host pass runs at most 13 commands, so a host that floods every one of
// them adds well under 1 MiB to tqgather.err.
constexpr size_t kMaxErrPassed = 64 << 10;

class ErrPassOn {
 public:
  // As lines of this program's own on `fd` (Log::own_line), each after
  // "<label>: " unless the label is empty: dated, escaped, blank lines left
  // out, a line longer than kMaxErrLine cut with " [line cut: <n> bytes
  // left out]", each written with one write() of at most PIPE_BUF bytes,
  // so that other writers of `fd` never break into it. The line that says
  // what was left out past the bound names `stream`.
  static ErrPassOn as_lines(const std::string& label, int fd = 2,
                            const std::string& stream = "standard error");
  // The bytes as they are, to `fd` (where "2>&1" sends them), each whole
  // line with one write, so that several writers to `fd` never interleave
  // inside a line; a last line without its end gets one. The line that says
  // what was left out names `label`.
  static ErrPassOn as_bytes(int fd, const std::string& label);

  // `from`: 0, the command's standard error; 1, its standard output, read
  // apart from it: each has its own line under way, the bound is theirs
  // together.
  void take(std::string_view piece, int from = 0);
  // The last line without its end (each stream's, within the bound), then
  // the one line that says how many lines and bytes were left out, when
  // any were.
  void finish();

  unsigned long long left_out_lines() const { return left_lines_; }
  unsigned long long left_out_bytes() const { return left_bytes_; }

 private:
  ErrPassOn(bool lines, int fd, const std::string& label, const std::string& stream);
  // Lines mode: the line under way of stream `from` is complete (`ended`:
  // with its line end) or the stream has ended.
  void line_done(int from, bool ended);
  // The line under way as passed on, "<label>: " first.
  std::string formed(int from) const;
  // The bound is reached: the lines under way are left out with the rest.
  void reach_bound();
  // Once the bound is reached: the rest is counted, never formed.
  void leave_out(std::string_view piece, int from);
  void bytes_mode_take(std::string_view piece, int from);
  void write_out(const std::string& text);

  bool lines_;
  int fd_;
  std::string label_;   // "<label>: " or ""
  std::string stream_;  // what the left-out line says was cut
  size_t line_room_ = kMaxErrLine;  // lines mode: the most of a line passed on
  // The line under way, per stream: lines mode, its first kMaxErrLine + 1
  // bytes; bytes mode, whole (it is passed on only if it fits).
  std::string cur_[2];
  size_t cur_raw_[2] = {0, 0};  // lines mode: its length as the command wrote it
  bool cut_ = false;
  size_t passed_ = 0;
  size_t left_run_[2] = {0, 0};  // the left-out line under way, its length so far
  unsigned long long left_lines_ = 0, left_bytes_ = 0;
  bool finished_ = false;
};

}  // namespace tq
