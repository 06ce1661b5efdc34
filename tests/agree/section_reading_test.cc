// The gatherers and the viewer read one configuration section the same way:
// the remote command line of a host and the PROGRESS client's command line
// of a database come out alike from both.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config/config.h"
#include "common/fd.h"
#include "common/log/log.h"
#include "common/net/probe.h"
#include "gather/collectors/collectors.h"
#include "gather/core/pass.h"
#include "gather/core/unixstats.h"
#include "show/pages/db_reports.h"
#include "show/pages/host_reports.h"
#include "show/viewer.h"

namespace tq {
namespace {

// A text with errors fails the test without stopping it; with no config in the result, the caller
// carries on with an empty Config.
tq::Config parsed(const std::string& text) {
  ReadResult r = parse_config_text(text, "trelvix.ini");
  EXPECT_TRUE(r.errors.empty());
  return r.config.value_or(Config{});
}

// Keeps every argument vector the gatherer asks to run; runs nothing.
class Recorder : public collectors::CommandRunner {
 public:
  // Registered for as long as it lives. The destructor sets nullptr, not the runner found before,
  // so two of these must not be nested.
  Recorder() { collectors::set_command_runner(this); }
  ~Recorder() override { collectors::set_command_runner(nullptr); }
  collectors::CommandOutput run(const std::vector<std::string>& argv, double) override {
    calls.push_back(argv);
    collectors::CommandOutput o;
    o.reason = "not run";
    return o;
  }
  std::vector<std::vector<std::string>> calls;
};

// Capping n at the vector's size keeps a short command from being read past its end; it then
// compares unequal to the prefix.
std::vector<std::string> head(const std::vector<std::string>& argv, std::size_t n) {
  return {argv.begin(), argv.begin() + static_cast<long>(std::min(n, argv.size()))};
}

TEST(SectionReading, RemoteCommandsRunInTheCLocaleForBoth) {
  const Config cfg =
      parsed("[web1]\nostype=linux\nremsh=ssh -q\nremuser=ops\nremenv=LANG=de_DE.UTF-8\n");
  // The blank splits remsh into two words, remuser joins the host with "@", and remenv stays a
  // word ahead of env. LC_ALL outranks LANG, so the German setting does not reach the command's
  // output.
  const std::vector<std::string> prefix = {"ssh", "-q", "ops@web1", "LANG=de_DE.UTF-8", "env",
                                           "LC_ALL=C"};

  // mkdtemp writes the name it chose over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/tqagree-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  Recorder gatherer;
  const std::string saved_log = Log::get().file;
  // Log::get() is shared with the other tests in the process: the old path goes back before the
  // directory is removed, or later messages would be aimed at a path that is gone.
  Log::get().file = dir + "/trelvix.log";
  const tq::Fd held(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  FilesAhead judged;
  unix_stats(read_host_settings(cfg, "web1"), dir + "/web1.csv", "2", cfg.get("web1", "remsh"),
             [] { return 1700000000L; }, nullptr, held.get(), judged);
  Log::get().file = saved_log;
  std::filesystem::remove_all(dir);
  // With no calls recorded the loop below would check nothing and pass.
  ASSERT_FALSE(gatherer.calls.empty());
  for (const auto& argv : gatherer.calls) EXPECT_EQ(head(argv, prefix.size()), prefix);

  // begin is given only the host's name, so the configuration has to be in the viewer before it is
  // called.
  show::viewer().ini = cfg;
  const show::report::Context c = show::report::begin("web1");
  const std::vector<std::string> report =
      show::report::command_argv(c, {{"/usr/bin/w"}, "/usr/bin/w"});
  std::vector<std::string> want = prefix;
  want.push_back("/usr/bin/w");
  EXPECT_EQ(report, want);
  // Locally the environment carries the locale, whatever it held before.
  EXPECT_EQ(std::count(c.env.begin(), c.env.end(), "LC_ALL=C"), 1);
}

// A host that is this machine runs its commands here in both programs,
// whatever its remote shell; any other host goes through that shell.
TEST(SectionReading, ThisMachineRunsItsCommandsHereForBoth) {
  struct Case {
    std::string host;
    bool here;
  };
  std::vector<Case> cases = {{"localhost", true},
                             {"localhost.localdomain", true},
                             {"no-such-host.invalid", false}};
  Pass p;
  p.own_ip = own_ipv4();
  // With no address found the case is left out. own_ip is in host byte order, hence htonl;
  // inet_ntoa's static buffer is copied into the string at once.
  if (p.own_ip)  // this machine by its address
    cases.push_back({inet_ntoa(in_addr{htonl(*p.own_ip)}), true});
  for (const auto& c : cases) {
    const Config cfg = parsed("[" + c.host + "]\nostype=linux\nremsh=ssh -q\n");
    p.cfg = cfg;
    // "-" is the gatherer's word for no remote shell; the viewer says the same through
    // prefix.local().
    EXPECT_EQ(remote_shell_word(p, read_host_settings(cfg, c.host)), c.here ? "-" : "ssh -q") << c.host;
    show::viewer().ini = cfg;
    EXPECT_EQ(show::report::begin(c.host).prefix.local(), c.here) << c.host;
  }
}

TEST(SectionReading, RepeatedDatabaseKeysTakeTheLastValueForBoth) {
  const Config cfg = parsed(
      "[h1]\nostype=linux\n[h1:db1]\ndbname=/db/old\ndbname=/db/new\n"
      "dbparams=-U old\ndbparams=-U new -P 'x y'\ndbprocdir=/old/pro\ndbprocdir=/new/pro\n"
      "dbdesc=Old\ndbdesc=New\n");
  std::vector<std::string> gathered;
  // The gatherer's procedure path is handed in ready made, so only the viewer's -p below shows
  // which dbprocdir was taken.
  ASSERT_TRUE(client_argv(cfg, "h1", "db1", "/dlc/bin/_progres", "/new/pro/dbstatx.p",
                          "/stats/h1.db1.csv", "10", gathered));
  const show::dbreport::ClientCommand shown =
      show::dbreport::client_command(show::dbreport::Kind::Info, cfg, "h1", "db1", "/home",
                                     "/dlc");
  auto word_after = [](const std::vector<std::string>& argv, const std::string& opt) {
    // Stopping one short of the end keeps i + 1 in range: an option that is the last word has no
    // value and gives "(none)".
    for (std::size_t i = 0; i + 1 < argv.size(); ++i)
      if (argv[i] == opt) return argv[i + 1];
    return std::string("(none)");
  };
  EXPECT_EQ(word_after(gathered, "-db"), "/db/new");
  EXPECT_EQ(word_after(shown.argv, "-db"), word_after(gathered, "-db"));
  EXPECT_EQ(word_after(shown.argv, "-p"), "/new/pro/dbinfox.p");
  // The dbparams words close both lines alike.
  const std::vector<std::string> tail = {"-U", "new", "-P", "x y"};
  // The quotes keep x y together, so dbparams makes four words; end() - 4 needs at least that many
  // in each vector.
  EXPECT_EQ(std::vector<std::string>(gathered.end() - 4, gathered.end()), tail);
  EXPECT_EQ(std::vector<std::string>(shown.argv.end() - 4, shown.argv.end()), tail);
  // This is the text for display: the word after -P is masked here, while argv above still holds x
  // y.
  EXPECT_EQ(shown.shown,
            "/dlc/bin/_progres -db /db/new -H h1 -S db1 -N tcp -b -p /new/pro/dbinfox.p "
            "-param - -U new -P **** 2>&1");
}

}  // namespace
}  // namespace tq
