// ./scripts/run as the README describes it: what it prints at its end, in
// a source tree of the test's own (its setup and build steps stand still:
// this build is made and installed as it is).
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "common/proc/proc.h"
#include "e2e_util.h"
#include "tests/support/kept_run.h"

namespace {

namespace fs = std::filesystem;

// The README's lines of what `./scripts/run` ends with, as patterns:
// `<home>` and the port 8080 become this run's, `<n>` any number.
std::vector<std::regex> readme_closing_lines(const std::string& home, const std::string& port,
                                             std::vector<std::string>& shown) {
  const std::string readme = e2e::slurp(std::string(TQ_SOURCE_DIR) + "/README.md");
  std::vector<std::regex> lines;
  bool in = false;
  for (const std::string& l : e2e::lines_of(readme)) {
    if (l.rfind("What to expect:", 0) == 0) in = true;
    if (!in) continue;
    if (l.rfind("It leaves", 0) == 0) break;
    if (l.rfind("- `", 0) != 0 || l.back() != '`') continue;
    std::string text = l.substr(3, l.size() - 4);
    shown.push_back(text);
    const std::pair<std::string, std::string> run_own[] = {{"<home>", home}, {"8080", port}};
    for (const auto& [word, value] : run_own)
      for (auto at = text.find(word); at != std::string::npos;
           at = text.find(word, at + value.size()))
        text.replace(at, word.size(), value);
    lines.push_back(e2e::line_pattern(text));
  }
  return lines;
}

class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tqrunscript-XXXXXX";
    top = ::mkdtemp(tmpl);
    fs::create_directories(top + "/scripts");
    for (const char* script : {"run", "viewer-server"})
      fs::copy_file(std::string(TQ_SOURCE_DIR) + "/scripts/" + script, top + "/scripts/" + script);
    for (const char* still : {"setup", "build"}) {
      e2e::spit(top + "/scripts/" + still, "exit 0\n");
      fs::permissions(top + "/scripts/" + still, fs::perms(0755));
    }
    fs::create_directory_symlink(TQ_BUILD_DIR, top + "/build");
    port = std::to_string(tqtest::unused_port());
  }
  void TearDown() override {
    run("stop");
    fs::remove_all(top);
  }

  tqtest::KeptRun run(const std::string& arg = "") const {
    tq::RunOptions o;
    o.stderr_to = tq::ErrRoute::with_output();
    o.timeout_s = 300;
    std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                    "TRELVIX_PORT=" + port};
    for (const char* v : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const char* val = std::getenv(v)) env.push_back(std::string(v) + "=" + val);
    o.env = &env;
    std::vector<std::string> argv = {"/bin/sh", top + "/scripts/run"};
    if (!arg.empty()) argv.push_back(arg);
    return tqtest::run_kept(argv, o);
  }

  std::string top, port;
};

// The first run writes trelvix.ini and ends with the five lines the README
// names; a second run, with the file there, with the four others.
TEST_F(RunScript, EndsWithTheLinesTheReadmeNames) {
  if (!fs::exists("/usr/sbin/lighttpd")) GTEST_SKIP() << "no lighttpd (./scripts/setup run installs it)";
  const std::string home = top + "/var/trelvix";
  std::vector<std::string> shown;
  const std::vector<std::regex> want = readme_closing_lines(home, port, shown);
  ASSERT_EQ(want.size(), 5u) << "the README lost its closing lines";
  ASSERT_EQ(shown[0].rfind("wrote ", 0), 0u) << shown[0];
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round ? "trelvix.ini there" : "first run");
    tqtest::KeptRun r = run();
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.output;
    const std::vector<std::string> got = e2e::lines_of(r.output);
    const std::size_t n = round ? 4 : 5;
    ASSERT_GE(got.size(), n) << r.output;
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_TRUE(std::regex_match(got[got.size() - n + i], want[5 - n + i]))
          << got[got.size() - n + i] << "\nREADME: " << shown[5 - n + i];
    if (round == 0) {
      EXPECT_TRUE(fs::exists(home + "/trelvix.ini"));
    }
  }
}

}  // namespace
