// Passes of the built tqgather over hosts whose remote shell fails: one that
// cannot be reached at all, one whose connection drops half-way, and one
// whose commands fail on the host.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "common/config/names.h"
#include "common/store/unixlayout.h"
#include "e2e_util.h"
#include "tests/support/troubleshooting.h"
#include "tests/common/rrdcheck.h"

namespace fs = std::filesystem;

namespace {

const std::string kGather = e2e::build("gather/tqgather");
const std::string kFake = std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh";

class FailingHosts : public ::testing::Test {
 protected:
  struct Host {
    std::string name, os;
    std::string keys = "";  // in place of the fake remote shell
  };
  // Hosts behind the fake remote shell; `down` names the hosts it cannot
  // reach; `system` holds further keys of [:system:].
  void configure(const std::vector<Host>& hosts, const std::string& down = "",
                 const std::string& system = "") {
    std::string ini = "[:system:]\nflagdir = " + home.flagdir + "\n" + system +
                      "[:default:]\nENV = <<EOT\nPATH=/usr/bin:/bin\nFAKEREMSH_DIR=" +
                      home.path("fake") + "\nFAKEREMSH_LOG=" + home.path("calls") +
                      "\nFAKEREMSH_DOWN=" + down + "\nEOT\n";
    for (const auto& h : hosts)
      ini += "[" + h.name + "]\nostype = " + h.os + "\n" +
             (h.keys.empty() ? "remsh = " + kFake + "\n" : h.keys);
    home.write("trelvix.ini", ini);
  }
  // The host's answer to a command (its fakeremsh key), with what it says
  // on standard error and its exit status.
  void answer(const std::string& host, const std::string& key, const std::string& out,
              const std::string& err = "", int status = 0) {
    home.write("fake/" + host + "/" + key, out);
    if (!err.empty()) home.write("fake/" + host + "/" + key + ".err", err + "\n");
    if (status) home.write("fake/" + host + "/" + key + ".rc", std::to_string(status) + "\n");
  }
  std::string linux_fixture(const std::string& name) const {
    return e2e::slurp(std::string(TQ_FIXTURES) + "/linux/" + name);
  }
  // A Linux host that answers every command.
  void healthy_linux(const std::string& host) {
    answer(host, "usr_bin_iostat", linux_fixture("iostat_sysstat12.txt"));
    answer(host, "cat_proc_sysvipc_sem", linux_fixture("sysvipc_sem.txt"));
    answer(host, "cat_proc_sysvipc_msg", linux_fixture("sysvipc_msg.txt"));
    answer(host, "usr_bin_uptime", linux_fixture("uptime_procps4.txt"));
    answer(host, "cat_proc_meminfo", linux_fixture("meminfo_units.txt"));
    answer(host, "usr_bin_sar", linux_fixture("sar_sysstat12.txt"));
    answer(host, "bin_netstat_-i", linux_fixture("netstat_nettools2.txt"));
    answer(host, "bin_df_-k", linux_fixture("df_k_wrapped.txt"));
    answer(host, "bin_df_-i", linux_fixture("df_i_wrapped.txt"));
  }
  // A Solaris host that answers every command from the captured outputs.
  void healthy_solaris(const std::string& host) {
    fs::create_directories(home.path("fake"));
    fs::create_directory_symlink(std::string(TQ_FIXTURES) + "/solaris", home.path("fake/" + host));
  }
  // One pass whose log and remote shell calls are its own, in a second
  // after the one the pass before ended in.
  void pass() {
    e2e::after_second(last_pass_end);
    fs::remove(home.path("trelvix.log"));
    fs::remove(home.path("calls"));
    auto r = home.run(kGather, "");
    last_pass_end = std::time(nullptr);
    EXPECT_EQ(r.status, 0) << r.err;
  }
  // Commands the fake remote shell was asked for, per host.
  long calls(const std::string& host) const {
    auto lines = e2e::lines_of(home.read("calls"));
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.rfind(host + " ", 0) == 0; });
  }
  // Log lines (without their date) that name the host in brackets.
  std::vector<std::string> lines_of(const std::string& host) const {
    std::vector<std::string> out;
    for (const auto& l : e2e::undated(home.read("trelvix.log")))
      if (l.find("[" + host + "]") != std::string::npos) out.push_back(l);
    return out;
  }
  // The fields of the host's last record.
  std::vector<std::string> record(const std::string& host) const {
    auto lines = e2e::lines_of(
        home.read("stats/" + host + "/" + tq::month_file_name(std::time(nullptr))));
    if (lines.empty()) return {};
    return e2e::csv_fields(lines.back());
  }
  std::string stored(const std::string& host, const std::string& target) const {
    auto l = tqtest::rrd_lastupdate(home.path("stats/" + host + "/" + target + ".rrd"));
    std::string out;
    for (const auto& v : l.values) out += (out.empty() ? "" : " ") + v;
    return out;
  }
  std::string head(const std::string& host) const {
    return "tqgather: ERROR: [" + host + "] " + kFake + " " + host + " env LC_ALL=C ";
  }

  e2e::Home home;
  std::time_t last_pass_end = 0;
};

// A host that cannot be reached costs one remote shell run per pass and
// one line; the hosts after it are sampled, and one that drops half-way
// keeps what it gave before.
TEST_F(FailingHosts, UnreachableHostCostsOneRunPerPass) {
  configure({{"127.0.0.5", "linux"}, {"127.0.0.6", "solaris"}, {"127.0.0.7", "linux"}},
            "127.0.0.5");
  healthy_solaris("127.0.0.6");
  healthy_linux("127.0.0.7");
  // The connection drops at sar: the commands after it are not tried.
  answer("127.0.0.7", "usr_bin_sar", "", "Connection to 127.0.0.7 closed by remote host.", 255);

  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    pass();
    EXPECT_EQ(calls("127.0.0.5"), 1);
    EXPECT_EQ(calls("127.0.0.6"), 9);
    EXPECT_EQ(calls("127.0.0.7"), 7);  // iostat, sem, msg, uptime, meminfo twice, sar
    EXPECT_EQ(lines_of("127.0.0.5"),
              (std::vector<std::string>{
                  head("127.0.0.5") +
                      "/usr/bin/iostat: the remote shell failed (exit status 255); the host's "
                      "remaining commands are skipped in this pass: ssh: connect to host "
                      "127.0.0.5 port 22: Connection timed out"}));
    EXPECT_TRUE(lines_of("127.0.0.6").empty());
    auto dropped = lines_of("127.0.0.7");
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].rfind(head("127.0.0.7") + "/usr/bin/sar -", 0), 0u) << dropped[0];
    EXPECT_NE(dropped[0].find(": the remote shell failed (exit status 255); the host's remaining "
                              "commands are skipped in this pass: Connection to 127.0.0.7 closed "
                              "by remote host."),
              std::string::npos)
        << dropped[0];
  }
  // The unreachable host's record holds its date and nothing else.
  auto none = record("127.0.0.5");
  ASSERT_EQ(none.size(), static_cast<size_t>(tq::kUnixFields)) << "fields of the UNIX record";
  EXPECT_EQ(std::count(none.begin() + tq::kFirstValueField, none.end(), ""),
            tq::kUnixFields - tq::kFirstValueField)
      << "empty fields after the date and time";
  EXPECT_TRUE(tqtest::rrd_files(home.path("stats/127.0.0.5")).empty());
  // The healthy host after it is stored.
  EXPECT_NE(stored("127.0.0.6", "uptime").find("1047840"), std::string::npos);
  // What came before the drop is kept; what did not come is unknown.
  auto part = record("127.0.0.7");
  ASSERT_EQ(part.size(), static_cast<size_t>(tq::kUnixFields)) << "fields of the UNIX record";
  EXPECT_NE(part[tq::value_field(tq::kUptime)], "");
  EXPECT_EQ(part[tq::kInterfacesField], "");
  EXPECT_NE(stored("127.0.0.7", "uptime").find_first_of("123456789"), std::string::npos);
  EXPECT_EQ(stored("127.0.0.7", "cpuusr"), "U U");
}

// The remote shell's own failure (exit status 255 with nothing printed, or
// a remote shell that cannot be started) costs the host one ERROR line per
// pass and ends its commands, as a host that never answers does; a command
// that printed its output and exited 255 (ssh passes the remote status on:
// df over a stale NFS mount) is an ordinary failed command, whose output is
// read, and the host goes on. Only its time limit ends the command of the
// host that never answers; every case keeps a limit that the host after it
// never comes near, however busy the machine (the fake remote shell's
// answer takes seconds at load 40), so that each of its commands is asked for.
TEST_F(FailingHosts, RemoteShellFailureToldFromCommandFailure) {
  const std::string refused = "ssh: connect to host 127.0.0.5 port 22: Connection refused";
  struct Case {
    const char* name;
    const char* key;     // the command that exits 255, "" for none
    std::string output;  // what it prints before
    std::string keys;    // the host's remote shell keys ("": the fake one)
    long calls;          // commands the fake remote shell was asked for (of 13)
    std::string line;    // the one ERROR line of each pass
    bool readings;       // whether the record holds readings
  };
  const Case cases[] = {
      {"unreachable", "usr_bin_iostat", "", "", 1,
       head("127.0.0.5") + "/usr/bin/iostat: the remote shell failed (exit status 255); the "
                           "host's remaining commands are skipped in this pass: " + refused,
       false},
      {"output then 255", "bin_df_-k", linux_fixture("df_k_wrapped.txt"), "", 13,
       head("127.0.0.5") + "/bin/df -k: exit status 255: df: /mnt/nfs: Stale file handle", true},
      {"remote shell missing", "", "", "remsh = 0\nENV = PATH=" + home.path("nobin") + "\n", 0,
       "tqgather: ERROR: [127.0.0.5] rsh 127.0.0.5 env LC_ALL=C /usr/bin/iostat: could not "
       "start rsh: No such file or directory; the host's remaining commands are skipped in "
       "this pass",
       false},
      {"never answers", "", "", "remsh = " + kFake + "\nENV = FAKEREMSH_HANG=127.0.0.5\n", 1,
       head("127.0.0.5") + "/usr/bin/iostat: no answer within 10 s; the host's remaining "
                           "commands are skipped in this pass",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path("fake"));
    fs::remove_all(home.path("stats"));
    fs::create_directories(home.path("nobin"));
    configure({{"127.0.0.5", "linux", c.keys}, {"127.0.0.6", "solaris"}}, "",
              "command_timeout = 10\n");
    healthy_linux("127.0.0.5");
    healthy_solaris("127.0.0.6");
    if (*c.key)
      answer("127.0.0.5", c.key, c.output,
             c.output.empty() ? refused : "df: /mnt/nfs: Stale file handle", 255);
    for (int n = 1; n <= 2; ++n) {
      SCOPED_TRACE(n);
      pass();
      EXPECT_EQ(calls("127.0.0.5"), c.calls);
      // The host after it is sampled whole.
      EXPECT_EQ(calls("127.0.0.6"), 9);
      auto errors = e2e::undated(home.read("trelvix.log"));
      std::erase_if(errors, [](const std::string& l) { return l.find("ERROR:") == std::string::npos; });
      EXPECT_EQ(errors, std::vector<std::string>{c.line});
      // The troubleshooting table quotes the line as the pass wrote it.
      for (const std::string& l : errors) EXPECT_NE(troubleshooting::row_for(l), "") << l;
    }
    auto f = record("127.0.0.5");
    ASSERT_EQ(f.size(), 26u);
    EXPECT_EQ(std::count(f.begin() + 2, f.end(), "") < 24, c.readings);
    EXPECT_EQ(!tqtest::rrd_files(home.path("stats/127.0.0.5")).empty(), c.readings);
    if (c.readings) {
      EXPECT_NE(f[24], "");  // interfaces: netstat ran before
      EXPECT_NE(f[25], "");  // file systems: read from what df printed
    }
  }
}

// Commands that fail on the host while the remote shell works: each is
// named once per run with the host and the words it ran with, the pipe
// collectors too, and what they printed before failing is read.
TEST_F(FailingHosts, EveryFailedCommandIsNamed) {
  configure({{"127.0.0.5", "linux"}});
  healthy_linux("127.0.0.5");
  answer("127.0.0.5", "usr_bin_sar", "",
         "Cannot open /var/log/sysstat/sa14: No such file or directory", 1);
  answer("127.0.0.5", "usr_bin_iostat", "", "iostat: cannot open /proc/diskstats", 1);
  answer("127.0.0.5", "bin_netstat_-i", "", "netstat: no support for AF INET on this system", 1);
  answer("127.0.0.5", "bin_df_-k", linux_fixture("df_k_wrapped.txt"),
         "df: /mnt/nfs: Stale file handle", 1);
  answer("127.0.0.5", "cat_proc_meminfo", "", "cat: /proc/meminfo: Permission denied", 1);
  auto r = home.run(kGather, "");
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = lines_of("127.0.0.5");
  const std::string h = head("127.0.0.5");
  const struct {
    std::string line;
    long times;
  } want[] = {
      {h + "/usr/bin/iostat: exit status 1: iostat: cannot open /proc/diskstats", 2},
      {h + "cat /proc/meminfo: exit status 1: cat: /proc/meminfo: Permission denied", 2},
      {h + "/bin/netstat -i: exit status 1: netstat: no support for AF INET on this system", 1},
      {h + "/bin/df -k: exit status 1: df: /mnt/nfs: Stale file handle", 1},
  };
  for (const auto& w : want)
    EXPECT_EQ(std::count(lines.begin(), lines.end(), w.line), w.times) << w.line;
  const std::string sar_tail =
      ": exit status 1: Cannot open /var/log/sysstat/sa14: No such file or directory";
  auto sar = std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.rfind(h + "/usr/bin/sar -", 0) == 0 && l.size() > sar_tail.size() &&
           l.compare(l.size() - sar_tail.size(), sar_tail.size(), sar_tail) == 0;
  });
  EXPECT_EQ(sar, 1);
  // Nothing else: the commands that failed once, and no line without its host.
  EXPECT_EQ(lines.size(), 7u) << home.read("trelvix.log");
  EXPECT_EQ(e2e::undated(home.read("trelvix.log")).size(), lines.size())
      << home.read("trelvix.log");
  // df -k printed its listing before it failed: the file systems are read.
  auto f = record("127.0.0.5");
  ASSERT_EQ(f.size(), static_cast<size_t>(tq::kUnixFields)) << "fields of the UNIX record";
  EXPECT_NE(f[tq::kFileSystemsField], "");
  EXPECT_EQ(f[tq::kInterfacesField], "");
}

}  // namespace
