// The viewer behind lighttpd, as scripts/viewer-server serves it, checked
// with curl and with a headless browser.
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "browser.h"

namespace tq::show {
namespace {

using testing::CgiResult;
using testing::run_program;
using testing::TestHome;
using testing::free_port;

std::string script() { return std::string(TQ_SOURCE_DIR) + "/scripts/viewer-server"; }

// One server serves the whole suite: it starts before the first test and stops after the last. The
// tests share its home, port and configuration, so a test that changed them would affect the
// others.
class Server : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home_ = new TestHome("");
    // h1 is the one host configured, which makes host=nowhere an unknown host. The text "flagdir="
    // also serves a later test as the mark of a leaked configuration file.
    home_->write("trelvix.ini", "[:system:]\nflagdir=" + home_->flags() + "\n[h1]\nostype=linux\n");
    port_ = std::to_string(free_port());
    CgiResult r = run_program("/bin/sh", {script(), "start", home_->dir(), port_}, {{"PATH", "/usr/sbin:/usr/bin:/bin"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Reached only after a successful start, since the assertion above leaves the function on
    // failure.
    base_ = "http://127.0.0.1:" + port_;
  }
  static void TearDownTestSuite() {
    // Stopping takes the same directory and port as starting, so it has to come before home_ is
    // deleted.
    run_program("/bin/sh", {script(), "stop", home_->dir(), port_}, {{"PATH", "/usr/sbin:/usr/bin:/bin"}});
    delete home_;
  }
  static CgiResult curl(std::vector<std::string> args) {
    // The common options go in front of the caller's. The time limit keeps a hung server from
    // blocking the suite, and the noproxy option makes curl go straight to the loopback address
    // whatever proxy is set.
    args.insert(args.begin(), {"-s", "--max-time", "20", "--noproxy", "*"});
    return run_program("/usr/bin/curl", args, {});
  }

  static TestHome* home_;
  static std::string port_, base_;
};

TestHome* Server::home_ = nullptr;
std::string Server::port_, Server::base_;

std::string header(const std::string& response, const std::string& name) {
  std::smatch m;
  // The name goes into the pattern as it stands, so it must hold no regex characters. The line
  // break in front ties the match to the start of a header line; a missing header and an empty
  // value both give "".
  std::regex re("\r\n" + name + ": ([^\r]*)\r\n", std::regex::icase);
  return std::regex_search(response, m, re) ? m[1].str() : "";
}

TEST_F(Server, NotFoundThroughTheServer) {
  for (const char* method : {"-i", "-I"}) {  // GET and HEAD
    CgiResult r = curl({method, base_ + "/trelvix?host=nowhere"});
    EXPECT_EQ(r.out.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << method << r.out;
    EXPECT_EQ(header(r.out, "Content-Type"), "text/html; charset=iso-8859-1");
    EXPECT_EQ(header(r.out, "Refresh"), "");
    EXPECT_EQ(header(r.out, "Pragma"), "no-cache");
    // regex_match must cover the whole value, so a missing header, read as an empty string, fails
    // as well.
    const std::regex date("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT");
    EXPECT_TRUE(std::regex_match(header(r.out, "Date"), date)) << header(r.out, "Date");
    EXPECT_TRUE(std::regex_match(header(r.out, "Expires"), date));
  }
  // A HEAD answer carries no body, so the page text is checked with a GET of its own.
  CgiResult body = curl({base_ + "/trelvix?host=nowhere"});
  EXPECT_NE(body.out.find("Host: <b>nowhere</b>"), std::string::npos);
}

TEST_F(Server, PostRequest) {
  // The data option turns the request into a POST with a form body. The encoded angle brackets of
  // the service are decoded on the way in and must come back as HTML entities.
  CgiResult r = curl({"-i", "--data", "page=p&service=%3Cs%3E", base_ + "/trelvix"});
  EXPECT_EQ(r.out.rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_NE(r.out.find("page='p' service='&lt;s&gt;' "), std::string::npos);
}

TEST_F(Server, IconsAreServed) {
  const std::pair<const char*, const char*> icons[] = {
      {"ok-big.gif", "image/gif"}, {"warning.gif", "image/gif"}, {"fail-big.gif", "image/gif"},
      {"error.gif", "image/gif"},  {"svceup.gif", "image/gif"},  {"svcedown.gif", "image/gif"},
      {"ok.gif", "image/gif"},     {"fail.gif", "image/gif"},    {"mail.gif", "image/gif"},
      {"main.gif", "image/gif"},   {"back.gif", "image/gif"},   {"tqlogo.gif", "image/gif"},  {"favicon.png", "image/png"},
      {"bg.jpg", "image/jpeg"},
  };
  for (const auto& [name, type] : icons) {
    CgiResult r = curl({"-i", base_ + "/tqicons/" + name});
    EXPECT_EQ(r.out.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << name;
    EXPECT_EQ(header(r.out, "Content-Type"), type) << name;
    std::string body = r.out.substr(r.out.find("\r\n\r\n") + 4);
    // type is a char pointer, so it is wrapped in a string to compare text and not addresses. The
    // first bytes of the body show that the content really has the declared format.
    const std::string magic = std::string(type) == "image/gif"   ? "GIF89a"
                              : std::string(type) == "image/png" ? "\x89PNG"
                                                                 : "\xff\xd8";
    EXPECT_EQ(body.rfind(magic, 0), 0u) << name;
  }
}

TEST_F(Server, NothingOutsideTheIconsAndTheProgram) {
  const char* paths[] = {"/tqicons/../trelvix.ini", "/tqicons/%2e%2e/trelvix.ini",
                         "/trelvix/../trelvix.ini", "/tqicons/", "/trelvix.ini",
                         "/bin/tqshow", "/tqicons/..%2ftrelvix.ini"};
  for (const char* p : paths) {
    // Without path-as-is curl would itself collapse "/../" before sending, and the server would
    // not see the plain dotted paths.
    CgiResult r = curl({"-i", "--path-as-is", base_ + p});
    // The three checks look for the text of the configuration file, the signature of a Linux
    // executable, and a success status at the very start of the response.
    EXPECT_EQ(r.out.find("flagdir="), std::string::npos) << p;
    EXPECT_EQ(r.out.find("ELF"), std::string::npos) << p;
    EXPECT_EQ(r.out.rfind("HTTP/1.1 200", 0), std::string::npos) << p;
  }
}

// What a browser makes of hostile requests: text, never markup.
TEST_F(Server, BrowserShowsHostileValuesAsText) {
  const std::string profile = home_->dir() + "/chromium-profile";
  auto dump = [&](const std::string& url) { return testing::browser_dump(profile, url); };
  CgiResult plain = dump(base_ + "/trelvix?page=load");
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("<title>Trelvix - URL not found!</title>"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("The requested URL was not found."), std::string::npos);
  EXPECT_NE(plain.out.find("page='load'"), std::string::npos);

  // The decoded page value holds an image with an error handler and a script, both of which would
  // change the document title if they ran. The title check below therefore also shows that neither
  // did.
  CgiResult hostile = dump(base_ +
                           "/trelvix?host=h1&page=%3Cimg%20src=x%20onerror=document.title=1%3E"
                           "%22%3E%3Cscript%3Edocument.title=2%3C/script%3E");
  ASSERT_EQ(hostile.status, 0) << hostile.err;
  const std::string& dom = hostile.out;
  EXPECT_NE(dom.find("<title>Trelvix - Page not found!</title>"), std::string::npos) << dom;
  EXPECT_NE(dom.find("Host: <b>h1</b>"), std::string::npos) << dom;
  // The browser writes its DOM back out with angle brackets in text as entities but a double quote
  // bare, hence the mixed form expected here.
  EXPECT_NE(dom.find("Page: <b>&lt;img src=x onerror=document.title=1&gt;\"&gt;&lt;script&gt;"
                     "document.title=2&lt;/script&gt;</b>"),
            std::string::npos)
      << dom;
  // A parsed image element would be written out with its attribute quoted, though the request had
  // no quotes. This form can thus come only from real markup.
  EXPECT_EQ(dom.find("<img src=\"x\""), std::string::npos);
  EXPECT_EQ(dom.find("<script>"), std::string::npos);
}

}  // namespace
}  // namespace tq::show
