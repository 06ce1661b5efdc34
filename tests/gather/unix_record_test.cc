// The UNIX record line whole: one golden line that states every field in
// its place, the test builder that the other tests write records with, and
// the month file's caption line, which must caption each field once.
#include <gtest/gtest.h>

#include <string>

#include "common/store/monthfile.h"
#include "common/store/unixlayout.h"
#include "gather/core/unixrrd.h"
#include "gather/core/unixstats.h"
#include "tests/gather/unix_record_builder.h"
#include "tests/show/zone_fixture.h"

namespace {

constexpr long kT = 1700000000;  // 14/11/23 22:13:20 UTC

// Record dates are local time.
class UnixRecordLine : public ::testing::Test {
 protected:
  tq::show::testing::Zone zone_{"UTC"};
};

// Every value distinct, so that a value written in another's place shows.
const std::pair<tq::UnixValue, const char*> kValues[] = {
    {tq::kUptime, "3600"},     {tq::kUsers, "5"},          {tq::kLoadAvg1, "0.52"},
    {tq::kLoadAvg5, "0.61"},   {tq::kCpuUser, "12.50"},    {tq::kCpuSys, "3.25"},
    {tq::kCpuWio, "1.00"},     {tq::kCpuIdle, "83.25"},    {tq::kMemTotal, "4046844"},
    {tq::kMemFree, "1024000"}, {tq::kSwapTotal, "2097148"}, {tq::kSwapFree, "2000000"},
    {tq::kIoRead, "10.50"},    {tq::kIoWrite, "20.25"},    {tq::kPageIn, "101"},
    {tq::kPageOut, "102"},     {tq::kSwapIn, "103"},       {tq::kSwapOut, "104"},
    {tq::kNproc, "120"},       {tq::kCswtch, "900"},       {tq::kSemaphores, "0.5"},
    {tq::kMessages, "0.25"},
};

TEST_F(UnixRecordLine, GoldenLine) {
  ASSERT_EQ(std::size(kValues), static_cast<size_t>(tq::kUnixValueCount))
      << "kValues gives every record value a text: a value added to common/store/unixlayout.h "
         "needs one here and its place in the golden line";
  tq::UnixSample s;
  tqtest::UnixRecordBuilder built;
  for (const auto& [v, text] : kValues) {
    s.values[v] = text;
    built.set(v, text);
  }
  s.interfaces = {{"lo", "5:5:0:0"}, {"eth0", "10:20:1:2"}};
  s.filesystems = {{"/var", "200:50:20:5"}, {"/", "100:40:50:10"}};
  built.interfaces("eth0=10:20:1:2 lo=5:5:0:0").filesystems("/=100:40:50:10 /var=200:50:20:5");

  const std::string line = tq::format_unix_record(s, kT);
  EXPECT_EQ(line,
            "14/11/23,22:13:20,3600,5,0.52,0.61,12.50,3.25,1.00,83.25,4046844,1024000,2097148,"
            "2000000,10.50,20.25,101,102,103,104,120,900,0.5,0.25,"
            "eth0=10:20:1:2 lo=5:5:0:0,/=100:40:50:10 /var=200:50:20:5")
      << "the record line stated whole: a new value shows here in its place";
  // The builder that the other tests use writes what the gatherer writes.
  EXPECT_EQ(built.text(), line);
  EXPECT_EQ(tq::unix_field_count(line), tq::kUnixFields);
  // The store reads each value back from its own field.
  const tq::UnixRecord rec = tq::parse_unix_record(line);
  ASSERT_EQ(rec.count, tq::kUnixFields);
  for (const auto& [v, text] : kValues)
    EXPECT_EQ(rec.fields[tq::value_field(v)], text) << tq::kUnixValues[v].name;
}

// The month file's caption line names each field of the record once, the
// values by their captions in record order: a value added to the record
// but not to its captions would shift every caption after it.
TEST_F(UnixRecordLine, CaptionLineCaptionsEveryField) {
  for (const auto& t : tq::kOsTypes) {
    SCOPED_TRACE(t.word);
    const std::string header = tq::unix_csv_header(t.word, "web01", kT);
    const size_t b = header.find('\n') + 1;
    const std::string captions = header.substr(b + 2, header.find('\n', b) - b - 2);
    ASSERT_EQ(header.compare(b, 2, "# "), 0) << header;
    const auto f = tqtest::split_fields(captions);
    ASSERT_EQ(f.size(), static_cast<size_t>(tq::kUnixFields)) << captions;
    for (int i = 0; i < tq::kUnixValueCount; ++i) {
      const auto v = tq::UnixValue(i);
      std::string want = tq::kUnixValues[i].caption;
      if (const char* unit = tq::rate_unit(t.os, v)) want += std::string(" (") + unit + ")";
      EXPECT_EQ(f[tq::value_field(v)], want) << tq::kUnixValues[i].name;
    }
  }
}

}  // namespace
