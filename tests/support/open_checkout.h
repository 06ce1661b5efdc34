// A checkout where root clones, under /root (mode 0700), is closed to
// other users: the tests that run a program as another user could not
// reach it. Root's test processes open the way in a mount namespace of
// their own (see open_checkout.cc); elsewhere nothing changes.
#pragma once
#include <string>
#include <vector>

namespace tqtest {

// What a test process found and did at its start.
struct CheckoutOpening {
  std::string closed;                   // the topmost closed directory found, "" for none
  bool own_namespace = false;           // a mount namespace of its own was made
  std::vector<std::string> laid_over;   // each directory an open tmpfs was laid over
  std::string why;                      // "" unless the checkout stays closed
};
const CheckoutOpening& checkout_opening();

// The topmost directory strictly above one of `targets` that others cannot
// pass, "" when there is none.
std::string topmost_closed(const std::vector<std::string>& targets);
// Opens the way to `targets` in this process as a test process does at its
// start (root only): a test runs it in a child on a made-up closed
// directory.
CheckoutOpening open_checkout_for(const std::vector<std::string>& targets);

// "" when the build and the source tree are open to other users in this
// process (or were already), else why they stay closed.
const std::string& checkout_stays_closed();

}  // namespace tqtest
