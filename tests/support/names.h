// Names of a test's own: the name server stand-in (tools/slowdns) on a
// loopback address of this test process's own, and the resolv.conf,
// nsswitch.conf and hosts files that a private mount namespace binds over
// the system's for the programs that the test runs inside it.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/machine.h"

namespace tqtest {

// Why a test cannot have names of its own here ("" when it can): it needs
// private mounts, the three files to bind over, and port 53 of a loopback
// address for its name server.
inline std::string cannot_make_names() {
  std::string why = cannot_private_mounts();
  if (!why.empty()) return why;
  for (const char* f : {"/etc/resolv.conf", "/etc/nsswitch.conf", "/etc/hosts"})
    if (::access(f, F_OK) != 0) return std::string("no ") + f + " to bind a test's own over";
  return cannot_bind_privileged_port();
}

class NameWorld {
 public:
  // The files live in `dir`, which must outlive this.
  explicit NameWorld(std::string dir) : dir_(std::move(dir)) {
    // An address of this test process's own: tests that run beside it
    // serve names on theirs.
    const int pid = static_cast<int>(::getpid());
    server_ = "127.83." + std::to_string(1 + pid / 250 % 250) + "." + std::to_string(1 + pid % 250);
    write("in-names",
          "d=$1; shift\n"
          "mount --bind \"$d/resolv.conf\" /etc/resolv.conf &&\n"
          "mount --bind \"$d/nsswitch.conf\" /etc/nsswitch.conf &&\n"
          "mount --bind \"$d/hosts\" /etc/hosts &&\n"
          "exec \"$@\"\n");
  }
  ~NameWorld() {
    if (dns_ > 0) {
      ::kill(dns_, SIGTERM);
      ::waitpid(dns_, nullptr, 0);
    }
  }
  NameWorld(const NameWorld&) = delete;
  NameWorld& operator=(const NameWorld&) = delete;

  // Starts the name server: `mode` is its delay in seconds, "never" or
  // "truncate" (see tools/slowdns); A queries get `answer`. False when it
  // does not say that it listens.
  bool serve(const std::string& mode, const std::string& answer = "127.0.0.1") {
    std::fflush(nullptr);
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const std::string log = dir_ + "/queries";
    dns_ = ::fork();
    if (dns_ == 0) {
      ::dup2(ready[1], 1);
      ::close(ready[0]);
      ::close(ready[1]);
      ::execl("/usr/bin/python3", "python3", TQ_SOURCE_DIR "/tools/slowdns", server_.c_str(), "53",
              mode.c_str(), answer.c_str(), log.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(ready[1]);
    std::string said;
    char c = 0;
    while (said.size() < 16 && ::read(ready[0], &c, 1) == 1 && c != '\n') said += c;
    ::close(ready[0]);
    return said == "ready";
  }

  // The resolver's files: resolv.conf names this world's server alone,
  // with `options` as its further lines.
  void files(const std::string& options, const std::string& nsswitch,
             const std::string& hosts) const {
    write("resolv.conf", "nameserver " + server_ + "\n" + options);
    write("nsswitch.conf", nsswitch);
    write("hosts", hosts);
  }

  // `argv` run in a mount namespace of its own, with the files bound over
  // the system's; lighttpd started that way keeps the namespace for its
  // CGI programs.
  std::vector<std::string> inside(const std::vector<std::string>& argv) const {
    std::vector<std::string> all = {"-m", "/bin/sh", dir_ + "/in-names", dir_};
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
  }
  static std::string unshare() { return "/usr/bin/unshare"; }

  // The queries the server got: name (with " type N" for all but A) ->
  // for each query, the number of answers sent before it came.
  std::map<std::string, std::vector<int>> queries() const {
    std::map<std::string, std::vector<int>> q;
    std::ifstream f(dir_ + "/queries");
    std::string name;
    int type = 0, before = 0;
    while (f >> name >> type >> before)
      q[name + (type == 1 ? "" : " type " + std::to_string(type))].push_back(before);
    return q;
  }

  const std::string& server() const { return server_; }

 private:
  void write(const std::string& rel, const std::string& text) const {
    std::ofstream(dir_ + "/" + rel) << text;
  }

  std::string dir_, server_;
  pid_t dns_ = -1;
};

// The hosts file of a machine that knows its own node name, or not.
inline std::string hosts_file(bool with_node_name, const std::string& more = "") {
  std::string text = "127.0.0.1 localhost\n" + more;
  if (with_node_name) {
    char node[256] = {};
    ::gethostname(node, sizeof node - 1);
    text += std::string("127.0.0.1 ") + node + "\n";
  }
  return text;
}

}  // namespace tqtest
