// The clock that waits and time limits are measured on.
#pragma once
#include <time.h>

namespace tq {

// Seconds on the monotonic clock: a wall clock that is set (a time service
// stepping it, a virtual machine catching up under load) must not end a
// wait early or stretch it.
inline double now_mono() {
  struct timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace tq
