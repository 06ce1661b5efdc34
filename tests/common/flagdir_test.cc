#include "common/flagdir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "common/probe.h"

namespace fs = std::filesystem;

namespace {

class FlagDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tqflagXXXXXX";
    dir = mkdtemp(tmpl);
    ::chmod(dir.c_str(), 0755);
  }
  void TearDown() override { fs::remove_all(dir); }
  void touch(const std::string& name, long mtime) {
    std::string p = dir + "/" + name;
    std::ofstream(p) << "x";
    struct utimbuf t {mtime, mtime};
    ::utime(p.c_str(), &t);
  }
  std::string dir;
};

TEST_F(FlagDir, RunFileAges) {
  const long now = std::time(nullptr);
  struct {
    long age;
    tq::RunFile result;
    bool removed;
  } cases[] = {{1499, tq::RunFile::Busy, false},
               {-50, tq::RunFile::Busy, false},  // a time in the future
               {1500, tq::RunFile::Taken, true},
               {4000, tq::RunFile::Taken, true}};
  for (const auto& c : cases) {
    touch("tqgather.run", now - c.age);
    auto snap = tq::take_snapshot(dir);
    auto out = tq::take_run_file(dir + "/tqgather.run", snap, now);
    EXPECT_EQ(out.result, c.result) << c.age;
    EXPECT_EQ(out.stale_removed, c.removed) << c.age;
    fs::remove(dir + "/tqgather.run");
  }
}

TEST_F(FlagDir, RunFileTakenHoldsPidAndIsExclusive) {
  auto snap = tq::take_snapshot(dir);
  auto out = tq::take_run_file(dir + "/tqgather.run", snap, std::time(nullptr));
  ASSERT_EQ(out.result, tq::RunFile::Taken);
  std::ifstream in(dir + "/tqgather.run");
  std::string pid;
  std::getline(in, pid);
  EXPECT_EQ(pid, std::to_string(getpid()));
  // A second pass that took its snapshot before the file existed loses the race.
  auto second = tq::take_run_file(dir + "/tqgather.run", snap, std::time(nullptr));
  EXPECT_EQ(second.result, tq::RunFile::Busy);
}

TEST_F(FlagDir, PlantedLinkIsRefused) {
  std::string victim = dir + "/victim";
  std::ofstream(victim) << "keep";
  fs::create_symlink("victim-does-not-exist", dir + "/tqgather.run");
  auto snap = tq::take_snapshot(dir);  // dangling: absent
  EXPECT_FALSE(tq::present(snap, dir + "/tqgather.run"));
  auto out = tq::take_run_file(dir + "/tqgather.run", snap, std::time(nullptr));
  EXPECT_EQ(out.result, tq::RunFile::Busy);
  EXPECT_FALSE(fs::exists(dir + "/victim-does-not-exist"));
}

TEST_F(FlagDir, SnapshotSkipsDotEntriesAndDanglingLinks) {
  touch(".hidden", 1000);
  touch("a.2500.lk", 1000);
  fs::create_symlink("nowhere", dir + "/dangling");
  auto snap = tq::take_snapshot(dir);
  EXPECT_FALSE(tq::present(snap, dir + "/.hidden"));
  EXPECT_TRUE(tq::present(snap, dir + "/a.2500.lk"));
  EXPECT_FALSE(tq::present(snap, dir + "/dangling"));
}

TEST_F(FlagDir, CheckRefusesLinksAndWorldWritable) {
  EXPECT_EQ(tq::check_flagdir(dir), "");
  ::chmod(dir.c_str(), 0777);
  EXPECT_NE(tq::check_flagdir(dir), "");
  ::chmod(dir.c_str(), 01777);
  EXPECT_EQ(tq::check_flagdir(dir), "");
  fs::create_symlink(dir, dir + "-link");
  EXPECT_NE(tq::check_flagdir(dir + "-link"), "");
  fs::remove(dir + "-link");
}

TEST_F(FlagDir, MakeDirsCreatesParentsWithMode) {
  mode_t old = ::umask(077);
  EXPECT_EQ(tq::make_dirs(dir + "/a/b/c"), "");
  ::umask(old);
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0775u);
  std::ofstream(dir + "/file") << "x";
  EXPECT_EQ(tq::make_dirs(dir + "/file/sub").rfind("mkdir " + dir + "/file: ", 0), 0u);
}

// The port lock-file rule: a lock younger than 300 s stands in for the probe.
TEST_F(FlagDir, PortLockAges) {
  const long now = std::time(nullptr);
  struct {
    long age;
    bool marker;
    std::optional<int> result;
    bool lock_left;
  } cases[] = {
      {100, false, 1, true},   // fresh lock, no marker: up without probing
      {100, true, 0, true},    // fresh lock with marker: down
      {299, false, 1, true},
      {-20, false, 1, true},   // future time counts as fresh
      {300, false, 0, false},  // stale: removed, then probed (nothing listens)
      {1000, true, 0, false},
  };
  // Port 1 on loopback: nothing listens there, so a real probe gives 0.
  for (const auto& c : cases) {
    touch("localhost.1.lk", now - c.age);
    if (c.marker) touch("localhost.1.down", now);
    auto snap = tq::take_snapshot(dir);
    EXPECT_EQ(tq::probe_port("localhost", "1", 1, dir, snap, now), c.result) << c.age;
    EXPECT_EQ(fs::exists(dir + "/localhost.1.lk"), c.lock_left) << c.age;
    EXPECT_EQ(tq::present(snap, dir + "/localhost.1.lk"), c.lock_left) << c.age;
    fs::remove(dir + "/localhost.1.lk");
    fs::remove(dir + "/localhost.1.down");
  }
}

TEST_F(FlagDir, MarkerWithoutLockIsIgnored) {
  touch("localhost.1.down", std::time(nullptr));
  auto snap = tq::take_snapshot(dir);
  EXPECT_EQ(tq::probe_port("localhost", "1", 1, dir, snap, std::time(nullptr)), 0);
}

}  // namespace
