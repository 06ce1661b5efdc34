// Failed collector commands: each is named in the log with its host and the
// words it ran with, whatever its collector does with empty output; a
// remote shell that cannot reach its host ends the host's commands.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "common/log/log.h"
#include "fixture.h"
#include "gather/collectors/collectors.h"
#include "tests/common/rrdcheck.h"

namespace tq::collectors {
namespace {

namespace fs = std::filesystem;

int lines_in(const std::string& path) {
  std::ifstream in(path);
  int n = 0;
  for (std::string l; std::getline(in, l);) ++n;
  return n;
}

// A stand-in remote shell (or, with remote false, a local wrapper) made of
// `sh -c script`: the command's words follow the script's own name.
RemotePrefix sh_prefix(const std::string& script, bool remote) {
  return {{"/bin/sh", "-c", script, "sh"}, "sh ", remote};
}
std::string shown_prefix(const std::string& script) { return "/bin/sh -c " + script + " sh"; }

class FailedCommands : public ::testing::Test {
 protected:
  void TearDown() override { begin_host(); }
  tqtest::ScratchDir dir;
  tqtest::LogCapture log{dir / "log"};
};

// ssh exits 255 when it cannot reach the host or log in: the host's other
// commands would wait for the same answer, so they are not run in this
// pass; the next host is. A command of this machine exiting 255, a remote
// command exiting 1, or one that printed its output and exited 255 (ssh
// passes the remote status on) is one failed command, its output is read
// and the next one runs.
TEST_F(FailedCommands, RemoteShellFailureEndsTheHostsCommands) {
  const std::string ssh_said = "ssh: connect to host db1 port 22: Connection timed out";
  const struct {
    const char* name;
    bool remote;
    int status;
    bool prints;  // an uptime line before it ends
    int runs;     // of uptime and ps on db1
    std::vector<std::string> reasons;
  } cases[] = {
      {"remote shell fails", true, 255, false, 1,
       {"the remote shell failed (exit status 255); the host's remaining commands are skipped "
        "in this pass: " + ssh_said}},
      {"remote command fails", true, 1, false, 2,
       {"exit status 1: " + ssh_said, "exit status 1: " + ssh_said}},
      {"remote command prints and exits 255", true, 255, true, 2,
       {"exit status 255: " + ssh_said, "exit status 255: " + ssh_said}},
      {"local command exits 255", false, 255, false, 2,
       {"exit status 255: " + ssh_said, "exit status 255: " + ssh_said}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    const std::string count = dir / (std::string("runs_") + std::to_string(c.status) +
                                      (c.remote ? "r" : "l") + (c.prints ? "p" : ""));
    const std::string script = "echo \"$*\" >> " + count + ";" +
                               (c.prints ? " echo ' 10:15am  up 3:04,  1 user';" : "") +
                               " echo '" + ssh_said + "' >&2; exit " + std::to_string(c.status);
    const RemotePrefix p = sh_prefix(script, c.remote);
    begin_host("db1");
    EXPECT_EQ(uptime(p, nullptr).has_value(), c.prints);
    EXPECT_EQ(ps(p).has_value(), c.prints);
    EXPECT_EQ(lines_in(count), c.runs);
    const std::string env = c.remote ? " env LC_ALL=C" : "";
    std::vector<std::string> want;
    const char* cmds[] = {"/usr/bin/uptime", "/usr/bin/ps -e"};
    for (size_t i = 0; i < c.reasons.size(); ++i)
      want.push_back("ERROR: [db1] " + shown_prefix(script) + env + " " + cmds[i] + ": " +
                     c.reasons[i]);
    EXPECT_EQ(log.messages(), want);
    // The next host starts afresh.
    begin_host("db2");
    EXPECT_EQ(uptime(p, nullptr).has_value(), c.prints);
    EXPECT_EQ(lines_in(count), c.runs + 1);
  }
}

// Commands that exit non-zero, are killed or cannot be started each get
// their ERROR line, also the pipe collectors that are silent about empty
// output; what a failed command printed is still read.
TEST_F(FailedCommands, EveryFailedCommandIsNamedWithItsHost) {
  const std::string sar_out = dir / "sar.txt", net_out = dir / "netstat.txt",
                    df_out = dir / "df.txt", io_out = dir / "iostat.txt";
  std::ofstream(sar_out) << fixture("linux", "sar_sysstat12.txt");
  std::ofstream(net_out) << fixture("linux", "netstat_nettools2.txt");
  std::ofstream(df_out) << fixture("linux", "df_k_coreutils9.txt");
  std::ofstream(io_out) << fixture("linux", "iostat_sysstat12.txt");
  // What the host prints for each command (by its path), what it says on
  // standard error and how it ends.
  auto host = [](const std::string& out, const std::string& err, const std::string& end) {
    return "cat " + out + "; echo '" + err + "' >&2; " + end;
  };
  const struct {
    const char* name;
    std::string script;
    std::function<bool(const RemotePrefix&)> call;  // true: it found a reading
    bool reads;                                     // what call should say
    std::string words;                              // after the prefix
    std::string reason;
  } cases[] = {
      {"sar exits 1 after its output", host(sar_out, "sar: a disk went away", "exit 1"),
       [](const RemotePrefix& p) {
         Map cpu;
         sar(OsType("linux"), p, 10, &cpu, nullptr, nullptr, nullptr, nullptr);
         return !cpu.empty();
       },
       true, "/usr/bin/sar -BquWw 5 2", "exit status 1: sar: a disk went away"},
      {"iostat exits 2 with nothing", host("/dev/null", "iostat: cannot open /proc/diskstats",
                                           "exit 2"),
       [](const RemotePrefix& p) { return iostat(OsType("linux"), p, std::nullopt).read.has_value(); },
       false, "/usr/bin/iostat", "exit status 2: iostat: cannot open /proc/diskstats"},
      {"df killed", host(df_out, "df: /mnt/nfs: Stale file handle", "kill -9 $$"),
       [](const RemotePrefix& p) {
         Map fss;
         df(OsType("linux"), p, &fss);
         return fss.count("/") == 1;
       },
       true, "/bin/df -k", "killed by signal 9: df: /mnt/nfs: Stale file handle"},
      {"netstat exits 1", host(net_out, "netstat: no support for AF INET", "exit 1"),
       [](const RemotePrefix& p) {
         Map ifs;
         netstat(OsType("linux"), p, &ifs);
         return ifs.count("eth0") == 1;
       },
       true, "/bin/netstat -i", "exit status 1: netstat: no support for AF INET"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    begin_host("web1");
    const RemotePrefix p = sh_prefix(c.script, true);
    EXPECT_EQ(c.call(p), c.reads);
    auto msgs = log.messages();
    ASSERT_FALSE(msgs.empty());
    // df's second listing fails the same way: one line per command run.
    EXPECT_EQ(msgs.front(), "ERROR: [web1] " + shown_prefix(c.script) + " env LC_ALL=C " +
                                c.words + ": " + c.reason);
  }

  // A remote shell that is not there: named as the program missing, once;
  // the host's further commands are not tried.
  log.clear();
  begin_host("web1");
  Map ifs, fss;
  const RemotePrefix missing{{"nosuchremsh", "web1"}, "nosuchremsh web1 ", true};
  netstat(OsType("linux"), missing, &ifs);
  df(OsType("linux"), missing, &fss);
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"ERROR: [web1] nosuchremsh web1 env LC_ALL=C /bin/netstat "
                                     "-i: could not start nosuchremsh: No such file or directory; "
                                     "the host's remaining commands are skipped in this pass"});
}

}  // namespace
}  // namespace tq::collectors
