// An installation as an administrator makes it: `cmake --install` into a
// prefix of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/config.h"
#include "common/proc.h"
#include "e2e_util.h"

namespace {

namespace fs = std::filesystem;

// The installed example names the prefix it was installed under, an
// administrator and the live report switch, and reads cleanly.
TEST(Install, ExampleConfigurationNamesItsPrefix) {
  char tmpl[] = "/tmp/tqinstall-XXXXXX";
  const std::string prefix = ::mkdtemp(tmpl);
  tq::RunOptions opt;
  opt.merge_stderr = true;
  tq::RunResult r =
      tq::run_command({"cmake", "--install", TQ_BUILD_DIR, "--prefix", prefix}, opt);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.output;
  const std::string example = prefix + "/trelvix.ini.example";
  const std::string text = e2e::slurp(example);
  EXPECT_EQ(text.find("/opt/trelvix"), std::string::npos);
  EXPECT_EQ(text.find("@"), text.find("@localhost"));  // no placeholder left
  auto read = tq::read_config_file(example);
  ASSERT_TRUE(read.errors.empty()) << read.errors[0];
  ASSERT_TRUE(read.config.has_value());
  const tq::Config& cfg = *read.config;
  EXPECT_EQ(cfg.get(":system:", "logfile"), prefix + "/trelvix.log");
  EXPECT_EQ(cfg.get(":system:", "statdir"), prefix + "/stats");
  EXPECT_EQ(cfg.get(":system:", "flagdir"), prefix + "/flags");
  EXPECT_EQ(cfg.get("db1:sports2000", "dbprocdir"), prefix + "/pro");
  EXPECT_FALSE(tq::is_disabled_value(cfg.get(":system:", "UNIX_info")));
  EXPECT_NE(cfg.hash(":default:", "MAIL").at("To").find('<'), std::string::npos);
  for (const char* dir : {"bin", "pro", "stats", "icons"})
    EXPECT_TRUE(fs::is_directory(prefix + "/" + dir)) << dir;
  fs::remove_all(prefix);
}

}  // namespace
