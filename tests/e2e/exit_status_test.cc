// What the gatherers return, case by case, against the EXIT STATUS
// section of their manual pages.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "e2e_util.h"
#include "tests/support/exit_statuses.h"

namespace {

namespace fs = std::filesystem;

const std::string kGather = e2e::build("gather/tqgather");
const std::string kGather2 = e2e::build("gather/tqgather2");

// Whether `err` holds a dated line "<program>: ERROR: ..." that holds `words`.
bool said_on_stderr(const std::string& err, const std::string& program, const std::string& words) {
  for (const std::string& line : e2e::undated(err))
    if (line.rfind(program + ": ", 0) == 0 && line.find(words) != std::string::npos &&
        line.find("ERROR: ") != std::string::npos && err.find("  " + line) != std::string::npos)
      return true;
  return false;
}

TEST(ExitStatus, GatherersReturnWhatTheirPagesSay) {
  if (fs::exists("/etc/trelvix.ini")) GTEST_SKIP() << "this machine has an /etc/trelvix.ini";
  for (const std::string& prog : {kGather, kGather2}) {
    const std::string name = fs::path(prog).filename();
    SCOPED_TRACE(name);
    struct Case {
      const char* what;
      const char* words;  // of the page's entry
      std::function<std::string(const e2e::Home&)> set_up;  // gives the arguments
      // The program that runs the pass, with its options (prlimit, faketime).
      std::string through = "";
      std::string options = "";
      // What the pass's dated ERROR line on standard error says of why it
      // ends non-zero ("": it ends 0, or its standard error is not read).
      std::string said = "";
    };
    auto ini = [](const e2e::Home& h, const std::string& system, const std::string& rest = "") {
      h.write("trelvix.ini", "[:system:]\nflagdir = " + h.flagdir + "\n" + system +
                                 "[:default:]\nENV = PATH=/usr/bin:/bin\n" + rest);
    };
    int held = -1;  // a lock the case holds while the program runs
    const Case cases[] = {
        {"a pass", "the pass ran",
         [&](const e2e::Home& h) { return ini(h, ""), std::string(); }},
        {"the usage", "the usage", [](const e2e::Home&) { return std::string("-help"); }},
        {"another pass holds the lock", "another pass was running",
         [&](const e2e::Home& h) {
           ini(h, "");
           fs::create_directories(h.flagdir);
           held = ::open((h.flagdir + "/tqgather.lock").c_str(), O_RDONLY | O_CREAT | O_CLOEXEC,
                         0600);
           EXPECT_EQ(::flock(held, LOCK_EX), 0);
           return std::string();
         },
         "", "", "ERROR: this pass ends with status 1: another tqgather is running"},
        {"a flag directory others may write", "the flag directory was refused",
         [&](const e2e::Home& h) {
           ini(h, "");
           fs::create_directories(h.flagdir);
           fs::permissions(h.flagdir, fs::perms(0777));
           return std::string();
         },
         "", "", "ERROR: this pass ends with status 1: refusing flag directory "},
        {"a database of an undefined host", "a database section names a host",
         [&](const e2e::Home& h) { return ini(h, "", "[db9:5000]\n"), std::string(); }, "", "",
         "trelvix.ini: [db9:5000]: host db9 is not yet defined"},
        {"a log that cannot be opened", "the log",
         [&](const e2e::Home& h) {
           // A key no program reads: its warning is the pass's one log line.
           ini(h, "logfile = " + h.path("gone/trelvix.log") + "\nno_such_key = 1\n");
           return std::string();
         },
         "", "", "ERROR: this pass ends with status 1: the log file "},
        {"no configuration it can read", "no configuration file could be read",
         [](const e2e::Home& h) {
           h.write("trelvix.ini", "[:system:]\nthis is no line\n");
           return std::string();
         },
         "", "", "ERROR: no config files found in ("},
        {"a host directory that cannot be made after a failed command",
         "the exit status of the last command",
         [&](const e2e::Home& h) {
           ini(h, "",
               "[127.0.0.5]\nostype = linux\ninterval = 1\nremsh = /bin/sh -c 'exit 3'\n"
               "[127.0.0.6]\nostype = linux\ninterval = 1\nremsh = -\n");
           h.write("stats/127.0.0.6", "in the way\n");
           return std::string();
         },
         "", "", "stats/127.0.0.6"},
        {"no descriptor left for a command", "a command could not be started",
         [&](const e2e::Home& h) {
           ini(h, "", "[127.0.0.5]\nostype = linux\ninterval = 1\nremsh = /bin/true\n");
           return std::string();
         },
         "/usr/bin/prlimit", "--nofile=9 --",
         "ERROR: this pass ends with status 1: a command could not be started: "},
        {"the clock went back", "the clock went back",
         [&](const e2e::Home& h) {
           // A pass now; the one a day earlier finds its RRD files ahead of it.
           ini(h, "",
               "[127.0.0.5]\nostype = linux\ninterval = 1\nremsh = " + std::string(TQ_SOURCE_DIR) +
                   "/tools/fakeremsh\nENV = <<EOT\nPATH=/usr/bin:/bin\nFAKEREMSH_DIR=" +
                   TQ_FIXTURES + "/linux\nEOT\n");
           const e2e::Run now = h.run(prog, "");
           EXPECT_EQ(now.status, 0) << now.err << h.read("trelvix.log");
           return std::string();
         },
         "/usr/bin/faketime", "-f -1d", "ERROR: this pass ends with status 1: the clock went back"},
    };
    std::vector<tqtest::ExitCase> seen;
    for (const Case& c : cases) {
      e2e::Home home;
      const std::string args = c.set_up(home);
      const e2e::Run r = c.through.empty()
                             ? home.run(prog, args)
                             : home.run(c.through, c.options + " '" + prog + "' " + args);
      if (held >= 0) ::close(held), held = -1;
      seen.push_back({c.what, r.status, c.words});
      // A pass run by hand says on the terminal why it ended non-zero, and
      // cron's line keeps it: one dated line of the program's own.
      if (!c.said.empty()) {
        EXPECT_TRUE(said_on_stderr(r.err, name, c.said)) << c.what << "\n" << r.err;
      }
      EXPECT_EQ(c.said.empty(), r.status == 0) << c.what;
      if (r.status != 0 && r.status != 1 && r.status != 2) {
        EXPECT_EQ(r.status, 3) << c.what << "\n" << r.err << home.read("trelvix.log");
      }
    }
    if (::geteuid() == 0) {
      // Root in a home whose statistics belong to the gatherer's user.
      e2e::Home home;
      ini(home, "");
      fs::create_directories(home.path("stats"));
      ASSERT_EQ(::chown(home.path("stats").c_str(), 65534, 65534), 0);
      const e2e::Run r = home.run(prog, "");
      seen.push_back({"root in another user's home", r.status, "root ran it"});
      EXPECT_TRUE(said_on_stderr(r.err, name, "ERROR: refusing to run as root: ")) << r.err;
    }
    tqtest::expect_page_lists(std::string(TQ_SOURCE_DIR) + "/man/" + name + ".8", seen);
  }
}

}  // namespace
