// Helpers for tests that run the built programs in a temporary home.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/listener.h"
#include "tests/support/sanitizer_env.h"

namespace e2e {

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  std::string l;
  while (std::getline(ss, l)) out.push_back(l);
  return out;
}

// A line as a pattern that a document or a table gives it: "<n>" stands
// for any number, every other character for itself.
inline std::regex line_pattern(const std::string& text) {
  std::string p;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, 3, "<n>") == 0) {
      p += "[0-9]+";
      i += 3;
      continue;
    }
    const char c = text[i++];
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) p += '\\';
    p += c;
  }
  return std::regex(p);
}

// The comma-separated fields of one CSV line.
inline std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> f;
  std::string cur;
  for (char c : line) {
    if (c == ',') f.push_back(cur), cur.clear();
    else cur += c;
  }
  f.push_back(cur);
  return f;
}

// Strips the ctime date and two blanks from log lines.
inline std::vector<std::string> undated(const std::string& log) {
  std::vector<std::string> out;
  for (auto& l : lines_of(log)) out.push_back(l.size() > 26 ? l.substr(26) : l);
  return out;
}

// Log lines but the one of a root file system that df does not list (a
// chroot's directory) or lists on no device (a container's overlay).
inline std::vector<std::string> but_unlisted_root(std::vector<std::string> lines) {
  const std::string root = " WARNING: [localhost] fss: / is ";
  std::erase_if(lines, [&](const std::string& l) { return l.find(root) != std::string::npos; });
  return lines;
}

// The argument vectors of the stand-in client's runs, as its fixture's
// `log` file records them ("argv=" and the words joined by \x1f).
inline std::vector<std::vector<std::string>> client_argvs(const std::string& log) {
  std::vector<std::vector<std::string>> runs;
  for (const std::string& l : lines_of(log)) {
    if (l.rfind("argv=", 0) != 0) continue;
    runs.emplace_back(1);
    for (char c : l.substr(5))
      if (c == '\x1f') runs.back().emplace_back();
      else runs.back().back() += c;
  }
  return runs;
}

// The word after -param in each of those runs.
inline std::vector<std::string> client_params(const std::string& log) {
  std::vector<std::string> params;
  for (const auto& argv : client_argvs(log))
    for (size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == "-param") params.push_back(argv[i + 1]);
  return params;
}

struct Run {
  int status = -1;
  std::string out, err;
};

// A temporary home directory with its own flag directory.
class Home {
 public:
  Home() {
    char tmpl[] = "/tmp/tqhomeXXXXXX";
    dir = mkdtemp(tmpl);
    ::chmod(dir.c_str(), 0755);
    flagdir = dir + "/flags";
  }
  // Never throws: a job that a failing test left behind may still write
  // here, and an exception out of a destructor would end every later test
  // of the program with it.
  ~Home() {
    std::error_code ec;
    for (int i = 0; i < 50 && (std::filesystem::remove_all(dir, ec), ec); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  std::string path(const std::string& rel) const { return dir + "/" + rel; }
  void write(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
    spit(path(rel), text);
  }
  std::string read(const std::string& rel) const { return slurp(path(rel)); }

  // The stand-in PROGRESS client as <home>/dlc/bin/_progres, and the named
  // procedure file under <home>/pro.
  void install_client(const std::string& procedure) const {
    std::filesystem::create_directories(path("dlc/bin"));
    std::filesystem::create_symlink(std::string(TQ_BUILD_DIR) + "/tools/_progres",
                                    path("dlc/bin/_progres"));
    write("pro/" + procedure, "/* statistics procedure */\n");
  }

  // The stand-in client with the procedures of both gatherers, and the
  // record tool as <home>/bin/tqdbrrd: for tests that run either gatherer.
  void install_clients_of_both_gatherers() const {
    install_client("dbstatx.p");
    write("pro/dbstatx2.p", "/* statistics procedure */\n");
    std::filesystem::create_directories(path("bin"));
    std::filesystem::create_symlink(std::string(TQ_BUILD_DIR) + "/dbrrd/tqdbrrd",
                                    path("bin/tqdbrrd"));
  }

  // The fake remote shell's answers for host `ip` as the fixture of `os`
  // has them (FAKEREMSH_DIR=<home>/fake).
  void fake_host(const std::string& ip, const std::string& os) const {
    std::filesystem::create_directories(path("fake"));
    std::filesystem::create_directory_symlink(std::string(TQ_SOURCE_DIR) + "/tests/fixtures/" + os,
                                              path("fake/" + ip));
  }

  // The ENV block of a database section whose stand-in client (as
  // install_client lays it out) reads the fixture file `fixture_rel`.
  std::string client_env(const std::string& fixture_rel) const {
    return "ENV = <<EOT\nPATH=/usr/bin:/bin\nDLC=" + path("dlc") +
           "\nPROGRES_FIXTURE=" + path(fixture_rel) + "\nEOT\n";
  }

  // Runs `prog args` under env -i with TRELVIX set to this home (plus extra
  // NAME=value words), in the home directory.
  Run run(const std::string& prog, const std::string& args,
          const std::string& extra_env = "") const {
    std::string out = path(".out"), err = path(".err");
    std::string cmd = "cd '" + dir + "' && env -i TRELVIX='" + dir + "'" +
                      tqtest::sanitizer_env_words() + " " + extra_env + " '" +
                      prog + "' " + args + " >'" + out + "' 2>'" + err + "'";
    int st = std::system(cmd.c_str());
    Run r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
  }

  std::string dir, flagdir;
};

using Listener = tqtest::Listener;

// Waits until nothing holds the lock of `path` any more (a database's
// guard, held by a client or a background job); false after `limit_s`.
inline bool lock_dropped(const std::string& path, double limit_s = 120) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int>(limit_s * 1000));
  while (std::chrono::steady_clock::now() < until) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    if (free) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// A file's owner as the programs name it: the user's name, else "uid N".
// Waits until the wall clock has left the second `last` (the end of the
// pass before): two passes in one second would store into the same
// second, which the RRD files refuse ("already stored").
inline void after_second(std::time_t last) {
  while (std::time(nullptr) <= last) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

inline std::string user_name(uid_t uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? pw->pw_name : "uid " + std::to_string(uid);
}

inline std::string build(const std::string& rel) { return std::string(TQ_BUILD_DIR) + "/" + rel; }

}  // namespace e2e
