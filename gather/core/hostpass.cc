#include "gather/core/hostpass.h"

#include <ctime>
#include <utility>

#include "common/config/ostype.h"
#include "common/proc/proc.h"
#include "common/store/monthfile.h"
#include "gather/collectors/collectors.h"
#include "gather/core/unixrrd.h"
#include "gather/core/unixstats.h"

namespace tq {

HostSample sample_host(Pass& p, const HostSettings& host) {
  HostSample hs;
  if (p.cfg.disabled(host.name)) return hs;
  if (!host_answers(host)) return hs;
  hs.answered = true;
  if (!host.ostype.supported()) return hs;
  hs.dir = open_host_dir(p, host.name);
  if (!hs.dir.ok()) {
    hs.answered = false;  // refused, said: neither it nor its databases are sampled
    return hs;
  }
  MonthFile mf = ensure_unix_csv(hs.dir, host.name, host.ostype.word(),
                                 static_cast<long>(std::time(nullptr)));
  hs.hostdir = mf.dir;
  // A file without its header takes nothing (logged); the RRD files still
  // take the sample.
  hs.record = unix_stats(host, mf.ok ? mf.path : std::string(),
                         sampling_window(p.cfg, host.name, "interval"),
                         remote_shell_word(p, host), nullptr, &host.env, hs.dir.fd.get(),
                         hs.clock);
  // Only a record of this host's commands tells of them.
  hs.commands_ended = !hs.record->empty() && collectors::host_commands_ended();
  return hs;
}

void run_hosts(Pass& p, const WriterSettings& ws, const DatabaseStep& database_step) {
  for (const auto& name : p.scan.hosts) {
    const HostSettings host = read_host_settings(p.cfg, name);
    HostSample hs = sample_host(p, host);
    if (!hs.answered) continue;
    if (hs.record && p.opts.rrd_update) {
      WriterSettings in_dir = ws;
      in_dir.dir_fd = hs.dir.fd.get();
      update_unix_rrd(*hs.record, hs.hostdir, host.ifs.items, host.fss.items, in_dir, name,
                      hs.commands_ended, hs.clock.now != 0 ? &hs.clock : nullptr);
    }
    HostDir dir{name, std::move(hs.dir)};
    for (const auto& service : p.scan.services[name]) {
      database_step(host, dir, service);
      if (dir.refused) break;  // said once; none of its databases is sampled
    }
  }
  finish_statdir(p);
}

}  // namespace tq
