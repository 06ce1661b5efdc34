// CPU time to parse all collector outputs of one host, per OS type, from
// the captured outputs under tests/fixtures. Prints microseconds per host.
#include <time.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "gather/collectors/parse.h"

using namespace tq::collectors;

namespace {

// The captured outputs of the sources; a first argument names another directory.
std::string dir = TQ_FIXTURES;

// Fixtures that could not be read: parsing nothing would time nothing.
int missing = 0;

// Reads a whole fixture into a string. A file that can't be opened and one that is empty look the
// same here: both give an empty string, are named on stderr and raise the missing count. It
// returns even then, so one run names every absent fixture.
std::string load(const std::string& os, const std::string& f) {
  std::ifstream in(dir + "/" + os + "/" + f);
  std::ostringstream s;
  s << in.rdbuf();
  if (s.str().empty()) {
    std::fprintf(stderr, "bench_collectors_parse: no fixture %s/%s/%s\n", dir.c_str(), os.c_str(),
                 f.c_str());
    ++missing;
  }
  return s.str();
}

// Averages the processor time of 2000 calls of host. The callback is a plain function pointer, so
// the lambdas in main can't capture; their input comes through data, which must point to the very
// struct that the lambda casts it back to.
double per_host_us(const char* os, void (*host)(const void*), const void* data) {
  int rounds = 2000;
  // Microseconds as a double: 2 s and 500000 ns give 2000000 + 500 = 2000500.
  auto cpu_us = [] {
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e6 + ts.tv_nsec / 1e3;
  };
  double t0 = cpu_us();
  for (int i = 0; i < rounds; ++i) host(data);
  (void)os;
  return (cpu_us() - t0) / rounds;
}

// main fills these structs by position. All fields are strings, so a changed order here without
// the same change in the load calls still compiles, but hands parsers the wrong output.
struct Linux {
  std::string uptime, meminfo, sar, iostat, sem, msg, netstat, dfk, dfi;
};
struct Solaris {
  std::string uptime, ps, prtconf, swap, sar, pagesize, netstat, dfk, dft;
};
struct Aix {
  std::string uptime, top, vmstat, pagesize, iostat, netstat, dfv;
};

// Each host lambda stores its map sizes here; a volatile write can't be optimised away, so the
// parsed results stay in use.
volatile size_t sink;

}  // namespace

int main(int argc, char** argv) {
  // Must come before the first load, which builds its path from dir.
  if (argc > 1) dir = argv[1];
  Linux l{load("linux", "uptime_procps4.txt"), load("linux", "meminfo_units.txt"),
          load("linux", "sar_sysstat12.txt"), load("linux", "iostat_sysstat12.txt"),
          load("linux", "sysvipc_sem.txt"), load("linux", "sysvipc_msg.txt"),
          load("linux", "netstat_nettools2.txt"), load("linux", "df_k_coreutils9.txt"),
          load("linux", "df_i_coreutils9.txt")};
  Solaris s{load("solaris", "uptime.txt"), load("solaris", "ps_e.txt"),
            load("solaris", "prtconf.txt"), load("solaris", "swap_l.txt"),
            load("solaris", "sar.txt"), load("solaris", "pagesize.txt"),
            load("solaris", "netstat_i.txt"), load("solaris", "df_k.txt"),
            load("solaris", "df_t.txt")};
  Aix a{load("aix", "uptime.txt"), load("aix", "top.txt"), load("aix", "vmstat_sysconf.txt"),
        load("aix", "pagesize.txt"), load("aix", "iostat.txt"), load("aix", "netstat_i.txt"),
        load("aix", "df_v.txt")};
  // Tested once all three hosts are loaded and before any timing starts.
  if (missing) return 1;

  // The maps are local to the lambda, so each round starts with empty ones and their construction
  // and destruction count in the time.
  double lu = per_host_us("linux", [](const void* p) {
    auto& d = *static_cast<const Linux*>(p);
    Map mem, swp, cpu, sw, pg, ld, ifs, fss;
    parse::Warnings w;
    parse::iostat_linux(d.iostat);
    parse::ipc_total(d.sem, "nsems", 3);
    parse::ipc_total(d.msg, "qnum", 4);
    // No map is passed for the load here; ld goes to sar_linux instead, while the other two hosts
    // pass it to uptime.
    parse::uptime(d.uptime, nullptr);
    // The same text is parsed twice, once per pair of keys, each into its own map.
    parse::meminfo(d.meminfo, "MemTotal:", "MemFree:", &mem);
    parse::meminfo(d.meminfo, "SwapTotal:", "SwapFree:", &swp);
    parse::sar_linux(d.sar, &cpu, &sw, &pg, &ld);
    parse::netstat(tq::OsType("linux"), d.netstat, &ifs, &w);
    // Both df calls fill the one fss map, with 0 for the first output and 1 for the second.
    parse::df(tq::OsType("linux"), 0, d.dfk, &fss, &w);
    parse::df(tq::OsType("linux"), 1, d.dfi, &fss, &w);
    parse::ipc_total(d.sem, "nsems", 3);
    parse::ipc_total(d.msg, "qnum", 4);
    parse::iostat_linux(d.iostat);
    sink = fss.size() + ifs.size();
  }, &l);
  double su = per_host_us("solaris", [](const void* p) {
    auto& d = *static_cast<const Solaris*>(p);
    Map ld, swp, cpu, io, sw, pg, ifs, fss;
    parse::Warnings w;
    parse::uptime(d.uptime, &ld);
    parse::ps(d.ps);
    parse::memsize_solaris(d.prtconf);
    parse::swap_l(d.swap, &swp);
    parse::sar_sysv(tq::OsType("solaris"), d.sar, &cpu, &io, &sw, &pg);
    parse::pagesize(d.pagesize);
    parse::netstat(tq::OsType("solaris"), d.netstat, &ifs, &w);
    parse::df(tq::OsType("solaris"), 0, d.dfk, &fss, &w);
    parse::df(tq::OsType("solaris"), 1, d.dft, &fss, &w);
    sink = fss.size() + ifs.size();
  }, &s);
  double au = per_host_us("aix", [](const void* p) {
    auto& d = *static_cast<const Aix*>(p);
    Map ld, mem, swp, cpu, pg, ifs, fss;
    parse::Warnings w;
    parse::uptime(d.uptime, &ld);
    parse::top(tq::OsType("aix"), d.top, nullptr, &mem, &swp);
    parse::vmstat_aix(d.vmstat, &cpu, &pg);
    parse::pagesize(d.pagesize);
    parse::iostat_aix(d.iostat, 10);
    parse::netstat(tq::OsType("aix"), d.netstat, &ifs, &w);
    parse::df(tq::OsType("aix"), 0, d.dfv, &fss, &w);
    sink = fss.size() + ifs.size();
  }, &a);
  std::printf("collector parsing, CPU per host (target below 1000 us):\n");
  std::printf("  linux    %8.1f us\n  solaris  %8.1f us\n  aix      %8.1f us\n", lu, su, au);
  // The target is only printed: slow parsing still exits 0, and only missing fixtures give 1.
  return 0;
}
