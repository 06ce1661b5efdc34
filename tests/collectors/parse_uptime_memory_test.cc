/*
 * Feeds literal or fixture text straight to the output parsers and compares the numeric strings
 * they produce; no command is run here. Parsers that yield one value return an optional, where an
 * empty one means the text gave no reading, which is kept distinct from "0". Parsers that yield
 * several values fill a caller's map, and the tests compare whole maps, so an unexpected extra key
 * fails as well. The tests share no state and may run in any order.
 */
#include <optional>

#include "fixture.h"
#include "gather/collectors/parse.h"

namespace tq::collectors {
namespace {

using V = std::optional<std::string>;

struct UptimeCase {
  std::string text;
  // std::nullopt expects that field to be empty while the other may still be read.
  V users, seconds;
};

// Seconds are the sum of the parts: "1 day, 42 min" is 86400 + 2520 = 88920, and "12 days, 3:04"
// is 1036800 + 11040 = 1047840.
TEST(UptimeParse, UpTimeForms) {
  const UptimeCase cases[] = {
      {" 10:00  up 5 min,  1 user,  load average: 0.00, 0.00, 0.00", "1", "300"},
      {" 10:00  up 3:04,  2 users,  load average: 0.00, 0.00, 0.00", "2", "11040"},
      {" 10:00  up 1 day, 42 min,  3 users,", "3", "88920"},
      {" 10:00  up 12 days,  3:04,  2 users,", "2", "1047840"},
      {" 10:00  up 12 day(s),  3:04,  2 users,", "2", "1047840"},
      // Hours are hours, not an unknown form.
      {" 10:00  up 3 hrs,  1 user,", "1", "10800"},
      {" 10:00  up 12 day(s), 3 hr(s),  1 user,", "1", "1047600"},
      {" 10:00  up 30 sec(s),  1 user,", "1", "30"},
      {" 10:00  up 12  days,  3:04,  2 users,", "2", "1047840"},
      {" 06:01:34 up 5 min,  0 user,  load average: 0.10, 0.10, 0.04", "0", "300"},
      // Unknown forms stay empty instead of reading as 0.
      {" 10:00  up 3 fortnights,  1 user,", "1", std::nullopt},
      {" 10:00  up 3:4,  1 user,", "1", std::nullopt},
      // No user count: the up-time is still read up to the load part.
      {" 10:00  up 2 days,  load average: 0.1, 0.2, 0.3", std::nullopt, "172800"},
      {"garbage", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = parse::uptime(c.text, nullptr);
    // Even "garbage" must return a result, with both fields empty. The assertion also guards the
    // dereferences below.
    ASSERT_TRUE(r.has_value()) << c.text;
    EXPECT_EQ(r->users, c.users) << c.text;
    EXPECT_EQ(r->seconds, c.seconds) << c.text;
  }
}

TEST(UptimeParse, LoadAveragesPerFixture) {
  struct Case {
    std::string os, file;
    V users, seconds;
    std::map<std::string, std::string> load;
  };
  const Case cases[] = {
      {"linux", "uptime_procps4.txt", "0", "300", {{"m1", "0.10"}, {"m5", "0.20"}}},
      {"solaris", "uptime.txt", "2", "1047840", {{"m1", "0.15"}, {"m5", "0.10"}}},
      // Decimal commas are no load averages.
      {"solaris", "uptime_hours_comma_load.txt", "1", "1047600", {}},
      {"unixware", "uptime.txt", "3", "88920", {{"m1", "0.01"}, {"m5", "0.02"}}},
      {"aix", "uptime.txt", "4", "331860", {{"m1", "1.25"}, {"m5", "1.10"}}},
      {"aix", "uptime_hours.txt", "1", "10800", {{"m1", "1.25"}, {"m5", "1.10"}}},
  };
  for (const auto& c : cases) {
    // A fresh map for each case, so that averages from an earlier one cannot satisfy or spoil the
    // comparison.
    Map load;
    auto r = parse::uptime(fixture(c.os, c.file), &load);
    ASSERT_TRUE(r) << c.os << "/" << c.file;
    EXPECT_EQ(r->users, c.users) << c.os << "/" << c.file;
    EXPECT_EQ(r->seconds, c.seconds) << c.os << "/" << c.file;
    EXPECT_EQ(load, c.load) << c.os << "/" << c.file;
  }
}

// The heading is not counted: a heading alone means "0" processes, while blank output means no
// reading.
TEST(PsParse, CountsLinesBelowHeading) {
  EXPECT_EQ(parse::ps(fixture("solaris", "ps_e.txt")), "3");
  EXPECT_EQ(parse::ps("   PID TTY      TIME CMD\n"), "0");
  EXPECT_EQ(parse::ps("\n\n"), std::nullopt);
}

// The unixware figure is in bytes, so 268435456 / 1024 gives 262144; the solaris figure is scaled
// by its unit word, and Kilobytes pass unchanged.
TEST(MemsizeParse, UnixwareAndSolaris) {
  struct Case {
    std::string os, text;
    V kb;
  };
  const Case cases[] = {
      {"unixware", fixture("unixware", "memsize.txt"), "262144"},
      {"unixware", "  268435456 Total memory\n", "262144"},
      {"unixware", "no such line\n", std::nullopt},
      {"solaris", fixture("solaris", "prtconf.txt"), "1048576"},
      {"solaris", fixture("solaris", "prtconf_gb.txt"), "2097152"},
      {"solaris", fixture("solaris", "prtconf_singular.txt"), "1024"},
      {"solaris", "Memory size: 524288 Kilobytes\n", "524288"},
      {"solaris", fixture("solaris", "prtconf_nounit.txt"), std::nullopt},
  };
  for (const auto& c : cases) {
    V got = c.os == "unixware" ? parse::memsize_unixware(c.text)
                               : parse::memsize_solaris(c.text);
    EXPECT_EQ(got, c.kb) << c.os << ": " << c.text;
  }
}

TEST(MeminfoParse, UnitsAndExactNames) {
  std::string text = fixture("linux", "meminfo_units.txt");
  Map mem, swp;
  // One text is read twice, the labels choosing which pair of lines becomes "total" and "free".
  parse::meminfo(text, "MemTotal:", "MemFree:", &mem);
  parse::meminfo(text, "SwapTotal:", "SwapFree:", &swp);
  EXPECT_EQ(mem, (Map{{"total", "2074924"}, {"free", "524288"}}));
  EXPECT_EQ(swp, (Map{{"total", "2097152"}, {"free", "1048576"}}));
  // Without a matching label no key is added, not even a zero.
  Map none;
  parse::meminfo("HugePages_Total: 0\n", "MemTotal:", "MemFree:", &none);
  EXPECT_TRUE(none.empty());
}

TEST(SwapParse, HalvesOfBlockCounts) {
  // Halving turns 512-byte blocks into KB, and an odd count keeps its half: 2098623 blocks give
  // 1049311.5.
  Map m;
  parse::swap_l(fixture("solaris", "swap_l.txt"), &m);
  EXPECT_EQ(m, (Map{{"total", "1049311.5"}, {"free", "786800"}}));
  Map u;
  parse::swap_l(fixture("unixware", "swap_l.txt"), &u);
  EXPECT_EQ(u, m);
  // A heading without devices is a valid reading of no swap, hence zeros.
  Map h;
  parse::swap_l(fixture("solaris", "swap_l_heading.txt"), &h);
  EXPECT_EQ(h, (Map{{"total", "0"}, {"free", "0"}}));
  // A device line that cannot be read leaves the map as it was.
  Map g{{"total", "7"}};
  // The row has four columns where the heading names five.
  parse::swap_l("swapfile dev swaplo blocks free\n/dev/dsk/c0 32,1 16 12\n", &g);
  EXPECT_EQ(g, (Map{{"total", "7"}}));
}

// Division by 1024 drops the remainder: 2560 gives 2, and 512 gives 0.
TEST(PagesizeParse, BytesToKb) {
  EXPECT_EQ(parse::pagesize("4096\n"), "4");
  EXPECT_EQ(parse::pagesize("8192"), "8");
  EXPECT_EQ(parse::pagesize("2560\n"), "2");
  EXPECT_EQ(parse::pagesize("512\n"), "0");
  EXPECT_EQ(parse::pagesize("pagesize: not found\n"), std::nullopt);
}

// One suffix letter, in either case, multiplies by a power of 1024: "100m" is 100 * 1048576. Plain
// integers, negative ones and "-" pass through without their line end; a fraction, a two-letter
// unit or empty text gives "0".
TEST(M2bytes, Rules) {
  const std::pair<std::string, std::string> cases[] = {
      {"512K", "524288"}, {"100m", "104857600"}, {"2G", "2147483648"},
      {"2T", "2199023255552"}, {"4096", "4096"}, {"4096\n", "4096"},
      {"-", "-"}, {"-12", "-12"}, {"1.5G", "0"}, {"100MB", "0"}, {"", "0"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(M2bytes(in), out) << in;
}

}  // namespace
}  // namespace tq::collectors
