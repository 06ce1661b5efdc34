// Builds database statistics records field by field for the tests.
#pragma once
#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/store/dbtargets.h"
#include "tests/common/rrdcheck.h"
#include "tests/support/counters.h"
#include "tests/support/fields.h"

namespace tqtest {

// The number of database targets, each stored in a file of its own.
inline int db_target_count() {
  return static_cast<int>(tq::db_target_table(tq::DbVariant::Gather).size());
}

class DbRecordBuilder {
 public:
  // Every numeric field "0" unless told otherwise; date and time filled in.
  DbRecordBuilder() : fields_(tq::kDbFields, "0") {
    fields_[0] = "20240131";
    fields_[1] = "12:05:00";
  }
  // Field i holds the number i (from 2 on): every target then reads distinct values.
  static DbRecordBuilder by_index() {
    DbRecordBuilder b;
    for (int i = 2; i < tq::kDbFields; ++i) b.fields_[i] = std::to_string(i);
    return b;
  }
  DbRecordBuilder& set(const std::string& name, const std::string& value) {
    int i = tq::db_field_index(name);
    if (i < 0) throw std::invalid_argument("no field " + name);
    fields_[i] = value;
    return *this;
  }
  DbRecordBuilder& set(const std::map<std::string, std::string>& values) {
    for (const auto& [k, v] : values) set(k, v);
    return *this;
  }
  DbRecordBuilder& extra(const std::string& value) {
    fields_.push_back(value);
    return *this;
  }
  DbRecordBuilder& drop_last() {
    fields_.pop_back();
    return *this;
  }
  std::string text() const { return join_fields(fields_); }

 private:
  std::vector<std::string> fields_;
};

// The counter cases spread over records, one reading per field that a
// counter target reads; each record with what its files must then hold.
struct CounterRecord {
  struct Check {
    std::string file;  // "aiwait.rrd"
    size_t value;      // 0: in, 1: out
    const CounterCase* counter;
  };
  std::string text;
  std::vector<Check> checks;
  // What the files in `dir` hold that they should not, one line each.
  std::vector<std::string> wrong(const std::string& dir) const {
    std::vector<std::string> out;
    for (const auto& c : checks) {
      const auto values = rrd_lastupdate(dir + "/" + c.file).values;
      const std::string got = c.value < values.size() ? values[c.value] : "nothing";
      if (got != c.counter->stored)
        out.push_back(c.file + " holds " + got + " for " + c.counter->reading + ", not " +
                      c.counter->stored);
    }
    return out;
  }
};
inline std::vector<CounterRecord> counter_records() {
  const struct {
    const char* field;
    const char* file;
    size_t value;
  } slots[] = {{"busy_AI_buf_waits", "aiwait.rrd", 0},
               {"total_AI_buf_waits", "aiwait.rrd", 1},
               {"busy_BI_buf_waits", "biwait.rrd", 0},
               {"empty_BI_buf_waits", "biwait.rrd", 1},
               {"recwaits", "recwait.rrd", 0}};
  std::vector<CounterRecord> out;
  for (size_t i = 0; i < std::size(kCounterCases); i += std::size(slots)) {
    DbRecordBuilder b;
    CounterRecord r;
    for (size_t k = 0; k < std::size(slots) && i + k < std::size(kCounterCases); ++k) {
      b.set(slots[k].field, kCounterCases[i + k].reading);
      r.checks.push_back({slots[k].file, slots[k].value, &kCounterCases[i + k]});
    }
    r.text = b.text();
    out.push_back(std::move(r));
  }
  return out;
}

}  // namespace tqtest
