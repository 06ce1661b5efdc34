// Fixtures for the host page tests: a test home with RRD files written by
// rrdtool (an outside writer), loopback ports that answer or refuse, and a
// configuration built per test.
#pragma once
#include <netinet/in.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "cgi_helpers.h"
#include "tests/support/listener.h"

namespace tq::show::testing {

// A file with data sources ds0 (and ds1) holding `in` (and `out`) at every
// 300-second step of the last four hours, so the latest row is known.
inline void make_rrd(const std::string& path, double in, std::optional<double> out = {}) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const long step = 300;
  const long end = std::time(nullptr) / step * step;
  const long start = end - 4 * 3600;
  std::vector<std::string> create = {"create", path, "--start", std::to_string(start - step),
                                     "--step", std::to_string(step),
                                     "DS:ds0:GAUGE:600:U:U"};
  if (out) create.push_back("DS:ds1:GAUGE:600:U:U");
  for (const char* cf : {"AVERAGE", "MAX"}) {
    create.push_back(std::string("RRA:") + cf + ":0.5:1:600");
    create.push_back(std::string("RRA:") + cf + ":0.5:6:700");
  }
  run_program("/usr/bin/rrdtool", create, {});
  std::vector<std::string> update = {"update", path};
  for (long t = start; t <= end; t += step) {
    std::string v = std::to_string(t) + ":" + std::to_string(in);
    if (out) v += ":" + std::to_string(*out);
    update.push_back(v);
  }
  run_program("/usr/bin/rrdtool", update, {});
}

// Count of occurrences of `what` in `text`.
inline std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + what.size()))
    ++n;
  return n;
}

}  // namespace tq::show::testing
