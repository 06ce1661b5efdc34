// Linked into every test program: before any test starts, the process
// moves into a new network namespace and brings its loopback up, so that
// everything it starts (gatherers, lighttpd, Chromium, stand-ins) shares
// that network and nothing else does. Root may make one, and root of a
// user namespace; a process without CAP_SYS_ADMIN stays on the machine's
// network. A user who is not root would need a user namespace of its own
// for it, in which the files of every other user read as nobody's: the
// tests of owners would no longer see the machine as it is, so such a run
// shares the machine's network.
#include "tests/support/own_network.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tqtest {
namespace {

std::string loopback_up() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("no socket: ") + std::strerror(errno);
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  std::string why;
  if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0) {
    why = std::string("no loopback in it: ") + std::strerror(errno);
  } else {
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
      why = std::string("its loopback cannot be brought up: ") + std::strerror(errno);
  }
  ::close(fd);
  return why;
}

std::string enter_own_network() {
  if (::unshare(CLONE_NEWNET) != 0)
    return std::string("the loopback is shared with the machine: no network namespace of "
                       "the test's own: ") +
           std::strerror(errno);
  const std::string why = loopback_up();
  return why.empty() ? why : "the test's own network namespace is of no use: " + why;
}

// Made at start, before any thread or child.
const std::string why_not = enter_own_network();

}  // namespace

const std::string& no_own_network() { return why_not; }

}  // namespace tqtest
