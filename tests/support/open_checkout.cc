// Linked into every test program. When root runs the tests from a checkout
// that a directory above it closes to other users (/root, mode 0700), the
// process takes a mount namespace of its own, with private propagation so
// that nothing reaches the machine's, and lays over each closed directory a
// small tmpfs that others may pass, holding the checkout's directory bound
// back in place (from a descriptor opened before, so that nothing is made
// outside that a killed test could leave): the paths stay the same, every
// file stays the very file,
// and the programs that a test runs as nobody reach the build's programs
// and the source tree's stand-ins and fixtures. Where no private mount
// namespace can be made (a chroot whose root is no mount point, a
// container without CAP_SYS_ADMIN) the checkout stays closed and those
// tests skip, saying so.
#include "tests/support/open_checkout.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

namespace tqtest {
namespace {

bool is_under(const std::string& dir, const std::string& path) {
  return dir == "/" || path.rfind(dir + "/", 0) == 0;
}

}  // namespace

std::string topmost_closed(const std::vector<std::string>& targets) {
  for (const std::string& target : targets) {
    for (std::size_t slash = 0; (slash = target.find('/', slash + 1)) != std::string::npos;) {
      const std::string dir = target.substr(0, slash);
      struct stat st {};
      if (::stat(dir.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) return dir;
    }
  }
  return "";
}

namespace {

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Lays an open tmpfs over `closed` with the directories of the checkout
// under it bound back in place, each from a descriptor taken before the
// tmpfs hides it.
std::string open_up(const std::string& closed, const std::vector<std::string>& targets) {
  std::set<std::string> children;
  for (const std::string& target : targets)
    if (is_under(closed, target))
      children.insert(target.substr(0, target.find('/', closed.size() + 1)));
  struct stat st {};
  if (::stat(closed.c_str(), &st) != 0) return failed(closed);
  std::vector<int> held;
  std::string why;
  for (const std::string& child : children) {
    const int fd = ::open(child.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      why = failed(child);
      break;
    }
    held.push_back(fd);
  }
  if (why.empty()) {
    char options[96];
    std::snprintf(options, sizeof options, "mode=%o,uid=%u,gid=%u,size=64k",
                  static_cast<unsigned>((st.st_mode & 07777) | 0111),
                  static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid));
    if (::mount("tqopen", closed.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) != 0)
      why = failed("a tmpfs over " + closed);
  }
  std::size_t i = 0;
  for (const std::string& child : children) {
    if (!why.empty()) break;
    const std::string from = "/proc/self/fd/" + std::to_string(held[i++]);
    if (::mkdir(child.c_str(), 0755) != 0 ||
        ::mount(from.c_str(), child.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
      why = failed("binding " + child + " back");
  }
  for (int fd : held) ::close(fd);
  return why;
}

}  // namespace

CheckoutOpening open_checkout_for(const std::vector<std::string>& targets) {
  CheckoutOpening o;
  std::string closed = o.closed = topmost_closed(targets);
  if (closed.empty() || ::geteuid() != 0) return o;
  if (::unshare(CLONE_NEWNS) != 0) {
    o.why = failed("no mount namespace of the tests' own");
    return o;
  }
  o.own_namespace = true;
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    o.why = failed("no private mount namespace");
    return o;
  }
  // A closed directory inside an opened one is opened in turn.
  for (int depth = 0; !closed.empty() && depth < 16; ++depth, closed = topmost_closed(targets)) {
    // The checkout's own directory holds more than the paths bound back.
    for (const std::string& target : targets)
      if (closed == target) {
        o.why = closed + " itself is closed";
        return o;
      }
    o.why = open_up(closed, targets);
    if (!o.why.empty()) return o;
    o.laid_over.push_back(closed);
  }
  if (!closed.empty()) o.why = closed + " stays closed";
  return o;
}

namespace {
// Made at start, before any thread or child.
const CheckoutOpening opening = open_checkout_for({TQ_SOURCE_DIR, TQ_BUILD_DIR});
}  // namespace

const CheckoutOpening& checkout_opening() { return opening; }

const std::string& checkout_stays_closed() { return opening.why; }

}  // namespace tqtest
