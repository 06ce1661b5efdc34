#include "show/probes.h"

#include <ctime>

#include "common/log.h"
#include "common/names.h"
#include "common/probe.h"
#include "show/viewer.h"

namespace tq::show {

int doping(const std::string& host) {
  const Config& ini = viewer().ini;
  std::string mode = ini.get_or(host, "pingmode", "tcp");
  auto timeout = parse_timeout(ini.get(host, "timeout"), ini.is_set(host, "timeout"));
  // No outside pinger exists here, so `external` can never make a try.
  if (!timeout || mode == "external") return -1;
  auto tried = ping_host_from_start(host, mode, *timeout, 3);
  if (!tried) return -1;
  if (*tried == 1 || *tried == 2) return 2;
  return *tried == 3 ? 1 : 0;
}

int dopingport(const std::string& host, const std::string& port) {
  Viewer& v = viewer();
  const std::string section = host + ":" + port;
  auto timeout = parse_timeout(v.ini.get(section, "timeout"), v.ini.is_set(section, "timeout"));
  // An unusable timeout still lets a fresh lock answer first.
  auto r = probe_port_from_start(host, port, timeout.value_or(0), v.flagdir, v.exists,
                                 static_cast<long>(std::time(nullptr)));
  return r ? *r : -1;
}

constexpr char kNoLock[] = "the database report could not take its port lock";

void lock_port(const std::string& host, const std::string& port) {
  Viewer& v = viewer();
  const std::string path = lock_path(v.flagdir, host, port);
  if (!valid_name(host) || !valid_name(port))
    stop_page(kNoLock, "could not create lock file " + path + ": invalid name");
  if (int e = create_lock_file(path, v.exists, static_cast<long>(std::time(nullptr))))
    stop_page(kNoLock, "could not create lock file " + path + ": " + errno_text(e));
}

void unlock_port(const std::string& host, const std::string& port) {
  Viewer& v = viewer();
  remove_lock_file(lock_path(v.flagdir, host, port), v.exists);
}

bool localhost(const std::string& host) { return is_localhost(host, own_ipv4()); }

}  // namespace tq::show
