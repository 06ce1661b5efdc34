// The guide's pruning line for month files, run as cron would run it over
// a statistics tree with files of every age.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>

#include "common/config/names.h"
#include "common/proc/proc.h"
#include "e2e_util.h"
#include "readme.h"
#include "tests/support/kept_run.h"

namespace {

namespace fs = std::filesystem;

// Exactly the month files not written for longer than the age the line
// names go; the current month's file, the links to month files (dangling
// ones and a host whose name looks like a month included), RRD files and
// other files stay, however old.
TEST(Pruning, ReadmeLineRemovesOnlyOldMonthFiles) {
  std::vector<readme::CronLine> jobs;
  for (const std::string& l : readme::block("docs/install.md", "cat > /etc/cron.d/trelvix-prune <<'EOF'"))
    if (l.rfind("cat ", 0) != 0 && l != "EOF" && !l.empty() && l[0] != '#')
      jobs.push_back(readme::cron_line(l));
  ASSERT_EQ(jobs.size(), 1u) << "the guide lost its pruning line";
  EXPECT_EQ(jobs[0].user, "trelvix");
  std::vector<std::string> cmd = {jobs[0].command};
  e2e::Home home;
  EXPECT_EQ(readme::replace_text(cmd, "/opt/trelvix", home.dir), 1);

  const long now = std::time(nullptr);
  const std::string current = tq::month_file_name(now);
  enum Kind { kFile, kLink, kDir };
  const struct {
    std::string rel;
    Kind kind;
    std::string target;  // of a link
    double days;         // since it was last written
    bool kept;
  } cases[] = {
      {"stats/h1/" + current, kFile, "", 0, true},
      {"stats/h1/h1.csv", kLink, current, 900, true},
      {"stats/h1/202409.csv", kFile, "", 399, true},
      {"stats/h1/202408.csv", kFile, "", 401.5, false},
      {"stats/h1/202301.csv", kFile, "", 900, false},
      {"stats/h1/load.rrd", kFile, "", 900, true},
      {"stats/h1/fs%.rrd", kFile, "", 900, true},
      {"stats/h1/notes.csv", kFile, "", 900, true},
      {"stats/h1/2023.csv", kFile, "", 900, true},
      {"stats/h1/sales/202301.csv", kFile, "", 900, false},
      {"stats/h1/sales/sales.csv", kLink, "202301.csv", 900, true},
      {"stats/h1/7001/" + current, kFile, "", 0.5, true},
      {"stats/h1/7001/7001.csv", kLink, current, 0.5, true},
      // A host whose name is a month's: its link is no month file.
      {"stats/202301/" + current, kFile, "", 0, true},
      {"stats/202301/202301.csv", kLink, current, 900, true},
      {"stats/h2/202302.csv", kDir, "", 900, true},
  };
  for (const auto& c : cases) {
    const std::string path = home.path(c.rel);
    fs::create_directories(fs::path(path).parent_path());
    if (c.kind == kFile) home.write(c.rel, "# header\n");
    if (c.kind == kLink) fs::create_symlink(c.target, path);
    if (c.kind == kDir) fs::create_directories(path);
  }
  // The times last, so that making a file beside another does not touch it.
  for (const auto& c : cases) {
    const timespec t = {now - static_cast<long>(c.days * 86400), 0};
    const timespec times[2] = {t, t};
    ASSERT_EQ(::utimensat(AT_FDCWD, home.path(c.rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0)
        << c.rel;
  }

  tq::RunOptions opt;
  opt.stderr_to = tq::ErrRoute::with_output();
  const tqtest::KeptRun r = tqtest::run_kept({"/bin/sh", "-c", cmd[0]}, opt);
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
  for (const auto& c : cases) {
    struct stat st{};
    EXPECT_EQ(::lstat(home.path(c.rel).c_str(), &st) == 0, c.kept) << c.rel;
  }
}

}  // namespace
