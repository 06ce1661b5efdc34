// Live report pages as a web server gets them from the built viewer.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/show/cgi_helpers.h"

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

// A host whose commands print without end (each answers with `yes`): each
// command's output is kept up to 4 MiB and the rest read and dropped until
// the report's time limit; the page says once that output was cut, the
// error log names each command, and the viewer stays small.
TEST(LiveReportPages, EndlessOutputIsCut) {
  TestHome h("");
  h.write("bin/yessh", "#!/bin/sh\nexec yes 'endless row'\n");
  ::chmod((h.dir() + "/bin/yessh").c_str(), 0755);
  h.write("trelvix.ini", ini(h, "UNIX_info=yes\nreport_timeout=3\n",
                             "[127.0.0.25]\nostype=linux\nremsh=" + h.dir() + "/bin/yessh\n"));
  CgiResult r = h.get("host=127.0.0.25&page=_ps");
  EXPECT_NE(r.status, 0);
  // The preamble's first command runs until its time limit and stops the page.
  EXPECT_TRUE(r.out.find("a report command was stopped: timeout after 3 seconds") !=
              std::string::npos) << r.out.substr(r.out.size() - 300);
  EXPECT_LT(r.out.size(), std::size_t{1} << 20);
  const std::string err = undated(r.err);
  EXPECT_NE(err.find("tqshow: WARNING: " + h.dir() + "/bin/yessh 127.0.0.25  /bin/uname: output "
                     "cut at 4194304 bytes, "), std::string::npos) << err;
#ifndef __SANITIZE_ADDRESS__
  EXPECT_LT(r.peak_kib, 64 * 1024) << "peak memory in KiB";
#endif
}

}  // namespace
}  // namespace tq::show::testing
