#include "show/pages/host_reports.h"

#include "show/probes.h"
#include "show/viewer.h"

namespace tq::show {

namespace {
// Everything but the ping state; `localhost` resolves names, so it is asked
// only with the switch off.
bool links_allowed_by_settings(const std::string& host) {
  const Viewer& v = viewer();
  if (!supported_ostype(v.ini.get(host, "ostype"))) return false;
  return v.settings.unix_info || localhost(host);
}
}  // namespace

bool host_report_links_shown(const std::string& host, int ping_state) {
  return links_allowed_by_settings(host) && ping_state > 0;
}

bool live_report_allowed(const std::string& host) {
  return viewer().host_configured(host) && links_allowed_by_settings(host) && doping(host) > 0;
}

void build_live_report(const std::string&, const std::string&, const std::string&) {}

void build_host_info_page(const std::string&) {}
void build_host_ulist_page(const std::string&) {}
void build_host_ps_page(const std::string&) {}

}  // namespace tq::show
