// The database index page as the web server gets it from the built viewer:
// request check, probes and banners, head and heading, the value sections
// and the links, and the stop for a missing uptime file.
#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>

#include "db_pages_fixture.h"
#include "tests/support/listener.h"

namespace tq::show {
namespace {

using testing::count_of;
using testing::DbHome;
using testing::holds;
using testing::split_response;

// The order is the order of the links on the page: expect_section_links walks this list from front
// to back and requires each link to come after the one before. A statistic page that is added,
// removed or moved on the index page needs the same change here.
const char* const kSectionKeys[] = {
    "dbconnects", "dbusers", "dbself",  "dbremc",  "dbserver", "dbsize",   "bisize",
    "aisize",     "aiextnum", "cachehits", "cachebufs", "locktable", "writers", "napw",
    "apw",        "nbiw",    "biw",     "naiw",    "aiw",      "dbio",     "dataio",
    "indexio",    "dbread",  "dbwrite", "biio",    "aiio",     "activity", "recs",
    "recc",       "recr",    "recu",    "recd",    "indexs",   "indexc",   "indexf",
    "indexd",     "checkpoint", "biwait", "aiwait", "recwait", "dbuptime"};

// The string ends with the opening tag, so a caller can count links whatever their label, or
// append the label and the closing tag to pin both. The quote right after the page name keeps one
// key from matching a longer one: biw does not match the link of biwait.
std::string page_link(const std::string& service, const std::string& page) {
  return "<a href=\"/trelvix?host=localhost&service=" + service + "&page=" + page + "\">";
}

// Every statistic page is linked once, in the order of the sections.
void expect_section_links(const std::string& body, const std::string& service) {
  // Position of the last link found. Zero is a fit start because the page opens with its own
  // markup, so a link can't sit at offset 0.
  std::size_t at = 0;
  for (const char* key : kSectionKeys) {
    EXPECT_EQ(count_of(body, page_link(service, key)), 1u) << key;
    std::size_t p = body.find(page_link(service, key));
    // The count above has already reported a missing link. Storing npos in the running position
    // would make every later key fail the order check too.
    if (p == std::string::npos) continue;
    EXPECT_GT(p, at) << key << " out of order";
    at = p;
  }
}

// Leaves an empty file at the path, cutting off what an existing one held, and sets its access and
// modification times the given number of seconds back. The stream is a temporary that closes at
// the end of its statement, so the times are set last and stay. The parent directory must exist
// beforehand, as opening a stream does not create it.
void age(const std::string& path, long seconds) {
  std::ofstream(path) << "";
  utimbuf t{std::time(nullptr) - seconds, std::time(nullptr) - seconds};
  ::utime(path.c_str(), &t);
}

// ---- request check -----------------------------------------------------------

TEST(DbIndexPage, RequestsThatNameNoDatabasePage) {
  // Service 7001 exists, but under the other host, so asking for it on localhost shows that the
  // lookup goes by the pair of host and service and not by the service alone.
  DbHome h("[localhost]\nostype=linux\n[localhost:5000]\n[localhost:6000:x]\n[other]\n"
           "[other:7001]\n");
  struct Case {
    const char* query;
    const char* title;        // of the not-found page
    const char* description;  // what it names
  };
  // The host is judged first, then the service, then the page, and the answer names each part up
  // to the first that fails. An unknown host with service 7001 is therefore a host error. Values
  // are shown after URL decoding and HTML escaping: %3Cs%3E decodes to a tag and appears as
  // &lt;s&gt;, and a zero byte appears as the character reference 65533.
  const Case cases[] = {
      {"host=nowhere&service=5000", "Host", "Host: <b>nowhere</b>\n\n"},
      {"host=nowhere&service=7001", "Host", "Host: <b>nowhere</b>\n\n"},
      {"host=localhost&service=7001", "Service",
       "Host: <b>localhost</b>\n    Service: <b>7001</b>\n\n"},
      // A section name with two colons forms no service.
      {"host=localhost&service=6000", "Service",
       "Host: <b>localhost</b>\n    Service: <b>6000</b>\n\n"},
      {"host=localhost&service=%3Cs%3E", "Service",
       "Host: <b>localhost</b>\n    Service: <b>&lt;s&gt;</b>\n\n"},
      {"host=localhost&service=5000%00", "Service",
       "Host: <b>localhost</b>\n    Service: <b>5000&#65533;</b>\n\n"},
      {"host=..&service=5000", "Host", "Host: <b>..</b>\n\n"},
      {"host=localhost&service=..", "Service",
       "Host: <b>localhost</b>\n    Service: <b>..</b>\n\n"},
      {"host=localhost&service=5000&page=_foo", "Page",
       "Host: <b>localhost</b>\n    Service: <b>5000</b>\n    Page: <b>_foo</b>\n\n"},
      {"host=localhost&service=5000&page=cpu", "Page",
       "Host: <b>localhost</b>\n    Service: <b>5000</b>\n    Page: <b>cpu</b>\n\n"},
      {"host=localhost&service=5000&page=%22x", "Page",
       "Host: <b>localhost</b>\n    Service: <b>5000</b>\n    Page: <b>&quot;x</b>\n\n"},
  };
  for (const auto& c : cases) {
    testing::CgiResult r = h.get(c.query);
    // The run itself counts as a success even for a page that is not found; the 404 travels only
    // in the Status line, which must be the very first output. Calling rfind with position 0 is a
    // test for a prefix.
    EXPECT_EQ(r.status, 0) << c.query;
    EXPECT_EQ(r.out.rfind("Status: 404 Not Found\n", 0), 0u) << c.query;
    EXPECT_TRUE(holds(r.out, std::string("<title>Trelvix - ") + c.title + " not found!</title>"))
        << c.query << r.out;
    EXPECT_TRUE(holds(r.out, c.description)) << c.query << r.out;
    // A second header block would mean that the normal page had been started before the request
    // was refused.
    EXPECT_EQ(count_of(r.out, "Content-Type:"), 1u) << c.query;
    EXPECT_FALSE(holds(r.out, "PROGRESS database server statistics")) << c.query;
  }
}

TEST(DbIndexPage, EmptyOrZeroPageGivesTheIndex) {
  // No uptime file is stored, so the page stops after its heading. The checks below look only at
  // the title and the heading, which come before that stop.
  DbHome h("[localhost]\n[localhost:5000]\ndbdesc=orders\n");
  for (const char* q : {"host=localhost&service=5000", "host=localhost&service=5000&page=",
                        "host=localhost&service=5000&page=0"}) {
    std::string body = h.body(q);
    EXPECT_TRUE(holds(body, "<title>Trelvix - orders on localhost</title>")) << q;
    EXPECT_TRUE(holds(body, " PROGRESS database server statistics for ")) << q;
  }
}

// ---- probes and what they leave out --------------------------------------------

TEST(DbIndexPage, ProbesDecideBannerSectionsAndReports) {
  // The listener has to live until the last request of this test, because its port answers the
  // probe only while it is open. The second port is one that nobody listens on.
  tqtest::Listener broker;
  const std::string up = broker.word();
  const std::string down = std::to_string(tqtest::unused_port());
  struct Case {
    const char* name;
    std::string host_keys, service;
    const char* banner;  // "" for none
    bool sections, reports;
  };
  // The two flags fail separately. The sections show stored history, so they survive a host or
  // broker that is down and go only when the probe itself fails. The reports need a live broker,
  // so they appear only when both host and broker are up.
  const Case cases[] = {
      {"host and broker up", "", up, "", true, true},
      {"broker down", "", down, "PROGRESS database server is", true, false},
      // A service name that the service table lacks: a probe error.
      {"broker probe error", "", "nosuchservice", "PROGRESS database server is", false, false},
      {"no pinger for the host", "pingmode=nosuch\n", up, "Host <b>localhost</b> is", true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The extra host keys go between the two section headers and so belong to the host. They must
    // end in a newline, or the service header would be glued to the last key.
    DbHome h("[localhost]\nostype=linux\n" + c.host_keys + "[localhost:" + c.service +
             "]\ndbdesc=orders\n");
    // Without this file the page would end before its sections, and their absence would say
    // nothing about the probes.
    h.store("localhost", c.service, "dbuptime", "7200", "");
    std::string body = h.body("host=localhost&service=" + c.service);
    if (*c.banner) {
      EXPECT_EQ(count_of(body, c.banner), 1u) << body;
      EXPECT_TRUE(holds(body, " &nbsp; <img border=0 src=\"/tqicons/warning.gif\" "
                              "alt=\"[ DOWN ]\">\n"));
      EXPECT_TRUE(holds(body, "<font color=\"#ff0220\">down</font>\n\n<br>\n<hr>\n"));
    } else {
      // The icon is shared by the host and the broker banner, so its absence rules out both.
      EXPECT_FALSE(holds(body, "warning.gif")) << body;
    }
    if (c.sections) {
      expect_section_links(body, c.service);
    } else {
      EXPECT_FALSE(holds(body, "&page=")) << body;
      EXPECT_FALSE(holds(body, "<!-- database connections -->"));
    }
    // The label is part of the match here, so a link to the report under another text would count
    // as zero.
    EXPECT_EQ(count_of(body, page_link(c.service, "_dbinfo") + "Database status report</a>"),
              c.reports ? 1u : 0u);
    EXPECT_EQ(count_of(body, page_link(c.service, "_dbulist") + "Database user list</a>"),
              c.reports ? 1u : 0u);
    EXPECT_EQ(holds(body, "<!-- current database information -->"), c.reports);
    // The page ends the same way in every case.
    EXPECT_TRUE(holds(body, "\n\n\n<br>\n<hr>\n\n<!-- Footer -->")) << body;
  }
}

TEST(DbIndexPage, FreshPortLockAnswersForTheBroker) {
  // Nothing listens on this port, so an answer of "up" can only come from the lock file.
  const std::string port = std::to_string(tqtest::unused_port());
  struct Case {
    long lock_age;  // seconds; < 0: no lock file
    bool marker;
    bool reports;
    bool lock_left;
  };
  // The ages pin 10 seconds as fresh and 400 as stale, not the exact limit between them. A fresh
  // lock settles the answer without a probe, and the marker file then decides which answer it is.
  // A stale lock is deleted and the port is really tried.
  const Case cases[] = {
      {10, false, true, true},    // a report is running: up without a probe
      {10, true, false, true},    // ... and the marker says down
      {400, false, false, false}, // stale: removed, then the probe finds nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lock_age);
    DbHome h("[localhost]\n[localhost:" + port + "]\n");
    h.store("localhost", port, "dbuptime", "60", "");
    // This must come before the calls of age, which need the directory to be there.
    std::filesystem::create_directories(h.home().flags());
    const std::string lock = h.home().flags() + "/localhost." + port + ".lk";
    age(lock, c.lock_age);
    if (c.marker) age(h.home().flags() + "/localhost." + port + ".down", 10);
    std::string body = h.body("host=localhost&service=" + port);
    EXPECT_EQ(holds(body, "<!-- current database information -->"), c.reports);
    // The host counts as up in all three cases, so the broker banner shows exactly when the
    // reports are left out.
    EXPECT_EQ(holds(body, "PROGRESS database server is"), !c.reports);
    EXPECT_EQ(std::filesystem::exists(lock), c.lock_left);
  }
}

TEST(DbIndexPage, HostDownLeavesTheBrokerUnprobed) {
  const std::string port = std::to_string(tqtest::unused_port());
  // The unknown ping mode makes the host count as down, as in the probe test above.
  DbHome h("[localhost]\npingmode=nosuch\n[localhost:" + port + "]\n");
  h.store("localhost", port, "dbuptime", "60", "");
  std::filesystem::create_directories(h.home().flags());
  // A stale lock would be removed by a port probe.
  const std::string lock = h.home().flags() + "/localhost." + port + ".lk";
  // This is the age at which the previous test sees a probe delete the lock. The file still being
  // there at the end therefore proves that no port probe ran.
  age(lock, 400);
  std::string body = h.body("host=localhost&service=" + port);
  EXPECT_TRUE(holds(body, " Host <b>localhost</b> is <font color=\"#ff0220\">down</font>"));
  EXPECT_FALSE(holds(body, "PROGRESS database server is"));
  EXPECT_TRUE(std::filesystem::exists(lock));
}

// ---- head, heading, administrator ------------------------------------------------

TEST(DbIndexPage, HeadAndHeading) {
  tqtest::Listener broker;
  const std::string s = broker.word();
  struct Case {
    const char* name;
    std::string host_keys, service_keys;
    const char* title;
    const char* heading;
  };
  // The host name becomes a link only for a supported ostype, compared without regard to case:
  // Linux gets the link, hpux plain bold text. Missing descriptions leave their places empty and
  // do not drop the text around them, hence the two blanks in the second title and the empty
  // parentheses.
  const Case cases[] = {
      {"supported ostype in any case", "ostype=Linux\ndesc=main server\n", "dbdesc=orders\n",
       "<title>Trelvix - orders on localhost</title>",
       "<h3>\n PROGRESS database server statistics for <font color=\"#0000ff\">orders</font> "
       "database<br>\n running on <a href=\"/trelvix?host=localhost\"><b>localhost</b></a> "
       "(main server)\n</h3>\n\n<hr>\n\n"},
      {"other ostype, no descriptions", "ostype=hpux\n", "",
       "<title>Trelvix -  on localhost</title>",
       "<h3>\n PROGRESS database server statistics for <font color=\"#0000ff\"></font> "
       "database<br>\n running on <b>localhost</b> ()\n</h3>\n\n<hr>\n\n"},
      {"markup in descriptions", "desc=<i>a&b</i>\n", "dbdesc=o'rders <db>\n",
       "<title>Trelvix - o&#39;rders &lt;db&gt; on localhost</title>",
       " database server statistics for <font color=\"#0000ff\">o&#39;rders "
       "&lt;db&gt;</font> database<br>\n running on <b>localhost</b> (&lt;i&gt;a&amp;b&lt;/i&gt;)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DbHome h("[localhost]\n" + c.host_keys + "[localhost:" + s + "]\n" + c.service_keys);
    h.store("localhost", s, "dbuptime", "60", "");
    std::string body = h.body("host=localhost&service=" + s);
    EXPECT_TRUE(holds(body, c.title)) << body;
    EXPECT_TRUE(holds(body, c.heading)) << body;
    // The two checks above find the escaped text in the title and the heading. These look at the
    // whole body, so a raw copy in another place fails as well.
    EXPECT_FALSE(holds(body, "<i>a&b</i>"));
    EXPECT_FALSE(holds(body, "<db>"));
    // Main icon only; the back icon belongs to the statistic pages.
    EXPECT_EQ(count_of(body, "alt=\"[ main ]\""), 2u);
    EXPECT_FALSE(holds(body, "back.gif"));
  }
}

TEST(DbIndexPage, HeaderBlockAndRefresh) {
  // The interval is in minutes and the page works in seconds: 2 gives 120, which has to agree in
  // the Refresh header, the meta tag and the distance from Date to Expires.
  DbHome h("[:system:]\npolling_interval=2\n[localhost]\n[localhost:5000]\n");
  testing::CgiResult r = h.get("host=localhost&service=5000");
  auto [head, body] = split_response(r.out);
  // The fixed headers are compared as one prefix, which also pins their order. It stops at the
  // date, whose value changes with each run.
  EXPECT_EQ(head.rfind("Content-Type: text/html; charset=iso-8859-1\nRefresh: 120\n"
                       "Pragma: no-cache\nCache-Control: no-cache\nDate: ",
                       0),
            0u)
      << head;
  std::smatch m;
  // A dot does not match a newline, so each group takes the rest of one line. The pattern also
  // requires Expires to be the last header.
  ASSERT_TRUE(std::regex_search(head, m, std::regex("Date: (.*)\nExpires: (.*)\n$"))) << head;
  // timegm reads the fields as UTC, which is what the GMT in the header means, so the time zone of
  // the test machine has no part in the difference.
  auto parse = [](const std::string& s) {
    std::tm tm{};
    strptime(s.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    return timegm(&tm);
  };
  EXPECT_EQ(parse(m[2]) - parse(m[1]), 120);
  EXPECT_EQ(body.rfind("<html>\n<!-- Trelvix version 1.04\n", 0), 0u) << body;
  EXPECT_TRUE(holds(body, "<meta http-equiv=\"REFRESH\" content=\"120\">\n\n<!-- navigation"));
  EXPECT_TRUE(holds(body, "<link rev=\"made\" href=\"mailto:"));
  EXPECT_TRUE(holds(body, "<meta name=\"copyright\" content=\""));
}

TEST(DbIndexPage, AdministratorOfTheDatabaseSection) {
  struct Case {
    const char* name;
    const char* host_mail;
    const char* service_mail;
    const char* footer;
  };
  // A To item replaces the default as a whole: with an address but no name the link text is empty
  // and the default name is not borrowed. Without an address in angle brackets the item has no
  // effect. Quotes around a name are dropped, and the item name is matched in its exact case.
  const Case cases[] = {
      {"default only", "", "", "<a href=\"mailto:ops@example.org\">Ops</a>"},
      {"the host's own is not read", "MAIL=To=Host Admin <host@example.org>\n", "",
       "<a href=\"mailto:ops@example.org\">Ops</a>"},
      {"the database's own", "", "MAIL=To=\"DB Admin\" <dba@example.org>\n",
       "<a href=\"mailto:dba@example.org\">DB Admin</a>"},
      {"address alone", "", "MAIL=To=<dba@example.org>\n",
       "<a href=\"mailto:dba@example.org\"></a>"},
      {"a To item without an address keeps the default", "", "MAIL=To=nobody\n",
       "<a href=\"mailto:ops@example.org\">Ops</a>"},
      {"another letter case is no To item", "", "MAIL=to=DBA <dba@example.org>\n",
       "<a href=\"mailto:ops@example.org\">Ops</a>"},
      {"markup in the name", "", "MAIL=To=<b>x</b> <dba@example.org>\n",
       "<a href=\"mailto:dba@example.org\">&lt;b&gt;x&lt;/b&gt;</a>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each MAIL line lands in the section whose header precedes it, so the same key is tried at
    // the default, the host and the database level.
    DbHome h(std::string("[:default:]\nMAIL=To=Ops <ops@example.org>\n[localhost]\n") +
             c.host_mail + "[localhost:5000]\n" + c.service_mail);
    std::string body = h.body("host=localhost&service=5000");
    EXPECT_TRUE(holds(body, c.footer)) << body;
  }
}

// ---- the uptime file --------------------------------------------------------------

TEST(DbIndexPage, MissingUptimeFileEndsThePage) {
  struct Case {
    bool directory;
    const char* error;
  };
  // These are format strings, because the statistics directory is known only once the fixture
  // exists. The directory is checked before the file, so the first case names the directory.
  const Case cases[] = {
      {false, " <b>ERROR:</b> No such RRD directory: <b>%s/localhost/5000</b>\n"},
      {true, " <b>ERROR:</b> No such RRD file: <b>%s/localhost/5000/dbuptime.rrd</b>\n"},
  };
  for (const auto& c : cases) {
    DbHome h("[localhost]\n[localhost:5000]\n");
    // Storing another statistic gives the database a real directory with a file in it, and only
    // the uptime file is missing.
    if (c.directory) {
      std::filesystem::create_directories(h.stats() + "/localhost/5000");
      h.store("localhost", "5000", "dbusers", "1", "1");
    }
    char want[512];
    std::snprintf(want, sizeof want, c.error, h.stats().c_str());
    testing::CgiResult r = h.get("host=localhost&service=5000");
    EXPECT_EQ(r.status, 0);
    auto body = split_response(r.out).second;
    EXPECT_TRUE(holds(body, std::string("<br>\n<pre>\n") + want + "</pre>\n\n<br>\n<hr>\n\n"
                            "<!-- Footer -->"))
        << body;
    EXPECT_FALSE(holds(body, "<!-- database connections -->"));
    EXPECT_FALSE(holds(body, "&page="));
    // Three newlines before the rule belong to the end of a page that ran through, as the probe
    // test expects it. The stopped page has its footer after the error text instead.
    EXPECT_FALSE(holds(body, "\n\n\n<br>\n<hr>\n"));
    // The closing tag and its newline are 8 characters, so the early stop still finishes the
    // document and writes nothing after it.
    EXPECT_EQ(body.substr(body.size() - 8), "</html>\n");
  }
}

TEST(DbIndexPage, UptimeLine) {
  // The stored 86399.6 seconds round to 86400, which is 1 day, 0 hours, 0 minutes. Cutting off the
  // fraction would give 23 hours 59 minutes.
  DbHome h("[localhost]\n[localhost:5000]\ndbdesc=orders\n");
  // Rounded before it is formatted: 86399.6 s is a whole day.
  h.store("localhost", "5000", "dbuptime", "86399.6", "", "gauge,single_value");
  char when[128];
  std::time_t t = testing::fixture_time();
  std::tm tm{};
  {
    // The viewer runs without TZ, as a web server starts it here.
    const char* tz = std::getenv("TZ");
    // The value is copied because the pointer from getenv may no longer be good once the variable
    // is removed.
    const std::string saved = tz ? tz : "";
    ::unsetenv("TZ");
    ::tzset();
    // localtime_r need not read TZ again by itself, so the tzset before it is what makes the
    // removal count. The one after the block's restore brings later tests back to the original
    // zone.
    localtime_r(&t, &tm);
    // A variable that was not set stays unset; an empty TZ would not mean the same thing.
    if (tz) ::setenv("TZ", saved.c_str(), 1);
    ::tzset();
  }
  std::strftime(when, sizeof when, "<b>%A, %d %B %Y</b> at <b>%H:%M</b>", &tm);
  std::string body = h.body("host=localhost&service=5000");
  EXPECT_TRUE(holds(body, std::string("<hr>\n\n The statistics were last updated ") + when +
                              ",<br>\n at which time database <strong>orders</strong>\n had been "
                              "up for <b>1 day, 0 hours 0 minutes</b>.\n\n<br>\n<hr>\n<br>"))
      << body;
}

TEST(DbIndexPage, UnreadableUptimeFileShowsTheErrorAndGoesOn) {
  DbHome h("[localhost]\n[localhost:5000]\n");
  // No value is stored in this test, so the directory has to be made by hand before the bad file
  // is written.
  std::filesystem::create_directories(h.stats() + "/localhost/5000");
  std::ofstream(h.stats() + "/localhost/5000/dbuptime.rrd") << "<not an rrd file>";
  std::string body = h.body("host=localhost&service=5000");
  // The expected text breaks off where the detail of the read error begins, so its wording is left
  // open.
  const std::string want = "<br>\n<pre>\n <b>ERROR:</b> unable to get last value from <b>" +
                           h.stats() + "/localhost/5000/dbuptime.rrd</b>:\n ";
  EXPECT_TRUE(holds(body, want)) << body;
  EXPECT_FALSE(holds(body, "The statistics were last updated"));
  // Here lies the difference from a missing file: that one ends the page, while a file that exists
  // but can't be read costs only the uptime line.
  expect_section_links(body, "5000");
}

// ---- values ----------------------------------------------------------------------

// The value cell that follows a label, and the bar of that row.
std::string value_after(const std::string& body, const std::string& label) {
  std::smatch m;
  // The label goes into the pattern as it is, so it must not hold characters special to regular
  // expressions. Only the first match is returned, which is why the cells labelled "used", found
  // in several rows, are checked by their surroundings instead. An empty cell gives an empty
  // string, and "(none)" means that there is no such row.
  std::regex re("<b>" + label + "</b>\n    <td width=1%>\n    <td width=7%><font color=\"#0000ff\">([^<]*)</font>");
  return std::regex_search(body, m, re) ? m[1].str() : "(none)";
}

std::string bar_of(const std::string& body, const std::string& page) {
  std::smatch m;
  // Returns the query handed to the bar image, found by the page name in the alt text. The size
  // attributes of the image may be any numbers, since the query carries its own width and height.
  std::regex re("<img border=0 width=\"[0-9]+\" height=\"[0-9]+\" src=\"/tqbar\\?([^\"]*)\" alt=\"\\[ " +
                page + " stats bar \\]\">");
  return std::regex_search(body, m, re) ? m[1].str() : "(none)";
}

TEST(DbIndexPage, ValuesFromTheStoredFiles) {
  DbHome h("[localhost]\n[localhost:5000]\n");
  h.store("localhost", "5000", "dbuptime", "60", "");
  // The first number is the current or used amount and the second the total: 12 becomes users and
  // 15 total. Where the page shows a ratio, as for cachehits and the writers, the percentage is
  // the second number and the first is 0.
  h.store("localhost", "5000", "dbusers", "12", "15");
  h.store("localhost", "5000", "dbself", "7", "0");
  h.store("localhost", "5000", "dbremc", "3", "0");
  h.store("localhost", "5000", "dbsize", "1048576", "2097152");
  h.store("localhost", "5000", "bisize", "0", "");
  h.store("localhost", "5000", "aisize", "5120", "");
  h.store("localhost", "5000", "cachehits", "0", "97.5");
  h.store("localhost", "5000", "cachebufs", "750", "1000");
  h.store("localhost", "5000", "locktable", "30", "200");
  h.store("localhost", "5000", "napw", "1.5", "", "gauge,single_value");
  h.store("localhost", "5000", "apw", "0", "40");
  h.store("localhost", "5000", "nbiw", "0", "");
  h.store("localhost", "5000", "biw", "0", "55");
  h.store("localhost", "5000", "naiw", "1", "");
  h.store("localhost", "5000", "aiw", "0", "12.5");
  std::string body = h.body("host=localhost&service=5000");

  // Sizes are scaled by 1024 and get two decimals and a unit, so 5120 reads 5.00K. Plain zero
  // stays 0, and 1000 buffers stay below the first step and are printed whole.
  const std::pair<const char*, const char*> values[] = {
      {"total", "15"},     {"users", "12"},  {"SELF", "7"},       {"REMC", "3"},
      {"bi size", "0"},    {"ai size", "5.00K"},
      {"buffers", "1000"}, {"locks", "200"},
  };
  for (const auto& [label, want] : values) EXPECT_EQ(value_after(body, label), want) << label;
  EXPECT_TRUE(holds(body, "<b>db size</b>\n    <td width=1%>\n    <td width=7%><font "
                          "color=\"#0000ff\">2.00M</font>\n"))
      << body;
  // The used cells follow the totals.
  EXPECT_TRUE(holds(body, ">2.00M</font>\n    <td width=1%>\n    <td width=6% align=\"right\">"
                          "<b>used</b>\n    <td width=1%>\n    <td width=7%><font "
                          "color=\"#0000ff\">1.00M</font>\n"));
  EXPECT_TRUE(holds(body, "<b>hits</b>\n    <td width=1%>\n    <td width=7%><font "
                          "color=\"#0000ff\">97.5%</font>\n"));
  // The used share is computed from the two stored numbers: 750 of 1000 buffers give 75.0%, and
  // below, 30 of 200 locks give 15.0%.
  EXPECT_TRUE(holds(body, ">1000</font>\n    <td width=1%>\n    <td width=6% align=\"right\">"
                          "<b>used</b>\n    <td width=1%>\n    <td width=7%><font "
                          "color=\"#0000ff\">75.0%</font>\n"));
  EXPECT_TRUE(holds(body, ">200</font>\n    <td width=1%>\n    <td width=6% align=\"right\">"
                          "<b>used</b>\n    <td width=1%>\n    <td width=7%><font "
                          "color=\"#0000ff\">15.0%</font>\n"));

  // Each bar with its page's colours: half full in the normal colours; a
  // hit ratio above its alarm threshold in the alarm colours.
  EXPECT_EQ(bar_of(body, "dbsize"),
            "width=202&height=9&val=101&refresh=300&border=000000&fg=0000ff&bg=8fffff");
  // The value is the filled width in pixels out of 202: 97.5% is 196.95, rounded to 197, just as
  // the half used database above gives 101.
  EXPECT_EQ(bar_of(body, "cachehits"),
            "width=202&height=9&val=197&refresh=300&border=000000&fg=0000ff&bg=8fffff");

  // Writers: APW shows how many run, BIW is off, AIW is on.
  const std::string apw =
      "    <td width=12% align=\"right\">" + page_link("5000", "napw") +
      "APW</a>:\n    <td width=1%>\n    <td width=6%><font color=\"#0000ff\">1.5</font>\n"
      "    <td width=6%>\n    <td width=30% align=\"right\">" + page_link("5000", "apw") +
      "written by APW:</a>\n    <td width=1%>\n    <td width=7%><font color=\"#0000ff\">40.0%</font>\n";
  EXPECT_TRUE(holds(body, apw)) << body;
  // For a writer that is off, the link to its page stays but loses its text, and the percentage
  // cell is empty. The 55 stored for biw must not show, as it is no current figure when nbiw is 0.
  const std::string biw =
      "    <td width=12% align=\"right\">" + page_link("5000", "nbiw") +
      "BIW</a>:\n    <td width=1%>\n    <td width=6%><font color=\"#0000ff\">off</font>\n"
      "    <td width=6%>\n    <td width=30% align=\"right\">" + page_link("5000", "biw") +
      "</a>\n    <td width=1%>\n    <td width=7%><font color=\"#0000ff\"></font>\n"
      "    <td width=1%>\n    <td width=32%>\n  </tr>\n";
  EXPECT_TRUE(holds(body, biw)) << body;
  EXPECT_TRUE(holds(body, "<font color=\"#0000ff\">ON</font>\n    <td width=6%>\n"
                          "    <td width=30% align=\"right\">" + page_link("5000", "aiw") +
                          "written by AIW:</a>\n    <td width=1%>\n    <td width=7%><font "
                          "color=\"#0000ff\">12.5%</font>\n"));
  // The bar is left out as well, which "(none)" stands for.
  EXPECT_EQ(bar_of(body, "biw"), "(none)");
}

TEST(DbIndexPage, ValuesOfMissingFiles) {
  DbHome h("[localhost]\n[localhost:5000]\n");
  h.store("localhost", "5000", "dbuptime", "60", "");
  std::string body = h.body("host=localhost&service=5000");
  // A missing file reads as zero and drops no row. Two forms of zero are expected: counts and the
  // bi and ai sizes give 0, while the totals of database size, buffers and locks give 0.00.
  const std::pair<const char*, const char*> values[] = {
      {"total", "0"}, {"users", "0"}, {"SELF", "0"}, {"REMC", "0"},
      {"bi size", "0"}, {"ai size", "0"}, {"db size", "0.00"},
      {"buffers", "0.00"}, {"locks", "0.00"},
  };
  for (const auto& [label, want] : values) EXPECT_EQ(value_after(body, label), want) << label;
  EXPECT_TRUE(holds(body, "<b>hits</b>\n    <td width=1%>\n    <td width=7%><font "
                          "color=\"#0000ff\">0.0%</font>\n"));
  // A missing count of writers is the same as none running, so all three rows say off, and no
  // "written by" label remains.
  EXPECT_EQ(count_of(body, "<font color=\"#0000ff\">off</font>"), 3u);
  EXPECT_EQ(count_of(body, "written by"), 0u);
  // With neither a size nor a total the bar is still drawn, with nothing filled.
  EXPECT_EQ(bar_of(body, "dbsize"),
            "width=202&height=9&val=0&refresh=300&border=000000&fg=0000ff&bg=8fffff");
}

TEST(DbIndexPage, SectionsAndTables) {
  // The open port is needed for the last block of the page, which appears only with a broker that
  // answers.
  tqtest::Listener broker;
  const std::string s = broker.word();
  DbHome h("[localhost]\n[localhost:" + s + "]\ndbdesc=orders\n");
  h.store("localhost", s, "dbuptime", "60", "");
  std::string body = h.body("host=localhost&service=" + s);
  // The identification comment opens the first section.
  EXPECT_TRUE(holds(body, "<br>\n<hr>\n<br>\n<!-- database orders (host localhost, service " + s +
                              ") -->\n\n<!-- database connections -->\n\n<table border=0 "
                              "cellpadding=0 cellspacing=0 width=96%>\n  <tr align=\"left\">\n"
                              "    <td width=1%>\n    <td width=35%>" +
                              page_link(s, "dbconnects") + "Database connections</a>\n"));
  const char* comments[] = {"database connections", "database size and used space",
                            "generation number of AI extent", "database cache", "locking table",
                            "PROGRESS writers", "database i/o", "database transactions",
                            "database record access", "database index access",
                            "database checkpoint information", "database waits",
                            "database uptime"};
  std::size_t at = 0;
  for (const char* c : comments) {
    // Each heading comment must be followed directly by a table, so a section that opens without a
    // table of its own fails here even if its comment is in place.
    std::size_t p = body.find(std::string("\n<!-- ") + c + " -->\n\n<table ");
    EXPECT_NE(p, std::string::npos) << c;
    EXPECT_GT(p, at) << c;
    at = p;
  }
  // Rows of one table number share a table: 2 + 2 + 1 + 1 + 1 + 2 + 2 + 1 + 2 + 2 + 1 + 1 + 1,
  // then the two of the current information.
  EXPECT_EQ(count_of(body, "<table border=0 cellpadding=0 cellspacing=0 width=96%>"), 21u);
  // The last cell of the index access section has to close both its row and its table, or the next
  // section would end up nested in it.
  EXPECT_TRUE(holds(body, page_link(s, "indexd") + "Delete</a>\n  </tr>\n</table>\n"));
  EXPECT_TRUE(holds(body, "\n<!-- current database information -->\n\n<table border=0 "
                          "cellpadding=0 cellspacing=0 width=96%>\n  <tr><td>&nbsp;</tr>\n  "
                          "<tr><td>&nbsp;<td><hr></tr>\n  <tr align=\"left\">\n    <td width=1%>\n"
                          "    <td width=99%><b>Current PROGRESS database information</b>:\n  "
                          "</tr>\n</table>\n<table border=0 cellpadding=0 cellspacing=0 "
                          "width=96%>\n  <tr align=\"left\">\n    <td width=4%>\n    <td "
                          "width=96%>" + page_link(s, "_dbinfo") + "Database status report</a>\n"));
}

}  // namespace
}  // namespace tq::show
