// Passes as the guide has them run: by the gatherer's user in a home that
// root owns. Root is refused where the statistics are that user's, and a log
// rotation during the passes of that user (who may not create the log)
// costs no pass and no line.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "common/proc/proc.h"
#include "e2e_util.h"
#include "readme.h"
#include "tests/support/machine.h"
#include "tests/support/kept_run.h"

namespace {

namespace fs = std::filesystem;

const uid_t kOwner = 65534;  // nobody, as cannot_act_as_another_user probes it
const char* const kGatherers[] = {"gather/tqgather", "gather/tqgather2"};

// Hosts whose remote shell fails as ssh does without its key: each costs
// the pass one command and writes log lines, and none waits.
std::string failing_hosts(const e2e::Home& home, int count) {
  std::string ini = "[:system:]\nflagdir = " + home.flagdir +
                    "\n[:default:]\nENV = PATH=/usr/bin:/bin\nremsh = /bin/sh -c "
                    "'echo \"monitor@$0: Permission denied (publickey).\" >&2; exit 255'\n";
  for (int i = 0; i < count; ++i) ini += "[127.0.0." + std::to_string(11 + i) + "]\nostype = linux\n";
  return ini;
}

// What the guide's ownership leaves to the gatherer's user in a home of
// root's: its statistics, its flag directory and its log.
void give_to_owner(const e2e::Home& home) {
  for (const char* dir : {"stats", "flags"}) {
    fs::create_directory(home.path(dir));
    ASSERT_EQ(::chown(home.path(dir).c_str(), kOwner, kOwner), 0) << dir;
  }
  home.write("trelvix.log", "an earlier line\n");
  ASSERT_EQ(::chown(home.path("trelvix.log").c_str(), kOwner, kOwner), 0);
}

// Every entry below `dir` with its owner, mode and size, but the files
// that Home::run writes the program's output into.
std::map<std::string, std::string> listing(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string rel = fs::relative(e.path(), dir);
    if (rel == ".out" || rel == ".err") continue;
    struct stat st {};
    ::lstat(e.path().c_str(), &st);
    out[rel] = std::to_string(st.st_uid) + " " + std::to_string(st.st_mode) + " " +
               std::to_string(st.st_size);
  }
  return out;
}

std::string owner_name() {
  const passwd* pw = ::getpwuid(kOwner);
  return pw ? pw->pw_name : "";
}

TEST(PassUser, RootIsRefusedWhereTheStatisticsAreAnotherUsersAndToldTheCommand) {
  TQ_NEED(tqtest::cannot_act_as_another_user());
  const std::string owner = owner_name();
  if (owner.empty()) GTEST_SKIP() << "uid " << kOwner << " has no name here";
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    const std::string name = fs::path(prog).filename();
    e2e::Home home;
    home.write("trelvix.ini", failing_hosts(home, 1));
    // Installed as the guide installs it, so that its command fits.
    fs::create_directory(home.path("bin"));
    fs::copy_file(e2e::build(prog), home.path("bin/" + name));
    give_to_owner(home);
    const auto before = listing(home.dir);

    e2e::Run r = home.run(home.path("bin/" + name), "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    const auto lines = e2e::lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    // The guide's pass by hand, in this home as its owner.
    const std::string by_hand =
        "runuser -u trelvix -- env TRELVIX=/opt/trelvix /opt/trelvix/bin/" + name;
    std::vector<std::string> readme_lines = readme::block("docs/install.md", by_hand);
    ASSERT_EQ(readme_lines, std::vector<std::string>{by_hand}) << "the guide lost its pass by hand";
    EXPECT_EQ(readme::replace_text(readme_lines, "/opt/trelvix", home.dir), 2);
    EXPECT_EQ(readme::replace_words(readme_lines, "trelvix", owner), 1);
    const std::string& command = readme_lines[0];
    EXPECT_EQ(lines[0].substr(26), name + ": ERROR: refusing to run as root: " +
                                       home.path("stats") + " belongs to " + owner +
                                       "; run the pass as its owner: " + command);
    // No run file, lock, directory or log line.
    EXPECT_EQ(listing(home.dir), before);

    // The command it names runs the pass as the owner.
    e2e::Run as_owner = home.run("/bin/sh", "-c '" + command + "'", "PATH=/usr/sbin:/usr/bin:/bin");
    EXPECT_EQ(as_owner.status, 0) << as_owner.err;
    EXPECT_NE(home.read("trelvix.log").find("ERROR: [127.0.0.11]"), std::string::npos)
        << home.read("trelvix.log");
    struct stat st {};
    ASSERT_EQ(::stat(home.path("stats/127.0.0.11").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kOwner);
  }
}

// Root's statistics, but a directory in them that the pass would write into
// (a host's), or its flag directory, is the gatherer's user's; or a
// directory of that user's is where root would make the statistics or the
// flag directory (the home: also where the log is there already), or its
// log: root is refused there too, before it makes anything, with the same
// line.
TEST(PassUser, RootIsRefusedWhereAnyDirectoryItWritesIsAnotherUsers) {
  TQ_NEED(tqtest::cannot_act_as_another_user());
  const std::string owner = owner_name();
  if (owner.empty()) GTEST_SKIP() << "uid " << kOwner << " has no name here";
  const struct {
    const char* given;  // the directory that is the owner's ("": the home)
    bool stats_made, flags_made, log_made;
    const char* system;  // more of [:system:]
  } cases[] = {
      {"stats/127.0.0.11", true, false, false, ""},
      {"flags", true, false, false, ""},
      {"", false, false, false, ""},
      {"", false, true, true, ""},
      {"", true, false, true, ""},
      {"logs", true, false, false, "logfile = logs/trelvix.log\n"},
  };
  for (const auto& c : cases) {
    for (const char* prog : kGatherers) {
      SCOPED_TRACE(std::string(prog) + ", " + (*c.given ? c.given : "the home") +
                   (c.stats_made ? "" : ", no stats") + (c.flags_made ? ", flags" : "") +
                   (c.log_made ? ", the log" : ""));
      const std::string name = fs::path(prog).filename();
      e2e::Home home;
      std::string ini = failing_hosts(home, 1);
      ini.insert(ini.find("\n") + 1, c.system);
      home.write("trelvix.ini", ini);
      const std::string given = *c.given ? home.path(c.given) : home.dir;
      fs::create_directories(given);
      if (c.stats_made) fs::create_directories(home.path("stats"));
      if (c.flags_made) fs::create_directories(home.flagdir);
      if (c.log_made) {
        home.write("trelvix.log", "an earlier line\n");
        ASSERT_EQ(::chown(home.path("trelvix.log").c_str(), kOwner, kOwner), 0);
      }
      ASSERT_EQ(::chown(given.c_str(), kOwner, kOwner), 0);
      const auto before = listing(home.dir);
      const e2e::Run r = home.run(e2e::build(prog), "");
      EXPECT_EQ(r.status, 1);
      const auto lines = e2e::lines_of(r.err);
      ASSERT_EQ(lines.size(), 1u) << r.err;
      EXPECT_EQ(lines[0].substr(26).rfind(name + ": ERROR: refusing to run as root: " + given +
                                              " belongs to " + owner +
                                              "; run the pass as its owner: runuser -u " +
                                              owner + " -- env ",
                                          0),
                0u)
          << lines[0];
      EXPECT_EQ(listing(home.dir), before);
    }
  }
}

// As ./scripts/run has it: root in a home of its own, statistics made or not.
TEST(PassUser, RootPassesInAHomeOfItsOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "the refusal concerns root alone";
  for (const char* prog : kGatherers) {
    for (bool made : {false, true}) {
      SCOPED_TRACE(std::string(prog) + (made ? ", statistics made" : ", no statistics yet"));
      e2e::Home home;
      home.write("trelvix.ini", failing_hosts(home, 1));
      if (made) fs::create_directory(home.path("stats"));
      e2e::Run r = home.run(e2e::build(prog), "");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(fs::is_directory(home.path("stats/127.0.0.11")));
      EXPECT_NE(home.read("trelvix.log").find("ERROR: [127.0.0.11]"), std::string::npos);
    }
  }
}

// Rotations as logrotate makes them (rename, then the new file made by
// root and given to the gatherer's user), in a loop while passes of that
// user run: every pass ends normally, and the lines of all the logs
// together are those of the passes.
TEST(PassUser, LogRotationsDuringPassesCostNoPassAndNoLine) {
  TQ_NEED(tqtest::cannot_act_as_another_user());
  const std::string owner = owner_name();
  if (owner.empty()) GTEST_SKIP() << "uid " << kOwner << " has no name here";
  e2e::Home home;  // root's, 0755: the owner may not make a file in it
  home.write("trelvix.ini", failing_hosts(home, 8));
  give_to_owner(home);
  const std::string log = home.path("trelvix.log");
  e2e::spit(log, "");

  tq::RunOptions opt;
  opt.stderr_to = tq::ErrRoute::with_output();
  auto pass = [&] {
    std::vector<std::string> argv = {"runuser", "-u", owner, "--", "env", "-i",
                                     "TRELVIX=" + home.dir, "PATH=/usr/bin:/bin"};
    for (const std::string& e : tqtest::sanitizer_env()) argv.push_back(e);
    argv.push_back(e2e::build("gather/tqgather"));
    return tqtest::run_kept(argv, opt);
  };
  tqtest::KeptRun first = pass();
  ASSERT_TRUE(first.exited && first.exit_code == 0) << first.output;
  const std::size_t per_pass = e2e::lines_of(e2e::slurp(log)).size();
  ASSERT_GE(per_pass, 8u) << e2e::slurp(log);

  std::atomic<bool> stop{false};
  std::atomic<int> rotations{0};
  std::thread rotate([&] {
    using std::chrono::milliseconds;
    while (!stop) {
      const std::string old = log + "." + std::to_string(rotations + 1);
      if (::rename(log.c_str(), old.c_str()) != 0) break;
      std::this_thread::sleep_for(milliseconds(3));
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) break;
      std::this_thread::sleep_for(milliseconds(2));
      const bool given = ::fchown(fd, kOwner, kOwner) == 0 && ::fchmod(fd, 0644) == 0;
      ::close(fd);
      if (!given) break;
      ++rotations;
      std::this_thread::sleep_for(milliseconds(5));
    }
  });
  const int kPasses = 12;
  for (int i = 0; i < kPasses; ++i) {
    tqtest::KeptRun r = pass();
    EXPECT_TRUE(r.exited && r.exit_code == 0) << "pass " << i << ":\n" << r.output;
    EXPECT_EQ(r.output.find("could not open log file"), std::string::npos) << r.output;
  }
  stop = true;
  rotate.join();
  ASSERT_GE(rotations, kPasses) << "the passes ran between rotations, not during them";

  std::size_t lines = 0;
  for (const auto& e : fs::directory_iterator(home.dir))
    if (e.path().filename().string().rfind("trelvix.log", 0) == 0)
      lines += e2e::lines_of(e2e::slurp(e.path())).size();
  EXPECT_EQ(lines, per_pass * (kPasses + 1));
}

}  // namespace
