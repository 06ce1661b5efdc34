// The host index as a browser gets it from the built viewer.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "page_fixtures.h"

namespace tq::show {
namespace {

using testing::CgiResult;
using testing::count;
using testing::make_rrd;
using testing::split_response;
using testing::TestHome;

// The tests match this text in two ways: block() cuts the page body at it, and longer expected
// strings end with it to show that nothing stands between the closing rule and the footer.
const std::string kFooter = "\n<!-- Footer -->\n";

// Each test gets a fresh fixture, and so its own home directory, configuration and ports. The
// order inside a test matters: system_ is set first if it is needed, configure() writes
// trelvix.ini, the RRD files go where stats() points, and only then does home_.get() run the
// viewer, whose output is searched for exact fragments of HTML. Pages meant to go past the heading
// need an uptime.rrd, because without that file the viewer ends the page with an error.
class HostIndex : public ::testing::Test {
 protected:
  HostIndex() : home_("") {}
  // Writes the whole of trelvix.ini, so a second call replaces the first configuration. The text
  // in system_ follows flagdir directly and so belongs to [:system:]. The default MAIL gives hosts
  // without their own an administrator, and `hosts` comes last because it opens sections of its
  // own.
  void configure(const std::string& hosts) {
    home_.write("trelvix.ini", "[:system:]\nflagdir=" + home_.flags() + "\n" + system_ +
                                   "[:default:]\nMAIL=<<EOT\nTo=Start <start@example.org>\nEOT\n" +
                                   hosts);
  }
  // The names go into the path as they are, without URL encoding: the file for the root file
  // system is fs%.rrd, while links on the page spell the same key fs%25.
  std::string stats(const std::string& host, const std::string& file) const {
    return home_.dir() + "/stats/" + host + "/" + file + ".rrd";
  }
  // The page body between the separator after the last-update line and the footer.
  static std::string block(const std::string& body) {
    auto a = body.find("<br>\n<hr>\n<br>\n");
    auto b = body.find(kFooter);
    // With either mark missing the result is empty, so the caller's searches fail and print their
    // text; substr() from npos would throw instead.
    if (a == std::string::npos || b == std::string::npos) return "";
    return body.substr(a, b - a);
  }

  TestHome home_;
  // Extra lines for [:system:], read by configure() and therefore set before it. Each line must
  // bring its own newline, or the [:default:] heading would be joined to it.
  std::string system_;
  // Lives as long as the fixture, so a database configured on this port can be reached during the
  // whole test.
  tqtest::Listener open_{htonl(INADDR_LOOPBACK)};
  // The port for a database that must show as down. Members are initialised in declaration order,
  // so the listener above already exists when this port is chosen.
  std::string closed_ = std::to_string(tqtest::unused_port());
};

// Only h1 is configured. The last three queries all contain that name, with a NUL after it, given
// twice, or inside a path, and none of them may be resolved to the real host.
TEST_F(HostIndex, UnknownHostGetsTheNotFoundPageOnly) {
  configure("[h1]\nostype=linux\n");
  for (const char* q : {"host=nowhere", "host=h1%00", "host=h1&host=h1", "host=..%2Fh1"}) {
    CgiResult r = home_.get(q);
    // An unknown host is a normal outcome for the program: the exit status stays 0 and only the
    // CGI Status header tells the browser.
    EXPECT_EQ(r.status, 0);
    // rfind() with position 0 matches only at the very start, so Status has to be the first header
    // line.
    EXPECT_EQ(r.out.rfind("Status: 404 Not Found\n", 0), 0u) << q;
    EXPECT_NE(r.out.find("<title>Trelvix - Host not found!</title>"), std::string::npos) << q;
  }
}

// These pages need the host's ping answered: a refused echo port answers at
// once, and a time-out far above any delay of a busy machine leaves that
// answer time to arrive.
TEST_F(HostIndex, MissingUptimeFileEndsThePage) {
  configure("[127.0.0.7]\nostype=linux\ndesc=D\ntimeout=30\n[127.0.0.8]\nostype=linux\ntimeout=30\n");
  // Gives the second host a statistics directory with some file in it but no uptime.rrd. The first
  // host has no directory at all, so the two cases reach the two different messages.
  make_rrd(stats("127.0.0.8", "load"), 1, 2);
  const std::pair<const char*, std::string> cases[] = {
      {"127.0.0.7",
       " <b>ERROR:</b> No such RRD directory: <b>" + home_.dir() + "/stats/127.0.0.7</b>\n"},
      {"127.0.0.8",
       " <b>ERROR:</b> No such RRD file: <b>" + home_.dir() + "/stats/127.0.0.8/uptime.rrd</b>\n"},
  };
  for (const auto& [host, error] : cases) {
    CgiResult r = home_.get(std::string("host=") + host);
    ASSERT_EQ(r.status, 0);
    // Without a Status header a CGI response counts as 200, so missing statistics are reported
    // inside an ordinary page that goes on refreshing.
    EXPECT_EQ(r.out.find("Status:"), std::string::npos);
    auto [head, body] = split_response(r.out);
    EXPECT_NE(head.find("\nRefresh: 300\n"), std::string::npos);
    // The heading, the ping answered (no banner), the error block, the footer.
    EXPECT_NE(body.find("<h3>\n UNIX system statistics for the host <font color=\"#0000ff\">" +
                        std::string(host) + "</font>\n (" + (host == std::string("127.0.0.7") ? "D" : "") +
                        ")\n</h3>\n\n<hr>\n\n<br>\n<pre>\n" + error +
                        "</pre>\n\n<br>\n<hr>\n" + kFooter),
              std::string::npos)
        << body;
    EXPECT_EQ(body.find("statistics were last updated"), std::string::npos);
    // This is the closing text that follows the last table of a complete page. Its absence, with
    // that of the last-update line, shows that no section was written after the error.
    EXPECT_EQ(body.find("</table>\n\n\n<br>\n<hr>\n"), std::string::npos);
  }
}

// Unlike a missing uptime file, one that exists but cannot be read costs only the last-update
// line: the error takes its place and the sections still follow.
TEST_F(HostIndex, UnreadableUptimeFileShowsLibrarysErrorAndGoesOn) {
  configure("[127.0.0.7]\nostype=linux\ntimeout=30\n");
  std::filesystem::create_directories(home_.dir() + "/stats/127.0.0.7");
  home_.write("stats/127.0.0.7/uptime.rrd", "not <an> rrd file\n");
  CgiResult r = home_.get("host=127.0.0.7");
  ASSERT_EQ(r.status, 0);
  std::smatch m;
  // The group captures librrd's own wording, which the test does not fix; it only has to be one
  // non-empty line. The separator and the host comment after it show that the page continues where
  // a good uptime would have led.
  ASSERT_TRUE(std::regex_search(
      r.out, m,
      std::regex("\n<hr>\n\n<br>\n<pre>\n <b>ERROR:</b> unable to get last value from <b>" +
                 home_.dir() + "/stats/127.0.0.7/uptime.rrd</b>:\n ([^\n]+)\n</pre>\n"
                 "<br>\n<hr>\n<br>\n\n<!-- host 127.0.0.7 \\(\\) -->\n")))
      << r.out;
  // The library's text is placed in HTML, so no raw angle bracket may be left in it.
  EXPECT_EQ(m[1].str().find('<'), std::string::npos) << m[1];
  // No load.rrd was made here, so the row appears even without a value to show.
  EXPECT_NE(r.out.find("Server load average"), std::string::npos);
  EXPECT_NE(r.out.find(kFooter), std::string::npos);
}

// Fills a host with known values and compares whole fragments of the page, white space included. A
// change to the layout of a section therefore has to be made in its expected string as well.
TEST_F(HostIndex, SupportedHostWithValuesLinksReportsAndDatabases) {
  const std::string open = open_.word();
  // The fss value mixes a space, a comma and a semicolon as separators, and ifs uses a comma with
  // a space. The descriptions hold characters that must be escaped in HTML, ostype has a capital
  // letter, and the host's MAIL must win over the one in [:default:]. The third database is
  // switched off and must give no row.
  configure("[localhost]\nostype=Linux\ndesc=me & <you>\nfss=/ /usr,/var;/home\n"
            "ifs=eth0, eth1\nMAIL=<<EOT\nTo=\"Host Admin\" <host@example.org>\nEOT\n"
            "[localhost:" + open + "]\ndbdesc=Sports <i>\n"
            "[localhost:" + closed_ + "]\ndbdesc=Orders\n"
            "[localhost:off]\ndbactive=no\n");
  // 90061 s is 86400 + 3600 + 60 + 1, shown as "1 day, 1 hour 1 minute": the last second is
  // dropped.
  make_rrd(stats("localhost", "uptime"), 90061);
  // Two different values tell the data sources apart: the page must show the second one, 1.5.
  make_rrd(stats("localhost", "load"), 0.5, 1.5);
  make_rrd(stats("localhost", "users"), 3);
  make_rrd(stats("localhost", "process"), 120);
  make_rrd(stats("localhost", "cpusys"), 3, 97);
  // 4294967296 and 8589934592 bytes are 4 and 8 times 1024³, so the row reads 8.00G with 4 / 8 =
  // 50.0% used.
  make_rrd(stats("localhost", "memory"), 4294967296.0, 8589934592.0);
  // The file name for "/" is the bare prefix fs%. The values are 5 and 10 times 1024³ bytes,
  // expected as 5.00G used of a size of 10.00G.
  make_rrd(stats("localhost", "fs%"), 5368709120.0, 10737418240.0);

  CgiResult r = home_.get("host=localhost");
  ASSERT_EQ(r.status, 0) << r.err;
  auto [head, body] = split_response(r.out);
  EXPECT_NE(head.find("\nRefresh: 300\n"), std::string::npos);
  EXPECT_NE(body.find("<title>Trelvix - host localhost</title>"), std::string::npos);
  EXPECT_NE(body.find("<meta http-equiv=\"REFRESH\" content=\"300\">\n\n<!-- navigation section -->"
                      "\n<a href=\"/trelvix\"><img align=\"right\" border=0 src=\"/tqicons/main.gif\""
                      " alt=\"[ main ]\"></a>\n<!-- end of navigation -->\n\n</head>"),
            std::string::npos);
  EXPECT_NE(body.find(" (me &amp; &lt;you&gt;)\n</h3>\n\n<hr>\n\n\n The statistics were last "
                      "updated <b>"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(",<br>\n at which time server <strong>localhost</strong> had been up for "
                      "<b>1 day, 1 hour 1 minute</b>.\n\n<br>\n<hr>\n<br>\n\n<!-- host localhost "
                      "(me &amp; &lt;you&gt;) -->\n"),
            std::string::npos)
      << body;

  // Searching only between the last-update separator and the footer keeps the heading and the
  // navigation links from satisfying a check by chance.
  const std::string rows = block(body);
  const std::string load =
      "\n<!-- server load averages -->\n\n<table border=0 cellpadding=0 cellspacing=0 width=96%>\n"
      "  <tr align=\"left\">\n    <td width=1%>\n"
      "    <td width=35%><a href=\"/trelvix?host=localhost&page=load\">Server load average</a>\n"
      "    <td width=1%>\n    <td width=6% align=\"right\"><b>load</b>\n    <td width=1%>\n"
      "    <td width=10%><font color=\"#0000ff\">1.5</font>\n    <td width=46%>\n  </tr>\n</table>\n";
  // Stops at the opening of the image tag, so the attributes of the image are left unchecked. Only
  // cpusys has a file; the links to cpuusr and cpuwio are expected all the same.
  const std::string cpu_start =
      "\n<!-- CPU -->\n\n<table border=0 cellpadding=0 cellspacing=0 width=96%>\n"
      "  <tr align=\"left\">\n    <td width=1%>\n"
      "    <td width=8%><a href=\"/trelvix?host=localhost&page=cpu\">CPU</a>:\n    <td width=1%>\n"
      "    <td width=6%><a href=\"/trelvix?host=localhost&page=cpuusr\">%usr</a>\n    <td width=1%>\n"
      "    <td width=6%><a href=\"/trelvix?host=localhost&page=cpusys\">%sys</a>\n    <td width=1%>\n"
      "    <td width=6%><a href=\"/trelvix?host=localhost&page=cpuwio\">%wio</a>\n"
      "    <td width=12%>\n    <td width=16% align=\"right\"><b>CPU</b>\n    <td width=1%>\n"
      "    <td width=7%><font color=\"#0000ff\">97.0%</font>\n    <td width=1%>\n"
      "    <td width=33%><img ";
  const std::string memory =
      "    <td width=9% align=\"right\"><b>memory</b>\n    <td width=1%>\n"
      "    <td width=7%><font color=\"#0000ff\">8.00G</font>\n    <td width=1%>\n"
      "    <td width=6% align=\"right\"><b>used</b>\n    <td width=1%>\n"
      "    <td width=7%><font color=\"#0000ff\">50.0%</font>\n";
  const std::string fs_root =
      "  <tr align=\"left\">\n    <td width=4%>\n"
      "    <td width=7%><a href=\"/trelvix?host=localhost&page=in%25\">Inodes</a>\n"
      "    <td width=2%>\n"
      "    <td width=23%><a href=\"/trelvix?host=localhost&page=fs%25\">Space on <b>/</b></a>\n"
      "    <td width=1%>\n    <td width=6% align=\"right\"><b>size</b>\n    <td width=1%>\n"
      "    <td width=7%><font color=\"#0000ff\">10.00G</font>\n    <td width=1%>\n"
      "    <td width=6% align=\"right\"><b>used</b>\n    <td width=1%>\n"
      "    <td width=7%><font color=\"#0000ff\">5.00G</font>\n";
  // Spells out the row of eth0 only; that eth1 has one too is checked by counting the "Interface"
  // labels further down.
  const std::string network =
      "\n<!-- network activity -->\n\n<table border=0 cellpadding=0 cellspacing=0 width=96%>\n"
      "  <tr align=\"left\">\n    <td width=1%>\n    <td width=99%><b>Network activity</b>:\n"
      "  </tr>\n</table>\n<table border=0 cellpadding=0 cellspacing=0 width=96%>\n"
      "  <tr align=\"left\">\n    <td width=4%>\n    <td width=96%><a href=\"/trelvix?host="
      "localhost&page=network\">Summary of traffic</a>\n  </tr>\n"
      "  <tr align=\"left\">\n    <td width=4%>\n    <td width=96%><a href=\"/trelvix?host="
      "localhost&page=neterrs\">Summary of errors</a>\n  </tr>\n</table>\n"
      "<table border=0 cellpadding=0 cellspacing=0 width=96%>\n"
      "  <tr align=\"left\">\n    <td width=4%>\n    <td width=96%>Interface <b>eth0</b>:\n"
      "\t&nbsp; <a href=\"/trelvix?host=localhost&page=if_eth0\">Traffic</a>\n"
      "\t&nbsp; <a href=\"/trelvix?host=localhost&page=iferr_eth0\">Errors</a>\n  </tr>\n";
  // No UNIX_info line is configured here, yet the live reports are linked for localhost.
  // SectionsByTypePingAndSwitch covers another address, where the switch is set.
  const std::string reports =
      "\n<!-- current localhost information: system info, user list, process list -->\n\n"
      "<table border=0 cellpadding=0 cellspacing=0 width=96%>\n  <tr><td>&nbsp;</tr>\n"
      "  <tr><td>&nbsp;<td><hr></tr>\n  <tr align=\"left\">\n    <td width=1%>\n"
      "    <td width=99%><b>Current UNIX system information</b>:\n  </tr>\n</table>\n"
      "<table border=0 cellpadding=0 cellspacing=0 width=96%>\n"
      "  <tr align=\"left\">\n    <td width=4%>\n    <td width=96%><a href=\"/trelvix?host="
      "localhost&page=_info\">Host status report</a>\n  </tr>\n";
  const std::string db_heading =
      "\n<!-- information on the PROGRESS database servers running on localhost -->\n\n"
      "<table border=0 cellpadding=0 cellspacing=0 width=96%>\n  <tr><td>&nbsp;</tr>\n"
      "  <tr><td>&nbsp;<td><hr></tr>\n  <tr align=\"left\">\n    <td width=1%>\n"
      "    <td width=99%><b>PROGRESS databases</b>:\n  </tr>\n</table>\n";
  // A database that answers has its icon linked to the dbuptime page and goes on with value cells,
  // of which the users label is the first.
  const std::string db_up =
      "<table border=0 cellpadding=0 cellspacing=0 width=100%>\n  <tr align=\"left\">\n"
      "    <td width=4% align=\"right\">\n    <td width=43%>\n"
      "\t<a href=\"/trelvix?host=localhost&service=" + open + "&page=dbuptime\"><img border=0 "
      "src=\"/tqicons/ok.gif\" alt=\"[ UP ]\"></a>\n"
      "\t<a href=\"/trelvix?host=localhost&service=" + open + "\"><b>Sports &lt;i&gt;</b></a>\n"
      "    <td width=11%><b>users</b>:";
  // A database that does not answer has a plain icon without a link, and one empty cell replaces
  // the value cells: 4% + 43% + 53% fill the row.
  const std::string db_down =
      "    <td width=43%>\n\t<img border=0 src=\"/tqicons/fail.gif\" alt=\"[ DOWN ]\">\n"
      "\t<a href=\"/trelvix?host=localhost&service=" + closed_ +
      "\"><b>Orders</b></a>\n<td width=53%>  </tr>\n</table>\n";
  for (const auto* s : {&load, &cpu_start, &memory, &fs_root, &network, &reports, &db_heading,
                        &db_up, &db_down})
    EXPECT_NE(rows.find(*s), std::string::npos) << *s << "\n---\n" << rows;
  EXPECT_NE(rows.find("<font color=\"#0000ff\">3</font>"), std::string::npos);    // users
  EXPECT_NE(rows.find("<font color=\"#0000ff\">120</font>"), std::string::npos);  // procs

  // Mount points in written order; /usr reads fs%usr and links with %25.
  std::size_t last = 0;
  // The closing quote belongs to each pattern, so fs%25 matches the link for "/" alone and not the
  // start of fs%25usr. Each position must lie beyond the one before, which proves the order.
  for (const char* fs : {"fs%25\"", "fs%25usr\"", "fs%25var\"", "fs%25home\""}) {
    auto p = rows.find(std::string("&page=") + fs);
    ASSERT_NE(p, std::string::npos) << fs;
    EXPECT_GT(p, last) << fs;
    last = p;
  }
  EXPECT_EQ(count(rows, "Interface <b>"), 2u);
  // Two rows for three configured databases: the one with dbactive=no is left out entirely, while
  // the unreachable one keeps its row.
  EXPECT_EQ(count(rows, "<td width=4% align=\"right\">\n    <td width=43%>"), 2u);
  // No RRD file was made for io, paging, swapping, cswitch, semaphore or message, so these links
  // must not depend on data being there.
  for (const char* key : {"io", "paging", "swapping", "cswitch", "semaphore", "message", "uptime",
                          "_ulist", "_ps"})
    EXPECT_NE(rows.find(std::string("&page=") + key + "\">"), std::string::npos) << key;
  // The databases' last table, then the closing text and the footer.
  EXPECT_NE(body.find("</table>\n\n\n<br>\n<hr>\n" + kFooter), std::string::npos);
  // The host's administrator in the footer.
  EXPECT_NE(body.find("<a href=\"mailto:host@example.org\">Host Admin</a>"), std::string::npos);
}

// What the page shows depends on the OS type, the ping state and the
// live-report switch.
TEST_F(HostIndex, SilentDatabasePortsWaitTogether) {
  // Five brokers that never accept, 0.8 s each: one after the other 4 s.
  tqtest::SilentPort s1, s2, s3, s4, s5;
  std::string dbs;
  // Every port becomes a database of its own with its own time-out of 0.8 s.
  for (const auto* p : {&s1, &s2, &s3, &s4, &s5})
    dbs += "[localhost:" + p->port + "]\ndbdesc=db" + p->port + "\ntimeout=0.8\n";
  configure("[localhost]\nostype=linux\n" + dbs);
  // Without an uptime file the page would end before the databases and no port would be waited
  // for.
  make_rrd(stats("localhost", "uptime"), 90061);
  auto start = std::chrono::steady_clock::now();
  CgiResult r = home_.get("host=localhost");
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, 0) << r.err;
  // The lower bound, just under one time-out, shows that the viewer did wait for the ports and did
  // not give up at once.
  EXPECT_GE(waited, 0.75);
  // 3.2 s is four time-outs of 0.8 s. Waiting in turn would take 5 × 0.8 = 4 s and fail, while a
  // shared wait leaves over 2 s for a slow machine.
  EXPECT_LT(waited, 3.2);
  EXPECT_EQ(count(r.out, "fail.gif\" alt=\"[ DOWN ]\""), 5u) << r.out;
}

// Each case names fragments that must and must not occur anywhere in the response. Where the
// database heading is expected to be absent although a database is configured, its port is open,
// so the cause is the host's type, its ping state or dbactive and not a dead server.
TEST_F(HostIndex, SectionsByTypePingAndSwitch) {
  struct Case {
    const char* name;
    std::string system;  // lines of [:system:]
    std::string host;    // the host section
    std::vector<std::string> present, absent;
  };
  const std::string open = open_.word();
  // Some cases are best read in pairs. A down host keeps its statistic links but loses live
  // reports and databases, and a pingmode of "nothing" counts as down too. Lists of separators
  // alone keep the section headings without any rows, while a list of 0 removes the section or
  // leaves just the network summary.
  const Case cases[] = {
      {"aix keeps four statistic links", "", "[127.0.0.5]\nostype=AIX\n[127.0.0.5:" + open + "]\n",
       {"&page=io\"", "&page=paging\"", "&page=cswitch\"", "&page=uptime\"",
        "<b>Summary of network activity</b>", "PROGRESS database servers"},
       {"&page=swapping\"", "&page=semaphore\"", "&page=message\"", "_info"}},
      {"unsupported type: closing text at once", "", "[127.0.0.5]\nostype=hpux\n[127.0.0.5:" + open + "]\n",
       {}, {"<!-- host 127.0.0.5", "&page=", "PROGRESS database servers"}},
      {"remote host, switch on", "UNIX_info=yes\n", "[127.0.0.5]\nostype=linux\n[127.0.0.5:" + open + "]\n",
       {"&page=_info\"", "&page=_ulist\"", "&page=_ps\"", "PROGRESS databases"}, {}},
      {"down host, switch on", "UNIX_info=yes\n",
       "[127.0.0.5]\nostype=linux\npingmode=udp\ntimeout=0.3\nfss=/\n[127.0.0.5:" + open + "]\n",
       {"Host <b>127.0.0.5</b> is <font color=\"#ff0220\">down</font>", "&page=fs%25\"",
        "&page=uptime\""},
       {"_info", "PROGRESS database servers"}},
      {"no pinger", "UNIX_info=yes\n", "[127.0.0.5]\nostype=linux\npingmode=nothing\n",
       {"is <font color=\"#ff0220\">down</font>"}, {"_info"}},
      {"separators only", "", "[127.0.0.5]\nostype=linux\nfss=,\nifs=;\n",
       {"<b>Filesystems utilization</b>", "<b>Network activity</b>"},
       {"Space on", "Interface <b>"}},
      // As the gatherers skip it: no row, no link.
      {"an fss word that names no mount point", "", "[127.0.0.5]\nostype=linux\nfss=/, -rf\n",
       {"&page=fs%25\"", "&page=in%25\""}, {"-rf", "fs-rf"}},
      {"fss and ifs of 0", "", "[127.0.0.5]\nostype=linux\nfss=0\nifs=0\n",
       {"<b>Summary of network activity</b>"}, {"Filesystems", "<b>Network activity</b>"}},
      {"all databases off", "UNIX_info=on\n",
       "[127.0.0.5]\nostype=linux\n[127.0.0.5:" + open + "]\ndbactive=off\n", {"_info"}, {"PROGRESS database servers"}},
  };
  for (const auto& c : cases) {
    // Has to come before configure(), which copies it into the file. Assigning it in every round
    // also clears the switch left by the case before.
    system_ = c.system;
    // A loopback address that is not this machine's own.
    configure(c.host);
    // All cases share one home directory. The uptime file is needed so that a missing section can
    // be put down to the case and not to a page that ended early.
    make_rrd(stats("127.0.0.5", "uptime"), 60);
    CgiResult r = home_.get("host=127.0.0.5");
    ASSERT_EQ(r.status, 0) << c.name;
    for (const auto& s : c.present) EXPECT_NE(r.out.find(s), std::string::npos) << c.name << ": " << s;
    for (const auto& s : c.absent) EXPECT_EQ(r.out.find(s), std::string::npos) << c.name << ": " << s;
    // Every case must still print the heading, so a list of absent fragments cannot pass on an
    // empty or failed page.
    EXPECT_NE(r.out.find("</h3>\n\n<hr>\n\n"), std::string::npos) << c.name;
  }
}

}  // namespace
}  // namespace tq::show
