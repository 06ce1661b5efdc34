// A FIFO at which the stand-in client waits (its fixture's gate=<path>)
// until the test lets it go: a client held for as long as the test needs,
// however busy the machine, with no delay to outlast.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

namespace e2e {

class Gate {
 public:
  explicit Gate(std::string path) : path_(std::move(path)) {
    ::mkfifo(path_.c_str(), 0600);
    ::chmod(path_.c_str(), 0666);  // a client of another user may wait there
  }
  // A client still waiting is never left there.
  ~Gate() { open(0); }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  const std::string& path() const { return path_; }

  // Lets the client that waits go; false when none came to the gate within
  // `limit_s` (checked every 20 ms).
  bool open(double limit_s = 120) const {
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(static_cast<int>(limit_s * 1000));
    for (;;) {
      // Without a reader the open fails (ENXIO): nobody waits yet.
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) {
        ::close(fd);
        return true;
      }
      if (errno != ENXIO || std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

 private:
  std::string path_;
};

}  // namespace e2e
