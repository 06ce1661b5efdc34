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

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/config/names.h"
#include "common/store/dbtargets.h"
#include "e2e_util.h"
#include "gate.h"
#include "readme.h"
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
// The ends of the two lines that count what a pass mended.
const std::string kWalkMended =
    " were writable by the group or others (made under a umask such as 002); the pass removed "
    "those write bits";
const std::string kPassMended =
    " were writable by the group or others, or had another link; each such file was replaced by "
    "a copy that only ";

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
    ASSERT_EQ(made.install_flag_dir(home.flagdir), "");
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
    ASSERT_EQ(made.give(path, user), "");
  }
  std::string log() const { return home.path("logs/trelvix.log"); }
  std::string hostdir() const { return home.path("stats/127.0.0.6"); }
  std::string dbdir() const { return hostdir() + "/" + db.word(); }
  std::string guard() const { return flagdir + "/127.0.0.6." + db.word() + ".bg"; }

  // `argv` as `user` under `umask`, as cron starts it; ended when it hangs.
  tqtest::KeptRun as(const std::string& user, const std::string& umask,
                     const std::vector<std::string>& argv) const {
    return users::run_with_umask(user, umask, home.dir, argv, kHung);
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
    std::sort(found.begin(), found.end());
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
  // What a pass made, and stats/, writable by the group as passes of a
  // release before left them under umask 002; each path returned.
  std::vector<std::string> widen_as_an_earlier_release() const {
    std::vector<std::string> widened = made_by_passes();
    widened.push_back(home.path("stats"));
    std::erase(widened, home.path("stats/.modes-checked"));
    for (const std::string& path : widened) {
      struct stat st {};
      EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(::chmod(path.c_str(), (st.st_mode & 07777) | S_IWGRP), 0) << path;
    }
    return widened;
  }
  // `script` run by the web server's user's shell, as it may while stats/
  // is writable by the group ($1, $2, ...: `args`).
  void plant(const std::string& script, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/bin/sh", "-c", "set -e; " + script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    const tqtest::KeptRun r = as(made.web, "002", argv);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << script << ": " << r.output;
  }
  // An RRD file of `dir`.
  static std::string first_rrd_file(const std::string& dir) {
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().extension() == ".rrd") return e.path();
    return dir + "/none.rrd";
  }
  // "a symbolic link owned by www-data", as the lines say what stands at
  // a name.
  static std::string what(const struct stat& st) {
    const std::string kind = S_ISLNK(st.st_mode)  ? "a symbolic link"
                             : S_ISDIR(st.st_mode) ? "a directory"
                                                   : "a file";
    return kind + " owned by " + e2e::user_name(st.st_uid);
  }
  // Today's day of the month as the records begin with it ("07").
  static std::string day_of_month() {
    char day[4];
    std::snprintf(day, sizeof day, "%02d", tm_now().tm_mday);
    return day;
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
  // The lines of the daily walk.
  size_t walk_lines() const {
    const std::string walked = " files and directories under " + home.path("stats") + " were ";
    size_t n = 0;
    for (const std::string& line : mended_lines()) n += line.find(walked) != std::string::npos;
    return n;
  }
  std::vector<std::string> mended_lines() const {
    std::vector<std::string> found;
    for (const std::string& line : e2e::undated(e2e::slurp(log())))
      if (line.find(" were writable by the group or others") != std::string::npos)
        found.push_back(line);
    return found;
  }
  // How many files and directories those lines count together: what the
  // pass (and tqdbrrd) mended as they wrote it, and what the daily walk
  // mended. 0 where a line has neither form.
  size_t mended_count() const {
    size_t n = 0;
    for (const std::string& line : mended_lines()) {
      const size_t at = line.find(": WARNING: ");
      const size_t end = line.find(" files and directories ");
      const std::string tail = end == std::string::npos ? "" : line.substr(end);
      const bool form =
          tail == " files and directories under " + home.path("stats") + kWalkMended ||
          (tail.starts_with(" files and directories written under " + home.path("stats")) &&
           tail.find(kPassMended) != std::string::npos);
      if (at == std::string::npos || !form) return 0;
      n += std::stoul(line.substr(at + 11, end - at - 11));
    }
    return n;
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
// of the gatherer's own, the files of each directory it writes into as it
// writes there (each such file replaced by a copy, all of a directory's
// together) and the rest in its daily walk, each with one
// WARNING that counts them and names the tree, and leaves the rest of each
// mode as it was; a file of another user there keeps its mode; the pass
// after says nothing.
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
    const std::vector<std::string> widened = widen_as_an_earlier_release();
    // One of them writable by others too.
    ASSERT_EQ(::chmod(month_file(hostdir()).c_str(), 0666), 0);
    const std::string foreign = dbdir() + "/foreign.csv";
    e2e::spit(foreign, "");
    give(foreign, made.web);
    ASSERT_EQ(::chmod(foreign.c_str(), 0664), 0);

    pass(prog, "002");
    const std::string name = fs::path(prog).filename();
    EXPECT_EQ(mended_count(), widened.size()) << e2e::slurp(log());
    EXPECT_EQ(writable(home.path("stats")), std::vector<std::string>{foreign + " 0664"});
    struct stat st {};
    ASSERT_EQ(::stat(month_file(hostdir()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::stat(dbdir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);

    fs::remove(log());
    pass(prog, "002");
    EXPECT_EQ(mended_lines(), std::vector<std::string>{});

    // Widened again by hand: what the pass writes is mended by the pass,
    // whatever the mark says, with the rest of its directory (an older
    // month's file); what no pass writes into (a file of the tree's top)
    // once the mark is a day old.
    const std::string older = hostdir() + "/200001.csv";
    e2e::spit(older, "");
    give(older, made.gatherer);
    ASSERT_EQ(::chmod(older.c_str(), 0664), 0);
    ASSERT_EQ(::chmod(month_file(hostdir()).c_str(), 0664), 0);
    const std::string probe = walk_probe();
    pass(prog, "002");
    EXPECT_EQ(mended_lines(),
              std::vector<std::string>{name + ": WARNING: 2 files and directories written under " +
                                       home.path("stats") + kPassMended + made.gatherer +
                                       " may write, and the directories lost those write bits"});
    std::vector<std::string> left = {foreign + " 0664", probe + " 0664"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(writable(home.path("stats")), left);
    fs::remove(log());
    const struct timespec day_ago[2] = {{::time(nullptr) - 24 * 3600 - 60, 0},
                                        {::time(nullptr) - 24 * 3600 - 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, mark.c_str(), day_ago, 0), 0);
    pass(prog, "002");
    EXPECT_EQ(mended_lines(),
              std::vector<std::string>{name + ": WARNING: 1 files and directories under " +
                                       home.path("stats") +
                                       " were writable by the group or others (made under a "
                                       "umask such as 002); the pass removed those write bits"});
    EXPECT_EQ(mode_of(probe), 0644u);
    fs::remove(log());
    fs::remove(foreign);
    fs::remove(older);
    fs::remove(probe);
  }
}

// Before this release's first pass the web server's user, a member of the
// group, could put things of its own in place of the gatherer's under
// stats/, which earlier releases left writable by the group. The next pass
// of either gatherer moves each aside, with one WARNING that names it, its
// owner and the command to remove it, and stores its records in files of
// the gatherer's own: nothing is written through a link or into another
// user's file, and what was planted stays as it was for a look.
TEST_F(GroupWrite, WhatTheWebUserPutInPlaceOfTheGatherersFilesIsMovedAside) {
  // Files of the gatherer's outside stats/.
  const std::string victim = home.path("logs/victim.csv");
  const std::string other_rrd = home.path("logs/other.rrd");
  const std::string month = fs::path(month_file(hostdir())).filename();
  struct Case {
    const char* name;
    // As the web server's user: $1 the victim, $2 the other RRD file, $3
    // the name planted at, $4 the month file's name.
    std::string script;
    std::function<std::string()> at;
    bool made_again = true;  // the pass makes a thing of its own there
  } cases[] = {
      {"the host's month file a link to a file outside stats/", "rm -f \"$3\"; ln -s \"$1\" \"$3\"",
       [&] { return month_file(hostdir()); }},
      {"a month file of its own, mode 0666, with a forged record",
       "rm -f \"$3\"; printf '# forged\\n\\n01/01/01,00:00:00,forged\\n' > \"$3\"; "
       "chmod 0666 \"$3\"",
       [&] { return month_file(hostdir()); }},
      {"a later month's file of its own", "printf '01/01/01,00:00:00,forged\\n' > \"$3\"",
       [&] { return hostdir() + "/209912.csv"; }, false},
      {"an RRD file a link to an RRD file outside stats/", "rm -f \"$3\"; ln -s \"$2\" \"$3\"",
       [&] { return hostdir() + "/load.rrd"; }},
      {"the link to the host's month file a link to a file outside stats/",
       "rm -f \"$3\"; ln -s \"$1\" \"$3\"", [&] { return hostdir() + "/127.0.0.6.csv"; }},
      {"the database's month file a link", "rm -f \"$3\"; ln -s \"$1\" \"$3\"",
       [&] { return month_file(dbdir()); }},
      // Judged by the pass's verdict on the clock, before tqgather2's job
      // starts tqdbrrd there.
      {"a database's RRD file a link to an RRD file outside stats/",
       "rm -f \"$3\"; ln -s \"$2\" \"$3\"", [&] { return first_rrd_file(dbdir()); }},
      {"the database's directory one of its own, a link there at the month file",
       "mv \"$3\" \"$3.gone\"; mkdir \"$3\"; ln -s \"$1\" \"$3/$4\"", [&] { return dbdir(); }},
  };
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(prog) + ": " + c.name);
      fs::remove_all(hostdir());
      pass(prog, "022");
      widen_as_an_earlier_release();
      e2e::spit(victim, "victim\n");
      give(victim, made.gatherer);
      const std::string at = c.at();
      // A copy of the RRD file planted at, or of another.
      fs::copy_file(at.ends_with(".rrd") ? at : hostdir() + "/load.rrd", other_rrd,
                    fs::copy_options::overwrite_existing);
      give(other_rrd, made.gatherer);
      const std::string rrd_before = e2e::slurp(other_rrd);
      plant(c.script, {victim, other_rrd, at, month});
      struct stat planted {};
      ASSERT_EQ(::lstat(at.c_str(), &planted), 0);
      fs::remove(log());

      pass(prog, "002");
      EXPECT_EQ(e2e::slurp(victim), "victim\n");
      EXPECT_EQ(e2e::slurp(other_rrd), rrd_before) << "an RRD file outside stats/ was written";
      // The one WARNING of what was moved aside, and where it went.
      std::vector<std::string> moved;
      for (const std::string& line : e2e::undated(e2e::slurp(log())))
        if (line.find(" moved aside ") != std::string::npos) moved.push_back(line);
      ASSERT_EQ(moved.size(), 1u) << e2e::slurp(log());
      const std::string head = name + ": WARNING: " + at + " was " + what(planted) +
                               ", not the gatherer's own; moved aside to " + at + ".aside-";
      ASSERT_EQ(moved[0].substr(0, head.size()), head) << moved[0];
      const std::string to = at + moved[0].substr(head.size() - 7, 13);
      EXPECT_EQ(moved[0].substr(head.size() + 6),
                " and not written; look at it, then remove it as root: rm -r " + to);
      struct stat aside {};
      ASSERT_EQ(::lstat(to.c_str(), &aside), 0) << to;
      EXPECT_EQ(aside.st_ino, planted.st_ino);
      // In its place a thing of the gatherer's, and this pass's records in
      // the month files of the gatherer's own.
      struct stat now {};
      EXPECT_EQ(::lstat(at.c_str(), &now) == 0, c.made_again);
      if (c.made_again) {
        EXPECT_EQ(e2e::user_name(now.st_uid), made.gatherer);
      }
      for (const std::string& dir : {hostdir(), dbdir()}) {
        const std::string file = month_file(dir);
        ASSERT_EQ(::lstat(file.c_str(), &now), 0) << file;
        EXPECT_TRUE(S_ISREG(now.st_mode) && e2e::user_name(now.st_uid) == made.gatherer) << file;
        const std::string text = e2e::slurp(file);
        EXPECT_EQ(text.find("forged"), std::string::npos) << file;
        EXPECT_EQ(text.rfind("# ", 0), 0u) << file;
        EXPECT_NE(text.find("\n" + day_of_month() + "/"), std::string::npos)
            << file << " holds no record:\n" << text;
      }
      EXPECT_EQ(fs::read_symlink(hostdir() + "/127.0.0.6.csv"), month);
      // Writable by the group or others: only what the web server's user
      // planted, under its side name, and what it moved away (no pass
      // writes there; the daily walk mends it).
      for (const std::string& entry : writable(home.path("stats"))) {
        EXPECT_TRUE(entry.find(".aside-") != std::string::npos ||
                    entry.starts_with(dbdir() + ".gone"))
            << entry;
      }
    }
  }
}

// Going back to the release before and upgrading again, as docs/upgrade.md
// says: that release's passes under cron's umask 002 made a host's
// directories 0775 and its month files 0664, and the web server's user
// appended a line and kept the month files open for appending. The next
// pass of this release, its once-a-day look not due, leaves nothing it
// writes writable by the group or others, and what the web server's user
// holds open reaches no file the pass writes: each month file is a new
// file of the gatherer's, its lines kept.
TEST_F(GroupWrite, WhatAnOlderReleaseLeftWritableIsMendedByTheNextPass) {
  const std::string web_dir = home.path("web");
  fs::create_directory(web_dir);
  give(web_dir, made.web);
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    fs::remove_all(hostdir());
    pass(prog, "022");
    ASSERT_TRUE(fs::exists(home.path("stats/.modes-checked")));
    // The older release's pass of this month, under umask 002.
    fs::remove_all(hostdir());
    const std::string header = "# header\n# report date,time\n\n";
    const tqtest::KeptRun older =
        as(made.gatherer, "002",
           {"/bin/sh", "-c",
            "mkdir -p \"$2\" && printf '%s' \"$3\" > \"$1\" && printf '%s' \"$3\" > \"$4\"",
            "sh", month_file(hostdir()), dbdir(), header, month_file(dbdir())});
    ASSERT_EQ(older.exit_code, 0) << older.output;
    ASSERT_EQ(writable(home.path("stats")).size(), 4u);
    plant("echo appended >> \"$1\"; echo appended >> \"$2\"",
          {month_file(hostdir()), month_file(dbdir())});
    // And keeps both open for appending, till the gate opens.
    struct Held {
      e2e::Gate gate;
      std::thread writer;
      ~Held() {
        gate.open(5);
        if (writer.joinable()) writer.join();
      }
    } held{e2e::Gate(web_dir + "/gate"), {}};
    const std::string ready = web_dir + "/ready";
    fs::remove(ready);
    held.writer = std::thread([&] {
      as(made.web, "002",
         {"/bin/sh", "-c",
          "exec 3>>\"$1\" 4>>\"$2\"; : > \"$3\"; read x < \"$4\"; echo held >&3; echo held >&4",
          "sh",
          month_file(hostdir()), month_file(dbdir()), ready, held.gate.path()});
    });
    for (int i = 0; i < 6000 && !fs::exists(ready); ++i) ::usleep(20 * 1000);
    ASSERT_TRUE(fs::exists(ready));

    pass(prog, "002");
    EXPECT_EQ(writable(home.path("stats")), std::vector<std::string>{});
    for (const std::string& dir : {hostdir(), dbdir()}) {
      EXPECT_NE(as(made.web, "002", {"/usr/bin/touch", dir + "/planted"}).exit_code, 0) << dir;
      EXPECT_NE(as(made.web, "002", {"/bin/sh", "-c", "echo 1 >> \"$1\"", "sh", month_file(dir)})
                    .exit_code,
                0)
          << dir;
    }
    ASSERT_TRUE(held.gate.open());
    held.writer.join();
    for (const std::string& dir : {hostdir(), dbdir()}) {
      const std::string text = e2e::slurp(month_file(dir));
      EXPECT_EQ(text.rfind(header + "appended\n", 0), 0u) << text;
      EXPECT_EQ(text.find("held"), std::string::npos) << text;
      EXPECT_NE(text.find("\n" + day_of_month() + "/"), std::string::npos) << text;
    }
  }
}

// What the web server's user appended to month files while they were
// 0664 stays after the upgrade; the guide's lines list each line no pass
// writes (none of a record's form, a record dated before the records
// around it) with its file and number, and nothing of the passes' own
// (the forms one by one: upgrade_guide_test.cc); its line that removes one
// as the gatherer's user leaves a file that lists nothing.
TEST_F(GroupWrite, UpgradeGuideListsTheLinesNoPassWrote) {
  std::vector<std::string> check =
      readme::block("docs/upgrade.md", "find /opt/trelvix/stats -type f -name");
  ASSERT_FALSE(check.empty());
  ASSERT_EQ(readme::replace_text(check, "/opt/trelvix/stats", home.path("stats")), 1);
  std::vector<std::string> remove =
      readme::block("docs/upgrade.md", "runuser -u trelvix -- sed -i");
  ASSERT_EQ(remove.size(), 1u);
  ASSERT_EQ(readme::replace_words(remove, "trelvix", made.gatherer), 1);
  auto script = [](const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    return text;
  };
  auto listed = [&] {
    const tqtest::KeptRun r =
        tqtest::run_kept({"/bin/sh", "-c", script(check)}, users::merged(kHung));
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
    std::vector<std::string> lines = e2e::lines_of(r.output);
    std::erase(lines, "");
    std::sort(lines.begin(), lines.end());
    return lines;
  };
  for (int i = 0; i < 2; ++i) pass("gather/tqgather", "022");
  EXPECT_EQ(listed(), std::vector<std::string>{});

  widen_as_an_earlier_release();
  const std::string host_month = month_file(hostdir()), db_month = month_file(dbdir());
  const std::vector<std::string> db_lines = e2e::lines_of(e2e::slurp(db_month));
  ASSERT_EQ(db_lines.size(), 5u);
  // Well formed, but dated before the record above it.
  std::vector<std::string> early = e2e::csv_fields(db_lines[4]);
  early[0] = "01" + early[0].substr(2);
  std::string early_line;
  for (const std::string& f : early) early_line += (early_line.empty() ? "" : ",") + f;
  const std::string short_line = e2e::lines_of(e2e::slurp(host_month))[3].substr(0, 40);
  plant("printf '%s\\n' \"$3\" \"$4\" >> \"$1\"; printf '%s\\n' \"$5\" >> \"$2\"",
        {host_month, db_month, "<b>not a record</b>", short_line, early_line});
  pass("gather/tqgather", "022");
  // As the check shows a line: its first 100 bytes.
  const std::string early_shown =
      early_line.size() > 100 ? early_line.substr(0, 100) + "..." : early_line;
  std::vector<std::string> expected = {
      host_month + ":6: not of the form of a record: <b>not a record</b>",
      host_month + ":7: not of the form of a record: " + short_line,
      db_month + ":6: " + (day_of_month() == "01" ? "a copy of line 5" : "out of order") + ": " +
          early_shown,
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed(), expected);

  // Removed from the bottom of each file up.
  for (const auto& [file, line] : {std::pair{host_month, 7}, {host_month, 6}, {db_month, 6}}) {
    std::vector<std::string> one = remove;
    ASSERT_EQ(readme::replace_text(one, "'42d'", "'" + std::to_string(line) + "d'"), 1);
    ASSERT_EQ(readme::replace_text(one, "/opt/trelvix/stats/db1/sports2000/202612.csv", file), 1);
    const tqtest::KeptRun r =
        tqtest::run_kept({"/bin/sh", "-c", script(one)}, users::merged(kHung));
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
  }
  EXPECT_EQ(listed(), std::vector<std::string>{});
  // The files stay the gatherer's, and take the next pass's records.
  pass("gather/tqgather", "022");
  for (const std::string& file : {host_month, db_month}) {
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_EQ(e2e::user_name(st.st_uid), made.gatherer) << file;
    EXPECT_EQ(e2e::lines_of(e2e::slurp(file)).size(), 7u) << file;
  }
  EXPECT_EQ(listed(), std::vector<std::string>{});
}

// librrd writes by path, and the database client appends by path: where
// the statistics directory, or the directory that tqdbrrd is given, lies
// open to the group (root's, mode 0775), another user could put a link
// or a directory of its own in place of what is checked before the write,
// so nothing is written there and one ERROR says what to run. A site's
// own layout works as before: stats/ a link to a directory of the
// gatherer's, tqdbrrd's directory given through a link.
TEST_F(GroupWrite, WritersRefuseATreeOthersMayChange) {
  const std::string stats = home.path("stats");
  const uid_t root = 0;
  const gid_t group = ::getgrnam(made.group.c_str())->gr_gid;
  const std::string fix = "; as root, run: chown " + made.gatherer + " " + stats +
                          "; chmod go-w " + stats;
  ASSERT_EQ(::chown(stats.c_str(), root, group), 0);
  ASSERT_EQ(::chmod(stats.c_str(), 0775), 0);
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    fs::remove(log());
    e2e::after_second(last_pass_end);
    const tqtest::KeptRun r = as(made.gatherer, "002", {e2e::build(prog)});
    last_pass_end = std::time(nullptr);
    EXPECT_TRUE(r.exited && r.exit_code == 1) << r.output;
    const std::string name = fs::path(prog).filename();
    const std::string refused = name + ": ERROR: refusing statistics directory " + stats +
                                ": a directory owned by root (mode 0775), in which other users "
                                "may replace what is written" + fix;
    const std::vector<std::string> lines = e2e::undated(e2e::slurp(log()));
    EXPECT_NE(std::find(lines.begin(), lines.end(), refused), lines.end()) << e2e::slurp(log());
    EXPECT_FALSE(fs::exists(hostdir()));
  }

  // tqdbrrd, its directory in one the group may write.
  const std::string rrd = stats + "/db";
  ASSERT_EQ(tqtest::run_kept({"install", "-d", "-o", made.gatherer, "-m", "0775", rrd},
                             users::merged())
                .exit_code,
            0);
  const std::string dblog = home.path("logs/tqdbrrd.log");
  auto tool = [&](const std::string& dir) {
    return as(made.gatherer, "000",
              {e2e::build("dbrrd/tqdbrrd"), "progress", dir, "5", dblog,
               tqtest::DbRecordBuilder().text()});
  };
  tqtest::KeptRun r = tool(rrd);
  EXPECT_TRUE(r.exited && r.exit_code == 1) << r.output;
  EXPECT_EQ(e2e::undated(e2e::slurp(dblog)),
            std::vector<std::string>{"tqdbrrd: ERROR: refusing RRD directory " + rrd +
                                     ": the directory above it, " + stats +
                                     ", is a directory owned by root (mode 0775), in which other "
                                     "users may replace what is written; as root, run: chmod "
                                     "go-w " + stats});
  EXPECT_TRUE(fs::is_empty(rrd));

  // The site's own layout: the statistics a link to the gatherer's
  // directory elsewhere, which tqdbrrd is given through a link too.
  fs::remove_all(stats);
  const std::string data = home.path("logs/data");
  fs::create_directory(data);
  give(data, made.gatherer);
  fs::create_directory_symlink(data, stats);
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    fs::remove(log());
    pass(prog, "002");
    for (const std::string& line : e2e::undated(e2e::slurp(log())))
      EXPECT_NE(line.find("section [refused host]"), std::string::npos) << line;
    EXPECT_NE(e2e::slurp(month_file(data + "/127.0.0.6")).find("\n" + day_of_month() + "/"),
              std::string::npos);
    EXPECT_GT(rrd_files(data + "/127.0.0.6/" + db.word()), 0);
  }
  fs::remove(dblog);
  ASSERT_EQ(as(made.gatherer, "022", {"/bin/mkdir", data + "/db"}).exit_code, 0);
  r = tool(stats + "/db");
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
  EXPECT_FALSE(fs::exists(dblog)) << e2e::slurp(dblog);
  EXPECT_GT(rrd_files(data + "/db"), 0);
}

// tqdbrrd, as a procedure's job starts it under umask 000, in a database's
// directory that an earlier release left writable by the group, where the
// web server's user put a link at an RRD file's name: the link is moved
// aside with its WARNING, the record stored in a file of the gatherer's,
// and the directory is the gatherer's alone again.
TEST_F(GroupWrite, TqdbrrdMovesAsideALinkAtAnRrdFile) {
  const std::string rrd = home.path("stats/db");
  ASSERT_EQ(tqtest::run_kept({"install", "-d", "-o", made.gatherer, "-g", made.group, "-m", "0775",
                              rrd},
                             users::merged())
                .exit_code,
            0);
  const std::string dblog = home.path("logs/tqdbrrd.log");
  const std::string victim = home.path("logs/victim.rrd");
  e2e::spit(victim, "victim");
  give(victim, made.gatherer);
  plant("ln -s \"$1\" \"$2\"", {victim, rrd + "/dbusers.rrd"});
  const tqtest::KeptRun r = as(made.gatherer, "000",
                               {e2e::build("dbrrd/tqdbrrd"), "progress", rrd, "5", dblog,
                                tqtest::DbRecordBuilder().text()});
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output << e2e::slurp(dblog);
  EXPECT_EQ(e2e::slurp(victim), "victim");
  const std::vector<std::string> lines = e2e::undated(e2e::slurp(dblog));
  ASSERT_EQ(lines.size(), 2u) << e2e::slurp(dblog);
  const std::string head = "tqdbrrd: WARNING: " + rrd +
                           "/dbusers.rrd was a symbolic link owned by " +
                           made.web + ", not the gatherer's own; moved aside to " + rrd +
                           "/dbusers.rrd.aside-";
  EXPECT_EQ(lines[0].substr(0, head.size()), head) << lines[0];
  EXPECT_EQ(lines[1], "tqdbrrd: WARNING: 1 files and directories written under " + rrd +
                          kPassMended + made.gatherer +
                          " may write, and the directories lost those write bits");
  struct stat st {};
  ASSERT_EQ(::lstat((rrd + "/dbusers.rrd").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(writable(rrd), std::vector<std::string>{});
}

// What the web server's user (or a wrong clock) put at the mark of the
// day's look, while stats/ was writable by the group, keeps no pass from
// the walk: a hard link to a file of the gatherer's (a month file's would
// be dated by every append), a file, a link, a directory or a FIFO of its
// own, a fresh mark of its own beside a month file of 0664, a mark that
// the group may write, dated by that user, a mark dated ahead. The pass
// walks the tree, puts that thing out of the way unopened (another user's
// moved aside and named with its owner, a name of the gatherer's own
// removed: the file loses that name, never its data) and leaves its own
// mark with one link, so that the next pass does not walk the tree again.
TEST_F(GroupWrite, WhatStandsAtTheMarkIsReplacedOnceTheTreeIsWalked) {
  const std::string mark = home.path("stats/.modes-checked");
  const std::string outside = home.path("logs/outside");
  struct Case {
    const char* name;
    // Run by the web server's user: $1 the mark, $2 the month file, $3
    // outside, $4 an older month's file, $5 a file of the tree's top.
    std::string plant;
    enum { kMovedAside, kRemoved, kRenewed } put;  // what the pass does with it
    mode_t mark_mode = 0644;  // of the gatherer's mark before
  } const cases[] = {
      // A file that no pass writes into its directory: the files of one it
      // writes are first replaced by copies with one link, which leaves
      // the mark one.
      {"a hard link to a file of the gatherer's", "rm \"$1\" && ln \"$5\" \"$1\"",
       Case::kRemoved},
      {"a file of the web server's user", "rm \"$1\" && echo forged > \"$1\"", Case::kMovedAside},
      {"a link to a file of the gatherer's", "rm \"$1\" && ln -s \"$3\" \"$1\"",
       Case::kMovedAside},
      {"a directory", "rm \"$1\" && mkdir \"$1\" && touch \"$1/inside\"", Case::kMovedAside},
      {"a FIFO", "rm \"$1\" && mkfifo \"$1\"", Case::kMovedAside},
      {"a mark of the gatherer's that the group may write, dated by the web server's user",
       "touch \"$1\"", Case::kRenewed, 0664},
      {"a mark of the gatherer's dated ahead", "", Case::kRenewed},
      // Fresh, one name, no write but its owner's: only its owner tells it
      // from the pass's own.
      {"a fresh mark of the web server's user's that only it may write",
       "rm \"$1\" && : > \"$1\" && chmod 0644 \"$1\"", Case::kMovedAside},
  };
  std::string first_side;  // where the last thing moved aside went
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
    const std::string older = hostdir() + "/200001.csv";
    e2e::spit(older, "");
    give(older, made.gatherer);
    ASSERT_EQ(::chmod(home.path("stats").c_str(), 0775), 0);
    ASSERT_EQ(::chmod(month.c_str(), 0664), 0);
    ASSERT_EQ(::chmod(older.c_str(), 0664), 0);
    const std::string probe = walk_probe();
    if (c.plant.empty()) {
      const struct timespec ahead[2] = {{::time(nullptr) + 400 * 86400, 0},
                                        {::time(nullptr) + 400 * 86400, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, mark.c_str(), ahead, AT_SYMLINK_NOFOLLOW), 0);
    } else {
      const tqtest::KeptRun r =
          as(made.web, "002", {"/bin/sh", "-c", c.plant, "sh", mark, month, outside, older, probe});
      ASSERT_EQ(r.exit_code, 0) << r.output;
    }
    struct stat planted {};
    ASSERT_EQ(::lstat(mark.c_str(), &planted), 0);
    const size_t kept_records = records(month);
    fs::remove(log());

    pass(prog, "002");
    const std::string name = fs::path(prog).filename();
    // The month file written is mended as it is written; the rest by the walk.
    EXPECT_EQ(walk_lines(), 1u) << e2e::slurp(log());
    EXPECT_EQ(mode_of(probe), 0644u);
    EXPECT_EQ(mode_of(home.path("stats")), 0755u);
    struct stat st {};
    ASSERT_EQ(::lstat(mark.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(e2e::user_name(st.st_uid), made.gatherer);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_LE(st.st_mtime, std::time(nullptr));
    // Not the planted thing, which has a name still (moved aside). A hard
    // link's file loses its other name to the walk's copy, so its inode
    // may be the new mark's.
    if (c.put == Case::kMovedAside) {
      EXPECT_FALSE(st.st_dev == planted.st_dev && st.st_ino == planted.st_ino);
    }
    // The month file keeps one name and every record, the pass's own added.
    ASSERT_EQ(::lstat(month.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(records(month), kept_records + 1);
    ASSERT_EQ(::lstat(older.c_str(), &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(e2e::slurp(outside), "kept\n");
    const std::vector<std::string> said = lines_with(" " + mark + " was ");
    if (c.put == Case::kMovedAside) {
      EXPECT_EQ(said.size(), 1u) << e2e::slurp(log());
      for (const std::string& line : said) {
        EXPECT_TRUE(line.starts_with(name + ": WARNING: " + mark + " was ")) << line;
        EXPECT_NE(line.find(" owned by " + made.web + ", not the gatherer's own; moved aside to " +
                            mark + ".aside-"),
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
    // What was moved aside is kept for the administrator: the one mover
    // leaves nothing of its own that a later pass would remove.
    if (c.put == Case::kMovedAside) {
      EXPECT_TRUE(fs::exists(fs::symlink_status(first_side))) << first_side;
    }
  }

  ASSERT_NE(first_side, "");
}

// Root's file at the mark (root ran a command there, or restored the tree
// with cp): judged as root's entries elsewhere in the tree are, left in
// view and unopened with an ERROR that names it and the chown that gives it
// back, the pass ending 1 and walking the tree each time until then; once
// it is the gatherer's, the mark is renewed and the walk made once a day.
TEST_F(GroupWrite, RootsMarkIsLeftInViewWithItsChown) {
  const std::string mark = home.path("stats/.modes-checked");
  fs::remove_all(hostdir());
  pass(kGatherers[0], "022");
  fs::remove(mark);
  e2e::spit(mark, "root's\n");
  ASSERT_EQ(::chmod(mark.c_str(), 0644), 0);
  struct stat before {};
  ASSERT_EQ(::lstat(mark.c_str(), &before), 0);
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    const std::string probe = walk_probe();
    fs::remove(log());
    e2e::after_second(last_pass_end);
    const tqtest::KeptRun r = as(made.gatherer, "022", {e2e::build(prog)});
    last_pass_end = std::time(nullptr);
    ASSERT_TRUE(e2e::lock_dropped(guard()));
    EXPECT_TRUE(r.exited && r.exit_code == 1) << r.output;
    EXPECT_EQ(mode_of(probe), 0644u) << "the tree was not walked";
    const std::vector<std::string> said = lines_with(" " + mark);
    ASSERT_EQ(said.size(), 1u) << e2e::slurp(log());
    EXPECT_EQ(said[0], fs::path(prog).filename().string() + ": ERROR: refusing " + mark +
                           ": a file owned by root (mode 0644), not the gatherer's, which is left "
                           "as it is and not written; as root, run: chown " + made.gatherer + " " +
                           mark);
    EXPECT_NE(troubleshooting::row_for(said[0]), "") << said[0];
    struct stat now {};
    ASSERT_EQ(::lstat(mark.c_str(), &now), 0);
    EXPECT_TRUE(now.st_ino == before.st_ino && now.st_uid == 0 && now.st_mtime == before.st_mtime);
    EXPECT_EQ(e2e::slurp(mark), "root's\n");
    for (const auto& e : fs::directory_iterator(home.path("stats")))
      EXPECT_EQ(e.path().filename().string().find(".aside-"), std::string::npos) << e.path();
    fs::remove(probe);
  }
  // Given back: the next pass renews it, the one after walks no more.
  give(mark, made.gatherer);
  fs::remove(log());
  pass(kGatherers[1], "022");
  struct stat st {};
  ASSERT_EQ(::lstat(mark.c_str(), &st), 0);
  EXPECT_EQ(e2e::user_name(st.st_uid), made.gatherer);
  const std::string probe = walk_probe();
  pass(kGatherers[0], "022");
  EXPECT_EQ(mode_of(probe), 0664u);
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
      ASSERT_TRUE(tqtest::rrd_date_at(file, kAhead)) << file;
      ASSERT_EQ(tqtest::rrd_last_time(file), kAhead) << file;
    }
    const size_t host_records = records(month_file(hostdir()));
    const size_t db_records = records(month_file(dbdir()));
    const long host_last = tqtest::rrd_last_time(hostdir() + "/load.rrd");
    fs::remove(log());

    pass(prog, "022");
    EXPECT_EQ(records(month_file(hostdir())), host_records + 1);
    EXPECT_EQ(records(month_file(dbdir())), db_records + 1);
    EXPECT_GT(tqtest::rrd_last_time(hostdir() + "/load.rrd"), host_last);
    EXPECT_EQ(tqtest::rrd_last_time(cpusys), kAhead);
    EXPECT_EQ(tqtest::rrd_last_time(db_first), kAhead);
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
