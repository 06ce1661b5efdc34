// CPU time of one host's UNIX store (the fixed targets, 4 interface and 4
// file-system targets) on existing files, beside a bare loop that hands the
// same update texts straight to rrd_update_r. Exits 1 when a store or an
// update failed.
//
//   bench_unix_store [passes]     (default 300)
#include <fcntl.h>
#include <rrd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/compiler_bugs.h"
#include "common/config/names.h"
#include "common/fd.h"
#include "common/log/log.h"
#include "common/store/rrdstore.h"
#include "common/text/numbers.h"
#include "gather/core/unixrrd.h"
#include "tests/gather/unix_record_builder.h"

namespace {

// Every value read, each its own number.
const std::string kRecord =
    tqtest::UnixRecordBuilder::by_index()
        .interfaces("eth0=1000:2000:1:2 eth1=3000:4000:0:0 lo=9:9:0:0")
        .filesystems("/=1000000:400000:50000:10000 /var=2000000:40000:60000:100")
        .text();
// Two interfaces and two file systems: four targets each.
const std::vector<std::string> kIfs = {"eth0", "eth1"};
const std::vector<std::string> kFss = {"/", "/var"};
constexpr long kBase = 1700000000;
constexpr long kStep = 300;

double cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string make_dir(const char* name) {
  char tmpl[] = "/tmp/tqbenchXXXXXX";
  std::string d = ::mkdtemp(tmpl);
  d += "/";
  d += name;
  ::mkdir(d.c_str(), 0755);
  return d;
}

// The bare loop, written as C: per target one path and one value text
// ("in:out" or "v"), the time put in front at each pass.
struct DirectTarget {
  char path[512];
  char values[128];
};

int direct_pass(const DirectTarget* t, int n, long when) {
  char text[192];
  int failures = 0;
  for (int i = 0; i < n; ++i) {
    std::snprintf(text, sizeof text, "%ld:%s", when, t[i].values);
    const char* argv[1] = {text};
    rrd_clear_error();
    if (rrd_update_r(t[i].path, NULL, 1, argv) != 0 || rrd_get_error()[0] != '\0') ++failures;
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
  int passes = argc > 1 ? std::atoi(argv[1]) : 300;
  if (passes < 1) passes = 1;
  TQ_GCC_PR105329_BEGIN
  tq::Log::get().file = "-";
  TQ_GCC_PR105329_END
  tq::WriterSettings ws;
  ws.polling_minutes = 5;

  // Two hosts with the same files, created by a first store.
  std::string store_dir = make_dir("store");
  std::string direct_dir = make_dir("direct");
  auto clean_up = [&] {
    std::filesystem::remove_all(store_dir.substr(0, store_dir.rfind('/')));
    std::filesystem::remove_all(direct_dir.substr(0, direct_dir.rfind('/')));
  };
  ws.now = kBase;
  // As a pass stores a host's record: the host's directory open.
  const tq::Fd store_fd(::open(store_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const tq::Fd direct_fd(::open(direct_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  tq::WriterSettings in_direct = ws;
  ws.dir_fd = store_fd.get();
  in_direct.dir_fd = direct_fd.get();
  // A single target's failure is logged and noted, not returned.
  if (!tq::update_unix_rrd(kRecord, store_dir, kIfs, kFss, ws) ||
      !tq::update_unix_rrd(kRecord, direct_dir, kIfs, kFss, in_direct) || tq::Log::get().failed()) {
    std::fprintf(stderr, "bench_unix_store: the first store failed (see the lines above)\n");
    clean_up();
    return 1;
  }

  // The update values the store writes, worked out once for the bare loop.
  tq::UnixTargetTable table = tq::unix_target_table(kIfs, kFss);
  tq::UnixRecord rec = tq::parse_unix_record(kRecord);
  std::vector<DirectTarget> direct;
  for (const auto& t : table.targets) {
    DirectTarget d{};
    std::snprintf(d.path, sizeof d.path, "%s", tq::rrd_path(direct_dir, t.name).c_str());
    tq::ValuePair p = *tq::unix_target_values(rec, t.name);
    tq::OptionWords w = tq::parse_option_words(t.def.options);
    auto txt = [&](const std::optional<tq::TargetValue>& v) {
      return tq::rrd_value_text(tq::update_value_text(v, !w.gauge), w);
    };
    std::string vals = tq::rrd_update_text(0, txt(p.in), txt(p.out), w);
    std::snprintf(d.values, sizeof d.values, "%s", vals.substr(vals.find(':') + 1).c_str());
    direct.push_back(d);
  }

  // Interleaved, so that drift in the machine's load hits both alike.
  int failures = 0;
  double store_s = 0, direct_s = 0;
  for (int i = 1; i <= passes; ++i) {
    double c0 = cpu_seconds();
    ws.now = kBase + i * kStep;
    if (!tq::update_unix_rrd(kRecord, store_dir, kIfs, kFss, ws)) ++failures;
    double c1 = cpu_seconds();
    failures += direct_pass(direct.data(), static_cast<int>(direct.size()), kBase + i * kStep);
    double c2 = cpu_seconds();
    store_s += c1 - c0;
    direct_s += c2 - c1;
  }

  double store_ms = store_s * 1000 / passes;
  double direct_ms = direct_s * 1000 / passes;
  std::printf("targets per store: %zu, passes: %d, failures: %d\n", table.targets.size(), passes,
              failures);
  std::printf("update_unix_rrd:      %.3f ms CPU per host store\n", store_ms);
  std::printf("direct rrd_update_r:  %.3f ms CPU per host store\n", direct_ms);
  std::printf("ratio:                %.2f\n", direct_ms > 0 ? store_ms / direct_ms : 0.0);

  clean_up();
  const bool unwritten = tq::Log::get().failed();
  if (failures || unwritten)
    std::printf("FAILED: %d stores or updates failed%s\n", failures,
                unwritten ? ", RRD files not written" : "");
  return failures == 0 && !unwritten ? 0 : 1;
}
