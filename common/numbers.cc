#include "common/numbers.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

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
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.0f", v);
  return buf;
}

bool parse_decimal(const std::string& s, double& out) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
  }
  if (digits == 0 || i != s.size()) return false;
  out = std::strtod(s.c_str(), nullptr);
  return true;
}

}  // namespace tq
