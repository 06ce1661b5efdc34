// The guide's logrotate file on a home's logs, with the guide's cron
// command running the passes: each rotation keeps the old logs, and the
// next pass writes its lines into the new ones.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "common/proc/proc.h"
#include "e2e_util.h"
#include "readme.h"
#include "tests/support/kept_run.h"

namespace {

namespace fs = std::filesystem;

TEST(LogRotation, ReadmeFileKeepsTheOldLogsAndTheNextPassWritesNewOnes) {
  const std::string logrotate = tq::find_in_path("logrotate", "/usr/sbin:/usr/bin:/sbin:/bin");
  if (logrotate.empty()) GTEST_SKIP() << "no logrotate here (scripts/setup test installs it)";
  e2e::Home home;
  // A host whose remote shell fails as ssh does without its key: the pass
  // logs an ERROR line, and the shell's own words go to tqgather.err.
  home.write("trelvix.ini",
             "[:system:]\nflagdir = " + home.flagdir +
                 "\n[:default:]\nENV = PATH=/usr/bin:/bin\n[127.0.0.5]\nostype = linux\n"
                 "remsh = /bin/sh -c 'echo \"monitor@$0: Permission denied (publickey).\" >&2; "
                 "exit 255'\n");
  fs::create_directories(home.path("bin"));
  fs::create_symlink(e2e::build("gather/tqgather"), home.path("bin/tqgather"));

  std::string command;
  for (const std::string& l : readme::block("docs/install.md", "cat > /etc/cron.d/trelvix <<'EOF'"))
    if (l.rfind("*/5 ", 0) == 0) command = readme::cron_line(l).command;
  ASSERT_FALSE(command.empty()) << "the guide lost its cron line";
  std::vector<std::string> cmd = {command};
  EXPECT_EQ(readme::replace_text(cmd, "/opt/trelvix", home.dir), 3);
  auto pass = [&] {
    e2e::Run r = home.run("/bin/sh", "-c '" + cmd[0] + "'", "PATH=/usr/bin:/bin");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
  };

  std::vector<std::string> conf = readme::block("docs/install.md", "# /etc/logrotate.d/trelvix");
  ASSERT_GT(conf.size(), 2u) << "the guide lost its logrotate file";
  const passwd* pw = ::getpwuid(::geteuid());
  const group* gr = ::getgrgid(::getegid());
  ASSERT_TRUE(pw && gr);
  EXPECT_EQ(readme::replace_text(conf, "/opt/trelvix", home.dir), 2);
  EXPECT_EQ(readme::replace_text(conf, " trelvix trelvix", std::string(" ") + pw->pw_name + " " +
                                                               gr->gr_name),
            1);
  std::string text;
  for (const std::string& l : conf) text += l + "\n";
  home.write("logrotate.conf", text);
  ::chmod(home.path("logrotate.conf").c_str(), 0644);
  auto rotate = [&] {
    tq::RunOptions opt;
    opt.stderr_to = tq::ErrRoute::with_output();
    tqtest::KeptRun r = tqtest::run_kept(
        {logrotate, "-f", "-s", home.path("logrotate.state"), home.path("logrotate.conf")}, opt);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
  };

  const std::string logs[] = {"trelvix.log", "tqgather.err"};
  const std::string said[] = {"ERROR: ", "monitor@127.0.0.5: Permission denied (publickey)."};
  pass();
  std::string first[2];
  for (int i = 0; i < 2; ++i) {
    first[i] = home.read(logs[i]);
    EXPECT_NE(first[i].find(said[i]), std::string::npos) << logs[i] << ":\n" << first[i];
  }
  rotate();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(logs[i]);
    EXPECT_EQ(home.read(logs[i] + ".1"), first[i]);
    // The new file is made for the gatherer's user, who appends to it.
    struct stat st {};
    ASSERT_EQ(::stat(home.path(logs[i]).c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid());
  }
  pass();
  std::string second[2];
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(logs[i]);
    second[i] = home.read(logs[i]);
    EXPECT_NE(second[i].find(said[i]), std::string::npos) << second[i];
    EXPECT_EQ(home.read(logs[i] + ".1"), first[i]);
  }
  // Another rotation: the latest stays readable, the one before is compressed.
  rotate();
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(logs[i]);
    EXPECT_EQ(home.read(logs[i] + ".1"), second[i]);
    EXPECT_TRUE(fs::exists(home.path(logs[i] + ".2.gz")));
  }
}

}  // namespace
