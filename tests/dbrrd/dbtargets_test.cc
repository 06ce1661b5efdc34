/*
 * Checks how a comma-separated database statistics record becomes the in and out values of each
 * database target, and how those values become the text of an RRD update. Most tests build a
 * record with DbRecordBuilder, parse it, ask for one target's pair and compare it with a row of a
 * table, where NAN stands for a missing value. The rows run against two variants, Gather and Tool,
 * which share target names and order but differ in an option word and in how a negative logical
 * read count is treated. Other tests cover field counting, number parsing, exact 64-bit counters
 * and the messages for records of the wrong length.
 */
#include "common/store/dbtargets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "common/text/numbers.h"
#include "tests/dbrrd/record_builder.h"

using tq::DbVariant;
using tqtest::DbRecordBuilder;

namespace {

constexpr double U = NAN;  // no value

// One row of the by-index table: the target's name and the two values it must give. U in either
// place means that value must be absent, not zero.
struct Expected {
  const char* target;
  double in, out;
};

// A counter reading as its nearest double, for comparing with the tables.
double number(const tq::TargetValue& v) {
  // The cast works for whichever type the variant holds, but a count above 2^53 may round:
  // 18446744073709551615 becomes 2^64. Exact digits are therefore checked in
  // FieldsReadAsTheirNumbers and ValueTexts, not through this helper.
  return std::visit([](auto x) { return static_cast<double>(x); }, v);
}

// Compares both halves of a pair. NAN is tested with isnan because it equals nothing, itself
// included. A failed ASSERT leaves only this function, so the caller's loop goes on to its next
// row, though the out half of this one is then not looked at.
void expect_pair(const tq::ValuePair& p, double in, double out, const std::string& what) {
  if (std::isnan(in)) {
    EXPECT_FALSE(p.in.has_value()) << what << " in";
  } else {
    ASSERT_TRUE(p.in.has_value()) << what << " in";
    EXPECT_DOUBLE_EQ(number(*p.in), in) << what << " in";
  }
  if (std::isnan(out)) {
    EXPECT_FALSE(p.out.has_value()) << what << " out";
  } else {
    ASSERT_TRUE(p.out.has_value()) << what << " out";
    EXPECT_DOUBLE_EQ(number(*p.out), out) << what << " out";
  }
}

// Parses the record and looks the target up in one go. An unknown target is reported with EXPECT,
// since ASSERT cannot be used in a function that returns a value, and an empty pair is returned so
// that the caller never reads an empty optional.
tq::ValuePair values(const std::string& record, const std::string& target,
                       DbVariant v = DbVariant::Tool) {
  auto rec = tq::parse_db_record(record);
  auto p = tq::db_target_values(rec, target, v);
  EXPECT_TRUE(p.has_value()) << target;
  return p.value_or(tq::ValuePair{});
}

// Field i holds i, so each target shows which positions it read.
const Expected kByIndex[] = {
    {"activity", 35, 36},
    {"aiextnum", 16, U},
    {"aiio", 34, U},
    {"aisize", 15 * 1024, U},
    {"aiw", 49, 48.0 / 47 * 100},
    {"aiwait", 72, 73},
    {"apw", 43, 42.0 / 41 * 100},
    {"biio", 31, 32},
    {"bisize", 11 * 1024, U},
    {"biw", 46, 45.0 / 44 * 100},
    {"biwait", 70, 71},
    {"cachebufs", 21, 20},
    {"cachehits", 24, 100 - (23.0 / 22) * 100},
    {"checkpoint", 57, 56},
    {"dataio", 63, 64},
    {"dbio", 27, 28},
    {"dbread", 63, 65},
    {"dbremc", 6, 7},
    {"dbself", 5, 7},
    {"dbserver", 7, 6},
    {"dbsize", -191488, 139264},
    {"dbuptime", 2, U},
    {"dbusers", 3, 7},
    {"dbwrite", 64, 66},
    {"indexc", 67, U},
    {"indexd", 68, U},
    {"indexf", 69, U},
    {"indexio", 65, 66},
    {"locktable", 59, 58},
    {"naiw", 52, U},
    {"napw", 50, U},
    {"nbiw", 51, U},
    {"recc", 38, U},
    {"recd", 40, U},
    {"recr", 37, U},
    {"recu", 39, U},
    {"recwait", 62, U},
};

// With field i holding i, a wrong position shows as a wrong number. dbusers gives 3 and 3 + 4 = 7;
// cachehits gives field 24 and 100 - 23/22 * 100; dbsize gives (8 - 19) * 17 * 1024 = -191488, 19
// being its empty and free fields together, and 8 * 17 * 1024 = 139264. The numbers are all
// positive, so the variants' different treatment of a negative logical read count plays no part
// and both must agree.
TEST(DbTargets, EveryTargetReadsItsPositions) {
  const std::string rec = DbRecordBuilder::by_index().text();
  // The table must have as many rows as there are targets, so a target added without a row here
  // fails at once.
  ASSERT_EQ(std::size(kByIndex), tq::db_target_table(DbVariant::Gather).size());
  for (DbVariant v : {DbVariant::Gather, DbVariant::Tool})
    for (const auto& e : kByIndex) expect_pair(values(rec, e.target, v), e.in, e.out, e.target);
}

// Walks the two variants' tables side by side. The sizes are asserted first because one index
// serves both tables and kByIndex.
TEST(DbTargets, TableOrderOptionsAndMaxima) {
  const auto& gather = tq::db_target_table(DbVariant::Gather);
  const auto& tool = tq::db_target_table(DbVariant::Tool);
  ASSERT_EQ(gather.size(), std::size(kByIndex));
  ASSERT_EQ(tool.size(), gather.size());
  int single = 0, integer = 0, counter = 0;
  for (size_t i = 0; i < gather.size(); ++i) {
    EXPECT_EQ(gather[i].name, kByIndex[i].target) << "store order";
    EXPECT_EQ(tool[i].name, gather[i].name);
    const std::string& go = gather[i].def.options;
    const std::string& to = tool[i].def.options;
    bool sv = go.find("single_value") != std::string::npos;
    // The same property is spelled single_value in the Gather table and single_source in the Tool
    // table, and neither word may appear in the other's options.
    EXPECT_EQ(sv, to.find("single_source") != std::string::npos) << gather[i].name;
    EXPECT_EQ(go.find("single_source"), std::string::npos);
    EXPECT_EQ(to.find("single_value"), std::string::npos);
    single += sv;
    integer += go.find("integer") != std::string::npos;
    counter += tq::is_counter_options(go);
    // A single-source target never has an out value.
    if (sv) {
      EXPECT_TRUE(std::isnan(kByIndex[i].out)) << gather[i].name;
    }
  }
  // Sixteen is also the number of kByIndex rows with U as their out value, so together with the
  // check in the loop each such row belongs to a single-source target and the other way round.
  EXPECT_EQ(single, 16);
  EXPECT_EQ(integer, 15);
  EXPECT_EQ(counter, 3);

  // Maxima are read after spread_maxima: dbuptime then has one limit for both values, while
  // activity has two different ones. Indexing the map with a name it lacks makes a default entry,
  // so a missing target shows as a failed comparison.
  std::map<std::string, tq::TargetDef> by_name;
  for (const auto& r : tool) by_name[r.name] = tq::spread_maxima(r.def);
  EXPECT_EQ(by_name["dbuptime"].maxbytes1, 450000000);
  EXPECT_EQ(by_name["dbuptime"].maxbytes2, 450000000);
  EXPECT_EQ(by_name["activity"].maxbytes1, 200000);
  EXPECT_EQ(by_name["activity"].maxbytes2, 100000);
  EXPECT_EQ(by_name["dbsize"].maxbytes1, 100100000000000.0);
  EXPECT_EQ(by_name["bisize"].maxbytes1, 40400000000000.0);
  EXPECT_EQ(by_name["aisize"].maxbytes1, 20200000000000.0);
  EXPECT_EQ(by_name["recwait"].options, "perminute,single_source");
  EXPECT_EQ(by_name["dbusers"].options, "gauge,integer");
}

// Names must match exactly, case and trailing space included. The empty name and "zzz" sort before
// and after every name in the table, which tries both ends of a lookup.
TEST(DbTargets, UnknownNamesGiveNoPair) {
  const auto rec = tq::parse_db_record(DbRecordBuilder().text());
  for (const char* name : {"DBUSERS", "load", "", "dbusers ", "zzz"})
    EXPECT_FALSE(tq::db_target_values(rec, name, DbVariant::Gather).has_value()) << name;
}

// The count runs up to the last field that is not empty: trailing commas add nothing, an empty
// field in the middle counts ("1,,3" is 3), and a lone blank counts as a field.
TEST(DbTargets, FieldCount) {
  const std::string full = DbRecordBuilder().text();
  struct Case {
    std::string record;
    int count;
  } cases[] = {
      {full, tq::kDbFields},
      {DbRecordBuilder().set("recget_lock_waits", "").text(), tq::kDbFields - 1},  // last empty
      {full + ",", tq::kDbFields},
      {full + ",,", tq::kDbFields},
      {full + ",7", tq::kDbFields + 1},
      {full + ",7,8", tq::kDbFields + 2},
      {"", 0},
      {",,,,", 0},
      {" ", 1},
      {"1,,3", 3},
      {"0.0", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(tq::db_field_count(c.record), c.count) << c.record;
}

// A field is read as its longest decimal prefix after leading blanks, and as 0 when there is none.
// This is narrower than strtod, which would read "0x10" as 16 and "inf" as infinity.
TEST(DbTargets, FieldsTakenAsNumbers) {
  struct Case {
    const char* text;
    double value;
  } cases[] = {
      {" 12abc", 12}, {"abc", 0},     {"1e3", 1000},   {"-5", -5},    {".5", 0.5},
      {"0x10", 0},    {"inf", 0},     {"nan", 0},      {"", 0},       {"-", 0},
      {".", 0},       {"5.", 5},      {"+7", 7},       {"1e", 1},     {"1.5e-1", 0.15},
      {"\t3", 3},     {"2E+2x", 200}, {"12 34", 12},   {"-.25", -0.25}, {"1,5", 1},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(tq::db_field_number(c.text), c.value) << c.text;
  // The same rule inside a record: a field of letters reads 0; but one that
  // says it is no finite number is no value, nor any sum made with it.
  auto p = values(DbRecordBuilder().set({{"users", " 12abc"}, {"batch", "x"}}).text(),
                  "dbusers");
  // Out is users plus batch, 12 + 0, as "x" reads 0. With "inf" as batch the sum has no value,
  // while in, which needs users alone, stays 12.
  expect_pair(p, 12, 12, "dbusers");
  p = values(DbRecordBuilder().set({{"users", " 12abc"}, {"batch", "inf"}}).text(), "dbusers");
  expect_pair(p, 12, U, "dbusers");
}

// A record given by the fields that matter to one rule; DbRecordBuilder leaves the other numeric
// fields at "0", so a row that omits hitratio expects 0 for it.
struct RuleCase {
  const char* what;
  std::map<std::string, std::string> fields;
  const char* target;
  DbVariant variant;
  double in, out;
};

// The cachehits rows expect 100 - os_read / logic_read * 100, so 50 of 1000 gives 95, and no value
// when logic_read is 0. For Tool, a negative logic_read counts as its distance from -2147483649:
// both -2147483549 and -2147483749 become 100, and 5 reads of 100 give 95 again. Gather gives no
// value for a negative count.
const RuleCase kRules[] = {
    {"hits", {{"hitratio", "97"}, {"logic_read", "1000"}, {"os_read", "50"}}, "cachehits", DbVariant::Tool, 97, 95},
    {"hits gather", {{"hitratio", "97"}, {"logic_read", "1000"}, {"os_read", "50"}}, "cachehits", DbVariant::Gather, 97, 95},
    {"no logical reads", {{"hitratio", "97"}, {"logic_read", "0"}}, "cachehits", DbVariant::Tool, 97, U},
    {"empty logical reads", {{"hitratio", "97"}, {"logic_read", ""}}, "cachehits", DbVariant::Tool, 97, U},
    {"wrapped count above", {{"hitratio", "97"}, {"logic_read", "-2147483549"}, {"os_read", "5"}}, "cachehits", DbVariant::Tool, 97, 95},
    {"wrapped count below", {{"hitratio", "97"}, {"logic_read", "-2147483749"}, {"os_read", "5"}}, "cachehits", DbVariant::Tool, 97, 95},
    {"wrapped to zero", {{"hitratio", "97"}, {"logic_read", "-2147483649"}, {"os_read", "5"}}, "cachehits", DbVariant::Tool, 97, U},
    {"negative in gather", {{"hitratio", "97"}, {"logic_read", "-2147483549"}, {"os_read", "5"}}, "cachehits", DbVariant::Gather, 97, U},
    {"os above logical", {{"logic_read", "10"}, {"os_read", "20"}}, "cachehits", DbVariant::Tool, 0, -100},
    {"no writer", {{"napws", "0"}, {"papws", "40"}, {"db_written", "200"}, {"apw_written", "150"}}, "apw", DbVariant::Tool, 0, 0},
    {"half a writer", {{"napws", "0.5"}, {"papws", "40"}, {"db_written", "200"}}, "apw", DbVariant::Tool, 0, 0},
    {"writer count empty", {{"napws", ""}, {"papws", "40"}, {"db_written", "200"}}, "apw", DbVariant::Gather, 0, 0},
    {"negative writers", {{"nbiw", "-1"}, {"pbiw", "40"}, {"bi_written", "200"}}, "biw", DbVariant::Tool, 0, 0},
    {"writer share", {{"napws", "2"}, {"papws", "40"}, {"db_written", "200"}, {"apw_written", "150"}}, "apw", DbVariant::Tool, 40, 75},
    {"one writer", {{"napws", "1"}, {"papws", "40"}, {"db_written", "200"}, {"apw_written", "150"}}, "apw", DbVariant::Gather, 40, 75},
    {"no writes", {{"napws", "2"}, {"papws", "40"}, {"db_written", "0"}}, "apw", DbVariant::Tool, 40, U},
    {"negative writes", {{"naiw", "1"}, {"paiw", "30"}, {"ai_written", "-5"}}, "aiw", DbVariant::Tool, 30, U},
    {"biw share", {{"nbiw", "1"}, {"pbiw", "10"}, {"bi_written", "400"}, {"biw_written", "100"}}, "biw", DbVariant::Tool, 10, 25},
    {"db size", {{"dbsize", "4"}, {"dbempty", "1"}, {"dbfree", "1"}, {"dbblock", "8"}}, "dbsize", DbVariant::Tool, 16384, 32768},
    {"db size 10", {{"dbsize", "10"}, {"dbempty", "3"}, {"dbfree", "2"}, {"dbblock", "4"}}, "dbsize", DbVariant::Gather, 20 * 1024, 40 * 1024},
    {"no block size", {{"dbsize", "10"}, {"dbempty", "3"}, {"dbblock", ""}}, "dbsize", DbVariant::Tool, 0, 0},
    {"bi size", {{"bisize", "2048"}}, "bisize", DbVariant::Tool, 2097152, U},
    {"remote clients", {{"REMC", "3"}, {"users", "10"}, {"batch", "2"}}, "dbremc", DbVariant::Tool, 3, 12},
    {"empty batch", {{"users", "10"}, {"batch", ""}}, "dbusers", DbVariant::Tool, 10, 10},
    {"self clients", {{"SELF", "4"}, {"users", "10"}, {"batch", "2"}}, "dbself", DbVariant::Tool, 4, 12},
    {"servers", {{"servers", "5"}, {"REMC", "3"}}, "dbserver", DbVariant::Tool, 5, 3},
    {"big ai size", {{"aisize", "19726562500"}}, "aisize", DbVariant::Tool, 20200000000000.0, U},
    // A counter reading below zero or past 2^64-1 is unknown, for its value only.
    {"negative counter", {{"busy_AI_buf_waits", "-5"}, {"total_AI_buf_waits", "12"}}, "aiwait", DbVariant::Gather, U, 12},
    {"negative counter tool", {{"busy_AI_buf_waits", "7"}, {"total_AI_buf_waits", "-1"}}, "aiwait", DbVariant::Tool, 7, U},
    {"counter past 64 bits", {{"busy_BI_buf_waits", "18446744073709551616"}, {"empty_BI_buf_waits", "9"}}, "biwait", DbVariant::Tool, U, 9},
    {"largest counter", {{"recwaits", "18446744073709551615"}}, "recwait", DbVariant::Gather, 18446744073709551615.0, U},
    {"counter with exponent", {{"recwaits", "2e3"}}, "recwait", DbVariant::Tool, 2000, U},
    {"counter exponent past 64 bits", {{"recwaits", "2e19"}}, "recwait", DbVariant::Tool, U, U},
    {"negative zero counter", {{"recwaits", " -0"}}, "recwait", DbVariant::Tool, U, U},
    {"negative gauge stays", {{"committed", "-5"}, {"undone", "3"}}, "activity", DbVariant::Tool, -5, 3},
};

// For apw, biw and aiw, a writer count below 1 makes both values 0 whatever the other fields say.
// Otherwise out is the writer's share, 150 of 200 being 75, and is missing when the total is zero
// or negative, while in stays. For dbsize, in is (10 - 3 - 2) * 4 * 1024 bytes used and out is 10
// * 4 * 1024 bytes in total.
TEST(DbTargets, HitAndWriterRulesAndSums) {
  for (const auto& c : kRules) {
    const std::string rec = DbRecordBuilder().set(c.fields).text();
    expect_pair(values(rec, c.target, c.variant), c.in, c.out, c.what);
  }
}

TEST(DbTargets, OverlongRecordReadsFirst83Fields) {
  const std::string base = DbRecordBuilder::by_index().text();
  const auto a = tq::parse_db_record(base);
  // Two fields beyond the 83 known ones raise the count to 85 but must not shift or change any
  // target's value.
  const auto b = tq::parse_db_record(base + ",999,888");
  EXPECT_EQ(b.count, 85);
  for (const auto& e : kByIndex) {
    auto pa = tq::db_target_values(a, e.target, DbVariant::Tool);
    auto pb = tq::db_target_values(b, e.target, DbVariant::Tool);
    EXPECT_EQ(pa->in, pb->in) << e.target;
    EXPECT_EQ(pa->out, pb->out) << e.target;
  }
  EXPECT_EQ(tq::db_fields(b).too_many(), "WARNING: prodbfilter: too many fields (85)");
  EXPECT_EQ(tq::db_fields(b).too_few(), "");
  // Cutting at the last comma drops the final field and leaves 82. Each message is empty when its
  // condition does not hold, and only the one for too many fields is marked as a warning.
  const auto short_record = tq::parse_db_record(base.substr(0, base.rfind(',')));
  EXPECT_EQ(tq::db_fields(short_record).too_few(), "prodbfilter: too few fields (82)");
  EXPECT_EQ(tq::db_fields(short_record).too_many(), "");
  EXPECT_EQ(tq::db_invalid_name_text("load"), "prodbfilter: invalid target name 'load'");
}

// Each field's value is what strtod reads, and its counter reading the
// exact count: digits alone take a shorter way than other texts, and
// must read the same.
TEST(DbTargets, FieldsReadAsTheirNumbers) {
  constexpr tq::Count kMax = 18446744073709551615u;
  const struct {
    const char* text;
    std::optional<tq::Count> counter;
  } kCases[] = {
      {"0", 0},
      {"007", 7},
      {"1234567890123456789", 1234567890123456789u},
      {"9999999999999999999", 9999999999999999999u},
      {"9007199254740993", 9007199254740993u},  // a double rounds it
      {"18446744073709551615", kMax},           // 20 digits
      {"18446744073709551616", std::nullopt},   // past 2^64-1
      {"12.5", 12},
      {"13.5", 14},
      {"-3", std::nullopt},
      {" 4", 4},
      {"1e3", 1000},
  };
  // No counter target reads this position, so the cases also show that the parser fills a counter
  // reading for such a field.
  const int at = 10;
  for (const auto& c : kCases) {
    std::vector<std::string> fields(tq::kDbFields, "0");
    fields[at] = c.text;
    std::string text;
    // Every field is non-empty, so the text is empty only before the first one, which therefore
    // gets no comma in front.
    for (const auto& f : fields) text += (text.empty() ? "" : ",") + f;
    const tq::DbRecord rec = tq::parse_db_record(text);
    // Compared with plain equality, not to within rounding, so both ways of reading must give the
    // identical double. For 9007199254740993 that double ends in 2, while the counter below must
    // still end in 3; halves go to the even count, 12.5 to 12 and 13.5 to 14.
    EXPECT_EQ(rec.v[at], std::strtod(c.text, nullptr)) << c.text;
    EXPECT_EQ(rec.counter[at], c.counter) << c.text;
  }
}

// The flag says whether the value goes to a counter. A missing value is written "U" either way;
// without the flag the text may have a fraction or an exponent.
TEST(DbTargets, ValueTexts) {
  EXPECT_EQ(tq::update_value_text(std::nullopt, false), "U");
  EXPECT_EQ(tq::update_value_text(std::nullopt, true), "U");
  EXPECT_EQ(tq::update_value_text(62.5, false), "62.5");
  EXPECT_EQ(tq::update_value_text(1e15, false), "1e+15");
  // Counter values never carry an exponent or a fraction.
  EXPECT_EQ(tq::update_value_text(1e15, true), "1000000000000000");
  // The literal has no exact double and is already ...568 before the call, so the expected digits
  // show that rounding and not one made while formatting.
  EXPECT_EQ(tq::update_value_text(12345678901234567.0, true), "12345678901234568");
  EXPECT_EQ(tq::update_value_text(7.4, true), "7");
  // librrd would refuse the whole update for a counter below zero or past
  // 64 bits; a gauge takes any finite value.
  EXPECT_EQ(tq::update_value_text(-5.0, true), "U");
  // This double is exactly 2^64, one past the largest count that can be stored.
  EXPECT_EQ(tq::update_value_text(18446744073709551616.0, true), "U");
  EXPECT_EQ(tq::update_value_text(-5.0, false), "-5");
  // A counter reading keeps every digit, 2^64-1 included.
  EXPECT_EQ(tq::update_value_text(tq::Count{18446744073709551615u}, true), "18446744073709551615");
  // 2^53 + 1 is the smallest positive whole number a double cannot hold, so a detour through
  // double would print a final 2.
  EXPECT_EQ(tq::update_value_text(tq::Count{9007199254740993}, true), "9007199254740993");
}

}  // namespace
