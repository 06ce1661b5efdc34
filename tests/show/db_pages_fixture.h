// A viewer home with one database service on this machine: its
// configuration, RRD files written by the system's own writer with an hour
// of history, and requests run through the built program.
#pragma once
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "cgi_helpers.h"
#include "common/store/dbtargets.h"
#include "common/store/rrdstore.h"
#include "tests/common/rrdcheck.h"

namespace tq::show::testing {

// The last update of every fixture file: a step boundary a few minutes back.
inline long fixture_time() {
  static const long t = (static_cast<long>(std::time(nullptr)) / 300) * 300 - 600;
  return t;
}

class DbHome {
 public:
  // `sections` follows a [:system:] section that sets the flag directory.
  explicit DbHome(const std::string& sections) : home_("") {
    home_.write("trelvix.ini", "[:system:]\nflagdir=" + home_.flags() + "\n" + sections);
  }
  const TestHome& home() const { return home_; }
  std::string stats() const { return home_.dir() + "/stats"; }

  // Writes an hour of constant (in, out) to <stats>/<host>/<service>/<name>.rrd
  // with the layout the gatherers give that database target; `options`
  // replaces the target's option words when not empty.
  void store(const std::string& host, const std::string& service, const std::string& name,
             const std::string& in, const std::string& out, const std::string& options = "") {
    for (long t = fixture_time() - 3600; t <= fixture_time(); t += 300)
      store_at(host, service, name, in, out, t, options);
  }

  // Writes an hour of counters rising `in` and `out` a second (`out` empty:
  // the target's one data source) to the file of a counter target.
  void store_rising(const std::string& host, const std::string& service, const std::string& name,
                    long long in, std::optional<long long> out) {
    const long t0 = fixture_time() - 3600;
    for (long t = t0; t <= fixture_time(); t += 300) {
      const long long s = t - t0;
      store_at(host, service, name, std::to_string(in * s), out ? std::to_string(*out * s) : "", t);
    }
  }

  CgiResult get(const std::string& query) const { return home_.get(query); }
  // The body of a response, with the header block checked to be there.
  std::string body(const std::string& query) const {
    CgiResult r = get(query);
    EXPECT_EQ(r.status, 0) << query << r.err;
    auto [head, body] = split_response(r.out);
    EXPECT_NE(head.find("Content-Type: text/html"), std::string::npos) << query;
    return body;
  }

 private:
  // One update at time t, with the layout the gatherers give the target.
  void store_at(const std::string& host, const std::string& service, const std::string& name,
                const std::string& in, const std::string& out, long t,
                const std::string& options = "") {
    TargetDef def;
    for (const auto& row : db_target_table(DbVariant::Gather))
      if (row.name == name) def = spread_maxima(row.def);
    if (!options.empty()) def.options = options;
    std::string dir = stats() + "/" + host + "/" + service;
    std::filesystem::create_directories(dir);
    WriterSettings ws;
    ws.now = t;
    ASSERT_EQ(tqtest::update_rrd(dir + "/" + name + ".rrd", def, in, out, ws), StoreResult::Stored) << name;
  }

  TestHome home_;
};

inline std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

inline bool holds(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

}  // namespace tq::show::testing
