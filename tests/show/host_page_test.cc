// The host statistic page as a browser gets it from the built viewer: its
// frame around the graphs or a live report, and every way it refuses.
#include <gtest/gtest.h>

#include "page_fixtures.h"

namespace tq::show {
namespace {

using testing::CgiResult;
using testing::make_rrd;
using testing::split_response;
using testing::TestHome;

// Tests put a configuration and, where a page needs them, RRD files into the fixture's home, run
// the viewer on a query string through home_.get and search the text it prints. The constructor
// writes the default configuration for each test, and some tests replace it before their request.
// Files have to be in place before that request. Many expectations join several lines into one
// string, so they also fix the order of the parts and the blank lines between them.
const std::string kFooter = "\n<!-- Footer -->\n";

class HostPage : public ::testing::Test {
 protected:
  HostPage() : home_("") { configure(""); }
  // Writes the whole file again. The text in graph lands under [:graph:] and must bring its own
  // final newline, because the [localhost] header follows it directly. An empty string leaves the
  // section without settings.
  void configure(const std::string& graph) {
    home_.write("trelvix.ini",
                "[:system:]\nflagdir=" + home_.flags() + "\n[:graph:]\n" + graph +
                    "[localhost]\nostype=linux\ndesc=<me>\nfss=/usr\nifs=eth0\n"
                    "[127.0.0.5]\nostype=linux\n"
                    "[127.0.0.6]\nostype=linux\npingmode=udp\ntimeout=0.3\n"
                    "[off]\nostype=linux\nactive=no\n");
  }
  std::string stats(const std::string& host, const std::string& file) const {
    return home_.dir() + "/stats/" + host + "/" + file + ".rrd";
  }
  TestHome home_;
};

// No RRD file exists in this test, so the 404 also shows that a page is refused before its files
// matter: a known page would give the error block of MissingFilesEndThePage instead.
TEST_F(HostPage, RefusedRequestsGetTheNotFoundPage) {
  struct Case {
    const char* query;
    const char* title;
    const char* names;  // what the page names
  };
  // localhost has only eth0 and /usr configured, so if_eth9 and fs%var (%25 decodes to the percent
  // sign) name nothing. A NUL byte in the value is shown as the replacement character, and so is
  // the joint between the two values when page is given twice.
  const Case cases[] = {
      {"host=nowhere&page=load", "Host", "    Host: <b>nowhere</b>\n\n"},
      {"host=localhost&page=nosuch", "Page", "    Host: <b>localhost</b>\n    Page: <b>nosuch</b>\n\n"},
      {"host=localhost&page=if_eth9", "Page", "Page: <b>if_eth9</b>"},
      {"host=localhost&page=fs%25var", "Page", "Page: <b>fs%var</b>"},
      {"host=localhost&page=_other", "Page", "Page: <b>_other</b>"},
      {"host=localhost&page=load%00x", "Page", "Page: <b>load&#65533;x</b>"},
      {"host=localhost&page=load&page=users", "Page", "Page: <b>load&#65533;users</b>"},
      // Live reports run only where the host index shows their links.
      {"host=127.0.0.5&page=_info", "Page", "Page: <b>_info</b>"},
      {"host=127.0.0.6&page=_ps", "Page", "Page: <b>_ps</b>"},
  };
  for (const auto& c : cases) {
    CgiResult r = home_.get(c.query);
    // The program itself ends normally; the refusal is told in the Status header, not in the exit
    // status.
    EXPECT_EQ(r.status, 0) << c.query;
    EXPECT_EQ(r.out.rfind("Status: 404 Not Found\n", 0), 0u) << c.query;
    EXPECT_NE(r.out.find(std::string("<title>Trelvix - ") + c.title + " not found!</title>"),
              std::string::npos)
        << c.query;
    EXPECT_NE(r.out.find(c.names), std::string::npos) << c.query << "\n" << r.out;
  }
}

TEST_F(HostPage, MissingFilesEndThePage) {
  make_rrd(stats("localhost", "uptime"), 120);
  make_rrd(stats("127.0.0.6", "load"), 1, 2);
  struct Case {
    const char* query;
    std::string before;  // what stands before the error block
    std::string missing;
  };
  // A slash in a file system's name becomes a percent sign in the file name: /usr is kept in
  // fs%usr.rrd and asked for as fs%25usr, while the heading shows /usr again.
  const Case cases[] = {
      {"host=localhost&page=load", " Server load averages\n</h3>\n\n<hr>\n\n",
       "No such RRD file: <b>" + stats("localhost", "load") + "</b>"},
      {"host=localhost&page=fs%25usr", " &nbsp; <b>/usr</b> filesystem space utilization\n</h3>\n\n<hr>\n\n",
       "No such RRD file: <b>" + home_.dir() + "/stats/localhost/fs%usr.rrd</b>"},
      // A host that is down: the banner, then the uptime file is missing.
      {"host=127.0.0.6&page=load",
       " is <font color=\"#ff0220\">down</font>\n\n<br>\n<hr>\n",
       "No such RRD file: <b>" + stats("127.0.0.6", "uptime") + "</b>"},
  };
  for (const auto& c : cases) {
    CgiResult r = home_.get(c.query);
    ASSERT_EQ(r.status, 0) << c.query;
    EXPECT_NE(r.out.find(c.before + "<br>\n<pre>\n <b>ERROR:</b> " + c.missing +
                         "\n</pre>\n\n<br>\n<hr>\n" + kFooter),
              std::string::npos)
        << c.query << "\n" << r.out;
    EXPECT_EQ(r.out.find("last updated"), std::string::npos) << c.query;
  }
}

TEST_F(HostPage, GraphPageFrame) {
  // 7260 seconds are 2 * 3600 + 60, which the page shows as 2 hours 1 minute.
  make_rrd(stats("localhost", "uptime"), 7260);
  // cpu draws on three other files: only the uptime file is needed.
  CgiResult r = home_.get("host=localhost&page=cpu");
  ASSERT_EQ(r.status, 0) << r.err;
  auto [head, body] = split_response(r.out);
  EXPECT_NE(head.find("\nRefresh: 300\n"), std::string::npos);
  EXPECT_NE(body.find("<title>Trelvix - host localhost: CPU utilization</title>"),
            std::string::npos);
  EXPECT_NE(body.find("\n<!-- navigation section -->\n<a href=\"/trelvix\"><img align=\"right\" "
                      "border=0 src=\"/tqicons/main.gif\" alt=\"[ main ]\"></a>\n"
                      "<a href=\"/trelvix?host=localhost\"><img align=\"right\" border=0 "
                      "src=\"/tqicons/back.gif\" alt=\"[ back ]\"></a>\n<!-- end of navigation -->\n"),
            std::string::npos);
  EXPECT_NE(body.find("alink=\"#ff00ff\">\n\n\n<h4>\n Statistics for the host <a href=\"/trelvix?"
                      "host=localhost\">localhost</a>\n (&lt;me&gt;)\n</h4><h3>\n CPU utilization: "
                      "system, user, wait i/o\n</h3>\n\n<hr>\n\n\n The statistics were last updated"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("</strong> had been up for <b>2 hours 1 minute</b>.\n\n<hr>\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("\n\n<br>\n<hr>\n" + kFooter), std::string::npos);
  EXPECT_EQ(body.find("ERROR"), std::string::npos);
}

// A graph page's times are in the viewer's time zone, as on the host index.
TEST_F(HostPage, LastUpdateInTheViewersTimeZone) {
  // ENV sets PATH and no TZ, so the configuration names no zone and the one handed to get below
  // decides.
  home_.write("trelvix.ini", "[:system:]\nflagdir=" + home_.flags() +
                                 "\n[localhost]\nostype=linux\nENV=PATH=/bin\n");
  make_rrd(stats("localhost", "uptime"), 60);
  make_rrd(stats("localhost", "users"), 1);
  // Cuts out the text from "last updated " up to the comma before the line break, or gives "none"
  // when either end is absent.
  auto updated = [&](const std::string& query) {
    CgiResult r = home_.get(query, {{"TZ", "Asia/Kolkata"}});
    auto a = r.out.find("last updated ");
    auto b = r.out.find(",<br>", a);
    return a == std::string::npos || b == std::string::npos ? std::string("none") : r.out.substr(a, b - a);
  };
  const std::string index = updated("host=localhost");
  // Two pages that both lack the line would compare equal as "none", so the index is checked
  // first. A page that used UTC would differ by 5 hours 30 minutes.
  EXPECT_NE(index, "none");
  EXPECT_EQ(updated("host=localhost&page=users"), index);
}

TEST_F(HostPage, LayoutFollowsTheGraphSetting) {
  make_rrd(stats("localhost", "uptime"), 60);
  make_rrd(stats("localhost", "if_eth0"), 10, 20);
  // The value is case sensitive: Square gives the same start as no setting, while square adds a
  // line break after the rule. Neither expected start contains the other, so each row tells the
  // two layouts apart.
  const std::pair<const char*, const char*> cases[] = {
      {"", "minute</b>.\n\n<hr>\n\n"},
      {"layout=Square\n", "minute</b>.\n\n<hr>\n\n"},
      {"layout=square\n", "minute</b>.\n\n<hr>\n<br>\n\n"},
  };
  for (const auto& [graph, start] : cases) {
    configure(graph);
    CgiResult r = home_.get("host=localhost&page=if_eth0");
    ASSERT_EQ(r.status, 0) << graph;
    EXPECT_NE(r.out.find(start), std::string::npos) << graph << r.out;
    EXPECT_NE(r.out.find("Traffic on the network interface <b>eth0</b>"), std::string::npos);
    EXPECT_NE(r.out.find("src=\"/trelvix?host=localhost&page=if_eth0&graph=daily\""),
              std::string::npos)
        << graph;
  }
}

TEST_F(HostPage, SwitchedOffHostKeepsItsPages) {
  make_rrd(stats("off", "uptime"), 60);
  make_rrd(stats("off", "users"), 2);
  CgiResult r = home_.get("host=off&page=users");
  ASSERT_EQ(r.status, 0);
  // A CGI reply without a Status header counts as 200, so its absence means the page was served.
  EXPECT_EQ(r.out.find("Status:"), std::string::npos);
  EXPECT_NE(r.out.find(" Number of logged UNIX users\n</h3>"), std::string::npos);
}

// A report's commands see the configured ENV entries only: :default:'s, then
// the host's, which win; nothing of the viewer's own environment.
TEST_F(HostPage, LiveReportCommandEnvironment) {
  // Each source of TZ gets a zone of its own, so the abbreviation in the date output tells which
  // one reached the command: IST comes from the host's entry, UTC would come from :default:.
  home_.write("trelvix.ini", "[:system:]\nflagdir=" + home_.flags() +
                                 "\n[:default:]\nENV=<<EOT\nTZ=UTC\nPATH=/bin\nEOT\n"
                                 "[localhost]\nostype=linux\nENV=<<EOT\nTZ=Asia/Kolkata\nEOT\n"
                                 "[127.0.0.1]\nostype=linux\n");
  CgiResult r = home_.get("host=localhost&page=_info", {{"TZ", "America/New_York"}});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" IST 20"), std::string::npos) << r.out;  // the date command's zone
  EXPECT_EQ(r.out.find(" EST 20"), std::string::npos);
}

TEST_F(HostPage, LiveReportFrame) {
  // No RRD file at all: a live report needs none.
  CgiResult r = home_.get("host=localhost&page=_ulist");
  ASSERT_EQ(r.status, 0) << r.err;
  auto [head, body] = split_response(r.out);
  EXPECT_NE(head.find("\nRefresh: 300\n"), std::string::npos);
  EXPECT_NE(body.find("<title>Trelvix - host localhost: UNIX user list</title>"),
            std::string::npos);
  EXPECT_NE(body.find("alink=\"#ff00ff\">\n\n\n<h4>\n Trelvix information for the host"),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("No such RRD"), std::string::npos);
  EXPECT_NE(body.find("\n\n<br>\n<hr>\n" + kFooter), std::string::npos) << body;
  // The two closing tags with their newlines are 16 characters, 8 for each line, so nothing may
  // follow them.
  EXPECT_EQ(body.substr(body.size() - 16), "</body>\n</html>\n");
}

}  // namespace
}  // namespace tq::show
