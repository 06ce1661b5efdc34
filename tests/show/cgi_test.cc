#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <regex>
#include <sstream>

#include "cgi_helpers.h"
#include "tests/support/machine.h"

namespace tq::show {
namespace {

using testing::CgiResult;
using testing::split_response;
using testing::TestHome;

std::string basic_ini(const std::string& flags) {
  return "[:system:]\nflagdir=" + flags + "\n[h1]\nostype=linux\nifs=eth0\n[h1:5000]\n";
}

class Cgi : public ::testing::Test {
 protected:
  Cgi() : home_("") { home_.write("trelvix.ini", basic_ini(home_.flags())); }
  TestHome home_;
};

TEST_F(Cgi, NotFoundHeaderBlock) {
  CgiResult r = home_.get("x=1");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  auto [head, body] = split_response(r.out);
  std::regex block(
      "Status: 404 Not Found\n"
      "Content-Type: text/html; charset=iso-8859-1\n"
      "Pragma: no-cache\n"
      "Cache-Control: no-cache\n"
      "Date: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} GMT\n"
      "Expires: [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9:]{8} GMT\n");
  EXPECT_TRUE(std::regex_match(head, block)) << head;
  EXPECT_EQ(body.rfind("<html>\n<!-- Trelvix version 1.04\n", 0), 0u);
  EXPECT_NE(body.find("<title>Trelvix - URL not found!</title>"), std::string::npos);
  EXPECT_NE(body.find("    x='1' \n"), std::string::npos);
  EXPECT_EQ(body.substr(body.size() - 16), "</body>\n</html>\n");
}

// Every echoed value is escaped, whatever the request holds.
TEST_F(Cgi, HostileQueries) {
  struct Case {
    const char* name;
    std::string query;
    std::vector<std::string> must_have;
    std::vector<std::string> must_not_have;
  };
  const std::string long_value(100000, 'A');
  const Case cases[] = {
      {"script in host", "host=%3Cscript%3Ealert(1)%3C/script%3E&page=load",
       {"Host: <b>&lt;script&gt;alert(1)&lt;/script&gt;</b>", "<title>Trelvix - Host not found!"},
       {"<script>"}},
      {"%u escapes", "host=%u003cimg%20src=x%20onerror=alert(1)%u003e",
       {"Host: <b>&lt;img src=x onerror=alert(1)&gt;</b>"}, {"<img src=x"}},
      {"quotes and ampersand", "zz=%22%27%26&a=%3E",
       {"a='&gt;' zz='&quot;&#39;&amp;' "}, {"zz='\"", "'''"}},
      {"path traversal", "host=..%2F..%2F..%2Fetc&page=passwd",
       {"Host: <b>../../../etc</b>", "<title>Trelvix - Host not found!"}, {"root:", "passwd"}},
      {"NUL in a value", "host=h1%00&page=load", {"Host: <b>h1&#65533;</b>"},
       {std::string("h1\0", 3)}},
      {"repeated keys", "page=a&page=b&service=s",
       {"page='a&#65533;b' service='s' "}, {std::string("a\0b", 3)}},
      {"keyword list", "%3Cb%3E", {"keywords='&lt;b&gt;' "}, {"<b>'"}},
      // Line ends stay in the body; they never reach the header block.
      {"line ends", "host=a%0D%0AStatus:%20200", {"Host: <b>a\r\nStatus: 200</b>"}, {"\nStatus: 200\n"}},
      {"over-long value", "host=" + long_value, {"Host: <b>" + long_value + "</b>"}, {}},
      {"graph without page", "graph=daily&host=%3Ch%3E", {"Trelvix - Host not found!", "Host: <b>&lt;h&gt;</b>"},
       {"<h>"}},
  };
  for (const auto& c : cases) {
    CgiResult r = home_.get(c.query);
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(r.out.rfind("Status: 404 Not Found\n", 0), 0u) << c.name;
    for (const auto& s : c.must_have) EXPECT_NE(r.out.find(s), std::string::npos) << c.name << ": " << s;
    for (const auto& s : c.must_not_have) EXPECT_EQ(r.out.find(s), std::string::npos) << c.name << ": " << s;
  }
}

TEST_F(Cgi, OverLongPostBodyIsCut) {
  std::string body = "zz=" + std::string(200 * 1024, 'b');
  CgiResult r = testing::run_program(
      home_.program(), {},
      {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", std::to_string(body.size())},
       {"SCRIPT_FILENAME", home_.program()}},
      body);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("zz='" + std::string(64 * 1024 - 3, 'b') + "' "), std::string::npos);
  EXPECT_EQ(r.out.find(std::string(64 * 1024 - 2, 'b')), std::string::npos);
}

TEST_F(Cgi, CommandLineIsIgnoredInAWebServer) {
  CgiResult r = testing::run_program(
      home_.program(), {"-help"},
      {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", "a=1"}, {"SCRIPT_FILENAME", home_.program()}});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("    a='1' \n"), std::string::npos);
  EXPECT_EQ(r.out.find("Usage"), std::string::npos);
}

TEST_F(Cgi, CommandLineOutsideAWebServer) {
  CgiResult help = testing::run_program(home_.program(), {"-HELP"}, {});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find(" Usage: tqshow [-help]\n\n"), std::string::npos);
  CgiResult r = testing::run_program(home_.program(), {"host=H", "page=x\\&y"},
                                     {{"TRELVIX", home_.dir()}});
  EXPECT_EQ(r.status, 0);
  // An unknown host is named alone, whatever page was asked for.
  EXPECT_NE(r.out.find("Host: <b>H</b>\n\n"), std::string::npos);
  EXPECT_NE(r.out.find("<title>Trelvix - Host not found!</title>"), std::string::npos);
}

TEST(CgiStartup, FailuresAndWarnings) {
  TestHome h("");
  struct Case {
    const char* name;
    std::string ini;
    bool cgi;
    int status;
    std::string out_prefix;  // what stdout begins with (in a web server: the refusal)
    std::string err;         // stderr exactly
  };
  const std::string ini = h.dir() + "/trelvix.ini";
  const std::string refused = "Status: 500 Internal Server Error\nContent-Type: text/html";
  std::string blocker = h.dir() + "/blocker";
  h.write("blocker", "");
  const Case cases[] = {
      {"undefined host", "[:system:]\nflagdir=" + h.flags() + "\n[db9:5000]\n", true, 1, refused,
       "tqshow: ERROR: " + ini + ": [db9:5000]: host db9 is not yet defined\n"},
      {"flag directory cannot be made", "[:system:]\nflagdir=" + blocker + "/f\n[h]\n", true, 1,
       refused, "tqshow: ERROR: could not create flag directory: mkdir " + blocker + ": File exists\n"},
      {"flag directory is a link", "[:system:]\nflagdir=" + h.dir() + "/icons-link\n[h]\n", true, 1,
       refused, "tqshow: ERROR: refusing flag directory: " + h.dir() + "/icons-link is a symbolic link\n"},
      {"mal-formed line in a web server", "[h]\n<script>\n", true, 1, refused,
       "tqshow: WARNING: could not read " + ini + ": Line 2 in file " + ini +
           " is mal-formed: <script>\n"},
      {"mal-formed line from a shell", "[h]\n<script>\n", false, 1,
       "tqshow: WARNING: could not read " + ini + ": Line 2 in file " + ini +
           " is mal-formed: <script>\n",
       ""},
  };
  std::filesystem::create_directory_symlink(h.dir() + "/icons", h.dir() + "/icons-link");
  for (const auto& c : cases) {
    h.write("trelvix.ini", c.ini);
    std::map<std::string, std::string> env = {{"TRELVIX", h.dir()}, {"HOME", h.dir()}};
    if (c.cgi) env["REQUEST_METHOD"] = "GET";
    CgiResult r = testing::run_program(h.program(), {}, env);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out.substr(0, c.out_prefix.size()), c.out_prefix) << c.name;
    if (c.status != 0 && c.out_prefix.empty()) {
      EXPECT_EQ(r.out, "") << c.name;
    }
    // The mal-formed cases end in "no config files found" when nothing else exists.
    EXPECT_EQ(testing::undated(r.err).substr(0, c.err.size()), c.err) << c.name;
  }
}

// The viewer in a web server whose first candidate, <home>/tqshow.ini, is
// made by `make`; trelvix.ini beside it is good. `words` go before the
// program (to run it as another user).
CgiResult with_first_candidate(const TestHome& h, const std::function<void(const std::string&)>& make,
                               std::vector<std::string> words = {}) {
  h.write("trelvix.ini", basic_ini(h.flags()));
  make(h.dir() + "/tqshow.ini");
  std::string prog = h.program();
  if (!words.empty()) {
    prog = words[0];
    words.erase(words.begin());
    words.push_back(h.program());
  }
  return testing::run_program(prog, words,
                              {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", ""}, {"TRELVIX", h.dir()}});
}

std::string startup_warning(const TestHome& h, const std::string& reason) {
  return "tqshow: WARNING: could not read " + h.dir() + "/tqshow.ini: " + reason + "\n";
}

// A candidate that gives no configuration is named in the web server's
// logs with the reason, and the next candidate serves the request. A huge
// one is refused by its size, unread.
TEST(CgiStartup, CandidateThatGivesNoConfigurationIsNamedWithItsReason) {
  using namespace std::string_literals;
  namespace fs = std::filesystem;
  const struct {
    const char* what;
    std::function<void(const std::string&)> make;
    std::string reason;
  } cases[] = {
      {"a directory", [](const std::string& f) { fs::create_directory(f); }, "is a directory"},
      {"empty", [](const std::string& f) { std::ofstream(f) << ""; }, "is empty"},
      {"binary", [](const std::string& f) { std::ofstream(f) << "\x7f" "ELF\0\0"s; },
       "is not text (a NUL byte at offset 4)"},
      {"over 16 MiB",
       [](const std::string& f) {
         std::ofstream(f) << "[h1]\n";
         fs::resize_file(f, (16u << 20) + 1);
       },
       "is larger than 16 MiB (16777217 bytes), not read"},
      {"no section first", [](const std::string& f) { std::ofstream(f) << "\n\nflagdir = /tmp\n"; },
       "no section header before line 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TestHome h("");
    const CgiResult r = with_first_candidate(h, c.make);
    const std::string said = startup_warning(h, c.reason);
    EXPECT_EQ(testing::undated(r.err).substr(0, said.size()), said) << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("h1"), std::string::npos) << r.out.substr(0, 500);
  }
}

TEST(CgiStartup, UnreadableCandidateIsNamedWithItsReason) {
  TQ_NEED(tqtest::cannot_be_refused_a_file());
  TestHome h("");
  ::chmod(h.dir().c_str(), 0755);
  const CgiResult r = with_first_candidate(
      h,
      [](const std::string& f) {
        std::ofstream(f) << "[h1]\n";
        std::filesystem::permissions(f, std::filesystem::perms::none);
      },
      tqtest::refused_user_words());
  // What follows as another user (no flag directory it may make) differs.
  const std::string said = startup_warning(h, "Permission denied");
  EXPECT_EQ(testing::undated(r.err).substr(0, said.size()), said) << r.err;
}

// Inside a web server every request would repeat a configuration's
// warnings: they are said by the first request that reads it, and again
// once it changes.
TEST(CgiStartup, NamelessEnvItemsAreWarnedOfOncePerConfiguration) {
  TestHome h("");
  const auto configure = [&h](const std::string& more) {
    h.write("trelvix.ini", "[:system:]\nflagdir=" + h.flags() +
                               "\n[h1]\nENV=<<EOT\nA=1\n =secret\nEOT\n" + more);
  };
  const std::string warning =
      "tqshow: WARNING: " + h.dir() + "/trelvix.ini: [h1]: ENV item 2 has no name; left out\n";
  const auto warned = [&h] {
    CgiResult r = h.get("x=1");
    EXPECT_EQ(r.status, 0);
    return testing::undated(r.err);
  };
  configure("");
  EXPECT_EQ(warned(), warning);
  EXPECT_EQ(warned(), "");
  configure("ostype=linux\n");
  EXPECT_EQ(warned(), warning);
  EXPECT_EQ(warned(), "");
  // A record that is no regular file of ours is never written through nor
  // believed: the warnings then come with every request, and what it is.
  const std::string marker = h.flags() + "/tqshow.warned";
  std::filesystem::remove(marker);
  h.write("elsewhere", "kept\n");
  std::filesystem::create_symlink(h.dir() + "/elsewhere", marker);
  const passwd* me = ::getpwuid(::geteuid());
  ASSERT_NE(me, nullptr);
  const std::string refused = "tqshow: ERROR: refusing " + marker +
                              ": a symbolic link owned by " + me->pw_name + "\n";
  EXPECT_EQ(warned(), warning + refused);
  EXPECT_EQ(warned(), warning + refused);
  std::ifstream in(h.dir() + "/elsewhere");
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "kept");
}

// A key that no program reads and a number setting with more after its
// number (read by that number) reach the web server's log once per
// configuration, as the other start-up warnings do; a host whose switch is
// misspelt stays on.
TEST(CgiStartup, TyposAreWarnedOfOncePerConfiguration) {
  TestHome h("");
  const std::string ini = h.dir() + "/trelvix.ini";
  h.write("trelvix.ini", "[:system:]\nflagdir=" + h.flags() +
                             "\n[:graph:]\nwidth = 500px\n[h1]\nactve = no\n");
  const std::string warning =
      "tqshow: WARNING: " + ini +
      " line 6: key `actve` in [h1] is read by no program; did you mean `active`?\n"
      "tqshow: WARNING: " + ini + " line 4: width '500px' read as 500\n";
  CgiResult first = h.get("");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(testing::undated(first.err), warning);
  EXPECT_NE(first.out.find("h1"), std::string::npos);
  CgiResult second = h.get("");
  EXPECT_EQ(testing::undated(second.err), "");
}

// A configuration from before: the polling interval's leading number sets
// the pages' refresh, a probe timeout with a unit is its number; each value
// is told once per configuration, not per host or per request.
TEST(CgiStartup, NumbersWithTextAfterThemAreReadByTheirLeadingNumber) {
  TestHome h("");
  const std::string ini = h.dir() + "/trelvix.ini";
  h.write("trelvix.ini", "[:system:]\nflagdir=" + h.flags() +
                             "\npolling_interval = 10min\n[:default:]\ntimeout = 3s\n"
                             "[127.0.0.7]\n[127.0.0.8]\n");
  CgiResult first = h.get("host=127.0.0.7");
  EXPECT_EQ(first.status, 0);
  EXPECT_NE(split_response(first.out).first.find("\nRefresh: 600\n"), std::string::npos)
      << first.out;
  EXPECT_EQ(testing::undated(first.err),
            "tqshow: WARNING: " + ini + " line 3: polling_interval '10min' read as 10\n"
            "tqshow: WARNING: " + ini + " line 5: timeout '3s' read as 3\n");
  CgiResult second = h.get("");
  EXPECT_EQ(testing::undated(second.err), "");
}

// Many keys that no program reads: twenty named, then one line counts the
// rest, in the web server's log once per configuration.
TEST(CgiStartup, ManyUnreadKeysAreNamedUpToTwentyAndCounted) {
  TestHome h("");
  const std::string ini = h.dir() + "/trelvix.ini";
  std::string text = "[:system:]\nflagdir=" + h.flags() + "\n[h1]\n", want;
  for (int i = 0; i < 25; ++i) {
    text += "nokey" + std::to_string(i) + " = 1\n";
    if (i < 20)
      want += "tqshow: WARNING: " + ini + " line " + std::to_string(i + 4) + ": key `nokey" +
              std::to_string(i) + "` in [h1] is read by no program\n";
  }
  want += "tqshow: WARNING: " + ini +
          ": 5 more keys or sections are read by no program; only the first 20 are named\n";
  h.write("trelvix.ini", text);
  CgiResult first = h.get("");
  EXPECT_EQ(first.status, 0);
  EXPECT_EQ(testing::undated(first.err), want);
  EXPECT_EQ(testing::undated(h.get("").err), "");
}

}  // namespace
}  // namespace tq::show

namespace tq::show {
namespace {

std::vector<std::string> said_lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream ss(text);
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

// Runs the viewer as a web server would, with its standard error sent
// where `redirect` says ("2>&-", "2>/dev/full").
CgiResult get_with_stderr(const TestHome& h, const std::string& redirect) {
  return testing::run_program("/bin/sh", {"-c", "exec \"$0\" " + redirect, h.program()},
                              {{"REQUEST_METHOD", "GET"},
                               {"QUERY_STRING", ""},
                               {"SCRIPT_FILENAME", h.program()},
                               {"HOME", h.dir()}});
}

// The marker that keeps the warnings to once per configuration is written
// only once they were written: a request whose standard error was closed
// or full (or /dev/null) left them unsaid until the configuration changed.
TEST(CgiStartup, WarningsThatCouldNotBeWrittenAreSaidByTheNextRequest) {
  TestHome h("");
  const std::string ini = h.dir() + "/trelvix.ini";
  h.write("trelvix.ini", "[:system:]\nflagdir=" + h.flags() + "\n[h1]\nactve = no\n");
  const std::string warning = "tqshow: WARNING: " + ini +
                              " line 4: key `actve` in [h1] is read by no program; did you "
                              "mean `active`?\n";
  for (const char* redirect : {"2>&-", "2>/dev/full", "2>/dev/null"}) {
    SCOPED_TRACE(redirect);
    const CgiResult lost = get_with_stderr(h, redirect);
    EXPECT_EQ(lost.status, 0);
    EXPECT_NE(lost.out.find("h1"), std::string::npos);
    EXPECT_EQ(testing::undated(h.get("").err), warning);
    EXPECT_EQ(testing::undated(h.get("").err), "");
    h.write("trelvix.ini", "[:system:]\nflagdir=" + h.flags() + "\n[h1]\nactve = no\n\n");
  }
}

// A key set twice is named at the line whose value is used; a typo among
// many keys of the site's own is named before them.
TEST(CgiStartup, WarningsNameTheValueUsedAndTyposFirst) {
  TestHome h("");
  const std::string ini = h.dir() + "/trelvix.ini";
  std::string text = "[:system:]\nflagdir=" + h.flags() +
                     "\npolling_interval = 5min\npolling_interval = 10min\n[h1]\n";
  for (int i = 1; i <= 25; ++i) text += "site_note" + std::to_string(i) + " = rack\n";
  text += "remuserr = monitor\n";
  h.write("trelvix.ini", text);
  const CgiResult r = h.get("host=h1");
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> said = said_lines(testing::undated(r.err));
  ASSERT_EQ(said.size(), 22u) << r.err;
  EXPECT_EQ(said[0], "tqshow: WARNING: " + ini +
                         " line 31: key `remuserr` in [h1] is read by no program; did you mean "
                         "`remuser`?");
  EXPECT_EQ(said[1], "tqshow: WARNING: " + ini +
                         " line 6: key `site_note1` in [h1] is read by no program");
  EXPECT_EQ(said[20], "tqshow: WARNING: " + ini +
                          ": 6 more keys or sections are read by no program; only the first 20 "
                          "are named");
  EXPECT_EQ(said[21], "tqshow: WARNING: " + ini + " line 4: polling_interval '10min' read as 10");
  EXPECT_NE(split_response(r.out).first.find("\nRefresh: 600\n"), std::string::npos);
}

// Every time of the viewer is finite: a value beyond its range gets its
// WARNING and the default (the pages refreshed every 10^12 s), and a
// request's CONTENT_LENGTH of "inf" is bounded before it is converted.
TEST(CgiStartup, TimesBeyondTheirRangeTakeTheDefault) {
  TestHome h("");
  const std::string ini = h.dir() + "/trelvix.ini";
  h.write("trelvix.ini", "[:system:]\nflagdir=" + h.flags() +
                             "\npolling_interval = 1e400\nrefresh = 1e400\n"
                             "report_timeout = 1e400\n[h1]\n");
  const CgiResult main_index = h.get("");
  EXPECT_EQ(main_index.status, 0);
  EXPECT_EQ(testing::undated(main_index.err),
            "tqshow: WARNING: " + ini +
                ": polling interval '1e400' is out of range (at most 1440 minutes), taking 5\n"
                "tqshow: WARNING: " + ini +
                ": [:system:] refresh '1e400' is more than 86400 seconds; taking 300\n"
                "tqshow: WARNING: " + ini +
                ": [:system:] report_timeout '1e400' is no number of seconds above 0 up to "
                "86400; taking 120\n");
  EXPECT_NE(split_response(main_index.out).first.find("\nRefresh: 300\n"), std::string::npos)
      << main_index.out;
  const CgiResult host = h.get("host=h1");
  EXPECT_NE(split_response(host.out).first.find("\nRefresh: 300\n"), std::string::npos)
      << host.out;

  const std::string body = "zz=" + std::string(70000, 'b');
  for (const char* length : {"inf", "1e400", "-inf", "nan"}) {
    SCOPED_TRACE(length);
    const CgiResult r = testing::run_program(
        h.program(), {},
        {{"REQUEST_METHOD", "POST"}, {"CONTENT_LENGTH", length}, {"SCRIPT_FILENAME", h.program()}},
        body);
    EXPECT_EQ(r.status, 0) << r.err;
    const bool whole = std::string(length) == "inf" || std::string(length) == "1e400";
    EXPECT_EQ(r.out.find("zz='" + std::string(64 * 1024 - 3, 'b') + "' ") != std::string::npos,
              whole)
        << r.out.substr(0, 300);
  }
}

}  // namespace
}  // namespace tq::show
