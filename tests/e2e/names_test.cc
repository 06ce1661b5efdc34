// The gatherers' name lookups under a name server that never ends them: it
// answers UDP with the truncated flag, which sends the system's resolver to
// TCP, and then accepts the connection and says nothing, so that the
// lookup itself would block for ever. Every lookup has command_timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "e2e_util.h"
#include "tests/support/names.h"

namespace {

using e2e::Home;

// Each word single-quoted for the shell that Home::run hands the line to.
std::string quoted(const std::vector<std::string>& words) {
  std::string line;
  for (const auto& w : words) {
    std::string q = "'";
    for (char c : w) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    line += (line.empty() ? "" : " ") + q + "'";
  }
  return line;
}

// A pass over a host whose name hangs ends once the lookup's deadline has
// passed, counts the host as down with one line naming it, and leaves no run
// file behind: the next pass runs too. Before the deadline existed the pass
// never ended and every later one met "another tqgather is running".
TEST(GatherNames, HangingLookupEndsAtTheCommandTimeout) {
  TQ_NEED(tqtest::cannot_make_names());
  for (const char* program : {"gather/tqgather", "gather/tqgather2"}) {
    SCOPED_TRACE(program);
    Home home;
    tqtest::NameWorld world(home.dir);
    ASSERT_TRUE(world.serve("truncate"));
    world.files("options timeout:1 attempts:1\n", "hosts: files dns\n", tqtest::hosts_file(true));
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir +
                                  "\ncommand_timeout = 2\n[hang.test]\nostype = linux\n");
    for (int pass = 0; pass < 2; ++pass) {
      const auto start = std::chrono::steady_clock::now();
      // A pass that hangs is killed well past what it should take.
      std::vector<std::string> words = {"-s", "KILL", "150", tqtest::NameWorld::unshare()};
      for (const auto& w : world.inside({e2e::build(program)})) words.push_back(w);
      auto r = home.run("/usr/bin/timeout", quoted(words));
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_EQ(r.status, 0) << r.out << r.err << home.read("trelvix.log");
      EXPECT_LT(seconds, 140);
      const auto log = e2e::undated(home.read("trelvix.log"));
      const std::string said = std::string(program).substr(7) +
                               ": ERROR: hang.test: the name lookup gave no answer within 2 s; "
                               "the name is taken as unknown";
      EXPECT_EQ(std::count(log.begin(), log.end(), said), pass + 1) << home.read("trelvix.log");
      EXPECT_EQ(std::count_if(log.begin(), log.end(),
                              [](const std::string& l) { return l.find("another") != l.npos; }),
                0)
          << home.read("trelvix.log");
    }
    EXPECT_FALSE(world.queries()["hang.test"].empty());
  }
}

}  // namespace
