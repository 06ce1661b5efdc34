// Whether a process that a test left to the programs has ended.
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

namespace tqtest {

// Gone, or a zombie that its new parent has not reaped yet.
inline bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string all;
  if (!std::getline(stat, all)) return ::kill(pid, 0) != 0 && errno == ESRCH;
  const std::size_t close = all.rfind(')');
  return close != std::string::npos && all.compare(close, 3, ") Z") == 0;
}

// Waits up to `seconds` for it; a test that finds it alive ends it.
inline bool ended_within(pid_t pid, int seconds) {
  for (int i = 0; i < seconds * 20 && !process_ended(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (process_ended(pid)) return true;
  ::kill(pid, SIGKILL);
  return false;
}

}  // namespace tqtest
