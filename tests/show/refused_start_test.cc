// A viewer that cannot start inside a web server still answers: status 500
// and a page that points at the server's logs (a graph request: the error
// image), with the reason in those logs alone.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "cgi_helpers.h"

namespace tq::show {
namespace {

namespace fs = std::filesystem;
using testing::CgiResult;
using testing::split_response;
using testing::TestHome;

struct Refusal {
  const char* name;
  std::function<void(const TestHome&)> make;  // breaks the home
  std::string reason;                         // the start of the logged reason
};

// A flag directory of `mode` that the configuration names.
void flags_of_mode(const TestHome& t, mode_t mode) {
  t.write("trelvix.ini", "[:system:]\nflagdir=" + t.flags() + "\n[h1]\nostype=linux\n");
  fs::create_directories(t.flags());
  ::chmod(t.flags().c_str(), mode);
}

std::vector<Refusal> refusals(const TestHome& h) {
  return {
      {"no configuration", [](const TestHome& t) { fs::remove(t.dir() + "/trelvix.ini"); },
       "tqshow: ERROR: no config files found in ("},
      {"configuration that cannot be read",
       [](const TestHome& t) { t.write("trelvix.ini", "[h1]\n<script>\n"); },
       "tqshow: ERROR: no config files found in ("},
      {"flag directory others may write",
       [](const TestHome& t) { flags_of_mode(t, 0777); },
       "tqshow: ERROR: refusing flag directory: " + h.flags() + " is writable by others (mode 0777)"},
      {"flag directory others may write, sticky",
       [](const TestHome& t) { flags_of_mode(t, 01777); },
       "tqshow: ERROR: refusing flag directory: " + h.flags() + " is writable by others (mode 1777)"},
      {"flag directory that cannot be made",
       [](const TestHome& t) {
         t.write("blocker", "");
         t.write("trelvix.ini", "[:system:]\nflagdir=" + t.dir() + "/blocker/flags\n[h1]\n");
       },
       "tqshow: ERROR: could not create flag directory: mkdir "},
  };
}

TEST(RefusedStart, PageOrImageWithStatus500AndTheReasonInTheLog) {
  const struct {
    const char* query;
    const char* type;
  } requests[] = {
      {"", "text/html; charset=iso-8859-1"},
      {"host=h1", "text/html; charset=iso-8859-1"},
      {"host=h1&page=cpu&graph=daily", "image/gif"},
  };
  TestHome names("");
  for (const Refusal& c : refusals(names)) {
    for (const auto& q : requests) {
      SCOPED_TRACE(std::string(c.name) + " ?" + q.query);
      TestHome h("");
      // The reasons name the paths of `names`; each case breaks a home of its own.
      std::string reason = c.reason;
      for (std::size_t p; (p = reason.find(names.dir())) != std::string::npos;)
        reason.replace(p, names.dir().size(), h.dir());
      c.make(h);
      CgiResult r = h.get(q.query);
      EXPECT_EQ(r.status, 1);
      auto [head, body] = split_response(r.out);
      EXPECT_EQ(head.rfind("Status: 500 Internal Server Error\nContent-Type: " +
                               std::string(q.type) + "\n", 0),
                0u)
          << head;
      if (std::string(q.type) == "image/gif") {
        EXPECT_EQ(body.rfind("GIF8", 0), 0u);
      } else {
        EXPECT_NE(body.find("The viewer could not start. The reason is in the web server&#39;s "
                            "logs."),
                  std::string::npos)
            << body;
        EXPECT_EQ(body.substr(body.size() - 16), "</body>\n</html>\n");
        // Nothing of the server on the page: no path, no reason.
        for (const std::string& secret : {h.dir(), std::string("flag"), std::string("config"),
                                          std::string("mkdir"), std::string("writable")})
          EXPECT_EQ(body.find(secret), std::string::npos) << secret;
      }
      // One dated line that names the request, as the viewer's other lines.
      const std::string err = testing::undated(r.err);
      EXPECT_NE(err.find(reason), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(std::string(" [host ") + (q.query[0] ? "h1" : "-")),
                std::string::npos)
          << r.err;
    }
  }
}

// From a shell the viewer still says why on standard error and writes no
// page.
TEST(RefusedStart, FromAShellNoPage) {
  TestHome h("");
  flags_of_mode(h, 0777);
  CgiResult r = testing::run_program(h.program(), {}, {{"TRELVIX", h.dir()}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(testing::undated(r.err).find("tqshow: ERROR: refusing flag directory: "),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace tq::show
