// One tqdbrrd run against the same updates (one per database target) made
// by as many `rrdtool update` commands, and by bench_dbrrd_floor, a plain C
// program linked to librrd as tqdbrrd is that makes them with
// rrd_update_r and nothing else, on existing RRD files.
//   bench_dbrrd [tqdbrrd-path] [databases]
// Targets: a run below 5 ms wall, at least 10 times faster than the
// commands, and within 1.3 times the floor's processor time (the
// children's user and system time, which a busy machine changes less than
// the wall time). Exits 1 when a target is missed or a store failed.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/compiler_bugs.h"
#include "common/store/dbtargets.h"
#include "common/text/numbers.h"

extern char** environ;

namespace {

int run(const std::vector<std::string>& argv) {
  std::vector<char*> a;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", 0, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", 1, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

double now_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

// The processor time of the children waited for so far, in ms.
double children_cpu_ms() {
  struct rusage ru {};
  getrusage(RUSAGE_CHILDREN, &ru);
  return (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1e3 +
         (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e3;
}

std::string self_dir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

std::string record() {
  std::string rec = "20240131,12:05:00";
  TQ_GCC_PR105329_BEGIN
  for (int i = 2; i < tq::kDbFields; ++i) rec += "," + std::to_string(i * 37 % 1000 + 1);
  TQ_GCC_PR105329_END
  return rec;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string tool = argc > 1 ? argv[1] : self_dir() + "/../dbrrd/tqdbrrd";
  const int dbs = argc > 2 ? std::atoi(argv[2]) : 20;
  char tmpl[] = "/tmp/tqbench.XXXXXX";
  const std::string root = mkdtemp(tmpl);
  const std::string log = root + "/bench.log";
  const std::string rec = record();

  // The update texts that tqdbrrd stores, for the rrdtool commands.
  const tq::DbRecord parsed = tq::parse_db_record(rec);
  struct Update {
    std::string file_name, values;
  };
  std::vector<Update> updates;
  for (const auto& row : tq::db_target_table(tq::DbVariant::Tool)) {
    auto p = *tq::db_target_values(parsed, row.name, tq::DbVariant::Tool);
    const bool counter = tq::is_counter_options(row.def.options);
    const tq::OptionWords w = tq::parse_option_words(row.def.options, tq::WriterVariant::Tool);
    auto text = [&](const std::optional<tq::TargetValue>& x) {
      return tq::rrd_value_text(tq::update_value_text(x, counter), w);
    };
    const std::string v = tq::rrd_update_text(0, text(p.in), text(p.out), w);
    updates.push_back({row.name + ".rrd", v.substr(v.find(':') + 1)});
  }

  // Three sets of databases with existing files, made in an earlier second.
  std::vector<std::string> a, b, c;
  for (int i = 0; i < dbs; ++i) {
    for (auto* set : {&a, &b, &c}) {
      std::string d = root + "/" + (set == &a ? "tool" : set == &b ? "cmd" : "floor") + std::to_string(i);
      mkdir(d.c_str(), 0755);
      if (run({tool, "progress", d, "5", log, rec}) != 0) {
        std::fprintf(stderr, "bench_dbrrd: could not prepare %s with %s\n", d.c_str(), tool.c_str());
        std::filesystem::remove_all(root);
        return 1;
      }
      set->push_back(d);
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));

  const std::string floor = self_dir() + "/bench_dbrrd_floor";
  auto floor_argv = [&](const std::string& d) {
    std::vector<std::string> argv{floor, d};
    for (const auto& u : updates) {
      argv.push_back(u.file_name);
      argv.push_back(u.values);
    }
    return argv;
  };
  // Turn about, so that a busy spell of the machine falls on both alike.
  int failures = 0;
  double tool_ms = 0, floor_ms = 0, tool_cpu = 0, floor_cpu = 0;
  for (int i = 0; i < dbs; ++i) {
    double t0 = now_ms(), c0 = children_cpu_ms();
    failures += run({tool, "progress", a[i], "5", log, rec}) != 0;
    tool_ms += now_ms() - t0;
    tool_cpu += children_cpu_ms() - c0;
    t0 = now_ms();
    c0 = children_cpu_ms();
    failures += run(floor_argv(c[i])) != 0;
    floor_ms += now_ms() - t0;
    floor_cpu += children_cpu_ms() - c0;
  }
  tool_ms /= dbs;
  floor_ms /= dbs;
  tool_cpu /= dbs;
  floor_cpu /= dbs;

  double t0 = now_ms();
  for (const auto& d : b)
    for (const auto& u : updates)
      failures += run({"rrdtool", "update", d + "/" + u.file_name, "N:" + u.values}) != 0;
  const double cmd_ms = (now_ms() - t0) / dbs;

  struct stat st {};
  const bool logged = stat(log.c_str(), &st) == 0 && st.st_size > 0;
  std::printf("tqdbrrd run (%zu targets):        %8.3f ms wall per database\n", updates.size(), tool_ms);
  std::printf("%zu x rrdtool update commands:    %8.3f ms wall per database\n", updates.size(), cmd_ms);
  std::printf("speed-up:                        %8.1f x   (%d databases each)\n", cmd_ms / tool_ms, dbs);
  std::printf("C floor (rrd_update_r alone):    %8.3f ms wall per database\n", floor_ms);
  std::printf("processor time, tqdbrrd / floor: %8.3f / %.3f ms = %.2f x\n", tool_cpu, floor_cpu,
              tool_cpu / floor_cpu);
  if (failures || logged) std::printf("FAILED: %d runs failed%s\n", failures, logged ? ", log lines written" : "");
  std::filesystem::remove_all(root);
  const bool ok = !failures && !logged && tool_ms < 5 && cmd_ms / tool_ms >= 10 &&
                  tool_cpu <= 1.3 * floor_cpu;
  std::printf("%s\n", ok ? "targets met (< 5 ms, >= 10x, <= 1.3x the floor)" : "targets MISSED");
  return ok ? 0 : 1;
}
