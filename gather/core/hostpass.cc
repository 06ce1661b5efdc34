#include "gather/core/hostpass.h"

#include <ctime>

#include "common/monthfile.h"
#include "common/proc.h"
#include "common/text.h"
#include "gather/core/unixrrd.h"
#include "gather/core/unixstats.h"

namespace tq {

bool supported_os(const std::string& os) {
  return os == "linux" || os == "solaris" || os == "unixware" || os == "aix";
}

HostSample sample_host(Pass& p, const std::string& host) {
  HostSample hs;
  if (p.cfg.disabled(host)) return hs;
  if (!doping(p, host)) return hs;
  hs.answered = true;
  hs.env = command_environment(p.cfg, {":default:", host});
  set_environment(hs.env);
  const std::string os = ascii_lower(p.cfg.get(host, "ostype"));
  if (!supported_os(os)) return hs;
  MonthFile mf = ensure_unix_csv(p.statdir, host, os, static_cast<long>(std::time(nullptr)));
  hs.hostdir = mf.dir;
  // A file without its header takes nothing (logged); the RRD files still
  // take the sample.
  hs.record = unix_stats(p.cfg, host, os, mf.ok ? mf.path : std::string(),
                         sampling_window(p.cfg, host, "interval"),
                         remote_shell_word(p, host));
  return hs;
}

void run_hosts(Pass& p, const WriterSettings& ws, const DatabaseStep& sample_database) {
  for (const auto& host : p.scan.hosts) {
    HostSample hs = sample_host(p, host);
    if (!hs.answered) continue;
    if (hs.record && p.opts.rrd_update)
      update_unix_rrd(*hs.record, hs.hostdir, p.cfg.joined(host, "ifs"),
                      p.cfg.joined(host, "fss"), ws);
    for (const auto& service : p.scan.services[host]) {
      sample_database(host, service);
      set_environment(hs.env);
    }
    set_environment(p.start_env);
  }
}

}  // namespace tq
