// The UNIX types that the gatherers sample and the viewer reports on: the
// one list of them, and the type of a host read once from its word.
#pragma once
#include <string>
#include <string_view>
#include <utility>

namespace tq {

enum class Os { kNone, kUnixware, kSolaris, kAix, kLinux };

struct OsName {
  Os os;
  const char* word;  // as `ostype` names it, lower case
};
inline constexpr OsName kOsTypes[] = {
    {Os::kUnixware, "unixware"},
    {Os::kSolaris, "solaris"},
    {Os::kAix, "aix"},
    {Os::kLinux, "linux"},
};

// The type of a lower-case word; kNone for any other text.
inline Os os_of(std::string_view word) {
  for (const auto& t : kOsTypes)
    if (word == t.word) return t.os;
  return Os::kNone;
}

// An OS type as a caller gives it: the type, read once, and the word it
// came from, which a message about an unsupported type quotes. Built only
// on purpose from a word: a text passed where a type is wanted does not
// quietly become one.
class OsType {
 public:
  explicit OsType(std::string word) : word_(std::move(word)), os_(os_of(word_)) {}
  Os os() const { return os_; }
  bool supported() const { return os_ != Os::kNone; }
  bool operator==(Os os) const { return os_ == os; }
  const std::string& word() const { return word_; }

 private:
  std::string word_;
  Os os_;
};

}  // namespace tq
