#include "gather/core/hostpass.h"

#include <ctime>

#include "common/monthfile.h"
#include "common/proc.h"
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
  std::string os = p.cfg.get(host, "ostype");
  for (auto& c : os) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!supported_os(os)) return hs;
  MonthFile mf = ensure_unix_csv(p.statdir, host, os, static_cast<long>(std::time(nullptr)));
  hs.hostdir = mf.dir;
  hs.record = unix_stats(p.cfg, host, os, mf.path, sampling_window(p.cfg, host, "interval"),
                         remote_shell_word(p, host));
  return hs;
}

}  // namespace tq
