// Small RRD files with known contents, made with the rrdtool program in the
// system's layout, and rrdtool's own fetch as the independent oracle.
#pragma once
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cgi_helpers.h"
#include "common/config/config.h"
#include "common/store/rrdstore.h"
#include "settings_fixture.h"
#include "show/graphs/readers.h"
#include "show/viewer.h"
#include "tests/support/fake_clock.h"

namespace tq::show::testing {

// Aligned to the 300-second step: Tue 14 Nov 2023 22:15:00 UTC.
inline constexpr long kT0 = 1700000100;
inline constexpr long kStep = 300;

inline std::string rrdtool(const std::vector<std::string>& args) {
  CgiResult r = run_program("/usr/bin/rrdtool", args, {{"TZ", "UTC"}, {"LC_ALL", "C"}});
  EXPECT_EQ(r.status, 0) << args.at(0) << ": " << r.err;
  return r.out;
}

// One sample per step: in and out as rrdtool update texts ("U" for none).
struct Sample {
  std::string in, out;
};

inline std::string num_text(double v) {
  std::ostringstream o;
  o.precision(17);
  o << v;
  return o.str();
}

// Creates `path` in the system's layout (one or two GAUGE data sources) at
// t0 and stores sample i at t0 + (i + 1) * kStep: one rrdtool reading its
// commands from standard input, not one a command.
inline void make_rrd(const std::string& path, bool two, const std::vector<Sample>& samples,
                     long t0 = kT0) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  TargetDef def;
  def.options = two ? "gauge" : "gauge,single_value";
  WriterSettings ws;
  const std::string quoted = "\"" + path + "\"";  // a test's names hold blanks, no quote
  std::string script = "create " + quoted;
  for (auto& a : rrd_create_args(def, ws, t0)) script += " " + a;
  for (std::size_t j = 0; j < samples.size(); ++j) {
    if (j % 400 == 0) script += "\nupdate " + quoted;
    script += " " + std::to_string(t0 + static_cast<long>(j + 1) * kStep) + ":" + samples[j].in;
    if (two) script += ":" + samples[j].out;
  }
  const CgiResult r =
      run_program("/usr/bin/rrdtool", {"-"}, {{"TZ", "UTC"}, {"LC_ALL", "C"}}, script + "\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("ERROR"), std::string::npos) << path << ": " << r.out << r.err;
}

inline std::vector<Sample> constant(int n, double in, std::optional<double> out = {}) {
  return std::vector<Sample>(n, Sample{num_text(in), out ? num_text(*out) : "U"});
}

// rrdtool's fetch of the same window: the rows it prints, oldest first.
struct OracleRows {
  std::vector<std::array<double, 2>> rows;
  std::size_t ds = 0;
};

inline OracleRows oracle_fetch(const std::string& path, const char* cf, const std::string& start) {
  long last = std::stol(rrdtool({"last", path}));
  std::string text =
      rrdtool({"fetch", path, cf, "-e", std::to_string(last - 5), "-s", start});
  std::istringstream in(text);
  OracleRows o;
  std::string line;
  std::getline(in, line);
  std::istringstream names(line);
  for (std::string n; names >> n;) ++o.ds;
  while (std::getline(in, line)) {
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::istringstream vals(line.substr(colon + 1));
    std::array<double, 2> row{NAN, NAN};
    std::string w;
    for (std::size_t c = 0; c < o.ds && vals >> w; ++c)
      if (c < 2) row[c] = std::strtod(w.c_str(), nullptr);
    o.rows.push_back(row);
  }
  return o;
}

// A file and how many of its data sources to read.
struct DsFile {
  std::string path;
  int ds = 1;
};

// rrdtool run with its clock stopped at `now` in the process's time zone.
// The clock is faked, not the end given: "now-8d" and "end-8d" after "-e"
// part across a change of daylight saving time, and the viewer takes
// rrdtool graph's "now".
inline CgiResult rrdtool_graph_at(long now, const std::vector<std::string>& args) {
  const char* tz = std::getenv("TZ");
  const CgiResult r = rrdtool_at(
      std::to_string(now), args,
      {{"TZ", tz ? tz : "UTC"}, {"LC_ALL", "C"}, {"PATH", "/usr/bin:/bin"}, tqtest::kEpochClock});
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

// The span rrdtool graph draws of `file` for "-s now<offset>" (`start` as
// the viewer writes it, "end-8d") at `now`: graphv's graph_start and
// graph_end.
inline std::pair<long, long> rrdtool_span(const std::string& file, const std::string& start,
                                          long now) {
  const CgiResult r = rrdtool_graph_at(
      now, {"graphv", "/dev/null", "-s", "now" + start.substr(3), "DEF:x=" + file + ":ds0:AVERAGE",
            "LINE1:x#000000"});
  auto field = [&](const std::string& name) {
    const std::size_t at = r.out.find(name + " = ");
    return at == std::string::npos ? -1L : std::stol(r.out.substr(at + name.size() + 3));
  };
  return {field("graph_start"), field("graph_end")};
}

// What rrdtool graph itself prints for "VDEF:v=x,AVERAGE" of each data source
// x of each file, drawn "-s now<offset> -w <width>" with its clock stopped
// at `now` in the process's time zone: the graph's Average, file by file,
// in data-source order. `start` is the offset as the viewer writes it
// ("end-33h"); nan gives the Unknown value.
inline std::vector<Value> rrdtool_averages(const std::vector<DsFile>& files,
                                           const std::string& start, long now, long width) {
  std::vector<std::string> args = {"graph", "/dev/null", "-w", std::to_string(width), "-s",
                                   "now" + start.substr(3)};
  std::size_t n = 0;
  for (const DsFile& f : files)
    for (int i = 0; i < f.ds; ++i, ++n) {
      const std::string v = std::to_string(n);
      args.insert(args.end(), {"DEF:x" + v + "=" + f.path + ":ds" + std::to_string(i) + ":AVERAGE",
                               "VDEF:v" + v + "=x" + v + ",AVERAGE", "PRINT:v" + v + ":%.17lg"});
    }
  const CgiResult r = rrdtool_graph_at(now, args);
  std::istringstream in(r.out);
  std::string line;
  std::getline(in, line);  // the image's size
  std::vector<Value> v;
  while (std::getline(in, line)) {
    const double x = std::strtod(line.c_str(), nullptr);
    v.push_back(std::isnan(x) ? Value() : Value(x));
  }
  EXPECT_EQ(v.size(), n) << r.out << r.err;
  v.resize(n);
  return v;
}

// The window of a graph of the default width drawn 5 seconds after the
// fixture's n-th sample.
inline GraphWindow window_after(int n, std::string_view start, long width = 388) {
  return graph_window(start, kT0 + n * kStep + 5, width);
}

// A statistics tree in a fresh directory, set as the viewer's statdir.
class StatTree : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tq-stats-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    viewer().settings = compute_settings(Config(), dir_);
    viewer().settings.tqstats = dir_ + "/stats";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  // Makes the statistic's file and returns it.
  RrdFile make(const std::string& host, const std::string& service, const std::string& page,
               bool two, const std::vector<Sample>& samples) {
    RrdFile f = stat_file(host, service, page);
    make_rrd(f.path(), two, samples);
    return f;
  }
  std::string dir_;
  SettingsGuard guard_;
};

// Values compare as rrdtool prints them: eleven significant digits.
inline bool same_value(const Value& a, const Value& b) {
  if (!a || !b) return !a && !b;
  return std::fabs(*a - *b) <= 1e-9 * std::max(1.0, std::fabs(*b));
}

inline std::string show(const ValueList& v) {
  std::string s;
  for (const auto& x : v) s += (x ? num_text(*x) : std::string("U")) + " ";
  return s;
}

inline bool same_list(const ValueList& a, const ValueList& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_value(a[i], b[i])) return false;
  return true;
}

inline constexpr std::nullopt_t U = std::nullopt;

}  // namespace tq::show::testing
