/*
 * Checks the HTML and HTTP text that surrounds the viewer's pages: head, footer, not-found answer,
 * links, host-down banner, administrator contact and status icons. The functions read their
 * settings, icon table and configuration from the object behind viewer(), so a test sets what it
 * needs there and then compares the returned text. Times are passed in as fixed numbers, which
 * makes the date headers comparable letter by letter. Several inputs contain quotes, angle
 * brackets and ampersands, to show where text is escaped for HTML and where for a URL.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/config/config.h"
#include "show/icons.h"
#include "show/pages/frame.h"
#include "show/viewer.h"
#include "settings_fixture.h"

namespace tq::show {
namespace {

// Empty on purpose: it gives the tests their suite name, while the set-up comes from
// DefaultSettings.
class Frame : public testing::DefaultSettings {};

TEST_F(Frame, AdministratorNameIsTidied) {
  // The first quote mark is removed wherever it stands, and one at the end together with trailing
  // blanks. In a "b" c the second mark is not at the end, so it stays.
  const std::pair<const char*, const char*> cases[] = {
      {"\"Jane Roe\" ", "Jane Roe"},
      {"Jane Roe ", "Jane Roe"},
      {"\"\"Ops\"", "\"Ops"},
      {"a \"b\" c", "a b\" c"},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(tidy_admin_name(in), want) << in;
}

TEST_F(Frame, Footer) {
  // The name is stored raw, with its quotes and trailing blank; page_footer tidies it and writes
  // the result back to the settings, which is checked further down.
  viewer().settings.to_whom = "\"Ops <team>\" ";
  // The question mark and the equals sign must come out as %3F and %3D, so that the whole setting
  // stays one address and does not begin a list of mailto fields.
  viewer().settings.to_where = "ops@example.org?cc=x";
  std::string f = page_footer(Html("<!-- nav -->")).str();
  // rfind with position 0 can match only at the start, so a result of 0 means that the footer
  // begins with this text.
  EXPECT_EQ(f.rfind("\n<!-- Footer -->\n\n &nbsp; Administrator:\n"
                    "  <a href=\"mailto:ops@example.org%3Fcc%3Dx\">Ops &lt;team&gt;</a>\n"
                    "<br>\n<hr>\n<!-- nav -->\n\n<table border=0 width=100%>",
                    0),
            0u)
      << f;
  EXPECT_EQ(viewer().settings.to_whom, "Ops <team>");
  EXPECT_NE(f.find("version 1.04.<br>\n  </tr>\n</table>\n\n</body>\n</html>\n"), std::string::npos);
  // Without navigation the rule is followed directly by the table.
  EXPECT_NE(page_footer(Html()).str().find("<br>\n<hr>\n\n\n<table border=0 width=100%>"),
            std::string::npos);
}

TEST_F(Frame, NotFoundObjectAndDescription) {
  struct Case {
    const char* query;
    const char* title;
    const char* sentence;
    const char* description;
  };
  // The answer names the most specific object asked for: page, then service, then host. This needs
  // a usable host; without one, or with host=0, it speaks of the URL and lists the parameters
  // sorted by name, whatever their order in the query.
  const Case cases[] = {
      {"host=H&service=S&page=P", "Page", "page",
       "    Host: <b>H</b>\n    Service: <b>S</b>\n    Page: <b>P</b>\n\n"},
      {"host=H&service=S", "Service", "service", "    Host: <b>H</b>\n    Service: <b>S</b>\n\n"},
      {"host=H&page=P", "Page", "page", "    Host: <b>H</b>\n    Page: <b>P</b>\n\n"},
      {"graph=daily&host=H", "Host", "host", "    Host: <b>H</b>\n\n"},
      {"graph=daily&page=P", "URL", "URL", "    graph='daily' page='P' \n\n"},
      {"host=0&zeta=&alpha=1", "URL", "URL", "    alpha='1' host='0' zeta='' \n\n"},
  };
  for (const auto& c : cases) {
    // The fixed time is 5 March 2011, 14:03:07 GMT. The sentence and the description are searched
    // for one by one, because the frame around them has a test of its own.
    std::string r = not_found_response(make_request(parse_query_string(c.query)), 1299333787).str();
    EXPECT_NE(r.find(std::string("<title>Trelvix - ") + c.title + " not found!</title>"),
              std::string::npos)
        << c.query;
    EXPECT_NE(r.find(std::string("    The requested ") + c.sentence + " was not found.\n"),
              std::string::npos)
        << c.query;
    EXPECT_NE(r.find(c.description), std::string::npos) << c.query << "\n" << r;
  }
}

TEST_F(Frame, NotFoundPageFrame) {
  // The background stands in an attribute without quotes, so its blank and quote mark must be
  // URL-escaped, or the attribute would end early. The colour stands in quotes and is escaped as
  // HTML.
  viewer().settings.background_file = "x y\".png";
  viewer().settings.color["bg"] = "\"><script>";
  std::string r = not_found_response(make_request(parse_query_string("a=1")), 1299333787).str();
  // The Status line has to come first, and a blank line ends the headers. With no refresh given,
  // Expires is five minutes after Date.
  EXPECT_EQ(r.rfind("Status: 404 Not Found\nContent-Type: text/html; charset=iso-8859-1\n"
                    "Pragma: no-cache\nCache-Control: no-cache\n"
                    "Date: Sat, 05 Mar 2011 14:03:07 GMT\nExpires: Sat, 05 Mar 2011 14:08:07 GMT\n\n"
                    "<html>\n<!-- Trelvix version 1.04\n",
                    0),
            0u)
      << r;
  EXPECT_NE(r.find("<body background=/tqicons/x%20y%22.png bgcolor=\"#&quot;&gt;&lt;script&gt;\" "
                   "text=\"#000000\" alink=\"#ff00ff\">\n\n<h3>Trelvix Monitor</h3>"),
            std::string::npos)
      << r;
  EXPECT_NE(r.find("<link rel=\"shortcut icon\" href=\"/tqicons/favicon.png\" type=\"image/png\">\n"),
            std::string::npos);
  // The main icon stands in the head and again in the footer.
  const std::string nav = "<a href=\"/trelvix\"><img align=\"right\" border=0 src=\"/tqicons/main.gif\" alt=\"[ main ]\"></a>";
  auto first = r.find(nav);
  ASSERT_NE(first, std::string::npos);
  // The search goes on one character past the first hit, so the same icon cannot be counted twice.
  EXPECT_NE(r.find(nav, first + 1), std::string::npos);
  EXPECT_EQ(r.find("Refresh"), std::string::npos);
}

TEST_F(Frame, PageHeadOfTheMainIndexAndTheHostPages) {
  PageHead main_head;
  // The one number feeds the Refresh header, the REFRESH meta tag and the Expires date, which is
  // the time passed in plus 30 seconds: 14:03:37.
  main_head.refresh = 30;
  main_head.title = Html("Trelvix - Web-based system performance monitor");
  main_head.keywords = true;
  const std::string m = page_head(main_head, 1299333787).str();
  // Compared whole and not searched, so a tag that is added, lost or moved shows up here.
  EXPECT_EQ(m,
            "Content-Type: text/html; charset=iso-8859-1\nRefresh: 30\nPragma: no-cache\n"
            "Cache-Control: no-cache\nDate: Sat, 05 Mar 2011 14:03:07 GMT\n"
            "Expires: Sat, 05 Mar 2011 14:03:37 GMT\n\n"
            "<html>\n<!-- \n Trelvix -- Web-based system performance monitor, version 1.04.\n\n"
            " -->\n\n<head>\n<title>Trelvix - Web-based system performance monitor</title>\n"
            "<link rel=\"shortcut icon\" href=\"/tqicons/favicon.png\" type=\"image/png\">\n"
            "<meta name=\"description\" content=\"Web-based system performance monitor for UNIX "
            "servers and PROGRESS databases\">\n"
            "<meta name=\"version\" content=\"Trelvix version 1.04\">\n"
            "<meta name=\"keywords\" content=\"trelvix, system monitor, trelvix monitor, "
            "performance monitor, system performance, unix, linux, system statistics, server "
            "statistics, progress, database statistics\">\n"
            "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\">\n"
            "<meta http-equiv=\"REFRESH\" content=\"30\">\n</head>\n\n"
            "<body background=/tqicons/bg.jpg bgcolor=\"#fff6f0\" text=\"#000000\" "
            "alink=\"#ff00ff\">\n\n");

  PageHead host_head;
  host_head.refresh = 150;
  // The title is of type Html and is inserted as it stands, so the host name has to go through
  // html_text first.
  host_head.title = Html("Trelvix - host ") + html_text("a&<b");
  // The same host name is escaped in two ways on one page: %26%3C inside the link, &amp;&lt; in
  // the title.
  host_head.navigation = navigation_block(host_url("a&<b"));
  const std::string h = page_head(host_head, 1299333787).str();
  EXPECT_NE(h.find("Refresh: 150\n"), std::string::npos);
  // 150 seconds after 14:03:07 is 14:05:37.
  EXPECT_NE(h.find("Expires: Sat, 05 Mar 2011 14:05:37 GMT\n\n"), std::string::npos);
  EXPECT_NE(h.find("<title>Trelvix - host a&amp;&lt;b</title>"), std::string::npos);
  EXPECT_EQ(h.find("keywords"), std::string::npos);
  // The navigation block belongs inside the head, after the last meta tag and before the closing
  // tag.
  EXPECT_NE(h.find("<meta http-equiv=\"REFRESH\" content=\"150\">\n"
                   "\n<!-- navigation section -->\n"
                   "<a href=\"/trelvix\"><img align=\"right\" border=0 src=\"/tqicons/main.gif\" "
                   "alt=\"[ main ]\"></a>\n"
                   "<a href=\"/trelvix?host=a%26%3Cb\"><img align=\"right\" border=0 "
                   "src=\"/tqicons/back.gif\" alt=\"[ back ]\"></a>\n"
                   "<!-- end of navigation -->\n\n</head>\n\n<body "),
            std::string::npos)
      << h;
}

TEST_F(Frame, Links) {
  // Names are escaped for a URL: a percent sign becomes %25, a blank %20 and an ampersand %26,
  // while a colon stays. Without this the & of s&x would begin a new parameter. The & between
  // parameters is written plain.
  const std::pair<Html, const char*> cases[] = {
      {host_url("alpha"), "/trelvix?host=alpha"},
      {host_page_url("alpha", "fs%usr"), "/trelvix?host=alpha&page=fs%25usr"},
      {host_page_url("a b", "if_eth0:1"), "/trelvix?host=a%20b&page=if_eth0:1"},
      {db_url("alpha", "8000"), "/trelvix?host=alpha&service=8000"},
      {db_page_url("alpha", "s&x", "dbuptime"), "/trelvix?host=alpha&service=s%26x&page=dbuptime"},
      {link(host_url("h\""), html_text("<T>")), "<a href=\"/trelvix?host=h%22\">&lt;T&gt;</a>"},
      {value_text(Html("1.5")), "<font color=\"#0000ff\">1.5</font>"},
  };
  for (const auto& [got, want] : cases) EXPECT_EQ(got.str(), want);
}

TEST_F(Frame, HostDownBanner) {
  // The banner takes both its icon and its colour from the viewer's table, so this has to be built
  // before the call.
  viewer().icons = build_icon_table("ff0220");
  const std::string down =
      " &nbsp; <img border=0 src=\"/tqicons/warning.gif\" alt=\"[ DOWN ]\">\n Host <b>h&amp;1</b> "
      "is <font color=\"#ff0220\">down</font>\n\n<br>\n<hr>\n";
  // The table holds pointers into down, which must therefore live as long as the loop. Only 0 and
  // the negative status give a banner; 1, a warning, does not.
  const std::pair<int, const char*> cases[] = {{2, ""}, {1, ""}, {0, down.c_str()}, {-1, down.c_str()}};
  for (const auto& [status, want] : cases)
    EXPECT_EQ(host_down_banner("h&1", status).str(), want) << status;
}

TEST_F(Frame, AdministratorContactOfAHost) {
  struct Case {
    const char* host_mail;  // MAIL lines of the host section, or nullptr
    const char* name;
    const char* address;
  };
  // A host's own To line wins only if it holds an address in angle brackets; otherwise both parts
  // keep the default. With a bare address the name becomes empty and the default name is not mixed
  // in.
  const Case cases[] = {
      {"To=Jane Roe <jane@example.org>", "Jane Roe ", "jane@example.org"},
      {"To=<only@example.org>", "", "only@example.org"},
      {"To=no brackets", "Admin ", "admin@example.org"},
      {"Cc=x <y@z>", "Admin ", "admin@example.org"},
      {"To=", "Admin ", "admin@example.org"},
      {nullptr, "Admin ", "admin@example.org"},
  };
  for (const auto& c : cases) {
    std::string ini = "[:default:]\nMAIL=<<EOT\nTo=Admin <admin@example.org>\nEOT\n[h]\n";
    // nullptr leaves out the MAIL entry, which differs from an entry whose To is empty.
    if (c.host_mail) ini += std::string("MAIL=<<EOT\n") + c.host_mail + "\nEOT\n";
    ReadResult r = parse_config_text(ini, "t.ini");
    ASSERT_TRUE(r.config);
    viewer().ini = *r.config;
    // The settings are computed anew for each row, because admin_contact_for overwrites the
    // contact in place and the row before would show through.
    viewer().settings = compute_settings(viewer().ini, "/h");
    admin_contact_for("h");
    // The blank before the bracket is still part of the name here.
    EXPECT_EQ(viewer().settings.to_whom, c.name) << (c.host_mail ? c.host_mail : "none");
    EXPECT_EQ(viewer().settings.to_where, c.address) << (c.host_mail ? c.host_mail : "none");
  }
  // viewer() outlives the loop, so the last configuration is taken out again.
  viewer().ini = Config();
}

TEST(Icons, Lines) {
  IconTable t = build_icon_table("ff0220");
  const Html link("/trelvix?host=h&amp;page=uptime");
  // Only a host in state 2 gets its icon linked, and only if a link was given. The other states
  // ignore the link.
  EXPECT_EQ(host_status_icon(t, 2, link).str(),
            "\t<a href=\"/trelvix?host=h&amp;page=uptime\"><img border=0 src=\"/tqicons/ok-big.gif\" alt=\"[ OK ]\"></a>\n");
  EXPECT_EQ(host_status_icon(t, 2, Html()).str(),
            "\t<img border=0 src=\"/tqicons/ok-big.gif\" alt=\"[ OK ]\">\n");
  EXPECT_EQ(host_status_icon(t, 1, link).str(),
            "\t<img border=0 src=\"/tqicons/warning.gif\" alt=\"[ WARNING ]\">\n");
  EXPECT_EQ(host_status_icon(t, 0, link).str(),
            "\t<img border=0 src=\"/tqicons/fail-big.gif\" alt=\"[ FAIL ]\">\n");
  EXPECT_EQ(host_status_icon(t, -1, link).str(),
            "\t<img border=0 src=\"/tqicons/error.gif\" alt=\"[ ERROR ]\">\n");
  EXPECT_EQ(service_status_icon(t, 1).str(),
            "\t<img border=0 src=\"/tqicons/svceup.gif\" alt=\"[ UP ]\">\n");
  EXPECT_EQ(service_status_icon(t, 0).str(),
            "\t<img border=0 src=\"/tqicons/svcedown.gif\" alt=\"[ DOWN ]\">\n");
  // For this icon it is state 1 that carries the link; 0 and -1 are plain images.
  EXPECT_EQ(pro_status_icon(t, 1, link).str(),
            "\t<a href=\"/trelvix?host=h&amp;page=uptime\"><img border=0 src=\"/tqicons/ok.gif\" alt=\"[ UP ]\"></a>\n");
  EXPECT_EQ(pro_status_icon(t, 0, link).str(),
            "\t<img border=0 src=\"/tqicons/fail.gif\" alt=\"[ DOWN ]\">\n");
  EXPECT_EQ(pro_status_icon(t, -1, link).str(),
            "\t<img border=0 src=\"/tqicons/error.gif\" alt=\"[ ERROR ]\">\n");
  EXPECT_EQ(warning_icon(t).str(), "<img border=0 src=\"/tqicons/warning.gif\" alt=\"[ DOWN ]\">\n");
  EXPECT_EQ(email_icon(t).str(), "\t<img border=0 src=\"/tqicons/mail.gif\" alt=\"[ NOTIFY ]\">\n");
  // Words beside the icon appear only for the error state.
  for (int code : {2, 1, 0}) EXPECT_TRUE(host_status_text(t, code).empty());
  EXPECT_EQ(host_status_text(t, -1).str(),
            "\t&nbsp;status: <big><b><font color=\"#ff0220\">Error</font></b></big>");
  // The colour is a setting and lands inside an attribute, so a quote mark in it must be escaped.
  EXPECT_EQ(host_status_text(build_icon_table("\"x"), -1).str(),
            "\t&nbsp;status: <big><b><font color=\"#&quot;x\">Error</font></b></big>");
}

TEST(Icons, EveryIconFileIsDrawn) {
  // The list ends with a null pointer. The files are looked for in the build directory, so the
  // icons must have been built before this test runs.
  for (const char* const* f = kIconFiles; *f; ++f) {
    std::string path = std::string(TQ_BUILD_DIR) + "/show/icons/" + *f;
    EXPECT_EQ(::access(path.c_str(), R_OK), 0) << path;
  }
}

}  // namespace
}  // namespace tq::show
