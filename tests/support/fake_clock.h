// Programs run at chosen times through faketime: each process started
// under it sees the time given, and the clock stands there, so a series of
// runs stores at the times a test names, however long each run takes on a
// busy machine (a clock that went on from there would shift the rates).
#pragma once
#include <unistd.h>

#include <ctime>
#include <string>
#include <utility>

namespace tqtest {

inline constexpr const char* kFaketime = "/usr/bin/faketime";

inline bool have_faketime() { return ::access(kFaketime, X_OK) == 0; }

// faketime's word for the time `t` (seconds since the epoch), read in
// UTC: the program must run with TZ=UTC.
inline std::string faketime_start(long t) {
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  ::gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// The environment entry under which faketime reads its word as seconds
// since the epoch (the word is then std::to_string(t)): one instant in
// every time zone, also in an hour the clocks repeat, of which a local
// date and time names either instance.
inline constexpr std::pair<const char*, const char*> kEpochClock = {"FAKETIME_FMT", "%s"};

// A time on a whole step of `step` seconds, a day from now: the rows that
// rrdtool fetch gives then begin and end at the test's own times.
inline long step_time_ahead(long step) {
  const long later = static_cast<long>(std::time(nullptr)) + 86400;
  return later - later % step;
}

}  // namespace tqtest
