// Every test process has a network of its own where one can be made: the
// loopback addresses and ports that its hosts, brokers and servers use are
// then its alone, and another run of the suite on the machine (another
// build directory, another root) can neither take them nor answer on them.
#pragma once
#include <string>

namespace tqtest {

// "" when this process runs in a network of its own, else why it shares
// the machine's (a test that needs fixed loopback ports skips with it).
const std::string& no_own_network();

}  // namespace tqtest
