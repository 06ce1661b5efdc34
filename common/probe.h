// Host pings and service port probes shared by the gatherers and the viewer.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "common/flagdir.h"

namespace tq {

// A timeout text: not set ("", "0") gives `dflt`; otherwise its leading
// number, which must be > 0 (nullopt: no pinger can be set up).
std::optional<double> parse_timeout(const std::string& text, bool set, double dflt = 2);

// Pings `host` with protocol word `mode` up to `tries` times. Gives the
// number of the try that was answered (1..tries), 0 when none was, or
// nullopt when no pinger could be set up for the word and timeout.
std::optional<int> ping_host(const std::string& host, const std::string& mode,
                             double timeout, int tries);

// First IPv4 address of a name (dotted numbers used as they are), host order.
std::optional<uint32_t> resolve_ipv4(const std::string& host);
// The node name's first IPv4 address, or nullopt.
std::optional<uint32_t> own_ipv4();
// True when `host` is this machine: localhost(.localdomain), or a name whose
// first address equals `own`. A failed lookup on either side is never local.
bool is_localhost(const std::string& host, std::optional<uint32_t> own);

// Port of a service word: digits, or a tcp service name.
std::optional<int> service_port(const std::string& word);

// TCP connection attempt to host:port until the whole second it began plus
// `timeout` (at least 10 ms): 1 connected, 0 refused/failed/timed out.
int connect_port(const std::string& host, int port, double timeout);

// The port probe with the lock-file rule: a lock file younger than 300 s
// stands in for the probe (0 when the .down marker is present, else 1); an
// older one is removed (regular files only) and marked absent in `snap`.
// Gives 1, 0, or nullopt (no pinger, unknown service).
std::optional<int> probe_port(const std::string& host, const std::string& service,
                              double timeout, const std::string& flagdir,
                              FlagSnapshot& snap, long now);

// The same two probes with the viewer's timing: each wait is bounded by the
// timeout counted from the start of its own try or attempt, fractions kept.
std::optional<int> ping_host_from_start(const std::string& host, const std::string& mode,
                                        double timeout, int tries);
std::optional<int> probe_port_from_start(const std::string& host, const std::string& service,
                                         double timeout, const std::string& flagdir,
                                         FlagSnapshot& snap, long now);

}  // namespace tq
