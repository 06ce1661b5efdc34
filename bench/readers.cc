// The value lists of one host's index page worth of statistics: the
// 6-value lists of the four graph periods for the RRD files of kPages, read
// by the viewer's readers, against the same fetches made by a minimal C program
// through librrd (bench_readers_floor). Both are timed in one run, with the
// graphs ending at one time.
//
// usage: bench_readers [rounds]
#include <rrd.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "common/store/rrdstore.h"
#include "show/graphs/readers.h"

extern char** environ;

namespace {

const char* const kPages[] = {
    "uptime",  "load",    "users",   "process", "cpusys",  "cpuusr",  "cpuwio",
    "memory",  "swap",    "paging",  "swapping", "io",     "cswitch", "semaphore",
    "message", "neterrs", "ifeth0",  "iferr_eth0", "fs%",  "in%",     "fs%var",
    "in%var",  "fs%usr",  "in%usr",  "fs%home"};
const char* const kPeriods[] = {"end-33h", "end-8d", "end-36d", "end-396d"};

// One file with every archive full: 400 days of samples, 5 minutes apart.
bool make_file(const std::string& path) {
  const long step = 300, samples = 400L * 288;
  const long end = (std::time(nullptr) / step) * step - 3600;
  const long start = end - samples * step;
  tq::TargetDef def;
  def.options = "gauge";
  tq::WriterSettings ws;
  std::vector<std::string> args = tq::rrd_create_args(def, ws, start);
  std::vector<const char*> defs;
  for (std::size_t i = 4; i < args.size(); ++i) defs.push_back(args[i].c_str());
  rrd_clear_error();
  if (rrd_create_r2(path.c_str(), step, start, 0, nullptr, nullptr,
                    static_cast<int>(defs.size()), defs.data()) != 0) {
    std::fprintf(stderr, "create: %s\n", rrd_get_error());
    return false;
  }
  std::vector<std::string> batch;
  std::vector<const char*> argv;
  for (long i = 1; i <= samples; ++i) {
    char buf[96];
    double a = 50 + 40 * std::sin(i / 97.0), b = 1000 + 300 * std::cos(i / 331.0);
    if (i % 211 == 0)
      std::snprintf(buf, sizeof buf, "%ld:U:%.3f", start + i * step, b);
    else
      std::snprintf(buf, sizeof buf, "%ld:%.3f:%.3f", start + i * step, a, b);
    batch.emplace_back(buf);
    if (batch.size() == 2000 || i == samples) {
      argv.clear();
      for (auto& s : batch) argv.push_back(s.c_str());
      rrd_clear_error();
      if (rrd_update_r(path.c_str(), nullptr, static_cast<int>(argv.size()), argv.data()) != 0) {
        std::fprintf(stderr, "update: %s\n", rrd_get_error());
        return false;
      }
      batch.clear();
    }
  }
  return true;
}

double value_sum(const tq::show::ValueList& v) {
  double s = 0;
  for (auto& x : v) s += x.value_or(0);
  return s;
}

constexpr long kWidth = 388;  // the graphs' default width

// One page: every file of kPages for every period, the graphs ending at
// `now`; returns the sum of all values.
double page(const std::string& statdir, std::time_t now) {
  double sum = 0;
  tq::show::GraphWindow windows[std::size(kPeriods)];
  for (std::size_t i = 0; i < std::size(kPeriods); ++i)
    windows[i] = tq::show::graph_window(kPeriods[i], now, kWidth);
  for (const char* p : kPages) {
    tq::show::RrdFile f = tq::show::stat_file_in(statdir, "h1", "", p);
    for (const auto& w : windows) sum += value_sum(tq::show::rrd_getvalues(f, w));
  }
  return sum;
}

// Runs the floor program; it prints "<best ms> <sum>".
bool floor_run(const std::string& prog, const std::string& dir, int rounds, std::time_t now,
               double& ms, double& sum) {
  std::string out_file = dir + "/floor.out";
  std::string cmd_rounds = std::to_string(rounds);
  std::vector<std::string> args = {prog, dir + "/h1", cmd_rounds,
                                   std::to_string(static_cast<long long>(now)),
                                   std::to_string(kWidth)};
  for (const char* p : kPages) args.push_back(p);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return false;
  int st = 0;
  waitpid(pid, &st, 0);
  FILE* f = std::fopen(out_file.c_str(), "r");
  if (!f) return false;
  bool ok = std::fscanf(f, "%lf %lf", &ms, &sum) == 2;
  std::fclose(f);
  return ok && WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  char tmpl[] = "/tmp/tq-readers-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  std::filesystem::create_directories(dir + "/h1");
  const std::string first = dir + "/h1/" + kPages[0] + ".rrd";
  if (!make_file(first)) return 1;
  for (std::size_t i = 1; i < std::size(kPages); ++i)
    std::filesystem::copy_file(first, dir + "/h1/" + kPages[i] + ".rrd");

  const std::string floor_prog =
      (std::filesystem::path(argv[0]).parent_path() / "bench_readers_floor").string();
  double best = 1e300, sum = 0;
  double floor_best = 1e300, floor_sum = 0;
  // Alternate the two, a few rounds each time, and keep each one's best.
  const std::time_t now = std::time(nullptr);
  for (int r = 0; r < rounds; ++r) {
    auto t0 = std::chrono::steady_clock::now();
    sum = page(dir, now);
    auto t1 = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
    double ms = 0;
    if (!floor_run(floor_prog, dir, 1, now, ms, floor_sum)) {
      std::fprintf(stderr, "cannot run %s\n", floor_prog.c_str());
      std::filesystem::remove_all(dir);
      return 1;
    }
    floor_best = std::min(floor_best, ms);
  }
  std::filesystem::remove_all(dir);
  std::printf("%zu files x %zu periods, best of %d rounds:\n", std::size(kPages),
              std::size(kPeriods), rounds);
  std::printf("  viewer readers     %8.3f ms a page   (value sum %.6g)\n", best, sum);
  std::printf("  C floor via librrd %8.3f ms a page   (value sum %.6g)\n", floor_best, floor_sum);
  std::printf("  ratio              %8.3f\n", best / floor_best);
  if (std::fabs(sum - floor_sum) > 1e-6 * std::max(1.0, std::fabs(sum))) {
    std::fprintf(stderr, "the two read different values\n");
    return 1;
  }
  return 0;
}
