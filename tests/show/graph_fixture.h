// RRD files of the gatherers' layout filled with known values, for the
// graph and layout tests.
#pragma once
#include <rrd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "common/store/rrdstore.h"
#include "tests/common/rrdcheck.h"

namespace tq::show::testing {

// Creates `path` (and its directory) and stores a sample every 300 s from
// now - span up to now - 300: in = base + 10·sin, out = in / 2 (single
// source: in only). False when librrd refused.
inline bool fill_rrd(const std::string& path, long now, long span, double base = 50,
                     bool single = false) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  TargetDef def;
  def.options = single ? "gauge,single_value" : "gauge";
  WriterSettings ws;
  ws.now = now - span;
  if (tqtest::update_rrd(path, def, "U", "U", ws) != StoreResult::Stored) return false;
  std::vector<std::string> rows;
  for (long t = now - span + 300; t < now; t += 300) {
    double v = base + 10 * std::sin(static_cast<double>(t) / 20000.0);
    std::string row = std::to_string(t) + ":" + std::to_string(v);
    if (!single) row += ":" + std::to_string(v / 2);
    rows.push_back(row);
  }
  for (std::size_t i = 0; i < rows.size(); i += 400) {
    std::vector<const char*> argv;
    for (std::size_t j = i; j < rows.size() && j < i + 400; ++j) argv.push_back(rows[j].c_str());
    rrd_clear_error();
    if (rrd_update_r(path.c_str(), nullptr, static_cast<int>(argv.size()), argv.data()) != 0)
      return false;
  }
  return true;
}

// Width and height of a GIF, or {0, 0} when the data is no GIF.
inline std::pair<int, int> gif_size(const std::string& data) {
  if (data.size() < 10 || (data.compare(0, 6, "GIF87a") != 0 && data.compare(0, 6, "GIF89a") != 0))
    return {0, 0};
  auto u16 = [&](std::size_t i) {
    return static_cast<unsigned char>(data[i]) | (static_cast<unsigned char>(data[i + 1]) << 8);
  };
  return {u16(6), u16(8)};
}

}  // namespace tq::show::testing
