// The upgrade guide's checks, run as the guide prints them on month files
// and a statistics tree that this build's passes wrote, with what another
// user could have put there: each lists what no pass could have made, and
// nothing a pass made.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "readme.h"
#include "tests/common/rrdcheck.h"
#include "tests/support/machine.h"
#include "tests/support/troubleshooting.h"
#include "users.h"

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

// This month's month file's name.
std::string month_name() {
  const std::time_t t = std::time(nullptr);
  std::tm tm {};
  ::localtime_r(&t, &tm);
  char name[16];
  std::strftime(name, sizeof name, "%Y%m.csv", &tm);
  return name;
}

// A home with the host 127.0.0.6 and its database at `db`, both sampled
// by the stand-ins, logging to `log`.
void lay_out(const e2e::Home& home, const e2e::Listener& db, const std::string& log) {
  home.install_clients_of_both_gatherers();
  home.write("fixture", "delay=0\n");
  home.fake_host("127.0.0.6", "solaris");
  home.write("trelvix.ini",
             "[:system:]\nflagdir = " + home.flagdir + "\nlogfile = " + log +
                 "\n[:default:]\nENV = <<EOT\nPATH=/usr/bin:/bin\nFAKEREMSH_DIR=" +
                 home.path("fake") + "\nEOT\n[127.0.0.6]\nostype = solaris\nremsh = " +
                 TQ_SOURCE_DIR + "/tools/fakeremsh\n[127.0.0.6:" + db.word() + "]\n" +
                 home.client_env("fixture"));
}

class UpgradeGuide : public ::testing::Test {
 protected:
  // Passes of tqgather over a host and its database, each in a second of
  // its own.
  void passes(int n) {
    lay_out(home, db, home.path("trelvix.log"));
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

// 29 February of the year of this month, or of the year before where this
// one has it: a day no calendar has, whose record is dated as near as it
// can be.
std::string february_29_without() {
  const std::string now = record_time(0, 1, "12:00:00");
  int year = std::stoi(now.substr(6, 2));
  if (year % 4 == 0) year = (year + 99) % 100;
  char text[32];
  std::snprintf(text, sizeof text, "29/02/%02d,12:00:00", year);
  return text;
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
      // The days around the month's ends: the last two of the month before
      // and the first of the next are a pass's, as the guide says.
      {"the day before the last of the month before, first", 4,
       [](L l, S, S, S) { return dated(l[3], record_time(0, -1, "12:00:00")); },
       {}, {}},
      {"two days before the last of the month before, first", 4,
       [](L l, S, S, S) { return dated(l[3], record_time(0, -2, "12:00:00")); },
       {{4, "dated outside the month of the file"}}, {{4, "dated outside the month of the file"}}},
      {"29 February of a year that has none", 5,
       [](L l, S, S, S) { return dated(l[3], february_29_without()); },
       {{5, "no such day or time"}}, {{5, "no such day or time"}}},
      {"the 1st of the next month, last", 7,
       [](L l, S, S, S) { return dated(l[3], record_time(1, 1, "00:04:00")); },
       {}, {}},
      {"the 2nd of the next month, last", 7,
       [](L l, S, S, S) { return dated(l[3], record_time(1, 2, "00:04:00")); },
       {{7, "dated outside the month of the file"}}, {{7, "dated outside the month of the file"}}},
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
// such a tree); a directory with the sticky bit above it passes; where
// the links of root's or the gatherer's at a host's or database's
// directory lead, and the directories above, each once. Then the count of
// files the first pass will copy: those of the gatherer's that the group
// or others may write, or with a second link; and what is not the
// gatherer's, a directory moved aside once.
TEST_F(UpgradeGuide, TheLookBeforeUpgradingShowsWhatIsRefusedOrCopied) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to give directories to other users";
  std::vector<std::string> look =
      block_on("stats=$(readlink -f /opt/trelvix/stats)", home.path("stats-link"), 1);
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
  ASSERT_EQ(readme::replace_text(look, "trelvix", "nobody"), 9);
  auto line_of = [&](const std::vector<std::string>& out, const std::string& dir) {
    for (const std::string& l : out)
      if (l.find(" " + dir + ": ") != std::string::npos) return l.substr(l.find(" " + dir + ": "));
    return "(no line for " + dir + ")";
  };
  std::vector<std::string> out = listed(home, look);
  EXPECT_EQ(line_of(out, stats), " " + stats + ": ok");
  EXPECT_EQ(line_of(out, top + "/a/b/c"), " " + top + "/a/b/c: chmod go-w " + top + "/a/b/c");
  EXPECT_EQ(line_of(out, top + "/a/b"), " " + top + "/a/b: another user's, which it may rename or replace: look at it");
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

  // Where the links of a host's or database's directory lead, as the
  // passes judge them: the directory the gatherer's, each above it root's
  // and closed to others. A link of another user's is moved aside, and
  // a link to a file is none of those: neither is walked.
  ASSERT_EQ(::chown(stats.c_str(), nobody, 0), 0);
  ASSERT_EQ(::chmod(stats.c_str(), 0755), 0);
  const Dir away[] = {
      {top + "/disk2", 0775, root},            // its group may write
      {top + "/disk2/farhost", 0755, nobody},  // a host kept there
      {top + "/disk3", 0755, root},
      {top + "/disk3/db", 0755, root},         // restored there as root
      {top + "/disk4", 0777, root},            // where another user's link leads
  };
  home.write("top/disk4/202612.csv", "");
  for (const Dir& d : away) {
    fs::create_directories(d.path);
    ASSERT_EQ(::chown(d.path.c_str(), d.owner, 0), 0) << d.path;
    ASSERT_EQ(::chmod(d.path.c_str(), d.mode), 0) << d.path;
  }
  fs::create_directory(stats + "/h");
  ASSERT_EQ(::chown((stats + "/h").c_str(), nobody, 0), 0);
  struct Link {
    std::string at, to;
    uid_t owner;
  };
  for (const Link& l : {Link{stats + "/farhost", top + "/disk2/farhost", root},
                        Link{stats + "/h/db", top + "/disk3/db", nobody},
                        Link{stats + "/other", top + "/disk4", daemon},
                        Link{stats + "/h/h.csv", top + "/disk4/202612.csv", nobody}}) {
    fs::create_symlink(l.to, l.at);
    ASSERT_EQ(::lchown(l.at.c_str(), l.owner, 0), 0) << l.at;
  }
  out = listed(home, look);
  EXPECT_EQ(line_of(out, top + "/disk2/farhost"), " " + top + "/disk2/farhost: ok");
  EXPECT_EQ(line_of(out, top + "/disk2"), " " + top + "/disk2: chmod go-w " + top + "/disk2");
  EXPECT_EQ(line_of(out, top + "/disk3/db"),
            " " + top + "/disk3/db: chown -R nobody " + top + "/disk3/db");
  EXPECT_EQ(line_of(out, top + "/disk3"), " " + top + "/disk3: ok");
  EXPECT_EQ(line_of(out, top + "/disk4"), "(no line for " + top + "/disk4)");
  EXPECT_EQ(std::set<std::string>(out.begin(), out.end()).size(), out.size()) << "each once";
  EXPECT_EQ(out.size(), static_cast<size_t>(std::count(stats.begin(), stats.end(), '/') + 1 + 4))
      << "stats/ and those above it, then the two where links lead and the two above those";
  for (const char* link : {"/farhost", "/h/db", "/other", "/h/h.csv"}) fs::remove(stats + link);

  // Files: a month file the group may write, one with a second link, one
  // of the gatherer's alone, one of another user's.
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
  // A database's directory of another user's that a pass moved aside,
  // with what it holds: one line.
  const std::string aside = stats + "/h/sports.aside-Ab1234";
  home.write("top/a/b/c/stats/h/sports.aside-Ab1234/202612.csv", "");
  fs::create_symlink("202612.csv", aside + "/sports.csv");
  for (const std::string& p : {aside, aside + "/202612.csv", aside + "/sports.csv"})
    ASSERT_EQ(::lchown(p.c_str(), daemon, 0), 0) << p;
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
  EXPECT_EQ(out.size(), 4u) << "the file of another user's and the directory moved aside, as "
                               "find -ls gives them";
  for (const std::string& l : out) EXPECT_EQ(l.find(aside + "/"), std::string::npos) << l;
}

// The look agrees with the passes where a host's directory is a link to
// another disk: a directory above the one it leads to that its group may
// write is named with its command, every pass refuses the host until root
// runs it, and then the passes write there again.
TEST_F(UpgradeGuide, TheLookFollowsAHostsLinkAsThePassesDo) {
  passes(1);
  const std::string disk = home.path("disk2"), away = disk + "/127.0.0.6";
  fs::create_directory(disk);
  ASSERT_EQ(::chmod(disk.c_str(), 0775), 0);
  fs::rename(hostdir(), away);
  fs::create_directory_symlink(away, hostdir());
  std::vector<std::string> look =
      block_on("stats=$(readlink -f /opt/trelvix/stats)", home.path("stats"), 1);
  ASSERT_EQ(readme::replace_text(look, "trelvix", e2e::user_name(::geteuid())), 9);
  auto fixes = [&] {
    std::vector<std::string> found;
    for (const std::string& l : listed(home, look))
      if (!l.ends_with(": ok")) found.push_back(l.substr(l.find(' ', l.find(' ') + 1) + 1));
    return found;
  };
  const std::vector<std::string> said = fixes();
  ASSERT_EQ(said, std::vector<std::string>{disk + ": chmod go-w " + disk});

  std::time_t last = std::time(nullptr);
  e2e::after_second(last);
  e2e::Run r = home.run(e2e::build("gather/tqgather"), "");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::string log = home.read("trelvix.log");
  EXPECT_NE(log.find("ERROR: refusing directory " + hostdir() + ": "), std::string::npos) << log;
  EXPECT_NE(log.find("chmod go-w " + disk + "; [127.0.0.6] and its databases not sampled"), std::string::npos) << log;

  // As root runs what the line names.
  home.write("fix", said[0].substr(said[0].find(": ") + 2) + "\n");
  ASSERT_EQ(home.run("/bin/sh", home.path("fix"), "PATH=/usr/bin:/bin").status, 0);
  EXPECT_EQ(fixes(), std::vector<std::string>{});
  const size_t before = e2e::lines_of(e2e::slurp(away + "/" + month_name())).size();
  last = std::time(nullptr);
  e2e::after_second(last);
  r = home.run(e2e::build("gather/tqgather"), "");
  EXPECT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
  EXPECT_EQ(e2e::lines_of(e2e::slurp(away + "/" + month_name())).size(), before + 1);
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

// What the guide's lines say of an entry moved aside: the site's own, of a
// user with no name here, another user's.
const std::string kTakeBack = ", moved aside by a pass: made by root or trelvix, take it back";
const std::string kNoName =
    ", moved aside by a pass: its owner has no name here, as after a restore from another "
    "machine; take it back if the site restored it, else remove it";
const std::string kRemoveIt = ", moved aside by a pass: look at it, then remove it";

// After upgrading again, the guide's lines list each entry under stats/
// whose name no pass makes, what a pass moved aside (a directory once,
// nothing it holds) with what to do with it, and where a link moved aside
// led; nothing of what the passes made.
TEST_F(UpgradeGuide, AfterUpgradingAgainTheNamesNoPassMakesAreListed) {
  passes(2);
  const std::string stats = home.path("stats");
  const std::vector<std::string> names = block_on("find /opt/trelvix/stats -mindepth 1", stats, 7);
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
  // A database's directory moved aside, with its month file and link:
  // listed once, the site's own where root's.
  const std::string db_aside = dbdir() + ".aside-XyZ789";
  home.write(db_aside.substr(home.dir.size() + 1) + "/" + month_name(), "");
  fs::create_symlink(month_name(), db_aside + "/" + db.word() + ".csv");
  // What the passes wrote while an entry stood aside, kept by the lines
  // that took it back: listed once too.
  const std::string since = stats + "/127.0.0.7.since-20261218-063400";
  home.write("stats/127.0.0.7.since-20261218-063400/" + month_name(), "");
  fs::create_symlink(month_name(), since + "/127.0.0.7.csv");
  std::vector<std::string> expected = {
      db_aside + ": a directory of " + me + (me == "root" ? kTakeBack : kRemoveIt),
      since + ": a directory of " + me +
          ", what the passes wrote while an entry stood aside: keep it, or remove it"};
  if (::geteuid() == 0) {
    // A host's directory of a user with no name here, as rsync
    // --numeric-ids restores it; another user's mark.
    const std::string restored = stats + "/127.0.0.9.aside-Rs0001";
    home.write("stats/127.0.0.9.aside-Rs0001/load.rrd", "");
    const uid_t numbered = static_cast<uid_t>(users::unused_id_pair());
    for (const std::string& p : {restored, restored + "/load.rrd"})
      ASSERT_EQ(::lchown(p.c_str(), numbered, numbered), 0) << p;
    const std::string mark = stats + "/.modes-checked.aside-Mk0001";
    home.write("stats/.modes-checked.aside-Mk0001", "");
    ASSERT_EQ(::chown(mark.c_str(), 65534, 65534), 0);
    expected.push_back(restored + ": a directory of " + std::to_string(numbered) + kNoName);
    expected.push_back(mark + ": a file of " + e2e::user_name(65534) + kRemoveIt);
    // A host kept on another disk, through root's link: a name the passes
    // follow, not listed.
    fs::create_directory(home.path("disk2"));
    fs::create_directory_symlink(home.path("disk2"), stats + "/127.0.0.8");
  }
  struct stat st {};
  ASSERT_EQ(::lstat((dbdir() + "/biwait.rrd.aside-AbC123").c_str(), &st), 0);
  char made[64];
  std::tm tm {};
  ::localtime_r(&st.st_mtime, &tm);
  std::strftime(made, sizeof made, "%Y-%m-%d %H:%M", &tm);
  expected.insert(expected.end(), {
      dbdir() + "/biwait.rrd.www-moved: a file of " + me + ", a name no pass makes",
      dbdir() + "/biwait.rrd.aside-AbC123: a symbolic link of " + me + kRemoveIt,
      dbdir() + "/biwait.rrd.aside-AbC123 led to " + other + ", made " + made,
      stats + "/notes.txt: a file of " + me + ", a name no pass makes",
      hostdir() + "/load.rrd.old: a file of " + me + ", a name no pass makes",
      dbdir() + "/deeper: a directory of " + me + ", a name no pass makes",
      hostdir() + "/users.rrd.fifo: a special file of " + me + ", a name no pass makes",
      hostdir() + "/cpusys.rrd.link: a symbolic link of " + me + ", a name no pass makes",
  });
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed(home, names), expected);
}

// What a pass moved aside, with the passes run by the gatherer's user (not
// root) as the guide installs them: the host's directory that 1.04.11
// moved aside where the site had restored it as root, the one this
// release moves aside where the site restored it from another machine
// (its owner a number), root's link to the host kept on another disk that
// 1.04.11 moved aside, and the web server's user's directory at the
// host's name. The guide's lines say to take back the site's own, and its
// lines that take one back give the host its history again: the next pass
// ends 0 and writes into it. The other user's is to be removed.
class TakingBack : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_NEED(tqtest::cannot_add_users());
    ASSERT_EQ(made.make(), "");
    lay_out(home, db, log());
    for (const char* rel : {"stats", "logs"}) {
      fs::create_directory(home.path(rel));
      ASSERT_EQ(made.give(home.path(rel), made.gatherer), "");
    }
    ASSERT_EQ(made.install_flag_dir(home.flagdir), "");
  }
  void TearDown() override { made.remove(); }

  std::string log() const { return home.path("logs/trelvix.log"); }
  std::string stats() const { return home.path("stats"); }
  std::string hostdir() const { return stats() + "/127.0.0.6"; }
  // One pass of tqgather as the gatherer's user, its database job ended
  // too, in a second of its own: its status.
  int pass() {
    e2e::after_second(last);
    const tqtest::KeptRun r =
        users::run_with_umask(made.gatherer, "022", home.dir, {e2e::build("gather/tqgather")}, 120);
    EXPECT_TRUE(r.exited) << r.output;
    EXPECT_TRUE(e2e::lock_dropped(home.flagdir + "/127.0.0.6." + db.word() + ".bg"));
    last = std::time(nullptr);
    return r.exited ? r.exit_code : -1;
  }
  // The guide's lines after upgrading, with the gatherer's user's name.
  std::vector<std::string> listed_aside() const {
    std::vector<std::string> names = block_on("find /opt/trelvix/stats -mindepth 1", stats(), 7);
    EXPECT_EQ(readme::replace_text(names, "trelvix", made.gatherer), 5);
    return listed(home, names);
  }
  // The guide's lines that take `aside` back, as root.
  void take_back(const std::string& aside) const {
    std::vector<std::string> lines =
        block_on("aside=/opt/trelvix/stats/farhost.aside-AbC123", stats(), 1);
    ASSERT_EQ(readme::replace_text(lines, stats() + "/farhost.aside-AbC123", aside), 1);
    ASSERT_EQ(readme::replace_words(lines, "trelvix", made.gatherer), 1);
    EXPECT_EQ(listed(home, lines), std::vector<std::string>{});
  }
  // What in stats/ begins with `prefix`, the first found ("" for none).
  std::string entry_of(const std::string& prefix) const {
    for (const auto& e : fs::directory_iterator(stats()))
      if (e.path().filename().string().starts_with(prefix)) return e.path();
    return "";
  }

  users::ReadmeUsers made;
  e2e::Home home;
  e2e::Listener db;
  std::time_t last = 0;
};

TEST_F(TakingBack, TheSiteOwnIsTakenBackAnotherUsersRemoved) {
  // The host's history, as the passes of an older release wrote it.
  ASSERT_EQ(pass(), 0);
  ASSERT_EQ(pass(), 0);
  const std::string history = home.path("history");
  fs::copy(hostdir(), history, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  const std::string history_month = e2e::slurp(history + "/" + month_name());
  const long history_last = tqtest::rrd_last_time(history + "/load.rrd");
  ASSERT_GT(history_last, 0);
  const std::string numbered = std::to_string(users::unused_id_pair());
  auto chown_r = [&](const std::string& path, const std::string& owner) {
    const tqtest::KeptRun r = tqtest::run_kept({"chown", "-R", owner, path}, users::merged());
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.output;
  };
  const std::string aside = hostdir() + ".aside-AbC123";
  const std::string disk = home.path("disk2/127.0.0.6");

  enum class Left { ByAnOlderRelease, ByThisPass };
  struct Case {
    const char* name;
    Left left;
    std::function<void()> lay;  // the entry, at the host's name or aside
    std::string owner;          // as the lines name it
    std::string kind;           // what the lines say to do
    bool taken_back;
  };
  const Case cases[] = {
      {"a host's directory restored as root, moved aside by 1.04.11", Left::ByAnOlderRelease,
       [&] { fs::copy(history, aside, fs::copy_options::recursive | fs::copy_options::copy_symlinks); },
       "a directory of root", kTakeBack, true},
      {"a host's directory restored from another machine with rsync --numeric-ids",
       Left::ByThisPass,
       [&] {
         fs::copy(history, hostdir(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
         chown_r(hostdir(), numbered + ":" + numbered);
       },
       "a directory of " + numbered, kNoName, true},
      {"root's link to the host kept on another disk, moved aside by 1.04.11",
       Left::ByAnOlderRelease,
       [&] {
         fs::create_directories(fs::path(disk).parent_path());
         fs::copy(history, disk, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
         chown_r(disk, made.gatherer);
         fs::create_directory_symlink(disk, aside);
       },
       "a symbolic link of root", kTakeBack, true},
      {"the web server's user's directory at the host's name", Left::ByThisPass,
       [&] {
         home.write("stats/127.0.0.6/" + month_name(), "planted\n");
         chown_r(hostdir(), made.web);
       },
       "a directory of " + made.web, kRemoveIt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& e : fs::directory_iterator(stats())) fs::remove_all(e.path());
    fs::remove_all(home.path("disk2"));
    fs::remove(log());
    c.lay();
    // The pass that left it aside and wrote the host's records in a new
    // directory of its own: the graphs start there.
    ASSERT_EQ(pass(), 0) << home.read("logs/trelvix.log");
    const std::string moved = entry_of("127.0.0.6.aside-");
    ASSERT_NE(moved, "");
    if (c.left == Left::ByThisPass) {
      // Its WARNING, and the row that says what to do.
      std::string warning;
      for (const std::string& line : e2e::lines_of(home.read("logs/trelvix.log")))
        if (line.find(" moved aside to " + moved + " ") != std::string::npos) warning = line;
      ASSERT_NE(warning, "") << home.read("logs/trelvix.log");
      EXPECT_NE(troubleshooting::row_for(warning), "") << warning;
    }
    std::vector<std::string> expected = {moved + ": " + c.owner + c.kind};
    readme::replace_text(expected, "trelvix", made.gatherer);
    std::vector<std::string> said = listed_aside();
    if (fs::is_symlink(moved)) {
      const std::string led = moved + " led to " + disk + ", made ";
      const auto it = std::find_if(said.begin(), said.end(),
                                   [&](const std::string& l) { return l.starts_with(led); });
      ASSERT_NE(it, said.end()) << led;
      said.erase(it);
    }
    EXPECT_EQ(said, expected);
    if (!c.taken_back) {
      // Removed with the rm -r of its WARNING.
      fs::remove_all(moved);
      EXPECT_EQ(listed_aside(), std::vector<std::string>{});
      continue;
    }
    take_back(moved);
    ASSERT_EQ(pass(), 0) << home.read("logs/trelvix.log");
    // The history, and the record of the pass after it.
    const std::string month = e2e::slurp(hostdir() + "/" + month_name());
    EXPECT_TRUE(month.starts_with(history_month)) << month;
    EXPECT_EQ(e2e::lines_of(month).size(), e2e::lines_of(history_month).size() + 1) << month;
    EXPECT_GT(tqtest::rrd_last_time(hostdir() + "/load.rrd"), history_last);
    // What the pass in between wrote, kept aside: listed once.
    const std::string since = entry_of("127.0.0.6.since-");
    ASSERT_NE(since, "");
    EXPECT_TRUE(fs::exists(since + "/" + month_name()));
    EXPECT_EQ(listed_aside(),
              std::vector<std::string>{since + ": a directory of " + made.gatherer +
                                       ", what the passes wrote while an entry stood aside: "
                                       "keep it, or remove it"});
  }
}

}  // namespace
