// top, sar, vmstat, iostat and IPC parsers over captured outputs.
#include <optional>

#include "fixture.h"
#include "gather/collectors/parse.h"

namespace tq::collectors {
namespace {

using V = std::optional<std::string>;

TEST(TopParse, Fixtures) {
  struct Case {
    std::string os, file;
    Map load, mem, swp;
  };
  const Case cases[] = {
      {"unixware", "top.txt", {{"m1", "0.15"}, {"m5", "0.10"}},
       {{"total", "1024"}, {"free", "512"}}, {{"total", "768"}, {"free", "512"}}},
      // Shifted by blank lines: the last display is found by its content.
      // Plain digits are bytes; a size with a fraction is no reading.
      {"unixware", "top_shifted.txt", {{"m1", "0.15"}, {"m5", "0.10"}},
       {{"total", "2"}, {"free", "0"}}, {{"free", "512"}}},
      {"aix", "top.txt", {},
       {{"total", "2097152"}, {"free", "1572864"}},
       {{"total", "2097152"}, {"free", "1994752"}}},
  };
  for (const auto& c : cases) {
    Map load, mem, swp;
    parse::top(OsType(c.os), fixture(c.os, c.file), &load, &mem, &swp);
    EXPECT_EQ(load, c.load) << c.os << "/" << c.file;
    EXPECT_EQ(mem, c.mem) << c.os << "/" << c.file;
    EXPECT_EQ(swp, c.swp) << c.os << "/" << c.file;
  }
}

TEST(TopParse, ShortOutputGivesNoZeros) {
  Map load, mem{{"total", "9"}}, swp;
  parse::top(OsType("unixware"), "\nlast pid: 1;  load averages:  0.11,  0.09,  0.07  15:04:01\n",
             &load, &mem, &swp);
  EXPECT_EQ(load, (Map{{"m1", "0.11"}, {"m5", "0.09"}}));
  EXPECT_EQ(mem, (Map{{"total", "9"}}));
  EXPECT_TRUE(swp.empty());
  // Empty output sets nothing and takes nothing away.
  parse::top(OsType("unixware"), "", &load, nullptr, nullptr);
  EXPECT_EQ(load, (Map{{"m1", "0.11"}, {"m5", "0.09"}}));
}

struct SarCase {
  std::string os, file;
  Map cpu, io, swapping, paging, load;
  V cswitch, msg, sem, freepages, nprocs;
};

TEST(SarParse, Fixtures) {
  const Map sol_cpu{{"user", "4"}, {"system", "2"}, {"wio", "1"}, {"idle", "93"}};
  const SarCase cases[] = {
      {"solaris", "sar.txt", sol_cpu, {{"read", "5"}, {"write", "7"}},
       {{"in", "0.1"}, {"out", "0.2"}}, {{"in", "3.50"}, {"out", "0.80"}}, {},
       "345", "0.30", "1.70", "250", std::nullopt},
      // Average block whose later lines are indented continuation lines.
      {"solaris", "sar_block.txt", sol_cpu, {{"read", "5"}, {"write", "7"}},
       {{"in", "0.1"}, {"out", "0.2"}}, {{"in", "3.50"}, {"out", "0.80"}}, {},
       "345", "0.30", "1.70", "250", std::nullopt},
      {"solaris", "sar_headings_only.txt", {}, {}, {}, {}, {},
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
      {"unixware", "sar.txt",
       {{"user", "6"}, {"system", "3"}, {"wio", "2"}, {"idle", "89"}},
       {{"read", "11"}, {"write", "13"}}, {{"in", "0.3"}, {"out", "0.4"}},
       {{"in", "5.50"}, {"out", "0.90"}}, {},
       "456", "0.50", "2.50", "1000", std::nullopt},
      {"linux", "sar_sysstat12.txt",
       {{"user", "2.51"}, {"system", "1.02"}, {"wio", "0.37"}, {"idle", "96.10"}},
       {}, {{"in", "1.20"}, {"out", "3.40"}}, {{"in", "6.40"}, {"out", "48.80"}},
       {{"m1", "0.12"}, {"m5", "0.25"}},
       "397.40", std::nullopt, std::nullopt, std::nullopt, "177"},
      {"linux", "sar_sysstat5.txt",
       {{"user", "11.50"}, {"system", "3.50"}, {"wio", "1.50"}, {"idle", "83.50"}},
       {}, {{"in", "0.40"}, {"out", "0.60"}}, {{"in", "20.00"}, {"out", "30.00"}},
       {{"m1", "0.50"}, {"m5", "0.40"}},
       "800.20", std::nullopt, std::nullopt, std::nullopt, "98"},
      // Niced loops on every processor: user time is %user plus %nice, so
      // that user+system+wio+idle is the machine's time (less %steal).
      {"linux", "sar_sysstat12_niced.txt",
       {{"user", "98.45"}, {"system", "0.40"}, {"wio", "0.00"}, {"idle", "0.10"}},
       {}, {{"in", "0.00"}, {"out", "0.00"}}, {{"in", "0.00"}, {"out", "3.20"}},
       {{"m1", "4.02"}, {"m5", "3.96"}},
       "118.60", std::nullopt, std::nullopt, std::nullopt, "131"},
      // No %iowait column: wio stays empty, idle is still idle.
      {"linux", "sar_sysstat4_noiowait.txt",
       {{"user", "10.00"}, {"system", "5.00"}, {"idle", "85.00"}},
       {}, {{"in", "0.00"}, {"out", "0.00"}}, {{"in", "1.00"}, {"out", "2.00"}},
       {{"m1", "0.01"}, {"m5", "0.02"}},
       "100.00", std::nullopt, std::nullopt, std::nullopt, "50"},
      // Cut off inside the second report.
      {"linux", "sar_truncated.txt",
       {{"user", "2.51"}, {"system", "1.02"}, {"wio", "0.37"}, {"idle", "96.10"}},
       {}, {}, {}, {},
       std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Map cpu, io, swapping, paging, load;
    std::string text = fixture(c.os, c.file);
    SarResult r = c.os == "linux"
                      ? parse::sar_linux(text, &cpu, &swapping, &paging, &load)
                      : parse::sar_sysv(OsType(c.os), text, &cpu, &io, &swapping, &paging);
    std::string where = c.os + "/" + c.file;
    EXPECT_EQ(cpu, c.cpu) << where;
    EXPECT_EQ(io, c.io) << where;
    EXPECT_EQ(swapping, c.swapping) << where;
    EXPECT_EQ(paging, c.paging) << where;
    EXPECT_EQ(load, c.load) << where;
    EXPECT_EQ(r.cswitch, c.cswitch) << where;
    EXPECT_EQ(r.msg, c.msg) << where;
    EXPECT_EQ(r.sem, c.sem) << where;
    EXPECT_EQ(r.memfree, c.freepages) << where;
    EXPECT_EQ(r.nprocs, c.nprocs) << where;
  }
}

TEST(SarParse, LinuxPositionalLayoutWithoutKnownHeadings) {
  // Average lines in the old fixed order, headings unknown to us.
  std::string text =
      "Average: a\nAverage: 400.00\n"
      "Average: a\nAverage: all 10.00 2.5 5.00 1.00 81.50\n"
      "Average: a\nAverage: 3.00 4.00\n"
      "Average: a\nAverage: 0.10 0.20\n"
      "Average: a\nAverage: 1 99 0.30 0.40\n";
  Map cpu, swapping, paging, load;
  SarResult r = parse::sar_linux(text, &cpu, &swapping, &paging, &load);
  // user is %user plus %nice, with the decimals of the more precise one.
  EXPECT_EQ(cpu, (Map{{"user", "12.50"}, {"system", "5.00"}, {"wio", "1.00"}, {"idle", "81.50"}}));
  EXPECT_EQ(paging, (Map{{"in", "3.00"}, {"out", "4.00"}}));
  EXPECT_EQ(swapping, (Map{{"in", "0.10"}, {"out", "0.20"}}));
  EXPECT_EQ(load, (Map{{"m1", "0.30"}, {"m5", "0.40"}}));
  EXPECT_EQ(r.cswitch, "400.00");
  EXPECT_EQ(r.nprocs, "99");
}

// The CPU report's user time by the columns a sysstat layout has.
TEST(SarParse, LinuxUserTimeTakesNiceWhereTheLayoutHasIt) {
  const struct {
    const char* heading;
    const char* values;
    V user;
  } cases[] = {
      {"CPU %user %nice %system %idle", "all 1.25 40.50 2.00 56.25", "41.75"},
      // A layout without %nice: user time is %user alone.
      {"CPU %user %system %idle", "all 1.25 2.00 96.75", "1.25"},
      // A %nice that is no number leaves no user reading, not %user alone.
      {"CPU %user %nice %system %idle", "all 1.25 - 2.00 96.75", std::nullopt},
      // %steal is another machine's time.
      {"CPU %user %nice %steal %idle", "all 1.00 2.00 30.00 67.00", "3.00"},
  };
  for (const auto& c : cases) {
    Map cpu;
    parse::sar_linux(std::string("Average: ") + c.heading + "\nAverage: " + c.values + "\n",
                     &cpu, nullptr, nullptr, nullptr);
    EXPECT_EQ(cpu.count("user") ? V(cpu["user"]) : std::nullopt, c.user) << c.heading;
  }
}

TEST(VmstatParse, Fixtures) {
  struct Case {
    std::string file;
    Map cpu, paging;
    V cswitch, freepages;
  };
  const Map cpu{{"user", "7"}, {"system", "4"}, {"idle", "85"}, {"wio", "4"}};
  const Case cases[] = {
      {"vmstat.txt", cpu, {{"in", "4"}, {"out", "6"}}, "700", "7000"},
      {"vmstat_sysconf.txt", cpu, {{"in", "4"}, {"out", "6"}}, "700", "7000"},
      {"vmstat_four_lines.txt", {}, {}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Map cpu_m, paging;
    VmstatResult r = parse::vmstat_aix(fixture("aix", c.file), &cpu_m, &paging);
    EXPECT_EQ(cpu_m, c.cpu) << c.file;
    EXPECT_EQ(paging, c.paging) << c.file;
    EXPECT_EQ(r.cswitch, c.cswitch) << c.file;
    EXPECT_EQ(r.memfree, c.freepages) << c.file;
  }
}

TEST(IostatParse, Fixtures) {
  struct Case {
    std::string os, file;
    int interval;
    V read, write;
  };
  const Case cases[] = {
      // Second-report values where a disk has them, first-report otherwise.
      {"aix", "iostat.txt", 10, "5016.50", "2010.00"},
      {"aix", "iostat.txt", 0, "25082.50", "10050.00"},
      {"linux", "iostat_sysstat7.txt", 0, "1235567", "7656321"},
      // kB columns are turned into 512-byte blocks.
      {"linux", "iostat_sysstat12.txt", 0, "2069122", "1603620"},
      {"linux", "iostat_nodevice.txt", 0, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    std::string text = fixture(c.os, c.file);
    IoPair r = c.os == "aix" ? parse::iostat_aix(text, c.interval)
                             : parse::iostat_linux(text);
    EXPECT_EQ(r.read, c.read) << c.os << "/" << c.file;
    EXPECT_EQ(r.write, c.write) << c.os << "/" << c.file;
  }
  IoPair none = parse::iostat_aix("Disks: % tm_act\n", 10);
  EXPECT_FALSE(none.read || none.write);
  // A cut second-report line replaces the since-boot figures; its missing
  // field counts 0.
  IoPair cut = parse::iostat_aix(
      "hdisk0 1.0 10.0 2.0 1500000 900000\nhdisk1 0.5 5.0 1.0 800 100\n"
      "hdisk0 1.0 10.0 2.0 150\nhdisk1 0.5 5.0 1.0 15 60\n", 10);
  EXPECT_EQ(cut.read, "16.50");
  EXPECT_EQ(cut.write, "6.00");
}

TEST(IpcParse, Totals) {
  EXPECT_EQ(parse::ipc_total(fixture("linux", "sysvipc_sem.txt"), "nsems", 3), "7");
  EXPECT_EQ(parse::ipc_total(fixture("linux", "sysvipc_msg.txt"), "qnum", 4), "3");
  // No objects at all is a count of 0; a text without the header is nothing.
  EXPECT_EQ(parse::ipc_total(fixture("linux", "sysvipc_header_only.txt"), "nsems", 3), "0");
  EXPECT_EQ(parse::ipc_total("", "nsems", 3), std::nullopt);
  EXPECT_EQ(parse::ipc_total("key semid perms nsems\n0 0 600 x\n", "nsems", 3), std::nullopt);
}

}  // namespace
}  // namespace tq::collectors
