// Linked into every test program. When root runs the tests from a checkout
// that a directory above it closes to other users (/root, mode 0700), the
// process takes a mount namespace of its own, with private propagation so
// that nothing reaches the machine's, and lays over each closed directory a
// small tmpfs that others may pass, holding the checkout's directory bound
// back in place: the paths stay the same, every file stays the very file,
// and the programs that a test runs as nobody reach the build's programs
// and the source tree's stand-ins and fixtures. Where no private mount
// namespace can be made (a chroot whose root is no mount point, a
// container without CAP_SYS_ADMIN) the checkout stays closed and those
// tests skip, saying so.
#include "tests/support/open_checkout.h"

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

const char* const kTargets[] = {TQ_SOURCE_DIR, TQ_BUILD_DIR};

bool is_under(const std::string& dir, const std::string& path) {
  return dir == "/" || path.rfind(dir + "/", 0) == 0;
}

// The topmost directory strictly above a target that others cannot pass,
// "" when there is none.
std::string topmost_closed() {
  for (const std::string target : kTargets) {
    for (std::size_t slash = 0; (slash = target.find('/', slash + 1)) != std::string::npos;) {
      const std::string dir = target.substr(0, slash);
      struct stat st {};
      if (::stat(dir.c_str(), &st) == 0 && !(st.st_mode & S_IXOTH)) return dir;
    }
  }
  return "";
}

std::string failed(const std::string& what) { return what + ": " + std::strerror(errno); }

// Lays an open tmpfs over `closed` with the directories of the checkout
// under it bound back in place.
std::string open_up(const std::string& closed) {
  std::set<std::string> children;
  for (const std::string target : kTargets)
    if (is_under(closed, target))
      children.insert(target.substr(0, target.find('/', closed.size() + 1)));
  struct stat st {};
  if (::stat(closed.c_str(), &st) != 0) return failed(closed);
  char stage_name[] = "/tmp/tqopenXXXXXX";
  if (!::mkdtemp(stage_name)) return failed("a directory to stage the checkout in");
  const std::string stage = stage_name;
  std::vector<std::string> staged;
  std::string why;
  for (const std::string& child : children) {
    const std::string place = stage + "/" + std::to_string(staged.size());
    if (::mkdir(place.c_str(), 0700) != 0 ||
        ::mount(child.c_str(), place.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) {
      why = failed("binding " + child);
      break;
    }
    staged.push_back(place);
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
    if (!why.empty() || i == staged.size()) break;
    if (::mkdir(child.c_str(), 0755) != 0 ||
        ::mount(staged[i].c_str(), child.c_str(), nullptr, MS_MOVE, nullptr) != 0)
      why = failed("binding " + child + " back");
    ++i;
  }
  for (const std::string& place : staged) {
    ::umount2(place.c_str(), MNT_DETACH);
    ::rmdir(place.c_str());
  }
  ::rmdir(stage.c_str());
  return why;
}

std::string open_checkout() {
  std::string closed = topmost_closed();
  if (closed.empty() || ::geteuid() != 0) return "";
  if (::unshare(CLONE_NEWNS) != 0) return failed("no mount namespace of the tests' own");
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return failed("no private mount namespace");
  // A closed directory inside an opened one is opened in turn.
  for (int depth = 0; !closed.empty() && depth < 16; ++depth, closed = topmost_closed()) {
    // The checkout's own directory holds more than the paths bound back.
    for (const std::string target : kTargets)
      if (closed == target) return closed + " itself is closed";
    const std::string why = open_up(closed);
    if (!why.empty()) return why;
  }
  return closed.empty() ? "" : closed + " stays closed";
}

// Made at start, before any thread or child.
const std::string why_closed = open_checkout();

}  // namespace

const std::string& checkout_stays_closed() { return why_closed; }

}  // namespace tqtest
