// A pass's start-up, run in this process: the limits it reads from
// [:system:] and what it says of a value it refuses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/compiler_bugs.h"
#include "common/flagdir/passrun.h"
#include "common/log/log.h"
#include "common/text/numbers.h"
#include "gather/collectors/collectors.h"
#include "gather/core/pass.h"

namespace fs = std::filesystem;

namespace {

class PassStart : public ::testing::Test {
 protected:
  void SetUp() override {
    cwd_ = fs::current_path();
    char tmpl[] = "/tmp/tq-passstart-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override {
    fs::current_path(cwd_);
    ::unsetenv("TRELVIX");
    fs::remove_all(root_);
  }
  // Starts a pass in a fresh home with `system` in [:system:]; the run file
  // it takes is given back at once.
  tq::Pass start(const std::string& name, const std::string& system) {
    const fs::path home = root_ / name;
    fs::create_directories(home);
    std::ofstream(home / "trelvix.ini")
        << "[:system:]\nflagdir = " << (home / "flags").string() << "\n" << system;
    ::setenv("TRELVIX", home.c_str(), 1);
    char prog[] = "tqgather";
    char* argv[] = {prog, nullptr};
    tq::Pass p = tq::start_pass(tq::kTqgatherProgram, 1, argv);
    tq::PassRun::get().remove();
    return p;
  }
  std::string log_of(const std::string& name) {
    std::ifstream in(root_ / name / "trelvix.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  fs::path cwd_, root_;
};

// The default is one constant: the WARNING for a refused value names it,
// and the pass then applies it to its commands.
TEST_F(PassStart, RefusedCommandTimeoutTakesTheDefault) {
  using namespace tq::collectors;
  const std::string refused_tail = "' is no number of seconds from " +
                                   tq::fmt_g15(kShortestCommandTimeout) + " to " +
                                   tq::fmt_g15(kLongestCommandTimeout) + "; taking " +
                                   tq::fmt_g15(kDefaultCommandTimeout) + "\n";
  const struct {
    const char* text;
    double limit;
    bool refused;
    const char* read_as = nullptr;  // the number said for text after it
  } cases[] = {
      {nullptr, kDefaultCommandTimeout, false},
      {"", kDefaultCommandTimeout, false},
      {"0", kDefaultCommandTimeout, false},
      {"0.5", kDefaultCommandTimeout, true},
      {"-5", kDefaultCommandTimeout, true},
      {"soon", kDefaultCommandTimeout, true},
      {"6O", 6, false, "6"},
      {"90s", 90, false, "90"},
      {" 7 ", 7, false},
      {"86401", kDefaultCommandTimeout, true},
      {"1", kShortestCommandTimeout, false},
      {"86400", kLongestCommandTimeout, false},
      {"7.5", 7.5, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string text = c.text ? c.text : "(not set)";
    TQ_GCC_PR105329_BEGIN
    const std::string name = "h" + std::to_string(n++);
    TQ_GCC_PR105329_END
    const tq::Pass p =
        start(name, c.text ? "command_timeout = " + std::string(c.text) + "\n" : "");
    EXPECT_EQ(p.command_timeout, c.limit) << text;
    // A database's client gets the limit on top of its window.
    EXPECT_EQ(tq::database_limit(p, "2"), c.limit + 2) << text;
    const std::string log = log_of(name);
    const std::string warning = "tqgather: WARNING: command_timeout '" + text + refused_tail;
    if (c.refused) {
      EXPECT_TRUE(log.ends_with(warning) && log.find('\n') == log.size() - 1)
          << text << ": " << log;
    } else if (c.read_as) {
      EXPECT_TRUE(log.ends_with(" line 3: command_timeout '" + text + "' read as " + c.read_as +
                                "\n") &&
                  log.find('\n') == log.size() - 1)
          << text << ": " << log;
    } else {
      EXPECT_EQ(log, "") << text;
    }
  }
}

}  // namespace
