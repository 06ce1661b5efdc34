// The live reports' command tables and the cutting of command output.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>

#include "show/pages/host_reports.h"

#include "common/text/text.h"

namespace tq::show::report {
namespace {

// The type of an ostype word in any case, as the host's settings read it.
Os os_type(const std::string& ostype) { return OsType(ascii_lower(ostype)).os(); }

std::string joined(const Command& c) {
  std::string s;
  for (const auto& w : c.words) s += (s.empty() ? "" : "|") + w;
  return s;
}

TEST(ReportCommands, PerOsType) {
  struct Case {
    const char* ostype;
    const char* df;
    const char* netstat;
    const char* top;
    const char* ps;
  };
  const Case cases[] = {
      {"linux", "/bin/df|-k", "/bin/netstat|-i", "/usr/bin/top|-b|-n|3|-d|1",
       "/bin/ps|-eo|uid,pid,ppid,c,f,s,pri,ni,cpu,pcpu,addr,sz,vsz,pmem,wchan,stime,tty8,"
       "time,cmd"},
      {"Linux", "/bin/df|-k", "/bin/netstat|-i", "/usr/bin/top|-b|-n|3|-d|1", nullptr},
      {"solaris", "/usr/bin/df|-k", "/usr/bin/netstat|-i", "/usr/local/bin/top|-n|-d|3|-s|1",
       "/usr/bin/ps|-el"},
      {"UnixWare", "/usr/bin/df|-k", "/usr/bin/netstat|-i", "/usr/local/bin/top|-n|-d|3|-s|1",
       "/usr/bin/ps|-el"},
      // aix reads df -v under the heading "df -k".
      {"AIX", "/usr/bin/df|-v", "/usr/bin/netstat|-i", "/usr/local/bin/top|-n|-d|3|-s|1",
       "/usr/bin/ps|-el"},
  };
  for (const auto& c : cases) {
    const Os os = os_type(c.ostype);
    InfoCommands info;
    ASSERT_TRUE(info_commands(os, info)) << c.ostype;
    EXPECT_EQ(joined(info.df), c.df) << c.ostype;
    EXPECT_EQ(joined(info.netstat), c.netstat) << c.ostype;
    EXPECT_EQ(joined(info.top), c.top) << c.ostype;
    Command ps;
    ASSERT_TRUE(ps_command(os, ps)) << c.ostype;
    if (c.ps) {
      EXPECT_EQ(joined(ps), c.ps) << c.ostype;
    }
  }
  // Failure messages name the whole command line.
  InfoCommands info;
  ASSERT_TRUE(info_commands(Os::kAix, info));
  EXPECT_EQ(info.df.name, "/usr/bin/df -v");
}

TEST(ReportCommands, OtherOsTypesRunNothing) {
  for (const char* t : {"", "hpux", "linux ", "sunos", "0"}) {
    EXPECT_EQ(os_type(t), Os::kNone) << t;
    InfoCommands info;
    Command ps;
    EXPECT_FALSE(info_commands(os_type(t), info)) << t;
    EXPECT_FALSE(ps_command(os_type(t), ps)) << t;
    EXPECT_TRUE(ulist_map_commands(os_type(t)).empty()) << t;
  }
}

TEST(ReportCommands, UserListMapCommands) {
  struct Case {
    const char* os;
    std::vector<std::string> lines;  // words joined by "|", then the name
  };
  const Case cases[] = {
      {"unixware", {"/usr/bin/who|-uT /usr/bin/who", "/usr/bin/finger|-fsw /usr/bin/finger"}},
      {"solaris", {"/usr/bin/who|-uT /usr/bin/who"}},
      {"aix", {"/usr/bin/who /usr/bin/who"}},
      {"linux", {"/usr/bin/w|-hsfu /usr/bin/w", "/usr/bin/who /usr/bin/who"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& m : ulist_map_commands(os_type(c.os))) got.push_back(joined(m.cmd) + " " + m.cmd.name);
    EXPECT_EQ(got, c.lines) << c.os;
  }
}

TEST(TopFilter, FromTheThirdLoadAverageLine) {
  struct Case {
    const char* name;
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"three reports",
       "top - load average: 1\nA\ntop - load average: 2\nB\nC\n"
       "top - load average: 3\nD\nE\n",
       "top - load average: 3\nD\nE\n"},
      {"later marks shown", "load average\nload average\nload average\nx\nLoad Average\n",
       "load average\nx\nLoad Average\n"},
      {"any case, inside a word", "LOAD AVERAGE\nload averages: 1\nxload averagex\ny",
       "xload averagex\ny"},
      {"fewer than three", "load average\nload average\nrest\n", ""},
      {"third is the last line, no line end", "load average\nload average\nload average 3",
       "load average 3"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(top_filter(c.in), c.want) << c.name;
}

TEST(Cutting, PositionsAndFields) {
  EXPECT_EQ(cut("abcdef", 2, 3), "cde");
  EXPECT_EQ(cut("abcdef", 4, 10), "ef");
  EXPECT_EQ(cut("abc", 3, 2), "");
  EXPECT_EQ(cut("abc", 30, 2), "");
  EXPECT_EQ(rest("abc", 1), "bc");
  EXPECT_EQ(rest("abc", 9), "");
  EXPECT_EQ(field("  a \t b\r\nc ", 1), "a");
  EXPECT_EQ(field("  a \t b\r\nc ", 3), "c");
  EXPECT_EQ(field("  a \t b\r\nc ", 4), "");
  EXPECT_EQ(without_space(" (host .x)\n", false), "(host.x)");
  EXPECT_EQ(without_space(" (host .x)\n", true), "host.x");
}

// The `w` and `who` lines keep a vertical tab inside a field, unlike the
// shared white space.
TEST(Cutting, VerticalTabStaysInAField) {
  EXPECT_EQ(field("a\vb c", 1), "a\vb");
  EXPECT_EQ(fields(" a\vb\fc "), (std::vector<std::string_view>{"a\vb", "c"}));
  EXPECT_EQ(without_space("a\v b", false), "a\vb");
}

// Column rulers for the fixed-position layouts.
std::string at(std::initializer_list<std::pair<std::size_t, std::string>> parts) {
  std::string s;
  for (const auto& [pos, text] : parts) {
    if (s.size() < pos) s.resize(pos, ' ');
    s += text;
  }
  return s;
}

TEST(UserList, MapLinesPerOsType) {
  struct Case {
    const char* os;
    int which;
    std::string line;
    const char* tty;
    const char* login;      // nullptr: not stored
    const char* from_host;  // nullptr: not stored
    const char* proc_cmd;   // nullptr: not stored
  };
  const Case cases[] = {
      {"unixware", 0, at({{0, "root"}, {11, "pts/3"}, {24, "Dec 14 08:01"}, {37, ".\n"}}), "pts/3",
       "Dec 14 08:01", nullptr, nullptr},
      // finger keeps its text from position 39 whole, line end included.
      {"unixware", 1, at({{0, "root"}, {9, "pts/3"}, {39, "gw.example (x)\n"}}), "pts/3", nullptr,
       "gw.example (x)\n", nullptr},
      {"solaris", 0,
       at({{0, "alice"}, {11, "pts/1"}, {24, "Dec 14 08:01"}, {38, ".  1234"}, {51, "( a.b )\n"}}),
       "pts/1", "Dec 14 08:01", "a.b", nullptr},
      {"aix", 0, at({{0, "bob"}, {12, "pts/0"}, {23, "Dec 14 08:01   "}, {40, "(10.0.0.9)\n"}}),
       "pts/0", "Dec 14 08:01   ", "10.0.0.9", nullptr},
      {"linux", 0, "carol    pts/2    3:00   vi  /etc/motd\n", "pts/2", nullptr, nullptr,
       "vi /etc/motd"},
      {"linux", 0, "carol    pts/2    3:00\n", "pts/2", nullptr, nullptr, ""},
      {"linux", 1, "carol    pts/2        Dec 14 08:01 (10.1.2.3)\n", "pts/2", "Dec 14 08:01",
       "10.1.2.3", nullptr},
      // No sixth field: empty from; a missing field keeps its blank.
      {"linux", 1, "dave tty1 Dec 14\n", "tty1", "Dec 14 ", "", nullptr},
  };
  for (const auto& c : cases) {
    UserMaps m;
    ulist_store(os_type(c.os), c.which, c.line, m);
    auto check = [&](const std::map<std::string, std::string>& map, const char* want,
                     const char* what) {
      if (!want) {
        EXPECT_TRUE(map.empty()) << c.os << " " << what << ": " << c.line;
        return;
      }
      auto it = map.find(c.tty);
      ASSERT_NE(it, map.end()) << c.os << " " << what << ": " << c.line;
      EXPECT_EQ(it->second, want) << c.os << " " << what;
    };
    check(m.login, c.login, "login");
    check(m.from_host, c.from_host, "from_host");
    check(m.proc_cmd, c.proc_cmd, "proc_cmd");
  }
}

TEST(UserList, LaterLineForATerminalWins) {
  UserMaps m;
  ulist_store(Os::kLinux, 1, "a pts/1 Dec 14 08:01 (first)\n", m);
  ulist_store(Os::kLinux, 1, "b pts/1 Dec 14 09:02 (second)\n", m);
  EXPECT_EQ(m.from_host["pts/1"], "second");
  EXPECT_EQ(m.login["pts/1"], "Dec 14 09:02");
}

// A monitored host may print a very long w line (a command with a huge
// argument list): it is read once, not once per word. Checked by growth,
// not by the machine's speed: sixteen times the line takes about sixteen
// times as long read once, 256 times as long read once per word. Timed on
// this thread's processor clock, which a busy machine's other work does not
// advance.
TEST(UserList, LongLinuxLineIsReadInOnePass) {
  auto cpu_seconds = [] {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
  };
  auto best_seconds = [&](std::size_t size) {
    std::string line = "carol    pts/2    3:00   ";
    std::string want;
    while (line.size() < size) {
      line += "ab ";
      want += want.empty() ? "ab" : " ab";
    }
    line += "\n";
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
      UserMaps m;
      const double start = cpu_seconds();
      ulist_store(Os::kLinux, 0, line, m);
      best = std::min(best, cpu_seconds() - start);
      EXPECT_EQ(m.proc_cmd["pts/2"], want);
    }
    return best;
  };
  // The bound sits far from both, so that a busy machine's noise does not
  // decide it: there the larger line's reads miss the caches that others
  // share, and it took 83 times as long.
  const double small = best_seconds(32 * 1024), large = best_seconds(512 * 1024);
  EXPECT_LT(large / std::max(small, 1e-6), 128) << small << " s against " << large << " s";
}

TEST(UserList, RowsPerOsType) {
  UserMaps maps;
  maps.login["pts/1"] = "Dec 14 08:01";
  maps.from_host["pts/1"] = "gw";
  maps.proc_cmd["pts/1"] = "vi x";
  struct Case {
    const char* os;
    std::string line;
    UserRow want;
  };
  const Case cases[] = {
      {"unixware",
       at({{0, "root     pts/1"}, {30, "   1"}, {38, "     2"}, {46, "     3"}, {54, "sh -i"}}) +
           "\n",
       // Cuts keep their blanks.
       {"root", "pts/1", "gw", "Dec 14 08:01", "   1   ", "     2 ", "     3 ", "sh -i"}},
      {"solaris",
       at({{0, "root     pts/1"}, {29, "    1"}, {36, "    2"}, {43, "   3"}, {51, "ksh"}}),
       {"root", "pts/1", "gw", "Dec 14 08:01", "    1  ", "    2  ", "   3   ", "ksh"}},
      {"aix",
       at({{0, "root     pts/1"},
           {30, "      1:00"},
           {40, "         2"},
           {50, "         3"},
           {60, "-ksh"}}),
       {"root", "pts/1", "gw", "Dec 14 08:01", "      1:00", "         2", "         3", "-ksh"}},
      {"linux",
       "root pts/1 gw 08:01 1.00s 0.02s 0.01s w\n",
       {"root", "pts/1", "gw", "Dec 14 08:01", "1.00s", "0.02s", "0.01s", "vi x"}},
      // A terminal the maps do not know, and a short line: empty cells.
      {"linux", "eve pts/9 - 08:01\n", {"eve", "pts/9", "", "", "", "", "", ""}},
      {"solaris", "root pts/1", {"root", "pts/1", "gw", "Dec 14 08:01", "", "", "", ""}},
      {"hpux", "root pts/1 x y 1 2 3 cmd", {}},
  };
  for (const auto& c : cases) {
    UserRow r = ulist_row(os_type(c.os), c.line, maps);
    const auto& w = c.want;
    EXPECT_EQ(std::vector<std::string>(
                  {r.user, r.tty, r.from, r.login, r.idle, r.jcpu, r.pcpu, r.command}),
              std::vector<std::string>(
                  {w.user, w.tty, w.from, w.login, w.idle, w.jcpu, w.pcpu, w.command}))
        << c.os << ": " << c.line;
  }
  // Looking up a terminal adds nothing to the maps.
  EXPECT_EQ(maps.login.size(), 1u);
}

}  // namespace
}  // namespace tq::show::report
