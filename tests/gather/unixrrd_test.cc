// UNIX targets: values from the record, the table for ifs/fss, and what the
// store leaves in the RRD files (read back with rrdtool).
#include "gather/core/unixrrd.h"

#include "common/config/names.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "common/compiler_bugs.h"
#include "gather/core/unixstats.h"
#include "tests/common/rrdcheck.h"
#include "tests/gather/unix_record_builder.h"
#include "tests/support/counters.h"
#include "tests/support/troubleshooting.h"

namespace {

using tq::split_list;
using tq::ValuePair;
using tqtest::UnixRecordBuilder;

constexpr long kT = 1700000000;

// Every value read, two interfaces besides the loopback ones, two mounts.
UnixRecordBuilder full() {
  return UnixRecordBuilder()
      .set({{tq::kUptime, "3600"},  {tq::kUsers, "5"},       {tq::kLoadAvg1, "0.5"},
            {tq::kLoadAvg5, "0.75"}, {tq::kCpuUser, "12.5"}, {tq::kCpuSys, "3"},
            {tq::kCpuWio, "1"},      {tq::kCpuIdle, "80"},   {tq::kMemTotal, "4"},
            {tq::kMemFree, "1"},     {tq::kSwapTotal, "8"},  {tq::kSwapFree, "2"},
            {tq::kIoRead, "10.5"},   {tq::kIoWrite, "20.25"}, {tq::kPageIn, "1"},
            {tq::kPageOut, "2"},     {tq::kSwapIn, "3"},     {tq::kSwapOut, "4"},
            {tq::kNproc, "120"},     {tq::kCswtch, "900"},   {tq::kSemaphores, "0.5"},
            {tq::kMessages, "0.25"}})
      .interfaces("eth0=10:20:1:2 lo=5:5:5:5 loop0=7:7:7:7 eth1=1:2:3:4")
      .filesystems("/=100:40:50:10 /var=100:40");
}
const std::string kRecord = full().text();

// Users, cpuidle, io, semaphores, messages and network empty; fs keeps
// the count.
const std::string kGappy = full()
                               .clear({tq::kUsers, tq::kCpuIdle, tq::kIoRead, tq::kIoWrite,
                                       tq::kSemaphores, tq::kMessages})
                               .interfaces("")
                               .filesystems("/=100:40")
                               .text();

// A counter reading as its digits, a number as "%.15g".
std::string text(const std::optional<tq::TargetValue>& v) {
  if (!v) return "U";
  if (const auto* c = std::get_if<tq::Count>(&*v)) return std::to_string(*c);
  char b[64];
  std::snprintf(b, sizeof b, "%.15g", std::get<double>(*v));
  return b;
}

struct ValueCase {
  const char* target;
  const char* in;
  const char* out;
};

void expect_values(const std::string& record, const std::vector<ValueCase>& cases) {
  auto rec = tq::parse_unix_record(record);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto p = tq::unix_target_values(rec, c.target);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(text(p->in), c.in);
    EXPECT_EQ(text(p->out), c.out);
  }
}

TEST(UnixValues, EachTargetTakesItsFields) {
  expect_values(kRecord, {
                             {"users", "5", "U"},
                             {"load", "0.75", "0.5"},  // 5-minute first
                             {"cpuusr", "12.5", "20"},
                             {"cpusys", "3", "20"},
                             {"cpuwio", "1", "20"},
                             {"memory", "3072", "4096"},
                             {"swap", "6144", "8192"},
                             {"io", "10.5", "20.25"},
                             {"paging", "1", "2"},
                             {"swapping", "3", "4"},
                             {"process", "120", "U"},
                             {"cswitch", "900", "U"},
                             {"semaphore", "0.5", "U"},
                             {"message", "0.25", "U"},
                             {"uptime", "3600", "U"},
                             {"network", "11", "22"},  // lo and loop0 skipped
                             {"neterrs", "4", "6"},
                             {"if_eth0", "10", "20"},
                             {"if_lo", "5", "5"},
                             {"iferr_eth1", "3", "4"},
                             {"fs%", "61440", "102400"},
                             {"in%", "40", "50"},
                             {"fs%var", "61440", "102400"},
                             {"in%var", "U", "U"},  // no inode readings
                         });
}

TEST(UnixValues, MissingReadingsAreNoValueNeverZero) {
  expect_values(kGappy, {
                       {"users", "U", "U"},
                       {"cpuusr", "12.5", "U"},
                       {"memory", "3072", "4096"},
                       {"io", "U", "U"},
                       {"semaphore", "U", "U"},
                       {"message", "U", "U"},
                       {"network", "U", "U"},
                       {"neterrs", "U", "U"},
                       {"if_eth0", "U", "U"},
                       {"iferr_eth0", "U", "U"},
                       {"fs%usr", "U", "U"},  // not mounted: no reading
                       {"in%usr", "U", "U"},
                   });
  // An interface listed without some counters: those are no reading, and
  // neither is a sum over them (leaving one out would make the sum fall).
  expect_values(kRecord.substr(0, kRecord.find("eth0=")) + "eth0=10::1:2 eth2=:5,/=1:1", {
                    {"if_eth0", "10", "U"},
                    {"if_eth2", "U", "5"},
                    {"network", "U", "U"},
                    {"neterrs", "U", "U"},
                });
}

TEST(UnixValues, EntryParsingEdges) {
  const std::string head = kRecord.substr(0, kRecord.rfind(',') + 1);
  expect_values(head + "/var=100:40::7", {{"in%var", "U", "U"}});
  expect_values(head + "/var=100:40:9:", {{"in%var", "U", "9"}});
  expect_values(head + "/var=100:40::", {{"in%var", "U", "U"}});
  expect_values(head + "/var=:40", {{"fs%var", "U", "U"}});
  expect_values(head + "/var=100", {{"fs%var", "U", "102400"}});
  // An interface that a non-empty list lacks has no reading; the sum of
  // the errors of the interfaces listed is a count.
  expect_values(kRecord.substr(0, kRecord.find("eth0=")) + "lo=1:1:1:1,/=1:1",
                {{"neterrs", "0", "0"}, {"iferr_eth9", "U", "U"}, {"network", "U", "U"}});
  expect_values(head + "/var=100:40:50:10 /var=200:50", {{"fs%var", "153600", "204800"}});
  expect_values(head + "/var/log=1:0:9:1", {{"fs%var%log", "1024", "1024"}, {"in%var%log", "8", "9"}});
  // An alias's name ends at its first "="; its packets are those of its
  // interface, which the sums count already.
  expect_values(kRecord.substr(0, kRecord.find("eth0=")) +
                    "eth0=10:20:1:2 eth0:1=10:20:1:2 e1000g0:1=7:8:0:1 eth1=1:2:3:4,/=1:1",
                {{"if_eth0:1", "10", "20"},
                 {"iferr_e1000g0:1", "0", "1"},
                 {"network", "11", "22"},
                 {"neterrs", "4", "6"}});
  // Empty memtotal: neither used memory nor the size is known.
  expect_values(UnixRecordBuilder()
                    .date("d", "t")
                    .set_all("1")
                    .set(tq::kMemTotal, "")
                    .interfaces("x")
                    .filesystems("y")
                    .text(),
                {{"memory", "U", "U"}});
}

TEST(UnixValues, UnknownNamesHaveNoRule) {
  auto rec = tq::parse_unix_record(kRecord);
  for (const char* name : {"fs", "in", "fsvar", "FS%var", "Users", "if", "cpu"})
    EXPECT_FALSE(tq::unix_target_values(rec, name).has_value()) << name;
}

TEST(UnixValues, FieldCount) {
  const struct {
    std::string record;
    int count;
  } cases[] = {
      {kRecord, tq::kUnixFields},
      {full().filesystems("").text(), tq::kUnixFields},  // empty fs field still counts
      {full().without_last(1), tq::kUnixFields - 1},     // fs field missing
      {UnixRecordBuilder().text(), tq::kUnixFields},
      // An empty first value
      {UnixRecordBuilder().date("d", "t").set_all("1").set(tq::kUptime, "").interfaces("1")
           .filesystems("x").text(),
       tq::kUnixFields},
      {kRecord + " /a,b=1:1", tq::kUnixFields + 1},
  };
  for (const auto& c : cases) EXPECT_EQ(tq::unix_field_count(c.record), c.count) << c.record;
}

// ---------------------------------------------------------------- the table --

std::vector<std::string> names(const tq::UnixTargetTable& t) {
  std::vector<std::string> out;
  for (const auto& r : t.targets) out.push_back(r.name);
  return out;
}

// The fixed targets every host has, from their table.
std::vector<std::string> fixed_names() {
  std::vector<std::string> out;
  for (const auto& t : tq::kUnixFixedTargets) out.push_back(t.name);
  return out;
}

TEST(UnixTable, NamesForIfsAndFssLists) {
  const struct {
    const char* ifs;
    const char* fss;
    std::vector<std::string> extra;
    std::vector<std::string> invalid;
    size_t warnings;
    std::vector<std::string> not_mounts = {};
  } cases[] = {
      {"", "", {}, {}, 0},
      {";,", "", {}, {}, 0},
      {"eth0, eth1;hme0", "", {"if_eth0", "if_eth1", "if_hme0", "iferr_eth0", "iferr_eth1", "iferr_hme0"}, {}, 0},
      {"eth0 eth0 ETH0", "", {"if_ETH0", "if_eth0", "iferr_ETH0", "iferr_eth0"}, {}, 0},
      {",eth0", "", {"if_eth0", "iferr_eth0"}, {}, 0},
      {"a/b . .. x=y", "", {}, {}, 4},
      {"eth0:1 e1000g0:1", "", {"if_e1000g0:1", "if_eth0:1", "iferr_e1000g0:1", "iferr_eth0:1"}, {}, 0},
      {"", "/ /usr/local", {"fs%", "fs%usr%local", "in%", "in%usr%local"}, {}, 0},
      // A word that names no mount point forms nothing, alone; a mount
      // point with a blank comes as two words.
      {"", "/ var", {"fs%", "in%"}, {}, 0, {"var"}},
      {"", "-rf / -rf /mnt/my disk", {"fs%", "fs%mnt%my", "in%", "in%mnt%my"}, {}, 0, {"-rf", "disk"}},
      // Odd mount points still form their targets; only a missing "/" has no rule.
      {"", "/a%b /../etc /x=y", {"fs%..%etc", "fs%a%b", "fs%x=y", "in%..%etc", "in%a%b", "in%x=y"}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.ifs) + " | " + c.fss);
    auto t = tq::unix_target_table(split_list(c.ifs), split_list(c.fss));
    std::vector<std::string> want = fixed_names();
    want.insert(want.end(), c.extra.begin(), c.extra.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(names(t), want);
    EXPECT_EQ(t.invalid, c.invalid);
    EXPECT_EQ(t.warnings.size(), c.warnings);
    EXPECT_EQ(t.not_mounts, c.not_mounts);
  }
}

// Store order is byte-wise ascending, the host's own targets among the
// fixed ones ("fs%" before "in%", "in%var" before "io").
TEST(UnixTable, StoreOrderForOneInterfaceAndTwoMounts) {
  const std::vector<std::string> n = names(tq::unix_target_table(split_list("eth0"), split_list("/ /var")));
  EXPECT_EQ(std::adjacent_find(n.begin(), n.end(), std::greater_equal<>()), n.end())
      << testing::PrintToString(n);
  const std::vector<std::string> fixed = fixed_names();
  std::vector<std::string> own;
  std::copy_if(n.begin(), n.end(), std::back_inserter(own), [&](const std::string& name) {
    return std::find(fixed.begin(), fixed.end(), name) == fixed.end();
  });
  EXPECT_EQ(own, (std::vector<std::string>{"fs%", "fs%var", "if_eth0", "iferr_eth0", "in%", "in%var"}));
  EXPECT_EQ(n.size(), fixed.size() + own.size())
      << "targets: the fixed ones and two per interface and per mount point";
}

// ---------------------------------------------------------------- the store --

class UnixStoreTest : public ::testing::Test {
 protected:
  tqtest::ScratchDir dir;
  tqtest::LogCapture log{dir / "log"};
  std::string host = dir / "web1";
  void SetUp() override { ::mkdir(host.c_str(), 0755); }
  tqtest::HeldDirs held;
  // The settings of a store into `in` (the host's directory), held open
  // as a pass holds it.
  tq::WriterSettings ws(long now = kT, const std::string& in = "") {
    tq::WriterSettings w;
    w.now = now;
    return held.in(in.empty() ? host : in, w);
  }
};

TEST_F(UnixStoreTest, StoredValuesMatchTheRecord) {
  ASSERT_TRUE(tq::update_unix_rrd(kRecord, host, split_list("eth0 eth1"), split_list("/ /var"), ws()));
  EXPECT_TRUE(log.messages().empty());
  auto files = tqtest::rrd_files(host);
  EXPECT_EQ(files.size(), tq::kUnixFixedTargetCount + 4u + 4u)
      << "RRD files: the fixed targets, two per interface (eth0, eth1), two per mount point (/, /var)";
  const struct {
    const char* target;
    std::vector<std::string> values;
  } want[] = {
      {"cpusys", {"3", "20"}},
      {"cpuusr", {"12.5", "20"}},
      {"cswitch", {"900"}},
      {"fs%", {"61440", "102400"}},
      {"fs%var", {"61440", "102400"}},
      {"if_eth0", {"10", "20"}},
      {"if_eth1", {"1", "2"}},
      {"iferr_eth1", {"3", "4"}},
      {"in%", {"40", "50"}},
      {"in%var", {"U", "U"}},
      {"io", {"10.5", "20.25"}},
      {"load", {"0.75", "0.5"}},
      {"memory", {"3072", "4096"}},
      {"message", {"0.25"}},
      {"neterrs", {"4", "6"}},
      {"network", {"11", "22"}},
      {"paging", {"1", "2"}},
      {"process", {"120"}},
      {"semaphore", {"0.5"}},
      {"swap", {"6144", "8192"}},
      {"swapping", {"3", "4"}},
      {"uptime", {"3600"}},
      {"users", {"5"}},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.target);
    auto last = tqtest::rrd_lastupdate(host + "/" + w.target + ".rrd");
    EXPECT_EQ(last.time, kT);
    EXPECT_EQ(last.values, w.values) << last.raw;
  }
  auto info = tqtest::rrd_info(host + "/network.rrd");
  EXPECT_EQ(info["ds[ds0].type"], "COUNTER");
  info = tqtest::rrd_info(host + "/io.rrd");
  EXPECT_EQ(std::strtod(info["ds[ds1].max"].c_str(), nullptr), 9000);
  // The next pass updates the same files.
  ASSERT_TRUE(tq::update_unix_rrd(kRecord, host, split_list("eth0 eth1"), split_list("/ /var"), ws(kT + 300)));
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/users.rrd").time, kT + 300);
}

// Every file of a host is made as its row says: a row whose maxima,
// data source type or single-source word did not reach the file would
// clip or misread a graph.
TEST_F(UnixStoreTest, FilesFollowTheirRows) {
  tq::WriterSettings w = ws();
  w.polling_minutes = 10;
  ASSERT_TRUE(tq::update_unix_rrd(kRecord, host, split_list("eth0"), split_list("/"), w));
  const auto table = tq::unix_target_table(split_list("eth0"), split_list("/"));
  ASSERT_EQ(tqtest::rrd_files(host).size(), table.targets.size());
  for (const auto& t : table.targets) {
    SCOPED_TRACE(t.name);
    auto info = tqtest::rrd_info(host + "/" + t.name + ".rrd");
    const tq::OptionWords words = tq::parse_option_words(t.def.options);
    EXPECT_EQ(info["step"], "600");
    const int sources = words.single ? 1 : 2;
    EXPECT_EQ(info.count("ds[ds1].type"), sources == 2 ? 1u : 0u);
    for (int i = 0; i < sources; ++i) {
      const std::string ds = "ds[ds" + std::to_string(i) + "].";
      EXPECT_EQ(info[ds + "type"], words.ds_type());
      EXPECT_EQ(info[ds + "minimal_heartbeat"], "1200");
      const std::optional<double> max = i == 0 ? t.def.maxbytes1 : t.def.maxbytes2;
      ASSERT_TRUE(max.has_value());
      EXPECT_EQ(std::strtod(info[ds + "max"].c_str(), nullptr), *max);
    }
  }
}

TEST_F(UnixStoreTest, MissingReadingsReachTheFilesAsUnknown) {
  ASSERT_TRUE(tq::update_unix_rrd(kGappy, host, split_list("eth0"), split_list(""), ws()));
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/cpuusr.rrd").values,
            (std::vector<std::string>{"12.5", "U"}));
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/io.rrd").values, (std::vector<std::string>{"U", "U"}));
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/network.rrd").values,
            (std::vector<std::string>{"U", "U"}));
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/if_eth0.rrd").values,
            (std::vector<std::string>{"U", "U"}));
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/semaphore.rrd").values, std::vector<std::string>{"U"});
  EXPECT_TRUE(log.messages().empty());
}

// An `ifs` interface or `fss` mount point that the record does not list
// (gone, renamed, not mounted) gets "U" in both its files: a gap in its
// graphs, never a file system of size 0 or an interface without traffic.
TEST_F(UnixStoreTest, UnlistedInterfacesAndMountsAreUnknown) {
  const std::string head = kRecord.substr(0, kRecord.find("eth0="));
  const struct {
    const char* name;
    std::string entries;  // network IFs and filesystems fields
    std::vector<std::pair<const char*, std::vector<std::string>>> want;
  } cases[] = {
      {"listed", "eth0=10:20:1:2 eth9=1:2:3:4,/=100:40:50:10 /var=200:50:20:5",
       {{"if_eth9", {"1", "2"}}, {"iferr_eth9", {"3", "4"}},
        {"fs%var", {"153600", "204800"}}, {"in%var", {"15", "20"}}}},
      {"others listed", "eth0=10:20:1:2,/=100:40:50:10",
       {{"if_eth9", {"U", "U"}}, {"iferr_eth9", {"U", "U"}},
        {"fs%var", {"U", "U"}}, {"in%var", {"U", "U"}}}},
      {"nothing listed", ",",
       {{"if_eth9", {"U", "U"}}, {"iferr_eth9", {"U", "U"}},
        {"fs%var", {"U", "U"}}, {"in%var", {"U", "U"}}}},
  };
  long t = kT;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(tq::update_unix_rrd(head + c.entries, host, split_list("eth9"), split_list("/var"), ws(t)));
    for (const auto& [target, values] : c.want)
      EXPECT_EQ(tqtest::rrd_lastupdate(host + "/" + target + ".rrd").values, values) << target;
    t += 300;
  }
  EXPECT_TRUE(log.messages().empty());
}

// One verdict on the clock a pass, wherever the files ahead stand: the
// month file and the RRD files take the record, or neither does (one ERROR
// line, said once for both); files ahead of more others are each named in
// a WARNING while the rest takes the record. The interface's and file
// system's files count as the fixed ones do.
TEST_F(UnixStoreTest, TheMonthFileAndTheRrdFilesTakeOneVerdict) {
  const std::vector<std::string> ifs = split_list("eth0"), fss = split_list("/");
  const std::vector<tq::StoreTarget> targets = tq::unix_target_table(ifs, fss).targets;
  const long t = kT + 300, later = kT + 86400;
  const struct {
    const char* name;
    std::function<bool(size_t i, const std::string& target)> ahead;
    bool set_back;
  } cases[] = {
      {"all but cpusys.rrd", [](size_t, const std::string& n) { return n != "cpusys"; }, true},
      {"the first not ahead, the others", [](size_t i, const std::string&) { return i > 0; }, true},
      {"the last not ahead, the others",
       [&](size_t i, const std::string&) { return i + 1 < targets.size(); }, true},
      {"every other, from the first", [](size_t i, const std::string&) { return i % 2 == 0; },
       true},
      {"the first ahead alone", [](size_t i, const std::string&) { return i == 0; }, false},
      {"the interface's and file system's alone",
       [](size_t, const std::string& n) { return n.find_first_of("_%") != std::string::npos; },
       false},
      {"none", [](size_t, const std::string&) { return false; }, false},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string h = dir / ("h" + std::to_string(k++));
    ASSERT_EQ(::mkdir(h.c_str(), 0755), 0);
    ASSERT_TRUE(tq::update_unix_rrd(kRecord, h, ifs, fss, ws(kT, h)));
    const std::vector<std::string> files = tq::target_files(h, targets);
    ASSERT_EQ(files.size(), targets.size());
    std::vector<std::string> ahead;
    for (size_t i = 0; i < files.size(); ++i) {
      if (!c.ahead(i, targets[i].name)) continue;
      ASSERT_EQ(tqtest::update_rrd(files[i], targets[i].def, "U", "U", ws(later)),
                tq::StoreResult::Stored);
      ahead.push_back(files[i]);
    }
    const std::string month = h + "/" + tq::month_file_name(t);
    std::ofstream(month) << "# h\n\n";
    log.clear();

    tq::FilesAhead judged = tqtest::files_ahead_of(files, t);
    tq::append_unix_record(month, tq::UnixSample{}, t, judged);
    ASSERT_TRUE(tq::update_unix_rrd(kRecord, h, ifs, fss, ws(t, h), "", false, &judged));

    std::ifstream in(month);
    size_t records = 0;
    for (std::string line; std::getline(in, line);) records += !line.empty() && line[0] != '#';
    EXPECT_EQ(records, c.set_back ? 0u : 1u);
    for (size_t i = 0; i < files.size(); ++i)
      EXPECT_EQ(tqtest::rrd_last_time(files[i]),
                c.ahead(i, targets[i].name) ? later : c.set_back ? kT : t)
          << files[i];
    const std::vector<std::string> said = log.messages();
    if (c.set_back) {
      ASSERT_EQ(said.size(), 1u);
      EXPECT_TRUE(said[0].starts_with("ERROR: the clock went back: " + std::to_string(ahead.size()) +
                                      " of " + std::to_string(files.size()) + " RRD files in " + h +
                                      " were last updated after"))
          << said[0];
      EXPECT_NE(said[0].find("; no record written to " + month + " or to an RRD file; "),
                std::string::npos)
          << said[0];
      EXPECT_NE(troubleshooting::row_for(said[0]), "") << said[0];
    } else {
      ASSERT_EQ(said.size(), ahead.size());
      for (size_t i = 0; i < ahead.size(); ++i)
        EXPECT_TRUE(said[i].starts_with("WARNING: " + ahead[i] + " last updated at ")) << said[i];
    }
  }
}

// A clock that went back behind the files' last update: one line for the
// host's pass, not one per RRD file; the next pass after the clock caught up
// stores again.
TEST_F(UnixStoreTest, ClockThatWentBackCostsOneLinePerHost) {
  ASSERT_TRUE(tq::update_unix_rrd(kRecord, host, split_list("eth0"), split_list("/"), ws(kT)));
  ASSERT_TRUE(log.messages().empty());
  ASSERT_TRUE(tq::update_unix_rrd(kRecord, host, split_list("eth0"), split_list("/"), ws(kT - 3600)));
  const size_t files = tqtest::rrd_files(host).size();
  ASSERT_EQ(log.messages().size(), 1u);
  EXPECT_TRUE(log.messages()[0].starts_with("ERROR: the clock went back: " + std::to_string(files) +
                                            " of " + std::to_string(files) + " RRD files in " +
                                            host + " were last updated after the time of this pass (" +
                                            tq::ctime_text(kT - 3600) + "), up to " +
                                            tq::ctime_text(kT) + ": "))
      << log.messages()[0];
  log.clear();
  ASSERT_TRUE(tq::update_unix_rrd(kRecord, host, split_list("eth0"), split_list("/"), ws(kT + 300)));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/users.rrd").time, kT + 300);
}

// librrd takes the file name of an alias as it is: "if_eth0:1.rrd".
TEST_F(UnixStoreTest, AliasFilesKeepTheColon) {
  std::string r = kRecord;
  r.replace(r.find(" lo="), 0, " eth0:1=30:40:5:6");
  ASSERT_TRUE(tq::update_unix_rrd(r, host, split_list("eth0:1"), split_list(""), ws()));
  ASSERT_TRUE(tq::update_unix_rrd(r, host, split_list("eth0:1"), split_list(""), ws(kT + 300)));
  EXPECT_TRUE(log.messages().empty());
  auto last = tqtest::rrd_lastupdate(host + "/if_eth0:1.rrd");
  EXPECT_EQ(last.time, kT + 300);
  EXPECT_EQ(last.values, (std::vector<std::string>{"30", "40"})) << last.raw;
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/iferr_eth0:1.rrd").values,
            (std::vector<std::string>{"5", "6"}));
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/network.rrd").values,
            (std::vector<std::string>{"11", "22"}));
}

TEST_F(UnixStoreTest, LargeCountersGoInAsWholeDigits) {
  std::string r = kRecord;
  r.replace(r.find("eth0=10:20"), 10, "eth0=123456789012345678:20");
  ASSERT_TRUE(tq::update_unix_rrd(r, host, split_list("eth0"), split_list(""), ws()));
  auto v = tqtest::rrd_lastupdate(host + "/if_eth0.rrd").values;
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(v[0].find_first_not_of("0123456789"), std::string::npos) << v[0];
  EXPECT_TRUE(log.messages().empty());
}

// Each interface's packet counts reach librrd as read (rrdtool lastupdate
// shows the text librrd was given), each value alone.
TEST_F(UnixStoreTest, CountersGoInExactlyAsRead) {
  std::string entries, ifs;
  for (size_t i = 0; i < std::size(tqtest::kCounterCases); ++i) {
    TQ_GCC_PR105329_BEGIN
    const std::string name = "c" + std::to_string(i);
    TQ_GCC_PR105329_END
    entries += (i ? " " : "") + name + "=" + tqtest::kCounterCases[i].reading + ":5:0:0";
    ifs += name + " ";
  }
  ASSERT_TRUE(tq::update_unix_rrd(full().interfaces(entries).text(), host, split_list(ifs),
                                  split_list(""), ws()));
  EXPECT_TRUE(log.messages().empty());
  for (size_t i = 0; i < std::size(tqtest::kCounterCases); ++i) {
    const auto& c = tqtest::kCounterCases[i];
    EXPECT_EQ(tqtest::rrd_lastupdate(host + "/if_c" + std::to_string(i) + ".rrd").values,
              (std::vector<std::string>{c.stored, "5"}))
        << c.reading;
  }
}

// The network summary adds the packet counts exactly; a sum past 2^64-1, or
// over an entry that is no counter reading, is unknown for its value alone.
TEST_F(UnixStoreTest, CounterSumsAreExact) {
  const struct {
    const char* entries;
    std::vector<std::string> stored;
  } cases[] = {
      {"eth0=9007199254740993:1 eth1=1:18446744073709551614",
       {"9007199254740994", "18446744073709551615"}},
      {"eth0=18446744073709551615:5 eth1=1:5", {"U", "10"}},
      {"eth0=-1:5 eth1=3:5", {"U", "10"}},
      {"eth0=18446744073709551616:5 eth1=0:5", {"U", "10"}},
      // Neither loopback nor alias entries are added.
      {"eth0=18446744073709550000:2 lo=18446744073709551615:2 eth0:1=5:5",
       {"18446744073709550000", "2"}},
  };
  long t = kT;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    ASSERT_TRUE(tq::update_unix_rrd(full().interfaces(c.entries).text(), host, split_list(""),
                                    split_list(""), ws(t)));
    EXPECT_EQ(tqtest::rrd_lastupdate(host + "/network.rrd").values, c.stored);
    t += 300;
  }
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(UnixStoreTest, BadInputCostsOnlyThisHostsStore) {
  const struct {
    const char* name;
    std::string record;
    const char* fss;
    std::string line;
  } cases[] = {
      {"too few", full().without_last(1), "",
       "ERROR: unixfilter: too few fields (" + std::to_string(tq::kUnixFields - 1) + ")"},
      {"cut short", "14/11/23,22:13:20,3600", "/", "ERROR: unixfilter: too few fields (3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    EXPECT_FALSE(tq::update_unix_rrd(c.record, host, split_list("eth0"), split_list(c.fss), ws()));
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.line});
    EXPECT_TRUE(tqtest::rrd_files(host).empty());
  }
  // An empty record (the append already failed and said so): silence.
  log.clear();
  EXPECT_FALSE(tq::update_unix_rrd("", host, split_list(""), split_list(""), ws()));
  EXPECT_TRUE(log.messages().empty());
}

// A word of fss that names no mount point (a typing slip, or the second
// half of a mount point with a blank, which the list splits) is skipped
// with its line; the host's other targets, its file systems among them, are
// stored.
TEST_F(UnixStoreTest, WordNamingNoMountPointIsSkippedAlone) {
  const struct {
    const char* fss;
    std::vector<std::string> lines;
    std::vector<const char*> mounts;  // target parts stored
  } cases[] = {
      {"/, -rf", {"WARNING: [web1] fss: '-rf' names no mount point (one begins with \"/\"); skipped"},
       {"%"}},
      {"/var log /", {"WARNING: [web1] fss: 'log' names no mount point (one begins with \"/\"); skipped"},
       {"%", "%var"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fss);
    log.clear();
    std::filesystem::remove_all(host);
    ::mkdir(host.c_str(), 0755);
    EXPECT_TRUE(tq::update_unix_rrd(kRecord, host, split_list("eth0"), split_list(c.fss), ws(),
                                    "web1"));
    EXPECT_EQ(log.messages(), c.lines);
    EXPECT_EQ(tqtest::rrd_files(host).size(), tq::kUnixFixedTargetCount + 2 + 2 * c.mounts.size());
    for (const char* m : c.mounts)
      EXPECT_EQ(tqtest::rrd_lastupdate(host + "/fs" + m + ".rrd").values,
                (std::vector<std::string>{"61440", "102400"}))
          << m;
  }
}

TEST_F(UnixStoreTest, MountPointHoldingPercentStoresWithTheRest) {
  // "%" reads back as "/": the targets of /a%b hold the values of /a/b.
  const std::string r = kRecord.substr(0, kRecord.rfind(',') + 1) + "/a/b=100:40:50:10";
  ASSERT_TRUE(tq::update_unix_rrd(r, host, split_list(""), split_list("/a%b /"), ws()));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(tqtest::rrd_files(host).size(), tq::kUnixFixedTargetCount + 4u)
      << "RRD files: the fixed targets, two per mount point (/a%b, /)";
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/fs%a%b.rrd").values,
            (std::vector<std::string>{"61440", "102400"}));
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/in%.rrd").values,
            (std::vector<std::string>{"U", "U"}));
}

TEST_F(UnixStoreTest, EmptyMapsAtTheEndStillStoreTheRest) {
  // df and netstat gave nothing: the two last fields are empty, yet the
  // record is whole and every other value is kept.
  std::string r = kRecord.substr(0, kRecord.find(",eth0=")) + ",,";
  ASSERT_TRUE(tq::update_unix_rrd(r, host, split_list("eth0"), split_list("/"), ws()));
  EXPECT_TRUE(log.messages().empty());
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/load.rrd").values,
            (std::vector<std::string>{"0.75", "0.5"}));
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/if_eth0.rrd").values,
            (std::vector<std::string>{"U", "U"}));
}

// A host that answers the ping but whose commands all fail (remote shell
// refused, wrong user): its graphs show a gap, never a fall to zero.
TEST_F(UnixStoreTest, UnknownReadingsAreStoredAsUnknown) {
  // Only the user count came through.
  std::string users_only = UnixRecordBuilder().set(tq::kUsers, "3").text();
  ASSERT_TRUE(tq::update_unix_rrd(users_only, host, split_list("eth0"), split_list("/"), ws()));
  EXPECT_TRUE(log.messages().empty());
  const struct {
    const char* target;
    std::vector<std::string> values;
  } want[] = {
      {"users", {"3"}},          {"uptime", {"U"}},       {"process", {"U"}},
      {"load", {"U", "U"}},      {"cpuusr", {"U", "U"}},  {"cpusys", {"U", "U"}},
      {"memory", {"U", "U"}},    {"swap", {"U", "U"}},    {"paging", {"U", "U"}},
      {"swapping", {"U", "U"}},  {"cswitch", {"U"}},      {"network", {"U", "U"}},
      {"neterrs", {"U", "U"}},   {"iferr_eth0", {"U", "U"}}, {"fs%", {"U", "U"}},
      {"in%", {"U", "U"}},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.target);
    EXPECT_EQ(tqtest::rrd_lastupdate(host + "/" + w.target + ".rrd").values, w.values);
  }
  // Nothing gathered at all: no file is touched, one line says why.
  log.clear();
  std::string none = UnixRecordBuilder().text();
  EXPECT_FALSE(tq::update_unix_rrd(none, host, split_list("eth0"), split_list(""), ws(kT + 300)));
  EXPECT_EQ(log.messages(), std::vector<std::string>{
                                "ERROR: unixfilter: the record holds no readings, no RRD file updated"});
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/users.rrd").time, kT);
}

TEST_F(UnixStoreTest, ObstacleAtOneTargetCostsThatTargetOnly) {
  ASSERT_EQ(::mkdir((host + "/cpusys.rrd").c_str(), 0755), 0);
  // A file of another layout: a one-source file where load needs two.
  tq::TargetDef one;
  one.options = "gauge,single_value";
  ASSERT_EQ(tqtest::update_rrd(host + "/load.rrd", one, "1", "U", ws(kT - 300)), tq::StoreResult::Stored);
  log.clear();
  ASSERT_TRUE(tq::update_unix_rrd(kRecord, host, split_list(""), split_list(""), ws()));
  auto m = log.messages();
  ASSERT_EQ(m.size(), 2u);
  EXPECT_EQ(m[0], "ERROR: could not create RRD file: " + host + "/cpusys.rrd: not a regular file");
  EXPECT_EQ(m[1].rfind("ERROR: could not update " + host + "/load.rrd with '" + std::to_string(kT) +
                           ":0.75:0.5': ",
                       0),
            0u)
      << m[1];
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/cpuusr.rrd").time, kT);
  EXPECT_EQ(tqtest::rrd_lastupdate(host + "/users.rrd").time, kT);
}

TEST_F(UnixStoreTest, TooManyFieldsWarnsAndStoresByPosition) {
  // A comma inside a mount point name shifts nothing before the last field.
  std::string r = kRecord + " /a,b=1:1";
  ASSERT_TRUE(tq::update_unix_rrd(r, host, split_list(""), split_list(""), ws()));
  EXPECT_EQ(log.messages(), (std::vector<std::string>{"WARNING: unixfilter: too many fields (" +
                                                       std::to_string(tq::kUnixFields + 1) + ")"}))
      << "one warning for the record, not one per target";
  EXPECT_EQ(tqtest::rrd_files(host).size(), static_cast<size_t>(tq::kUnixFixedTargetCount))
      << "RRD files: the fixed targets alone";
}

}  // namespace
