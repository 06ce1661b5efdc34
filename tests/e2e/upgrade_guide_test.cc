// The upgrade guide's checks, run as the guide prints them on month files
// and a statistics tree that this build's passes wrote, with what another
// user could have put there: each lists what no pass could have made, and
// nothing a pass made.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "readme.h"

namespace fs = std::filesystem;

namespace {

std::string script_of(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  return text;
}

// `lines` run by bash in `home`: its standard output's lines, sorted.
std::vector<std::string> listed(const e2e::Home& home, const std::vector<std::string>& lines) {
  home.write("check", script_of(lines));
  const e2e::Run r = home.run("/bin/bash", home.path("check"), "PATH=/usr/bin:/bin");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> out = e2e::lines_of(r.out);
  std::erase(out, "");
  std::sort(out.begin(), out.end());
  return out;
}

// The guide's block that begins with `first`, with `stats` for each of the
// `times` places where it names /opt/trelvix/stats.
std::vector<std::string> block_on(const std::string& first, const std::string& stats, int times) {
  std::vector<std::string> lines = readme::block("docs/upgrade.md", first);
  EXPECT_FALSE(lines.empty()) << "the guide lost its block " << first;
  EXPECT_EQ(readme::replace_text(lines, "/opt/trelvix/stats", stats), times) << first;
  return lines;
}

class UpgradeGuide : public ::testing::Test {
 protected:
  // Passes of tqgather over a host and its database, each in a second of
  // its own.
  void passes(int n) {
    home.install_clients_of_both_gatherers();
    home.write("fixture", "delay=0\n");
    home.fake_host("127.0.0.6", "solaris");
    home.write("trelvix.ini",
               "[:system:]\nflagdir = " + home.flagdir + "\nlogfile = " + home.path("trelvix.log") +
                   "\n[:default:]\nENV = <<EOT\nPATH=/usr/bin:/bin\nFAKEREMSH_DIR=" +
                   home.path("fake") + "\nEOT\n[127.0.0.6]\nostype = solaris\nremsh = " +
                   TQ_SOURCE_DIR + "/tools/fakeremsh\n[127.0.0.6:" + db.word() + "]\n" +
                   home.client_env("fixture"));
    std::time_t last = 0;
    for (int i = 0; i < n; ++i) {
      e2e::after_second(last);
      const e2e::Run r = home.run(e2e::build("gather/tqgather"), "");
      ASSERT_EQ(r.status, 0) << r.out << r.err << home.read("trelvix.log");
      last = std::time(nullptr);
    }
  }
  // The month check run by `awk` on forged lines among real records.
  void month_check_with(const std::string& awk);
  std::string hostdir() const { return home.path("stats/127.0.0.6"); }
  std::string dbdir() const { return hostdir() + "/" + db.word(); }
  static std::string month_name() {
    const std::time_t t = std::time(nullptr);
    std::tm tm {};
    ::localtime_r(&t, &tm);
    char name[16];
    std::strftime(name, sizeof name, "%Y%m.csv", &tm);
    return name;
  }

  e2e::Home home;
  e2e::Listener db;
};

// A line as the month check shows it: its first 100 bytes, each byte
// outside printable ASCII a "?", and "..." where it goes on.
std::string shown(const std::string& line) {
  std::string s = line.substr(0, 100);
  for (char& c : s)
    if (c < ' ' || c > '~') c = '?';
  return line.size() > 100 ? s + "..." : s;
}

// A record's date and time: day `day` of the month `months` after this
// one (day 0: the last of the month before it), at `time`.
std::string record_time(int months, int day, const char* time) {
  const std::time_t t = std::time(nullptr);
  std::tm tm {};
  ::localtime_r(&t, &tm);
  tm.tm_mon += months;
  tm.tm_mday = day;
  tm.tm_hour = 12;
  tm.tm_isdst = -1;
  const std::time_t then = std::mktime(&tm);
  ::localtime_r(&then, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%d/%m/%y,", &tm);
  return text + std::string(time);
}

// `record` with its date and time (the first 17 bytes) replaced.
std::string dated(const std::string& record, const std::string& date_time) {
  return date_time + record.substr(17);
}
// `record` with its field `i` (from 0) replaced.
std::string with_field(const std::string& record, size_t i, const std::string& value) {
  std::vector<std::string> f = e2e::csv_fields(record);
  f[i] = value;
  std::string out;
  for (const std::string& v : f) out += (out.empty() ? "" : ",") + v;
  return out;
}

// The guide's month check on a table of forged lines put among the
// records of a host's and a database's month file, with each awk this
// machine has (mawk, Debian's awk; gawk): each form lists the forged line
// and why, and no record a pass wrote but where the order alone cannot
// tell which of two lines is out of place. A record of a pass's form
// dated in its place is listed by no check.
void UpgradeGuide::month_check_with(const std::string& awk) {
  passes(3);
  const std::vector<std::string> check =
      block_on("find /opt/trelvix/stats -type f -name", home.path("cases"), 1);
  const std::string month = month_name();
  struct Real {
    std::string kind, path;
    std::vector<std::string> lines;  // header and three records
  };
  const Real reals[] = {{"host", hostdir() + "/" + month, {}}, {"db", dbdir() + "/" + month, {}}};
  std::vector<Real> files(std::begin(reals), std::end(reals));
  for (Real& f : files) {
    f.lines = e2e::lines_of(e2e::slurp(f.path));
    ASSERT_EQ(f.lines.size(), 6u) << f.path;
  }
  const std::string late = record_time(1, 0, "23:59:59"), before = record_time(-1, 10, "12:00:00");
  const std::string huge(1 << 20, 'x');
  struct Case {
    const char* name;
    size_t at;  // the forged line's number once put in
    std::string (*forge)(const std::vector<std::string>& lines, const std::string& late,
                         const std::string& before, const std::string& huge);
    // What is listed, by line number; {"host": ..., "db": ...} alike.
    std::vector<std::pair<size_t, std::string>> host, db;
  };
  using L = const std::vector<std::string>&;
  using S = const std::string&;
  const Case cases[] = {
      {"no line forged", 0, nullptr, {}, {}},
      {"dated later in the month", 5,
       [](L l, S late, S, S) { return dated(l[3], late); },
       {{5, "out of order"}}, {{5, "out of order"}}},
      {"dated later, before the last record", 6,
       [](L l, S late, S, S) { return dated(l[3], late); },
       {{6, "one of lines 6, 7 is out of order"}, {7, "one of lines 6, 7 is out of order"}},
       {{6, "one of lines 6, 7 is out of order"}, {7, "one of lines 6, 7 is out of order"}}},
      {"an impossible day", 5,
       [](L l, S, S, S) { return "39" + l[3].substr(2); },
       {{5, "no such day or time"}}, {{5, "no such day or time"}}},
      {"dated in the month before, first", 4,
       [](L l, S, S before, S) { return dated(l[3], before); },
       {{4, "dated outside the month of the file"}}, {{4, "dated outside the month of the file"}}},
      {"a carriage return", 5,
       [](L l, S, S, S) { return l[3] + "\r"; },
       {{5, "holds a carriage return"}}, {{5, "holds a carriage return"}}},
      {"a NUL byte", 5,
       [](L l, S, S, S) { return l[3].substr(0, 20) + '\0' + l[3].substr(21); },
       {{5, "holds a NUL byte"}}, {{5, "holds a NUL byte"}}},
      {"a field of 1 MiB", 5,
       [](L l, S, S, S huge) { return with_field(l[3], 3, huge); },
       {{5, "not of the form of a record"}}, {{5, "longer than a database record (511 bytes)"}}},
      {"a word for a figure", 5,
       [](L l, S, S, S) { return with_field(l[3], 4, "<b>"); },
       {{5, "not of the form of a record"}}, {{5, "not of the form of a record"}}},
      {"a duplicate", 6,
       [](L l, S, S, S) { return l[3]; },
       {{6, "a copy of line 4"}}, {{6, "a copy of line 4"}}},
      {"a record of a pass's form, in its place", 5,
       [](L l, S, S, S) { return with_field(l[3], 3, "7"); },
       {}, {}},
  };
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    for (const Real& f : files) {
      std::vector<std::string> lines = f.lines;
      if (c.forge) {
        lines.insert(lines.begin() + static_cast<long>(c.at) - 1,
                     c.forge(f.lines, late, before, huge));
      }
      const std::string file = std::string("cases/") + c.name + "/" + f.kind + "/" + month;
      home.write(file, script_of(lines));
      for (const auto& [at, why] : f.kind == "host" ? c.host : c.db)
        expected.push_back(home.path(file) + ":" + std::to_string(at) + ": " + why + ": " +
                           shown(lines[at - 1]));
    }
  }
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> with = check;
  ASSERT_EQ(readme::replace_words(with, "awk", awk), 1);
  EXPECT_EQ(listed(home, with), expected);
}

TEST_F(UpgradeGuide, TheMonthCheckListsTheLinesNoPassWrote) {
  // Debian's awk, of a package every Debian has.
  if (!fs::exists("/usr/bin/mawk")) GTEST_SKIP() << "no mawk on this machine";
  month_check_with("/usr/bin/mawk");
}

TEST_F(UpgradeGuide, TheMonthCheckListsTheSameWithGawk) {
  if (!fs::exists("/usr/bin/gawk"))
    GTEST_SKIP() << "gawk is not installed (./scripts/setup test installs it)";
  month_check_with("/usr/bin/gawk");
}

// What no check can tell the guide compares with the RRD file: its lines
// (rrdtool installed) fetch the rows around a record's minute from the
// host's load.rrd, a step of the file apart.
TEST_F(UpgradeGuide, TheRrdFileIsFetchedAroundARecord) {
  if (!fs::exists("/usr/bin/rrdtool")) GTEST_SKIP() << "no rrdtool on this machine";
  passes(2);
  std::vector<std::string> fetch =
      readme::block("docs/upgrade.md", "apt-get install -y --no-install-recommends rrdtool");
  ASSERT_EQ(fetch.size(), 3u);
  fetch.erase(fetch.begin());
  ASSERT_EQ(readme::replace_text(fetch, "/opt/trelvix/stats/db1/load.rrd", hostdir() + "/load.rrd"),
            1);
  // The last record's date and time, as date takes them.
  const std::string r = e2e::lines_of(e2e::slurp(hostdir() + "/" + month_name())).back();
  const std::string when =
      "20" + r.substr(6, 2) + "-" + r.substr(3, 2) + "-" + r.substr(0, 2) + " " + r.substr(9, 8);
  ASSERT_EQ(readme::replace_text(fetch, "2026-12-17 10:05:00", when), 1);
  home.write("fetch", script_of(fetch));
  const e2e::Run run = home.run("/bin/bash", home.path("fetch"), "PATH=/usr/bin:/bin");
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> out = e2e::lines_of(run.out);
  ASSERT_GT(out.size(), 3u) << run.out;
  std::istringstream head(out[0]);
  std::string ds0, ds1;
  head >> ds0 >> ds1;
  EXPECT_EQ(ds0 + " " + ds1, "ds0 ds1") << out[0];
  long first = 0, second = 0;
  ASSERT_EQ(std::sscanf(out[2].c_str(), "%ld:", &first), 1) << out[2];
  ASSERT_EQ(std::sscanf(out[3].c_str(), "%ld:", &second), 1) << out[3];
  EXPECT_EQ(second - first, 300) << "rows a step apart";
}

// The guide's look before upgrading at stats/ and each directory above
// it: the real directory of a link, each directory's mode and owner, and
// what root runs for each that another user may change (the passes refuse
// such a tree); a directory with the sticky bit above it passes. Then the
// count of files the first pass will copy: those of the gatherer's that
// the group or others may write, or with a second link.
TEST_F(UpgradeGuide, TheLookBeforeUpgradingShowsWhatIsRefusedOrCopied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give directories to other users";
  std::vector<std::string> look =
      block_on("d=$(readlink -f /opt/trelvix/stats)", home.path("stats-link"), 1);
  const std::string top = home.path("top");
  struct Dir {
    std::string path;
    mode_t mode;
    uid_t owner;
  };
  const uid_t root = 0, nobody = 65534, daemon = 1;
  const std::string stats = top + "/a/b/c/stats";
  const Dir dirs[] = {
      {top, 0755, root},
      {top + "/a", 01777, root},                // the sticky bit: as /tmp
      {top + "/a/b", 0755, daemon},             // another user's
      {top + "/a/b/c", 0775, root},             // its group may write
      {stats, 0755, nobody},
  };
  for (const Dir& d : dirs) {
    fs::create_directories(d.path);
    ASSERT_EQ(::chown(d.path.c_str(), d.owner, 0), 0) << d.path;
    ASSERT_EQ(::chmod(d.path.c_str(), d.mode), 0) << d.path;
  }
  fs::create_directory_symlink(stats, home.path("stats-link"));
  // The gatherer's user here: nobody; another user: daemon.
  ASSERT_EQ(readme::replace_text(look, "trelvix", "nobody"), 5);
  auto line_of = [&](const std::vector<std::string>& out, const std::string& dir) {
    for (const std::string& l : out)
      if (l.find(" " + dir + ": ") != std::string::npos) return l.substr(l.find(" " + dir + ": "));
    return "(no line for " + dir + ")";
  };
  std::vector<std::string> out = listed(home, look);
  EXPECT_EQ(line_of(out, stats), " " + stats + ": ok");
  EXPECT_EQ(line_of(out, top + "/a/b/c"), " " + top + "/a/b/c: chmod go-w " + top + "/a/b/c");
  EXPECT_EQ(line_of(out, top + "/a/b"), " " + top + "/a/b: chown root " + top + "/a/b");
  EXPECT_EQ(line_of(out, top + "/a"), " " + top + "/a: ok");
  EXPECT_EQ(line_of(out, top), " " + top + ": ok");
  EXPECT_EQ(line_of(out, "/"), " /: ok");
  // stats/ of root's, its group may write: refused until it is the
  // gatherer's and the group's write is gone.
  ASSERT_EQ(::chown(stats.c_str(), root, 0), 0);
  ASSERT_EQ(::chmod(stats.c_str(), 0775), 0);
  out = listed(home, look);
  EXPECT_EQ(line_of(out, stats), " " + stats + ": chown nobody " + stats + "; chmod go-w " + stats);
  EXPECT_EQ(out.size(), static_cast<size_t>(std::count(stats.begin(), stats.end(), '/') + 1))
      << "one line a directory, up to /";
  // Root's, with an ACL that gives the gatherer's user write: shown for
  // getfacl to tell, never a chmod that would take the entry's write.
  if (fs::exists("/usr/bin/setfacl") || fs::exists("/bin/setfacl")) {
    ASSERT_EQ(::chmod(stats.c_str(), 0755), 0);
    const e2e::Run acl = home.run("/bin/sh", "-c 'setfacl -m u:nobody:rwx \"$0\"' '" + stats + "'",
                                  "PATH=/usr/bin:/bin");
    ASSERT_EQ(acl.status, 0) << acl.err;
    EXPECT_EQ(line_of(listed(home, look), stats), " " + stats + ": getfacl " + stats);
    ASSERT_EQ(home.run("/bin/sh", "-c 'setfacl -b \"$0\"' '" + stats + "'", "PATH=/usr/bin:/bin")
                  .status,
              0);
  }

  // Files: a month file the group may write, one with a second link, one
  // of the gatherer's alone, one of another user's.
  ASSERT_EQ(::chown(stats.c_str(), nobody, 0), 0);
  ASSERT_EQ(::chmod(stats.c_str(), 0755), 0);
  struct File {
    std::string name;
    mode_t mode;
    uid_t owner;
  };
  for (const File& f : {File{"h/202612.csv", 0664, nobody}, File{"h/load.rrd", 0644, nobody},
                        File{"h/users.rrd", 0644, nobody}, File{"h/x", 0644, daemon}}) {
    home.write("top/a/b/c/stats/" + f.name, "1\n");
    ASSERT_EQ(::chown((stats + "/" + f.name).c_str(), f.owner, 0), 0);
    ASSERT_EQ(::chmod((stats + "/" + f.name).c_str(), f.mode), 0);
  }
  ASSERT_EQ(::chown((stats + "/h").c_str(), nobody, 0), 0);
  const std::string snapshot = home.path("snapshot.rrd");
  fs::create_hard_link(stats + "/h/load.rrd", snapshot);
  std::vector<std::string> count = block_on("n=$(find /opt/trelvix/stats", stats, 3);
  ASSERT_EQ(readme::replace_words(count, "trelvix", "nobody"), 2);
  out = listed(home, count);
  std::vector<std::string> expected = {
      "2 files to copy: about 1 s more on the first pass",
      "2 links: " + stats + "/h/load.rrd",
  };
  for (const std::string& l : out)
    if (l.find(" daemon ") != std::string::npos) expected.push_back(l);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(out, expected);
  EXPECT_EQ(out.size(), 3u) << "the file of another user's, as find -ls gives it";
}

// The way back runs the older release under the cron line that the guide
// gives, whose umask gives no one but the gatherer's user write, whatever
// umask cron starts it with (Debian 13's 002).
TEST_F(UpgradeGuide, TheWayBackRunsUnderUmask022) {
  const std::vector<std::string> cron = readme::block(
      "docs/upgrade.md", "cat > /etc/cron.d/trelvix <<'EOF'", "## Going back to the release before");
  ASSERT_EQ(cron.size(), 4u);
  const readme::CronLine line = readme::cron_line(cron[2]);
  ASSERT_TRUE(line.ok) << cron[2];
  EXPECT_EQ(line.user, "trelvix");
  std::vector<std::string> command = {line.command};
  ASSERT_EQ(readme::replace_text(command, "/opt/trelvix/bin/tqgather", home.path("pass")), 1);
  ASSERT_EQ(readme::replace_text(command, "/opt/trelvix/tqgather.err", home.path("err")), 1);
  home.write("pass", "#!/bin/sh\numask > \"$TRELVIX/umask\"; mkdir \"$TRELVIX/made\"\n");
  ASSERT_EQ(::chmod(home.path("pass").c_str(), 0755), 0);
  ASSERT_EQ(readme::replace_text(command, "TRELVIX=/opt/trelvix", "TRELVIX=" + home.dir), 1);
  home.write("cron", "umask 002\n" + command[0] + "\n");
  const e2e::Run r = home.run("/bin/sh", home.path("cron"));
  ASSERT_EQ(r.status, 0) << r.err << home.read("err");
  EXPECT_EQ(home.read("umask"), "0022\n");
  struct stat st {};
  ASSERT_EQ(::stat(home.path("made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// After upgrading again, the guide's lines list each entry under stats/
// whose name no pass makes, what a pass moved aside, and where a link
// moved aside led; nothing of what the passes made.
TEST_F(UpgradeGuide, AfterUpgradingAgainTheNamesNoPassMakesAreListed) {
  passes(2);
  const std::string stats = home.path("stats");
  const std::vector<std::string> names = block_on("find /opt/trelvix/stats -mindepth 1", stats, 4);
  EXPECT_EQ(listed(home, names), std::vector<std::string>{});

  // The web server's user renamed a database's RRD file and put a link to
  // another's in its place, which a pass moved aside; other things beside.
  const std::string me = e2e::user_name(::geteuid());
  fs::rename(dbdir() + "/biwait.rrd", dbdir() + "/biwait.rrd.www-moved");
  const std::string other = home.path("other/biwait.rrd");
  home.write("other/biwait.rrd", "");
  fs::create_symlink(other, dbdir() + "/biwait.rrd.aside-AbC123");
  home.write("stats/notes.txt", "");
  home.write("stats/127.0.0.6/load.rrd.old", "");
  fs::create_directory(dbdir() + "/deeper");
  ASSERT_EQ(::mkfifo((hostdir() + "/users.rrd.fifo").c_str(), 0600), 0);
  fs::create_symlink("elsewhere", hostdir() + "/cpusys.rrd.link");
  struct stat st {};
  ASSERT_EQ(::lstat((dbdir() + "/biwait.rrd.aside-AbC123").c_str(), &st), 0);
  char made[64];
  std::tm tm {};
  ::localtime_r(&st.st_mtime, &tm);
  std::strftime(made, sizeof made, "%Y-%m-%d %H:%M", &tm);
  std::vector<std::string> expected = {
      dbdir() + "/biwait.rrd.www-moved: a file of " + me + ", a name no pass makes",
      dbdir() + "/biwait.rrd.aside-AbC123: a symbolic link of " + me + ", moved aside by a pass",
      dbdir() + "/biwait.rrd.aside-AbC123 led to " + other + ", made " + made,
      stats + "/notes.txt: a file of " + me + ", a name no pass makes",
      hostdir() + "/load.rrd.old: a file of " + me + ", a name no pass makes",
      dbdir() + "/deeper: a directory of " + me + ", a name no pass makes",
      hostdir() + "/users.rrd.fifo: a special file of " + me + ", a name no pass makes",
      hostdir() + "/cpusys.rrd.link: a symbolic link of " + me + ", a name no pass makes",
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed(home, names), expected);
}

}  // namespace
