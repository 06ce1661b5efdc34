// This machine's own commands and /proc files, checked against readings
// taken independently of the collectors.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "gather/collectors/collectors.h"
#include "tests/support/machine.h"

namespace tq::collectors {
namespace {

// The command goes through the shell, so pipes work. Its exit status is dropped, and a failed
// popen gives an empty string.
std::string command_output(const char* cmd) {
  std::string out;
  if (FILE* p = popen(cmd, "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
  }
  return out;
}

const RemotePrefix kLocal{};

// This machine's commands start afresh: a test before, in the same
// process, may have ended its host's commands.
class LinuxLive : public ::testing::Test {
 protected:
  void SetUp() override { begin_host(); }
};

TEST_F(LinuxLive, MemTotalMatchesMeminfo) {
  std::ifstream in("/proc/meminfo");
  // Each turn reads a line's first word and drops the rest, so the word after "MemTotal:" is the
  // size in kB. It stays text, to be compared digit for digit.
  std::string name, total;
  while (in >> name && name != "MemTotal:") in.ignore(1 << 20, '\n');
  in >> total;
  Map mem, swp;
  get_mem_size(kLocal, &mem);
  get_swap_size(kLocal, &swp);
  EXPECT_EQ(mem["total"], total);
  EXPECT_TRUE(mem.count("free"));
  EXPECT_TRUE(swp.count("total"));
}

TEST_F(LinuxLive, RootFileSystemMatchesDf) {
  TQ_NEED(tqtest::cannot_see_root_mount());
  // -P keeps a long device name on the same line as its figures, so the last line is the whole
  // entry.
  std::istringstream line(command_output("LC_ALL=C df -kP / | tail -1"));
  std::string dev, size;
  line >> dev >> size;
  // The collector's df map holds file systems on a device only; a root on overlay, as in a
  // container, would have no entry to compare.
  if (dev.rfind("/dev/", 0) != 0) GTEST_SKIP() << "root is on " << dev;
  Map fss;
  df(OsType("linux"), kLocal, &fss);
  ASSERT_TRUE(fss.count("/"));
  const std::string& v = fss["/"];
  // The size comes first of four fields, as in 61611820:41278544:3932160:3521324. Unlike free
  // space, it does not normally move between the two df runs.
  EXPECT_EQ(v.substr(0, v.find(':')), size);
  EXPECT_EQ(std::count(v.begin(), v.end(), ':'), 3) << v;
}

TEST_F(LinuxLive, UptimeMatchesProcUptime) {
  double up = 0;
  // Read before the command runs, so the margin below covers the time between them as well as up
  // to 59 seconds cut off.
  std::ifstream("/proc/uptime") >> up;
  auto r = uptime(kLocal, nullptr);
  ASSERT_TRUE(r);
  ASSERT_TRUE(r->seconds);
  // uptime prints whole minutes.
  EXPECT_NEAR(std::stod(*r->seconds), up, 120);
  EXPECT_TRUE(r->users);
}

TEST_F(LinuxLive, InterfacesMatchProcNetDev) {
  std::set<std::string> expected;
  std::ifstream in("/proc/net/dev");
  std::string line;
  for (int i = 0; std::getline(in, line); ++i) {
    // The first two lines are headings. In the others the name is padded with blanks on the left
    // and ends at the colon.
    if (i < 2) continue;
    auto colon = line.find(':');
    std::string name = line.substr(0, colon);
    name.erase(0, name.find_first_not_of(' '));
    // netstat -i lists the interfaces that are up (IFF_UP).
    std::string flags;
    std::ifstream("/sys/class/net/" + name + "/flags") >> flags;
    // The flags are hexadecimal with the up bit lowest: 0x1003 is up, 0x1002 is not. An unreadable
    // file leaves the string empty, which stoul would throw on, so that interface is not expected.
    if (!flags.empty() && (std::stoul(flags, nullptr, 16) & 1)) expected.insert(name);
  }
  Map ifs;
  netstat(OsType("linux"), kLocal, &ifs);
  std::set<std::string> got;
  for (const auto& [name, value] : ifs) {
    got.insert(name);
    EXPECT_EQ(std::count(value.begin(), value.end(), ':'), 3) << value;
    EXPECT_EQ(value.find("::"), std::string::npos) << name << "=" << value;
  }
  EXPECT_EQ(got, expected);
}

TEST_F(LinuxLive, SarIostatAndIpcSample) {
  Map cpu, swapping, paging, load;
  SarResult r = sar(OsType("linux"), kLocal, 2, &cpu, nullptr, &swapping, &paging, &load);
  for (const char* k : {"user", "system", "wio", "idle"}) EXPECT_TRUE(cpu.count(k)) << k;
  EXPECT_TRUE(paging.count("in") && paging.count("out"));
  EXPECT_TRUE(swapping.count("in") && swapping.count("out"));
  EXPECT_TRUE(load.count("m1") && load.count("m5"));
  EXPECT_TRUE(r.cswitch);
  ASSERT_TRUE(r.nprocs);
  EXPECT_GT(std::stoi(*r.nprocs), 0);

  // Without an interval the figures are totals that only grow, so the second may equal the first
  // on an idle disk but not be lower. A machine showing no disks gives no reading, and the
  // comparison is passed over.
  IoPair a = iostat(OsType("linux"), kLocal, std::nullopt);
  IoPair b = iostat(OsType("linux"), kLocal, std::nullopt);
  if (a.read && b.read) {
    EXPECT_GE(std::stod(*b.read), std::stod(*a.read));
  }

  // Totals of the kernel's listings: empty when there is no set at all.
  auto sem = get_ipc_sem(kLocal);
  if (sem) {
    EXPECT_GE(std::stod(*sem), 0);
  }
}

}  // namespace
}  // namespace tq::collectors
