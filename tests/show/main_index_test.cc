// The main index as a browser gets it from the built viewer: hosts up, down
// and in error, grouped by OS type, their TCP services and databases.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>

#include "page_fixtures.h"

namespace tq::show {
namespace {

using testing::CgiResult;
using testing::split_response;
using testing::TestHome;

// Stops right after the icon directory, so an expected row appends the file name and the rest of
// the tag. That keeps the host icons (ok-big, fail-big, error) and the service icons (svceup,
// svcedown) explicit in each block.
const std::string kOpen = "\t<img border=0 src=\"/tqicons/";
// The whole line of the notify icon. Expected rows include it unless the section sets email=no or
// dbemail=no, so both settings are tested by its absence.
const std::string kMail = "\t<img border=0 src=\"/tqicons/mail.gif\" alt=\"[ NOTIFY ]\">\n";
const std::string kRowStart =
    " -->\n\n<table border=0 cellpadding=0 cellspacing=0 width=100%>\n  <tr align=\"left\">\n"
    "    <td width=2% align=\"right\">\n";
// The 3% first column sets a database table apart from a host's, which has 2%. Counting this
// string therefore counts database rows alone.
const std::string kDbStart =
    "<table border=0 cellpadding=0 cellspacing=0 width=100%>\n  <tr align=\"left\">\n"
    "    <td width=3% align=\"right\">\n    <td width=44%>\n";

// Each test gets fresh ports, and the expected HTML is built from the same port strings as the
// configuration, so no port number is fixed in the text.
class MainIndex : public ::testing::Test {
 protected:
  tqtest::Listener open_{htonl(INADDR_LOOPBACK)};
  tqtest::Listener open9_{htonl(0x7f000009)};  // 127.0.0.9
  std::string closed_ = std::to_string(tqtest::unused_port());
};

// Runs one request over a configuration that mixes the host, service and database states, then
// compares whole blocks of HTML. Exact blocks also prove what is left out, such as links, mail
// icons or service entries.
TEST_F(MainIndex, HostsServicesAndDatabases) {
  const std::string open = open_.word();
  TestHome home("");
  home.write("trelvix.ini",
             "[:system:]\nflagdir=" + home.flags() +
                 "\n[:default:]\nMAIL=<<EOT\nTo=\"Ops Team\" <ops@example.org>\nEOT\n"
                 // up, supported, services and databases; markup in its texts
                 "[127.0.0.1]\nostype=linux\ndesc=loop <b>&amp;</b>\n"
                 "TCP_services=<<EOT\nsmtp=" + closed_ + "\nFTP=" + open +
                 "\ndns=nosuchservice-xyz\nEOT\n"
                 "[127.0.0.1:" + open + "]\ndbdesc=Sports <i>db</i>\n"
                 "[127.0.0.1:" + closed_ + "]\ndbdesc=Orders\ndbemail=no\n"
                 "[127.0.0.1:zzz]\ndbdesc=Off\ndbactive=off\n"
                 // a probe that cannot run: the error icon on a line of its own
                 "[127.0.0.1:zzy]\ndbdesc=Broken\ntimeout=-1\n"
                 // down: nothing answers its udp echo
                 "[127.0.0.2]\nostype=linux\npingmode=udp\ntimeout=0.3\n"
                 "TCP_services=<<EOT\nftp=" + open + "\nEOT\n[127.0.0.2:" + open + "]\n"
                 // up, unsupported type, no mail icon, a one-line service list
                 "[127.0.0.3]\nostype=hpux\nemail=no\nTCP_services=ssh=" + open + "\n"
                 // a one-line here-document is a list; a repeated name counts once, by its
                 // later port
                 "[127.0.0.9]\nostype=hpux\nTCP_services=<<EOT\nssh=" + closed_ + "\nEOT\n"
                 "TCP_services=ssh=" + open9_.word() + "\n"
                 // no pinger
                 "[127.0.0.4]\nostype=AIX\npingmode=bogus\n"
                 "[disabledhost]\nactive=no\n");
  CgiResult r = home.get("");
  ASSERT_EQ(r.status, 0) << r.err;
  auto [head, body] = split_response(r.out);
  // The configuration sets no refresh, so 30 is the default; the page must give it both in the
  // header and in the meta tag.
  EXPECT_NE(head.find("Content-Type: text/html; charset=iso-8859-1\nRefresh: 30\n"),
            std::string::npos)
      << head;
  // A CGI response without a Status header counts as 200.
  EXPECT_EQ(r.out.find("Status:"), std::string::npos);
  EXPECT_NE(body.find("<meta name=\"keywords\""), std::string::npos);
  EXPECT_NE(body.find("<meta http-equiv=\"REFRESH\" content=\"30\">\n</head>\n\n<body "),
            std::string::npos);
  std::smatch m;
  // A regular expression because the date and time change with each run. It also ties the heading
  // to the first host row, with nothing between them.
  EXPECT_TRUE(std::regex_search(
      body, m,
      std::regex("<table border=0 width=100%>\n  <tr>\n    <td align=\"left\"><font size=\"\\+1\">"
                 "<b>Trelvix Monitor</b></font>\n    <td align=\"right\"><b>[A-Z][a-z]+day, "
                 "[0-9]{2} [A-Z][a-z]+ [0-9]{4} &nbsp; [0-9]{2}:[0-9]{2}</b>\n  </tr>\n</table>\n\n"
                 "<hr>\n\n<h4>\n\n<!-- host 127.0.0.4 -->")))
      << body;

  // Grouped by type: aix, hpux, then the linux hosts by name.
  const std::vector<std::string> order = {"127.0.0.4", "127.0.0.3", "127.0.0.9", "127.0.0.1",
                                          "127.0.0.2"};
  std::size_t last = 0;
  for (const auto& h : order) {
    // The closing marker is part of the search, so a host's position is never that of a longer
    // name beginning the same way.
    auto p = body.find("<!-- host " + h + " -->");
    ASSERT_NE(p, std::string::npos) << h;
    EXPECT_GT(p, last) << h;
    last = p;
  }
  EXPECT_EQ(body.find("disabledhost"), std::string::npos);

  // The empty parentheses are the missing description. A ping that cannot run still leaves the
  // name linked to the host's page, but the icon has no uptime link.
  const std::string error_host =
      "\n<!-- host 127.0.0.4" + kRowStart + kOpen + "error.gif\" alt=\"[ ERROR ]\">\n" +
      "    <td width=1%>\n    <td width=44%>\n" + kMail +
      "\t<a href=\"/trelvix?host=127.0.0.4\"><b>127.0.0.4</b> ()</a>\n"
      "\t&nbsp;status: <big><b><font color=\"#ff0220\">Error</font></b></big>\n"
      "    <td width=53%>\n  </tr>\n</table>\n";
  // The host is up, yet neither icon nor name is linked, as its type is unsupported. Its last cell
  // stays empty because ssh was given as a plain one-line value and not as a list.
  const std::string unsupported_host =
      "\n<!-- host 127.0.0.3" + kRowStart + kOpen + "ok-big.gif\" alt=\"[ OK ]\">\n" +
      "    <td width=1%>\n    <td width=44%>\n\t<b>127.0.0.3</b> ()\n\n"
      "    <td width=53%>\n  </tr>\n</table>\n";
  // The description is escaped in full, so the configured &amp; arrives as &amp;amp;. Services
  // sort without regard to case: dns, FTP, smtp, where byte order would put FTP first. The unknown
  // port name gives dns the error icon instead of a down one.
  const std::string up_host =
      "\n<!-- host 127.0.0.1" + kRowStart +
      "\t<a href=\"/trelvix?host=127.0.0.1&page=uptime\"><img border=0 "
      "src=\"/tqicons/ok-big.gif\" alt=\"[ OK ]\"></a>\n"
      "    <td width=1%>\n    <td width=44%>\n" + kMail +
      "\t<a href=\"/trelvix?host=127.0.0.1\"><b>127.0.0.1</b> "
      "(loop &lt;b&gt;&amp;amp;&lt;/b&gt;)</a>\n\n    <td width=53%>\n" +
      kOpen + "error.gif\" alt=\"[ ERROR ]\">\n\t<font color=\"#ff0220\">dns</font>\n\t &nbsp; \n" +
      kOpen + "svceup.gif\" alt=\"[ UP ]\">\n\t<b>FTP</b>\n\t &nbsp; \n" +
      kOpen + "svcedown.gif\" alt=\"[ DOWN ]\">\n\tsmtp\n\t &nbsp; \n  </tr>\n</table>\n";
  // The block runs on into the end of the host list, which proves that this is the last host.
  const std::string down_host =
      "\n<!-- host 127.0.0.2" + kRowStart + kOpen + "fail-big.gif\" alt=\"[ FAIL ]\">\n" +
      "    <td width=1%>\n    <td width=44%>\n" + kMail +
      "\t<a href=\"/trelvix?host=127.0.0.2\"><b>127.0.0.2</b> ()</a>\n\n"
      "    <td width=53%>\n  </tr>\n</table>\n\n</h4>\n\n<br>\n<hr>\n";
  // Begins at the name, so it does not check the icons before it. A single ssh entry fills the
  // cell, and it is up only if the later port replaced the closed one.
  const std::string listed_services =
      "\t<b>127.0.0.9</b> ()\n\n    <td width=53%>\n" + kOpen + "svceup.gif\" alt=\"[ UP ]\">\n"
      "\t<b>ssh</b>\n\t &nbsp; \n  </tr>\n</table>\n";
  for (const auto* block : {&error_host, &unsupported_host, &listed_services, &up_host, &down_host})
    EXPECT_NE(body.find(*block), std::string::npos) << *block << "\n---\n" << body;

  // Databases in byte order of their service words; the switched-off one has no row.
  const std::string up_db = kDbStart + "\t<a href=\"/trelvix?host=127.0.0.1&service=" + open +
                            "&page=dbuptime\"><img border=0 src=\"/tqicons/ok.gif\" alt=\"[ UP ]\">"
                            "</a>\n" + kMail + "\t<a href=\"/trelvix?host=127.0.0.1&service=" +
                            open + "\"><b>Sports &lt;i&gt;db&lt;/i&gt;</b></a>\n"
                            "    <td width=11%><b>users</b>:";
  // The icon is not linked to the uptime page, but the description still links to the database.
  const std::string down_db = kDbStart + kOpen + "fail.gif\" alt=\"[ DOWN ]\">\n" +
                              "\t<a href=\"/trelvix?host=127.0.0.1&service=" + closed_ +
                              "\"><b>Orders</b></a>\n<td width=53%>  </tr>\n</table>\n";
  auto up_at = body.find(up_db), down_at = body.find(down_db);
  EXPECT_NE(up_at, std::string::npos) << body;
  EXPECT_NE(down_at, std::string::npos) << body;
  // Either port may sort first, so the test compares two truths instead of fixing an order. The
  // words compare as strings: "40000" comes before "5000".
  EXPECT_EQ(up_at < down_at, open < closed_);
  EXPECT_EQ(body.find("Off"), std::string::npos);
  // The name is red and has no link, while the notify icon stays.
  const std::string error_db = kDbStart + kOpen + "error.gif\" alt=\"[ ERROR ]\">\n" + kMail +
                               "\t<font color=\"#ff0220\">Broken</font>\n<td width=53%>  </tr>\n"
                               "</table>\n";
  EXPECT_NE(body.find(error_db), std::string::npos) << body;
  // Sports, Orders and Broken. The switched-off database and the one on the host that is down add
  // no row.
  EXPECT_EQ(testing::count(body, kDbStart), 3u);

  // The link's address and text come from the To line of MAIL, with the quotes around the name
  // removed.
  EXPECT_NE(body.find("  <a href=\"mailto:ops@example.org\">Ops Team</a>\n<br>\n<hr>\n\n\n<table"),
            std::string::npos);
  EXPECT_EQ(body.find("navigation"), std::string::npos);
}

TEST_F(MainIndex, SilentHostsAndPortsWaitTogether) {
  // Six hosts that nobody answers at their UDP echo port (1.5 s each), and
  // one that answers with three databases and a service whose ports never
  // accept (0.5 s each): one after the other 11 s, together 2 s.
  tqtest::SilentPort s1, s2, s3, s4;
  TestHome home("");
  std::string ini = "[:system:]\nflagdir=" + home.flags() + "\n[:default:]\ntimeout=0.5\n";
  for (int i = 41; i <= 46; ++i)
    ini += "[127.0.0." + std::to_string(i) + "]\nostype=linux\npingmode=udp\n";
  ini += "[127.0.0.1]\nostype=linux\ntimeout=2\nTCP_services=<<EOT\nweb=" + s4.port + "\nEOT\n";
  // Each description contains its port, so the order check below can find every database by a
  // unique text.
  for (const auto* s : {&s1, &s2, &s3}) ini += "[127.0.0.1:" + s->port + "]\ndbdesc=db" + s->port + "\n";
  home.write("trelvix.ini", ini);
  auto start = std::chrono::steady_clock::now();
  CgiResult r = home.get("");
  const double waited =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(r.status, 0) << r.err;
  // Neither the 1.5 s of the hosts nor the 0.5 s of the ports reaches this bound alone, so a page
  // that skipped one of the waits fails.
  EXPECT_GE(waited, 1.9);
  // Leaves a busy machine room above 2 s but stays well under the 11 s of waiting in turn.
  EXPECT_LT(waited, 6.0);
  EXPECT_EQ(testing::count(r.out, "fail-big.gif"), 6u);
  EXPECT_EQ(testing::count(r.out, "svcedown.gif"), 1u);
  EXPECT_EQ(testing::count(r.out, "fail.gif\" alt=\"[ DOWN ]\""), 3u);
  // Still in page order: the hosts by name, the databases by service word.
  std::size_t last = 0;
  // The step is 40 once and then 1, giving 1, 41, 42 up to 46.
  for (int i = 1; i <= 46; i += i == 1 ? 40 : 1) {
    auto p = r.out.find("<!-- host 127.0.0." + std::to_string(i) + " -->");
    ASSERT_NE(p, std::string::npos) << i;
    EXPECT_GT(p, last) << i;
    last = p;
  }
  std::vector<std::string> words = {s1.port, s2.port, s3.port};
  // Sorts as strings to match the page, so "10000" comes before "9999".
  std::sort(words.begin(), words.end());
  last = 0;
  for (const auto& w : words) {
    auto p = r.out.find("<b>db" + w + "</b>");
    ASSERT_NE(p, std::string::npos) << w;
    EXPECT_GT(p, last) << w;
    last = p;
  }
}

// A probe time-out past the longest (the ping's milliseconds once overflowed
// and the page waited on) takes the default: the page ends with the host
// and the database down, and the log names each section.
TEST_F(MainIndex, ProbeTimeoutPastTheLongestTakesTheDefault) {
  TestHome home("");
  // 1e9 seconds is 1e12 milliseconds, beyond a 32-bit integer, and 1e999 is beyond the range of a
  // double. One value sits on a host and the other on a database, so both kinds of section are
  // covered.
  home.write("trelvix.ini", "[:system:]\nflagdir=" + home.flags() +
                                "\n[127.0.2.1]\nostype=linux\npingmode=udp\ntimeout=1e9\n"
                                "[127.0.0.1]\nostype=linux\n[127.0.0.1:" + closed_ +
                                "]\ndbdesc=db\ntimeout=1e999\n");
  CgiResult r = home.get("");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testing::count(r.out, "fail-big.gif"), 1u) << r.out;
  EXPECT_EQ(testing::count(r.out, "fail.gif\" alt=\"[ DOWN ]\""), 1u) << r.out;
  // The warning quotes the value as written in the configuration and must appear exactly once for
  // each section.
  for (const std::string& said : std::vector<std::string>{
           "[127.0.2.1]: timeout '1e9'", "[127.0.0.1:" + closed_ + "]: timeout '1e999'"})
    EXPECT_EQ(testing::count(r.err, "tqshow: WARNING: " + said +
                                        " is more than 60 seconds; taking 2 [host -, page -]\n"),
              1u)
        << r.err;
}

// The only host is switched off, so the page must still succeed, with an empty list between its
// rules and the footer after it.
TEST_F(MainIndex, NoEnabledHost) {
  TestHome home("");
  home.write("trelvix.ini", "[:system:]\nflagdir=" + home.flags() + "\nrefresh=0\n[h]\nactive=off\n");
  CgiResult r = home.get("");
  ASSERT_EQ(r.status, 0);
  // The configured refresh=0 is not used; the page falls back to 30.
  EXPECT_NE(r.out.find("Refresh: 30\n"), std::string::npos);
  EXPECT_NE(r.out.find("<hr>\n\n<h4>\n\n</h4>\n\n<br>\n<hr>\n\n<!-- Footer -->"), std::string::npos)
      << r.out;
}

}  // namespace
}  // namespace tq::show
