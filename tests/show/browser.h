// The viewer behind lighttpd as scripts/viewer-server serves it, and
// Debian's Chromium run headless against it with nothing leaving the
// machine.
#pragma once
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cgi_helpers.h"
#include "tests/support/listener.h"

namespace tq::show::testing {

// A free loopback port for a server to take.
inline int free_port() { return tqtest::unused_port(); }

class ViewerServer {
 public:
  // Serves `home` (bin/tqshow, bin/tqbar, icons/) on a free loopback port.
  explicit ViewerServer(const std::string& home) : home_(home), port_(std::to_string(free_port())) {
    started_ = control("start");
    base_ = "http://127.0.0.1:" + port_;
  }
  ~ViewerServer() { control("stop"); }
  bool started() const { return started_.status == 0; }
  const CgiResult& start_result() const { return started_; }
  const std::string& base() const { return base_; }
  // The access log: one line per request, with its status and size.
  std::string access_log() const { return run_file("access.log"); }
  // What lighttpd wrote to its error log.
  std::string error_log() const { return run_file("error.log"); }
  // What the CGI programs wrote to standard error.
  std::string breakage_log() const { return run_file("breakage.log"); }
  const std::string& port() const { return port_; }

 private:
  std::string run_file(const char* name) const {
    std::ifstream f(home_ + "/run/viewer-" + port_ + "/" + name);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }
  CgiResult control(const char* action) const {
    return run_program("/bin/sh",
                       {std::string(TQ_SOURCE_DIR) + "/scripts/viewer-server", action, home_, port_},
                       {{"PATH", "/usr/sbin:/usr/bin:/bin"}});
  }
  std::string home_, port_, base_;
  CgiResult started_;
};

// The flags that keep the browser on this machine, with a fresh profile;
// `extra` flags go before the dump.
inline CgiResult browser_dump(const std::string& profile, const std::string& url,
                              const std::vector<std::string>& extra = {}) {
  std::filesystem::create_directories(profile);
  std::vector<std::string> args = {
      "90", "/usr/bin/chromium", "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
      "--disable-background-networking", "--disable-component-update", "--disable-sync",
      "--no-proxy-server", "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
      "--user-data-dir=" + profile};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back("--dump-dom");
  args.push_back(url);
  return run_program("/usr/bin/timeout", args, {{"HOME", profile}, {"PATH", "/usr/bin:/bin"}});
}

}  // namespace tq::show::testing
