// The corpus of administrators' configurations: each directory under
// tests/corpus holds a trelvix.ini as a site wrote it and `outcome`, what
// the programs made of it. Each gatherer runs one pass over it in a home
// of its own (standard output and error pipes, as cron's), then the viewer
// answers the requests of that home's pages. What a change alters shows
// here, and is said in NEWS.md.
//
// In trelvix.ini, @HOME@ (and the example's @TRELVIX_HOME@) is the home,
// @SOURCE@ the source tree, @DB1@ and @DB2@ ports where a database broker
// listens. The home has the stand-in client (<home>/dlc/bin/_progres, its
// fixture <home>/fixture logs each run) and both procedures. Outcomes are
// normalised: no dates, pids, months or paths of the temporary home.
// The programs resolve names through the test's own hosts file (localhost
// and this machine's node name alone), so that a name of a configuration
// that this machine's name service knows (the example's db1) changes no
// outcome; where no mount namespace can be had, a case that names such a
// name skips.
// TQ_CORPUS_UPDATE=1 writes the outcome found in place of the one expected.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "common/config/config.h"
#include "tests/e2e/e2e_util.h"
#include "tests/show/cgi_helpers.h"
#include "tests/support/machine.h"
#include "tests/support/names.h"

namespace fs = std::filesystem;

namespace {

const std::string kCorpus = std::string(TQ_SOURCE_DIR) + "/tests/corpus";

std::vector<std::string> corpus_cases() {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(kCorpus))
    if (e.is_directory() && fs::exists(e.path() / "trelvix.ini"))
      names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

void replace_all(std::string& s, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size())
    s.replace(at, from.size(), to);
}

// Lines that differ from machine to machine: this machine's own file
// systems and interfaces.
bool machine_line(const std::string& l) {
  return l.find("[localhost] fss: ") != std::string::npos ||
         l.find("[localhost] ifs: ") != std::string::npos;
}

// The host names of a configuration that this machine's name service
// resolves, but for localhost and addresses.
std::vector<std::string> names_known_here(const std::string& ini_file) {
  std::vector<std::string> known;
  const tq::ReadResult r = tq::read_config_file(ini_file);
  if (!r.config) return known;
  for (const std::string& h : tq::scan_sections(*r.config).hosts) {
    struct in_addr a {};
    if (h == "localhost" || ::inet_aton(h.c_str(), &a)) continue;
    struct addrinfo hints {};
    hints.ai_family = AF_INET;
    struct addrinfo* res = nullptr;
    if (::getaddrinfo(h.c_str(), nullptr, &hints, &res) == 0) known.push_back(h);
    if (res) ::freeaddrinfo(res);
  }
  return known;
}

class Case {
 public:
  explicit Case(std::string name) : name_(std::move(name)) {}

  // Why the case cannot run here ("" when it can).
  std::string cannot_run() const {
    if (tqtest::cannot_private_mounts().empty()) return "";
    for (const std::string& h : names_known_here(kCorpus + "/" + name_ + "/trelvix.ini"))
      return "this machine resolves " + h + ", and the test " +
             tqtest::cannot_private_mounts() + " for a hosts file of its own";
    return "";
  }

  std::string outcome() {
    std::string out = "# " + name_ + ": the outcome of each gatherer's pass, and the pages\n";
    for (const char* gatherer : {"tqgather", "tqgather2"}) out += pass(gatherer);
    return out;
  }

 private:
  // The home's text, normalised.
  std::string normal(std::string s) const {
    replace_all(s, home_->dir, "@HOME@");
    replace_all(s, TQ_SOURCE_DIR, "@SOURCE@");
    replace_all(s, TQ_BUILD_DIR, "@BUILD@");
    replace_all(s, db1().word(), "@DB1@");
    replace_all(s, db2().word(), "@DB2@");
    static const std::regex date(
        "[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}");
    static const std::regex month("/[0-9]{6}\\.csv");
    static const std::regex pid("(pid|process) [0-9]+");
    s = std::regex_replace(s, date, "@DATE@");
    s = std::regex_replace(s, month, "/@MONTH@.csv");
    s = std::regex_replace(s, pid, "$1 @PID@");
    return s;
  }

  // The lines of `text`, normalised and indented, sorted when several
  // processes wrote them at once.
  std::string block(const std::string& title, const std::string& text, bool sort = false) const {
    std::vector<std::string> lines;
    for (const std::string& l : e2e::lines_of(normal(text)))
      if (!machine_line(l)) lines.push_back(l);
    if (sort) std::sort(lines.begin(), lines.end());
    std::string out = title + ":" + (lines.empty() ? " (none)" : "") + "\n";
    for (const std::string& l : lines) out += "  " + l + "\n";
    return out;
  }

  void make_home() {
    names_.reset();
    home_ = std::make_unique<e2e::Home>();
    std::string ini = e2e::slurp(kCorpus + "/" + name_ + "/trelvix.ini");
    for (const char* home_word : {"@HOME@", "@TRELVIX_HOME@"}) replace_all(ini, home_word, home_->dir);
    replace_all(ini, "@SOURCE@", TQ_SOURCE_DIR);
    replace_all(ini, "@DB1@", db1().word());
    replace_all(ini, "@DB2@", db2().word());
    home_->write("trelvix.ini", ini);
    home_->write("fixture", "log=" + home_->path("client.log") + "\n");
    home_->install_clients_of_both_gatherers();
    for (const char* program : {"show/tqshow", "show/tqdraw"})
      fs::copy_file(e2e::build(program), home_->path("bin/" + fs::path(program).filename().string()));
    fs::copy(e2e::build("show/icons"), home_->path("icons"));
    if (tqtest::cannot_private_mounts().empty()) {
      fs::create_directories(home_->path("names"));
      names_ = std::make_unique<tqtest::NameWorld>(home_->path("names"));
      names_->files("", "hosts: files\n", tqtest::hosts_file(true));
    }
  }

  // A program of the home, with the test's own names where it can have them.
  tq::show::testing::CgiResult run(const std::string& program,
                                   const std::map<std::string, std::string>& env) const {
    if (!names_) return tq::show::testing::run_program(program, {}, env);
    return tq::show::testing::run_program(tqtest::NameWorld::unshare(),
                                          names_->inside({program}), env);
  }

  std::map<std::string, std::string> environment() const {
    return {{"TRELVIX", home_->dir}, {"HOME", home_->dir}};
  }

  // The -param word of each client run, as the stand-in logged it.
  std::string handed_on() const {
    std::string params;
    for (const std::string& p : e2e::client_params(home_->read("client.log"))) params += p + "\n";
    return params;
  }

  // The step of the RRD files of each directory under stats/, and how many
  // there are.
  std::string steps() const {
    std::map<std::string, std::pair<std::string, int>> dirs;
    const fs::path stats = home_->path("stats");
    if (fs::exists(stats))
      for (const auto& e : fs::recursive_directory_iterator(stats)) {
        if (e.path().extension() != ".rrd") continue;
        auto& [step, count] = dirs[fs::relative(e.path().parent_path(), home_->dir).string()];
        ++count;
        if (!step.empty()) continue;
        std::string info;
        if (FILE* p = ::popen(("rrdtool info '" + e.path().string() + "' 2>&1").c_str(), "r")) {
          char buf[512];
          while (fgets(buf, sizeof buf, p)) info += buf;
          ::pclose(p);
        }
        const size_t at = info.find("step = ");
        step = at == std::string::npos ? "?" : info.substr(at + 7, info.find('\n', at) - at - 7);
      }
    std::string out;
    for (const auto& [dir, sc] : dirs)
      out += dir + ": step " + sc.first + ", " + std::to_string(sc.second) + " files\n";
    return out;
  }

  // The viewer's requests: the main index, each host's index, load page
  // and daily load graph, each database's index, and a page not found.
  std::vector<std::string> requests() const {
    std::vector<std::string> q = {"", "host=nowhere"};
    const tq::ReadResult r = tq::read_config_file(home_->path("trelvix.ini"));
    if (!r.config) return q;
    const tq::Scan scan = tq::scan_sections(*r.config);
    for (const std::string& h : scan.hosts) {
      q.push_back("host=" + h);
      q.push_back("host=" + h + "&page=load");
      q.push_back("graph=daily&host=" + h + "&page=load");
      for (const std::string& s : scan.services.at(h)) q.push_back("host=" + h + "&service=" + s);
    }
    return q;
  }

  std::string pages() const {
    std::string out = "pages:\n", said;
    for (const std::string& q : requests()) {
      auto env = environment();
      env.insert({{"REQUEST_METHOD", "GET"},
                  {"QUERY_STRING", q},
                  {"SCRIPT_FILENAME", home_->path("bin/tqshow")}});
      const auto r = run(home_->path("bin/tqshow"), env);
      // The header block, but for its dates.
      std::string head;
      for (const std::string& l : e2e::lines_of(r.out.substr(0, r.out.find("\n\n")))) {
        if (l.starts_with("Date: ") || l.starts_with("Expires: ")) continue;
        head += (head.empty() ? "" : " | ") + l;
      }
      const bool image = r.out.find("\n\nGIF8") != std::string::npos;
      out += "  " + normal(q.empty() ? "(main index)" : q) + " -> status " +
             std::to_string(r.status) + ": " + head + (image ? " | a GIF image" : "") + "\n";
      said += r.err;
    }
    return out + block("viewer's standard error", said);
  }

  std::string pass(const std::string& gatherer) {
    make_home();
    const std::string program = e2e::build("gather/" + gatherer);
    const auto r = run(program, environment());
    // tqgather2's jobs write when they end, in any order: their pipe
    // closes with the last of them.
    const bool jobs = gatherer == "tqgather2";
    for (const auto& e : fs::directory_iterator(home_->flagdir))
      if (e.path().extension() == ".bg") e2e::lock_dropped(e.path().string());
    std::string out = "\n== " + gatherer + "\nstatus " + std::to_string(r.status) + "\n";
    out += block("standard output", r.out, jobs);
    out += block("standard error", r.err, jobs);
    out += block("log", home_->read("trelvix.log"), jobs);
    out += block("RRD files", steps());
    out += block("handed to the procedure", handed_on(), jobs);
    out += pages();
    return out;
  }

  // @DB1@ sorts before @DB2@, as the programs order services by name.
  const e2e::Listener& db1() const { return a_.word() < b_.word() ? a_ : b_; }
  const e2e::Listener& db2() const { return a_.word() < b_.word() ? b_ : a_; }

  std::string name_;
  std::unique_ptr<e2e::Home> home_;
  std::unique_ptr<tqtest::NameWorld> names_;  // destroyed before the home
  e2e::Listener a_, b_;
};

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, OutcomeAsRecorded) {
  const std::string expected_file = kCorpus + "/" + GetParam() + "/outcome";
  Case c(GetParam());
  if (const std::string why = c.cannot_run(); !why.empty()) GTEST_SKIP() << why;
  const std::string found = c.outcome();
  if (const char* u = std::getenv("TQ_CORPUS_UPDATE"); u && std::string(u) == "1") {
    e2e::spit(expected_file, found);
    GTEST_SKIP() << "written: " << expected_file;
  }
  EXPECT_EQ(found, e2e::slurp(expected_file))
      << "the outcome of tests/corpus/" << GetParam()
      << " changed: say so in NEWS.md, then record it (TQ_CORPUS_UPDATE=1)";
}

INSTANTIATE_TEST_SUITE_P(Configurations, Corpus, ::testing::ValuesIn(corpus_cases()),
                         [](const auto& info) {
                           std::string n = info.param;
                           std::replace(n.begin(), n.end(), '-', '_');
                           return n;
                         });

}  // namespace
