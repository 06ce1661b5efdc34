// .ci/run's end, in a tree of the test's own whose steps are stand-ins that
// print their words and exit with the status a case gives them: every step
// that failed is shown after those that passed and named in the last lines
// with its own status, the suite's failure hides no other, a build that
// failed has its tests skipped, and the exit status says that something
// failed. Nothing is built.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <set>

#include "e2e_util.h"
#include "tests/support/kept_run.h"

namespace {

namespace fs = std::filesystem;

// One stand-in for every step: which step it is comes from its path and
// its words, as .ci/run calls them.
constexpr char kStandIn[] = R"(#!/bin/sh
case $0 in
  *scripts/setup) step=setup ;;
  *scripts/test) step=suite ;;
  *tools/test-in-chroot)
    case "$*" in
      *scripts/setup*) step=prepare ;;
      *--build-only*) step=other-build ;;
      *) step=other-tests ;;
    esac ;;
  *tools/build-with)
    case "$*" in *--build-only*) step=clang-build ;; *) step=clang-tests ;; esac ;;
esac
echo "$step" >> "$TOP/ran"
echo "the words of $step"
status=$(sed -n "s/^$step=//p" "$TOP/statuses")
exit "${status:-0}"
)";

const char* const kSteps[] = {"setup",       "suite",       "prepare",    "other-build",
                              "other-tests", "clang-build", "clang-tests"};

// The log a step's words go to: a build and its tests share one.
std::string log_of(const std::string& step) { return step.substr(0, step.find('-')); }

struct Case {
  const char* name;
  std::map<std::string, int> fail;  // step, status
  int exit_code;
  std::set<std::string> not_run;
  // The last lines, in order: "<n>" stands for any number.
  std::vector<std::string> last;
};

const Case kCases[] = {
    {"every step passes",
     {},
     0,
     {},
     {"ci: all took <n> s, <n> s of processor time, on <n> processors"}},
    {"the suite and the clang build fail",
     {{"suite", 8}, {"clang-build", 2}},
     8,
     {"clang-tests"},
     {"ci: FAILED: ./scripts/test, the build or the suite, status 8 (its output first, above the "
      "other steps')",
      "ci: FAILED: the clang build with the sanitizers, status 2 (its output above)"}},
    {"the suite alone fails",
     {{"suite", 8}},
     8,
     {},
     {"ci: all took <n> s, <n> s of processor time, on <n> processors",
      "ci: FAILED: ./scripts/test, the build or the suite, status 8 (its output first, above the "
      "other steps')"}},
    {"the other root cannot be made ready",
     {{"prepare", 5}},
     1,
     {"other-build", "other-tests"},
     {"ci: FAILED: making the Debian <n> root ready, status 5 (its output above): the Debian <n> "
      "build and its tests did not run"}},
    {"the other build fails with the status the root's failure had",
     {{"other-build", 3}},
     1,
     {"other-tests"},
     {"ci: FAILED: the Debian <n> build, status 3 (its output above)"}},
    {"both builds' tests fail",
     {{"other-tests", 4}, {"clang-tests", 6}},
     1,
     {},
     {"ci: FAILED: the Debian <n> tests, status 4 (its output above)",
      "ci: FAILED: the tests with clang and the sanitizers, status 6 (its output above)"}},
    {"the packages cannot be installed",
     {{"setup", 100}},
     100,
     {"suite", "prepare", "other-build", "other-tests", "clang-build", "clang-tests"},
     {"ci: FAILED: ./scripts/setup ci, status 100 (its output above); nothing else ran"}},
};

class CiRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tqcirun-XXXXXX";
    top = ::mkdtemp(tmpl);
    fs::create_directories(top + "/.ci");
    fs::copy_file(std::string(TQ_SOURCE_DIR) + "/.ci/run", top + "/.ci/run");
    for (const char* path :
         {"scripts/setup", "scripts/test", "tools/test-in-chroot", "tools/build-with"}) {
      fs::create_directories(fs::path(top + "/" + path).parent_path());
      e2e::spit(top + "/" + path, kStandIn);
      fs::permissions(top + "/" + path, fs::perms(0755));
    }
  }
  void TearDown() override { fs::remove_all(top); }

  tqtest::KeptRun run(const Case& c) const {
    std::string statuses;
    for (const auto& [step, status] : c.fail)
      statuses += step + "=" + std::to_string(status) + "\n";
    e2e::spit(top + "/statuses", statuses);
    fs::remove(top + "/ran");
    tq::RunOptions o;
    o.stderr_to = tq::ErrRoute::with_output();
    o.timeout_s = 120;
    const std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                          "TOP=" + top, "TQ_CI_ROOT=" + top + "/root"};
    o.env = &env;
    return tqtest::run_kept({"/bin/sh", top + "/.ci/run"}, o);
  }

  std::string top;
};

TEST_F(CiRun, NamesEveryStepThatFailedInItsLastLines) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const tqtest::KeptRun r = run(c);
    ASSERT_TRUE(r.exited) << r.output;
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;

    const std::vector<std::string> lines = e2e::lines_of(r.output);
    ASSERT_GE(lines.size(), c.last.size()) << r.output;
    const std::size_t from = lines.size() - c.last.size();
    for (std::size_t i = 0; i < c.last.size(); ++i)
      EXPECT_TRUE(std::regex_match(lines[from + i], e2e::line_pattern(c.last[i])))
          << "line " << lines.size() - i << " from the end: " << lines[from + i] << "\nwanted: "
          << c.last[i] << "\n" << r.output;
    const auto failed_lines =
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& l) { return l.rfind("ci: FAILED: ", 0) == 0; });
    EXPECT_EQ(static_cast<std::size_t>(failed_lines), c.fail.size()) << r.output;

    std::set<std::string> ran;
    for (const std::string& step : e2e::lines_of(e2e::slurp(top + "/ran"))) ran.insert(step);
    for (const char* step : kSteps)
      EXPECT_EQ(ran.count(step), c.not_run.count(step) ? 0u : 1u) << step << " ran\n" << r.output;

    // What each failed step said is on show, after the logs of the steps
    // that passed: the failures come last. The suite's output stands
    // first, as it came.
    std::set<std::string> failed_logs;
    for (const auto& [step, status] : c.fail) failed_logs.insert(log_of(step));
    std::size_t last_passed = 0;
    for (const char* step : kSteps) {
      const std::size_t at = r.output.rfind(std::string("the words of ") + step);
      if (ran.count(step) && !failed_logs.count(log_of(step)) && at != std::string::npos)
        last_passed = std::max(last_passed, at);
    }
    for (const auto& [step, status] : c.fail) {
      const std::size_t at = r.output.rfind("the words of " + step);
      ASSERT_NE(at, std::string::npos) << step << "'s words are not shown\n" << r.output;
      if (step == "suite") continue;
      EXPECT_GT(at, last_passed) << step << "'s words stand before a step that passed\n"
                                 << r.output;
    }
  }
}

}  // namespace
