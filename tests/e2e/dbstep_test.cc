// The database step that tqgather and tqgather2 share, run through both
// programs side by side with the stand-in client: the month file's header,
// the client's environment, and no month file made by a pass that does
// not sample.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <ctime>

#include "common/config/names.h"
#include "e2e_util.h"

namespace fs = std::filesystem;
using e2e::Home;

namespace {

const std::string kGather = e2e::build("gather/tqgather");
const std::string kGather2 = e2e::build("gather/tqgather2");

class DbStep : public ::testing::Test {
 protected:
  void SetUp() override { home.install_clients_of_both_gatherers(); }

  // Host 127.0.0.2 with the one database `db`; `database`: lines of its section.
  void configure(const std::string& database, const std::string& system = "") const {
    home.write("fixture", "log=" + home.path("client.log") + "\ndelay=0\n");
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n" + system +
                                  "[127.0.0.2]\n[127.0.0.2:" + db.word() + "]\n" +
                                  home.client_env("fixture") + database);
  }
  // Runs a pass and waits until its database's client has ended (tqgather2
  // leaves it running in the background).
  int run(const std::string& prog) const {
    const int status = home.run(prog, "-n").status;
    EXPECT_TRUE(e2e::lock_dropped(guard())) << prog;
    return status;
  }
  void clean() const {
    fs::remove_all(home.path("stats"));
    fs::remove_all(home.flagdir);
    fs::remove(home.path("trelvix.log"));
    fs::remove(home.path("client.log"));
  }
  std::string guard() const { return home.flagdir + "/127.0.0.2." + db.word() + ".bg"; }
  std::string dbdir() const { return home.path("stats/127.0.0.2/" + db.word()); }
  std::string month() const {
    return dbdir() + "/" + tq::month_file_name(std::time(nullptr));
  }
  std::vector<std::string> log() const { return e2e::undated(home.read("trelvix.log")); }
  // The environment of each client run, as the stand-in logged it.
  std::vector<std::string> client_env() const {
    std::vector<std::string> env;
    for (const auto& l : e2e::lines_of(home.read("client.log")))
      if (l.rfind("env=", 0) == 0) env.push_back(l.substr(4));
    return env;
  }
  static std::string name(const std::string& prog) { return fs::path(prog).filename(); }

  Home home;
  e2e::Listener db;
};

// A dbtype or dbdesc that is not set, empty or "0" leaves its place in the
// header empty, in both programs.
TEST_F(DbStep, HeaderLeavesUnsetTypeAndDescriptionEmpty) {
  const struct {
    const char* what;
    const char* section;
    const char* header;
  } cases[] = {
      {"both 0", "dbtype = 0\ndbdesc = 0\n", "#  database  (host 127.0.0.2)"},
      {"neither set", "", "#  database  (host 127.0.0.2)"},
      {"empty type, description 0", "dbtype =\ndbdesc = 0\n", "#  database  (host 127.0.0.2)"},
      {"both set", "dbtype = PROGRESS\ndbdesc = Sales\n",
       "# PROGRESS database Sales (host 127.0.0.2)"},
  };
  for (const std::string& prog : {kGather, kGather2}) {
    for (const auto& c : cases) {
      const std::string what = name(prog) + ", " + c.what;
      clean();
      configure(c.section);
      EXPECT_EQ(run(prog), 0) << what;
      const time_t now = std::time(nullptr);
      char month_name[64];
      std::strftime(month_name, sizeof month_name, "%B %Y", std::localtime(&now));
      const auto lines = e2e::lines_of(e2e::slurp(month()));
      ASSERT_FALSE(lines.empty()) << what << "\n" << home.read("trelvix.log");
      EXPECT_EQ(lines[0], std::string(c.header) + " - statistics for " + month_name) << what;
      EXPECT_EQ(client_env().size(), 3u) << what;  // it was sampled
    }
  }
}

// A pass that does not sample a database leaves its month file as it was:
// the file is made only under the database's guard, after every check.
TEST_F(DbStep, PassThatDoesNotSampleMakesNoMonthFile) {
  const struct {
    const char* what;
    bool hold_guard;
    const char* section;
    // After "<program>: ERROR: ", "@" standing for the section; tqgather's
    // own where it differs (it waits for the guard, then for a holder that
    // it could prove).
    const char* line;
    const char* gather_line;
  } cases[] = {
      {"guard held by an earlier sampling", true, "",
       "the sampling of [@] started by an earlier pass is still running; not started again",
       "the guard of [@] is still held after 3 s and its holder could not be proven: no holder "
       "is recorded; nothing signalled, not started"},
      {"open quote in dbparams", false, "dbparams = -U 'me\n",
       "dbparams of [@] holds an unterminated quote, skipped", nullptr},
  };
  for (const std::string& prog : {kGather, kGather2}) {
    for (const auto& c : cases) {
      const std::string what = name(prog) + ", " + c.what;
      clean();
      // tqgather waits for the guard up to its limit: 3 s here.
      configure(std::string("dbinterval = 2\n") + c.section, "command_timeout = 1\n");
      int held = -1;
      if (c.hold_guard) {
        fs::create_directories(home.flagdir);
        held = ::open(guard().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0) << what;
      }
      const int status = home.run(prog, "-n").status;
      if (held >= 0) ::close(held);
      EXPECT_EQ(status, 0) << what;
      std::string line = prog == kGather && c.gather_line ? c.gather_line : c.line;
      line.replace(line.find('@'), 1, "127.0.0.2:" + db.word());
      EXPECT_EQ(log(), (std::vector<std::string>{name(prog) + ": ERROR: " + line})) << what;
      EXPECT_FALSE(fs::exists(dbdir())) << what;
      EXPECT_FALSE(fs::exists(home.path("client.log"))) << what;
    }
  }
}

// An ENV entry without a name never reaches the client, and the pass says
// so at start-up without the entry's text (its value may be a secret); the
// named ones reach it exactly as configured.
TEST_F(DbStep, EnvEntryWithoutANameIsDropped) {
  for (const std::string& prog : {kGather, kGather2}) {
    clean();
    configure("ENV = <<EOT\n  = nameless\nDBVAR=1\nEOT\n");
    EXPECT_EQ(run(prog), 0) << name(prog);
    EXPECT_EQ(client_env(), (std::vector<std::string>{"DBVAR=1", "DLC=" + home.path("dlc"),
                                                      "PATH=/usr/bin:/bin",
                                                      "PROGRES_FIXTURE=" +
                                                          home.path("fixture")}))
        << name(prog);
    const std::vector<std::string> lines = log();
    ASSERT_FALSE(lines.empty()) << name(prog);
    // The section's ENV holds the stand-in's three entries first.
    EXPECT_EQ(lines[0], name(prog) + ": WARNING: [127.0.0.2:" + db.word() +
                            "]: ENV item 4 has no name; left out");
  }
}

}  // namespace
