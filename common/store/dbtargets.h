// The database targets and the conversion of one PROGRESS statistics
// record into their value pairs. tqgather and tqdbrrd share this code; the
// few places where they differ are a Variant.
#pragma once
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/store/recordstore.h"
#include "common/text/numbers.h"

namespace tq {

enum class DbVariant {
  Gather,  // tqgather: "single_value"; cachehits out absent for logic_read <= 0
  Tool,    // tqdbrrd: "single_source"; a negative logic_read is wrapped
};

constexpr int kDbFields = 83;

// One row per target (its def as the table gives it: maxbytes, or
// maxbytes1/2), in ascending byte-wise order of their names (the store
// order, checked when the table is compiled).
const std::vector<StoreTarget>& db_target_table(DbVariant v);

// "Taken as a number": leading white space, then the longest leading decimal
// number (sign, digits, optional point and fraction, optional exponent);
// anything else, hex and words included, reads 0.
double db_field_number(std::string_view text);

// Fields after dropping the empty ones at the end; empty ones before the
// last non-empty field count.
int db_field_count(std::string_view record);

// The captions of the fields, in record order and joined by ",", as the
// month file's header gives them: "report date,time,db uptime,...".
std::string db_field_captions();

// The position of a field by its name (0 "report date", 1 "report time",
// 2 "uptime", ... 82 "recget_lock_waits"); -1 for a name that is no field.
int db_field_index(std::string_view name);

// One record taken apart once: its field count and fields 0..82 as numbers
// (a missing field reads 0; one that is no finite number, such as "nan",
// "inf" or "1e309", reads NaN and makes every value taken from it "U").
// `counter` holds each field as a counter reading, exact (no double in
// between), as the counter targets take it: none where its number is no
// counter reading (below zero or past 2^64-1, the rule of the UNIX
// counters, or no finite number).
struct DbRecord {
  int count = 0;
  std::array<double, kDbFields> v{};
  std::array<std::optional<Count>, kDbFields> counter;
};
DbRecord parse_db_record(std::string_view record);

// The record's count against the 83 fields, for the count check
// (FieldCount::too_few, "prodbfilter: too few fields (n)") and the store's
// WARNING.
FieldCount db_fields(const DbRecord& rec);
// "prodbfilter: invalid target name '<name>'", without the "ERROR: " that
// the caller adds.
std::string db_invalid_name_text(const std::string& name);

// The target's pair, or nullopt when the name is no database target.
// The record must have passed the count check.
std::optional<ValuePair> db_target_values(const DbRecord& rec,
                                            std::string_view target,
                                            DbVariant v);

// A record that passed its count check stored in the database's files
// (store_record), its pairs from db_target_values. Defined with the store
// (recordstore.cc), so that a reader of the table links no writer.
RecordOutcome store_db_record(const RecordStore& s, const DbRecord& rec, DbVariant v);

// True when the option words give a COUNTER data source (neither gauge nor
// absolute).
constexpr bool is_counter_options(std::string_view options) {
  size_t pos = 0;
  while (true) {
    const size_t comma = options.find(',', pos);
    const std::string_view word = options.substr(pos, comma == std::string_view::npos
                                                          ? std::string_view::npos
                                                          : comma - pos);
    if (word == "gauge" || word == "absolute") return false;
    if (comma == std::string_view::npos) return true;
    pos = comma + 1;
  }
}


}  // namespace tq
