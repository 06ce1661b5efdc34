// A loopback TCP listener on a free port, standing in for a database broker
// or any service a probe should find; one that never accepts; and a port
// that nobody listens on.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tqtest {

struct Listener {
  int fd = -1;
  int port = 0;
  bool bound = false;  // it has the address and port asked for
  // On `at`, a free port unless one is named.
  explicit Listener(in_addr_t addr = htonl(INADDR_ANY), int backlog = 64, int at = 0) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(static_cast<uint16_t>(at));
    bound = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
            ::listen(fd, backlog) == 0;
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    port = ntohs(sa.sin_port);
  }
  ~Listener() { ::close(fd); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  std::string word() const { return std::to_string(port); }
};

// A loopback listener whose accept queue is full: further connection
// attempts to it hang until their timeout.
struct SilentPort {
  Listener l;
  std::vector<int> fillers;
  std::string port = l.word();
  // On loopback's free port, or on `addr` and `at`.
  explicit SilentPort(in_addr_t addr = htonl(INADDR_LOOPBACK), int at = 0) : l(addr, 0, at) {
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = addr;
    sa.sin_port = htons(static_cast<uint16_t>(l.port));
    for (int i = 0; i < 4; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers.push_back(c);
    }
  }
  ~SilentPort() {
    for (int c : fillers) ::close(c);
  }
  SilentPort(const SilentPort&) = delete;
  SilentPort& operator=(const SilentPort&) = delete;
};

// A port that was free a moment ago and has no listener.
inline int unused_port() {
  Listener gone(htonl(INADDR_LOOPBACK));
  return gone.port;
}

}  // namespace tqtest
