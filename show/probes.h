// Host ping and port probe as the pages see them: states from the
// configuration's ping settings, with the port lock rule.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace tq::show {

// From here on the request looks each name up once, all of them within
// kPageLookupSeconds (common/net/probe.h) of the first lookup; a name not
// answered by then is unknown, with a WARNING line on standard error.
void remember_page_names();

// A host's ping state: 2 answered at the first or second try, 1 only at
// the third, 0 down, -1 no pinger could be set up.
int ping_state_of(const std::string& host);
// A port's state: 1 up, 0 down, -1 error; a fresh port lock stands in for
// the probe.
int port_state_of(const std::string& host, const std::string& port);

// The same probes of a whole page at once, so that the page waits as long
// as its slowest probe rather than all of them together; codes in the
// order asked. The port lock tests are made in that order too.
std::vector<int> ping_states_of(const std::vector<std::string>& hosts);
using HostPort = std::pair<std::string, std::string>;  // host, port word
std::vector<int> port_states_of(const std::vector<HostPort>& ports);

// Around a database live report; lock_port ends the program on failure.
void lock_port(const std::string& host, const std::string& port);
void unlock_port(const std::string& host, const std::string& port);
// Removes the port lock held between the two; safe in a signal handler.
void remove_port_lock_on_signal();
// The host is the machine the viewer runs on.
bool localhost(const std::string& host);

}  // namespace tq::show
