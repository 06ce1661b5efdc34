// Live report pages as a web server gets them from the built viewer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/show/cgi_helpers.h"
#include "tests/support/processes.h"

namespace tq::show::testing {
namespace {

std::string ini(const TestHome& h, const std::string& system, const std::string& hosts) {
  return "[:system:]\nflagdir=" + h.flags() + "\n" + system + hosts;
}

TEST(LiveReportPages, ThisMachineFramedAndFinished) {
  TestHome h("");
  h.write("trelvix.ini",
          ini(h, "", "[localhost]\nostype=linux\ndesc=<i>here</i>\nENV=PATH=/usr/bin:/bin\n"));
  struct Case {
    const char* page;
    const char* title;
    const char* section;
  };
  const Case cases[] = {
      {"_info", "UNIX host status report", "<p>\n<b>top</b><br>\n<pre>\ntop - "},
      {"_ulist", "UNIX user list", "<th align=\"left\"><b>command</b>\n </tr>\n\n"},
      {"_ps", "UNIX process list", "<p>\n<b>ps</b><br>\n<pre>\n"},
  };
  for (const auto& c : cases) {
    CgiResult r = h.get(std::string("host=localhost&page=") + c.page);
    EXPECT_EQ(r.status, 0) << c.page << r.err;
    auto [head, body] = split_response(r.out);
    EXPECT_EQ(head.rfind("Content-Type: text/html; charset=iso-8859-1\nRefresh: 300\n", 0), 0u)
        << c.page << head;
    EXPECT_NE(body.find(std::string("<title>Trelvix - host localhost: ") + c.title + "</title>"),
              std::string::npos)
        << c.page;
    EXPECT_NE(body.find(std::string("\n<h4>\n Trelvix information for the host <a href=\"/"
                                    "trelvix?host=localhost\">localhost</a>\n (&lt;i&gt;here&lt;/"
                                    "i&gt;)\n</h4><h3>\n ") +
                        c.title + "\n</h3>\n\n<hr>\n\n"),
              std::string::npos)
        << c.page;
    EXPECT_NE(body.find(c.section), std::string::npos) << c.page;
    EXPECT_NE(body.find("\n\n<br>\n<hr>\n\n<!-- Footer -->"), std::string::npos) << c.page;
    EXPECT_EQ(body.substr(body.size() - 16), "</body>\n</html>\n") << c.page;
  }
}

TEST(LiveReportPages, HostsWithoutReportLinksAreNotFound) {
  struct Case {
    const char* name;
    std::string system, hosts, query;
  };
  const Case cases[] = {
      {"remote host, switch off", "", "[127.0.0.23]\nostype=linux\nremsh=/bin/false\n",
       "host=127.0.0.23&page=_ps"},
      {"OS type outside the four", "UNIX_info=yes\n", "[localhost]\nostype=hpux\n",
       "host=localhost&page=_info"},
      {"no pinger", "UNIX_info=yes\n", "[localhost]\nostype=linux\npingmode=external\n",
       "host=localhost&page=_ulist"},
      {"page key repeated", "", "[localhost]\nostype=linux\n", "host=localhost&page=_ps&page=_ps"},
  };
  for (const auto& c : cases) {
    TestHome h("");
    h.write("trelvix.ini", ini(h, c.system, c.hosts));
    CgiResult r = h.get(c.query);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out.rfind("Status: 404 Not Found\n", 0), 0u) << c.name << r.out;
    EXPECT_NE(r.out.find("The requested page was not found."), std::string::npos) << c.name;
  }
}

// A command that fails ends the page after head and heading with the error
// line, no footer; only the error log names the command.
TEST(LiveReportPages, FailingCommandEndsThePage) {
  TestHome h("");
  h.write("trelvix.ini",
          ini(h, "UNIX_info=yes\n", "[127.0.0.23]\nostype=solaris\nremsh=/nonexistent/rsh -q\n"));
  CgiResult r = h.get("host=127.0.0.23&page=_info");
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(testing::undated(r.err),
            "tqshow: ERROR: /nonexistent/rsh -q 127.0.0.23  /bin/uname: "
            "No such file or directory\n");
  auto [head, body] = split_response(r.out);
  const std::string end = "<h3>\n UNIX host status report\n</h3>\n\n<hr>\n\n" +
                          error_end("a report command could not be started");
  ASSERT_GE(body.size(), end.size());
  EXPECT_EQ(body.substr(body.size() - end.size()), end);
}

// A host whose commands print without end (each answers with `yes`), under
// a report time limit of 600 s: each command is ended once its output passes
// 4 MiB, so the page ends normally long before the limit. It says once that
// output was cut, the error log names each command ended, the commands are
// gone and the viewer stays small.
TEST(LiveReportPages, EndlessOutputIsCut) {
  TestHome h("");
  const std::string pids = h.dir() + "/pids";
  h.write("bin/yessh", "#!/bin/sh\necho $$ >> " + pids + "\nexec yes 'endless row'\n");
  ::chmod((h.dir() + "/bin/yessh").c_str(), 0755);
  h.write("trelvix.ini", ini(h, "UNIX_info=yes\nreport_timeout=600\n",
                             "[127.0.0.25]\nostype=linux\nremsh=" + h.dir() + "/bin/yessh\n"));
  CgiResult r = h.get("host=127.0.0.25&page=_ps");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string cut = "[output cut at 4194304 bytes, the command was ended]";
  const auto at = r.out.find(cut);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(r.out.find(cut, at + 1), std::string::npos);
  EXPECT_EQ(r.out.substr(r.out.size() - 16), "</body>\n</html>\n");
  // uname, date (both shown) and ps: 4 MiB each.
  EXPECT_LT(r.out.size(), std::size_t{13} << 20);
  const std::string err = undated(r.err);
  // One line for each command ended: uname, date, uptime and ps.
  const std::string head = "tqshow: WARNING: " + h.dir() + "/bin/yessh 127.0.0.25  ";
  const std::string tail = ": output cut at 4194304 bytes, the command was ended";
  std::vector<std::string> ended;
  std::istringstream lines(err);
  for (std::string l; std::getline(lines, l);)
    if (l.starts_with(head) && l.ends_with(tail)) ended.push_back(l.substr(head.size(), 8));
  EXPECT_EQ(ended, (std::vector<std::string>{"/bin/una", "/bin/dat", "/usr/bin", "/bin/ps "}))
      << err;
  std::ifstream started(pids);
  int commands = 0;
  for (pid_t pid; started >> pid; ++commands) EXPECT_TRUE(tqtest::ended_within(pid, 10)) << pid;
  EXPECT_EQ(commands, 4);
#ifndef TQ_SANITIZED
  EXPECT_LT(r.peak_kib, 64 * 1024) << "peak memory in KiB";
#endif
}

// A report command whose process moves to a process group of its own and
// there starts three that join the command's group again a moment later
// (the stand-in client's rejoin=), while the command still runs: the page
// ends, those three are ended at the report's limit with the one WARNING
// in the breakage log that counts them, and the process outside the group
// is never signalled. Before, all of them ran on, nothing said.
TEST(LiveReportPages, WhatRejoinsACommandsGroupEndsAtTheLimit) {
  TestHome h("");
  const std::string pids = h.dir() + "/rejoin";
  h.write("fx", "rejoin=" + pids + "\nrejoin_after=0.2\n");
  h.write("bin/rejoinsh", "#!/bin/sh\ncase \"$*\" in\n  */bin/ps*)\n    PROGRES_FIXTURE=" +
                              h.dir() + "/fx " + TQ_BUILD_DIR + "/tools/_progres >/dev/null\n" +
                              "    sleep 2 ;;\nesac\necho answer\n");
  ::chmod((h.dir() + "/bin/rejoinsh").c_str(), 0755);
  h.write("trelvix.ini", ini(h, "UNIX_info=yes\nreport_timeout=5\n",
                             "[127.0.0.25]\nostype=linux\nremsh=" + h.dir() + "/bin/rejoinsh\n"));
  CgiResult r = h.get("host=127.0.0.25&page=_ps");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.size() - 16), "</body>\n</html>\n");
  const tqtest::Rejoiners left = tqtest::rejoiners_in(pids);
  ASSERT_GT(left.own, 0);
  ASSERT_EQ(left.rejoined.size(), 3u);
  for (const pid_t p : left.rejoined) EXPECT_TRUE(tqtest::ended_within(p, 10)) << p;
  EXPECT_TRUE(tqtest::process_running(left.own));
  ::kill(left.own, SIGKILL);
  const std::string head = "tqshow: WARNING: " + h.dir() + "/bin/rejoinsh 127.0.0.25  /bin/ps ";
  const std::string tail = ": what it left running in its process group kept it waiting to "
                           "its limit of 5 s; ended 3 processes";
  int warned = 0;
  std::istringstream lines(undated(r.err));
  for (std::string l; std::getline(lines, l);)
    warned += l.find("WARNING") != std::string::npos && l.starts_with(head) && l.ends_with(tail);
  EXPECT_EQ(warned, 1) << r.err;
}

// A report command whose remote shell wrapper leaves a helper in a process
// group of its own, in its session or in a session of its own (bash's
// `set -m; helper &`, `timeout 600 helper &`, `setsid helper &`): the helper is no part of the command, neither
// waited for nor signalled, and nothing is said of it; the page comes at
// once. Before, the page followed the command's session up to the report's
// limit (here 40 s) and left the helper running.
TEST(LiveReportPages, AHelperThatLeftTheCommandsGroupIsNotWaitedFor) {
  TestHome h("");
  const std::string pid_file = h.dir() + "/helper";
  for (const std::string& wrapper : tqtest::helper_wrappers(pid_file)) {
    SCOPED_TRACE(wrapper);
    ::unlink(pid_file.c_str());
    h.write("bin/helpersh",
            "#!/bin/bash\ncase \"$*\" in\n  */bin/ps*) " + wrapper + " ;;\nesac\necho answer\n");
    ::chmod((h.dir() + "/bin/helpersh").c_str(), 0755);
    h.write("trelvix.ini", ini(h, "UNIX_info=yes\nreport_timeout=40\n",
                               "[127.0.0.25]\nostype=linux\nremsh=" + h.dir() + "/bin/helpersh\n"));
    const auto t0 = std::chrono::steady_clock::now();
    CgiResult r = h.get("host=127.0.0.25&page=_ps");
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(r.out.size() - 16), "</body>\n</html>\n");
    EXPECT_NE(r.out.find("answer"), std::string::npos) << r.out;
    const pid_t helper = tqtest::helper_in(pid_file);
    ASSERT_GT(helper, 0);
    EXPECT_TRUE(tqtest::process_running(helper));
    ::kill(-helper, SIGKILL);
    // Far below the report's limit.
    EXPECT_LT(took, 20);
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace tq::show::testing
