// The RRD layout and writer, checked through rrdtool as an outside reader.
#include "common/store/rrdstore.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "common/compiler_bugs.h"
#include "common/files/files.h"
#include "common/store/treefiles.h"
#include "tests/common/rrdcheck.h"
#include "tests/common/tmpfs.h"
#include "tests/support/troubleshooting.h"

namespace {

using tq::StoreResult;
using tq::TargetDef;
using tq::WriterSettings;
using tq::WriterVariant;

constexpr long kT = 1700000000;

TargetDef def(std::optional<double> m1, std::optional<double> m2, std::string opts) {
  TargetDef d;
  d.maxbytes1 = m1;
  d.maxbytes2 = m2;
  d.options = std::move(opts);
  return d;
}

WriterSettings at(long now, double minutes = 5, WriterVariant v = WriterVariant::Gather) {
  WriterSettings ws;
  ws.now = now;
  ws.polling_minutes = minutes;
  ws.variant = v;
  return ws;
}

double num(const std::string& s) {
  return s == "NaN" ? NAN : std::strtod(s.c_str(), nullptr);
}

class RrdStoreTest : public ::testing::Test {
 protected:
  // What was moved aside is counted for the whole process, for one WARNING
  // a pass: each test starts from none and reads the line its own moves
  // make.
  void SetUp() override { tq::moved_aside_line(); }
  void TearDown() override {
    EXPECT_EQ(tq::moved_aside_line(), "") << "moved aside by this test, and its WARNING not read";
  }
  tqtest::ScratchDir dir;
  tqtest::LogCapture log{dir / "log"};
};

// ---------------------------------------------------------------- layout --

struct LayoutCase {
  const char* name;
  TargetDef def;
  WriterVariant variant;
  const char* type;
  int ds_count;
  double max0, max1;  // NaN: no maximum
};

TEST_F(RrdStoreTest, CreatedFileHasTheLayoutFieldByField) {
  const LayoutCase cases[] = {
      {"cpuusr", def(100, 100, "gauge"), WriterVariant::Gather, "GAUGE", 2, 100, 100},
      {"io", def(50000, 9000, "gauge"), WriterVariant::Gather, "GAUGE", 2, 50000, 9000},
      {"uptime", def(450000000, 450000000, "gauge,integer,single_value"),
       WriterVariant::Gather, "GAUGE", 1, 450000000, NAN},
      {"network", def(10000000, 10000000, "nopercent"), WriterVariant::Gather, "COUNTER",
       2, 10000000, 10000000},
      {"swap", def(4000000000000, 4000000000000, "gauge"), WriterVariant::Gather, "GAUGE",
       2, 4000000000000, 4000000000000},
      {"nomax", def(std::nullopt, 0, "absolute"), WriterVariant::Gather, "ABSOLUTE", 2,
       NAN, NAN},
      {"recwait", def(1000000, 1000000, "perminute,single_source"), WriterVariant::Tool,
       "COUNTER", 1, 1000000, NAN},
      // The other program's single-source word is no option word here.
      {"foreign", def(7, 7, "gauge,single_source"), WriterVariant::Gather, "GAUGE", 2, 7, 7},
  };
  const char* archives[][3] = {{"AVERAGE", "1", "600"},  {"AVERAGE", "6", "700"},
                               {"AVERAGE", "24", "775"}, {"AVERAGE", "288", "797"},
                               {"MAX", "1", "600"},      {"MAX", "6", "700"},
                               {"MAX", "24", "775"},     {"MAX", "288", "797"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir / (std::string(c.name) + ".rrd");
    ASSERT_EQ(tqtest::update_rrd(file, c.def, "1", "2", at(kT, 5, c.variant)), StoreResult::Stored);
    auto info = tqtest::rrd_info(file);
    EXPECT_EQ(info["step"], "300");
    EXPECT_EQ(info["last_update"], std::to_string(kT));
    for (int i = 0; i < 2; ++i) {
      std::string ds = "ds[ds" + std::to_string(i) + "].";
      if (i >= c.ds_count) {
        EXPECT_EQ(info.count(ds + "type"), 0u);
        continue;
      }
      EXPECT_EQ(info[ds + "type"], c.type);
      EXPECT_EQ(info[ds + "minimal_heartbeat"], "600");
      EXPECT_EQ(num(info[ds + "min"]), 0.0);
      double want = i == 0 ? c.max0 : c.max1;
      if (std::isnan(want))
        EXPECT_EQ(info[ds + "max"], "NaN");
      else
        EXPECT_EQ(num(info[ds + "max"]), want);
    }
    for (int r = 0; r < 9; ++r) {
      std::string rra = "rra[" + std::to_string(r) + "].";
      if (r == 8) {
        EXPECT_EQ(info.count(rra + "cf"), 0u) << "more than eight archives";
        break;
      }
      EXPECT_EQ(info[rra + "cf"], archives[r][0]);
      EXPECT_EQ(info[rra + "pdp_per_row"], archives[r][1]);
      EXPECT_EQ(info[rra + "rows"], archives[r][2]);
      EXPECT_EQ(num(info[rra + "xff"]), 0.5);
    }
  }
  EXPECT_TRUE(log.messages().empty());
}

TEST(RrdLayout, StepAndHeartbeatFollowThePollingInterval) {
  const struct {
    double minutes;
    long step, heartbeat;
  } cases[] = {{5, 300, 600},  {1, 60, 600},     {0.5, 60, 600}, {2.5, 150, 600},
               {10, 600, 1200}, {15, 900, 1800}, {1.01, 61, 600}, {0, 60, 600},
               {-3, 60, 600},   {1440, 86400, 172800},
               // Out of range: the default's step, never an overflowing one.
               {1440.5, 300, 600}, {1e30, 300, 600}, {HUGE_VAL, 300, 600}, {NAN, 300, 600}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.minutes);
    EXPECT_EQ(tq::rrd_step_seconds(c.minutes), c.step);
    EXPECT_EQ(tq::rrd_heartbeat(tq::rrd_step_seconds(c.minutes)), c.heartbeat);
  }
}

TEST_F(RrdStoreTest, ShortPollingIntervalIsRaisedToOneMinuteInTheFile) {
  std::string file = dir / "a.rrd";
  ASSERT_EQ(tqtest::update_rrd(file, def(1, 1, "gauge"), "1", "1", at(kT, 0.5)), StoreResult::Stored);
  auto info = tqtest::rrd_info(file);
  EXPECT_EQ(info["step"], "60");
  EXPECT_EQ(info["ds[ds0].minimal_heartbeat"], "600");
  ASSERT_EQ(tqtest::update_rrd(dir / "b.rrd", def(1, 1, "gauge"), "1", "1", at(kT, 10)),
            StoreResult::Stored);
  info = tqtest::rrd_info(dir / "b.rrd");
  EXPECT_EQ(info["step"], "600");
  EXPECT_EQ(info["ds[ds1].minimal_heartbeat"], "1200");
}

TEST(RrdLayout, CreateArgumentsWriteMaximaAsPlainDigits) {
  TargetDef d = def(2200000000000, 100100000000000, "gauge");
  auto args = tq::rrd_create_args(d, at(kT), kT - 15);
  ASSERT_GE(args.size(), 6u);
  EXPECT_EQ(args[0], "-b");
  EXPECT_EQ(args[1], std::to_string(kT - 15));
  EXPECT_EQ(args[2], "-s");
  EXPECT_EQ(args[3], "300");
  EXPECT_EQ(args[4], "DS:ds0:GAUGE:600:0:2200000000000");
  EXPECT_EQ(args[5], "DS:ds1:GAUGE:600:0:100100000000000");
  EXPECT_EQ(args.back(), "RRA:MAX:0.5:288:797");
  EXPECT_EQ(args.size(), 4u + 2u + 8u);
  // A maximum that was never spread from maxbytes is no maximum.
  TargetDef only = def(std::nullopt, std::nullopt, "gauge");
  only.maxbytes = 100;
  auto a2 = tq::rrd_create_args(only, at(kT), kT - 15);
  EXPECT_EQ(a2[4], "DS:ds0:GAUGE:600:0:U");
  EXPECT_EQ(a2[5], "DS:ds1:GAUGE:600:0:U");
}

TEST(RrdLayout, OptionWordsAreExactWords) {
  const struct {
    const char* options;
    const char* type;
    bool integer, single;
  } cases[] = {
      {"", "COUNTER", false, false},
      {"nopercent", "COUNTER", false, false},
      {"perminute", "COUNTER", false, false},
      {"absolute", "ABSOLUTE", false, false},
      {"absolute,gauge", "GAUGE", false, false},
      {"gauge,integer,single_value", "GAUGE", true, true},
      {" gauge,Integer,single_value ", "COUNTER", false, false},
      {",,gauge,,gauge", "GAUGE", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto w = tq::parse_option_words(c.options);
    EXPECT_STREQ(w.ds_type(), c.type);
    EXPECT_EQ(w.integer, c.integer);
    EXPECT_EQ(w.single, c.single);
  }
  EXPECT_TRUE(tq::parse_option_words("single_source", WriterVariant::Tool).single);
  EXPECT_FALSE(tq::parse_option_words("single_value", WriterVariant::Tool).single);
}

// ------------------------------------------------------------ stored values --

TEST_F(RrdStoreTest, StoredValuesFollowTheValueRules) {
  const struct {
    const char* name;
    const char* options;
    const char* in;
    const char* out;
    std::vector<std::string> stored;
  } cases[] = {
      {"plain", "gauge", "37.5", "62.5", {"37.5", "62.5"}},
      {"round_even", "gauge,integer", "2.5", "3.5", {"2", "4"}},
      {"round_u", "gauge,integer", "U", "12.7", {"U", "13"}},
      {"single_in", "gauge,single_value", "7", "U", {"7"}},
      {"single_out", "gauge,single_value", "U", "9", {"9"}},
      {"single_none", "gauge,single_value", "U", "U", {"U"}},
      {"two_u", "gauge", "U", "3", {"U", "3"}},
      {"uptime", "gauge,integer,single_value", "3600.4", "U", {"3600"}},
      // COUNTER readings go in as whole digits, never with an exponent.
      {"counter_exp", "nopercent", "1e+15", "12.6", {"1000000000000000", "13"}},
      {"counter_long", "nopercent", "98765432109876543", "0", {"98765432109876543", "0"}},
      {"counter_max", "nopercent", "18446744073709551615", "0", {"18446744073709551615", "0"}},
      // librrd refuses a signed COUNTER value, and the update with it.
      {"counter_sign", "nopercent", "+5", "7", {"5", "7"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = dir / (std::string(c.name) + ".rrd");
    TargetDef d = def(std::nullopt, std::nullopt, c.options);
    ASSERT_EQ(tqtest::update_rrd(file, d, c.in, c.out, at(kT)), StoreResult::Stored);
    auto last = tqtest::rrd_lastupdate(file);
    EXPECT_EQ(last.time, kT);
    EXPECT_EQ(last.values, c.stored) << last.raw;
  }
  EXPECT_TRUE(log.messages().empty());
}

TEST(RrdLayout, UpdateText) {
  auto two = tq::parse_option_words("gauge");
  auto one = tq::parse_option_words("gauge,single_value");
  EXPECT_EQ(tq::rrd_update_text(5, "U", "3", two), "5:U:3");
  EXPECT_EQ(tq::rrd_update_text(5, "U", "9", one), "5:9");
  EXPECT_EQ(tq::rrd_update_text(5, "U", "U", one), "5:U");
  auto integer = tq::parse_option_words("gauge,integer");
  EXPECT_EQ(tq::rrd_value_text("12.5", integer), "12");
  EXPECT_EQ(tq::rrd_value_text("1e15", integer), "1000000000000000");
  EXPECT_EQ(tq::rrd_value_text("U", integer), "U");
  EXPECT_EQ(tq::rrd_value_text("", integer), "0");
  EXPECT_EQ(tq::rrd_value_text("0.333333333333333", two), "0.333333333333333");
}

// ------------------------------------------- counters that start again --

TEST(RrdCounter, ADropIsAWrapOnlyWhereA32BitCounterWithinItsMaximumExplainsIt) {
  const std::optional<double> none;
  const struct {
    const char* name;
    const char* before;
    const char* value;
    long elapsed;
    std::optional<double> max;
    bool started_again;
  } cases[] = {
      // A wrap by 10 000 at 33 a second.
      {"wrap", "4294960000", "2704", 300, 10000000, false},
      {"wrap_from_the_top", "4294967295", "0", 300, 10000000, false},
      {"wrap_without_a_maximum", "4294960000", "2704", 300, none, false},
      // (2^32 - 82 000 000 + 1000) / 540 s is within 10 000 000 a second.
      {"restart_after_a_missed_pass", "82000000", "1000", 540, 10000000, true},
      {"restart_on_time", "82000000", "1000", 300, 10000000, true},
      {"restart_without_a_maximum", "82000000", "1000", 540, none, true},
      // An increase of 2^31 - 1 and of 2^31: half the range is the bound.
      {"wrap_just_within_half", "2147483649", "0", 300, 10000000, false},
      {"wrap_of_half", "2147483648", "0", 300, 10000000, true},
      // 500 000 000 in 300 s is past 1 000 000 a second.
      {"wrap_past_the_maximum", "4294000000", "499032704", 300, 1000000, true},
      {"wrap_within_a_longer_time", "4294000000", "499032704", 600, 1000000, false},
      // A 64-bit counter lower than before started again, however little
      // it dropped (librrd would take 2^32 + 800 000 000 - 5 000 000 000
      // as 316 557 a second).
      {"64_bit_drop", "5000000000", "800000000", 300, 1000000, true},
      {"64_bit_drop_by_one", "4294967296", "4294967295", 300, 10000000, true},
      {"64_bit_rise", "5000000000", "5000000300", 300, 1000000, false},
      {"64_bit_top", "18446744073709551615", "0", 300, 10000000, true},
      {"equal", "82000000", "82000000", 300, 10000000, false},
      {"rise", "1000", "82000000", 300, 10000000, false},
      // Nothing to compare with, or no time gone by: librrd decides.
      {"no_value_before", "U", "1000", 300, 10000000, false},
      {"unknown_now", "82000000", "U", 300, 10000000, false},
      {"empty_before", "", "1000", 300, 10000000, false},
      {"same_second", "82000000", "1000", 0, 10000000, false},
      {"clock_back", "82000000", "1000", -300, 10000000, false},
      {"before_past_64_bits", "18446744073709551616", "1000", 300, 10000000, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tq::counter_started_again(c.before, c.value, c.elapsed, c.max), c.started_again)
        << c.name;
  }
}

// Updates at chosen times, then the average of each step as rrdtool reads
// it: a restart leaves the steps it spans unknown, and the next pass counts
// from the new reading.
TEST_F(RrdStoreTest, ACounterThatStartedAgainLeavesAGapNotASpike) {
  constexpr long t0 = 1700000100;  // on a 300 s step
  struct Update {
    long at;
    const char* in;
    const char* out;
  };
  const TargetDef network = def(10000000, 10000000, "nopercent");
  const TargetDef biwait = def(1000000, 1000000, "perminute");
  const TargetDef recwait = def(1000000, 1000000, "perminute,single_source");
  const struct {
    const char* name;
    TargetDef def;
    WriterVariant variant;
    std::vector<Update> updates;
    std::vector<tqtest::StepAverages> steps;
  } cases[] = {
      {"restart_after_a_missed_pass", network, WriterVariant::Gather,
       {{t0, "82000000", "41000000"}, {t0 + 300, "82030000", "41015000"},
        {t0 + 840, "1000", "500"}, {t0 + 1140, "31000", "15500"},
        {t0 + 1440, "61000", "30500"}},
       {{t0 + 300, {100, 50}}, {t0 + 600, {NAN, NAN}}, {t0 + 900, {NAN, NAN}},
        {t0 + 1200, {100, 50}}}},
      {"one_source_started_again", network, WriterVariant::Gather,
       {{t0, "82000000", "41000000"}, {t0 + 300, "1000", "41030000"},
        {t0 + 600, "31000", "41060000"}},
       {{t0 + 300, {NAN, 100}}, {t0 + 600, {100, 100}}}},
      {"wrap", network, WriterVariant::Gather,
       {{t0, "4294960000", "10"}, {t0 + 300, "2704", "310"},
        {t0 + 600, "32704", "610"}},
       {{t0 + 300, {10000.0 / 300, 1}}, {t0 + 600, {100, 1}}}},
      {"64_bit_database_restart", biwait, WriterVariant::Tool,
       {{t0, "5000000000", "6000000000"},
        {t0 + 300, "800000000", "1500000000"},
        {t0 + 600, "800030000", "1500060000"}},
       {{t0 + 300, {NAN, NAN}}, {t0 + 600, {100, 200}}}},
      {"single_source_database_restart", recwait, WriterVariant::Tool,
       {{t0, "5000000000", "U"}, {t0 + 300, "800000000", "U"},
        {t0 + 600, "800030000", "U"}},
       {{t0 + 300, {NAN}}, {t0 + 600, {100}}}},
      // The reading in the second field of a single source without a
      // maximum, where librrd would store the drop as a wrap of 14 million
      // a second.
      {"single_source_reading_second", def(std::nullopt, std::nullopt, "single_source"),
       WriterVariant::Tool,
       {{t0, "U", "82000000"}, {t0 + 300, "U", "1000"},
        {t0 + 600, "U", "31000"}},
       {{t0 + 300, {NAN}}, {t0 + 600, {100}}}},
      // A second after the last update the reading is still the next
      // pass's base: the step loses only that second.
      {"restart_one_second_after", network, WriterVariant::Gather,
       {{t0, "82000000", "41000000"}, {t0 + 1, "1000", "500"},
        {t0 + 300, "30900", "15450"}},
       {{t0 + 300, {100, 50}}}},
      // A gauge or an absolute count that falls is no counter that started
      // again: it is stored as it is.
      {"gauge_falls", def(100, 100, "gauge"), WriterVariant::Gather,
       {{t0, "50", "40"}, {t0 + 300, "10", "5"}},
       {{t0 + 300, {10, 5}}}},
      {"single_gauge_falls", def(450000000, 450000000, "gauge,integer,single_value"),
       WriterVariant::Gather,
       {{t0, "86400", "U"}, {t0 + 300, "60", "U"}},
       {{t0 + 300, {60}}}},
      {"absolute_falls", def(1000000, 1000000, "absolute"), WriterVariant::Gather,
       {{t0, "3000", "3000"}, {t0 + 300, "600", "300"}},
       {{t0 + 300, {2, 1}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = dir / (std::string(c.name) + ".rrd");
    for (const Update& u : c.updates) {
      ASSERT_EQ(tqtest::update_rrd(file, c.def, u.in, u.out, at(u.at, 5, c.variant)),
                StoreResult::Stored)
          << "at " << u.at - t0;
    }
    EXPECT_EQ(tqtest::steps_not_as_wanted(file, t0, c.steps), std::vector<std::string>{});
    // The last reading is stored as read, for the next pass to count from.
    const Update& last = c.updates.back();
    EXPECT_EQ(tqtest::rrd_lastupdate(file).values.front(),
              std::string(last.in) == "U" ? last.out : last.in);
  }
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(RrdStoreTest, ExistingFileKeepsItsLayoutAndGetsLaterSamples) {
  std::string file = dir / "x.rrd";
  ASSERT_EQ(tqtest::update_rrd(file, def(100, 100, "gauge"), "1", "2", at(kT, 5)), StoreResult::Stored);
  // Another interval and other maxima later on reach only new files.
  ASSERT_EQ(tqtest::update_rrd(file, def(5, 5, "gauge"), "3", "4", at(kT + 300, 10)),
            StoreResult::Stored);
  auto info = tqtest::rrd_info(file);
  EXPECT_EQ(info["step"], "300");
  EXPECT_EQ(num(info["ds[ds0].max"]), 100);
  EXPECT_EQ(tqtest::rrd_lastupdate(file).values, (std::vector<std::string>{"3", "4"}));
  // Nothing is written through a symbolic link: it is moved aside, and the
  // file it names stays as it was.
  ASSERT_EQ(::symlink("x.rrd", (dir / "link.rrd").c_str()), 0);
  ASSERT_EQ(tqtest::update_rrd(dir / "link.rrd", def(1, 1, "gauge"), "5", "6", at(kT + 600)),
            StoreResult::Stored);
  const std::string moved = tq::moved_aside_line();
  EXPECT_TRUE(moved.starts_with("WARNING: " + dir / "link.rrd" + " was a symbolic link owned by "))
      << moved;
  EXPECT_NE(moved.find("; moved aside to " + dir / "link.rrd" + ".aside-"), std::string::npos)
      << moved;
  EXPECT_EQ(tqtest::rrd_lastupdate(file).time, kT + 300);
  struct stat st {};
  ASSERT_EQ(::lstat((dir / "link.rrd").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(tqtest::rrd_lastupdate(dir / "link.rrd").time, kT + 600);
}

// librrd writes through the directory: what stands at the name is judged
// just before. A link or another user's file is moved aside with a WARNING
// that names it, its owner and how to remove it, and a new file takes the
// update; a file of ours that the group may write, or that has another
// name, is replaced by a copy that keeps its data, so that a descriptor
// opened before, or the other name, no longer reaches what is stored.
TEST_F(RrdStoreTest, WhatIsNotOursAloneAtTheNameIsNeverWrittenThrough) {
  const std::string kept = dir / "elsewhere.rrd";
  struct Case {
    const char* name;
    std::function<void(const std::string& at)> plant;
    bool moved_aside;  // else replaced by a copy of its data
    bool needs_root = false;
    size_t copies = 1;  // the files of the directory replaced by copies
  } cases[] = {
      {"a link to an RRD file",
       [&](const std::string& at) { ASSERT_EQ(::symlink(kept.c_str(), at.c_str()), 0); }, true},
      {"a dangling link",
       [&](const std::string& at) { ASSERT_EQ(::symlink("nowhere.rrd", at.c_str()), 0); }, true},
      {"another user's RRD file",
       [&](const std::string& at) {
         ASSERT_EQ(::link(kept.c_str(), at.c_str()), 0);
         ASSERT_EQ(::unlink(kept.c_str()), 0);
         ASSERT_EQ(::chown(at.c_str(), 65534, 65534), 0);
       },
       true, true},
      {"our file the group may write",
       [&](const std::string& at) {
         ASSERT_EQ(::rename(kept.c_str(), at.c_str()), 0);
         ASSERT_EQ(::chmod(at.c_str(), 0664), 0);
       },
       false},
      // Its other name, in the same directory, is replaced with it.
      {"our file with a second name",
       [&](const std::string& at) { ASSERT_EQ(::link(kept.c_str(), at.c_str()), 0); }, false,
       false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) continue;
    const std::string file = dir / "cpusys.rrd";
    ::unlink(file.c_str());
    ::unlink(kept.c_str());
    log.clear();
    const size_t mended = tq::tree_entries_mended();
    ASSERT_EQ(tqtest::update_rrd(kept, def(100, 100, "gauge"), "1", "2", at(kT)), StoreResult::Stored);
    c.plant(file);
    struct stat before {};
    ASSERT_EQ(::lstat(file.c_str(), &before), 0);
    // A writer that opened it while it was open to others.
    const int held = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);

    ASSERT_EQ(tqtest::update_rrd(file, def(100, 100, "gauge"), "3", "4", at(kT + 300)),
              StoreResult::Stored);
    struct stat st {};
    if (::lstat(kept.c_str(), &st) == 0) {
      EXPECT_EQ(tqtest::rrd_lastupdate(kept).time, kT) << "written through another name";
    }
    if (held >= 0) {
      // What it writes now lands in no file at the name.
      EXPECT_EQ(::pwrite(held, "junk", 4, 0), 4);
      ::close(held);
    }
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 022, 0u);
    EXPECT_NE(st.st_ino, before.st_ino);
    const tqtest::Last last = tqtest::rrd_lastupdate(file);
    EXPECT_EQ(last.time, kT + 300);
    EXPECT_EQ(last.values, (std::vector<std::string>{"3", "4"}));
    // The one mover's WARNING is the caller's to write, once for the pass.
    const std::string moved = tq::moved_aside_line();
    EXPECT_EQ(log.messages(), std::vector<std::string>{});
    const std::vector<std::string> lines = {moved};
    if (c.moved_aside) {
      ASSERT_EQ(lines.size(), 1u);
      const std::string head = "WARNING: " + file + " was " + tq::what_is(before) +
                               ", not the gatherer's own; moved aside to " + file + ".aside-";
      EXPECT_EQ(lines[0].substr(0, head.size()), head) << lines[0];
      const std::string to = lines[0].substr(head.size() - file.size() - 7, file.size() + 13);
      struct stat aside {};
      ASSERT_EQ(::lstat(to.c_str(), &aside), 0) << lines[0];
      EXPECT_EQ(aside.st_ino, before.st_ino);
      EXPECT_TRUE(lines[0].ends_with("; look at it, then remove it as root: rm -r " + to))
          << lines[0];
      EXPECT_EQ(tq::tree_entries_mended(), mended);
      ::unlink(to.c_str());
    } else {
      EXPECT_EQ(moved, "");
      EXPECT_EQ(tq::tree_entries_mended(), mended + c.copies);
    }
  }
}

// ----------------------------------------------------------------- failures --

TEST_F(RrdStoreTest, DirectoryAtThePathIsRefusedAndLeftAlone) {
  std::string file = dir / "cpusys.rrd";
  ASSERT_EQ(::mkdir(file.c_str(), 0755), 0);
  EXPECT_EQ(tqtest::update_rrd(file, def(100, 100, "gauge"), "1", "2", at(kT)),
            StoreResult::CreateFailed);
  EXPECT_EQ(tqtest::update_rrd(file, def(100, 100, "gauge"), "1", "2", at(kT, 5, WriterVariant::Tool)),
            StoreResult::UpdateFailed);
  auto m = log.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], "ERROR: could not create RRD file: " + file + ": not a regular file");
  EXPECT_EQ(m[1], "ERROR: could not update " + file + " with '" + std::to_string(kT) +
                      ":1:2': not a regular file");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(RrdStoreTest, FileOfAnotherLayoutGetsTheUpdateErrorAndStaysAsItWas) {
  std::string file = dir / "process.rrd";
  ASSERT_EQ(tqtest::update_rrd(file, def(10, 10, "gauge,single_value"), "4", "U", at(kT)),
            StoreResult::Stored);
  EXPECT_EQ(tqtest::update_rrd(file, def(10, 10, "gauge"), "5", "6", at(kT + 300)),
            StoreResult::UpdateFailed);
  auto m = log.messages();
  ASSERT_EQ(m.size(), 1u);
  std::string head = "ERROR: could not update " + file + " with '" + std::to_string(kT + 300) + ":5:6': ";
  EXPECT_EQ(m[0].substr(0, head.size()), head) << m[0];
  EXPECT_GT(m[0].size(), head.size()) << "the library's text is missing";
  auto last = tqtest::rrd_lastupdate(file);
  EXPECT_EQ(last.time, kT);
  EXPECT_EQ(last.values, std::vector<std::string>{"4"});
}

TEST_F(RrdStoreTest, FailuresAreLoggedAndDoNotLeakIntoTheNextCall) {
  // Missing directory: the create fails and nothing is made.
  std::string lost = dir / "nodir/a.rrd";
  EXPECT_EQ(tqtest::update_rrd(lost, def(1, 1, "gauge"), "1", "1", at(kT)), StoreResult::CreateFailed);
  // Same second twice: librrd refuses the second sample.
  std::string file = dir / "b.rrd";
  EXPECT_EQ(tqtest::update_rrd(file, def(1, 1, "gauge"), "1", "1", at(kT)), StoreResult::Stored);
  EXPECT_EQ(tqtest::update_rrd(file, def(1, 1, "gauge"), "1", "1", at(kT)), StoreResult::UpdateFailed);
  // The next good call succeeds quietly.
  EXPECT_EQ(tqtest::update_rrd(file, def(1, 1, "gauge"), "1", "1", at(kT + 1)), StoreResult::Stored);
  auto m = log.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0].rfind("ERROR: could not create RRD file: ", 0), 0u) << m[0];
  EXPECT_NE(m[0].find("nodir/a.rrd"), std::string::npos) << m[0];
  EXPECT_EQ(m[1].rfind("ERROR: could not update " + file + " with '" + std::to_string(kT) + ":1:1': ", 0),
            0u)
      << m[1];
  struct stat st {};
  EXPECT_NE(::stat((dir / "nodir").c_str(), &st), 0);
}

// librrd gives no text for some failures of the system; the line then
// says what the system said. A full disk is made for real.
TEST_F(RrdStoreTest, FailureWithoutALibraryTextGivesTheSystemsText) {
  tqtest::SmallTmpfs disk("size=64k");
  TQ_NEED_TMPFS(disk);
  // A full disk, and one with room, but less than the new file needs.
  for (bool full : {true, false}) {
    SCOPED_TRACE(full);
    log.clear();
    const std::string file = disk.path("a.rrd");
    if (full) disk.fill();
    EXPECT_EQ(tqtest::update_rrd(file, def(1, 1, "gauge"), "1", "1", at(kT)), StoreResult::CreateFailed);
    disk.free();
    auto m = log.messages();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].rfind("ERROR: could not create RRD file: ", 0), 0u) << m[0];
    EXPECT_NE(m[0].find(file), std::string::npos) << m[0];
    const std::string enospc = "No space left on device";
    EXPECT_EQ(m[0].compare(m[0].size() - enospc.size(), enospc.size(), enospc), 0) << m[0];
    EXPECT_EQ(m[0].find("without a message"), std::string::npos) << m[0];
  }
}

// Two stores within one second: the clock did not move, and the line says
// what happened; a batch that holds a file dated ahead as well says both.
TEST_F(RrdStoreTest, SameSecondIsAlreadyStoredNotAClockFault) {
  const std::string a = dir / "a.rrd", b = dir / "b.rrd";
  ASSERT_EQ(tqtest::update_rrd(a, def(1, 1, "gauge"), "1", "1", at(kT)), StoreResult::Stored);
  ASSERT_EQ(tqtest::update_rrd(b, def(1, 1, "gauge"), "1", "1", at(kT + 60)), StoreResult::Stored);
  tq::ClockBehind behind;
  EXPECT_EQ(tqtest::update_rrd(a, def(1, 1, "gauge"), "2", "2", at(kT), &behind),
            StoreResult::UpdateFailed);
  EXPECT_TRUE(behind.ahead.empty());
  EXPECT_EQ(behind.same, 1);
  EXPECT_TRUE(log.messages().empty());
  const std::string same = "ERROR: already stored at " + tq::ctime_text(kT) + ": 1 RRD file in " +
                           dir.path() + " not updated";
  EXPECT_EQ(tq::clock_behind_lines(dir.path(), behind), std::vector<std::string>{same});
  EXPECT_EQ(tqtest::update_rrd(b, def(1, 1, "gauge"), "2", "2", at(kT), &behind),
            StoreResult::UpdateFailed);
  EXPECT_EQ(tq::clock_behind_lines(dir.path(), behind),
            (std::vector<std::string>{"WARNING: " + b + " last updated at " +
                                          tq::ctime_text(kT + 60) + ", after the time of this pass (" +
                                          tq::ctime_text(kT) + "), which the other RRD files in " +
                                          dir.path() + " took; not updated; if the clock is right, "
                                          "move " + b + " away: a new one is made in its place",
                                      same}));
}

// The last update read from a file's header is the one rrdtool's `last`
// reads, for files of one and two data sources, and for one whose header is
// larger than the first read (many data sources); a file that is no RRD
// file, or whose header is cut short before its last update, tells
// nothing.
TEST_F(RrdStoreTest, LastUpdateFromTheHeaderIsRrdtoolsLast) {
  if (::access("/usr/bin/rrdtool", X_OK) != 0) GTEST_SKIP() << "no rrdtool";
  const std::string wide = dir / "wide.rrd";
  std::string create = "/usr/bin/rrdtool create " + wide + " -b " + std::to_string(kT) + " -s 300";
  for (int i = 0; i < 30; ++i) create += " DS:d" + std::to_string(i) + ":GAUGE:600:U:U";
  create += " RRA:AVERAGE:0.5:1:10";
  std::string update = std::to_string(kT + 77);
  for (int i = 0; i < 30; ++i) update += ":1";
  ASSERT_EQ(std::system((create + " && /usr/bin/rrdtool update " + wide + " " + update).c_str()), 0);
  const std::string one = dir / "one.rrd", two = dir / "two.rrd";
  ASSERT_EQ(tqtest::update_rrd(one, def(1, 1, "gauge,single_value"), "1", "U", at(kT + 1)),
            StoreResult::Stored);
  ASSERT_EQ(tqtest::update_rrd(two, def(1, 1, "gauge"), "1", "2", at(kT + 2)), StoreResult::Stored);
  for (const std::string& f : {one, two, wide}) {
    SCOPED_TRACE(f);
    const tq::Fd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
    const std::optional<long> last = tq::rrd_last_update_fd(fd.get());
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(std::to_string(*last) + "\n", tqtest::run_text("/usr/bin/rrdtool last " + f));
  }
  const std::string cut = dir / "cut.rrd", text = dir / "text.rrd";
  std::ofstream(text) << "no RRD file\n";
  // Up to the data sources' last readings, before the last update.
  const std::string bytes = tqtest::run_text("head -c 1300 " + two);
  std::ofstream(cut) << bytes;
  for (const std::string& f : {cut, text}) {
    const tq::Fd fd(::open(f.c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(tq::rrd_last_update_fd(fd.get()), std::nullopt) << f;
  }
}

// A refused update because the file was last updated after it is counted
// for the caller's lines, not logged per file; other failures are.
TEST_F(RrdStoreTest, ClockBehindTheFilesIsCountedNotLogged) {
  const std::string a = dir / "a.rrd", b = dir / "b.rrd";
  for (const auto& f : {a, b})
    ASSERT_EQ(tqtest::update_rrd(f, def(1, 1, "gauge"), "1", "1", at(kT)), StoreResult::Stored);
  tq::ClockBehind behind;
  for (const auto& f : {a, b})
    EXPECT_EQ(tqtest::update_rrd(f, def(1, 1, "gauge"), "1", "1", at(kT - 600), &behind),
              StoreResult::UpdateFailed);
  EXPECT_EQ(behind.ahead, (std::vector<std::pair<std::string, long>>{{a, kT}, {b, kT}}));
  EXPECT_EQ(behind.now, kT - 600);
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(tq::clock_behind_lines(dir.path(), tq::ClockBehind{}), std::vector<std::string>{});
  ::mkdir((dir / "c.rrd").c_str(), 0755);
  tq::ClockBehind none;
  EXPECT_EQ(tqtest::update_rrd(dir / "c.rrd", def(1, 1, "gauge"), "1", "1", at(kT), &none),
            StoreResult::CreateFailed);
  EXPECT_FALSE(none.any());
  EXPECT_EQ(log.messages().size(), 1u);
}

// One count of a host's or database's files, whatever their order: the
// clock went back where those last updated after the time are at least as
// many as those that take it (a tie included); a record of this second is
// stored already where those updated at the time itself are at least as
// many as those before it; a missing file or one whose header is no RRD
// file's tells nothing. Each name is judged before it is read: a link, or
// another user's file, dated ahead at most names, is moved aside and
// counts for nothing. The line names the first three and counts the rest,
// so that it stays short however many there are.
TEST_F(RrdStoreTest, FilesAheadAreCountedInEveryOrder) {
  const long t = kT + 60, later = kT + 86400;
  const struct {
    const char* name;
    // per file: 'a' ahead, 't' takes the time, 's' updated at the time
    // itself, '-' none, 'x' no RRD file, 'l' a link to a file ahead,
    // 'o' another user's file ahead
    std::string files;
    bool set_back;
    bool already = false;
  } cases[] = {
      {"the first not ahead, the others", "taaaa", true},
      {"the last not ahead, the others", "aaaat", true},
      {"the first ahead alone", "atttt", false},
      {"two of five, at the ends", "attta", false},
      {"a tie", "atat", true},
      {"a tie, the first two ahead", "aatt", true},
      {"one more taking the time", "aattt", false},
      {"all ahead", "aaaaa", true},
      {"none ahead", "ttttt", false},
      {"one ahead, the others missing", "-a---", true},
      {"one ahead, the others no RRD files", "xaxxx", true},
      {"none there", "-----", false},
      {"links dated ahead at most names", "lltll", false},
      {"links dated ahead at all names", "lllll", false},
      {"another user's files dated ahead at most names", "ootoo", false},
      {"a record of this second, everywhere", "sssss", false, true},
      {"as many of this second as before it", "stst", false, true},
      {"fewer of this second than before it", "sttt", false},
      {"one ahead, the others of this second", "asss", false, true},
      {"as many ahead as of this second", "aass", true},
  };
  const std::string elsewhere = dir / "elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0755), 0);
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.files.find('o') != std::string::npos && ::geteuid() != 0) continue;  // no chown
    const std::string sub = dir / ("h" + std::to_string(n++));
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    std::vector<std::string> files, ahead, aside;
    int there = 0, same = 0;
    for (size_t i = 0; i < c.files.size(); ++i) {
      files.push_back(sub + "/f" + std::to_string(i) + ".rrd");
      const char k = c.files[i];
      if (k == 'x') std::ofstream(files.back()) << "no RRD file\n";
      if (k == 'l' || k == 'o') {
        const std::string real = k == 'l' ? elsewhere + "/" + std::to_string(n) + "-" + std::to_string(i) + ".rrd"
                                          : files.back();
        ASSERT_EQ(tqtest::update_rrd(real, def(1, 1, "gauge"), "1", "1", at(later)), StoreResult::Stored);
        if (k == 'l') ASSERT_EQ(::symlink(real.c_str(), files.back().c_str()), 0);
        else ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
        aside.push_back(files.back());
      }
      if (k != 'a' && k != 't' && k != 's') continue;
      ASSERT_EQ(tqtest::update_rrd(files.back(), def(1, 1, "gauge"), "1", "1",
                                   at(k == 'a' ? later : k == 's' ? t : kT)),
                StoreResult::Stored);
      ++there;
      if (k == 'a') ahead.push_back(files.back());
      if (k == 's') ++same;
    }
    tq::FilesAhead f = tqtest::files_ahead_of(files, t);
    EXPECT_EQ(f.set_back, c.set_back);
    EXPECT_EQ(f.already, c.already);
    for (const std::string& moved : aside) {
      struct stat st {};
      EXPECT_NE(::lstat(moved.c_str(), &st), 0) << moved << " not moved aside";
    }
    EXPECT_EQ(tq::moved_aside_line().empty(), aside.empty());
    if (c.already) {
      EXPECT_EQ(f.same, same);
      const std::string line = tq::clock_set_back_line(sub, f, "lost");
      EXPECT_EQ(line, "WARNING: already stored at " + tq::ctime_text(t) + ": " + std::to_string(same) +
                          " of " + std::to_string(there) + " RRD files in " + sub +
                          " were updated in this second by a pass before this one; lost; run one "
                          "pass per polling interval");
      EXPECT_NE(troubleshooting::row_for(line), "") << line;
      EXPECT_EQ(tq::clock_set_back_line(sub, f, "lost"), "") << "said twice";
      continue;
    }
    // Where the clock is right the reading stops once the verdict is
    // sure: the store names a file ahead itself.
    if (!c.set_back) {
      EXPECT_LE(f.there, there);
      EXPECT_LE(f.ahead.size(), ahead.size());
      EXPECT_EQ(tq::clock_set_back_line(sub, f, "lost"), "");
      continue;
    }
    EXPECT_EQ(f.there, there);
    ASSERT_EQ(f.ahead.size(), ahead.size());
    for (size_t i = 0; i < ahead.size(); ++i) EXPECT_EQ(f.ahead[i].first, ahead[i]);
    const std::string line = tq::clock_set_back_line(sub, f, "lost");
    EXPECT_TRUE(line.starts_with("ERROR: the clock went back: " + std::to_string(ahead.size()) +
                                 " of " + std::to_string(there) + " RRD file"))
        << line;
    EXPECT_NE(line.find("(" + tq::ctime_text(t) + "), up to " + tq::ctime_text(later) + ": f"),
              std::string::npos)
        << line;
    EXPECT_NE(troubleshooting::row_for(line), "") << line;
    EXPECT_EQ(tq::clock_set_back_line(sub, f, "lost"), "") << "said twice";
  }
  // Many files: three named, the rest counted.
  std::vector<std::string> many;
  for (int i = 0; i < 40; ++i) {
    many.push_back(dir / ("m" + std::to_string(i) + ".rrd"));
    ASSERT_EQ(tqtest::update_rrd(many.back(), def(1, 1, "gauge"), "1", "1", at(i == 7 ? kT : later)),
              StoreResult::Stored);
  }
  tq::FilesAhead f = tqtest::files_ahead_of(many, t);
  EXPECT_EQ(tq::clock_set_back_line(dir.path(), f, "lost"),
            "ERROR: the clock went back: 39 of 40 RRD files in " + dir.path() +
                " were last updated after the time of this pass (" + tq::ctime_text(t) +
                "), up to " + tq::ctime_text(later) +
                ": m0.rrd, m1.rrd, m2.rrd and 36 more; lost; if the clock is wrong, set it right; "
                "if it is right, move those 39 files away: a new one is made in the place of each");
}

TEST_F(RrdStoreTest, UnwritableDirectoryIsACreateError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  std::string ro = dir / "ro";
  ASSERT_EQ(::mkdir(ro.c_str(), 0555), 0);
  EXPECT_EQ(tqtest::update_rrd(ro + "/a.rrd", def(1, 1, "gauge"), "1", "1", at(kT)),
            StoreResult::CreateFailed);
  ASSERT_EQ(log.messages().size(), 1u);
}

// Many writers meeting a missing file: one creates it, none replaces a file
// another has already stored into, so the newest stored sample survives.
TEST_F(RrdStoreTest, ConcurrentCreatorsNeverReplaceEachOthersFile) {
  constexpr int kWriters = 6;
  for (int round = 0; round < 15; ++round) {
    TQ_GCC_PR105329_BEGIN
    std::string file = dir / ("c" + std::to_string(round) + ".rrd");
    TQ_GCC_PR105329_END
    int results[2];
    ASSERT_EQ(::pipe(results), 0);
    auto statuses = tqtest::released_together(kWriters, [&](int i) {
      auto r = tqtest::update_rrd(file, def(100, 100, "gauge"), std::to_string(i), "1",
                              at(kT + i * 2));
      char rec[2] = {static_cast<char>(i), static_cast<char>(r)};
      return ::write(results[1], rec, 2) == 2 ? 0 : 3;
    });
    ::close(results[1]);
    long newest_stored = 0;
    int stored = 0;
    char rec[2];
    while (::read(results[0], rec, 2) == 2) {
      auto r = static_cast<StoreResult>(rec[1]);
      EXPECT_NE(r, StoreResult::CreateFailed);
      if (r == StoreResult::Stored) {
        ++stored;
        newest_stored = std::max(newest_stored, kT + rec[0] * 2);
      }
    }
    ::close(results[0]);
    EXPECT_EQ(statuses, std::vector<int>(kWriters, 0));
    EXPECT_GE(stored, 1);
    EXPECT_EQ(tqtest::rrd_lastupdate(file).time, newest_stored) << "round " << round;
  }
}

}  // namespace
