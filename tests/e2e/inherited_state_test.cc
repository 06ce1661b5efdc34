// What a pass inherits from whoever starts it: SIGCHLD set to "ignore"
// (which exec passes on) costs no exit status of a command or client, the
// pass's own standard input reaches none of its children, and the signals
// it ignores itself are none of theirs.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/support/processes.h"

namespace fs = std::filesystem;
using e2e::Home;

namespace {

const char* const kGatherers[] = {"gather/tqgather", "gather/tqgather2"};

// python3's words that start a program with SIGCHLD ignored.
const std::string kSigchldIgnored = "-c '" + std::string(tqtest::kExecWithSigchldIgnored) + "' ";

class Inherited : public ::testing::Test {
 protected:
  void SetUp() override { home.install_clients_of_both_gatherers(); }

  // A host whose remote shell runs `remote` for every command, and a
  // database whose client ends as `fixture` says.
  void configure(const std::string& remote, const std::string& fixture) const {
    home.write("remsh", "#!/bin/sh\n" + remote + "\n");
    fs::permissions(home.path("remsh"), fs::perms(0755));
    // No sampling window: the job ends at once.
    home.write("fixture", "delay=0\n" + fixture);
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n[127.0.0.5]\n" +
                                  "ostype = linux\ninterval = 2\nremsh = " + home.path("remsh") +
                                  "\n[127.0.0.2]\n[127.0.0.2:" + db.word() + "]\n" +
                                  home.client_env("fixture"));
  }

  // The log of one pass of `prog` (its background job done), sorted: the
  // job's lines come when it ends.
  std::vector<std::string> pass_log(const std::string& prog, bool sigchld_ignored,
                                    const std::string& redirect = "") const {
    fs::remove(home.path("trelvix.log"));
    // Each pass stores anew, never "already stored" in the same second.
    fs::remove_all(home.path("stats"));
    const e2e::Run r =
        sigchld_ignored ? home.run("/usr/bin/python3", kSigchldIgnored + "'" + prog + "'" + redirect)
                        : home.run(prog, redirect);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(e2e::lock_dropped(home.flagdir + "/127.0.0.2." + db.word() + ".bg"));
    std::vector<std::string> lines = e2e::undated(home.read("trelvix.log"));
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  static bool has(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    });
  }

  Home home;
  e2e::Listener db;
};

// Started with SIGCHLD ignored, each gatherer logs what it logs when started
// as cron starts it: each remote command's exit status or signal, and the
// client's exit status.
TEST_F(Inherited, IgnoredSigchldHidesNoFailure) {
  const struct {
    const char* remote;
    const char* said;
  } cases[] = {{"exit 3", ": exit status 3"}, {"kill -KILL $$", ": killed by signal 9"}};
  for (const char* prog : kGatherers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(prog) + ", " + c.remote);
      configure(c.remote, "exit=3\n");
      const std::vector<std::string> as_cron = pass_log(e2e::build(prog), false);
      EXPECT_TRUE(has(as_cron, c.said));
      EXPECT_TRUE(has(as_cron, " -S " + db.word() + ":  ( 3 )"));
      EXPECT_EQ(pass_log(e2e::build(prog), true), as_cron);
    }
  }
}

// Every child reads /dev/null, never what the pass was given: a remote shell
// that reads its standard input finds nothing there.
TEST_F(Inherited, ChildrenReadNothingOfThePasssInput) {
  home.write("input", "what the pass was given\n");
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    home.write("read", "");
    configure("cat >> '" + home.path("read") + "'", "");
    pass_log(e2e::build(prog), false, " <'" + home.path("input") + "'");
    EXPECT_EQ(home.read("read"), "");
  }
}

// The gatherers ignore SIGPIPE and SIGXFSZ, and exec passes an ignored
// signal on; each child starts with both at their defaults again, as it
// would under cron: every remote shell of a pass and every client (a
// tqgather2 job's, started by its watcher, too) shows neither among its
// ignored signals.
TEST_F(Inherited, ChildrenStartWithTheWriteSignalsAtTheirDefaults) {
  const unsigned long long write_signals = (1ULL << (SIGPIPE - 1)) | (1ULL << (SIGXFSZ - 1));
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    home.write("host", "");
    home.write("client", "");
    configure("sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status >> '" + home.path("host") + "'",
              "signals=" + home.path("client") + "\n");
    pass_log(e2e::build(prog), false);
    for (const char* child : {"host", "client"}) {
      const std::vector<std::string> masks = e2e::lines_of(home.read(child));
      EXPECT_FALSE(masks.empty()) << child;
      for (const std::string& line : masks) {
        const std::string mask = line.substr(line.find(':') + 1);
        EXPECT_EQ(std::strtoull(mask.c_str(), nullptr, 16) & write_signals, 0U)
            << child << ": " << line;
      }
    }
  }
}

}  // namespace
