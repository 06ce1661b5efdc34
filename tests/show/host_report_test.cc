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
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "common/proc.h"
#include "show/out.h"
#include "show/pages/host_reports.h"
#include "show/viewer.h"

namespace tq::show {
namespace {

namespace fs = std::filesystem;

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
  ReportRun run(const std::string& host, const std::string& page, Entry entry = Entry::Checked) const {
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
      StartupOutcome o =
          startup(v, {}, MapEnv({{"TRELVIX", dir_}, {"REQUEST_METHOD", "GET"}}));
      if (o.kind != StartupOutcome::Ok) {
        std::fprintf(stderr, "startup: %s\n", o.text.c_str());
        ::_exit(99);
      }
      std::vector<std::string> env;
      for (const auto& [k, val] : v.hash(":default:", "ENV")) env.push_back(k + "=" + val);
      for (const auto& [k, val] : v.hash(host, "ENV")) env.push_back(k + "=" + val);
      set_environment(env);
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
  static const std::regex when("created <b>[A-Za-z]+, \\d\\d [A-Za-z]+ \\d{4}</b> at <b>\\d\\d:\\d\\d</b>,");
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

std::string preamble(const std::string& opening, const std::string& host,
                     const std::string& up, const std::string& uname, const std::string& date,
                     const std::string& users, const std::string& closing) {
  return opening + "WHEN,<br>\n at which time server <strong>" + host +
         "</strong>\n had been up for <b>" + up +
         "</b>.\n\n<hr>\n\n<p>\n<b>uname -a</b><br>\n<pre>\n " + uname + "\n</pre>\n\n<b>" +
         host + "</b> local time<br>\n<pre>\n " + date + "\n</pre>\n\n<b>" + users +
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
        << c.os << "\n" << r.out;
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
    h.ini("UNIX_info=1\n",
          remote_section(c.os, fixtures(c.os) + " --log " + log, "remuser=mon\n"));
    ReportRun r = h.run(kRemote, "_info");
    ASSERT_EQ(r.status, 0) << c.os << r.err;
    const std::string dir = std::string(TQ_FIXTURES) + "/" + c.os + "/";
    const std::string top = report::top_filter(file(dir + c.top));
    const std::string body =
        "<p>\n<b>df -k</b><br>\n<pre>\n" + html_text(file(dir + c.df)).str() +
        "</pre>\n</p>\n\n<br>\n<hr>\n\n<p>\n<b>netstat -i</b><br>\n<pre>\n" +
        html_text(file(dir + c.netstat)).str() + "</pre>\n</p>\n\n<br>\n<hr>\n\n<p>\n<b>top</b><br>\n<pre>\n" +
        html_text(top).str() + "</pre>\n</p>\nPAGE END";
    ASSERT_GE(r.out.size(), body.size()) << c.os;
    EXPECT_EQ(r.out.substr(r.out.size() - body.size()), body) << c.os;
    EXPECT_NE(r.out.find("\n Host status report was created "), std::string::npos);
    // Every command went to the host, as the user of remuser, one after another.
    std::string want_log;
    for (const char* cmd : {"/bin/uname -a", "/bin/date", "/usr/bin/uptime"})
      want_log += std::string(kRemote) + " " + cmd + "\n";
    want_log += std::string(kRemote) + " " + (std::string(c.os) == "aix" ? "/usr/bin/df -v" : "/usr/bin/df -k") +
                "\n" + kRemote + " /usr/bin/netstat -i\n" + kRemote +
                " /usr/local/bin/top -n -d 3 -s 1\n";
    EXPECT_EQ(file(log), want_log) << c.os;
  }
}

}  // namespace
}  // namespace tq::show
