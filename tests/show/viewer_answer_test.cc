// An answer that cannot reach anyone: the viewer's standard output closed,
// or a full disk under it. The request ends with status 1 and one line in
// the web server's log that says why, on every kind of page; before, each
// ended with 0 as if its answer had been sent.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cgi_helpers.h"
#include "graph_fixture.h"
#include "tests/support/launch.h"

namespace tq::show::testing {
namespace {

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ViewerAnswer, AnswerThatCannotBeWrittenEndsWithOne) {
  TestHome h("");
  h.write("trelvix.ini", "[:system:]\nflagdir=" + h.flags() +
                             "\n[localhost]\nostype=linux\nENV=PATH=/usr/bin:/bin\n"
                             "[localhost:5999]\ndbtype=progress\n");
  ASSERT_TRUE(fill_rrd(h.dir() + "/stats/localhost/load.rrd", std::time(nullptr), 86400));
  const struct {
    const char* what;
    const char* query;  // nullptr: the usage, on the command line
  } pages[] = {
      {"the main index", ""},
      {"a host index", "host=localhost"},
      {"a host page", "host=localhost&page=load"},
      {"a graph", "host=localhost&page=load&graph=d"},
      {"a live report", "host=localhost&page=_ps"},
      {"a database index", "host=localhost&service=5999"},
      {"a database page", "host=localhost&service=5999&page=dbusers"},
      {"the page that says there is none", "host=nowhere&page=load"},
      {"the usage", nullptr},
  };
  const struct {
    tqtest::Stream out;
    std::string why;
  } outputs[] = {{tqtest::file_stream("/dev/full"), "No space left on device"},
                 {tqtest::closed_stream(), "standard output is closed"}};
  for (const auto& p : pages) {
    SCOPED_TRACE(p.what);
    tqtest::Launch l;
    l.argv = {h.program()};
    l.env = {"HOME=" + h.dir(), "SCRIPT_FILENAME=" + h.program()};
    if (p.query)
      l.env.insert(l.env.end(), {"REQUEST_METHOD=GET", std::string("QUERY_STRING=") + p.query});
    else
      l.argv.push_back("-help");
    const std::string err = h.dir() + "/err";
    l.fds[2] = tqtest::file_stream(err);
    // Written, the page ends with 0.
    l.fds[1] = tqtest::file_stream(h.dir() + "/out");
    EXPECT_EQ(tqtest::launch(l).text(), "exit status 0") << text_of(err);
    for (const auto& o : outputs) {
      SCOPED_TRACE(o.why);
      std::remove(err.c_str());
      l.fds[1] = o.out;
      EXPECT_EQ(tqtest::launch(l).text(), "exit status 1");
      const std::string said = undated(text_of(err));
      EXPECT_NE(said.find("tqshow: ERROR: could not write the answer: " + o.why + "\n"),
                std::string::npos)
          << said;
    }
  }
}

}  // namespace
}  // namespace tq::show::testing
