// Reading and writing numbers the same way in every program (C locale).
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace tq {

// "%.15g"
std::string fmt_g15(double v);
// "%.2f", "%.0f"
std::string fmt_fixed(double v, int decimals);
// Whole decimal digits, never an exponent (COUNTER values); rounds to nearest.
std::string fmt_whole(double v);
// Strict decimal: optional sign, digits, optional fraction; nothing else.
bool parse_decimal(std::string_view s, double& out);
bool is_decimal(std::string_view s);
// The leading number of a text: white space, an optional sign, digits with
// an optional fraction, an optional exponent; the rest is ignored. nullopt
// when the text does not begin with a number (no hex, inf or nan).
std::optional<double> leading_decimal(std::string_view s);
// The same, 0 when the text does not begin with a number: a setting's
// numeric reading.
inline double leading_number(std::string_view s) { return leading_decimal(s).value_or(0); }

}  // namespace tq
