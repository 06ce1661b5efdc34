#include "gather/core/hostpass.h"

#include <ctime>

#include "common/envlist.h"
#include "common/monthfile.h"
#include "common/ostype.h"
#include "common/proc.h"
#include "common/text.h"
#include "gather/core/unixrrd.h"
#include "gather/core/unixstats.h"

namespace tq {

HostSample sample_host(Pass& p, const std::string& host) {
  HostSample hs;
  if (p.cfg.disabled(host)) return hs;
  if (!doping(p, host)) return hs;
  hs.answered = true;
  hs.env = environment_of(command_environment(p.cfg, {":default:", host}));
  const OsType os(ascii_lower(p.cfg.get(host, "ostype")));
  if (!os.supported()) return hs;
  MonthFile mf =
      ensure_unix_csv(p.statdir, host, os.word(), static_cast<long>(std::time(nullptr)));
  hs.hostdir = mf.dir;
  // A file without its header takes nothing (logged); the RRD files still
  // take the sample.
  hs.record = unix_stats(p.cfg, host, os, mf.ok ? mf.path : std::string(),
                         sampling_window(p.cfg, host, "interval"),
                         remote_shell_word(p, host), nullptr, &hs.env);
  return hs;
}

void run_hosts(Pass& p, const WriterSettings& ws, const DatabaseStep& sample_database) {
  for (const auto& host : p.scan.hosts) {
    HostSample hs = sample_host(p, host);
    if (!hs.answered) continue;
    if (hs.record && p.opts.rrd_update)
      update_unix_rrd(*hs.record, hs.hostdir, p.cfg.joined(host, "ifs"),
                      p.cfg.joined(host, "fss"), ws, host);
    for (const auto& service : p.scan.services[host]) sample_database(host, service);
  }
}

}  // namespace tq
