#include "show/graphs/draw_program.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/proc/proc.h"

namespace tq::show::graph {

std::string draw_program_path() {
  std::string self(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size());
  if (n > 0 && static_cast<std::size_t>(n) < self.size()) {
    self.resize(static_cast<std::size_t>(n));
  } else {
    // Without /proc: the name this program was started by.
    const char* fn = reinterpret_cast<const char*>(::getauxval(AT_EXECFN));
    self = fn ? fn : "";
  }
  const auto slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/" +
         kDrawProgram;
}

Drawing draw_with_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program);
  argv.insert(argv.end(), args.begin(), args.end());
  // A drawing program that hangs or floods must not hold the request or the
  // web server's memory: past either limit its group is ended.
  RunOptions opt;
  std::string out;
  unsigned long long dropped = 0;
  opt.timeout_s = kDrawSeconds;
  opt.output = OutputReader{
      .take = [&](std::string_view piece) {
        out.append(within_cap(out.size(), piece, dropped, kDrawBytes));
      },
      .stop = [&] { return dropped > 0; }};
  // What the drawing libraries say there reaches the web server's log as
  // the viewer's own lines, which name the request.
  opt.stderr_to = ErrRoute::as_lines("");
  RunResult r = run_command(argv, opt);

  Drawing d;
  if (r.timed_out || r.stopped) {
    d.broken = true;
    d.error = r.timed_out ? program + " drew no image within " + std::to_string(kDrawSeconds) + " s"
                          : program + " wrote more than " + std::to_string(kDrawBytes) + " bytes";
    return d;
  }
  if (r.exited && r.exit_code == 0 && out.rfind("GIF8", 0) == 0) {
    d.gif = std::move(out);
    return d;
  }
  if (r.exited && r.exit_code == 1 && out.rfind(kFailed, 0) == 0) {
    const auto nl = out.find('\n');
    if (nl != std::string::npos) {
      d.os_errno = std::atoi(out.c_str() + kFailed.size());
      d.error = out.substr(nl + 1);
      return d;
    }
  }
  d.broken = true;
  if (!r.started) {
    d.os_errno = r.err;
    d.error = "cannot run " + program + ": " + std::strerror(r.err);
  } else if (r.wait_err != 0) {
    d.error = program + ": " + r.end_text();
  } else if (!r.exited) {
    d.error = program + " ended by signal " + std::to_string(r.signal);
  } else {
    d.error = program + " drew no image (exit status " + std::to_string(r.exit_code) + ")";
  }
  return d;
}

}  // namespace tq::show::graph
