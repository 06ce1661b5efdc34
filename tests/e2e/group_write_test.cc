// Whatever umask cron gives the gatherer's user (pam_umask gives 002 to a
// user whose group bears its name, as the README's users are), nothing the
// gatherers or tqdbrrd make under stats/ or as their log may be written
// by the group, which the web server's user shares, or by others; what an
// earlier pass left so is mended by the next one, the gatherer's own alone.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config/names.h"
#include "common/store/dbtargets.h"
#include "e2e_util.h"
#include "tests/common/rrdcheck.h"
#include "tests/dbrrd/record_builder.h"
#include "tests/support/machine.h"
#include "tests/support/troubleshooting.h"
#include "users.h"

namespace fs = std::filesystem;

namespace {

const char* const kGatherers[] = {"gather/tqgather", "gather/tqgather2"};
constexpr double kHung = 120;
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

class GroupWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_NEED(tqtest::cannot_add_users());
    ASSERT_EQ(made.make(), "");
    // As the guide lays out the home: root's, the statistics and a
    // directory for the log the gatherer's.
    home.install_clients_of_both_gatherers();
    home.write("fixture", "delay=0\n");
    home.fake_host("127.0.0.6", "solaris");
    write_ini();
    for (const char* rel : {"stats", "logs"}) {
      fs::create_directory(home.path(rel));
      give(home.path(rel), made.gatherer);
    }
    ASSERT_EQ(tqtest::run_kept({"install", "-d", "-o", made.gatherer, "-g", made.group, "-m",
                                "3775", home.flagdir},
                               users::merged())
                  .exit_code,
              0);
  }
  void TearDown() override { made.remove(); }

  // The configuration, with the flag directory `flagdir`.
  void write_ini() const {
    home.write("trelvix.ini",
               "[:system:]\nflagdir = " + flagdir + "\nlogfile = " + log() +
                   "\n[:default:]\nENV = <<EOT\nPATH=/usr/bin:/bin\nFAKEREMSH_DIR=" +
                   home.path("fake") + "\nEOT\n[refused host]\n[127.0.0.6]\nostype = solaris\nremsh = " +
                   TQ_SOURCE_DIR + "/tools/fakeremsh\n[127.0.0.6:" + db.word() + "]\n" +
                   home.client_env("fixture"));
  }

  void give(const std::string& path, const std::string& user) const {
    ASSERT_EQ(::lchown(path.c_str(), ::getpwnam(user.c_str())->pw_uid,
                       ::getgrnam(made.group.c_str())->gr_gid),
              0)
        << path;
  }
  std::string log() const { return home.path("logs/trelvix.log"); }
  std::string hostdir() const { return home.path("stats/127.0.0.6"); }
  std::string dbdir() const { return hostdir() + "/" + db.word(); }
  std::string guard() const { return flagdir + "/127.0.0.6." + db.word() + ".bg"; }

  // `argv` as `user` under `umask`, as cron starts it; ended when it hangs.
  tqtest::KeptRun as(const std::string& user, const std::string& umask,
                     const std::vector<std::string>& argv) const {
    std::vector<std::string> words = {"/bin/sh", "-c", "umask " + umask + " && exec \"$@\"", "sh"};
    words.insert(words.end(), argv.begin(), argv.end());
    return users::run_as(user, {"PATH=/usr/bin:/bin", "TRELVIX=" + home.dir}, words, kHung);
  }
  // One pass of `prog` as the gatherer's user, its database job ended too,
  // in a second of its own.
  void pass(const char* prog, const std::string& umask) {
    e2e::after_second(last_pass_end);
    const tqtest::KeptRun r = as(made.gatherer, umask, {e2e::build(prog)});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
    ASSERT_TRUE(e2e::lock_dropped(guard()));
    last_pass_end = std::time(nullptr);
  }

  // What under `root` the group or others may write: "<path> <mode>" each.
  static std::vector<std::string> writable(const std::string& root) {
    std::vector<std::string> found;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0 && !S_ISLNK(st.st_mode) &&
          (st.st_mode & kOthersWrite) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
        found.push_back(e.path().string() + " " + mode);
      }
    }
    return found;
  }
  // The files and directories a pass made under stats/: directories, RRD
  // files, month files (the links not).
  std::vector<std::string> made_by_passes() const {
    std::vector<std::string> paths = {hostdir(), dbdir()};
    for (const auto& e : fs::recursive_directory_iterator(home.path("stats")))
      if (e.is_regular_file() && !e.is_symlink()) paths.push_back(e.path());
    return paths;
  }
  static int rrd_files(const std::string& dir) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".rrd";
    return n;
  }
  std::string month_file(const std::string& dir) const {
    return dir + "/" + std::to_string(1900 + tm_now().tm_year) +
           (tm_now().tm_mon < 9 ? "0" : "") + std::to_string(tm_now().tm_mon + 1) + ".csv";
  }
  static std::tm tm_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    return tm;
  }
  // The WARNING lines of the log that count mended files.
  std::vector<std::string> mended_lines() const {
    std::vector<std::string> found;
    for (const std::string& line : e2e::undated(e2e::slurp(log())))
      if (line.find(" were writable by the group or others") != std::string::npos)
        found.push_back(line);
    return found;
  }

  // The log's lines that hold `words`.
  std::vector<std::string> lines_with(const std::string& words) const {
    std::vector<std::string> found;
    for (const std::string& line : e2e::undated(e2e::slurp(log())))
      if (line.find(words) != std::string::npos) found.push_back(line);
    return found;
  }
  // A file of the gatherer's under stats/ that no pass writes, widened:
  // only the day's walk takes the group's write from it.
  std::string walk_probe() const {
    const std::string probe = home.path("stats/probe");
    e2e::spit(probe, "");
    give(probe, made.gatherer);
    EXPECT_EQ(::chmod(probe.c_str(), 0664), 0);
    return probe;
  }
  static mode_t mode_of(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  // The records of a month file: its lines that begin with a digit.
  static size_t records(const std::string& path) {
    size_t n = 0;
    for (const std::string& line : e2e::lines_of(e2e::slurp(path)))
      n += !line.empty() && line[0] >= '0' && line[0] <= '9';
    return n;
  }

  e2e::Home home;
  std::string flagdir = home.flagdir;
  e2e::Listener db;
  users::ReadmeUsers made;
  std::time_t last_pass_end = 0;
};

// Passes of each gatherer under umask 002 and 000 make the host's and the
// database's directories, RRD files, month files and links, and the log,
// none of them writable but by the gatherer's user: the web server's user
// can neither add a file beside them nor append to a month file.
TEST_F(GroupWrite, NoPassUnderAWideUmaskLetsTheGroupWrite) {
  for (const char* prog : kGatherers) {
    for (const char* umask : {"002", "000"}) {
      SCOPED_TRACE(std::string(prog) + ", umask " + umask);
      fs::remove_all(hostdir());
      fs::remove(log());
      pass(prog, umask);
      // The section refused on every pass makes the log.
      ASSERT_TRUE(fs::exists(log()));
      for (const std::string& dir : {hostdir(), dbdir()}) {
        ASSERT_TRUE(fs::exists(month_file(dir))) << e2e::slurp(log());
        ASSERT_GT(rrd_files(dir), 0) << dir;
      }
      EXPECT_EQ(writable(home.path("stats")), std::vector<std::string>{});
      EXPECT_EQ(writable(home.path("logs")), std::vector<std::string>{});
      for (const std::string& dir : {hostdir(), dbdir()}) {
        EXPECT_NE(as(made.web, "002", {"/usr/bin/touch", dir + "/planted"}).exit_code, 0) << dir;
        EXPECT_FALSE(fs::exists(dir + "/planted")) << dir;
        EXPECT_NE(as(made.web, "002", {"/bin/sh", "-c", "echo 1 >> \"$1\"", "sh", month_file(dir)})
                      .exit_code,
                  0)
            << dir;
        EXPECT_TRUE(users::may(made.web, month_file(dir), R_OK)) << dir;
      }
    }
  }
}

// tqdbrrd, as a database job or a procedure starts it under umask 000:
// the RRD files it makes and the log it writes a refused record to.
TEST_F(GroupWrite, TqdbrrdUnderUmask000LetsNoOneElseWrite) {
  const std::string rrd = home.path("stats/db");
  const std::string dblog = home.path("logs/tqdbrrd.log");
  ASSERT_EQ(as(made.gatherer, "000", {"/bin/mkdir", rrd}).exit_code, 0);
  for (const std::string& record : {tqtest::DbRecordBuilder().text(), std::string("x")}) {
    const tqtest::KeptRun r = as(made.gatherer, "000",
                                 {e2e::build("dbrrd/tqdbrrd"), "progress", rrd, "300", dblog,
                                  record});
    EXPECT_TRUE(r.exited) << r.output;
  }
  EXPECT_FALSE(fs::is_empty(rrd));
  EXPECT_TRUE(fs::exists(dblog));
  EXPECT_EQ(writable(home.path("stats/db")), std::vector<std::string>{});
  EXPECT_EQ(writable(home.path("logs")), std::vector<std::string>{});
}

// A Debian 13 site's tree as its earlier passes left it (directories 0775,
// RRD and month files 0664): the next pass of each gatherer mends every one
// of the gatherer's own with one WARNING that counts them and names the
// tree, and leaves the rest of each mode as it was; a file of another user
// there keeps its mode; the pass after says nothing.
TEST_F(GroupWrite, WhatAnEarlierPassLeftWritableIsMendedOnce) {
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    fs::remove_all(hostdir());
    pass(prog, "022");
    fs::remove(log());
    // A site that upgrades has no mark of a day's look yet.
    const std::string mark = home.path("stats/.modes-checked");
    ASSERT_TRUE(fs::exists(mark));
    fs::remove(mark);
    std::vector<std::string> widened = made_by_passes();
    widened.push_back(home.path("stats"));
    for (const std::string& path : widened) {
      struct stat st {};
      ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
      ASSERT_EQ(::chmod(path.c_str(), (st.st_mode & 07777) | S_IWGRP), 0) << path;
    }
    // One of them writable by others too.
    ASSERT_EQ(::chmod(month_file(hostdir()).c_str(), 0666), 0);
    const std::string foreign = dbdir() + "/foreign.csv";
    e2e::spit(foreign, "");
    give(foreign, made.web);
    ASSERT_EQ(::chmod(foreign.c_str(), 0664), 0);

    pass(prog, "002");
    const std::string name = fs::path(prog).filename();
    EXPECT_EQ(mended_lines(),
              std::vector<std::string>{name + ": WARNING: " + std::to_string(widened.size()) +
                                       " files and directories under " + home.path("stats") +
                                       " were writable by the group or others (made under a "
                                       "umask such as 002); the pass removed those write bits"});
    EXPECT_EQ(writable(home.path("stats")), std::vector<std::string>{foreign + " 0664"});
    struct stat st {};
    ASSERT_EQ(::stat(month_file(hostdir()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(dbdir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    fs::remove(log());
    pass(prog, "002");
    EXPECT_EQ(mended_lines(), std::vector<std::string>{});

    // Widened again by hand: looked at again once the mark is a day old.
    ASSERT_EQ(::chmod(month_file(hostdir()).c_str(), 0664), 0);
    pass(prog, "002");
    EXPECT_EQ(mended_lines(), std::vector<std::string>{});
    const struct timespec day_ago[2] = {{::time(nullptr) - 24 * 3600 - 60, 0},
                                        {::time(nullptr) - 24 * 3600 - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, mark.c_str(), day_ago, 0), 0);
    pass(prog, "002");
    EXPECT_EQ(mended_lines(),
              std::vector<std::string>{name + ": WARNING: 1 files and directories under " +
                                       home.path("stats") +
                                       " were writable by the group or others (made under a "
                                       "umask such as 002); the pass removed those write bits"});
    fs::remove(log());
    fs::remove(foreign);
  }
}

// What the web server's user (or a wrong clock) put at the mark of the
// day's look, while stats/ was writable by the group, keeps no pass from
// the walk: a hard link to a month file of the gatherer's (always dated by
// the last append), a file, a link, a directory or a FIFO of its own, a
// mark that the group may write, dated by that user, a mark dated ahead. The pass walks the tree, puts that thing out of the
// way unopened (another user's moved aside and named with its owner, a
// name of the gatherer's own removed: the month file loses that name,
// never its records) and leaves its own mark with one link, so that the
// next pass does not walk the tree again.
TEST_F(GroupWrite, WhatStandsAtTheMarkIsReplacedOnceTheTreeIsWalked) {
  const std::string mark = home.path("stats/.modes-checked");
  const std::string outside = home.path("logs/outside");
  struct Case {
    const char* name;
    std::string plant;  // run by the web server's user: $1 the mark, $2 the month file, $3 outside
    enum { kMovedAside, kRemoved, kRenewed } put;  // what the pass does with it
    mode_t mark_mode = 0644;  // of the gatherer's mark before
  } const cases[] = {
      {"a hard link to a month file", "rm \"$1\" && ln \"$2\" \"$1\"", Case::kRemoved},
      {"a file of the web server's user", "rm \"$1\" && echo forged > \"$1\"", Case::kMovedAside},
      {"a link to a file of the gatherer's", "rm \"$1\" && ln -s \"$3\" \"$1\"",
       Case::kMovedAside},
      {"a directory", "rm \"$1\" && mkdir \"$1\" && touch \"$1/inside\"", Case::kMovedAside},
      {"a FIFO", "rm \"$1\" && mkfifo \"$1\"", Case::kMovedAside},
      {"a mark of the gatherer's that the group may write, dated by the web server's user",
       "touch \"$1\"", Case::kRenewed, 0664},
      {"a mark of the gatherer's dated ahead", "", Case::kRenewed},
  };
  std::string first_side;  // where the first thing moved aside went
  fs::remove_all(hostdir());
  pass(kGatherers[0], "022");
  e2e::spit(outside, "kept\n");
  give(outside, made.gatherer);
  int n = 0;
  for (const Case& c : cases) {
    const char* prog = kGatherers[n++ % 2];
    SCOPED_TRACE(std::string(c.name) + ", " + prog);
    // A mark of the gatherer's, as a pass leaves it, and nothing moved aside.
    for (const auto& e : fs::directory_iterator(home.path("stats")))
      if (e.path().filename().string().starts_with(".modes-checked"))
        fs::remove_all(e.path());
    e2e::spit(mark, "");
    give(mark, made.gatherer);
    ASSERT_EQ(::chmod(mark.c_str(), c.mark_mode), 0);
    // As a release before this one left the tree under umask 002.
    const std::string month = month_file(hostdir());
    ASSERT_EQ(::chmod(home.path("stats").c_str(), 0775), 0);
    ASSERT_EQ(::chmod(month.c_str(), 0664), 0);
    const std::string probe = walk_probe();
    if (c.plant.empty()) {
      const struct timespec ahead[2] = {{::time(nullptr) + 400 * 86400, 0},
                                        {::time(nullptr) + 400 * 86400, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, mark.c_str(), ahead, AT_SYMLINK_NOFOLLOW), 0);
    } else {
      const tqtest::KeptRun r =
          as(made.web, "002", {"/bin/sh", "-c", c.plant, "sh", mark, month, outside});
      ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    struct stat planted {};
    ASSERT_EQ(::lstat(mark.c_str(), &planted), 0);
    const size_t kept_records = records(month);
    fs::remove(log());

    pass(prog, "002");
    const std::string name = fs::path(prog).filename();
    EXPECT_EQ(mended_lines().size(), 1u) << e2e::slurp(log());
    EXPECT_EQ(mode_of(probe), 0644u);
    EXPECT_EQ(mode_of(home.path("stats")), 0755u);
    struct stat st {};
    ASSERT_EQ(::lstat(mark.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(e2e::user_name(st.st_uid), made.gatherer);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_LE(st.st_mtime, std::time(nullptr));
    // Not the planted thing, which has a name still (the month file's).
    if (c.put != Case::kRenewed) {
      EXPECT_FALSE(st.st_dev == planted.st_dev && st.st_ino == planted.st_ino);
    }
    // The month file keeps one name and every record, the pass's own added.
    ASSERT_EQ(::lstat(month.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(records(month), kept_records + 1);
    EXPECT_EQ(e2e::slurp(outside), "kept\n");
    const std::vector<std::string> said = lines_with(" " + mark + " was ");
    if (c.put == Case::kMovedAside) {
      EXPECT_EQ(said.size(), 1u) << e2e::slurp(log());
      for (const std::string& line : said) {
        EXPECT_TRUE(line.starts_with(name + ": WARNING: " + mark + " was ")) << line;
        EXPECT_NE(line.find(" owned by " + made.web + ", not the pass's own file; moved aside to " +
                            mark + "."),
                  std::string::npos)
            << line;
        EXPECT_NE(troubleshooting::row_for(line), "") << line;
        // Moved as it was, never opened or followed.
        const std::string to = line.substr(line.rfind(' ') + 1);
        first_side = to;
        EXPECT_EQ(::lstat(to.c_str(), &st), 0) << to;
        EXPECT_TRUE(st.st_dev == planted.st_dev && st.st_ino == planted.st_ino);
      }
    } else if (c.put == Case::kRemoved) {
      EXPECT_EQ(said, std::vector<std::string>{name + ": WARNING: " + mark +
                                               " was a file with 2 links owned by " +
                                               made.gatherer + ", not the pass's own mark; removed"});
      for (const std::string& line : said) EXPECT_NE(troubleshooting::row_for(line), "") << line;
    } else {
      EXPECT_EQ(said, std::vector<std::string>{});
    }

    // The mark is the gatherer's again: the next pass does not walk.
    ASSERT_EQ(::chmod(probe.c_str(), 0664), 0);
    fs::remove(log());
    pass(prog, "002");
    EXPECT_EQ(mended_lines(), std::vector<std::string>{});
    EXPECT_EQ(mode_of(probe), 0664u);
    fs::remove(probe);
  }

  // What a pass killed while it moved a thing aside left there (an empty
  // file of the gatherer's under the side name) goes with the next look.
  ASSERT_NE(first_side, "");
  fs::remove_all(first_side);
  e2e::spit(first_side, "");
  give(first_side, made.gatherer);
  ASSERT_EQ(::chmod(first_side.c_str(), 0600), 0);
  const struct timespec day_ago[2] = {{::time(nullptr) - 25 * 3600, 0},
                                      {::time(nullptr) - 25 * 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, mark.c_str(), day_ago, 0), 0);
  pass(kGatherers[0], "022");
  EXPECT_FALSE(fs::exists(first_side));
}

// The configured flag directory under stats/, at any depth, with what it
// holds, keeps its modes through the day's walk (3775: the web server's
// user makes its port locks there), while the rest of the tree is mended.
TEST_F(GroupWrite, TheFlagDirectoryAnywhereUnderStatsKeepsItsModes) {
  const std::string mark = home.path("stats/.modes-checked");
  for (const char* rel : {"stats/flags", "stats/site/flags", "stats/site/run/flags"}) {
    SCOPED_TRACE(rel);
    fs::remove_all(home.path("stats/site"));
    flagdir = home.path(rel);
    write_ini();
    for (fs::path dir = fs::path(flagdir).parent_path(); dir != home.path("stats");
         dir = dir.parent_path()) {
      fs::create_directories(dir);
      ::chmod(dir.c_str(), 0755);
      give(dir, made.gatherer);
    }
    fs::remove_all(flagdir);
    ASSERT_EQ(tqtest::run_kept({"install", "-d", "-o", made.gatherer, "-g", made.group, "-m",
                                "3775", flagdir},
                               users::merged())
                  .exit_code,
              0);
    const std::string held = flagdir + "/held";
    e2e::spit(held, "");
    give(held, made.gatherer);
    ASSERT_EQ(::chmod(held.c_str(), 0664), 0);
    const std::string probe = walk_probe();
    fs::remove(mark);
    fs::remove(log());

    pass(kGatherers[0], "022");
    EXPECT_EQ(mended_lines(),
              std::vector<std::string>{"tqgather: WARNING: 1 files and directories under " +
                                       home.path("stats") +
                                       " were writable by the group or others (made under a "
                                       "umask such as 002); the pass removed those write bits"});
    EXPECT_EQ(mode_of(probe), 0644u);
    struct stat st {};
    ASSERT_EQ(::lstat(flagdir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 03775u);
    EXPECT_EQ(mode_of(held), 0664u);
    const std::string marker = flagdir + "/web-marker";
    EXPECT_EQ(as(made.web, "022", {"/usr/bin/touch", marker}).exit_code, 0);
    EXPECT_TRUE(fs::exists(marker));
    fs::remove(probe);
    fs::remove_all(flagdir);
  }
}

// A host's or a database's RRD file dated ahead of the others (copied in
// by the administrator from a machine whose clock was wrong) keeps no
// record out: each gatherer stores the record in the month files and the
// other RRD files, names the file in one WARNING with what to do, and ends
// 0. The file itself is left as it was.
TEST_F(GroupWrite, OneRrdFileDatedAheadStopsNoRecord) {
  constexpr long kAhead = 1900000000;  // 2030
  const std::string db_first =
      dbdir() + "/" + tq::db_target_table(tq::DbVariant::Gather).front().name + ".rrd";
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    fs::remove_all(hostdir());
    pass(prog, "022");
    const std::string cpusys = hostdir() + "/cpusys.rrd";
    for (const std::string& file : {cpusys, db_first}) {
      const size_t sources = tqtest::rrd_info(file).count("ds[ds1].type") ? 2 : 1;
      const std::string values = sources == 2 ? ":U:U" : ":U";
      ASSERT_EQ(tqtest::run_text("rrdtool update '" + file + "' " + std::to_string(kAhead) +
                                 values + " 2>&1"),
                "");
      ASSERT_EQ(tqtest::rrd_lastupdate(file).time, kAhead) << file;
    }
    const size_t host_records = records(month_file(hostdir()));
    const size_t db_records = records(month_file(dbdir()));
    const long host_last = tqtest::rrd_lastupdate(hostdir() + "/load.rrd").time;
    fs::remove(log());

    pass(prog, "022");
    EXPECT_EQ(records(month_file(hostdir())), host_records + 1);
    EXPECT_EQ(records(month_file(dbdir())), db_records + 1);
    EXPECT_GT(tqtest::rrd_lastupdate(hostdir() + "/load.rrd").time, host_last);
    EXPECT_EQ(tqtest::rrd_lastupdate(cpusys).time, kAhead);
    EXPECT_EQ(tqtest::rrd_lastupdate(db_first).time, kAhead);
    EXPECT_EQ(lines_with("the clock went back"), std::vector<std::string>{});
    for (const std::string& file : {cpusys, db_first}) {
      const std::vector<std::string> said = lines_with("WARNING: " + file + " last updated at ");
      ASSERT_EQ(said.size(), 1u) << e2e::slurp(log());
      EXPECT_TRUE(said[0].ends_with("; not updated; if the clock is right, move " + file +
                                    " away: a new one is made in its place"))
          << said[0];
      EXPECT_NE(troubleshooting::row_for(said[0]), "") << said[0];
    }
  }
}

}  // namespace
