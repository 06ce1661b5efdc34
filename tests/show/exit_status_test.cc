// What tqshow, tqdraw and tqbar return, case by case, against the EXIT
// STATUS sections of their manual pages.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "cgi_helpers.h"
#include "graph_fixture.h"
#include "tests/support/exit_statuses.h"

namespace tq::show {
namespace {

using testing::CgiResult;
using testing::TestHome;
using tqtest::ExitCase;

// The manual is read from the source tree, so the test needs no installed pages.
std::string page(const char* name) { return std::string(TQ_SOURCE_DIR) + "/man/" + name; }

// `program args` with standard output going to /dev/full (or, with
// `redirect`, where that sends it): nothing it writes there arrives.
int to_full_disk(const std::string& program, const std::string& args,
                 const std::map<std::string, std::string>& env = {},
                 const std::string& redirect = ">/dev/full") {
  // The shell takes the word after its command string as $0, so the program's path needs no
  // quoting; exec then puts the program in the shell's place, and the status is the program's own.
  // args is pasted in as it stands, so a caller must quote what the shell would split.
  return testing::run_program("/bin/sh", {"-c", "exec \"$0\" " + args + " " + redirect, program},
                              env)
      .status;
}

// The same with standard output closed.
int without_output(const std::string& program, const std::string& args,
                   const std::map<std::string, std::string>& env = {}) {
  // A write to a closed descriptor fails with EBADF, a different failure from the ENOSPC that
  // /dev/full gives, so both are worth a case.
  return to_full_disk(program, args, env, ">&-");
}

TEST(ExitStatus, ViewerReturnsWhatItsPageSays) {
  TestHome h("");
  const std::string system = "[:system:]\nflagdir=" + h.flags() + "\nUNIX_info=yes\n";
  const std::string hosts =
      "[127.0.0.1]\nostype=linux\n"
      "[127.0.0.23]\nostype=solaris\nremsh=/nonexistent/rsh\n"
      "[127.0.0.24]\nostype=solaris\nremsh=/bin/sh -c 'exit 7'\n";
  ASSERT_TRUE(testing::fill_rrd(h.dir() + "/stats/127.0.0.1/load.rrd", std::time(nullptr), 86400));
  // A file that is no RRD file where the graph's file should be.
  h.write("stats/127.0.0.1/cpu.rrd", "no RRD file\n");
  // The cases share one home directory and depend on their order, so each holds a function to run
  // later and not a status. The first writes the trelvix.ini that the following ones read, and the
  // unreadable configuration comes late because it replaces that file.
  const struct {
    const char* what;
    std::function<int()> run;
    const char* words;
  } cases[] = {
      {"the main index", [&] { return h.write("trelvix.ini", system + hosts), h.get("").status; },
       "the page was served"},
      {"a page that is not there", [&] { return h.get("host=nowhere&page=load").status; },
       "the page was served"},
      {"a graph", [&] { return h.get("host=127.0.0.1&page=load&graph=d").status; },
       "the page was served"},
      {"the usage",
       [&] { return testing::run_program(h.program(), {"-help"}, {{"HOME", h.dir()}}).status; },
       "the usage"},
      {"a report command that cannot be started",
       [&] { return h.get("host=127.0.0.23&page=_info").status; }, "the page stopped on an error"},
      {"a report command that fails",
       [&] { return h.get("host=127.0.0.24&page=_info").status; }, "report command that failed"},
      {"a graph that cannot be drawn",
       [&] { return h.get("host=127.0.0.1&page=cpu&graph=d").status; },
       "a graph that could not be drawn"},
      {"no configuration it can read",
       [&] { return h.write("trelvix.ini", "[h]\n<script>\n"), h.get("").status; },
       "could not start"},
      {"an answer that cannot be written",
       [&] {
         // The case before left a configuration that stops the viewer early; without this line the
         // run would end there and never reach its output.
         h.write("trelvix.ini", system + hosts);
         return to_full_disk(h.program(), "",
                             {{"REQUEST_METHOD", "GET"},
                              {"QUERY_STRING", ""},
                              {"SCRIPT_FILENAME", h.program()},
                              {"HOME", h.dir()}});
       },
       "the answer could not be written"},
  };
  std::vector<ExitCase> seen;
  // This is where the requests are made, in table order; the page is compared only after the last.
  for (const auto& c : cases) seen.push_back({c.what, c.run(), c.words});
  tqtest::expect_page_lists(page("tqshow.8"), seen);
}

TEST(ExitStatus, DrawingAndBarProgramsReturnWhatTheirPagesSay) {
  TestHome h("");
  const std::string rrd = h.dir() + "/load.rrd";
  ASSERT_TRUE(testing::fill_rrd(rrd, std::time(nullptr), 86400));
  const std::string draw = testing::tqdraw_path();
  // The DEF word must stay at index 2, because the missing-file case copies this list and replaces
  // that element.
  const std::vector<std::string> graph = {"--start", "end-1d", "DEF:l=" + rrd + ":ds0:AVERAGE",
                                          "LINE1:l#ff0000"};
  std::vector<std::string> missing = graph;
  missing[2] = "DEF:l=" + h.dir() + "/none.rrd:ds0:AVERAGE";
  std::string words;
  // Each word gets single quotes, since to_full_disk pastes the text into a shell command. This
  // holds only while no word contains a single quote itself.
  for (const std::string& w : graph) words += " '" + w + "'";
  const std::vector<ExitCase> drawn = {
      {"an image", testing::run_program(draw, graph, {}).status, "the image was written"},
      {"the usage", testing::run_program(draw, {"-help"}, {}).status, "the usage"},
      {"a missing RRD file", testing::run_program(draw, missing, {}).status,
       "the graph could not be drawn"},
      {"a full disk", to_full_disk(draw, words), "standard output could not be written"},
      {"no standard output", without_output(draw, words), "standard output could not be written"},
  };
  tqtest::expect_page_lists(page("tqdraw.8"), drawn);

  const std::string bar = std::string(TQ_BUILD_DIR) + "/tools/tqbar";
  // tqbar takes its input from the CGI environment, so the drawing cases pass no arguments and the
  // usage case passes no environment.
  const std::map<std::string, std::string> cgi = {{"REQUEST_METHOD", "GET"},
                                                  {"QUERY_STRING", "width=50&val=20"}};
  const std::vector<ExitCase> bars = {
      {"a bar", testing::run_program(bar, {}, cgi).status, "the image was written"},
      {"the usage", testing::run_program(bar, {"-help"}, {}).status, "the usage"},
      {"a full disk", to_full_disk(bar, "", cgi), "standard output could not be written"},
      {"no standard output", without_output(bar, "", cgi), "standard output could not be written"},
  };
  tqtest::expect_page_lists(page("tqbar.8"), bars);
}

}  // namespace
}  // namespace tq::show
