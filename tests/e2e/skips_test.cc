// What a pass of either gatherer leaves out is said in the log, once per
// pass: a host that has no address or does not answer its ping, a database
// whose port does not answer, and a file system named in `fss` that df
// does not list, or a word of `fss` that names no mount point.
#include <arpa/inet.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>

#include "e2e_util.h"
#include "tests/support/listener.h"
#include "tests/support/machine.h"
#include "tests/common/rrdcheck.h"
#include "tests/support/troubleshooting.h"

namespace fs = std::filesystem;

namespace {

const char* const kGatherers[] = {"tqgather", "tqgather2"};

class Skips : public ::testing::TestWithParam<const char*> {
 protected:
  std::string program() const { return GetParam(); }
  std::string defaults() const {
    return "[:system:]\nflagdir = " + home.flagdir + "\n[:default:]\nENV = PATH=/usr/bin:/bin\n";
  }
  // One pass whose log is its own: the lines, undated, sorted.
  std::vector<std::string> pass(const std::string& args = "") {
    fs::remove(home.path("trelvix.log"));
    auto r = home.run(e2e::build("gather/" + program()), args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    auto lines = e2e::undated(home.read("trelvix.log"));
    std::sort(lines.begin(), lines.end());
    return lines;
  }
  std::vector<std::string> said(std::vector<std::string> lines) const {
    for (auto& l : lines) l = program() + ": " + l;
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  e2e::Home home;
};

// A host whose name has no address (a name under .invalid never has one)
// and a loopback address that answers no ping (nothing echoes on its udp
// port) are each left out, their databases with them, with one line that
// names the host and why; the pass still ends with 0, and nothing of them
// is made. The loopback host stands beside one that answers.
TEST_P(Skips, HostNotSampledIsLogged) {
  const std::string nowhere = "tq-no-such-host-" + std::to_string(::getpid()) + ".invalid";
  const std::string db = std::to_string(tqtest::unused_port());
  std::string ini = defaults();
  ini.insert(ini.find("[:default:]"), "command_timeout = 10\n");
  home.write("trelvix.ini", ini + "[" + nowhere + "]\nostype = linux\nremsh = " +
                                TQ_SOURCE_DIR + "/tools/fakeremsh\n[" + nowhere + ":" + db +
                                "]\n[127.0.0.3]\nostype = linux\npingmode = udp\ntimeout = 1\n"
                                "[127.0.0.3:" + db + "]\n[127.0.0.4]\n");
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    auto lines = pass();
    // A name service that cannot be reached from here says so as well.
    std::erase_if(lines, [&](const std::string& l) {
      return l == program() + ": ERROR: " + nowhere +
                      ": the name lookup gave no answer within 10 s; the name is taken as unknown";
    });
    EXPECT_EQ(lines, said({"WARNING: [" + nowhere + "]: no address for the name; not sampled",
                           "WARNING: [127.0.0.3]: no answer to the ping (pingmode 'udp', 2 tries "
                           "of 1 s); not sampled"}));
    for (const std::string& line : lines) EXPECT_NE(troubleshooting::row_for(line), "") << line;
    EXPECT_FALSE(fs::exists(home.path("stats/" + nowhere)));
    EXPECT_FALSE(fs::exists(home.path("stats/127.0.0.3")));
  }
}

// A ping line gives the longest one try may wait: a "tcp" try gives its
// connection the whole seconds of the timeout, a "stream" try as long, then
// waits for the echo up to the timeout. Each echo port takes no
// connection (a full queue), or takes it and never answers.
TEST_P(Skips, PingLineGivesTheLongestATryMayWait) {
  TQ_NEED(tqtest::cannot_bind_privileged_port());
  // Addresses of each gatherer's own, so that the two cases run at once.
  const int first = program() == "tqgather" ? 61 : 64;
  const std::string tcp_host = "127.0.0." + std::to_string(first);
  const std::string stream_host = "127.0.0." + std::to_string(first + 1);
  tqtest::SilentPort tcp_echo(inet_addr(tcp_host.c_str()), 7);
  tqtest::Listener stream_echo(inet_addr(stream_host.c_str()), 8, 7);
  if (!tcp_echo.l.bound || !stream_echo.bound)
    GTEST_SKIP() << "the echo port of " << tcp_host << " or " << stream_host << " is taken";
  home.write("trelvix.ini", defaults() + "[" + tcp_host + "]\nostype = linux\ntimeout = 2.5\n[" +
                                stream_host + "]\nostype = linux\npingmode = stream\ntimeout = 1.5\n");
  const auto lines = pass("-n");
  EXPECT_EQ(lines, said({"WARNING: [" + tcp_host +
                             "]: no answer to the ping (pingmode 'tcp', 2 tries of 2 s); not sampled",
                         "WARNING: [" + stream_host +
                             "]: no answer to the ping (pingmode 'stream', 2 tries of 1.5 s, each "
                             "connection given up after 1 s); not sampled"}));
  for (const std::string& line : lines) EXPECT_NE(troubleshooting::row_for(line), "") << line;
}

// "external" names a ping facility outside the system, and there is none:
// the line says so, and nothing is sent.
TEST_P(Skips, ExternalPingSaysThereIsNoFacility) {
  home.write("trelvix.ini", defaults() + "[127.0.0.63]\nostype = linux\npingmode = external\n");
  const auto lines = pass("-n");
  EXPECT_EQ(lines, said({"WARNING: [127.0.0.63]: pingmode 'external' needs an outside ping "
                         "facility, and this system has none; not sampled"}));
  for (const std::string& line : lines) EXPECT_NE(troubleshooting::row_for(line), "") << line;
  EXPECT_FALSE(fs::exists(home.path("stats/127.0.0.63")));
}

// A loopback port where no database listens, a probe that cannot be set
// up and a port lock with its down marker each leave their database out
// with one line that says which and why.
TEST_P(Skips, DatabaseNotSampledIsLogged) {
  std::set<std::string> ports;
  while (ports.size() < 3) ports.insert(std::to_string(tqtest::unused_port()));
  const std::string down = *ports.begin(), unset = *std::next(ports.begin()),
                    marked = *ports.rbegin();
  home.write("trelvix.ini", defaults() + "[127.0.0.2]\n" +
                                "[127.0.0.2:" + down + "]\n" +
                                "[127.0.0.2:" + unset + "]\ntimeout = abc\n" +
                                "[127.0.0.2:" + marked + "]\n");
  fs::create_directories(home.flagdir);
  const std::string marker = home.flagdir + "/127.0.0.2." + marked + ".down";
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    // A fresh lock stands in for the probe; with the marker it says down.
    e2e::spit(home.flagdir + "/127.0.0.2." + marked + ".lk", "");
    e2e::spit(marker, "");
    EXPECT_EQ(pass("-n"),
              said({"WARNING: [127.0.0.2:" + down + "]: port " + down +
                        " did not answer; not sampled",
                    "WARNING: no pinger for database [127.0.0.2:" + unset +
                        "] (timeout 'abc'), not sampled",
                    "WARNING: [127.0.0.2:" + marked + "]: marked down by " + marker +
                        "; not sampled"}));
    for (const std::string& skipped : {down, unset, marked})
      EXPECT_FALSE(fs::exists(home.path("stats/127.0.0.2/" + skipped))) << skipped;
  }
}

// The first file system that this machine's df lists, "" when none.
std::string mounted_here() {
  std::string out;
  if (FILE* p = ::popen("LC_ALL=C /bin/df -kP 2>/dev/null", "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream f(line);
    std::string dev, size, used, avail, pct, mount;
    if (f >> dev >> size >> used >> avail >> pct >> mount && dev.rfind("/dev/", 0) == 0 &&
        mount.find_first_of(",=") == std::string::npos)
      return mount;
  }
  return "";
}

// A file system named in fss that is not mounted: one line per pass, however
// often it is named, while its graphs get no value. One that df lists gets
// no line; nor does a host that could not be reached, whose df never ran.
TEST_P(Skips, FileSystemNotListedIsLogged) {
  const std::string gone = "/tq-unmounted-" + std::to_string(::getpid());
  const std::string there = mounted_here();
  home.write("trelvix.ini",
             defaults() + "[localhost]\nostype = linux\ninterval = 2\nfss = " + gone + " " +
                 there + ", " + gone + "\n[127.0.0.5]\nostype = linux\nfss = " + gone +
                 "\nremsh = " + TQ_SOURCE_DIR +
                 "/tools/fakeremsh\nENV = <<EOT\nPATH=/usr/bin:/bin\nFAKEREMSH_DOWN=127.0.0.5\nEOT\n");
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    auto lines = pass();
    std::erase_if(lines, [](const std::string& l) { return l.find("[127.0.0.5]") != l.npos &&
                                                           l.find(" ERROR: ") != l.npos; });
    EXPECT_EQ(lines, said({"WARNING: [localhost] fss: " + gone +
                           " is not in df's listing (not mounted?); its values are unknown"}));
  }
  std::string part = gone.substr(1);
  const auto stored = tqtest::rrd_lastupdate(home.path("stats/localhost/fs%" + part + ".rrd"));
  EXPECT_EQ(stored.values, (std::vector<std::string>{"U", "U"}));
  if (!there.empty()) {
    std::string key = there;
    std::replace(key.begin(), key.end(), '/', '%');
    const auto have = tqtest::rrd_lastupdate(home.path("stats/localhost/fs" + key + ".rrd"));
    ASSERT_EQ(have.values.size(), 2u);
    EXPECT_NE(have.values[1], "U") << there;
  }
}

// A file system that df lists on no device (a container's overlay root, a
// tmpfs) is mounted: its line says what df lists it on, and that only
// devices' file systems are read; one that df does not list keeps the
// line of a file system not mounted, and a device's file system beside
// them is read.
TEST_P(Skips, FileSystemOnNoDeviceSaysWhy) {
  const std::string fixtures = home.path("fixtures");
  fs::copy(std::string(TQ_FIXTURES) + "/linux", fixtures);
  const std::string listing =
      "Filesystem     1K-blocks     Used Available Use% Mounted on\n"
      "overlay         61255652 12345678  45678901  22% /\n"
      "tmpfs              65536        0     65536   0% /dev\n"
      "/dev/vda1       61255652 12345678  45678901  22% /var\n"
      "tmpfs            4021132        0   4021132   0% /run\n";
  home.write("fixtures/127.0.0.5/bin_df_-k", listing);
  home.write("fixtures/127.0.0.5/bin_df_-i",
             "Filesystem      Inodes  IUsed   IFree IUse% Mounted on\n"
             "overlay        3932160 410836 3521324   11% /\n"
             "/dev/vda1      3932160 410836 3521324   11% /var\n");
  // Asked for by name, df says /gone is not there.
  const std::string named = "fixtures/127.0.0.5/bin_df_-P_-k_gone";
  home.write(named, "Filesystem     1024-blocks  Used Available Capacity Mounted on\n");
  home.write(named + ".rc", "1\n");
  home.write(named + ".err", "df: /gone: No such file or directory\n");
  home.write("trelvix.ini", defaults() + "[127.0.0.5]\nostype = linux\ninterval = 1\nfss = / /var /run /gone\n"
                                         "remsh = " + TQ_SOURCE_DIR + "/tools/fakeremsh\n"
                                         "ENV = <<EOT\nPATH=/usr/bin:/bin\nFAKEREMSH_DIR=" + fixtures +
                                         "\nEOT\n");
  const auto lines = pass();
  EXPECT_EQ(lines, said({"WARNING: [127.0.0.5] fss: / is listed by df on overlay, no /dev/ device "
                         "(only devices' file systems are read); its values are unknown",
                         "WARNING: [127.0.0.5] fss: /run is listed by df on tmpfs, no /dev/ device "
                         "(only devices' file systems are read); its values are unknown",
                         "WARNING: [127.0.0.5] fss: /gone is not in df's listing (not mounted?); its "
                         "values are unknown"}));
  for (const std::string& line : lines) EXPECT_NE(troubleshooting::row_for(line), "") << line;
  const auto var = tqtest::rrd_lastupdate(home.path("stats/127.0.0.5/fs%var.rrd"));
  // Used and size, in bytes.
  EXPECT_EQ(var.values, (std::vector<std::string>{std::to_string((61255652LL - 45678901) * 1024),
                                                  std::to_string(61255652LL * 1024)}));
}

// A remote host whose df is older than coreutils 8.21 (RHEL 6, SLES 11)
// or busybox's: it refuses --output with two lines on standard error and
// status 1, as it answers here every form it has no capture for. A mount
// point its whole listing lacks is asked for in the POSIX form every df
// takes: read without a line on standard error, while a directory that is
// no mount point is still said as not mounted.
TEST_P(Skips, OlderDfIsAskedInTheFormItTakes) {
  const std::string fixtures = home.path("fixtures");
  fs::copy(std::string(TQ_FIXTURES) + "/linux", fixtures);
  const std::string host = fixtures + "/127.0.0.6/";
  fs::create_directories(host);
  for (const char* end : {"", ".err", ".rc"})
    fs::copy_file(fixtures + "/df_refuses_output.txt" + end, host + "bin_df" + end);
  fs::copy_file(fixtures + "/df_k_wrapped.txt", host + "bin_df_-k");
  fs::copy_file(fixtures + "/df_i_wrapped.txt", host + "bin_df_-i");
  home.write("fixtures/127.0.0.6/bin_df_-P_-k_srv_www_opt_trelvix",
             "Filesystem         1024-blocks      Used Available Capacity Mounted on\n"
             "/dev/sdb1              1000000      1000    999000       1% /srv/www\n"
             "/dev/mapper/VolGroup00-LogVol00   7063480   2346284   4352576      36% /\n");
  home.write("fixtures/127.0.0.6/bin_df_-P_-i_srv_www",
             "Filesystem            Inodes   IUsed   IFree IUse% Mounted on\n"
             "/dev/sdb1              65536     536   65000    1% /srv/www\n");
  home.write("trelvix.ini", defaults() + "[127.0.0.6]\nostype = linux\ninterval = 1\n"
                                         "fss = / /srv/www /opt/trelvix\nremsh = " + TQ_SOURCE_DIR +
                                         "/tools/fakeremsh\nENV = <<EOT\nPATH=/usr/bin:/bin\n"
                                         "FAKEREMSH_DIR=" + fixtures + "\nEOT\n");
  fs::remove(home.path("trelvix.log"));
  const auto r = home.run(e2e::build("gather/" + program()), "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  auto lines = e2e::undated(home.read("trelvix.log"));
  EXPECT_EQ(lines, said({"WARNING: [127.0.0.6] fss: /opt/trelvix is not in df's listing (not "
                         "mounted?); its values are unknown"}));
  // Used and size in bytes; used and total inodes.
  EXPECT_EQ(tqtest::rrd_lastupdate(home.path("stats/127.0.0.6/fs%srv%www.rrd")).values,
            (std::vector<std::string>{std::to_string(1000LL * 1024), std::to_string(1000000LL * 1024)}));
  EXPECT_EQ(tqtest::rrd_lastupdate(home.path("stats/127.0.0.6/in%srv%www.rrd")).values,
            (std::vector<std::string>{"536", "65536"}));
  EXPECT_EQ(tqtest::rrd_lastupdate(home.path("stats/127.0.0.6/fs%.rrd")).values,
            (std::vector<std::string>{std::to_string((7063480LL - 4352576) * 1024),
                                      std::to_string(7063480LL * 1024)}));
}

// A word of fss that names no mount point (a slip such as "-rf") is
// skipped alone, with its line in the log and on standard error, where the
// cron line keeps it; the host's file systems and other values are stored,
// and the pass ends 0: a word of the configuration is no failure of the
// machine.
TEST_P(Skips, FssWordNamingNoMountPointIsSkippedAlone) {
  home.fake_host("127.0.0.7", "linux");
  home.write("trelvix.ini", defaults() + "[127.0.0.7]\nostype = linux\ninterval = 1\n"
                                         "fss = /, -rf /boot\nremsh = " + TQ_SOURCE_DIR +
                                         "/tools/fakeremsh\nENV = <<EOT\nPATH=/usr/bin:/bin\n"
                                         "FAKEREMSH_DIR=" + home.path("fake") + "\nEOT\n");
  const std::string line = "WARNING: [127.0.0.7] fss: '-rf' names no mount point (one begins "
                           "with \"/\"); skipped";
  fs::remove(home.path("trelvix.log"));
  const auto r = home.run(e2e::build("gather/" + program()), "");
  EXPECT_EQ(r.status, 0) << r.err;
  auto lines = e2e::undated(home.read("trelvix.log"));
  // The fixture's df lists a mount point with a blank, which df's reading
  // skips with a line of its own.
  std::erase_if(lines, [](const std::string& l) { return l.find(" df(): ") != l.npos; });
  EXPECT_EQ(lines, said({line}));
  EXPECT_EQ(e2e::undated(r.err), said({line}));
  EXPECT_NE(troubleshooting::row_for(line), "");
  // Used and size in bytes.
  EXPECT_EQ(tqtest::rrd_lastupdate(home.path("stats/127.0.0.7/fs%.rrd")).values,
            (std::vector<std::string>{std::to_string((61611820LL - 41278544) * 1024),
                                      std::to_string(61611820LL * 1024)}));
  EXPECT_EQ(tqtest::rrd_lastupdate(home.path("stats/127.0.0.7/in%boot.rrd")).values,
            (std::vector<std::string>{"350", "128016"}));
  EXPECT_TRUE(fs::exists(home.path("stats/127.0.0.7/cpuusr.rrd")));
  EXPECT_FALSE(fs::exists(home.path("stats/127.0.0.7/fs-rf.rrd")));
}

// df lists one mount point per device: a bind mount of a directory of a
// mounted file system (a container's volume, a bind mount on any Linux
// host) is not in its whole listing, yet it is mounted, and its values are
// stored without a line. A directory that is no mount point, and a path
// that is not there, are still said as not mounted. The file system is a
// tmpfs named as a device, so that it is read as a device's.
TEST_P(Skips, BindMountHiddenFromDfIsRead) {
  TQ_NEED(tqtest::cannot_private_mounts());
  const std::string a = home.path("a"), b = home.path("b"), sub = a + "/sub";
  const std::string gone = "/tq-unmounted-" + std::to_string(::getpid());
  fs::create_directories(a);
  fs::create_directories(b);
  home.write("trelvix.ini", defaults() + "[localhost]\nostype = linux\ninterval = 1\nfss = " + b +
                                " " + sub + " " + gone + "\n");
  fs::remove(home.path("trelvix.log"));
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("/dev/tq-bind-test", a.c_str(), "tmpfs", 0, "size=1024k") != 0 ||
        ::mkdir(sub.c_str(), 0755) != 0 ||
        ::mount(sub.c_str(), b.c_str(), nullptr, MS_BIND, nullptr) != 0)
      ::_exit(77);
    ::_exit(home.run(e2e::build("gather/" + program()), "").status);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  ASSERT_TRUE(WIFEXITED(st));
  if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "a tmpfs and a bind mount in a mount namespace were refused";
  EXPECT_EQ(WEXITSTATUS(st), 0);
  auto lines = e2e::undated(home.read("trelvix.log"));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, said({"WARNING: [localhost] fss: " + gone +
                             " is not in df's listing (not mounted?); its values are unknown",
                         "WARNING: [localhost] fss: " + sub +
                             " is not in df's listing (not mounted?); its values are unknown"}));
  std::string key = b;
  std::replace(key.begin(), key.end(), '/', '%');
  // Used and size in bytes; used and total inodes.
  const auto size = tqtest::rrd_lastupdate(home.path("stats/localhost/fs" + key + ".rrd"));
  EXPECT_EQ(size.values, (std::vector<std::string>{"0", "1048576"}));
  const auto inodes = tqtest::rrd_lastupdate(home.path("stats/localhost/in" + key + ".rrd"));
  ASSERT_EQ(inodes.values.size(), 2u);
  EXPECT_NE(inodes.values[1], "U");
}

INSTANTIATE_TEST_SUITE_P(BothGatherers, Skips, ::testing::ValuesIn(kGatherers));

}  // namespace
