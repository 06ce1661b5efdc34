// The gatherers' name lookups under a name server that never ends them: it
// answers UDP with the truncated flag, which sends the system's resolver to
// TCP, and then accepts the connection and says nothing, so that the
// lookup itself would block for ever. Every lookup has command_timeout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "e2e_util.h"
#include "tests/support/machine.h"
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

// A configuration of one host, `name`, whose lookups get 2 s.
void configure(const Home& home, const std::string& name) {
  home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir +
                                "\ncommand_timeout = 2\n[" + name + "]\nostype = linux\n");
}

// One pass of `program` inside the world's namespace, run through `as`
// (words that make it another user's), with `extra_env` (NAME=value words).
// A pass that hangs is killed well past what it should take.
e2e::Run pass_in(const Home& home, const tqtest::NameWorld& world, const std::string& program,
                 std::vector<std::string> as = {}, const std::string& extra_env = "") {
  std::vector<std::string> words = {"-s", "KILL", "150", tqtest::NameWorld::unshare()};
  as.push_back(e2e::build(program));
  for (const auto& w : world.inside(as)) words.push_back(w);
  const auto start = std::chrono::steady_clock::now();
  auto r = home.run("/usr/bin/timeout", quoted(words), extra_env);
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 140);
  EXPECT_EQ(r.status, 0) << r.out << r.err << home.read("trelvix.log");
  return r;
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
    configure(home, "hang.test");
    for (int pass = 0; pass < 2; ++pass) {
      pass_in(home, world, program);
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

// The environment word that turns the leak checker of a sanitizer build off,
// "" in other builds. The checker stops the program's threads from a thread
// of its own at the end, which a process that may start none cannot give
// it: the pass would end with the checker's error. Everything else is
// checked as before.
std::string without_leak_check() {
#ifdef TQ_SANITIZED
  const char* set = std::getenv("ASAN_OPTIONS");
  return quoted({std::string("ASAN_OPTIONS=") + (set && *set ? std::string(set) + ":" : "") +
                 "detect_leaks=0"});
#else
  return "";
#endif
}

// A pass that can start no thread (its user's process limit reached, as
// `ulimit -u` or systemd's TasksMax make it) never looks a name up without
// a deadline: each name waits until command_timeout for a thread, then is
// unknown with one line that says why. The name server, which would never
// answer, is never asked.
TEST(GatherNames, NoThreadForALookupEndsAtTheCommandTimeout) {
  TQ_NEED(tqtest::cannot_make_names());
  TQ_NEED(tqtest::cannot_limit_processes());
  for (const char* program : {"gather/tqgather", "gather/tqgather2"}) {
    SCOPED_TRACE(program);
    Home home;
    tqtest::NameWorld world(home.dir);
    ASSERT_TRUE(world.serve("never"));
    world.files("", "hosts: files dns\n", tqtest::hosts_file(true));
    configure(home, "silent.test");
    // The pass's user owns its home.
    for (const auto& e : std::filesystem::recursive_directory_iterator(home.dir))
      ASSERT_EQ(::chown(e.path().c_str(), tqtest::own_uid(), tqtest::own_uid()), 0);
    ASSERT_EQ(::chown(home.dir.c_str(), tqtest::own_uid(), tqtest::own_uid()), 0);
    pass_in(home, world, program, tqtest::as_limited_user(1), without_leak_check());
    const auto log = e2e::undated(home.read("trelvix.log"));
    const std::string said = std::string(program).substr(7) +
                             ": WARNING: could not look up silent.test: no thread could be "
                             "started (" + std::strerror(EAGAIN) + ")";
    EXPECT_EQ(std::count(log.begin(), log.end(), said), 1) << home.read("trelvix.log");
    EXPECT_TRUE(world.queries()["silent.test"].empty());
  }
}

}  // namespace
