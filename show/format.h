// Number, size, duration and word formatters shared by the pages.
// Arguments that arrive as text count by their leading decimal number; an
// optional argument counts as given unless absent, empty or "0".
#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <utility>

#include "show/escape.h"

namespace tq::show {

// An argument that may be a number, a text or absent.
class Arg {
 public:
  Arg() : present_(false) {}                          // absent
  Arg(double v) : given_(v != 0), num_(v), text_(num_text(v)) {}  // NOLINT
  Arg(int v) : Arg(static_cast<double>(v)) {}         // NOLINT
  Arg(long long v) : Arg(static_cast<double>(v)) {}   // NOLINT
  Arg(const char* t) : Arg(std::string(t)) {}         // NOLINT
  Arg(const std::string& t);                          // NOLINT
  double num() const { return num_; }
  // Given: present, not empty and not "0".
  bool given() const { return given_; }
  bool present() const { return present_; }
  const std::string& text() const { return text_; }

 private:
  static std::string num_text(double v);
  bool present_ = true;
  bool given_ = false;
  double num_ = 0;
  std::string text_;
};

std::string kmg(const Arg& val, const Arg& kilo = {}, const Arg& format = {},
                const Arg& factor = {});
std::string round_val(const Arg& val, const Arg& kilo = {}, const Arg& limit = {});
std::string round_ival(const Arg& ival, const Arg& kilo = {}, const Arg& limit = {});
std::string value_in_K(const Arg& blocks, const Arg& blocksize);
std::string sec2timestring(const Arg& sec, const Arg& fullform = {});
// `t` in local time through strftime's `format`. The program sets no
// locale, so day and month names are the C locale's own, plain ASCII.
std::string local_time_text(const char* format, std::time_t t);
// "<b>Monday, 14 December 2026</b> at <b>10:26</b>": when a page's data was read.
Html when_html(std::time_t t);
// "<b>count</b> word": the count is escaped, the words are the program's own.
Html S(const Arg& var, Lit singular, Lit plural);
std::string yes(const Arg& var);
std::string yesno(const Arg& var);
std::string none(const Arg& var);

struct Uptime {
  std::optional<std::string> users;  // digits, when recognised
  long long uptime = 0;              // seconds
};
Uptime parse_unix_uptime(const std::string& text);

}  // namespace tq::show
