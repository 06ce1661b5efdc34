// The live reports as the host statistic page runs them: this machine's
// real commands for linux, the fake remote shell and captured outputs for
// the other OS types. Each report runs in a child process, because a
// failing command ends the program.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "common/proc/proc.h"
#include "tests/show/cgi_helpers.h"
#include "show/out.h"
#include "show/pages/host_reports.h"
#include "show/viewer.h"
#include "tests/support/kept_run.h"

namespace tq::show {
namespace {

namespace fs = std::filesystem;
using testing::error_end;

struct ReportRun {
  int status = -1;
  std::string out, err;
  double seconds = 0;
};

enum class Entry { Checked, Direct };

std::string fakeremsh() { return std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh"; }
std::string fixtures(const std::string& os) {
  return std::string(TQ_FIXTURES) + "/" + os + "/reports";
}

class ReportHome {
 public:
  ReportHome() {
    char tmpl[] = "/tmp/tqreport-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~ReportHome() { fs::remove_all(dir_); }
  const std::string& dir() const { return dir_; }
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories(fs::path(dir_ + "/" + rel).parent_path());
    std::ofstream(dir_ + "/" + rel, std::ios::binary) << text;
  }
  // `system` holds further keys of [:system:].
  void ini(const std::string& system, const std::string& hosts) const {
    write("trelvix.ini", "[:system:]\nflagdir=" + dir_ + "/flags\n" + system + hosts);
  }

  // What the host statistic page does around the branch: the check before
  // its head, the command environment, the branch, the page end.
  ReportRun run(const std::string& host, const std::string& page,
                Entry entry = Entry::Checked) const {
    int opipe[2], err[2];
    if (::pipe(opipe) || ::pipe(err)) return {};
    auto start = std::chrono::steady_clock::now();
    std::fflush(nullptr);
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(opipe[1], 1);
      ::dup2(err[1], 2);
      for (int fd : {opipe[0], opipe[1], err[0], err[1]}) ::close(fd);
      Viewer& v = viewer();
      v = Viewer{};
      StartupOutcome o = startup(v, {}, MapEnv({{"TRELVIX", dir_}, {"REQUEST_METHOD", "GET"}}));
      if (o.kind != StartupOutcome::Ok) {
        std::fprintf(stderr, "startup: %s\n", o.text.c_str());
        ::_exit(99);
      }
      ::clearenv();
      for (const char* section : {":default:", host.c_str()})
        for (const auto& [k, val] : v.hash(section, "ENV")) ::setenv(k.c_str(), val.c_str(), 1);
      if (entry == Entry::Checked && !live_report_allowed(host)) {
        std::fputs("NOT FOUND", stdout);
        std::fflush(stdout);
        ::_exit(0);
      }
      if (entry == Entry::Direct) {
        if (page == "_info") build_host_info_page(host);
        if (page == "_ulist") build_host_ulist_page(host);
        if (page == "_ps") build_host_ps_page(host);
      } else {
        build_live_report(host, page, "TITLE");
      }
      out() << Html("PAGE END");
      out().flush();
      ::_exit(0);
    }
    ::close(opipe[1]);
    ::close(err[1]);
    ReportRun r;
    bool o_open = true, e_open = true;
    while (o_open || e_open) {
      pollfd p[2] = {{o_open ? opipe[0] : -1, POLLIN, 0}, {e_open ? err[0] : -1, POLLIN, 0}};
      if (::poll(p, 2, 60000) <= 0) break;
      char buf[65536];
      for (int i = 0; i < 2; ++i) {
        if (!p[i].revents) continue;
        ssize_t n = ::read(i ? err[0] : opipe[0], buf, sizeof buf);
        if (n <= 0)
          (i ? e_open : o_open) = false;
        else
          (i ? r.err : r.out).append(buf, static_cast<std::size_t>(n));
      }
    }
    ::close(opipe[0]);
    ::close(err[0]);
    int st = 0;
    ::waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return r;
  }

 private:
  std::string dir_;
};

// A remote host on the loopback net: it answers the ping (the echo port
// refuses) but is not this machine.
constexpr char kRemote[] = "127.0.0.23";

std::string remote_section(const std::string& os, const std::string& dir,
                           const std::string& extra = "") {
  return std::string("[") + kRemote + "]\nostype=" + os + "\ndesc=a " + os +
         " host\nremsh=" + fakeremsh() + " --dir " + dir + "\n" + extra;
}

// The report time changes with the clock; the rest is fixed.
std::string without_time(std::string s) {
  static const std::regex when(
      "created <b>[A-Za-z]+, \\d\\d [A-Za-z]+ \\d{4}</b> at <b>\\d\\d:\\d\\d</b>,");
  return std::regex_replace(s, when, "created WHEN,");
}

std::string heading(const std::string& host, const std::string& desc) {
  return "\n<h4>\n Trelvix information for the host <a href=\"/trelvix?host=" + host + "\">" +
         host + "</a>\n (" + desc + ")\n</h4><h3>\n TITLE\n</h3>\n\n<hr>\n\n";
}

std::string file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

std::string preamble(const std::string& opening, const std::string& host, const std::string& up,
                     const std::string& uname, const std::string& date, const std::string& users,
                     const std::string& closing) {
  return opening + "WHEN,<br>\n at which time server <strong>" + host +
         "</strong>\n had been up for <b>" + up +
         "</b>.\n\n<hr>\n\n<p>\n<b>uname -a</b><br>\n<pre>\n " + uname + "\n</pre>\n\n<b>" + host +
         "</b> local time<br>\n<pre>\n " + date + "\n</pre>\n\n<b>" + users +
         "</b> users logged in on <b>" + host + "</b>\n<br>\n</p>\n\n<br>\n<hr>\n" + closing;
}

TEST(HostReports, SolarisUserListWholePage) {
  ReportHome h;
  h.ini("UNIX_info=yes\n", remote_section("Solaris", fixtures("solaris")));
  ReportRun r = h.run(kRemote, "_ulist");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string want =
      heading(kRemote, "a Solaris host") +
      preamble("\n List of UNIX users was created ", kRemote, "12 days, 3 hours 4 minutes",
               "SunOS sun1 5.10 Generic_147440-01 sun4u sparc SUNW,Sun-Fire-V240\n",
               "Mon Dec 14 10:15:01 MET 2026\n", "2", "<br>\n\n") +
      "<table border=0 width=96%>\n <tr>\n"
      "   <th align=\"left\"><b>usr</b>\n   <th align=\"left\"><b>tty</b>\n"
      "   <th align=\"left\"><b>from</b>\n   <th align=\"left\"><b>login at</b>\n"
      "   <th align=\"left\"><b>idle</b>\n   <th align=\"left\"><b>jCPU</b>\n"
      "   <th align=\"left\"><b>pCPU</b>\n   <th align=\"left\"><b>command</b>\n </tr>\n\n"
      " <tr>\n   <td>alice <td>pts/1 <td>ws1.example <td>Dec 14 08:01\n"
      "   <td>    1   <td>    2   <td>    1   <td>vi /etc/&lt;hosts&gt; &amp; more\n </tr>\n"
      // No who line gives bob a from; blank cuts keep their blanks.
      " <tr>\n   <td>bob <td>console <td> <td>Dec 13 17:30\n"
      "   <td> 16:44  <td>        <td>        <td>-sh\n </tr>\n"
      "</table>\nPAGE END";
  EXPECT_EQ(without_time(r.out), want);
}

TEST(HostReports, UserListOtherOsTypes) {
  struct Case {
    const char* os;
    std::string row;
  };
  const Case cases[] = {
      // unixware: from is finger's text from position 39, line end included.
      {"unixware",
       " <tr>\n   <td>carol <td>pts/003 <td>gw.example &lt;i&gt;office&lt;/i&gt;\n"
       " <td>Dec 14 14:00\n   <td>     12 <td>      3 <td>      1 <td>ksh\n </tr>\n"},
      {"aix",
       " <tr>\n   <td>dave <td>pts/0 <td>10.0.0.9 <td>Dec 14 09:00   \n"
       "   <td>         5 <td>         7 <td>         2 <td>smitty\n </tr>\n"},
  };
  for (const auto& c : cases) {
    ReportHome h;
    h.ini("UNIX_info=yes\n", remote_section(c.os, fixtures(c.os)));
    ReportRun r = h.run(kRemote, "_ulist");
    ASSERT_EQ(r.status, 0) << c.os << r.err;
    EXPECT_NE(r.out.find("</b>\n </tr>\n\n" + c.row + "</table>\nPAGE END"), std::string::npos)
        << c.os << "\n"
        << r.out;
  }
}

TEST(HostReports, StatusReportSectionsPerOsType) {
  struct Case {
    const char* os;
    std::string df, netstat, top;  // fixture files, relative to the OS directory
  };
  const Case cases[] = {
      {"solaris", "df_k.txt", "netstat_i.txt", "../unixware/top.txt"},
      {"unixware", "df_k.txt", "netstat_i.txt", "top.txt"},
      {"aix", "df_v.txt", "netstat_i.txt", "top.txt"},
  };
  for (const auto& c : cases) {
    ReportHome h;
    const std::string log = h.dir() + "/remote.log";
    h.ini("UNIX_info=1\n", remote_section(c.os, fixtures(c.os) + " --log " + log, "remuser=mon\n"));
    ReportRun r = h.run(kRemote, "_info");
    ASSERT_EQ(r.status, 0) << c.os << r.err;
    const std::string dir = std::string(TQ_FIXTURES) + "/" + c.os + "/";
    const std::string top = report::top_filter(file(dir + c.top));
    const std::string body = "<p>\n<b>df -k</b><br>\n<pre>\n" + html_text(file(dir + c.df)).str() +
                             "</pre>\n</p>\n\n<br>\n<hr>\n\n<p>\n<b>netstat -i</b><br>\n<pre>\n" +
                             html_text(file(dir + c.netstat)).str() +
                             "</pre>\n</p>\n\n<br>\n<hr>\n\n<p>\n<b>top</b><br>\n<pre>\n" +
                             html_text(top).str() + "</pre>\n</p>\nPAGE END";
    ASSERT_GE(r.out.size(), body.size()) << c.os;
    EXPECT_EQ(r.out.substr(r.out.size() - body.size()), body) << c.os;
    EXPECT_NE(r.out.find("\n Host status report was created "), std::string::npos);
    // Every command went to the host, as the user of remuser, one after another,
    // in the C locale.
    const std::string to = std::string(kRemote) + " env LC_ALL=C ";
    std::string want_log;
    for (const char* cmd : {"/bin/uname -a", "/bin/date", "/usr/bin/uptime"})
      want_log += to + cmd + "\n";
    want_log += to + (std::string(c.os) == "aix" ? "/usr/bin/df -v" : "/usr/bin/df -k") + "\n" +
                to + "/usr/bin/netstat -i\n" + to + "/usr/local/bin/top -n -d 3 -s 1\n";
    EXPECT_EQ(file(log), want_log) << c.os;
  }
}

// This machine: the linux commands themselves, no remote shell.
TEST(HostReports, LinuxReportsOnThisMachine) {
  ReportHome h;
  h.ini("", "[localhost]\nostype=Linux\ndesc=this <machine>\n");
  struct Case {
    const char* page;
    std::vector<std::string> parts;  // in this order
  };
  const Case cases[] = {
      {"_info",
       {"\n Host status report was created ", "<b>uname -a</b><br>\n<pre>\n Linux ",
        "<p>\n<b>df -k</b><br>\n<pre>\nFilesystem ", "<b>netstat -i</b><br>\n<pre>\n", "Iface",
        "<p>\n<b>top</b><br>\n<pre>\ntop - ", "load average", "PID USER",
        "</pre>\n</p>\nPAGE END"}},
      {"_ps",
       {"\n List of UNIX processes was created ", "<p>\n<b>ps</b><br>\n<pre>\n", "UID", "PID",
        "PPID", "CMD\n", "/bin/ps -eo uid,pid,ppid", "</pre>\n</p>\nPAGE END"}},
      {"_ulist",
       {"\n List of UNIX users was created ", "<table border=0 width=96%>\n <tr>\n",
        "<th align=\"left\"><b>command</b>\n </tr>\n\n", "</table>\nPAGE END"}},
  };
  for (const auto& c : cases) {
    ReportRun r = h.run("localhost", c.page);
    ASSERT_EQ(r.status, 0) << c.page << r.err;
    EXPECT_EQ(r.out.rfind(heading("localhost", "this &lt;machine&gt;"), 0), 0u) << r.out;
    std::size_t at = 0;
    for (const auto& part : c.parts) {
      std::size_t f = r.out.find(part, at);
      ASSERT_NE(f, std::string::npos) << c.page << ": " << part << "\n" << r.out.substr(0, 3000);
      at = f + part.size();
    }
  }
}

TEST(HostReports, OnlyForHostsWhoseReportLinksShow) {
  struct Case {
    const char* name;
    std::string system;
    std::string section;
    std::string host;
    bool runs;
  };
  const std::string remote = remote_section("solaris", fixtures("solaris"));
  const Case cases[] = {
      {"switch on, remote host", "UNIX_info=yes\n", remote, kRemote, true},
      {"switch off, remote host", "", remote, kRemote, false},
      {"switch written no", "UNIX_info=No\n", remote, kRemote, false},
      {"switch off, this machine", "", "[localhost]\nostype=linux\n", "localhost", true},
      {"OS type outside the four", "UNIX_info=yes\n", remote_section("hpux", fixtures("solaris")),
       kRemote, false},
      {"no pinger for the host", "UNIX_info=yes\n",
       remote_section("solaris", fixtures("solaris"), "pingmode=external\n"), kRemote, false},
      {"host not configured", "UNIX_info=yes\n", remote, "127.0.0.24", false},
      {"repeated host value", "UNIX_info=yes\n", remote,
       std::string(kRemote) + std::string(1, '\0') + kRemote, false},
  };
  for (const auto& c : cases) {
    ReportHome h;
    h.ini(c.system, c.section);
    ReportRun r = h.run(c.host, "_ps");
    EXPECT_EQ(r.status, 0) << c.name << r.err;
    EXPECT_EQ(r.out == "NOT FOUND", !c.runs) << c.name << "\n" << r.out;
  }
}

// A host given no remote shell (unset, empty or "0", as the gatherer reads
// them) is reached the way the gatherer reaches it: rsh, found through the
// configured PATH, never with this machine's output. A remote user of "0"
// is none.
TEST(HostReports, UnsetRemoteShellMeansRsh) {
  const struct {
    const char* keys;
    const char* target;  // the host word rsh is given
  } cases[] = {
      {"remuser=mon\n", "mon@127.0.0.23"},
      {"remsh=\nremuser=mon\n", "mon@127.0.0.23"},
      {"remsh=0\nremuser=0\n", "127.0.0.23"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    ReportHome h;
    fs::create_directories(h.dir() + "/bin");
    h.write("bin/rsh", "#!/bin/sh\necho \"$*\" >>" + h.dir() + "/rsh.log\nexec " + fakeremsh() +
                           " --dir " + fixtures("aix") + " \"$@\"\n");
    fs::permissions(h.dir() + "/bin/rsh", fs::perms::owner_all);
    h.ini("UNIX_info=yes\n", std::string("[") + kRemote + "]\nostype=aix\n" + c.keys +
                                 "ENV=PATH=" + h.dir() + "/bin:/usr/bin:/bin\n");
    ReportRun r = h.run(kRemote, "_ps");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("<pre>\n AIX aix1 1 7 00C8F0D04C00\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(" Linux "), std::string::npos);
    EXPECT_NE(("\n" + file(h.dir() + "/rsh.log"))
                  .find("\n" + std::string(c.target) + " env LC_ALL=C /usr/bin/ps -el\n"),
              std::string::npos)
        << file(h.dir() + "/rsh.log");
  }
}

// The remote user's locale would print German dates and move the columns
// that the reports cut: every command runs as "env LC_ALL=C <command>".
TEST(HostReports, RemoteCommandsPrintInTheCLocale) {
  ReportHome h;
  h.write("out/bin_uname_-a", "Linux web1 6.1.0 x86_64 GNU/Linux\n");
  h.write("out/bin_date", "Mon Dec 14 10:38:00 UTC 2026\n");
  h.write("out/bin_date.de_DE.UTF-8", "Mo 14. Dez 10:38:00 UTC 2026\n");
  h.write("out/usr_bin_uptime", " 10:38:00 up 3:04,  1 user,  load average: 0.10, 0.10, 0.10\n");
  h.write("out/bin_ps", "UID PID\n");
  h.ini("UNIX_info=yes\n",
        remote_section("linux", h.dir() + "/out", "ENV=FAKEREMSH_LOCALE=de_DE.UTF-8\n"));
  ReportRun r = h.run(kRemote, "_ps");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("<pre>\n Mon Dec 14 10:38:00 UTC 2026\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Dez"), std::string::npos);
}

TEST(HostReports, FailingCommandsEndThePage) {
  struct Case {
    const char* name;
    std::vector<std::string> drop;  // outputs the host does not have
    std::string remsh;              // "" keeps the fake remote shell
    const char* page;
    std::string message;  // after "tqshow: ERROR: " and the prefix
    const char* shown;    // the page's error line
  };
  const char* silent = "a report command gave no output";
  const Case cases[] = {
      {"silent uname", {"uname.txt"}, "", "_ps", " /bin/uname: no output", silent},
      {"silent date", {"date.txt"}, "", "_info", " /bin/date: no output", silent},
      {"silent uptime", {"uptime.txt"}, "", "_ulist", " /usr/bin/uptime: no output", silent},
      {"silent df", {"df.txt"}, "", "_info", " /usr/bin/df -k: no output", silent},
      {"silent netstat", {"netstat.txt"}, "", "_info", " /usr/bin/netstat -i: no output", silent},
      {"silent w", {"w.txt"}, "", "_ulist", " /usr/bin/w: no output", silent},
      {"no remote shell",
       {},
       "/nonexistent/rsh",
       "_ps",
       " /bin/uname: No such file or directory",
       "a report command could not be started"},
  };
  for (const auto& c : cases) {
    ReportHome h;
    for (const char* f :
         {"uname.txt", "date.txt", "uptime.txt", "df.txt", "netstat.txt", "w.txt", "ps.txt"})
      h.write(std::string("out/") + f, std::string("some ") + f + "\n");
    h.write("out/uptime.txt", "  10:15am  up 3:04,  1 user,  load average: 0.1, 0.1, 0.1\n");
    h.write("out/commands",
            "bin_uname_-a uname.txt\nbin_date date.txt\nusr_bin_uptime uptime.txt\n"
            "usr_bin_df_-k df.txt\nusr_bin_netstat_-i netstat.txt\nusr_bin_w w.txt\n"
            "usr_bin_ps_-el ps.txt\n");
    for (const auto& f : c.drop) fs::remove(h.dir() + "/out/" + f);
    const std::string remsh =
        c.remsh.empty() ? fakeremsh() + " --dir " + h.dir() + "/out" : c.remsh;
    h.ini("UNIX_info=yes\n",
          std::string("[") + kRemote + "]\nostype=solaris\nremsh=" + remsh + "\n");
    ReportRun r = h.run(kRemote, c.page);
    EXPECT_NE(r.status, 0) << c.name;
    EXPECT_EQ(testing::undated(r.err).substr(testing::undated(r.err).rfind("tqshow: ERROR: ")),
              "tqshow: ERROR: " + remsh + " " + kRemote + " " + c.message + "\n")
        << c.name << "\n"
        << r.err;
    // Nothing of the report after the heading (it prints only once its
    // commands ran): the error line and the end of the document.
    EXPECT_EQ(r.out, heading(kRemote, "") + error_end(c.shown)) << c.name;
  }
}

// How often `what` stands in `text`.
std::size_t occurrences(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The remote shell's own failure ends the report at once with one line;
// a command that printed its output and exited 255 (ssh passes the remote
// status on) is read like any failed command and the report goes on.
TEST(HostReports, RemoteShellFailureToldFromCommandFailure) {
  struct Case {
    const char* name;
    const char* fails;      // output file that exits 255, "" for none
    const char* output;     // what it prints before
    const char* said;       // what it writes to standard error
    bool no_remote_shell;   // remsh 0 (rsh) where no rsh is found
    const char* stopped;    // the page's error line; nullptr: the page ends
    std::string expected;   // stopped: the log line after the prefix; else page text
    std::size_t calls;      // commands the remote shell was asked for
  };
  const Case cases[] = {
      {"unreachable", "uname.txt", "",
       "ssh: connect to host 127.0.0.23 port 22: Connection refused", false,
       "the host could not be reached through its remote shell",
       " /bin/uname: the remote shell failed (exit status 255): ssh: connect to host "
       "127.0.0.23 port 22: Connection refused",
       1},
      {"whole output then 255", "uname.txt", "SunOS stale 5.11\n", "uname: stale handle", false,
       nullptr, "<pre>\n SunOS stale 5.11\n\n</pre>", 4},
      {"piped output then 255", "ps.txt", "PID CMD\n1 nfs-row\n", "ps: /mnt/nfs: stale handle",
       false, nullptr, "<pre>\nPID CMD\n1 nfs-row\n</pre>\n</p>\nPAGE END", 4},
      {"remote shell missing", "", "", "", true, "a report command could not be started",
       " /bin/uname: No such file or directory", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReportHome h;
    for (const char* f : {"uname.txt", "date.txt", "ps.txt"})
      h.write(std::string("out/") + f, std::string("some ") + f + "\n");
    h.write("out/uptime.txt", "  10:15am  up 3:04,  1 user,  load average: 0.1, 0.1, 0.1\n");
    h.write("out/commands",
            "bin_uname_-a uname.txt\nbin_date date.txt\nusr_bin_uptime uptime.txt\n"
            "usr_bin_ps_-el ps.txt\n");
    if (*c.fails) {
      const std::string f = std::string("out/") + c.fails;
      h.write(f, c.output);
      h.write(f + ".rc", "255\n");
      h.write(f + ".err", std::string(c.said) + "\n");
    }
    const std::string log = h.dir() + "/remote.log";
    const std::string fake = fakeremsh() + " --dir " + h.dir() + "/out --log " + log;
    fs::create_directories(h.dir() + "/nobin");
    h.ini("UNIX_info=yes\n", std::string("[") + kRemote + "]\nostype=solaris\n" +
                                 (c.no_remote_shell ? "remsh=0\nENV=PATH=" + h.dir() + "/nobin\n"
                                                    : "remsh=" + fake + "\n"));
    ReportRun r = h.run(kRemote, "_ps");
    EXPECT_EQ(occurrences(file(log), "\n"), c.calls) << file(log);
    const std::string err = testing::undated(r.err);
    if (c.stopped) {
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(occurrences(err, "ERROR: "), 1u) << err;
      const std::string prefix = c.no_remote_shell ? "rsh" : fake;
      EXPECT_EQ(occurrences(err, "tqshow: ERROR: " + prefix + " " + kRemote + " " + c.expected +
                                     "\n"),
                1u)
          << err;
      EXPECT_EQ(r.out, heading(kRemote, "") + error_end(c.stopped));
    } else {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(occurrences(err, "ERROR: "), 0u) << err;
      EXPECT_EQ(occurrences(r.out, c.expected), 1u) << r.out;
      EXPECT_EQ(r.out.substr(r.out.size() - 8), "PAGE END");
      // What it said reaches the error log once.
      EXPECT_EQ(occurrences(r.err, std::string(": ") + c.said + "\n"), 1u) << r.err;
    }
  }
}

TEST(HostReports, RefusedRemoteUserRunsNothing) {
  ReportHome h;
  const std::string log = h.dir() + "/remote.log";
  h.ini("UNIX_info=yes\n", remote_section("solaris", fixtures("solaris") + " --log " + log,
                                          "remuser=-oProxyCommand=touch\n"));
  ReportRun r = h.run(kRemote, "_ps");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("tqshow: ERROR: remuser '-oProxyCommand=touch' refused"), std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(log));
}

// Output of a remote host: markup, NUL bytes, a line of 300000 bytes and a
// last line without a line end, all shown as text.
TEST(HostReports, HostileOutputShowsAsText) {
  ReportHome h;
  const std::string longline(300000, 'x');
  h.write("out/uname.txt", "SunOS <script>alert('u')</script>\n");
  h.write("out/date.txt", std::string("Mon\0Dec <b>", 11) + "\n");
  h.write("out/uptime.txt", "  10:15am  up 3:04,  1 user,  load average: 0.1, 0.1, 0.1\n");
  static const char head[] = "PID CMD\n1 a\0b <img src=x onerror=alert(1)>\n2 ";
  h.write("out/ps.txt",
          std::string(head, sizeof head - 1) + longline + "\n3 \"quoted\" & 'single'");
  h.write("out/commands",
          "bin_uname_-a uname.txt\nbin_date date.txt\nusr_bin_uptime uptime.txt\n"
          "usr_bin_ps_-el ps.txt\n");
  h.ini("UNIX_info=yes\n", remote_section("solaris", h.dir() + "/out"));
  ReportRun r = h.run(kRemote, "_ps");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("<script"), std::string::npos);
  EXPECT_EQ(r.out.find("<img src=x"), std::string::npos);
  EXPECT_EQ(r.out.find('\0'), std::string::npos);
  EXPECT_NE(r.out.find("<pre>\n SunOS &lt;script&gt;alert(&#39;u&#39;)&lt;/script&gt;\n\n</pre>"),
            std::string::npos);
  EXPECT_NE(r.out.find("<pre>\n Mon&#65533;Dec &lt;b&gt;\n\n</pre>"), std::string::npos);
  const std::string body =
      "<p>\n<b>ps</b><br>\n<pre>\nPID CMD\n1 a&#65533;b &lt;img src=x "
      "onerror=alert(1)&gt;\n2 " +
      longline + "\n3 &quot;quoted&quot; &amp; &#39;single&#39;</pre>\n</p>\nPAGE END";
  ASSERT_GE(r.out.size(), body.size());
  EXPECT_EQ(r.out.substr(r.out.size() - body.size()), body);
}

bool sleeper_alive(const std::string& mark) {
  tqtest::KeptRun r = tqtest::run_kept({"/usr/bin/pgrep", "-f", mark});
  return r.exited && r.exit_code == 0;
}

// A command that does not end is stopped at the time limit with its whole
// process group; the page shows the error line.
// The limit leaves the quick commands (a shell script each) room on a busy
// machine: at 1 s, a loaded machine cut off uname instead.
TEST(HostReports, HangingCommandIsCutOff) {
  struct Case {
    const char* name;
    const char* page;
    const char* hangs;  // output file that sleeps
    const char* mark;   // sleep length, unique to the case (the pid follows)
    std::string shown;  // page text before the error block
    std::string message;
  };
  const Case cases[] = {
      {"preamble", "_ps", "uname.txt", "47.31", "", " /bin/uname: timeout after 5 seconds"},
      {"piped ps", "_ps", "ps.txt", "47.32", "<p>\n<b>ps</b><br>\n<pre>\n</pre>\n</p>\n",
       " /usr/bin/ps -el: timeout after 5 seconds"},
  };
  for (const auto& c : cases) {
    ReportHome h;
    for (const char* f : {"uname.txt", "date.txt", "ps.txt"})
      h.write(std::string("out/") + f, "x\n");
    h.write("out/uptime.txt", "  10:15am  up 3:04,  1 user,  load average: 0.1, 0.1, 0.1\n");
    // The sleep's length names it: unique to this run, so that another run
    // of the suite on the machine, whose sleeper has the same case, is not
    // taken for ours.
    const std::string mark = c.mark + std::to_string(::getpid());
    h.write(std::string("out/") + c.hangs + ".sleep", mark);
    h.write("out/commands",
            "bin_uname_-a uname.txt\nbin_date date.txt\nusr_bin_uptime uptime.txt\n"
            "usr_bin_ps_-el ps.txt\n");
    h.ini("UNIX_info=yes\nreport_timeout=5\n", remote_section("solaris", h.dir() + "/out"));
    ReportRun r = h.run(kRemote, c.page);
    EXPECT_LT(r.seconds, 40) << c.name;  // the sleep is 47 s
    EXPECT_NE(r.status, 0) << c.name;
    const std::string prefix = fakeremsh() + " --dir " + h.dir() + "/out " + kRemote + " ";
    EXPECT_EQ(testing::undated(r.err).substr(testing::undated(r.err).rfind("tqshow: ERROR: ")),
              "tqshow: ERROR: " + prefix + c.message + "\n")
        << c.name;
    const std::string tail =
        c.shown + error_end("a report command was stopped: timeout after 5 seconds");
    ASSERT_GE(r.out.size(), tail.size()) << c.name << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.name;
    // The sleeping child went with its group.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (sleeper_alive("sleep " + mark) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(sleeper_alive("sleep " + mark)) << c.name;
  }
}

// Reached without the host check (the check refuses such hosts): an OS type
// outside the four runs no report command of its own and says so.
TEST(HostReports, UnknownOsTypeRunsNothing) {
  for (const char* page : {"_info", "_ulist", "_ps"}) {
    ReportHome h;
    const std::string log = h.dir() + "/remote.log";
    h.ini("UNIX_info=yes\n", remote_section("Plan<9>", fixtures("solaris") + " --log " + log));
    ReportRun r = h.run(kRemote, page, Entry::Direct);
    ASSERT_EQ(r.status, 0) << page << r.err;
    const std::string tail = "<hr>\n" +
                             std::string(std::string(page) == "_ulist" ? "<br>\n\n" : "\n") +
                             "<p>\nNo report commands are known for the OS type <b>Plan&lt;9&gt;"
                             "</b>.\n</p>\nPAGE END";
    ASSERT_GE(r.out.size(), tail.size()) << page;
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << page << r.out;
    const std::string to = std::string(kRemote) + " env LC_ALL=C ";
    EXPECT_EQ(file(log), to + "/bin/uname -a\n" + to + "/bin/date\n" + to + "/usr/bin/uptime\n")
        << page;
  }
}

// The process list passes output on while the command still runs: here the
// command writes its second line only once the first has been handed over.
TEST(ReportCommandRunner, HandsOverOutputAsItComes) {
  ReportHome h;
  const std::string flag = h.dir() + "/first-line-seen";
  std::string got;
  RunOptions opt;
  opt.timeout_s = 30;
  opt.output = OutputReader{.take = [&](std::string_view piece) {
    got += piece;
    if (got.find("first\n") != std::string::npos) std::ofstream(flag).put('x');
  }};
  RunResult r =
      run_command({"/bin/sh", "-c",
                   "echo first; while [ ! -e " + flag + " ]; do sleep 0.05; done; echo second"},
                  opt);
  EXPECT_TRUE(r.started);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(got, "first\nsecond\n");
}

}  // namespace
}  // namespace tq::show
