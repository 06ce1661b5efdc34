#include "common/flagdir/flagdir.h"
#include "common/store/dirs.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "common/net/probe.h"
#include "tests/common/rrdcheck.h"
#include "tests/common/tmpfs.h"
#include "tests/e2e/no_exchange.h"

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

// A directory that cannot be made is reported with the mkdir's own cause,
// not with that of a look at the path afterwards.
TEST_F(FlagDir, MkdirFailureNamesItsOwnCause) {
  tqtest::SmallTmpfs ro("size=64k,ro");
  TQ_NEED_TMPFS(ro);
  touch("file", std::time(nullptr));
  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {ro.path("stats/web01"), "mkdir " + ro.path("stats") + ": Read-only file system"},
      {dir + "/file/sub", "mkdir " + dir + "/file: File exists"},
      {dir + "/ok/sub", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(tq::make_dirs(c.path), c.message);
  }
}

// The pid and age a taken-over run file held, for the warning line.
TEST_F(FlagDir, TakenOverRunFileTellsItsPidAndAge) {
  const long now = std::time(nullptr);
  const std::string run = dir + "/tqgather.run";
  const struct {
    const char* content;
    const char* pid;
  } cases[] = {{"4242\n", "4242"}, {"", "unknown"}, {"x1\n", "unknown"}, {"77", "77"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    std::ofstream(run) << c.content;
    struct utimbuf t {now - 90, now - 90};
    ::utime(run.c_str(), &t);
    auto out = tq::take_run_file(run, dir + "/tqgather.lock", now);
    EXPECT_EQ(out.result, tq::RunFile::Taken);
    EXPECT_TRUE(out.taken_over);
    EXPECT_EQ(out.earlier_pid, c.pid);
    EXPECT_EQ(out.earlier_age, 90);
    out.lock_fd.reset();
    fs::remove(run);
  }
}

// What a pass finds at the run file's place, and what it makes of it.
TEST_F(FlagDir, RunFileKinds) {
  const long now = std::time(nullptr);
  const std::string run = dir + "/tqgather.run";
  const std::string lock = dir + "/tqgather.lock";
  const struct {
    const char* name;
    std::function<void()> plant;
    tq::RunFile result;
    bool removed;
    const char* kind;
  } cases[] = {
      {"none", [] {}, tq::RunFile::Taken, false, ""},
      // Under a free lock every regular run file is a killed pass's
      // leftover, however young.
      {"fresh file", [&] { touch("tqgather.run", now - 1200); }, tq::RunFile::Taken, true, ""},
      {"seconds old", [&] { touch("tqgather.run", now - 3); }, tq::RunFile::Taken, true, ""},
      {"dated in the future", [&] { touch("tqgather.run", now + 50); }, tq::RunFile::Taken, true, ""},
      {"stale file", [&] { touch("tqgather.run", now - 1500); }, tq::RunFile::Taken, true, ""},
      {"old stale file", [&] { touch("tqgather.run", now - 4000); }, tq::RunFile::Taken, true, ""},
      {"link to an old file",
       [&] {
         touch("old", now - 4000);
         fs::create_symlink("old", run);
       },
       tq::RunFile::Refused, false, "a symbolic link owned by "},
      {"dangling link", [&] { fs::create_symlink("victim-does-not-exist", run); },
       tq::RunFile::Refused, false, "a symbolic link owned by "},
      {"directory",
       [&] {
         fs::create_directory(run);
         struct utimbuf t {now - 4000, now - 4000};
         ::utime(run.c_str(), &t);
       },
       tq::RunFile::Refused, false, "a directory owned by "},
      {"a file with two links",
       [&] {
         touch("old", now - 4000);
         fs::create_hard_link(dir + "/old", run);
       },
       tq::RunFile::Refused, false, "a file with 2 links owned by "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.plant();
    auto out = tq::take_run_file(run, lock, now);
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.taken_over, c.removed);
    EXPECT_EQ(out.refused.rfind(c.kind[0] ? "refusing " + run + ": " + c.kind : "", 0), 0u)
        << out.refused;
    // Nothing is ever created through a planted link, nor removed besides a
    // stale regular run file.
    EXPECT_FALSE(fs::exists(dir + "/victim-does-not-exist"));
    if (c.kind[0]) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(run)));
    }
    if (fs::exists(dir + "/old")) {
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir + "/old")));
    }
    if (out.result == tq::RunFile::Taken) {
      struct stat st {};
      ASSERT_EQ(::lstat(run.c_str(), &st), 0);
      EXPECT_EQ(out.dev, static_cast<unsigned long long>(st.st_dev));
      EXPECT_EQ(out.ino, static_cast<unsigned long long>(st.st_ino));
      EXPECT_TRUE(out.lock_fd.valid());
    } else {
      EXPECT_FALSE(out.lock_fd.valid());
    }
    fs::remove_all(run);
    fs::remove(dir + "/old");
  }
}

TEST_F(FlagDir, RunFileTakenHoldsPidAndTheLock) {
  const std::string run = dir + "/tqgather.run";
  const std::string lock = dir + "/tqgather.lock";
  auto out = tq::take_run_file(run, lock, std::time(nullptr));
  ASSERT_EQ(out.result, tq::RunFile::Taken);
  std::ifstream in(run);
  std::string pid;
  std::getline(in, pid);
  EXPECT_EQ(pid, std::to_string(getpid()));
  // While the lock is held, even a run file gone stale (or gone) is no
  // opening for a second pass.
  const long now = std::time(nullptr);
  auto second = tq::take_run_file(run, lock, now + 4000);
  EXPECT_EQ(second.result, tq::RunFile::Busy);
  EXPECT_GE(second.held_age, 4000 - 10);
  EXPECT_TRUE(fs::exists(run));
  EXPECT_EQ(tq::take_run_file(run, lock, now + 600).held_age, -1);  // not stale
  fs::remove(run);
  auto gone = tq::take_run_file(run, lock, now + 4000);
  EXPECT_EQ(gone.result, tq::RunFile::Busy);
  EXPECT_EQ(gone.held_age, -1);
  EXPECT_FALSE(fs::exists(run));
  out.lock_fd.reset();
  auto third = tq::take_run_file(run, lock, std::time(nullptr));
  EXPECT_EQ(third.result, tq::RunFile::Taken);
  third.lock_fd.reset();
  // A lock file that is no regular file is refused, not a free pass.
  fs::remove(run);
  fs::remove(lock);
  fs::create_symlink("elsewhere", lock);
  auto linked = tq::take_run_file(run, lock, std::time(nullptr));
  EXPECT_EQ(linked.result, tq::RunFile::Refused);
  EXPECT_EQ(linked.refused.rfind("refusing " + lock + ": a symbolic link owned by ", 0), 0u);
  EXPECT_FALSE(fs::exists(dir + "/elsewhere"));
}

// Under side names of its own beside a name of a pass's, what a killed
// pass left (a file of ours that nobody holds locked) is removed; a side
// file still in use (locked from before it is named), and what another
// user put there, stay. The run file's own are removed as the run file is
// taken.
TEST_F(FlagDir, WhatAKilledPassLeftUnderASideNameIsRemoved) {
  const std::string run = dir + "/tqgather.run";
  std::string left, used, others;
  int err = 0;
  // Closed: its lock goes as a killed pass's does.
  ASSERT_TRUE(tq::new_aside_file(run, "123\n", left, err).valid()) << err;
  const tq::Fd in_use = tq::new_aside_file(run, "", used, err);
  ASSERT_TRUE(in_use.valid()) << err;
  ASSERT_TRUE(tq::new_aside_file(run, "", others, err).valid()) << err;
  // Where this user may give it away.
  const bool given = ::chown(others.c_str(), 65534, 65534) == 0;
  for (const std::string& side : {left, used, others}) {
    EXPECT_EQ(side.size(), run.size() + 7) << side;
    EXPECT_EQ(side.rfind(run + ".", 0), 0u) << side;
  }
  EXPECT_EQ(std::set<std::string>({left, used, others}).size(), 3u);

  tq::remove_left_aside(run);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(used));
  EXPECT_EQ(fs::exists(others), given);

  ASSERT_TRUE(tq::new_aside_file(run, "", left, err).valid()) << err;
  auto out = tq::take_run_file(run, dir + "/tqgather.lock", std::time(nullptr));
  EXPECT_EQ(out.result, tq::RunFile::Taken);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ(out.moved, std::vector<std::string>{});
}

// What killed passes left under each of the side names that the run
// file's name tells first: the next look removes every one, the last too.
TEST_F(FlagDir, WhatKilledPassesLeftUnderEachFirstSideNameIsRemoved) {
  const std::string run = dir + "/tqgather.run";
  for (int left = 1; left <= 8; ++left) {
    SCOPED_TRACE(left);
    std::vector<tq::Fd> held;
    std::vector<std::string> sides;
    for (int i = 0; i < left; ++i) {
      std::string side;
      int err = 0;
      held.push_back(tq::new_aside_file(run, "", side, err));
      ASSERT_TRUE(held.back().valid()) << err;
      sides.push_back(side);
    }
    // Its lock goes as a killed pass's does.
    held.clear();
    tq::remove_left_aside(run);
    for (const std::string& side : sides) EXPECT_FALSE(fs::exists(side)) << side;
  }
}

// Where every side name that the run file's name tells is taken, a pass's
// side files take names at random, which the pass lock records. After a
// pass killed with several such files left, the next one removes each of
// them (the first one stayed: read from memory already given back), but a
// file still held locked; and the record holds no name of the passes
// before (it was never emptied, and grew by every pass).
TEST_F(FlagDir, WhatARecordedSideNameHoldsIsRemovedButALockedFile) {
  const std::string run = dir + "/tqgather.run", lock = dir + "/tqgather.lock";
  auto killed = tq::take_run_file(run, lock, std::time(nullptr));
  ASSERT_EQ(killed.result, tq::RunFile::Taken);
  const auto fresh = fs::file_size(lock);
  std::set<std::string> told;
  for (int i = 0; i < 8; ++i) {
    std::string side;
    int err = 0;
    ASSERT_TRUE(tq::new_aside_file(run, "", side, err).valid()) << err;
    told.insert(side);
  }
  ASSERT_EQ(told.size(), 8u);
  std::vector<std::string> left;
  tq::Fd in_use;
  for (int i = 0; i < 4; ++i) {
    std::string side;
    int err = 0;
    tq::Fd fd = tq::new_aside_file(run, "", side, err);
    ASSERT_TRUE(fd.valid()) << err;
    EXPECT_EQ(told.count(side), 0u) << side;
    left.push_back(side);
    // The others' locks go as a killed pass's do.
    if (i == 2) in_use = std::move(fd);
  }
  EXPECT_GT(fs::file_size(lock), fresh);
  killed.lock_fd.reset();

  auto next = tq::take_run_file(run, lock, std::time(nullptr));
  ASSERT_EQ(next.result, tq::RunFile::Taken);
  for (size_t i = 0; i < left.size(); ++i) EXPECT_EQ(fs::exists(left[i]), i == 2) << left[i];
  for (const std::string& side : told) EXPECT_FALSE(fs::exists(side)) << side;
  EXPECT_EQ(fs::file_size(lock), fresh);
}

// Every side file is made one way: locked, of its mode and content, at the
// first free name, whether the file system makes unnamed files that /proc
// links, makes them but nothing links them (no /proc), or neither.
TEST_F(FlagDir, SideFilesAreMadeWhateverTheFileSystemRefuses) {
  struct Case {
    const char* what;
    e2e::Refusal refusal;
    bool filtered;
  };
  const Case cases[] = {
      {"unnamed files linked by /proc", {}, false},
      {"no /proc to link an unnamed file by", {.no_proc = true}, true},
      {"no links and no unnamed files", {.links = true}, true},
  };
  const std::string path = dir + "/tqgather.lock";
  auto name_at = [&](int i) { return path + ".side" + std::to_string(i); };
  auto content = [](const std::string& side) { return "side " + side + "\n"; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first name is taken: the next one serves.
    std::ofstream(name_at(0)) << "";
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (c.filtered && !e2e::refuse(c.refusal)) ::_exit(77);
      std::string side;
      int err = 0;
      const tq::Fd f = tq::make_side_file(path, 0640, 3, name_at, content, side, err);
      if (!f.valid()) ::_exit(10 + err % 100);
      struct stat st {};
      if (side != name_at(1) || ::stat(side.c_str(), &st) != 0 || (st.st_mode & 07777) != 0640)
        ::_exit(2);
      std::ifstream in(side);
      const std::string held((std::istreambuf_iterator<char>(in)), {});
      if (held != content(side)) ::_exit(3);
      const tq::Fd other(::open(side.c_str(), O_RDONLY | O_CLOEXEC));
      if (::flock(other.get(), LOCK_EX | LOCK_NB) == 0) ::_exit(4);
      ::_exit(0);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    ASSERT_TRUE(WIFEXITED(st));
    if (WEXITSTATUS(st) == 77) GTEST_SKIP() << "no seccomp filter can be set here";
    EXPECT_EQ(WEXITSTATUS(st), 0) << "10 + errno when none was made";
    for (int i = 0; i < 3; ++i) fs::remove(name_at(i));
  }
  // Every name taken: none, and why.
  for (int i = 0; i < 3; ++i) std::ofstream(name_at(i)) << "";
  std::string side;
  int err = 0;
  EXPECT_FALSE(tq::make_side_file(path, 0600, 3, name_at, nullptr, side, err).valid());
  EXPECT_EQ(err, EEXIST);
}

// Passes released together over a stale run file, as cron starts them:
// each that takes the run file marks the time it runs, then removes its run
// file as a pass ends. Never may two of them run at once, nor any remove
// another's run file; also where the pass lock, made wider before, is
// replaced by the first pass that holds it.
TEST_F(FlagDir, StaleTakeoverRace) {
  const std::string run = dir + "/tqgather.run";
  const std::string lock = dir + "/tqgather.lock";
  const std::string inpass = dir + "/inpass";
  for (int round = 0; round < 80; ++round) {
    const bool wider = round % 2 == 1;
    // More passes where the lock is replaced: the moment in which one that
    // opened the old file takes its lock is short.
    const int kPasses = wider ? 12 : 3;
    SCOPED_TRACE(std::to_string(round) + (wider ? ", lock made 0664 before" : ""));
    touch("tqgather.run", std::time(nullptr) - 4000);
    if (wider) {
      std::ofstream{lock};
      ASSERT_EQ(::chmod(lock.c_str(), 0664), 0);
    }
    auto statuses = tqtest::released_together(kPasses, [&](int) {
      auto out = tq::take_run_file(run, lock, std::time(nullptr));
      if (out.result != tq::RunFile::Taken) return 1;
      bool alone = ::mkdir(inpass.c_str(), 0700) == 0;
      ::usleep(20000);
      if (alone) ::rmdir(inpass.c_str());
      struct stat st {};
      bool ours = ::lstat(run.c_str(), &st) == 0 &&
                  static_cast<unsigned long long>(st.st_ino) == out.ino;
      if (ours) ::unlink(run.c_str());
      return alone && ours ? 0 : 2;
    });
    int ran = 0;
    for (int st : statuses) {
      EXPECT_TRUE(st == 0 || st == 1) << "two passes at once, or a run file not its own: " << st;
      ran += st == 0;
    }
    EXPECT_GE(ran, 1);
    EXPECT_FALSE(fs::exists(run));
    EXPECT_EQ(fs::status(lock).permissions(), fs::perms(0600));
  }
}

// Only the entries asked for, each with its own time; dot entries, dangling
// links and paths that are no entry of the directory itself are absent.
TEST_F(FlagDir, SnapshotHoldsTheAskedEntriesAlone) {
  touch(".hidden", 1000);
  touch("a.2500.lk", 1000);
  touch("b.2500.lk", 2000);
  touch("c.2500.lk", 3000);
  fs::create_symlink("nowhere", dir + "/dangling");
  fs::create_directory(dir + "/sub");
  touch("sub/x.lk", 1000);
  auto snap = tq::take_snapshot(dir, {dir + "/.hidden", dir + "/a.2500.lk", dir + "/b.2500.lk",
                                      dir + "/dangling", dir + "/sub/x.lk", dir + "/missing",
                                      dir + "/", dir + "-other/a.2500.lk"});
  EXPECT_EQ(snap, (tq::FlagSnapshot{{dir + "/a.2500.lk", 1000}, {dir + "/b.2500.lk", 2000}}));
}

TEST_F(FlagDir, CheckRefusesLinksAndWorldWritableStickyOrNot) {
  EXPECT_EQ(tq::check_flagdir(dir), "");
  ::chmod(dir.c_str(), 0777);
  EXPECT_NE(tq::check_flagdir(dir), "");
  ::chmod(dir.c_str(), 01777);
  EXPECT_EQ(tq::check_flagdir(dir), dir + " is writable by others (mode 1777)");
  ::chmod(dir.c_str(), 02775);
  EXPECT_EQ(tq::check_flagdir(dir), "");
  ::chmod(dir.c_str(), 03775);
  EXPECT_EQ(tq::check_flagdir(dir), "");
  // However its path ends, a link is a link.
  fs::create_symlink(dir, dir + "-link");
  for (const char* end : {"", "/", "/.", "//", "/./", "/./."}) {
    SCOPED_TRACE(end);
    const std::string given = dir + "-link" + end;
    EXPECT_EQ(tq::check_flagdir(given), given + " is a symbolic link");
  }
  fs::remove(dir + "-link");
  EXPECT_EQ(tq::check_flagdir(dir + "/."), "");
  EXPECT_EQ(tq::check_flagdir("/."), "");
}

// The web server's user locks its reports in the flag directory through the
// shared group: a new one is group-writable, setgid and sticky whatever the
// umask, its parents follow the umask.
TEST_F(FlagDir, NewFlagDirIsGroupWritableWhateverTheUmask) {
  for (mode_t mask : {mode_t{002}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const std::string top = dir + "/m" + std::to_string(mask);
    mode_t old = ::umask(mask);
    EXPECT_EQ(tq::make_flag_dir(top + "/a/flags"), "");
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat((top + "/a/flags").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 03775u);
    ASSERT_EQ(::stat((top + "/a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0775u & ~mask);
  }
  std::ofstream(dir + "/file") << "x";
  EXPECT_EQ(tq::make_flag_dir(dir + "/file/sub").rfind("mkdir " + dir + "/file: ", 0), 0u);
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
    auto snap = tq::port_flag_snapshot(dir, {{"localhost", "1"}});
    EXPECT_EQ(tq::probe_port("localhost", "1", 1, dir, snap, now), c.result) << c.age;
    EXPECT_EQ(fs::exists(dir + "/localhost.1.lk"), c.lock_left) << c.age;
    EXPECT_EQ(tq::present(snap, dir + "/localhost.1.lk"), c.lock_left) << c.age;
    fs::remove(dir + "/localhost.1.lk");
    fs::remove(dir + "/localhost.1.down");
  }
}

TEST_F(FlagDir, MarkerWithoutLockIsIgnored) {
  touch("localhost.1.down", std::time(nullptr));
  auto snap = tq::port_flag_snapshot(dir, {{"localhost", "1"}});
  EXPECT_EQ(tq::probe_port("localhost", "1", 1, dir, snap, std::time(nullptr)), 0);
}

}  // namespace
