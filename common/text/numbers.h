// Reading and writing numbers the same way in every program (C locale).
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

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
// The same, 0 when the text does not begin with a number: the reading of
// a command's output field.
inline double leading_number(std::string_view s) { return leading_decimal(s).value_or(0); }
// A setting's number: its leading number, as leading_decimal reads it, so
// that "10min" is 10 as it always was; nullopt when it has none. With
// `text_after`, whether anything but white space follows the number, which
// the configuration check tells.
std::optional<double> setting_number(std::string_view s, bool* text_after = nullptr);

// A counter reading: a whole number from 0 to 2^64-1, held exactly (a
// double would round it from 2^53 on).
using Count = std::uint64_t;

// The counter reading of a plain decimal number (as parse_decimal reads it)
// that is not negative and whose whole value fits an unsigned 64-bit
// counter; nullopt for anything else. The digits are read as they stand,
// never through a double; a fraction is rounded to the nearest, halves to
// even, as "%.0f" rounds.
std::optional<Count> counter_reading(std::string_view s);
inline bool is_counter(std::string_view s) { return counter_reading(s).has_value(); }
// The leading number of a text (as leading_decimal reads it, exponent
// included) as a counter reading, exactly as counter_reading takes it; 0
// when the text does not begin with a number, as leading_number reads it.
std::optional<Count> leading_counter(std::string_view s);
// a + b; nullopt past 2^64-1.
std::optional<Count> add_counts(Count a, Count b);

// One value of a target's pair: a number, or a counter reading kept whole.
using TargetValue = std::variant<double, Count>;

// The text an RRD update takes for one value: "U" for none, and for a
// counter below zero or past 64 bits, which librrd would refuse together
// with the rest of the update; a counter reading as its digits; for a
// counter a number in whole digits, other numbers with "%.15g".
std::string update_value_text(const std::optional<TargetValue>& v, bool counter);

}  // namespace tq
