// Running the built viewer as a web server would: a CGI environment, a
// request body on standard input, and its output and status collected.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/sanitizer_env.h"

namespace tq::show::testing {

struct CgiResult {
  int status = -1;
  long peak_kib = 0;  // the program's peak memory, its reaped children included (wait4)
  std::string out, err;
};

inline std::string tqshow_path() { return std::string(TQ_BUILD_DIR) + "/show/tqshow"; }
inline std::string tqdraw_path() { return std::string(TQ_BUILD_DIR) + "/show/tqdraw"; }
inline std::string icon_dir() { return std::string(TQ_BUILD_DIR) + "/show/icons"; }

inline CgiResult run_program(const std::string& prog, const std::vector<std::string>& args,
                             const std::map<std::string, std::string>& env,
                             const std::string& input = "") {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  if (::pipe(in) || ::pipe(out) || ::pipe(err)) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) ::close(fd);
    std::vector<std::string> envs;
    for (const auto& [k, v] : env) envs.push_back(k + "=" + v);
    for (auto& e : tqtest::sanitizer_env())
      if (!env.count(e.substr(0, e.find('=')))) envs.push_back(e);
    std::vector<char*> ev, av;
    for (auto& e : envs) ev.push_back(e.data());
    ev.push_back(nullptr);
    std::string p = prog;
    av.push_back(p.data());
    std::vector<std::string> a = args;
    for (auto& x : a) av.push_back(x.data());
    av.push_back(nullptr);
    ::execve(p.c_str(), av.data(), ev.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  CgiResult r;
  std::size_t sent = 0;
  int in_fd = in[1];
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    pollfd p[3] = {{out_open ? out[0] : -1, POLLIN, 0},
                   {err_open ? err[0] : -1, POLLIN, 0},
                   {in_fd, POLLOUT, 0}};
    // Long enough for a browser on a loaded machine; its own limit is 90 s.
    if (::poll(p, 3, 120000) <= 0) break;
    char buf[65536];
    if (p[0].revents) {
      ssize_t n = ::read(out[0], buf, sizeof buf);
      if (n <= 0) out_open = false; else r.out.append(buf, static_cast<std::size_t>(n));
    }
    if (p[1].revents) {
      ssize_t n = ::read(err[0], buf, sizeof buf);
      if (n <= 0) err_open = false; else r.err.append(buf, static_cast<std::size_t>(n));
    }
    if (in_fd >= 0 && p[2].revents) {
      ssize_t n = ::write(in_fd, input.data() + sent, input.size() - sent);
      if (n > 0) sent += static_cast<std::size_t>(n);
      if (n < 0 || sent == input.size()) {
        ::close(in_fd);
        in_fd = -1;
      }
    }
  }
  if (in_fd >= 0) ::close(in_fd);
  ::close(out[0]);
  ::close(err[0]);
  int st = 0;
  struct rusage ru {};
  ::wait4(pid, &st, 0, &ru);
  r.peak_kib = ru.ru_maxrss;
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

// rrdtool, the independent checker of what the viewer draws, run under
// faketime with its clock stopped at `clock` (faketime's word for it).
// Debian 13's faketime now and then dies of a segmentation fault around
// rrdtool graph ("Caught Segmentation fault"): the checker's fault, not
// that of what it checks, so it is asked again. Only for rrdtool: a crash
// of our own programs must fail their tests.
inline CgiResult rrdtool_at(const std::string& clock, const std::vector<std::string>& args,
                            const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = {"-f", clock, "/usr/bin/rrdtool"};
  argv.insert(argv.end(), args.begin(), args.end());
  CgiResult r;
  for (int tries = 0; tries < 3; ++tries) {
    r = run_program("/usr/bin/faketime", argv, env);
    if (r.status == 0 || r.err.find("Caught Segmentation fault") == std::string::npos) break;
  }
  return r;
}

// Standard error of the viewer with each of its own lines cut down to
// "tqshow: <text>": the date before and the request's names after it go.
// Other lines (a command's own error output) stay as they are.
inline std::string undated(const std::string& err) {
  static const std::regex line(
      "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}  "
      "(tqshow: .*) \\[host [^\\]\n]*, page [^\\]\n]*\\]");
  std::string out;
  std::size_t b = 0;
  while (b < err.size()) {
    std::size_t e = err.find('\n', b);
    const bool nl = e != std::string::npos;
    if (!nl) e = err.size();
    std::string l = err.substr(b, e - b);
    std::smatch m;
    out += (std::regex_match(l, m, line) ? m[1].str() : l) + (nl ? "\n" : "");
    b = e + 1;
  }
  return out;
}

// A home directory with the programs in bin/ as installed (tqshow and its
// drawing program), the icons and a configuration.
class TestHome {
 public:
  explicit TestHome(const std::string& ini) {
    char tmpl[] = "/tmp/tqshow-home-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    std::filesystem::create_directories(dir_ + "/bin");
    std::filesystem::copy_file(tqshow_path(), dir_ + "/bin/tqshow");
    std::filesystem::copy_file(tqdraw_path(), dir_ + "/bin/tqdraw");
    std::filesystem::copy(icon_dir(), dir_ + "/icons");
    write("trelvix.ini", ini);
  }
  ~TestHome() { std::filesystem::remove_all(dir_); }
  void write(const std::string& rel, const std::string& text) const {
    std::ofstream(dir_ + "/" + rel) << text;
  }
  const std::string& dir() const { return dir_; }
  std::string flags() const { return dir_ + "/flags"; }
  std::string program() const { return dir_ + "/bin/tqshow"; }

  CgiResult get(const std::string& query, std::map<std::string, std::string> extra = {}) const {
    std::map<std::string, std::string> env = {{"REQUEST_METHOD", "GET"},
                                              {"QUERY_STRING", query},
                                              {"SCRIPT_FILENAME", program()},
                                              {"HOME", dir_}};
    for (auto& [k, v] : extra) env[k] = v;
    return run_program(program(), {}, env);
  }

 private:
  std::string dir_;
};

// How a page that stopped on an error ends: the line shown, then the end of
// the document.
inline std::string error_end(const std::string& shown) {
  return "ERROR: " + shown + " (details are in the web server&#39;s logs)\n</body>\n</html>\n";
}

// Header block and body of a CGI response.
inline std::pair<std::string, std::string> split_response(const std::string& out) {
  auto p = out.find("\n\n");
  if (p == std::string::npos) return {out, ""};
  return {out.substr(0, p + 1), out.substr(p + 2)};
}

}  // namespace tq::show::testing
