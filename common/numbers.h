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

// A counter reading: a plain decimal number (as parse_decimal reads it) that
// is not negative and fits an unsigned 64-bit counter. Anything else is no
// reading.
bool is_counter(std::string_view s);
// The text an RRD update takes for one value: "U" for none, and for a
// counter below zero or past 64 bits, which librrd would refuse together
// with the rest of the update; counters in whole digits, other values with
// "%.15g".
std::string update_value_text(const std::optional<double>& v, bool counter);

}  // namespace tq
