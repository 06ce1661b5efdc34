// The database tables that must agree: the store table (common/store/dbtargets.cc)
// that the gatherers and tqdbrrd write by, the viewer's page registry, the
// combined pages and the database index page. Each test is a fault that a
// change to one of them alone would make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <set>
#include <string>

#include "common/store/dbtargets.h"
#include "common/store/rrdstore.h"
#include "db_pages_fixture.h"
#include "show/graphs/combined.h"
#include "show/registry.h"
#include "tests/common/rrdcheck.h"
#include "tests/support/listener.h"

namespace tq::show {
namespace {

bool is_stored(const std::string& name) {
  for (const auto& row : db_target_table(DbVariant::Gather))
    if (row.name == name) return true;
  return false;
}

std::set<std::string> db_keys() {
  const std::vector<std::string> k = db_page_keys();
  return {k.begin(), k.end()};
}

// A target that the gatherers store but the viewer has no page for is
// written and never shown.
TEST(DbTables, EveryStoredTargetHasAGraphPage) {
  for (const auto& row : db_target_table(DbVariant::Gather)) {
    SCOPED_TRACE(row.name);
    std::optional<PageRecord> p = db_page_parameters(row.name);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->title.empty());
    EXPECT_FALSE(is_live_report_key(row.name));
    EXPECT_FALSE(p->multi_rrd);
  }
}

// A page row for a file that nothing writes shows an error forever; a
// combined page that reads a file nothing writes draws an empty series.
TEST(DbTables, EveryPageRowIsStoredCombinedOrLive) {
  for (const std::string& key : db_page_keys()) {
    SCOPED_TRACE(key);
    const combined::Page* c = combined::find(key);
    EXPECT_EQ(is_stored(key) + (c != nullptr) + is_live_report_key(key), 1);
    if (!c) continue;
    EXPECT_TRUE(c->database);
    EXPECT_TRUE(db_page_parameters(key)->multi_rrd);
    for (const std::string& f : combined_files(key)) EXPECT_TRUE(is_stored(f)) << f;
  }
  // The host's combined page reads files of its own registry.
  const Config host;
  const std::vector<std::string> host_keys = host_page_keys(read_host_settings(host, "h"));
  for (const combined::Page& c : combined::pages()) {
    if (c.database) continue;
    EXPECT_TRUE(host_page_parameters(read_host_settings(host, "h"), c.key)->multi_rrd) << c.key;
    for (const std::string& f : combined_files(c.key))
      EXPECT_NE(std::find(host_keys.begin(), host_keys.end(), f), host_keys.end()) << f;
  }
}

double info_number(const std::map<std::string, std::string>& info, const std::string& key) {
  auto it = info.find(key);
  return it == info.end() ? NAN : std::strtod(it->second.c_str(), nullptr);
}

// The file as the gatherers and tqdbrrd write it, read back with rrdtool,
// against what the page draws from it: a page that draws a second series
// from a file with one data source fails to draw; limit lines and maxima
// that differ from the file's show values the file never holds.
TEST(DbTables, StoredFileIsTheFileItsPageDraws) {
  tqtest::ScratchDir dir;
  for (WriterVariant w : {WriterVariant::Gather, WriterVariant::Tool}) {
    const DbVariant v = w == WriterVariant::Tool ? DbVariant::Tool : DbVariant::Gather;
    for (const auto& row : db_target_table(v)) {
      SCOPED_TRACE(row.name + (v == DbVariant::Tool ? " (tqdbrrd)" : " (tqgather)"));
      const std::string file = dir / (row.name + (v == DbVariant::Tool ? ".tool" : ".gather"));
      WriterSettings ws;
      ws.now = 1700000100;
      ws.variant = w;
      ASSERT_EQ(tqtest::update_rrd(file, spread_maxima(row.def), "1", "2", ws), StoreResult::Stored);
      const auto info = tqtest::rrd_info(file);
      const PageRecord page = db_page_parameters(row.name).value();

      const bool one_series = page.has_option("single_value");
      EXPECT_EQ(info.count("ds[ds1].type"), one_series ? 0u : 1u);
      const std::string type = page.has_option("gauge") ? "GAUGE" : "COUNTER";
      EXPECT_EQ(info.at("ds[ds0].type"), type);
      if (!one_series) {
        EXPECT_EQ(info.at("ds[ds1].type"), type);
      }

      // The limits the graph draws (add_limit_lines spreads maxbytes alike).
      const double max1 = static_cast<double>(page.maxbytes1.value_or(page.maxbytes.value_or(0)));
      const double max2 = static_cast<double>(page.maxbytes2.value_or(page.maxbytes.value_or(0)));
      EXPECT_DOUBLE_EQ(info_number(info, "ds[ds0].max"), max1);
      if (!one_series) {
        EXPECT_DOUBLE_EQ(info_number(info, "ds[ds1].max"), max2);
      }
    }
  }
}

// A page missing from the index page cannot be reached; a link to a key
// without a row gives the not-found page.
TEST(DbTables, IndexPageLinksEveryPageRowOnce) {
  tqtest::Listener broker;  // the broker answers: the live reports are linked too
  const std::string s = broker.word();
  testing::DbHome h("[localhost]\nostype=linux\n[localhost:" + s + "]\n");
  h.store("localhost", s, "dbuptime", "60", "");
  const std::string body = h.body("host=localhost&service=" + s);
  const std::regex link("href=\"/trelvix\\?host=localhost&service=" + s + "&page=([^\"&]+)\"");
  std::multiset<std::string> linked;
  for (std::sregex_iterator it(body.begin(), body.end(), link), end; it != end; ++it)
    linked.insert((*it)[1]);
  const std::set<std::string> keys = db_keys();
  EXPECT_EQ(std::set<std::string>(linked.begin(), linked.end()), keys);
  for (const std::string& k : keys) EXPECT_EQ(linked.count(k), 1u) << k;
}

}  // namespace
}  // namespace tq::show
