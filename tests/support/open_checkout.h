// A checkout where root clones, under /root (mode 0700), is closed to
// other users: the tests that run a program as another user could not
// reach it. Root's test processes open the way in a mount namespace of
// their own (see open_checkout.cc); elsewhere nothing changes.
#pragma once
#include <string>

namespace tqtest {

// "" when the build and the source tree are open to other users in this
// process (or were already), else why they stay closed.
const std::string& checkout_stays_closed();

}  // namespace tqtest
