// The monthly CSV files under a full disk: a record is appended whole or
// not at all, a line left without its end never takes the next record,
// and a new month file without its header is not kept.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/config/names.h"
#include "common/files/files.h"
#include "common/flagdir/flagdir.h"
#include "common/log/log.h"
#include "common/store/dirs.h"
#include "common/store/monthfile.h"
#include "common/store/rrdstore.h"
#include "gather/core/unixstats.h"
#include "tests/common/rrdcheck.h"
#include "tests/common/tmpfs.h"

namespace {

// A record appended where the host has no RRD file to judge the clock by:
// a verdict at its time that refuses nothing.
std::string append_unjudged(const std::string& month, const tq::UnixSample& s, long t) {
  tq::FilesAhead none;
  none.now = t;
  return tq::append_unix_record(month, s, t, none);
}

constexpr long kT = 1700000000;

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// The directories down from the tree's top, each opened (and made) as a
// pass opens a host's and a database's: the door the month files take.
tq::TreeDir tree_dir(const std::string& statdir, std::initializer_list<std::string> names) {
  std::string err;
  tq::TreeDir d = tq::open_tree_top(statdir, "", "statistics directory", err);
  for (const std::string& name : names) {
    if (!d.ok()) break;
    d = tq::open_tree_dir(d, name, err);
  }
  EXPECT_TRUE(d.ok()) << err;
  return d;
}

tq::MonthFile unix_csv(const std::string& statdir, const std::string& host, long now) {
  return tq::ensure_unix_csv(tree_dir(statdir, {host}), host, "linux", now);
}

tq::MonthFile db_csv(const std::string& statdir, const std::string& host,
                     const std::string& service, long now) {
  return tq::ensure_db_csv(tree_dir(statdir, {host, service}), host, service, "progress", "test",
                           now);
}

class CsvFiles : public ::testing::Test {
 protected:
  tqtest::ScratchDir scratch;
  tqtest::LogCapture log{scratch / "log"};
  tqtest::SmallTmpfs disk;
};

TEST_F(CsvFiles, RecordAppendIsAllOrNothing) {
  TQ_NEED_TMPFS(disk);
  tq::UnixSample s;
  s.values[tq::kUsers] = "3";
  s.interfaces = {{"eth0", "1:2:3:4"}};
  const std::string rec = tq::format_unix_record(s, kT);
  const std::string header = "# header\n\n";
  // Nearly a page: the next record fits only in part once the disk is full.
  const std::string page_full = header + std::string(4090 - header.size() - 1, 'x') + "\n";
  const std::string cut_short = "14/11/23,22:08:20,3,,,";  // a line without its end
  // As much, but its last line lacks its end; and a page filled exactly.
  const std::string page_full_cut = header + std::string(4090 - header.size() - cut_short.size(), 'x') +
                                    "\n" + cut_short.substr(1);
  const std::string page_exact = header + std::string(4096 - header.size() - 1, 'x') + "\n";
  const struct {
    const char* name;
    std::string before;
    bool full;
    std::string after;  // what the file holds then; "" = as before
    bool logged;
  } cases[] = {
      {"room on the disk", header, false, header + rec + "\n", false},
      {"a line left without its end gets one", header + cut_short, false,
       header + cut_short + "\n" + rec + "\n", false},
      {"an empty file", "", false, rec + "\n", false},
      {"short write is cut back", page_full, true, "", true},
      {"no room at all", page_exact, true, "", true},
      {"no room, and the line without its end stays as it was", page_full_cut, true, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    const std::string month = disk.path("202311.csv");
    spit(month, c.before);
    if (c.full) disk.fill();
    const std::string got = append_unjudged(month, s, kT);
    disk.free();
    EXPECT_EQ(slurp(month), c.after.empty() ? c.before : c.after);
    // The RRD files take the record whatever the CSV file took.
    EXPECT_EQ(got, rec);
    if (c.logged) {
      EXPECT_EQ(log.messages(), std::vector<std::string>{"ERROR: could not append to CSV file " +
                                                          month + ": No space left on device"});
    } else {
      EXPECT_EQ(log.messages(), std::vector<std::string>{});
    }
    ::unlink(month.c_str());
  }
}

// A month file whose header could not be written takes no record; the
// record still goes on to the RRD files.
TEST_F(CsvFiles, NoMonthFileStillGivesTheRecord) {
  tq::UnixSample s;
  s.values[tq::kUsers] = "3";
  EXPECT_EQ(append_unjudged("", s, kT), tq::format_unix_record(s, kT));
  EXPECT_TRUE(log.messages().empty());
}

// New month files are 0666 less the umask, whatever it masks (the writers'
// start keeps the group's and others' write bits out of it).
TEST_F(CsvFiles, NewMonthFileModeFollowsTheUmask) {
  for (mode_t mask : {mode_t{002}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const std::string dir = scratch / ("m" + std::to_string(mask));
    mode_t old = ::umask(mask);
    tq::MonthFile mf = unix_csv(dir, "h1", kT);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(mf.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
  }
}

// The directories made for a host and its database follow the umask as the
// month files do, but for the group's and others' write bits, which a
// writer takes from them whenever it opens them: the group (the web
// server's user) reads them but can neither add, replace nor remove a file
// in them.
TEST_F(CsvFiles, NewDirectoryModesFollowTheUmask) {
  for (mode_t mask : {mode_t{002}, mode_t{022}, mode_t{077}}) {
    SCOPED_TRACE(mask);
    const std::string stats = scratch / ("d" + std::to_string(mask)) + "/stats";
    mode_t old = ::umask(mask);
    tq::MonthFile host = unix_csv(stats, "h1", kT);
    tq::MonthFile db = db_csv(stats, "h1", "2500", kT);
    ::umask(old);
    ASSERT_TRUE(host.ok && db.ok);
    for (const std::string& dir : {stats, stats + "/h1", stats + "/h1/2500"}) {
      struct stat st {};
      ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
      // Never writable by the group or others, whatever the umask.
      EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask & ~022) << dir;
    }
  }
}

// The first pass of a month on a full disk: the file it made without its
// header is removed, and the next pass with room makes it whole.
TEST_F(CsvFiles, NewMonthFileWithoutItsHeaderIsRemoved) {
  TQ_NEED_TMPFS(disk);
  const std::string stats = disk.path("stats");
  ASSERT_EQ(tq::make_dirs(disk.path("stats/web01")), "");
  ASSERT_EQ(tq::make_dirs(disk.path("stats/web01/2500")), "");
  const std::string unix_month = tq::month_file(stats + "/web01", kT);
  const std::string db_month = tq::month_file(stats + "/web01/2500", kT);
  const struct {
    const char* name;
    std::function<tq::MonthFile()> make;
    std::string path;
  } cases[] = {
      {"host", [&] { return unix_csv(stats, "web01", kT); }, unix_month},
      {"database",
       [&] { return db_csv(stats, "web01", "2500", kT); },
       db_month},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    disk.fill();
    tq::MonthFile full = c.make();
    disk.free();
    EXPECT_FALSE(full.ok);
    EXPECT_FALSE(exists(c.path));
    EXPECT_EQ(log.messages(), std::vector<std::string>{"ERROR: could not write the header of " +
                                                        c.path +
                                                        ": No space left on device; file removed"});
    log.clear();
    tq::MonthFile room = c.make();
    EXPECT_TRUE(room.ok);
    EXPECT_TRUE(room.created);
    EXPECT_EQ(slurp(c.path).rfind("# ", 0), 0u);
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
  }
}

// The local time zone as `zone` says for the life of the object.
class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (saved_) ::setenv("TZ", saved_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

// A record goes into no month file where the clock went back behind the
// RRD file's last update, or behind a later month's file by more than a
// time zone explains; never by the dates of the records, which are each
// pass's local wall-clock time: a record of a pass under UTC, read in New
// York, stands five hours later than it was written.
TEST_F(CsvFiles, ClockIsJudgedByTheRrdFilesNotTheRecordsDates) {
  const LocalZone utc("UTC0");
  tq::UnixSample s;
  const std::string month = scratch / tq::month_file_name(kT);
  const std::string stored = scratch / "cpusys.rrd";
  tq::WriterSettings ws;
  ws.now = kT;
  tq::TargetDef gauge;
  gauge.options = "gauge";
  ASSERT_EQ(tqtest::update_rrd(stored, gauge, "1", "1", ws),
            tq::StoreResult::Stored);
  spit(month, "# h\n\n" + tq::format_unix_record(s, kT + 5 * 3600) + "\n");
  // The next month's file, in UTC from 1701388800 on.
  const std::string december = scratch / "202312.csv";
  const long first = 1701388800;
  const struct {
    const char* name;
    std::string file;
    long t;
    std::string said;  // the whole line, "" for none
  } cases[] = {
      {"the RRD file updated a second later", month, kT - 1,
       "ERROR: the clock went back: 1 of 1 RRD file in " + scratch.path() +
           " was last updated after the time of this pass (" + tq::ctime_text(kT - 1) +
           "), up to " + tq::ctime_text(kT) +
           ": cpusys.rrd; lost; if the clock is wrong, set it right; if it is right, move it "
           "away: a new one is made in its place"},
      {"the same second: a record of it stored already", month, kT,
       "WARNING: already stored at " + tq::ctime_text(kT) + ": 1 of 1 RRD file in " +
           scratch.path() +
           " was updated in this second by a pass before this one; lost; run one pass per "
           "polling interval"},
      {"a record dated later by another zone", month, kT + 300, ""},
      {"a later month's file that a zone explains", december, first - 26 * 3600, ""},
      {"a later month's file no zone explains", december, first - 26 * 3600 - 1,
       "ERROR: the clock went back: " + december +
           " is the month file of December 2023, after the time of this pass (" +
           tq::ctime_text(first - 26 * 3600 - 1) + "); lost; if the clock is right, move " +
           december + " away: the next pass puts " + scratch.path() + "/" +
           std::filesystem::path(scratch.path()).filename().string() +
           ".csv back on this month's file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.file != month) spit(c.file, "# h\n\n");
    tq::FilesAhead judged = tqtest::files_ahead_of({stored}, c.t);
    const std::string why = tq::clock_behind_month_file(c.file, judged, "lost");
    EXPECT_EQ(why, c.said);
    if (c.file != month) ::unlink(c.file.c_str());
  }
  tq::FilesAhead none = tqtest::files_ahead_of({scratch / "none.rrd"}, kT - 3600);
  EXPECT_EQ(tq::clock_behind_month_file(month, none, "lost"), "");
}

// A month file is made only for the newest month: under a clock set back
// behind a later month's file nothing is made and the link stays; a link
// that an older version left on an older month is put on the newest.
TEST_F(CsvFiles, LinkNeverMovesBack) {
  const std::string dir = scratch / "stats/h1";
  const std::string now = tq::month_file_name(kT), back = tq::month_file_name(kT - 40 * 86400);
  tq::MonthFile mf = unix_csv(scratch / "stats", "h1", kT);
  ASSERT_TRUE(mf.created);
  mf = unix_csv(scratch / "stats", "h1", kT - 40 * 86400);
  EXPECT_FALSE(mf.created);
  EXPECT_EQ(mf.path, dir + "/" + now);
  EXPECT_FALSE(exists(dir + "/" + back));
  EXPECT_EQ(std::filesystem::read_symlink(dir + "/h1.csv"), now);
  ::unlink((dir + "/h1.csv").c_str());
  ASSERT_EQ(::symlink("197001.csv", (dir + "/h1.csv").c_str()), 0);
  spit(dir + "/197001.csv", "");
  unix_csv(scratch / "stats", "h1", kT);
  EXPECT_EQ(std::filesystem::read_symlink(dir + "/h1.csv"), now);
  // A later month's file that a wrong clock made, moved away, and the link
  // gone: the next pass puts the link on this month's file.
  const std::string ahead = tq::month_file_name(kT + 400 * 86400);
  for (const bool link_gone : {false, true}) {
    SCOPED_TRACE(link_gone ? "no link" : "the link at the file moved away");
    ::unlink((dir + "/h1.csv").c_str());
    if (!link_gone) {
      ASSERT_EQ(::symlink(ahead.c_str(), (dir + "/h1.csv").c_str()), 0);
    }
    mf = unix_csv(scratch / "stats", "h1", kT);
    EXPECT_EQ(mf.path, dir + "/" + now);
    EXPECT_EQ(std::filesystem::read_symlink(dir + "/h1.csv"), now);
  }
  // A later month's file there: the link is not moved from it.
  spit(dir + "/" + ahead, "");
  ::unlink((dir + "/h1.csv").c_str());
  ASSERT_EQ(::symlink(ahead.c_str(), (dir + "/h1.csv").c_str()), 0);
  mf = unix_csv(scratch / "stats", "h1", kT);
  EXPECT_EQ(mf.path, dir + "/" + ahead);
  EXPECT_EQ(std::filesystem::read_symlink(dir + "/h1.csv"), ahead);
}

// What stands at a month file's name, at its link's or at the host's
// directory's, that is not the gatherer's own alone is never written
// through: a link (of anyone) or another user's thing is moved aside with
// a WARNING, and the records go into a new file of ours; a month file of
// ours that the group may write, or that has another name, is replaced by
// a copy of it, so that a descriptor opened before and the other name no
// longer reach what is appended.
TEST_F(CsvFiles, WhatIsNotOursAloneIsNeverWrittenThrough) {
  const std::string stats = scratch / "stats";
  const std::string dir = stats + "/h1";
  const std::string month = dir + "/" + tq::month_file_name(kT);
  const std::string victim = scratch / "victim";
  const std::string ours = "# Linux server h1\n\n01/01/01,00:00:00,1\n";
  const bool root = ::geteuid() == 0;
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string moved;      // the name moved aside, "" for none
    std::string kept;       // what the month file holds before the record ("" a new header)
    bool root_only = false;
    std::string victim = "victim\n";  // what the file outside holds after
  } cases[] = {
      {"a link at the month file", [&] { ASSERT_EQ(::symlink(victim.c_str(), month.c_str()), 0); },
       month, ""},
      {"another user's month file with a forged record",
       [&] {
         spit(month, "# forged\n\n01/01/01,00:00:00,9\n");
         ASSERT_EQ(::chown(month.c_str(), 65534, 65534), 0);
         ASSERT_EQ(::chmod(month.c_str(), 0666), 0);
       },
       month, "", true},
      {"our month file the group may write",
       [&] {
         spit(month, ours);
         ASSERT_EQ(::chmod(month.c_str(), 0664), 0);
       },
       "", ours},
      {"our month file with another name",
       [&] {
         spit(month, ours);
         ::unlink(victim.c_str());
         ASSERT_EQ(::link(month.c_str(), victim.c_str()), 0);
       },
       "", ours, false, ours + "forged\n"},
      {"another user's link at h1.csv",
       [&] {
         ASSERT_EQ(::symlink(victim.c_str(), (dir + "/h1.csv").c_str()), 0);
         ASSERT_EQ(::lchown((dir + "/h1.csv").c_str(), 65534, 65534), 0);
       },
       dir + "/h1.csv", "", true},
      {"another user's link at the host's directory",
       [&] {
         std::filesystem::remove_all(dir);
         std::filesystem::create_directory(scratch / "elsewhere");
         ASSERT_EQ(::symlink((scratch / "elsewhere").c_str(), dir.c_str()), 0);
         ASSERT_EQ(::lchown(dir.c_str(), 65534, 65534), 0);
       },
       dir, "", true},
      {"another user's host directory",
       [&] {
         std::filesystem::remove_all(dir);
         std::filesystem::create_directory(dir);
         ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
       },
       dir, "", true},
  };
  tq::UnixSample s;
  s.values[tq::kUsers] = "3";
  const std::string rec = tq::format_unix_record(s, kT);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.root_only && !root) continue;
    std::filesystem::remove_all(stats);
    std::filesystem::remove_all(scratch / "elsewhere");
    spit(victim, "victim\n");
    std::filesystem::create_directories(dir);
    c.plant();
    struct stat before {};
    ASSERT_EQ(::lstat(c.moved.empty() ? month.c_str() : c.moved.c_str(), &before), 0);
    const int held = ::open(month.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    log.clear();

    const tq::MonthFile mf = unix_csv(stats, "h1", kT);
    ASSERT_TRUE(mf.ok);
    EXPECT_EQ(mf.path, month);
    append_unjudged(mf.path, s, kT);
    if (held >= 0) {
      EXPECT_EQ(::write(held, "forged\n", 7), 7);
      ::close(held);
    }

    EXPECT_EQ(slurp(victim), c.victim);
    const std::string header = tq::unix_csv_header("linux", "h1", kT);
    EXPECT_EQ(slurp(month), (c.kept.empty() ? header : c.kept) + rec + "\n");
    struct stat st {};
    ASSERT_EQ(::lstat(month.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 022, 0u);
    EXPECT_EQ(std::filesystem::read_symlink(dir + "/h1.csv"), tq::month_file_name(kT));
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode) && st.st_uid == ::geteuid());
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
    // The one mover's WARNING, which the pass writes once.
    const std::string moved = tq::moved_aside_line();
    if (c.moved.empty()) {
      EXPECT_EQ(moved, "");
      continue;
    }
    const std::vector<std::string> lines = {moved};
    const std::string head = "WARNING: " + c.moved + " was " + tq::what_is(before) +
                             ", not the gatherer's own; moved aside to " + c.moved + ".aside-";
    ASSERT_EQ(lines[0].substr(0, head.size()), head);
    const std::string to = c.moved + lines[0].substr(head.size() - 7, 13);
    EXPECT_TRUE(
        lines[0].ends_with(" and not written; look at it, then remove it as root: rm -r " + to))
        << lines[0];
    struct stat aside {};
    ASSERT_EQ(::lstat(to.c_str(), &aside), 0);
    EXPECT_EQ(aside.st_ino, before.st_ino);
  }
}

// A host's directory that the gatherer's own link (or root's) puts on
// another disk is followed, its records kept there; one where the link
// leads to a directory others may change is refused, nothing written.
TEST_F(CsvFiles, OwnLinkToAHostsDirectoryElsewhereIsFollowed) {
  const std::string stats = scratch / "stats";
  const std::string disk = scratch / "disk2";
  std::filesystem::create_directories(stats);
  std::filesystem::create_directories(disk + "/h1");
  ASSERT_EQ(::symlink((disk + "/h1").c_str(), (stats + "/h1").c_str()), 0);
  const tq::MonthFile mf = unix_csv(stats, "h1", kT);
  ASSERT_TRUE(mf.ok);
  EXPECT_EQ(tq::moved_aside_line(), "");
  struct stat st {};
  ASSERT_EQ(::lstat((stats + "/h1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(::lstat((disk + "/h1/" + tq::month_file_name(kT)).c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

// Later months' names that another user planted before the upgrade cost
// a pass one WARNING that counts what it moved aside and names the first.
TEST_F(CsvFiles, LaterMonthsNamesPlantedAreMovedAsideWithOneWarning) {
  if (::geteuid() != 0) GTEST_SKIP() << "planting as another user needs root";
  const std::string dir = scratch / "stats/h1";
  std::filesystem::create_directories(dir);
  for (int i = 1; i <= 70; ++i) {
    const std::string name = dir + "/" + std::to_string(2100 + i) + "01.csv";
    spit(name, "");
    ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
  }
  log.clear();
  const tq::MonthFile mf = unix_csv(scratch / "stats", "h1", kT);
  EXPECT_TRUE(mf.ok);
  EXPECT_EQ(log.messages(), std::vector<std::string>{});
  const std::string line = tq::moved_aside_line();
  EXPECT_EQ(line.substr(0, line.find(" (")),
            "WARNING: 64 entries not the gatherer's own were moved aside and not written, the "
            "first " + dir + "/217001.csv")
      << line;
}

// The month file is appended through no link and never as another user's.
TEST_F(CsvFiles, AppendRefusesALink) {
  const std::string victim = scratch / "victim";
  const std::string month = scratch / "202311.csv";
  spit(victim, "victim\n");
  ASSERT_EQ(::symlink(victim.c_str(), month.c_str()), 0);
  EXPECT_EQ(tq::append_csv_line(month, "1\n"),
            "could not open CSV file " + month + " for append: Too many levels of symbolic links");
  EXPECT_EQ(slurp(victim), "victim\n");
}

// Where a later month's file is the newest (made by a pass in a zone east
// of this one), the records go into it and the link is put on it, from a
// link gone, one left on an older month, or one at a file moved away.
TEST_F(CsvFiles, LinkIsPutOnALaterMonthsFileThatIsTheNewest) {
  const std::string dir = scratch / "stats/h1";
  const std::string now = tq::month_file_name(kT);
  const std::string next = tq::month_file_name(kT + 31 * 86400);
  const std::string back = tq::month_file_name(kT - 40 * 86400);
  const std::string gone = tq::month_file_name(kT + 400 * 86400);
  ASSERT_TRUE(unix_csv(scratch / "stats", "h1", kT + 31 * 86400).created);
  spit(dir + "/" + back, "# h\n\n");
  const struct {
    const char* name;
    const char* link;  // nullptr: no link
  } cases[] = {
      {"no link", nullptr},
      {"a link at an older month", back.c_str()},
      {"a link at a file moved away", gone.c_str()},
      {"a link at the newest", next.c_str()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink((dir + "/h1.csv").c_str());
    if (c.link) {
      ASSERT_EQ(::symlink(c.link, (dir + "/h1.csv").c_str()), 0);
    }
    const tq::MonthFile mf = unix_csv(scratch / "stats", "h1", kT);
    EXPECT_FALSE(mf.created);
    EXPECT_EQ(mf.path, dir + "/" + next);
    EXPECT_FALSE(exists(dir + "/" + now));
    EXPECT_EQ(std::filesystem::read_symlink(dir + "/h1.csv"), next);
  }
}

}  // namespace
