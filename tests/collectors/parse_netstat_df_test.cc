// Interface and file-system parsers over captured outputs.
#include "fixture.h"
#include "gather/collectors/parse.h"
#include "gather/collectors/fields.h"

namespace tq::collectors {
namespace {

TEST(NetstatParse, Fixtures) {
  struct Case {
    std::string os, file;
    Map ifs;
    size_t warnings;
  };
  const Case cases[] = {
      {"linux", "netstat_nettools2.txt",
       {{"eth0", "2767001:1647002:3:4"},
        {"enp0s31f6wlan01", "1234567890:987654321:0:1"},
        {"lo", "92:92:0:0"},
        {"eth0:1", "100:100:0:0"}},
       0},
      {"linux", "netstat_nettools1.txt",
       {{"eth0", "12345678:7654321:0:0"},
        {"eth1", "1234567:12345678:0:0"},
        {"eth2", "12345678:87654321:0:0"},
        {"eth3", "1000:12345678:20:0"},
        {"lo", "500:500:0:0"}},
       0},
      {"solaris", "netstat_i.txt",
       {{"lo0", "1200:1200:0:0"}, {"hme0", "98765:54321:2:1"}, {"qfe0123", "10:20:0:0"}},
       0},
      // A logical interface: the 7-character limit holds for the interface
      // before its ":" (e1000g10 and its alias are passed over).
      {"solaris", "netstat_i_alias.txt",
       {{"lo0", "1200:1200:0:0"},
        {"e1000g0", "523469:312077:2:1"},
        {"e1000g0:1", "523469:312077:2:1"}},
       0},
      // The IPv6 section has its own titles, one column fewer at the end;
      // its rows come later and win.
      {"solaris", "netstat_i_ipv6.txt",
       {{"lo0", "1210:1210:0:0"}, {"hme0", "98770:54330:3:1"}}, 0},
      // "<Link" rows are passed over.
      {"unixware", "netstat_i.txt",
       {{"net0", "5100:6100:1:2"}, {"lo0", "310:310:0:0"}}, 0},
      // The address row wins; rows without an address keep their columns.
      {"aix", "netstat_i.txt",
       {{"en0", "1234568:654322:1:2"}, {"lo0", "4323:4323:0:0"}}, 0},
  };
  for (const auto& c : cases) {
    Map ifs;
    parse::Warnings w;
    parse::netstat(OsType(c.os), fixture(c.os, c.file), &ifs, &w);
    EXPECT_EQ(ifs, c.ifs) << c.os << "/" << c.file;
    EXPECT_EQ(w.size(), c.warnings) << c.os << "/" << c.file;
  }
}

TEST(NetstatParse, NoHeadingFallsBackToPositions) {
  Map ifs;
  parse::netstat(OsType("solaris"), "lo0 8232 loopback localhost 1200 0 1300 0 0 0\n"
                            "hme0 1500 sun1 sun1 10 1 20\n", &ifs, nullptr);
  // The first line is the heading; a short line gives empty parts.
  EXPECT_EQ(ifs, (Map{{"hme0", "10:20:1:"}}));
}

TEST(NetstatParse, EmptyAndHeaderOnly) {
  Map ifs;
  parse::netstat(OsType("linux"), "", &ifs, nullptr);
  parse::netstat(OsType("linux"), "Kernel Interface table\n\n", &ifs, nullptr);
  parse::netstat(OsType("aix"), "Name Mtu Network Address Ipkts Ierrs Opkts Oerrs Coll\n", &ifs, nullptr);
  EXPECT_TRUE(ifs.empty());
}

struct DfCase {
  std::string os;
  std::vector<std::string> files;  // one per pass
  Map fss;
  size_t warnings;
};

TEST(DfParse, Fixtures) {
  const DfCase cases[] = {
      {"linux", {"df_k_coreutils9.txt", "df_i_coreutils9.txt"},
       {{"/", "61611820:41278544:3932160:3521324"},
        {"/boot", "498900:370276:128016:127666"},
        {"/devdata", "1000000:999000"},  // "/dev" without its slash passes
        {"/only-inodes", "::100:90"}},
       1},  // "/mnt/my disk"
      // Device names too long for their column wrap onto the next line.
      {"linux", {"df_k_wrapped.txt", "df_i_wrapped.txt"},
       {{"/", "7063480:4352576:1823744:1723744"}, {"/boot", "101086:83487:26104:26064"}},
       0},
      {"solaris", {"df_k.txt", "df_t.txt"},
       {{"/", "4130238:1114066:499200:80678"},
        {"/export/home", "8262869:2624686:1000000:4000"}},
       0},
      {"unixware", {"df_k.txt", "df_i.txt"},
       {{"/", "2048000:1024000:100000:90000"}, {"/stand", "40000:20000:1000:900"}},
       0},
      {"aix", {"df_v.txt"},
       {{"/", "131072:499:100:60"},
        {"/usr", "2097152:499:50000:20000"},
        {"/data", "524288:262144:10000:9000"}},
       0},
  };
  for (const auto& c : cases) {
    Map fss;
    parse::Warnings w;
    for (size_t i = 0; i < c.files.size(); ++i)
      parse::df(OsType(c.os), static_cast<int>(i), fixture(c.os, c.files[i]), &fss, &w);
    EXPECT_EQ(fss, c.fss) << c.os << "/" << c.files[0];
    EXPECT_EQ(w.size(), c.warnings) << c.os << "/" << c.files[0];
  }
}

// An AIX size is halved to kilobytes and cut to its whole part; one that
// no long long holds is no reading, an empty field (it used to wrap to a
// negative size), however the listing counts its blocks.
TEST(DfParse, AixSizeOutOfRangeIsNoReading) {
  const struct {
    const char* blocks;  // the heading's size column
    const char* size;
    const char* free;
    const char* value;
  } cases[] = {
      {"512-blocks", "12345678901234567890123", "998", ":499:100:60"},
      {"512-blocks", "-12345678901234567890123", "998", ":499:100:60"},
      {"512-blocks", "18446744073709551616", "18446744073709549568",
       ":9.22337203685477e+18:100:60"},
      {"512-blocks", "1999999999999999", "-1", "999999999999999:0:100:60"},
      {"1024-blocks", "9223372036854775808", "9223372036854774784",
       ":9.22337203685477e+18:100:60"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    Map fss;
    parse::df(OsType("aix"), 0,
              std::string("Filesystem    ") + c.blocks +
                  "      Used      Free %Used    Iused    Ifree %Iused Mounted on\n"
                  "/dev/hd4 " + c.size + " 1 " + c.free + " 48% 40 60 8% /\n",
              &fss, nullptr);
    EXPECT_EQ(fss, (Map{{"/", c.value}}));
  }
}

// File systems on no device are kept apart, with what the size listing
// names instead, from whole lines only; the inode listing adds none, and
// a device's entry stays where it was.
TEST(DfParse, FileSystemsOnNoDeviceAreKeptApart) {
  Map fss, others;
  parse::df(OsType("linux"), 0, fixture("linux", "df_k_coreutils9.txt"), &fss, nullptr, &others);
  parse::df(OsType("linux"), 1,
            fixture("linux", "df_i_coreutils9.txt") + "none 10 1 9 10% /inodes-only\n", &fss,
            nullptr, &others);
  EXPECT_EQ(others, (Map{{"/dev", "udev"}, {"/dev/shm", "tmpfs"}, {"/nfs", "server:/export"},
                         {"/run", "tmpfs"}}));
  EXPECT_EQ(fss.count("/"), 1u);
  Map container;
  parse::df(OsType("linux"), 0,
            "Filesystem 1K-blocks Used Available Use% Mounted on\n"
            "overlay 100 10 90 10% /\n/dev/vda1 200 20 180 10% /var\n"
            "tmpfs 300 30\n",  // cut short
            &fss, nullptr, &container);
  EXPECT_EQ(container, (Map{{"/", "overlay"}}));
}

// df asked for mount points by name in the POSIX form (-P, as coreutils of
// any age and busybox take it) gives one line per name, a long device name
// on the same line, and a line for the file system that holds a path that
// is no mount point (here "/" for /opt/trelvix): it is read as df says it,
// the caller keeps only the names it asked for. The inode listing, asked
// for the names the first showed mounted, adds to their entries.
TEST(DfParse, LinuxNamedListingsInThePosixForm) {
  Map fss, others;
  parse::Warnings w;
  parse::df(OsType("linux"), 0, fixture("linux", "df_Pk_named.txt"), &fss, &w, &others);
  parse::df(OsType("linux"), 1, fixture("linux", "df_Pi_named.txt"), &fss, &w, &others);
  EXPECT_EQ(fss, (Map{{"/srv/www", "1000000:999000:65536:65000"},
                      {"/", "7063480:4352576"},
                      {"/boot/efi", "523248:517080:0:0"}}));
  EXPECT_EQ(others, (Map{{"/run/vol", "tmpfs"}}));
  EXPECT_TRUE(w.empty());
}

TEST(DfParse, LaterLineWinsAndGarbageGivesNothing) {
  Map fss;
  parse::df(OsType("linux"), 0,
            "Filesystem 1K-blocks Used Available Use% Mounted on\n"
            "/dev/sda1 100 10 90 10% /x\n/dev/sda2 200 20 180 10% /x\n"
            "/dev/sda3 300 30\n"              // cut short: no entry
            "/dev/sda4 1,0 2 3,5 4% /y\n",    // no raw comma may pass
            &fss, nullptr);
  EXPECT_EQ(fss, (Map{{"/x", "200:180"}, {"/y", ":"}}));
  parse::df(OsType("linux"), 1, "", &fss, nullptr);
  EXPECT_EQ(fss.at("/x"), "200:180");
}

TEST(DfParse, SolarisPairsStayInStep) {
  Map fss{{"/a", "1:2"}, {"/b", "3:4"}};
  parse::df(OsType("solaris"), 1,
            "/a (/dev/dsk/c0 ):  10 blocks 4 files\n"
            "   total:  20 blocks 10 files\n"
            "/proc (/proc ): 0 blocks 0 files\n"
            "   total: 0 blocks 0 files\n"
            "/b (/dev/dsk/c1 ):  10 blocks 1 files\n"
            "   total:  20 blocks 3 files\n",
            &fss, nullptr);
  EXPECT_EQ(fss, (Map{{"/a", "1:2:10:6"}, {"/b", "3:4:3:2"}}));
}

// A reading is a plain number that a double holds; a counter's reading is
// also neither negative nor beyond 64 bits. Both ways of writing a number
// too large (400 digits, 1e400) give no reading.
TEST(Readings, NumbersAndCounters) {
  const std::string digits400(400, '9');
  const struct {
    std::string text;
    bool number, counter;
  } cases[] = {
      {"0", true, true},
      {"2767001", true, true},
      {"-2767001", true, false},
      {"-0.5", true, false},
      {"12.5", true, true},
      {"18446744073709551615", true, true},
      {"018446744073709551615", true, true},
      {"18446744073709551616", true, false},
      {"123456789012345678901234567890", true, false},
      {digits400, false, false},
      {"1e400", false, false},
      {"1e5", false, false},
      {"", false, false},
      {"12x", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(is_number(c.text), c.number);
    EXPECT_EQ(is_counter(c.text), c.counter);
  }
}

}  // namespace
}  // namespace tq::collectors
