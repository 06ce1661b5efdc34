/*
 * Checks the functions that turn raw numbers and command output into the text shown on pages:
 * scaled values, block sizes, durations, counted words and the up-time line of a UNIX host. Nearly
 * every test is a table of inputs and exact strings, with rows placed on both sides of a rounding
 * or unit limit. The functions are called directly and the tests share no state, so they may run
 * in any order. The last tests feed very long lines to the up-time parser, to hold its stack use
 * and running time down.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "show/format.h"

namespace tq::show {
namespace {

struct KmgCase {
  // These are Arg and not double so that a row can leave a value out with {} or give it as text,
  // as a setting or a request would.
  Arg val, kilo, format, factor;
  const char* want;
};

TEST(Kmg, Table) {
  // A value moves to the next unit once it reaches kilo times factor: with 1000 and 1.2 the limit
  // is 1200, so 1150 stays and 1250 becomes 1.2k. The limit itself moves up, as 9216 = 9 * 1024
  // shows. The unit is chosen before rounding, hence 1000.0 for 999.96, and giga is the last one.
  // Steps of 1024 give a capital K, steps of 1000 a small k.
  const KmgCase cases[] = {
      {5000, {}, {}, {}, "5.0k"},
      {5000, 1024, {}, {}, "4.9K"},
      {1000, {}, {}, {}, "1.0k"},
      {999.96, {}, {}, {}, "1000.0"},
      {1150, 1000, "%.1f", 1.2, "1150.0"},
      {1250, 1000, "%.1f", 1.2, "1.2k"},
      {1250, 1000, "%.0f", 1.2, "1k"},
      {1000000000.0, 1024, {}, {}, "953.7M"},
      {5e12, {}, {}, {}, "5000.0g"},
      {8000, 1024, "%.0f", 9, "8000"},
      {9216, 1024, "%.0f", 9, "9K"},
      {10000000, 1024, "%.0f", 9, "10M"},
      {{}, {}, {}, {}, "0.0"},
      {"abc", {}, "%.0f", {}, "0"},
      // A step or factor of 0 takes its default instead of looping or dividing by 0.
      {5000, 0, {}, {}, "5.0k"},
      {5000, "0.0", {}, 0, "5.0k"},
      // Only a single floating conversion is ever applied.
      {5, {}, "%s%n", {}, "5.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(kmg(c.val, c.kilo, c.format, c.factor), c.want) << c.val.text();
}

TEST(RoundVal, Table) {
  struct Case {
    double val;
    const char* k1024;
    const char* k1000;
  };
  // Decimals shrink as the value grows: two up to about 10.95, one up to about 100.95, then none.
  // The unit changes at 1280, so 1048576 is 1024K (1024 is still below the limit), and 1280
  // becomes 1.25K or 1.28k. Past giga there is no further unit.
  const Case cases[] = {
      {0, "0.00", "0.00"},           {7.5, "7.50", "7.50"},
      {10.94, "10.94", "10.94"},     {10.96, "11.0", "11.0"},
      {42.42, "42.4", "42.4"},       {100.94, "100.9", "100.9"},
      {100.96, "101", "101"},        {1234, "1234", "1234"},
      {1279.96, "1280.0", "1280.0"}, {1280, "1.25K", "1.28k"},
      {5000, "4.88K", "5.00k"},      {56789, "55.5K", "56.8k"},
      {500000, "488K", "500k"},      {1048576, "1024K", "1049k"},
      {3.0 * 1024 * 1024 * 1024, "3.00G", "3.22g"},
      {2.0 * 1024 * 1024 * 1024 * 1024, "2048.0G", "2199.0g"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(round_val(c.val, 1024, 1280), c.k1024) << c.val;
    // Without further arguments the step is 1000, yet the limit is still 1280, as the 1234 row
    // shows.
    EXPECT_EQ(round_val(c.val), c.k1000) << c.val;
  }
}

TEST(RoundVal, OtherLimits) {
  struct Case {
    double val, kilo, limit;
    const char* want;
  };
  // The limit is tested again after every division: 16777216 / 1024 = 16384 is still over 8192, so
  // it is divided once more and gives 16.0M, while 10000 stops at 9.77K.
  const Case cases[] = {
      {1150, 1000, 1200, "1150"},      {1250, 1000, 1200, "1.25k"},
      {123456, 1000, 1200, "123k"},    {1023, 1024, 1024, "1023"},
      {1024, 1024, 1024, "1.00K"},     {204800, 1024, 1024, "200K"},
      {1073741824, 1024, 1024, "1.00G"}, {5000, 1024, 8192, "5000"},
      {10000, 1024, 8192, "9.77K"},    {16777216, 1024, 8192, "16.0M"},
  };
  for (const auto& c : cases) EXPECT_EQ(round_val(c.val, c.kilo, c.limit), c.want) << c.val;
}

TEST(RoundIval, Table) {
  // Halves go to the even neighbour, as printf rounds them: 6.5 gives 6 and 7.5 gives 8. 1279.6 is
  // below the limit before rounding, so it prints as 1280 and not as 1.28k.
  const std::pair<double, const char*> cases[] = {
      {42.4, "42"},     {6.5, "6"},        {7.5, "8"},       {1279.4, "1279"},
      {1279.6, "1280"}, {1280, "1.28k"},   {5000, "5.00k"}, {123456, "123k"},
  };
  for (const auto& [v, want] : cases) EXPECT_EQ(round_ival(v), want) << v;
  EXPECT_EQ(round_ival(Arg()), "0");
}

TEST(ValueInK, Table) {
  struct Case {
    double blocks, size;
    const char* want;
  };
  // Blocks times block size in k, with a rounded M part only above 512 k: 129 * 4 = 516 k gives 1
  // M. Halves round to even here too, so 2560 k, or 2.5 M, shows 2 M.
  const Case cases[] = {
      {1000, 8, "8000 k = 8 M"},  {64, 8, "512 k"},         {129, 4, "516 k = 1 M"},
      {384, 4, "1536 k = 2 M"},   {640, 4, "2560 k = 2 M"}, {262144, 4, "1048576 k = 1024 M"},
      {0, 8, "0 k"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_in_K(c.blocks, c.size), c.want) << c.blocks;
}

TEST(Sec2Timestring, Table) {
  struct Case {
    double sec;
    const char* full;
    const char* shortform;
  };
  // Fractions and, in the long form, left-over seconds are cut off, not rounded. 93784 is 86400 +
  // 2 * 3600 + 3 * 60 + 4, hence 1d02:03:04. Hours are named even when 0 once a day is there.
  const Case cases[] = {
      {0, "0 minutes", "00:00:00"},
      {59, "0 minutes", "00:00:59"},
      {60, "1 minute", "00:01:00"},
      {119, "1 minute", "00:01:59"},
      {3600, "1 hour 0 minutes", "01:00:00"},
      {3660, "1 hour 1 minute", "01:01:00"},
      {7260, "2 hours 1 minute", "02:01:00"},
      {86399, "23 hours 59 minutes", "23:59:59"},
      {86400, "1 day, 0 hours 0 minutes", "1d00:00:00"},
      {93784, "1 day, 2 hours 3 minutes", "1d02:03:04"},
      {93784.7, "1 day, 2 hours 3 minutes", "1d02:03:04"},
      {200000, "2 days, 7 hours 33 minutes", "2d07:33:20"},
      {1000000, "11 days, 13 hours 46 minutes", "11d13:46:40"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sec2timestring(c.sec, true), c.full) << c.sec;
    EXPECT_EQ(sec2timestring(c.sec), c.shortform) << c.sec;
    // The flag is read as text from a request might be: "0" means false, although it is a
    // non-empty string.
    EXPECT_EQ(sec2timestring(c.sec, "0"), c.shortform) << c.sec;
  }
  EXPECT_EQ(sec2timestring(Arg(), "yes"), "0 minutes");
  // Beyond a whole count of seconds: no duration, never a wrapped one.
  for (const char* huge : {"1e20", "-1e20", "1e400", "9.3e18"}) {
    // 9.3e18 lies just above the largest long long, about 9.22e18; 1e400 is too large even for a
    // double.
    EXPECT_EQ(sec2timestring(huge, true), "0 minutes") << huge;
    EXPECT_EQ(sec2timestring(huge), "00:00:00") << huge;
  }
}

TEST(Words, CountsAndFlags) {
  // The number decides between singular and plural, but the text is printed as given: "01" and
  // "1.0" both count as 1 and keep their spelling.
  EXPECT_EQ(S(1, "user", "users").str(), "<b>1</b> user");
  EXPECT_EQ(S("01", "user", "users").str(), "<b>01</b> user");
  EXPECT_EQ(S("1.0", "user", "users").str(), "<b>1.0</b> user");
  EXPECT_EQ(S(0, "user", "users").str(), "<b>0</b> users");
  EXPECT_EQ(S(Arg(), "user", "users").str(), "<b></b> users");
  // A count read from command output is text and is escaped.
  EXPECT_EQ(S("<i>2", "block", "blocks").str(), "<b>&lt;i&gt;2</b> blocks");

  // Blanks and case are ignored, but the whole text must be the word, so "yes please" does not
  // count.
  EXPECT_EQ(yes("  YES  "), "Yes");
  EXPECT_EQ(yes("yes please"), "");
  EXPECT_EQ(yes(Arg()), "");
  EXPECT_EQ(yesno("0"), "No");
  EXPECT_EQ(yesno(""), "No");
  EXPECT_EQ(yesno(Arg()), "No");
  // Only a missing value, "" and "0" are false; other text is true, even "0.0" and "no".
  EXPECT_EQ(yesno("0.0"), "Yes");
  EXPECT_EQ(yesno("no"), "Yes");
  EXPECT_EQ(none("?"), "None");
  EXPECT_EQ(none("0"), "None");
  EXPECT_EQ(none(""), "None");
  EXPECT_EQ(none(Arg()), "None");
  EXPECT_EQ(none("orders"), "orders");
}

TEST(ParseUnixUptime, Table) {
  struct Case {
    const char* text;
    const char* users;  // nullptr: not recognised
    long long uptime;
  };
  // The first row is 3 * 86400 + 2 * 3600 + 4 * 60 = 266640. An unread form such as "2 hrs" gives
  // up-time 0 but keeps the user count. The last two rows sit at the edge of a long long: one more
  // day would pass 9223372036854775807.
  const Case cases[] = {
      {" 10:15am up 3 days, 2:04, 5 users, load average: 0.08", "5", 266640},
      {" 10:15:01 up 5 min, 1 user, load average: 0.00", "1", 300},
      {" 3:00pm up 2:04, 3 users, load average: 1.0", "3", 7440},
      {" 3:00pm up 12 days, 35 min, 2 users, load average: 1.0", "2", 1038900},
      {" 3:00pm up 1 day(s), 2:04, 0 users, load average: 1.0", "0", 93840},
      {" 3:00pm up 2 hrs, 1 user, load average: 1.0", "1", 0},
      {"Permission denied.", nullptr, 0},
      {"header\n 09:00:00 up 40 days, 1:02, 12 users, load average: 1\n", "12", 3459720},
      // Counts whose seconds a long long cannot hold: no up-time.
      {" up 9999999999999999:00, 1 user", "1", 0},
      {" up 99999999999999999999 min, 1 user", "1", 0},
      {" up 999999999999999 days, 2:00, 1 user", "1", 0},
      {" up 106751991167301 days, 1 min, 1 user", "1", 0},
      {" up 106751991167300 days, 1 min, 1 user", "1", 9223372036854720060},
  };
  for (const auto& c : cases) {
    Uptime u = parse_unix_uptime(c.text);
    if (c.users) {
      // The assertion must come first, since the next line dereferences the optional.
      ASSERT_TRUE(u.users.has_value()) << c.text;
      EXPECT_EQ(*u.users, c.users) << c.text;
    } else {
      EXPECT_FALSE(u.users.has_value()) << c.text;
    }
    EXPECT_EQ(u.uptime, c.uptime) << c.text;
  }
}

TEST(ParseUnixUptime, VeryLongLines) {
  // A remote command may print one huge line; reading it must not exhaust the stack.
  const std::string filler(300000, 'x');
  Uptime u = parse_unix_uptime(" 9:00 up " + filler + ", 4 users, load average: 1");
  ASSERT_TRUE(u.users.has_value());
  EXPECT_EQ(*u.users, "4");
  EXPECT_EQ(u.uptime, 0);
  // The long run of blanks stands between the days and the hours, so the parser has to cross it
  // and still join both parts.
  u = parse_unix_uptime(" 9:00 up 2 days," + std::string(300000, ' ') + "3:07, 1 user");
  ASSERT_TRUE(u.users.has_value());
  EXPECT_EQ(u.uptime, 2 * 86400 + 3 * 3600 + 7 * 60);
  EXPECT_FALSE(parse_unix_uptime(" up " + filler).users.has_value());
}

TEST(ParseUnixUptime, ManyUpsOnOneLineTakeOneWalk) {
  // 256 KiB of " up" on one line: each is a candidate, and each once walked
  // back to the start of the line. Milliseconds, where that walk took seconds.
  std::string line;
  while (line.size() < 256 * 1024) line += " up";
  auto start = std::chrono::steady_clock::now();
  // The x keeps the last " up" from being followed by a line break; the result must come from the
  // second line, after each candidate on the first has been refused.
  Uptime u = parse_unix_uptime(line + "x\n 10:15:01 up 5 min, 1 user");
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(u.users.has_value());
  EXPECT_EQ(u.uptime, 300);
  EXPECT_LT(s, 0.5);
}

}  // namespace
}  // namespace tq::show
