// Builds UNIX statistics records value by value for the tests. Positions
// and counts come from the record's layout (common/store/unixlayout.h), so a test
// names the value it means and a new value changes no test.
#pragma once
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "common/store/unixlayout.h"
#include "tests/support/fields.h"

namespace tqtest {

class UnixRecordBuilder {
 public:
  // The date and time of 1700000000 in UTC; every value and both entry
  // fields empty.
  UnixRecordBuilder() : fields_(tq::kUnixFields) {
    fields_[0] = "14/11/23";
    fields_[1] = "22:13:20";
  }
  // Value i holds the number i: every value reads differently.
  static UnixRecordBuilder by_index() {
    UnixRecordBuilder b;
    for (int i = 0; i < tq::kUnixValueCount; ++i) b.set(tq::UnixValue(i), std::to_string(i));
    return b;
  }
  UnixRecordBuilder& date(std::string day, std::string time) {
    fields_[0] = std::move(day);
    fields_[1] = std::move(time);
    return *this;
  }
  UnixRecordBuilder& set(tq::UnixValue v, std::string text) {
    fields_[tq::value_field(v)] = std::move(text);
    return *this;
  }
  UnixRecordBuilder& set(std::initializer_list<std::pair<tq::UnixValue, const char*>> values) {
    for (const auto& [v, text] : values) set(v, text);
    return *this;
  }
  // Every value the same text.
  UnixRecordBuilder& set_all(const std::string& text) {
    for (int i = 0; i < tq::kUnixValueCount; ++i) set(tq::UnixValue(i), text);
    return *this;
  }
  UnixRecordBuilder& clear(std::initializer_list<tq::UnixValue> values) {
    for (tq::UnixValue v : values) set(v, "");
    return *this;
  }
  UnixRecordBuilder& interfaces(std::string entries) {
    fields_[tq::kInterfacesField] = std::move(entries);
    return *this;
  }
  UnixRecordBuilder& filesystems(std::string entries) {
    fields_[tq::kFileSystemsField] = std::move(entries);
    return *this;
  }
  std::string text() const { return join_fields(fields_); }
  // The line without its last `n` fields (and their commas).
  std::string without_last(int n) const {
    std::string t = text();
    for (int i = 0; i < n; ++i) t.erase(t.rfind(','));
    return t;
  }

 private:
  std::vector<std::string> fields_;
};

}  // namespace tqtest
