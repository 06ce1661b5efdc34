// The host tables that must agree: the gatherer's target table
// (gather/core/unixrrd.h), the viewer's host registry, the host index page
// and the values each OS type's commands give (common/store/unixlayout.h). Each
// test is a fault that a change to one of them alone would make.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "common/compiler_bugs.h"
#include "common/config/config.h"
#include "common/log/log.h"
#include "common/proc/remote.h"
#include "common/store/rrdstore.h"
#include "common/store/unixlayout.h"
#include "gather/core/unixrrd.h"
#include "gather/core/unixstats.h"
#include "show/graphs/combined.h"
#include "show/registry.h"
#include "tests/common/rrdcheck.h"
#include "tests/gather/unix_record_builder.h"
#include "tests/show/cgi_helpers.h"

namespace tq {
namespace {

// Names of every kind the gatherer forms targets from: an alias, a mount
// point below another, the root.
constexpr char kIfs[] = "eth0 eth0:1";
constexpr char kFss[] = "/ /usr/local";

Config host_config(const std::string& os) {
  ReadResult r = parse_config_text(
      "[h]\nostype=" + os + "\nifs=" + kIfs + "\nfss=" + kFss + "\n", "trelvix.ini");
  EXPECT_TRUE(r.errors.empty());
  return r.config.value_or(Config{});
}

// The lists as the gatherer reads them, from the section the viewer reads.
const HostSettings& host_lists() {
  static const HostSettings h = read_host_settings(host_config("linux"), "h");
  return h;
}

std::set<std::string> stored_names() {
  std::set<std::string> names;
  for (const auto& t : unix_target_table(host_lists().ifs.items, host_lists().fss.items).targets)
    names.insert(t.name);
  return names;
}

const UnixFixedTarget* fixed_target(const std::string& name) {
  for (const auto& t : kUnixFixedTargets)
    if (name == t.name) return &t;
  return nullptr;
}

// A fixed target has something to show on an OS type that gives one of the
// values it reads; the interface sums read no value of their own.
bool shown_on(const UnixFixedTarget& t, Os os) {
  bool reads_any = false, given = false;
  for (int i = 0; i < kUnixValueCount; ++i) {
    if (!unix_target_reads(t, UnixValue(i))) continue;
    reads_any = true;
    given = given || os_gives(os, UnixValue(i));
  }
  return !reads_any || given;
}

// A target that the gatherer stores but the viewer has no page for is
// written and never shown; a page for a file nothing writes shows an error
// forever, and a combined page over such a file draws an empty series.
TEST(HostTables, StoredTargetsAndPageRowsAgree) {
  const Config cfg = host_config("linux");
  const std::set<std::string> stored = stored_names();
  for (const std::string& name : stored) {
    SCOPED_TRACE(name);
    std::optional<show::PageRecord> p = show::host_page_parameters(read_host_settings(cfg, "h"), name);
    ASSERT_TRUE(p);
    EXPECT_FALSE(p->title.empty());
    EXPECT_FALSE(show::is_live_report_key(name));
    EXPECT_FALSE(p->multi_rrd);
  }
  const std::vector<std::string> keys = show::host_page_keys(read_host_settings(cfg, "h"));
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const show::combined::Page* c = show::combined::find(key);
    const bool combined = c && !c->database;
    EXPECT_EQ(stored.count(key) + combined + show::is_live_report_key(key), 1u);
    if (!combined) continue;
    EXPECT_TRUE(show::host_page_parameters(read_host_settings(cfg, "h"), key)->multi_rrd);
    for (const std::string& f : show::combined_files(key)) EXPECT_EQ(stored.count(f), 1u) << f;
  }
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
}

// Where a page draws its limits from the file's maxima, a maximum that is
// not the file's shows values the file can never hold. These pages draw
// limits of their own.
struct OwnLimit {
  const char* page;
  int ds;
  double page_max, file_max;
};
constexpr OwnLimit kOwnLimits[] = {
    {"load", 0, 256, 1000},
    {"load", 1, 256, 1000},
    {"io", 1, 50000, 9000},
};

// The file as the gatherer writes it, read back with rrdtool, against the
// page that draws it: a second series from a one-source file fails to
// draw, a GAUGE drawn as a rate (or the other way) shows nonsense.
TEST(HostTables, StoredFileIsTheFileItsPageDraws) {
  tqtest::ScratchDir dir;
  const std::string hostdir = dir / "h";
  std::filesystem::create_directories(hostdir);
  WriterSettings ws;
  ws.now = 1700000000;
  const std::string record =
      tqtest::UnixRecordBuilder().set_all("1").interfaces("eth0=1:1:1:1").text();
  tqtest::HeldDirs held;
  ASSERT_TRUE(update_unix_rrd(record, hostdir, host_lists().ifs.items, host_lists().fss.items,
                              held.in(hostdir, ws)));
  const Config cfg = host_config("linux");
  for (const std::string& name : stored_names()) {
    SCOPED_TRACE(name);
    const auto info = tqtest::rrd_info(hostdir + "/" + name + ".rrd");
    ASSERT_FALSE(info.empty());
    const show::PageRecord page = show::host_page_parameters(read_host_settings(cfg, "h"), name).value();
    const bool one_series = page.has_option("single_value");
    EXPECT_EQ(info.count("ds[ds1].type"), one_series ? 0u : 1u);
    const std::string type = page.has_option("gauge") ? "GAUGE" : "COUNTER";
    for (int ds = 0; ds < (one_series ? 1 : 2); ++ds) {
      const std::string key = "ds[ds" + std::to_string(ds) + "].";
      EXPECT_EQ(info.at(key + "type"), type) << ds;
      const std::optional<long long> m = ds == 0 ? page.maxbytes1 : page.maxbytes2;
      double page_max = static_cast<double>(m.value_or(page.maxbytes.value_or(0)));
      const double file_max = std::strtod(info.at(key + "max").c_str(), nullptr);
      for (const OwnLimit& own : kOwnLimits) {
        if (name != own.page || ds != own.ds) continue;
        // Stated here once; a change to either side shows.
        EXPECT_EQ(page_max, own.page_max);
        EXPECT_EQ(file_max, own.file_max);
        page_max = file_max;
      }
      EXPECT_EQ(file_max, page_max) << ds;
    }
  }
}

// Keys linked from the host index page, "%25" read back as "%".
std::multiset<std::string> linked_keys(const std::string& body, const std::string& host) {
  const std::regex link("href=\"/trelvix\\?host=" + host + "&page=([^\"&]+)\"");
  std::multiset<std::string> keys;
  for (std::sregex_iterator it(body.begin(), body.end(), link), end; it != end; ++it) {
    std::string k = (*it)[1];
    TQ_GCC_PR105329_BEGIN
    for (size_t p; (p = k.find("%25")) != std::string::npos;) k.replace(p, 3, "%");
    TQ_GCC_PR105329_END
    keys.insert(k);
  }
  return keys;
}

// Every page of the registry is linked from the host index once, but for
// a statistic made only of values that the host's OS type does not give; a
// page missing from the index cannot be reached.
TEST(HostTables, IndexLinksEveryPageOnceWhereItsValuesAreGiven) {
  show::testing::TestHome home("");
  const std::string hostdir = home.dir() + "/stats/localhost";
  std::filesystem::create_directories(hostdir);
  WriterSettings ws;
  ws.now = std::time(nullptr);
  tqtest::HeldDirs held;
  ASSERT_TRUE(update_unix_rrd(tqtest::UnixRecordBuilder().set_all("1").text(), hostdir,
                              host_lists().ifs.items, host_lists().fss.items,
                              held.in(hostdir, ws)));
  for (const auto& t : kOsTypes) {
    SCOPED_TRACE(t.word);
    home.write("trelvix.ini", "[:system:]\nflagdir=" + home.dir() + "/flags\nUNIX_info=yes\n" +
                                  "[localhost]\nostype=" + t.word + "\nifs=" + kIfs +
                                  "\nfss=" + kFss + "\n");
    const show::testing::CgiResult r = home.get("host=localhost");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::multiset<std::string> linked = linked_keys(r.out, "localhost");
    const Config cfg = host_config(t.word);
    std::set<std::string> want;
    for (const std::string& key : show::host_page_keys(read_host_settings(cfg, "h"))) {
      const UnixFixedTarget* f = fixed_target(key);
      if (!f || shown_on(*f, t.os)) want.insert(key);
    }
    EXPECT_EQ(std::set<std::string>(linked.begin(), linked.end()), want);
    for (const std::string& k : want) EXPECT_EQ(linked.count(k), 1u) << k;
  }
}

// The values that an OS type does not give are stated once; its commands
// (run through the fake remote shell on captured outputs) must leave
// exactly those empty and fill every other value.
TEST(HostTables, CommandsGiveTheValuesTheirTypeStates) {
  namespace fs = std::filesystem;
  tqtest::ScratchDir dir;
  const std::string saved_log = Log::get().file;
  Log::get().file = dir / "trelvix.log";
  for (const auto& t : kOsTypes) {
    SCOPED_TRACE(t.word);
    // The captured outputs of the type, and a process list where the type
    // has none captured: every command then answers.
    const std::string outputs = dir / t.word;
    fs::copy(std::string(TQ_FIXTURES) + "/" + t.word, outputs, fs::copy_options::recursive);
    fs::copy_file(std::string(TQ_FIXTURES) + "/solaris/ps_e.txt", outputs + "/usr_bin_ps_-e",
                  fs::copy_options::skip_existing);
    const std::string shell =
        std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh --dir " + outputs;
    const PrefixOutcome prefix = remote_prefix(shell, "", "h1", "", nullptr);
    ASSERT_TRUE(prefix.ok()) << prefix.error;
    // Linux works out its rates over the seconds between its readings.
    long now = 1700000000;
    const std::optional<UnixSample> s =
        collect_unix_sample(OsType(t.word), prefix.prefix, 2, [&] { return now += 10; });
    ASSERT_TRUE(s);
    for (int i = 0; i < kUnixValueCount; ++i) {
      const bool filled = s->values[i] && !s->values[i]->empty();
      EXPECT_EQ(filled, os_gives(t.os, UnixValue(i))) << kUnixValues[i].name;
    }
  }
  Log::get().file = saved_log;
}

}  // namespace
}  // namespace tq
