#include "common/text/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/text/text.h"

namespace tq {

std::string fmt_g15(double v) {
  // A whole number of up to 15 digits prints as its digits: no call into
  // printf's floating point code, which a request would page in for a
  // default value.
  if (v > -1e15 && v < 1e15 && v == static_cast<double>(static_cast<long long>(v)) &&
      (v != 0 || !std::signbit(v)))
    return std::to_string(static_cast<long long>(v));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

std::string fmt_fixed(double v, int decimals) {
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

std::string fmt_whole(double v) {
  if (!std::isfinite(v)) return "U";
  // Below 2^52 the nearest whole number (halves to even, as "%.0f" under
  // the default rounding) is exact: printed as an integer, but for the
  // sign of a value that rounds to 0. Rounded here, not by libm, which the
  // viewer does not load.
  if (v > -0x1p52 && v < 0x1p52) {
    long long whole = static_cast<long long>(v);  // towards 0
    const double rest = v - static_cast<double>(whole);  // exact
    const bool odd = (whole & 1) != 0;
    if (rest > 0.5 || (rest == 0.5 && odd)) ++whole;
    if (rest < -0.5 || (rest == -0.5 && odd)) --whole;
    if (whole == 0 && std::signbit(v)) return "-0";
    return std::to_string(whole);
  }
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

static bool digit(char c) { return c >= '0' && c <= '9'; }

namespace {

// The decimal number at the start of a text: [sign] digits [. digits], and
// with `exponent` an optional exponent ("e" or "E", [sign] digits).
struct NumberText {
  size_t end = 0;  // 0: no number
  bool negative = false;
  std::string_view whole, fraction;  // the digits before and after the point
  long exponent = 0;  // stops growing past 10^6: any value is then 0 or too large
};

}  // namespace

static NumberText number_text(std::string_view s, bool exponent) {
  NumberText n;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) n.negative = s[i++] == '-';
  const size_t w = i;
  while (i < s.size() && digit(s[i])) ++i;
  n.whole = s.substr(w, i - w);
  if (i < s.size() && s[i] == '.') {
    const size_t f = ++i;
    while (i < s.size() && digit(s[i])) ++i;
    n.fraction = s.substr(f, i - f);
  }
  if (n.whole.empty() && n.fraction.empty()) return NumberText{};
  n.end = i;
  if (exponent && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    const bool minus = j < s.size() && s[j] == '-';
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && digit(s[j])) {
      for (; j < s.size() && digit(s[j]); ++j)
        if (n.exponent < 1000000) n.exponent = n.exponent * 10 + (s[j] - '0');
      if (minus) n.exponent = -n.exponent;
      n.end = j;
    }
  }
  return n;
}

static double to_double(std::string_view s) {
  // Up to 15 digits, with a sign or not, are read exactly as integers: a
  // record's readings, without strtod's general path.
  const size_t digits_at = !s.empty() && (s[0] == '-' || s[0] == '+') ? 1 : 0;
  if (s.size() > digits_at && s.size() - digits_at <= 15) {
    long long v = 0;
    size_t i = digits_at;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0');
    if (i == s.size()) return s[0] == '-' ? -static_cast<double>(v) : static_cast<double>(v);
  }
  std::string t(s);  // strtod needs a terminated text; the C locale reads "."
  return std::strtod(t.c_str(), nullptr);
}

bool is_decimal(std::string_view s) { return !s.empty() && number_text(s, false).end == s.size(); }

bool parse_decimal(std::string_view s, double& out) {
  if (!is_decimal(s)) return false;
  out = to_double(s);
  return true;
}

static std::string_view skip_space(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && is_space(s[b])) ++b;
  return s.substr(b);
}

std::optional<double> leading_decimal(std::string_view s) {
  s = skip_space(s);
  const NumberText n = number_text(s, true);
  if (n.end == 0) return std::nullopt;
  return to_double(s.substr(0, n.end));
}

std::optional<double> setting_number(std::string_view s, bool* text_after) {
  s = skip_space(s);
  const NumberText n = number_text(s, true);
  if (text_after) *text_after = n.end != 0 && !skip_space(s.substr(n.end)).empty();
  if (n.end == 0) return std::nullopt;
  return to_double(s.substr(0, n.end));
}

// The whole value of a number that is not negative, from its digits alone:
// rounded to the nearest, halves to even; nullopt past 2^64-1.
static std::optional<Count> whole_value(const NumberText& n) {
  const long places = static_cast<long>(n.whole.size());
  const long all = places + static_cast<long>(n.fraction.size());
  auto digit_at = [&](long i) -> int {  // the i-th of all its digits, 0 outside them
    if (i < 0 || i >= all) return 0;
    return (i < places ? n.whole[static_cast<size_t>(i)]
                       : n.fraction[static_cast<size_t>(i - places)]) - '0';
  };
  long first = 0, last = all - 1;  // the first and the last digit that is not 0
  while (first < all && digit_at(first) == 0) ++first;
  if (first == all) return Count{0};
  while (digit_at(last) == 0) --last;
  // The digits before `point` form the whole part.
  const long point = places + n.exponent;
  if (point - first > 20) return std::nullopt;  // 21 places: past 2^64-1
  Count v = 0;
  for (long i = first; i < point; ++i)
    if (__builtin_mul_overflow(v, Count{10}, &v) ||
        __builtin_add_overflow(v, static_cast<Count>(digit_at(i)), &v))
      return std::nullopt;
  const int next = digit_at(point);
  const bool up = next > 5 || (next == 5 && (last > point || (v & 1) != 0));
  if (up && __builtin_add_overflow(v, Count{1}, &v)) return std::nullopt;
  return v;
}

std::optional<Count> counter_reading(std::string_view s) {
  const NumberText n = number_text(s, false);
  if (n.end == 0 || n.end != s.size() || n.negative) return std::nullopt;
  return whole_value(n);
}

std::optional<Count> leading_counter(std::string_view s) {
  const NumberText n = number_text(skip_space(s), true);
  if (n.end == 0) return Count{0};
  if (n.negative) return std::nullopt;
  return whole_value(n);
}

std::optional<Count> add_counts(Count a, Count b) {
  Count sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

std::string update_value_text(const std::optional<TargetValue>& v, bool counter) {
  if (!v) return "U";
  if (const Count* c = std::get_if<Count>(&*v)) return std::to_string(*c);
  const double x = std::get<double>(*v);
  if (counter && !(x >= 0 && x < 18446744073709551616.0)) return "U";
  return counter ? fmt_whole(x) : fmt_g15(x);
}

}  // namespace tq
