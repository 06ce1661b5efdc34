// The clock that waits and time limits are measured on.
#pragma once
#include <time.h>

#include "common/text/rounding.h"

namespace tq {

// Seconds on the monotonic clock: a wall clock that is set (a time service
// stepping it, a virtual machine catching up under load) must not end a
// wait early or stretch it.
inline double now_mono() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// The milliseconds poll() waits for `seconds`: rounded up, 0 for none, and
// at most an hour, which the caller's loop waits in parts. A time limit
// read from a setting never reaches int unclamped.
inline int poll_ms(double seconds) {
  if (!(seconds > 0)) return 0;
  if (seconds >= 3600) return 3600 * 1000;
  return static_cast<int>(whole_above(seconds * 1000));
}

}  // namespace tq
