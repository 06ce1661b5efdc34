// Builds database statistics records field by field for the tests.
#pragma once
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/dbtargets.h"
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

}  // namespace tqtest
