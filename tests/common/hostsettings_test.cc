#include "common/config/hostsettings.h"

#include <gtest/gtest.h>

#include <functional>

namespace tq {
namespace {

Config parsed(const std::string& text) {
  ReadResult r = parse_config_text(text, "t.ini");
  EXPECT_TRUE(r.errors.empty()) << text;
  return r.config.value_or(Config{});
}

std::string words(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& w : v) s += (s.empty() ? "" : "|") + w;
  return s;
}

// Every key, read as both programs read it: missing, empty and "0" take
// the default; :default: stands in for a key the host lacks.
TEST(HostSettings, EachKeyWithItsDefault) {
  using Get = std::function<std::string(const HostSettings&)>;
  const Get ostype = [](const HostSettings& h) { return h.ostype_text + "/" + h.ostype.word(); };
  const Get remsh = [](const HostSettings& h) { return h.remsh; };
  const Get remuser = [](const HostSettings& h) { return h.remuser; };
  const Get remenv = [](const HostSettings& h) { return h.remenv; };
  const Get ifs = [](const HostSettings& h) { return (h.ifs.set ? "set:" : "unset:") + words(h.ifs.items); };
  const Get fss = [](const HostSettings& h) { return (h.fss.set ? "set:" : "unset:") + words(h.fss.items); };
  const Get ping = [](const HostSettings& h) {
    return h.pingmode + "/" + h.timeout + "/" +
           (h.ping_timeout ? std::to_string(*h.ping_timeout).substr(0, 4) : "none");
  };
  const struct {
    const char* section;  // the host's keys, or those of :default: after "D:"
    const Get* get;
    const char* want;
  } cases[] = {
      {"", &ostype, "/"},
      {"ostype=0", &ostype, "/"},
      {"ostype=Linux", &ostype, "Linux/linux"},
      {"ostype=hpux", &ostype, "hpux/hpux"},
      {"", &remsh, "rsh"},
      {"remsh=", &remsh, "rsh"},
      {"remsh=0", &remsh, "rsh"},
      {"remsh=-", &remsh, "-"},
      {"remsh=ssh -q", &remsh, "ssh -q"},
      {"D:remsh=ssh", &remsh, "ssh"},
      {"remuser=0", &remuser, ""},
      {"remuser=mon", &remuser, "mon"},
      {"remenv=0", &remenv, ""},
      {"remenv=LANG=C", &remenv, "LANG=C"},
      {"", &ifs, "unset:"},
      {"ifs=0", &ifs, "unset:"},
      {"ifs=,;", &ifs, "set:"},
      {"ifs=eth0, eth1;eth0:1", &ifs, "set:eth0|eth1|eth0:1"},
      {"fss=/\nfss=/var /usr", &fss, "set:/|/var|/usr"},
      {"", &ping, "tcp//2.00"},
      {"pingmode=0\ntimeout=0", &ping, "tcp//2.00"},
      {"pingmode=syn\ntimeout=5", &ping, "syn/5/5.00"},
      {"timeout=never", &ping, "tcp/never/none"},
  };
  for (const auto& c : cases) {
    const std::string keys = c.section;
    const bool dflt = keys.rfind("D:", 0) == 0;
    const Config cfg = parsed(dflt ? "[:default:]\n" + keys.substr(2) + "\n[h]\n"
                                   : "[h]\n" + keys + "\n");
    EXPECT_EQ((*c.get)(read_host_settings(cfg, "h")), c.want) << keys;
  }
}

// :default:'s entries, then the host's over them; an item without a name
// sets nothing. A database takes its section's entries over its host's,
// or, without any of its own, those of :default: again.
TEST(HostSettings, EnvironmentOfHostAndDatabase) {
  const Config cfg = parsed(
      "[:default:]\nENV=<<EOT\nPATH=/bin\nA=1\n=x\nEOT\n"
      "[h]\nENV=<<EOT\nPATH=/opt/bin\n  =y\nB= 2\nNOVALUE\nEMPTY=\nEOT\n"
      "[h:db]\nENV=DLC=/dlc\n[h:other]\n[g]\nENV=0\n");
  const HostSettings h = read_host_settings(cfg, "h");
  EXPECT_EQ(h.env, (std::vector<std::string>{"A=1", "B=2", "EMPTY=", "PATH=/opt/bin"}));
  EXPECT_EQ(database_environment(cfg, h, "h:db"),
            (std::vector<std::string>{"A=1", "B=2", "DLC=/dlc", "EMPTY=", "PATH=/opt/bin"}));
  EXPECT_EQ(database_environment(cfg, h, "h:other"),
            (std::vector<std::string>{"A=1", "B=2", "EMPTY=", "PATH=/bin"}));
  // "0" is no value: the host sets nothing over :default:.
  EXPECT_EQ(read_host_settings(cfg, "g").env, (std::vector<std::string>{"A=1", "PATH=/bin"}));
}

// The probe time-out of a host and of a database section, at its bounds: a
// value past the longest, infinity among them, takes the default with one
// warning (a try that waited for it would hold the page or the pass); a
// leading number that is not above 0, or none, sets up no probe.
TEST(HostSettings, ProbeTimeoutBounds) {
  const std::string too_long = "is more than 60 seconds; taking 2";
  const struct {
    const char* value;
    std::optional<double> want;
    bool warned;
  } cases[] = {
      {"0", 2.0, false},        {"", 2.0, false},          {"-1", std::nullopt, false},
      {"-1e9", std::nullopt, false}, {"0.0", std::nullopt, false}, {"1e-9", 1e-9, false},
      {"0.001", 0.001, false},  {"60", 60.0, false},       {"60s", 60.0, false},
      {"60.001", 2.0, true},    {"61", 2.0, true},         {"1e9", 2.0, true},
      {"2147484", 2.0, true},   {"1e999", 2.0, true},      {"inf", std::nullopt, false},
      {"nan", std::nullopt, false}, {"abc", std::nullopt, false}, {"  7 ", 7.0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    const Config cfg = parsed(std::string("[h]\ntimeout=") + c.value + "\n[h:2500]\ntimeout=" +
                              c.value + "\n");
    const HostSettings h = read_host_settings(cfg, "h");
    const ProbeTimeout port = probe_timeout(cfg, "h:2500");
    EXPECT_EQ(h.ping_timeout, c.want);
    EXPECT_EQ(port.seconds, c.want);
    EXPECT_EQ(h.timeout_warning,
              c.warned ? "WARNING: [h]: timeout '" + std::string(c.value) + "' " + too_long : "");
    EXPECT_EQ(port.warning, c.warned ? "WARNING: [h:2500]: timeout '" + std::string(c.value) +
                                           "' " + too_long
                                     : "");
  }
  // From :default:, the section that takes it is named.
  const Config dflt = parsed("[:default:]\ntimeout=1e9\n[h]\n");
  EXPECT_EQ(probe_timeout(dflt, "h:db").warning, "WARNING: [h:db]: timeout '1e9' " + too_long);
}

TEST(HostSettings, EnvironmentWarningsNameTheSectionAndItemOnly) {
  const Config cfg = parsed(
      "[:default:]\nENV==x\n[h]\nENV=<<EOT\nA=1\n =secret\nNOVALUE\nEOT\n"
      "[h:db]\nENV=0\n[g]\nENV=B=2\nENV=\n");
  std::vector<std::string> said;
  for (const LineText& w : environment_warnings(cfg)) said.push_back(w.flat());
  EXPECT_EQ(said, (std::vector<std::string>{"[:default:]: ENV item 1 has no name; left out",
                                      "[g]: ENV item 2 has no name; left out",
                                      "[h]: ENV item 2 has no name; left out",
                                      "[h]: ENV item 3 has no name; left out"}));
}

}  // namespace
}  // namespace tq
