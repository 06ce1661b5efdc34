// Reading and writing numbers the same way in every program (C locale).
#pragma once
#include <string>

namespace tq {

// "%.15g"
std::string fmt_g15(double v);
// "%.2f", "%.0f"
std::string fmt_fixed(double v, int decimals);
// Whole decimal digits, never an exponent (COUNTER values); rounds to nearest.
std::string fmt_whole(double v);
// Strict decimal: optional sign, digits, optional fraction; nothing else.
bool parse_decimal(const std::string& s, double& out);

}  // namespace tq
