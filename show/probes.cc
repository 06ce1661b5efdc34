#include "show/probes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <utility>
#include <vector>

#include "common/config/names.h"
#include "common/flagdir/flagnames.h"
#include "common/log/log.h"
#include "common/net/probe.h"
#include "common/proc/proc.h"
#include "common/text/numbers.h"
#include "show/viewer.h"

namespace tq::show {

namespace {
// The port lock this process holds, for a signal handler to remove.
char g_held_lock[4096];

void say_unknown_name(const std::string& name, double seconds, int no_thread) {
  if (no_thread) {
    error_log(no_thread_warning(name, no_thread));
    return;
  }
  error_log("WARNING: the name " + name + " had no answer from the name service within " +
            fmt_g15(seconds) + " s; taken as unknown");
}
}  // namespace

void remember_page_names() { remember_names(kPageLookupSeconds, &say_unknown_name); }

std::vector<int> ping_states_of(const std::vector<std::string>& hosts) {
  const Viewer& v = viewer();
  std::vector<int> codes(hosts.size(), -1);
  std::vector<PingJob> jobs;
  std::vector<size_t> where;
  for (size_t i = 0; i < hosts.size(); ++i) {
    const HostSettings& host = v.host(hosts[i]);
    if (!host.timeout_warning.empty()) error_log(host.timeout_warning);
    // No outside pinger exists here, so `external` can never make a try.
    if (!host.ping_timeout || host.pingmode == "external") continue;
    jobs.push_back({host.name, host.pingmode, *host.ping_timeout, 3});
    where.push_back(i);
  }
  // The page's names at once, this machine's among them for the checks that
  // follow (whether a host is this machine).
  std::vector<std::string> names;
  names.reserve(jobs.size() + 1);
  for (const auto& j : jobs) names.push_back(j.host);
  names.push_back(node_name());
  resolve_together(names);
  auto tried = ping_hosts(jobs, ProbeStyle::viewer);
  for (size_t k = 0; k < jobs.size(); ++k) {
    if (!tried[k]) continue;
    const int t = *tried[k];
    codes[where[k]] = t == 1 || t == 2 ? 2 : t == 3 ? 1 : 0;
  }
  return codes;
}

int ping_state_of(const std::string& host) { return ping_states_of({host})[0]; }

std::vector<int> port_states_of(const std::vector<HostPort>& ports) {
  Viewer& v = viewer();
  std::vector<PortJob> jobs;
  jobs.reserve(ports.size());
  for (const auto& [host, port] : ports) {
    const std::string section = host + ":" + port;
    const ProbeTimeout timeout = probe_timeout(v.ini, section);
    if (!timeout.warning.empty()) error_log(timeout.warning);
    // An unusable timeout still lets a fresh lock answer first.
    jobs.push_back({host, port, timeout.seconds.value_or(0)});
  }
  std::vector<std::string> names;
  names.reserve(jobs.size());
  for (const auto& j : jobs) names.push_back(j.host);
  resolve_together(names);
  auto r = probe_ports(jobs, v.flagdir, v.flag_snapshot(),
                       static_cast<long>(std::time(nullptr)), ProbeStyle::viewer);
  std::vector<int> codes;
  codes.reserve(r.size());
  for (const auto& c : r) codes.push_back(c ? *c : -1);
  return codes;
}

int port_state_of(const std::string& host, const std::string& port) {
  return port_states_of({{host, port}})[0];
}

constexpr char kNoLock[] = "the database report could not take its port lock";

void lock_port(const std::string& host, const std::string& port) {
  Viewer& v = viewer();
  const std::string path = lock_path(v.flagdir, host, port);
  if (!valid_name(host) || !valid_name(port))
    stop_page(kNoLock, "could not create lock file " + path + ": invalid name");
  std::string err;
  FlagSnapshot& snap = v.flag_snapshot();
  {
    // The handler removes the recorded path: it is recorded only once the
    // file is ours, and no signal comes between the two.
    EndSignalsHeld held;
    err = create_lock_file(path, snap, static_cast<long>(std::time(nullptr)));
    if (err.empty() && path.size() < sizeof g_held_lock)
      std::memcpy(g_held_lock, path.c_str(), path.size() + 1);
  }
  if (!err.empty()) stop_page(kNoLock, err);
}

void unlock_port(const std::string& host, const std::string& port) {
  FlagSnapshot& snap = viewer().flag_snapshot();
  // Forgotten before the file goes: a lock that another process makes anew
  // in between is never ours to remove.
  EndSignalsHeld held;
  g_held_lock[0] = '\0';
  remove_lock_file(lock_path(viewer().flagdir, host, port), snap);
}

void remove_port_lock_on_signal() {
  struct stat st {};
  if (g_held_lock[0] && ::lstat(g_held_lock, &st) == 0 && S_ISREG(st.st_mode))
    ::unlink(g_held_lock);
  g_held_lock[0] = '\0';
}

bool localhost(const std::string& host) {
  resolve_together({host, node_name()});
  return is_localhost(host, own_ipv4());
}

}  // namespace tq::show
