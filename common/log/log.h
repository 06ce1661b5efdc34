// Log line and fatal error, shared by the gatherers, tqdbrrd and the
// viewer's start-up. One process has one Log.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "common/text/text.h"

namespace tq {

// The longest line a program writes, its line end included: one write
// that a pipe takes whole (PIPE_BUF), so that lines of several writers of
// one pipe never run into each other. A longer message is cut to fit, with
// line_cut_mark().
constexpr size_t kMaxLogLine = 4096;
// What ends a line cut short, with how many bytes it left out.
std::string line_cut_mark(size_t left);

// Text from outside within a line (a name, a command's output, a
// configuration line), as quoted(text) marks it.
struct Quoted {
  std::string text;
};
inline Quoted quoted(std::string text) { return {std::move(text)}; }

// A line's message: the program's own words and the outside texts they
// quote ("WARNING: [" + quoted(host) + "]: no address ..."). A message too
// long for its line is cut inside its longest outside text, with the mark
// there, so that the words a reader or a log watcher keys on stay whole;
// a text that quotes nothing is cut at its end.
class LineText {
 public:
  struct Part {
    std::string text;
    bool outside;
  };
  LineText() = default;
  LineText(std::string words) { add(std::move(words), false); }  // NOLINT
  template <typename S>
    requires std::is_convertible_v<const S&, std::string_view>
  LineText(const S& words) {  // NOLINT: words convert as they are
    add(std::string(std::string_view(words)), false);
  }
  LineText(Quoted q) { add(std::move(q.text), true); }  // NOLINT

  LineText& operator+=(const LineText& more);
  const std::vector<Part>& parts() const { return parts_; }
  // The whole message as one text.
  std::string flat() const;
  bool empty() const { return parts_.empty(); }

 private:
  void add(std::string text, bool outside);
  std::vector<Part> parts_;
};
// Strings and quoted texts join into a LineText.
LineText operator+(LineText a, const LineText& b);

class Log {
 public:
  static Log& get();

  std::string program = "tqgather";
  std::string file;             // "" before the configuration is read; "-" = stdout
  // The status a fatal end exits with: that of the last command run and
  // waited for where it exited non-zero, else 1 (the runner sets it).
  int error_status = 1;
  bool stderr_only = false;     // tqdbrrd after a failed open: lines to stderr
  // Follows each of this program's lines on standard error: the viewer
  // names the request there (" [host <h>, page <p>]").
  std::string stderr_suffix;
  // What a fatal end undoes before the program exits (a pass's run file).
  void (*at_error)() = nullptr;
  // A fatal end's line goes to standard error too: a pass run by hand or
  // from cron says there why it ends non-zero.
  bool fatal_to_stderr = false;
  // When set, message() hands each text here instead: tqdbrrd applies its
  // own rules for "-", a trimmed name and a log file that cannot be opened.
  void (*sink)(const LineText& text) = nullptr;

  // Dated line "<ctime>  <program>: <message>" built whole, one write().
  // A line the log cannot take goes whole to standard error instead, and
  // the reason is noted as a failure (the first time it is met, also said
  // there); the program goes on.
  void message(const LineText& text);
  void message(std::initializer_list<std::string> items);
  // The message, and the same line on standard error, where the cron line
  // keeps it: once there, also when the log could not take it.
  void message_and_stderr(const LineText& text);
  [[noreturn]] void error(const LineText& text);
  [[noreturn]] void error(std::initializer_list<std::string> items);

  // Builds the line (no newline) for a message at time t:
  // "<date>  <program>: <text>", the text escaped as shown() escapes it and
  // cut (as LineText says) so that the line with its end fits in
  // kMaxLogLine bytes.
  std::string format_line(const LineText& text, long t) const;
  // The same without the date, with its line end: a log of "-", and the
  // lines that the Parts give to standard output ("<program>: <text>").
  std::string undated_line(const LineText& text) const;
  // A line of this program's own on standard error, formed as a log line:
  // "<date>  <program>: <text><stderr_suffix>", escaped and bounded as
  // format_line has it, the suffix within the bound, with one write().
  // False when it could not be written whole.
  bool to_stderr(const LineText& text) const;
  // That line, with its line end, as to_stderr writes it.
  std::string own_line(const LineText& text) const;
  // Appends one line to `path` with one write(), whole or not at all: a
  // short write is cut back. Returns errno or 0; `open_failed` tells
  // whether the file could not be opened at all, `reason` why not, in
  // words (a FIFO or a link found there is no log). With
  // `wait_for_rotation`, an open that finds no file or no permission is
  // tried again for up to 2 s: a log rotation's moment between its rename
  // and its new file.
  static int append_line(const std::string& path, const std::string& line,
                         bool* open_failed = nullptr, bool wait_for_rotation = true,
                         std::string* reason = nullptr);

  // Something this pass should have written was not (a month file, the log,
  // an RRD file): the pass goes on, and ends non-zero with one line on
  // standard error that says why. Each reason is said once: false when it
  // was noted before.
  bool note_failure(const std::string& why);
  // The same for a file of a kind (`why`, "an RRD file could not be
  // written"): the reason names the first such file and counts the others.
  void note_failure(const std::string& why, const std::string& file);
  bool failed() const { return !failures_.empty(); }
  // The dated line "<date>  <program>: ERROR: ..." (no newline) naming
  // every reason noted, or "" for none.
  std::string failure_line() const;

 private:
  // message(); true when the line went to standard error.
  bool put(const LineText& text);
  struct Failure {
    std::string why, file;
    // The further files of the same reason, each once however often it
    // failed.
    std::unordered_set<std::string> more;
  };
  std::vector<Failure> failures_;
  bool log_wait_spent_ = false;  // an open of the log has waited its 2 s

 public:
};

inline void logmessage(const LineText& text) { Log::get().message(text); }
// Each of `lines` in turn.
inline void logmessage(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) Log::get().message(line);
}
[[noreturn]] inline void error(const LineText& text) { Log::get().error(text); }


}  // namespace tq
