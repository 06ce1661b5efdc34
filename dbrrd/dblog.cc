#include "dbrrd/dblog.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "common/files/judge.h"
#include "common/log/log.h"

namespace tq::dbrrd {

namespace {

const char kProgram[] = "tqdbrrd";
std::string g_logfile;
int g_open_errno = 0;

std::string trimmed(const std::string& s) {
  const char* ws = " \t\n\r\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

void shared_sink(const LineText& text) { dbrrd::logmessage(text); }

}  // namespace

void init_log(const std::string& logfile) {
  g_logfile = logfile;
  Log& log = Log::get();
  log.program = kProgram;
  log.file = logfile;
  log.sink = &shared_sink;
}

// A line to standard output is one write, as every line is: lines of
// several copies that share a pipe never run into each other.
void logmessage(const LineText& text) {
  if (g_logfile == "-") {
    write_all(1, Log::get().undated_line(text));
    return;
  }
  if (g_open_errno != 0) {
    Log::get().to_stderr(text);
    return;
  }
  const std::string dated = Log::get().format_line(text, static_cast<long>(std::time(nullptr)));
  const std::string name = trimmed(g_logfile);
  if (name == "-") {
    write_all(1, dated + "\n");
    return;
  }
  bool open_failed = true;
  std::string why = errno_text(ENOENT);
  int err = name.empty() ? ENOENT : Log::append_line(name, dated, &open_failed, true, &why);
  if (err == 0) return;
  // The line is not lost: it goes to standard error, and so do the lines
  // after it, while the remaining targets are still stored.
  g_open_errno = err;
  Log::get().to_stderr(text);
  Log::get().to_stderr(std::string("ERROR: could not ") + (open_failed ? "open" : "write") +
                       " log file " + g_logfile + ": " + why);
}

void fatal(const LineText& text) {
  flush_moved_aside();
  dbrrd::logmessage("ERROR: " + text);
  std::exit(g_open_errno != 0 ? g_open_errno : 1);
}

void flush_moved_aside() {
  if (const std::string moved = moved_aside_line(); !moved.empty()) dbrrd::logmessage(moved);
}

int exit_status() {
  if (g_open_errno != 0) return g_open_errno;
  return Log::get().failed() ? 1 : 0;
}

}  // namespace tq::dbrrd
