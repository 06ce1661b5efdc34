/*
 * Converts between doubles and decimal text, and decides which texts count as numbers. The strict
 * and the lenient readers share one scanner, decimal_end. Text is measured before to_double sees
 * it, so strtod's hex, inf and nan forms never get through. The writers print through snprintf
 * into local buffers, and update_value_text picks between two of them.
 */
#include "common/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/text.h"

namespace tq {

std::string fmt_g15(double v) {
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
  // A finite double has at most 309 digits before the point, so 512 bytes hold it with its sign.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

static bool digit(char c) { return c >= '0' && c <= '9'; }

// End of the decimal number at the start of s ([sign] digits [. digits]),
// or 0 when there is none.
static size_t decimal_end(std::string_view s) {
  size_t i = 0, digits = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++digits;
  }
  // Counting digits apart from the position accepts "5." and ".5" but turns down "+" and ".".
  return digits ? i : 0;
}

static double to_double(std::string_view s) {
  std::string t(s);  // strtod needs a terminated text; the C locale reads "."
  return std::strtod(t.c_str(), nullptr);
}

bool is_decimal(std::string_view s) { return !s.empty() && decimal_end(s) == s.size(); }

bool parse_decimal(std::string_view s, double& out) {
  if (!is_decimal(s)) return false;
  out = to_double(s);
  return true;
}

std::optional<double> leading_decimal(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && is_space(s[b])) ++b;
  s.remove_prefix(b);
  size_t i = decimal_end(s);
  if (i == 0) return std::nullopt;
  // The exponent is taken only when a digit follows: "1e5" reads as 100000, "1e+x" as 1.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && digit(s[j])) {
      while (j < s.size() && digit(s[j])) ++j;
      i = j;
    }
  }
  return to_double(s.substr(0, i));
}

bool is_counter(std::string_view s) {
  double v = 0;
  if (!parse_decimal(s, v) || !std::isfinite(v) || s.front() == '-') return false;
  // Whole digits compare exactly; a fraction is measured as a double.
  if (s.find('.') != std::string_view::npos) return v < 18446744073709551616.0;
  if (s.front() == '+') s.remove_prefix(1);
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  constexpr std::string_view kMax = "18446744073709551615";
  // At equal length, text order is numeric order, so values near the limit are compared without a
  // double's rounding.
  return s.size() < kMax.size() || (s.size() == kMax.size() && s <= kMax);
}

std::string update_value_text(const std::optional<double>& v, bool counter) {
  if (!v) return "U";
  // The negated range also catches NaN, for which both comparisons are false.
  if (counter && !(*v >= 0 && *v < 18446744073709551616.0)) return "U";
  return counter ? fmt_whole(*v) : fmt_g15(*v);
}

}  // namespace tq
