// For the graph benchmark: fills <statdir>/h1/load.rrd with three days of
// samples in the gatherers' layout, then prints the daily graph's argument
// list of that file, one word per line, exactly as tqshow hands it to librrd.
//
// usage: bench_graph_args <statdir>
#include <fcntl.h>
#include <rrd.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "common/config/config.h"
#include "common/fd.h"
#include "common/store/rrdstore.h"
#include "show/graphs/graph.h"

int main(int argc, char** argv) {
  using namespace tq;
  using namespace tq::show;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <statdir>\n", argv[0]);
    return 2;
  }
  const std::string statdir = argv[1], file = statdir + "/h1/load.rrd";
  const long now = std::time(nullptr), span = 3 * 86400;
  std::filesystem::create_directories(statdir + "/h1");
  TargetDef def;
  def.options = "gauge";
  WriterSettings ws;
  ws.now = now - span;
  // Held open, as a pass holds a host's directory for its store.
  const Fd held(::open((statdir + "/h1").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ws.dir_fd = held.get();
  if (update_rrd(file, def, "U", "U", ws) != StoreResult::Stored) return 1;
  std::vector<std::string> rows;
  for (long t = now - span + 300; t < now; t += 300) {
    double v = 2 + std::sin(static_cast<double>(t) / 9000.0);
    rows.push_back(std::to_string(t) + ":" + std::to_string(v) + ":" + std::to_string(v * 1.3));
  }
  for (std::size_t i = 0; i < rows.size(); i += 400) {
    std::vector<const char*> a;
    for (std::size_t j = i; j < rows.size() && j < i + 400; ++j) a.push_back(rows[j].c_str());
    rrd_clear_error();
    if (rrd_update_r(file.c_str(), nullptr, static_cast<int>(a.size()), a.data()) != 0) {
      std::fprintf(stderr, "update failed: %s\n", rrd_get_error());
      return 1;
    }
  }
  ViewerSettings s = compute_settings(Config{}, "/");
  s.tqstats = statdir;
  auto rec = host_page_parameters(read_host_settings(Config{}, "h1"), "load");
  graph::Plan p = graph::plan_for_record("h1", "", "load", "daily", rec, s, now);
  if (!p.error.empty()) return 1;
  for (const auto& w : graph::librrd_args(p.args)) std::printf("%s\n", w.c_str());
  return 0;
}
