// The one store of a record, which the host store, the database store and
// tqdbrrd share: the lines it says, and in what order, whatever befalls the
// record's files.
#include "common/store/recordstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/rrdcheck.h"

namespace {

constexpr long kT = 1700000100;

class RecordStoreTest : public ::testing::Test {
 protected:
  tqtest::ScratchDir dir;
  tqtest::LogCapture log{dir / "log"};
  tqtest::HeldDirs held;
  std::string files = dir / "db1";
  void SetUp() override { ASSERT_EQ(::mkdir(files.c_str(), 0755), 0); }
  static std::vector<tq::StoreTarget> targets() {
    tq::TargetDef gauge;
    gauge.maxbytes = 100;
    gauge.options = "gauge";
    return {{"a", gauge}, {"b", gauge}, {"c", gauge}};
  }
};

// The copies of this store said a record's too-many-fields WARNING before
// every target (tqdbrrd, the host store) or once (the database store), and
// not at all where the clock had gone back: the store says it once, first.
TEST_F(RecordStoreTest, SaysTheRecordsWarningOnceBeforeWhatBefallsItsFiles) {
  const std::string warning = "WARNING: prodbfilter: too many fields (85)";
  const struct {
    const char* name;
    int count;
    std::function<void(const std::string& dir)> before;  // what the files meet
    const char* unknown;                                   // a target the record lacks
    std::vector<std::string> lines;                        // after the WARNING, each a prefix
    tq::RecordStored stored;
    std::vector<long> last;  // each file's last update after the store; 0: none
  } cases[] = {
      {"all stored", 85, [](const std::string&) {}, "", {}, tq::RecordStored::Stored,
       {kT, kT, kT}},
      {"exact count: no warning", 83, [](const std::string&) {}, "", {},
       tq::RecordStored::Stored, {kT, kT, kT}},
      {"one file's name taken by a directory", 85,
       [](const std::string& d) { ::mkdir((d + "/b.rrd").c_str(), 0755); }, "",
       {"ERROR: could not create RRD file: "}, tq::RecordStored::Stored, {kT, 0, kT}},
      {"the clock went back", 85,
       [&](const std::string& d) {
         for (const char* n : {"a", "b", "c"})
           tqtest::update_rrd(d + "/" + n + ".rrd", targets()[0].def, "1", "1",
                              [] { tq::WriterSettings w; w.now = kT + 3600; return w; }());
       },
       "", {"ERROR: the clock went back: 3 of 3 RRD files in "},
       tq::RecordStored::ClockSetBack, {kT + 3600, kT + 3600, kT + 3600}},
      {"a target the record does not know", 85, [](const std::string&) {}, "b", {},
       tq::RecordStored::NoSuchTarget, {kT, 0, 0}},
  };
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string d = files + "/" + std::to_string(k++);
    ASSERT_EQ(::mkdir(d.c_str(), 0755), 0);
    c.before(d);
    log.clear();
    tq::WriterSettings ws;
    ws.now = kT;
    const tq::RecordOutcome out = tq::store_record(
        {.dir = d, .ws = held.in(d, ws)}, {.filter = "prodbfilter: ", .count = c.count, .expected = 83},
        targets(), [&](std::string_view t) -> std::optional<tq::ValuePair> {
          if (t == c.unknown) return std::nullopt;
          return tq::ValuePair{.in = 1.0, .out = 2.0};
        });
    EXPECT_EQ(out.stored, c.stored);
    EXPECT_EQ(out.target, c.unknown);
    const std::vector<std::string> m = log.messages();
    const size_t first = c.count > 83 ? 1 : 0;
    ASSERT_EQ(m.size(), first + c.lines.size()) << ::testing::PrintToString(m);
    if (first) {
      EXPECT_EQ(m[0], warning);
    }
    for (size_t i = 0; i < c.lines.size(); ++i)
      EXPECT_EQ(m[first + i].rfind(c.lines[i], 0), 0u) << m[first + i];
    const std::vector<std::string> paths = tq::target_files(d, targets());
    for (size_t i = 0; i < paths.size(); ++i) {
      struct stat st {};
      const bool file = ::stat(paths[i].c_str(), &st) == 0 && S_ISREG(st.st_mode);
      EXPECT_EQ(file ? tqtest::rrd_last_time(paths[i]) : 0, c.last[i]) << paths[i];
    }
  }
}

}  // namespace
