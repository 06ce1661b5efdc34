// The Missing-value rule, one rule for every key that has a default: a key
// that is absent, empty or exactly "0" takes its default in the gatherers
// and the viewer alike; any other text is the value.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/compiler_bugs.h"
#include "common/config/config.h"
#include "common/config/dbclient.h"
#include "common/config/hostsettings.h"
#include "common/net/probe.h"
#include "common/text/numbers.h"
#include "gather/collectors/collectors.h"
#include "gather/core/pass.h"
#include "show/pages/db_reports.h"
#include "show/viewer.h"

namespace tq {
namespace {

// An empty list gives an empty text, which is what the list keys expect when missing. The
// separator depends on the text so far, so a leading empty item leaves no trace: "" and "a" give
// "a".
std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& i : items) out += (out.empty() ? "" : "|") + i;
  return out;
}

// The section name must stay one of those the test writes, and the one the host rows name.
HostSettings host(const Config& cfg) { return read_host_settings(cfg, "h"); }
// The home given here is where the expected "/home/stats" of the statdir row comes from.
show::ViewerSettings viewer_settings(const Config& cfg) { return show::compute_settings(cfg, "/home"); }

struct Key {
  const char* section;  // where the key is written
  const char* key;
  // Were it equal to the default, the row would pass even with a reader that ignored the key.
  const char* value;    // a value that is no default
  // The expected texts are what `read` returns, not always the value as written: "eth0,eth1" is
  // expected as "eth0|eth1", and "/p" as "/p/dbinfox.p" where the reader adds the procedure's
  // name.
  std::string when_missing, when_set;
  std::function<std::string(const Config&)> read;
};

TEST(MissingValue, EveryDefaultedKeyTakesItsDefaultForMissingEmptyAndZero) {
  // Taken from the constant as text, since the window rows compare texts; a changed default needs
  // no change here.
  const std::string window = std::to_string(collectors::kDefaultWindow);
  const Key keys[] = {
      {"h", "ostype", "linux", "", "linux", [](const Config& c) { return host(c).ostype_text; }},
      {"h", "remsh", "ssh", "rsh", "ssh", [](const Config& c) { return host(c).remsh; }},
      {"h", "remuser", "ops", "", "ops", [](const Config& c) { return host(c).remuser; }},
      {"h", "remenv", "TZ=UTC", "", "TZ=UTC", [](const Config& c) { return host(c).remenv; }},
      {"h", "ifs", "eth0,eth1", "", "eth0|eth1",
       [](const Config& c) { return joined(host(c).ifs.items); }},
      {"h", "fss", "/ /var", "", "/|/var", [](const Config& c) { return joined(host(c).fss.items); }},
      {"h", "ENV", "A=1", "", "A=1", [](const Config& c) { return joined(host(c).env); }},
      {"h", "pingmode", "udp", "tcp", "udp", [](const Config& c) { return host(c).pingmode; }},
      {"h", "timeout", "5", fmt_g15(kDefaultProbeTimeout), "5",
       [](const Config& c) { return fmt_g15(host(c).ping_timeout.value_or(-1)); }},
      // The remote prefix takes the reader's values: no user part for a
      // missing remuser.
      {"h", "remuser", "ops", "rsh h ", "rsh ops@h ",
       [](const Config& c) {
         // This row leaves remsh unwritten, so "rsh" begins the prefix in all four forms and only
         // the user part differs.
         const HostSettings s = host(c);
         return remote_prefix(s.remsh, s.remuser, "h", s.remenv, nullptr).prefix.text;
       }},
      {"h", "interval", "7", window, "7",
       [](const Config& c) { return sampling_window(c, "h", "interval"); }},
      {"h:db", "dbinterval", "7", window, "7",
       [](const Config& c) { return sampling_window(c, "h:db", "dbinterval"); }},
      {"h:db", "dbprocdir", "/p", "/home/pro", "/p",
       [](const Config& c) { return procedure_dir(c, "h:db", "/home"); }},
      // The viewer's report runs the procedure the gatherers run.
      {"h:db", "dbprocdir", "/p", "/home/pro/dbinfox.p", "/p/dbinfox.p",
       [](const Config& c) {
         return show::dbreport::client_command(show::dbreport::Kind::Info, c, "h", "db", "/home",
                                               "/dlc")
             .procname;
       }},
      {":system:", "polling_interval", "10", fmt_g15(kDefaultPollingMinutes), "10",
       [](const Config& c) { return polling_setting(c); }},
      {":system:", "statdir", "/s", "/home/stats", "/s",
       [](const Config& c) { return viewer_settings(c).tqstats; }},
      {":system:", "report_timeout", "30", fmt_g15(show::kDefaultReportTimeout), "30",
       [](const Config& c) { return fmt_g15(viewer_settings(c).report_timeout); }},
      {":system:", "charset", "utf-8", "iso-8859-1", "utf-8",
       [](const Config& c) { return viewer_settings(c).page_charset; }},
  };
  // Both "missing" and "value" have a null line, so the name tells them apart.
  const struct {
    const char* name;
    const char* line;  // nullptr: the key is not written
  } forms[] = {{"missing", nullptr}, {"empty", ""}, {"zero", "0"}, {"value", nullptr}};
  for (const Key& k : keys) {
    for (const auto& f : forms) {
      // The conversion makes this compare characters; two plain pointers would compare addresses.
      const bool set = std::string(f.name) == "value";
      std::string line;
      // For timeout the forms give "timeout = 5", "timeout = " and "timeout = 0"; for "missing"
      // the line stays empty.
      if (set) line = std::string(k.key) + " = " + k.value + "\n";
      else if (f.line) line = std::string(k.key) + " = " + f.line + "\n";
      std::string text;
      // All three sections are written in every form, so "missing" means a key absent from a
      // section that exists. The line goes only under the row's own section.
      TQ_GCC_PR105329_BEGIN
      for (const char* s : {":system:", "h", "h:db"})
        text += "[" + std::string(s) + "]\n" + (k.section == std::string(s) ? line : "");
      TQ_GCC_PR105329_END
      const ReadResult r = parse_config_text(text, "trelvix.ini");
      // Stops the test here, because the next statement dereferences the configuration.
      ASSERT_TRUE(r.config) << text;
      // A mismatch is reported and the loop goes on, so one run shows every row and form that
      // disagrees.
      EXPECT_EQ(k.read(*r.config), set ? k.when_set : k.when_missing)
          << "[" << k.section << "] " << k.key << ": " << f.name;
    }
  }
}

}  // namespace
}  // namespace tq
