// A home for passes started as a parent may leave them (see
// tests/support/launch.h): hosts whose remote shell says something on
// standard error and fails, and databases whose stand-in client writes on
// both its outputs before it appends its record.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/support/launch.h"

namespace e2e {

inline const char* const kGatherers[] = {"gather/tqgather", "gather/tqgather2"};

// What the remote shell and the client write, to be found where it went.
inline const std::string kRemoteText = "remote-stderr-text";
inline const std::string kClientText = "client-stderr-text";

class StartedHome {
 public:
  StartedHome() { home.install_clients_of_both_gatherers(); }

  // Hosts 127.0.0.2... (`hosts` of them), each with one database; with
  // `unix`, 127.0.0.5 comes first, a UNIX host whose remote shell (unless
  // `remsh` names another) writes kRemoteText on standard error and exits
  // 3 for every command. The clients read `fixture` (delay=0 unless it
  // says otherwise). `system` holds more lines of [:system:].
  void configure(const std::string& fixture, int hosts = 1, bool unix = true,
                 const std::string& remsh = "", const std::string& system = "") {
    home.write("remsh", "#!/bin/sh\necho " + kRemoteText + " >&2\nexit 3\n");
    std::filesystem::permissions(home.path("remsh"), std::filesystem::perms(0755));
    home.write("fixture", (fixture.find("delay=") == std::string::npos ? "delay=0\n" : "") +
                              fixture);
    std::string ini = "[:system:]\nflagdir = " + home.flagdir + "\n" + system;
    if (unix)
      ini += "[127.0.0.5]\nostype = linux\ninterval = 1\nremsh = " +
             (remsh.empty() ? home.path("remsh") : remsh) + "\n";
    dbs.clear();
    for (int i = 0; i < hosts; ++i) {
      dbs.push_back(std::make_unique<Listener>());
      const std::string host = db_host(i);
      ini += "[" + host + "]\n[" + host + ":" + dbs.back()->word() + "]\n" +
             home.client_env("fixture");
    }
    home.write("trelvix.ini", ini);
  }

  static std::string db_host(int i) { return "127.0.0." + std::to_string(2 + i); }
  std::string db_dir(int i) const {
    return home.path("stats/" + db_host(i) + "/" + dbs[static_cast<size_t>(i)]->word());
  }
  std::string guard(int i) const {
    return home.flagdir + "/" + db_host(i) + "." + dbs[static_cast<size_t>(i)]->word() + ".bg";
  }

  // A pass of `prog` (a path under the build) in the home, its standard
  // error kept in <home>/err unless `fds` says otherwise.
  tqtest::Launch pass(const std::string& prog) const {
    tqtest::Launch l;
    l.argv = {build(prog)};
    l.env = {"TRELVIX=" + home.dir, "PATH=/usr/bin:/bin"};
    l.dir = home.dir;
    l.fds[1] = tqtest::file_stream(home.path("out"));
    l.fds[2] = tqtest::file_stream(home.path("err"));
    return l;
  }

  // Waits until every database's job has let go of its guard.
  void jobs_done() const {
    for (size_t i = 0; i < dbs.size(); ++i)
      EXPECT_TRUE(lock_dropped(guard(static_cast<int>(i))));
  }

  std::vector<std::string> log() const { return undated(home.read("trelvix.log")); }

  static bool has(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }

  Home home;
  std::vector<std::unique_ptr<Listener>> dbs;
};

}  // namespace e2e
