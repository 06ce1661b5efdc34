#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/text/rounding.h"

namespace {

// The whole parts give what the maths library gives, zero's sign aside:
// negative values (toward zero is not down), halves, values just off a
// whole number, the largest ones that still have a fraction, those past
// 2^52 and beyond a long long, and what is no number.
TEST(Rounding, AsTheMathsLibrary) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  for (double x : {0.0, -0.0, 0.25, -0.25, 0.5, -0.5, 1.0, -1.0, 2.5, -2.5, 7.999999999999999,
                   -7.999999999999999, 1e-300, -1e-300, 1699999999.75, 4503599627370495.5,
                   -4503599627370495.5, 4503599627370496.0, -4503599627370497.0, 1e19, -1e19,
                   1e300, -1e300, kInf, -kInf}) {
    EXPECT_EQ(tq::whole_toward_zero(x), std::trunc(x)) << x;
    EXPECT_EQ(tq::whole_below(x), std::floor(x)) << x;
    EXPECT_EQ(tq::whole_above(x), std::ceil(x)) << x;
  }
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(std::isnan(tq::whole_toward_zero(nan)));
  EXPECT_TRUE(std::isnan(tq::whole_below(nan)));
  EXPECT_TRUE(std::isnan(tq::whole_above(nan)));
}

}  // namespace
