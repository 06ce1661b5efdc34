// Host pings and service port probes shared by the gatherers and the viewer.
#pragma once
#include <pthread.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/flagdir/flagdir.h"

namespace tq {

// Who probes: the gatherers count a try's later waits, and "tcp" and
// "stream" connections at a timeout of a second or more, in whole seconds
// from the second the try began, and look the name up for every try; the
// viewer bounds each wait by the timeout from its own try's start, fractions
// kept, and looks each name up once per probe.
enum class ProbeStyle { gatherer, viewer };

// Pings `host` with protocol word `mode` up to `tries` times. Gives the
// number of the try that was answered (1..tries), 0 when none was, or
// nullopt when no pinger could be set up for the word and timeout.
std::optional<int> ping_host(const std::string& host, const std::string& mode,
                             double timeout, int tries);

// A gatherer's ping of one host, and why it went unanswered: whether any
// try found an address for the name (a try without one sends nothing).
struct PingOutcome {
  std::optional<int> answered;  // as ping_host gives it
  bool addressed = false;
};
PingOutcome ping_host_outcome(const std::string& host, const std::string& mode,
                              double timeout, int tries);

// How long a gatherer's "tcp" or "stream" try waits for its connection:
// the whole seconds of the timeout (below one, the fraction).
double gatherer_connect_limit(double timeout);
// The longest one try of a gatherer's ping may wait: a "tcp" try, its
// connection's limit; any other, the timeout.
double gatherer_ping_try_limit(const std::string& mode, double timeout);

struct PingJob {
  std::string host, mode;
  double timeout;
  int tries;
};
// Pings every host at once, each with its own tries and timeouts, in one
// poll loop; results as ping_host gives them, in the order of `jobs`.
std::vector<std::optional<int>> ping_hosts(const std::vector<PingJob>& jobs, ProbeStyle style);

// Names are looked up as the system looks them up (getaddrinfo: every
// source that nsswitch.conf names, DNS with resolv.conf's options), and
// every lookup has a deadline; a name not answered by then is unknown.

// First IPv4 address of a name (dotted numbers used as they are), host order.
// After remember_names(), from this process's earlier answer when there is one.
std::optional<uint32_t> resolve_ipv4(const std::string& host);

// Told of a name taken as unknown without an answer: none came within
// `seconds`, or, `no_thread` being an errno value, no thread for its lookup
// could be started before then.
using UnknownName = void (*)(const std::string& name, double seconds, int no_thread);

// A viewer page's deadline for all of its name lookups, in seconds; also
// the limit of a lookup before limit_lookups() sets one.
constexpr double kPageLookupSeconds = 30;

// Each lookup from now on gets `seconds` (the gatherers: command_timeout;
// kPageLookupSeconds until set); `unknown`, when given, is told of each name once.
void limit_lookups(double seconds, UnknownName unknown = nullptr);
// The gatherers' report of such a name: one line in the log.
void log_unknown_name(const std::string& name, double seconds, int no_thread);
// The line for a name whose lookup could not start a thread.
std::string no_thread_warning(const std::string& name, int err);

// From now on every name is looked up once in this process (the viewer: one
// lookup per name and request, whatever checks use it), and all of the
// process's lookups share one deadline, `seconds` after the first of them.
// The gatherers never call it and look a name up every time.
void remember_names(double seconds = kPageLookupSeconds, UnknownName unknown = nullptr);
// Starts the lookups of the names not known yet all at once and waits for
// the slowest of them (within the deadline); nothing without
// remember_names(). A page's time for its names is about one lookup's.
void resolve_together(const std::vector<std::string>& names);
// How a lookup's thread is started: pthread_create, but in tests that
// make it fail.
using ThreadStart = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
extern ThreadStart g_start_thread;

// This machine's node name ("" when unknown).
std::string node_name();
// The node name's first IPv4 address, or nullopt.
std::optional<uint32_t> own_ipv4();
// True when `host` is this machine: localhost(.localdomain), or a name whose
// first address equals `own`. A failed lookup on either side is never local.
bool is_localhost(const std::string& host, std::optional<uint32_t> own);

// Port of a service word: digits, or a tcp service name.
std::optional<int> service_port(const std::string& word);

// A port lock younger than this stands in for the port probe.
constexpr long kFreshLockSeconds = 300;

// The one snapshot of the flag directory that the lock-file rule reads:
// the lock and the marker of each (host, port word) that may be probed.
FlagSnapshot port_flag_snapshot(const std::string& flagdir,
                                const std::vector<std::pair<std::string, std::string>>& ports);

// The port probe with the lock-file rule: a lock file younger than
// kFreshLockSeconds stands in for the probe (0 when the .down marker is
// present, else 1); an older one is removed (regular files only) and
// marked absent in `snap`.
// Gives 1, 0, or nullopt (no pinger, unknown service).
std::optional<int> probe_port(const std::string& host, const std::string& service,
                              double timeout, const std::string& flagdir,
                              FlagSnapshot& snap, long now);

struct PortJob {
  std::string host, service;
  double timeout;
};
// The port probes of `jobs` at once: the lock tests in their order first,
// then every connection attempt together; results as probe_port gives them.
std::vector<std::optional<int>> probe_ports(const std::vector<PortJob>& jobs,
                                            const std::string& flagdir, FlagSnapshot& snap,
                                            long now, ProbeStyle style);

}  // namespace tq
