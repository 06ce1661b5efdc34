// Whole parts of a double without the maths library: where a compiler does
// not inline std::trunc, std::floor and std::ceil (an unoptimised build,
// clang) it calls libm for them, and the viewer, started per request,
// loads nothing beside the C library.
#pragma once

namespace tq {

// std::trunc(x), but a zero is +0: from 2^52 on every double is whole,
// and NaN and the infinities are their own.
inline double whole_toward_zero(double x) {
  constexpr double kAllWhole = 4503599627370496.0;  // 2^52
  if (!(x > -kAllWhole && x < kAllWhole)) return x;
  return static_cast<double>(static_cast<long long>(x));
}

// std::floor(x), but a zero is +0.
inline double whole_below(double x) {
  const double t = whole_toward_zero(x);
  return t > x ? t - 1 : t;
}

// std::ceil(x), but a zero is +0.
inline double whole_above(double x) {
  const double t = whole_toward_zero(x);
  return t < x ? t + 1 : t;
}

}  // namespace tq
