// tqgather's database store: the last record of the month file and the
// RRD files it feeds, one per database target.
#include "gather/core/dbstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "common/store/dbtargets.h"
#include "tests/dbrrd/record_builder.h"
#include "tests/dbrrd/tool_helpers.h"

using namespace tqtest;

namespace {

const std::string kHeader =
    "# progress database test (host db1) - statistics for January 2024\n# report date,time\n\n";

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

void append_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::app) << text;
}

TEST(GetLastRecord, OnlyWhatTheClientAppended) {
  const std::string rec = DbRecordBuilder().text();
  const std::string old_rec = DbRecordBuilder().set("users", "99").text();
  const std::string long_rec = DbRecordBuilder().set("report time", std::string(3000, '9')).text();
  struct Case {
    const char* what;
    std::string before, appended;
    std::optional<std::string> record;
  } cases[] = {
      {"record appended", kHeader, rec + "\n", rec},
      {"after older records", kHeader + old_rec + "\n", rec + "\n", rec},
      {"nothing appended: the old record is not stored again", kHeader + old_rec + "\n", "", std::nullopt},
      {"header only, nothing appended", kHeader, "", std::nullopt},
      {"record without its line feed", kHeader, rec, rec},
      {"a record longer than 512 bytes is read whole", kHeader + old_rec + "\n", long_rec + "\n", long_rec},
      {"longer than one read block", kHeader, long_rec + long_rec + "\n", long_rec + long_rec},
      {"an empty line hides the record", kHeader, rec + "\n\n", std::nullopt},
      {"last line not beginning with a digit", kHeader, "x" + rec + "\n", std::nullopt},
      {"a zero line is handed on", kHeader, "0\n", std::string("0")},
      {"a file of one record", "", rec + "\n", rec},
      // Half a record that an earlier pass left (a full disk, a killed
      // client) is no part of this pass's record.
      {"after half a record without its line end", kHeader + old_rec.substr(0, 40), rec + "\n", rec},
      {"after half a record, long record", kHeader + old_rec.substr(0, 40), long_rec + long_rec + "\n",
       long_rec + long_rec},
      {"this pass's line end after an earlier half", kHeader + old_rec.substr(0, 40), "\n" + rec + "\n", rec},
  };
  TempDir dir;
  for (const auto& c : cases) {
    const std::string path = dir / "202401.csv";
    write_file(path, c.before);
    long long before = tq::file_size_or_missing(path);
    append_file(path, c.appended);
    tq::LastRecord r = tq::get_last_record(path, before);
    EXPECT_EQ(r.error, "") << c.what;
    EXPECT_EQ(r.record, c.record) << c.what;
  }
  // A file that did not exist before the client ran: all of it is new.
  const std::string fresh = dir / "fresh.csv";
  EXPECT_EQ(tq::file_size_or_missing(fresh), -1);
  write_file(fresh, rec + "\n");
  EXPECT_EQ(tq::get_last_record(fresh, -1).record, rec);
  // A file that is gone.
  tq::LastRecord gone = tq::get_last_record(dir / "gone.csv", 0);
  EXPECT_FALSE(gone.record);
  EXPECT_EQ(gone.error, "could not open CSV file " + dir / "gone.csv" + ": No such file or directory");
}

class DbStore : public ::testing::Test {
 protected:
  void SetUp() override {
    db = dir / "db1/8000";
    ASSERT_EQ(::system(("mkdir -p " + db).c_str()), 0);
    csv = db + "/202401.csv";
    write_file(csv, kHeader);
    tq::Log& log = tq::Log::get();
    log.program = "tqgather";
    log.file = dir / "trelvix.log";
    log.sink = nullptr;
    log.stderr_only = false;
  }
  // The pass: size before, the client appends, then the store.
  void pass(const std::string& appended, double minutes = 5) {
    long long before = tq::file_size_or_missing(csv);
    append_file(csv, appended);
    tq::WriterSettings ws;
    ws.polling_minutes = minutes;
    tq::update_prodb_rrd(csv, db, before, held.in(db, ws));
  }
  std::vector<std::string> log() { return log_messages(slurp(dir / "trelvix.log"), "tqgather"); }
  int rrd_count() {
    int n = 0;
    for (const auto& t : tq::db_target_table(tq::DbVariant::Gather))
      n += exists(db + "/" + t.name + ".rrd");
    return n;
  }
  TempDir dir;
  std::string db, csv;
  tqtest::HeldDirs held;  // the database's directory, as the pass holds it
};

TEST_F(DbStore, StoresTheAppendedRecord) {
  pass(DbRecordBuilder::by_index().text() + "\n");
  EXPECT_FALSE(exists(dir / "trelvix.log")) << slurp(dir / "trelvix.log");
  EXPECT_EQ(rrd_count(), tqtest::db_target_count());
  const std::string info = rrdtool("info " + db + "/dbuptime.rrd");
  EXPECT_EQ(info_value(info, "step"), "300");
  EXPECT_EQ(info_value(info, "ds[ds1].type"), "<none>");  // single_value
  EXPECT_EQ(info_value(rrdtool("info " + db + "/biwait.rrd"), "ds[ds0].type"), "COUNTER");
  auto last = lines_of(rrdtool("lastupdate " + db + "/dbusers.rrd"));
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[2].substr(last[2].find(": ") + 2), "3 7");
  // The hit rule of the gatherer: no value for a negative logical read count.
  ::sleep(1);
  pass(DbRecordBuilder().set({{"hitratio", "97"}, {"logic_read", "-2147483549"}, {"os_read", "5"}}).text() + "\n");
  last = lines_of(rrdtool("lastupdate " + db + "/cachehits.rrd"));
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[2].substr(last[2].find(": ") + 2), "97 U");
}

TEST_F(DbStore, RejectedRecordsStoreNothingAndThePassGoesOn) {
  struct Case {
    const char* what;
    std::string appended;
    std::vector<std::string> lines;
  } cases[] = {
      {"nothing appended", "", {"ERROR: prodb_rrd(): got empty data record from " + csv}},
      {"zero", "0\n", {"ERROR: prodb_rrd(): got empty data record from " + csv}},
      {"empty line", "\n", {"ERROR: prodb_rrd(): got empty data record from " + csv}},
      {"82 fields", DbRecordBuilder().drop_last().text() + "\n", {"ERROR: prodbfilter: too few fields (82)"}},
      {"last field empty", DbRecordBuilder().set("recget_lock_waits", "").text() + "\n",
       {"ERROR: prodbfilter: too few fields (82)"}},
      {"one field", "0.0\n", {"ERROR: prodbfilter: too few fields (1)"}},
  };
  for (const auto& c : cases) {
    ::unlink((dir / "trelvix.log").c_str());
    pass(c.appended);  // returns: the pass goes on
    EXPECT_EQ(log(), c.lines) << c.what;
    EXPECT_EQ(rrd_count(), 0) << c.what;
  }
  // An older good record in the file is not stored again.
  append_file(csv, DbRecordBuilder().text() + "\n");
  ::unlink((dir / "trelvix.log").c_str());
  pass("");
  EXPECT_EQ(rrd_count(), 0);
}

TEST_F(DbStore, MissingMonthFile) {
  ::unlink(csv.c_str());
  tq::update_prodb_rrd(csv, db, 0, tq::WriterSettings{});
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "ERROR: could not open CSV file " + csv + ": No such file or directory",
                       "ERROR: prodb_rrd(): got empty data record from " + csv}));
  EXPECT_EQ(rrd_count(), 0);
}

TEST_F(DbStore, OverlongRecordAndAFailingTarget) {
  ::mkdir((db + "/dbusers.rrd").c_str(), 0755);
  pass(DbRecordBuilder().extra("1").extra("2").text() + "\n");
  auto msgs = log();
  ASSERT_EQ(msgs.size(), 2u);
  int warnings = 0, create_errors = 0;
  for (const auto& m : msgs) {
    warnings += m == "WARNING: prodbfilter: too many fields (85)";
    create_errors += m.rfind("ERROR: could not create RRD file: ", 0) == 0;
  }
  EXPECT_EQ(warnings, 1);  // once per record, not per target
  EXPECT_EQ(create_errors, 1);
  EXPECT_EQ(rrd_count(), tqtest::db_target_count());  // the other files and the directory
}

// Half a record left by an earlier pass, then this pass's record: only the
// new one is stored, each value from its own field.
TEST_F(DbStore, HalfRecordOfAnEarlierPassIsLeftOut) {
  append_file(csv, DbRecordBuilder().set("users", "99").text().substr(0, 60));
  pass(DbRecordBuilder::by_index().text() + "\n");
  EXPECT_EQ(log(), std::vector<std::string>{});
  EXPECT_EQ(rrd_count(), tqtest::db_target_count());
  auto last = lines_of(rrdtool("lastupdate " + db + "/dbusers.rrd"));
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[2].substr(last[2].find(": ") + 2), "3 7");
}

// Readings that are no finite number are unknown, never 0 nor a text
// that librrd would be handed.
TEST_F(DbStore, ReadingsThatAreNoFiniteNumberAreUnknown) {
  const struct {
    const char* users;
    const char* stored;  // dbusers: users, users + batch
  } cases[] = {
      {"3", "3 7"},  {"nan", "U U"},   {"NaN", "U U"},    {"inf", "U U"},
      {"-inf", "U U"}, {"1e309", "U U"}, {"-1e309", "U U"}, {" Infinity", "U U"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.users);
    db = dir / ("case" + std::to_string(n++));
    ASSERT_EQ(::mkdir(db.c_str(), 0755), 0);
    csv = db + "/202401.csv";
    write_file(csv, kHeader);
    pass(DbRecordBuilder::by_index().set("users", c.users).text() + "\n");
    auto last = lines_of(rrdtool("lastupdate " + db + "/dbusers.rrd"));
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[2].substr(last[2].find(": ") + 2), c.stored);
  }
  // A writer's count that is no number: no percentages made up from it.
  db = dir / "db-naiw";
  ASSERT_EQ(::mkdir(db.c_str(), 0755), 0);
  csv = db + "/202401.csv";
  write_file(csv, kHeader);
  pass(DbRecordBuilder::by_index().set("naiw", "nan").text() + "\n");
  auto last = lines_of(rrdtool("lastupdate " + db + "/aiw.rrd"));
  ASSERT_EQ(last.size(), 3u);
  EXPECT_EQ(last[2].substr(last[2].find(": ") + 2), "U U");
  EXPECT_EQ(log(), std::vector<std::string>{});
}

// Counter readings reach librrd as read, as through tqdbrrd.
TEST_F(DbStore, CountersGoInExactlyAsRead) {
  int n = 0;
  for (const CounterRecord& rec : counter_records()) {
    db = dir / ("counters" + std::to_string(n++));
    ASSERT_EQ(::mkdir(db.c_str(), 0755), 0);
    csv = db + "/202401.csv";
    write_file(csv, kHeader);
    pass(rec.text + "\n");
    EXPECT_EQ(rec.wrong(db), std::vector<std::string>{});
  }
  EXPECT_EQ(log(), std::vector<std::string>{});
}

}  // namespace
