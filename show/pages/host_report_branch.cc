// The live report branch of the host statistic page and the rule that
// decides for which hosts live reports run.
#include "show/out.h"
#include "show/pages/frame.h"
#include "show/pages/host_reports.h"
#include "show/probes.h"
#include "show/viewer.h"

namespace tq::show {

namespace {

// Everything but the ping state; `localhost` resolves names, so it is asked
// only with the switch off.
bool links_allowed_by_settings(const std::string& host) {
  const Viewer& v = viewer();
  if (!v.host(host).ostype.supported()) return false;
  return v.settings.unix_info || localhost(host);
}

// The host that live_report_allowed admitted in this request, so that the
// branch need not ping again.
std::string& admitted() {
  static std::string host;
  return host;
}

}  // namespace

bool host_report_links_shown(const std::string& host, int ping_state) {
  return links_allowed_by_settings(host) && ping_state > 0;
}

bool live_report_allowed(const std::string& host) {
  bool ok = viewer().host_configured(host) && links_allowed_by_settings(host) &&
            ping_state_of(host) > 0;
  admitted() = ok ? host : std::string();
  return ok;
}

void build_live_report(const std::string& host, const std::string& page, const std::string& title) {
  out() << host_heading("Trelvix information", host, html_text(title));
  out().flush();
  // A caller that skipped the check before its page head still runs nothing
  // for a host whose report links are not shown.
  if (admitted() != host && !live_report_allowed(host)) {
    out() << Html("<p>\nThis report is not available for this host.\n</p>\n");
    return;
  }
  if (page == "_info")
    build_host_info_page(host);
  else if (page == "_ulist")
    build_host_ulist_page(host);
  else if (page == "_ps")
    build_host_ps_page(host);
}

}  // namespace tq::show
