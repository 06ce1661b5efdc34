// An installation as an administrator makes it: `cmake --install` into a
// prefix of its own, and the guide's commands run as written.
#include <elf.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include "common/config/config.h"
#include "common/proc/proc.h"
#include "e2e_util.h"
#include "gate.h"
#include "readme.h"
#include "users.h"
#include "tests/support/loaded_libraries.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;

using users::merged;
using users::may;
using users::no_process_within;
using users::processes_of;
using users::run_as;

// `cmake --install` of this build into a new temporary prefix.
struct Installed {
  std::string prefix;
  tqtest::KeptRun run;
  bool ok() const { return run.exited && run.exit_code == 0; }
};

Installed install_build() {
  char tmpl[] = "/tmp/tqinstall-XXXXXX";
  Installed inst;
  inst.prefix = ::mkdtemp(tmpl);
  inst.run =
      tqtest::run_kept({"cmake", "--install", TQ_BUILD_DIR, "--prefix", inst.prefix}, merged());
  return inst;
}

// The installed example names the prefix it was installed under, an
// administrator and the live report switch, and reads cleanly.
TEST(Install, ExampleConfigurationNamesItsPrefix) {
  const Installed inst = install_build();
  ASSERT_TRUE(inst.ok()) << inst.run.output;
  const std::string& prefix = inst.prefix;
  const std::string example = prefix + "/trelvix.ini.example";
  const std::string text = e2e::slurp(example);
  EXPECT_EQ(text.find("/opt/trelvix"), std::string::npos);
  EXPECT_EQ(text.find("@"), text.find("@localhost"));  // no placeholder left
  auto read = tq::read_config_file(example);
  ASSERT_TRUE(read.errors.empty()) << read.errors[0];
  ASSERT_TRUE(read.config.has_value());
  const tq::Config& cfg = *read.config;
  EXPECT_EQ(cfg.get(":system:", "logfile"), prefix + "/trelvix.log");
  EXPECT_EQ(cfg.get(":system:", "statdir"), prefix + "/stats");
  EXPECT_EQ(cfg.get(":system:", "flagdir"), prefix + "/flags");
  EXPECT_EQ(cfg.get("db1:sports2000", "dbprocdir"), prefix + "/pro");
  EXPECT_FALSE(tq::is_disabled_value(cfg.get(":system:", "UNIX_info")));
  EXPECT_NE(cfg.hash(":default:", "MAIL").at("To").find('<'), std::string::npos);
  for (const char* dir : {"bin", "pro", "stats", "icons"})
    EXPECT_TRUE(fs::is_directory(prefix + "/" + dir)) << dir;
  fs::remove_all(prefix);
}

// The guide's installation as an administrator runs it, root on Debian.
using readme::replace_text;
using readme::replace_words;

tqtest::KeptRun run_shell(const std::vector<std::string>& lines) {
  std::string script = "set -e\ncd " + std::string(TQ_SOURCE_DIR) + "\n";
  for (const std::string& l : lines) script += l + "\n";
  return tqtest::run_kept({"/bin/sh", "-c", script}, merged());
}

// Lines pasted into a root shell: each runs whatever became of the ones
// before it (no "set -e").
tqtest::KeptRun paste(std::vector<std::string>::const_iterator from,
                    std::vector<std::string>::const_iterator to) {
  std::string script = "cd /\n";
  for (; from != to; ++from) script += *from + "\n";
  return tqtest::run_kept({"/bin/sh", "-c", script}, merged());
}

// The names of an ELF file's sections.
std::set<std::string> elf_sections(const std::string& path) {
  const std::string data = e2e::slurp(path);
  std::set<std::string> names;
  Elf64_Ehdr eh;
  if (data.size() < sizeof eh || data.compare(0, SELFMAG, ELFMAG) != 0) return names;
  std::memcpy(&eh, data.data(), sizeof eh);
  auto header = [&](std::size_t i) {
    Elf64_Shdr sh{};
    const std::size_t at = eh.e_shoff + i * eh.e_shentsize;
    if (at + sizeof sh <= data.size()) std::memcpy(&sh, data.data() + at, sizeof sh);
    return sh;
  };
  const Elf64_Shdr strings = header(eh.e_shstrndx);
  for (std::size_t i = 0; i < eh.e_shnum; ++i) {
    const std::size_t at = strings.sh_offset + header(i).sh_name;
    if (at < data.size()) names.insert(data.c_str() + at);
  }
  return names;
}

const std::vector<std::string> kPrograms = {"tqgather", "tqgather2", "tqdbrrd",
                                            "tqshow",   "tqdraw",    "tqbar"};

// The guide's build and install: the programs alone, however much else
// this machine could build (GoogleTest is here: these tests run), and
// installed stripped. Only the build directory and the prefix are the
// test's own; the package set-up has been done for this build already.
TEST(Install, ReadmeBuildsOnlyTheProgramsAndInstallsThemStripped) {
  std::vector<std::string> lines = readme::block("docs/install.md", "./scripts/setup run");
  ASSERT_FALSE(lines.empty()) << "the guide lost its installation commands";
  lines.erase(lines.begin());
  char tmpl[] = "/tmp/tqreadme-XXXXXX";
  const std::string top = ::mkdtemp(tmpl);
  const std::string build = top + "/build", prefix = top + "/opt";
  EXPECT_EQ(replace_words(lines, "build-install", build), 3);
  EXPECT_GE(replace_text(lines, "/opt/trelvix", prefix), 2);
  const std::string man = top + "/man";  // for /usr/local/share/man
  EXPECT_EQ(replace_text(lines, "/usr/local/share/man", man), 4);
  tqtest::KeptRun r = run_shell(lines);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.output;

  EXPECT_FALSE(fs::exists(build + "/CTestTestfile.cmake"));
  for (const auto& e : fs::recursive_directory_iterator(build)) {
    const std::string name = e.path().filename();
    EXPECT_FALSE(name.rfind("test_", 0) == 0 || name.rfind("bench_", 0) == 0 || name == "_progres")
        << e.path();
  }
  for (const std::string& prog : kPrograms) {
    const std::string path = prefix + "/bin/" + prog;
    ASSERT_EQ(::access(path.c_str(), X_OK), 0) << path;
    const std::set<std::string> sections = elf_sections(path);
    EXPECT_TRUE(sections.count(".text")) << path;
    std::string unstripped;
    for (const std::string& s : sections)
      if (s == ".symtab" || s.rfind(".debug", 0) == 0) unstripped += " " + s;
    EXPECT_EQ(unstripped, "") << path;
  }
  // The viewer's sizes as the guide gives them, stripped and as built: the
  // figures hold on every release the guide is for.
  const std::string guide = e2e::slurp(std::string(TQ_SOURCE_DIR) + "/docs/install.md");
  std::smatch sizes;
  ASSERT_TRUE(std::regex_search(
      guide, sizes,
      std::regex("`tqshow` under ([0-9.]+) MB\\s+instead\\s+of\\s+over\\s+([0-9.]+) MB")))
      << "the guide lost the viewer's sizes";
  EXPECT_LT(fs::file_size(prefix + "/bin/tqshow"), std::stod(sizes[1]) * 1e6);
  EXPECT_GT(fs::file_size(build + "/show/tqshow"), std::stod(sizes[2]) * 1e6);
  // The viewer's start list is made for the build an installation makes:
  // it places each function it names there (a build of another compiler
  // than the list's is not checked). CI's own build is a Release build,
  // which inlines other functions.
  {
    const tqtest::KeptRun stale = tqtest::run_kept(
        {std::string(TQ_SOURCE_DIR) + "/bench/start_path_order.sh", "--stale", build}, merged());
    EXPECT_TRUE(stale.exited && stale.exit_code == 0)
        << stale.output << "(bench/start_path_order.sh makes show/start_path.ld anew)";
  }
  // What a request's start pays for is the libraries the installed viewer
  // loads, not its bytes: the C library alone, as the guide's build links it.
  {
    const std::vector<std::string> env = {"LD_DEBUG=libs", "PATH=/usr/bin:/bin"};
    tq::RunOptions o = merged();
    o.env = &env;
    const std::string trace = tqtest::run_kept({prefix + "/bin/tqshow", "-help"}, o).output;
    const std::set<std::string> loaded = tqtest::loaded_libraries(trace);
    // Where the archives are missing or do not link, configure says so.
    const std::regex fallback("(^|\n)[^\n]*tqshow[^\n]* link the shared libraries\n");
    if (std::regex_search(r.output, fallback))
      std::cout << "the viewer links the shared libraries here, as configure said\n";
    else
      EXPECT_EQ(loaded, (std::set<std::string>{"libc.so.6"})) << trace;
  }

  const std::string example = e2e::slurp(prefix + "/trelvix.ini.example");
  EXPECT_NE(example.find("statdir = " + prefix + "/stats\n"), std::string::npos);
  EXPECT_EQ(e2e::slurp(prefix + "/trelvix.ini"), example);
  for (const char* page : {"man5/trelvix.ini.5", "man8/tqgather.8", "man8/tqgather2.8",
                           "man8/tqdbrrd.8", "man8/tqshow.8", "man8/tqdraw.8", "man8/tqbar.8"})
    EXPECT_TRUE(fs::is_regular_file(prefix + "/share/man/" + page)) << page;

  // The home as the stage's check lists it.
  const std::size_t listing = guide.find("`ls /opt/trelvix`");
  ASSERT_NE(listing, std::string::npos) << "the guide lost the check's listing";
  const std::string sentence = guide.substr(listing, guide.find(". ", listing) - listing);
  std::set<std::string> listed, made;
  const std::regex name("`([^` ]+)`");
  for (auto it = std::sregex_iterator(sentence.begin(), sentence.end(), name);
       it != std::sregex_iterator(); ++it)
    listed.insert((*it)[1]);
  for (const auto& e : fs::directory_iterator(prefix)) made.insert(e.path().filename());
  EXPECT_EQ(listed, made);

  // man finds every page through the links, by name as an administrator
  // asks for it, and the links lie where man looks without a MANPATH.
  if (fs::exists("/usr/bin/man")) {
    const std::vector<std::string> env = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
                                          "LC_ALL=C.UTF-8"};
    tq::RunOptions o = merged();
    o.env = &env;
    for (const auto& [page, section] : std::vector<std::pair<std::string, std::string>>{
             {"trelvix.ini", "5"}, {"tqgather", "8"}, {"tqgather2", "8"}, {"tqdbrrd", "8"},
             {"tqshow", "8"}, {"tqdraw", "8"}, {"tqbar", "8"}}) {
      tqtest::KeptRun found = tqtest::run_kept({"/usr/bin/man", "-M", man, "-w", page}, o);
      // Searched in the links' directory alone; man names the page linked to.
      const std::string rel = "/man" + section + "/" + page + "." + section;
      EXPECT_TRUE(fs::is_symlink(man + rel)) << rel;
      EXPECT_EQ(found.output, prefix + "/share/man" + rel + "\n") << page;
    }
    // The check of the stage, and what the guide says it prints.
    std::vector<std::string> check = readme::block("docs/install.md", "/opt/trelvix/bin/tqgather -help");
    ASSERT_EQ(check.size(), 2u) << "the guide lost its check";
    ASSERT_EQ(check[1].rfind("man -w ", 0), 0u) << check[1];
    std::vector<std::string> argv = {"/usr/bin/man", "-M", man};
    std::istringstream words(check[1].substr(4));
    for (std::string w; words >> w;) argv.push_back(w);
    const std::size_t said = guide.find("All is well when it prints the version line");
    ASSERT_NE(said, std::string::npos);
    const std::string stated = guide.substr(said, guide.find(". ", said) - said);
    std::string shown;
    const std::regex page("`(/opt/trelvix/share/man/[^`]+)`");
    for (auto it = std::sregex_iterator(stated.begin(), stated.end(), page);
         it != std::sregex_iterator(); ++it)
      shown += prefix + std::string((*it)[1]).substr(std::strlen("/opt/trelvix")) + "\n";
    EXPECT_EQ(shown.empty() ? "(no page shown)" : shown, tqtest::run_kept(argv, o).output);
    if (fs::is_directory("/usr/local/share/man")) {
      tqtest::KeptRun path = tqtest::run_kept({"/usr/bin/manpath"}, o);
      EXPECT_NE((":" + path.output.substr(0, path.output.find('\n')) + ":").find(":/usr/local/share/man:"),
                std::string::npos)
          << path.output;
    }
  }
  fs::remove_all(top);
}

// The guide's systemd units (the gatherer's service, the one for tqgather2
// and the timer), as systemd itself reads them: no unknown key, no value it
// refuses, the program there.
TEST(Install, ReadmeSystemdUnitsAreValid) {
  const std::string analyze = tq::find_in_path("systemd-analyze", "/usr/bin:/bin");
  if (analyze.empty()) GTEST_SKIP() << "no systemd-analyze on this machine";
  char tmpl[] = "/tmp/tqunits-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  auto verify = [&](const std::vector<std::string>& files) {
    std::vector<std::string> argv = {analyze, "verify", "--man=no"};
    argv.insert(argv.end(), files.begin(), files.end());
    tq::RunOptions opt = merged();
    opt.timeout_s = 120;
    return tqtest::run_kept(argv, opt);
  };
  // A unit that is surely valid shows whether this machine can check any.
  e2e::spit(dir + "/tqprobe.service", "[Service]\nType=oneshot\nExecStart=/bin/true\n");
  tqtest::KeptRun probe = verify({dir + "/tqprobe.service"});
  if (!probe.exited || probe.exit_code != 0 || !probe.output.empty())
    GTEST_SKIP() << "systemd-analyze cannot check units here: " << probe.output;

  const Installed inst = install_build();
  ASSERT_TRUE(inst.ok()) << inst.run.output;
  std::vector<std::string> timer = readme::block("docs/install.md", "# /etc/systemd/system/trelvix-gather.timer");
  ASSERT_GT(timer.size(), 1u) << "the guide lost its timer";
  std::string timer_text;
  for (const std::string& l : timer) timer_text += l + "\n";
  e2e::spit(dir + "/trelvix-gather.timer", timer_text);
  for (const char* first : {"# /etc/systemd/system/trelvix-gather.service\n",
                            "# /etc/systemd/system/trelvix-gather.service, for tqgather2\n"}) {
    SCOPED_TRACE(first);
    std::string head = first;
    head.pop_back();
    std::vector<std::string> service = readme::block("docs/install.md", head);
    ASSERT_GT(service.size(), 1u) << "the guide lost the service";
    ASSERT_EQ(service[0], head) << "the block found is another one";
    EXPECT_EQ(replace_text(service, "/opt/trelvix", inst.prefix), 2);
    std::string text;
    for (const std::string& l : service) text += l + "\n";
    e2e::spit(dir + "/trelvix-gather.service", text);
    tqtest::KeptRun r = verify({dir + "/trelvix-gather.service", dir + "/trelvix-gather.timer"});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
    EXPECT_EQ(r.output, "");
  }
  fs::remove_all(dir);
  fs::remove_all(inst.prefix);
}

// The example as installed, with the guide's changes for a first run, on
// a machine without its remote host or its database: the first pass logs
// no ERROR. db1 stands for a host that answers (this machine, so that its
// commands run here); as shipped its database is then an ERROR each pass.
TEST(Install, FirstRunOfTheExampleLogsNoError) {
  const Installed inst = install_build();
  ASSERT_TRUE(inst.ok()) << inst.run.output;
  const std::string example = e2e::slurp(inst.prefix + "/trelvix.ini.example");
  std::vector<std::string> shown = readme::block("docs/install.md", "[db1]");
  ASSERT_EQ(shown, (std::vector<std::string>{"[db1]", "active = no"}))
      << "guide's change for a first run";
  auto changed = [](std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    return at == std::string::npos ? std::string() : text.replace(at, from.size(), to);
  };
  const std::string db_section = "\n[db1:sports2000]\n";
  const struct {
    const char* name;
    std::string ini;
    bool error;       // an ERROR line expected
    bool host_there;  // db1's statistics written
  } cases[] = {
      {"as shipped", example, true, true},
      {"no such host: active = no", changed(example, "\nactive = yes\n", "\nactive = no\n"),
       false, false},
      {"no PROGRESS: dbactive = no", changed(example, "\ndbactive = yes\n", "\ndbactive = no\n"),
       false, true},
      {"no PROGRESS: its section removed",
       example.substr(0, example.find(db_section) + 1), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.ini.empty()) << "the example lost the line the guide changes";
    fs::remove_all(inst.prefix + "/stats");
    fs::remove(inst.prefix + "/trelvix.log");
    // db1 answers as this machine; a short sampling window keeps the pass short.
    std::vector<std::string> ini = {c.ini};
    replace_text(ini, "[db1", "[127.0.0.1");
    // Its commands run here whatever this machine's name resolves to, and
    // without an ssh client (a bare Debian root has none).
    ASSERT_EQ(replace_text(ini, "\nremsh = ssh -o BatchMode=yes -o ConnectTimeout=10\n",
                           "\nremsh = -\n"),
              1);
    replace_text(ini, "\ninterval = 10\n", "\ninterval = 1\n");
    e2e::spit(inst.prefix + "/trelvix.ini", ini[0]);
    tqtest::KeptRun pass = tqtest::run_kept(
        {"env", "-i", "TRELVIX=" + inst.prefix, "PATH=/usr/bin:/bin", inst.prefix + "/bin/tqgather"},
        merged());
    EXPECT_TRUE(pass.exited) << pass.output;
    const std::string log = e2e::slurp(inst.prefix + "/trelvix.log");
    EXPECT_EQ(log.find("ERROR") != std::string::npos, c.error) << log;
    EXPECT_EQ(fs::is_directory(inst.prefix + "/stats/127.0.0.1"), c.host_there);
    EXPECT_TRUE(fs::is_directory(inst.prefix + "/stats/localhost"));
  }
  fs::remove_all(inst.prefix);
}

// The guide's cron command of `program` (tqgather or tqgather2), run by
// the gatherer's user named in its line.
readme::CronLine readme_cron_line(const std::string& program) {
  std::vector<std::string> lines = program == "tqgather"
                                       ? readme::block("docs/install.md", "cat > /etc/cron.d/trelvix <<'EOF'")
                                       : readme::block("docs/install.md", "*/5 * * * * trelvix TRELVIX=/opt/trelvix "
                                                       "/opt/trelvix/bin/" + program + " ");
  for (const std::string& l : lines)
    if (l.rfind("*/5 ", 0) == 0) return readme::cron_line(l);
  return {};
}

// An installed home after the guide's users and ownership block, run as
// written with a throwaway gatherer's user and group and a throwaway web
// server's user in place of trelvix and www-data. Its `etc` stands for
// /etc: the cron and logrotate files of a test go there.
class AdminHome : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_NEED(tqtest::cannot_add_users());
    std::vector<std::string> lines = readme::block("docs/install.md", "groupadd --system trelvix");
    ASSERT_FALSE(lines.empty()) << "the guide lost its users block";
    const Installed inst = install_build();
    home = inst.prefix;
    ASSERT_TRUE(inst.ok()) << inst.run.output;
    char etc_tmpl[] = "/tmp/tqetc-XXXXXX";
    etc = ::mkdtemp(etc_tmpl);
    // This machine, and a host whose remote shell fails as ssh does without
    // its key.
    e2e::spit(home + "/trelvix.ini", base_ini());

    // Names nobody has: tests of other trees may run beside this one, with
    // their own process ids, on the same user database. Ids nobody has
    // either: a suite in another root of this machine, whose own user
    // database gives the same first free system ids, would share the
    // guide's (a pgrep -u of either user finds the other's processes).
    const std::vector<std::string> names = users::unused_names({"tqg", "tqw"});
    gatherer = names[0];
    web = names[1];
    const long id = users::unused_id_pair();
    tqtest::KeptRun made =
        tqtest::run_kept({"useradd", "--system", "--no-create-home", "--uid", std::to_string(id + 1),
                          "--shell", "/usr/sbin/nologin", web},
                         merged());
    ASSERT_TRUE(made.exited && made.exit_code == 0) << made.output;
    EXPECT_EQ(replace_text(lines, "groupadd --system ",
                           "groupadd --system --gid " + std::to_string(id) + " "),
              1);
    EXPECT_EQ(replace_text(lines, "useradd --system ",
                           "useradd --system --uid " + std::to_string(id) + " "),
              1);
    EXPECT_GE(replace_text(lines, "/opt/trelvix", home), 10);
    EXPECT_GE(replace_words(lines, "trelvix", gatherer), 8);
    EXPECT_EQ(replace_words(lines, "www-data", web), 1);
    tqtest::KeptRun r = run_shell(lines);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << r.output;
  }

  void TearDown() override {
    if (!gatherer.empty()) {
      // A job of a test that failed ends by its own time limit; userdel
      // refuses until then. The users before their group.
      users::end_processes_of(gatherer, 90);
      for (const std::string& user : {web, gatherer})
        tqtest::run_kept({"userdel", user}, merged());
      tqtest::run_kept({"groupdel", gatherer}, merged());
    }
    if (!home.empty()) fs::remove_all(home);
    if (!etc.empty()) fs::remove_all(etc);
  }

  std::string base_ini() const {
    return "[:system:]\nflagdir = " + home +
           "/flags\n[:default:]\nENV = PATH=/usr/bin:/bin\n"
           "[localhost]\nostype = linux\ninterval = 1\n[127.0.0.5]\nostype = linux\n"
           "remsh = /bin/sh -c 'echo \"monitor@$0: Permission denied (publickey).\" >&2; "
           "exit 255'\n";
  }

  // A database whose stand-in client samples for `delay` seconds, with
  // what tqgather2 needs to run it (client, procedure, fixture), as root
  // would put them into the home. Gives the database's section.
  std::string database(const std::string& port, const std::string& delay) const {
    fs::create_directories(home + "/dlc/bin");
    fs::create_symlink(e2e::build("tools/_progres"), home + "/dlc/bin/_progres");
    e2e::spit(home + "/pro/dbstatx2.p", "/* statistics procedure */\n");
    e2e::spit(home + "/fixture", "delay=" + delay + "\nset.users=31\n");
    return "[127.0.0.2]\n[127.0.0.2:" + port + "]\ndbinterval = 1\nENV = <<EOT\n" +
           "PATH=/usr/bin:/bin\nDLC=" + home + "/dlc\nPROGRES_FIXTURE=" + home + "/fixture\nEOT\n";
  }

  // The guide's cron command of `program` run as cron runs it: as the
  // gatherer's user, with cron's environment and umask; `background`
  // leaves it running and returns at once.
  tqtest::KeptRun cron_pass(const std::string& program, bool background = false) const {
    readme::CronLine job = readme_cron_line(program);
    EXPECT_EQ(job.user, "trelvix") << "the guide lost the cron line of " << program;
    std::vector<std::string> cmd = {job.command};
    EXPECT_EQ(replace_text(cmd, "/opt/trelvix", home), 3);
    const std::string script = "umask 022 && " + cmd[0];
    // In a session of its own, as cron starts it: what a command leaves in
    // its process group is ended with it.
    if (background)
      return run_as(gatherer, {"PATH=/usr/bin:/bin", "SHELL=/bin/sh"},
                    {"/usr/bin/setsid", "-f", "/bin/sh", "-c", script + " </dev/null >/dev/null 2>&1"});
    return run_as(gatherer, {"PATH=/usr/bin:/bin", "SHELL=/bin/sh"}, {"/bin/sh", "-c", script});
  }

  // The guide's uninstalling, as far as it reaches here (no systemd, no
  // system lighttpd), with this home, users and etc; the cron and logrotate
  // files it removes made first, and the web server's user's .ssh (its key
  // and the hosts' keys it accepted) under etc/www in place of /var/www.
  std::vector<std::string> uninstall_lines() const {
    std::vector<std::string> undo = readme::block("docs/uninstall.md", "# the schedule: the timer, or the files");
    EXPECT_FALSE(undo.empty()) << "the guide lost its uninstalling block";
    std::vector<std::string> here;
    for (const std::string& l : undo) {
      bool elsewhere = false;
      for (const char* part :
           {"systemctl", "/etc/systemd", "lighty-", "service ", "/etc/lighttpd"})
        elsewhere = elsewhere || l.find(part) != std::string::npos;
      if (!elsewhere) here.push_back(l);
    }
    for (const char* file : {"cron.d-tq", "cron.d-tq-prune", "logrotate.d-tq"})
      e2e::spit(etc + "/" + file, "");
    fs::create_directories(etc + "/www/.ssh");
    for (const char* file : {"id_ed25519", "id_ed25519.pub", "known_hosts"})
      e2e::spit(etc + "/www/.ssh/" + file, "key\n");
    EXPECT_EQ(replace_text(here, "/var/www", etc + "/www"), 1);
    EXPECT_EQ(replace_text(here, "/etc/cron.d/trelvix", etc + "/cron.d-tq"), 2);
    EXPECT_EQ(replace_text(here, "/etc/logrotate.d/trelvix", etc + "/logrotate.d-tq"), 1);
    EXPECT_EQ(replace_text(here, "/opt/trelvix", home), 3);
    // Links to the home's pages, and one to another page that stays with
    // its directory; the directory of the home's links alone goes.
    EXPECT_EQ(replace_text(here, "/usr/local/share/man", etc + "/man"), 2);
    fs::create_directories(etc + "/man/man5");
    fs::create_directories(etc + "/man/man8");
    fs::create_directories(etc + "/man/man1");
    fs::create_symlink(home + "/share/man/man5/trelvix.ini.5", etc + "/man/man5/trelvix.ini.5");
    fs::create_symlink(home + "/share/man/man8/tqgather.8", etc + "/man/man8/tqgather.8");
    fs::create_symlink("/usr/share/man/man5/other.5", etc + "/man/man5/other.5");
    // logrotate's record of the home's logs, beside another log's.
    EXPECT_EQ(replace_text(here, "/var/lib/logrotate/status", etc + "/logrotate-status"), 2);
    e2e::spit(etc + "/logrotate-status", logrotate_status());
    EXPECT_EQ(replace_words(here, "www-data", web), 2);
    EXPECT_EQ(replace_words(here, "trelvix", gatherer), 6);
    for (const std::string& l : here) EXPECT_EQ(l.find("trelvix"), std::string::npos) << l;
    return here;
  }

  // What has been uninstalled: the users, the group, the cron and logrotate
  // files and the home.
  void expect_uninstalled() const {
    EXPECT_EQ(::getpwnam(gatherer.c_str()), nullptr);
    EXPECT_EQ(::getgrnam(gatherer.c_str()), nullptr);
    EXPECT_FALSE(fs::exists(home));
    for (const char* file : {"cron.d-tq", "cron.d-tq-prune", "logrotate.d-tq"})
      EXPECT_FALSE(fs::exists(etc + "/" + file)) << file;
    EXPECT_FALSE(fs::exists(etc + "/www/.ssh"));
    EXPECT_TRUE(fs::is_directory(etc + "/www"));
    EXPECT_FALSE(fs::is_symlink(etc + "/man/man5/trelvix.ini.5"));
    EXPECT_TRUE(fs::is_symlink(etc + "/man/man5/other.5"));
    EXPECT_FALSE(fs::exists(etc + "/man/man8"));
    EXPECT_TRUE(fs::is_directory(etc + "/man/man1"));
    EXPECT_EQ(e2e::slurp(etc + "/logrotate-status"),
              "logrotate state -- version 2\n\"/var/log/other.log\" 2026-12-1-6:25:1\n");
  }

  // logrotate's state file after a rotation of the home's two logs.
  std::string logrotate_status() const {
    return "logrotate state -- version 2\n\"" + home + "/trelvix.log\" 2026-12-1-6:25:1\n" +
           "\"/var/log/other.log\" 2026-12-1-6:25:1\n\"" + home + "/tqgather.err\" 2026-12-1-6:25:1\n";
  }

  // Owned by root, in the gatherer's group when `grouped`, and writable by
  // neither user.
  void expect_root_owned(const std::string& path, bool grouped = false) const {
    struct stat st{};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_uid, 0u) << path;
    if (grouped) {
      EXPECT_EQ(st.st_gid, ::getgrnam(gatherer.c_str())->gr_gid) << path;
    }
    EXPECT_FALSE(may(gatherer, path, W_OK)) << path;
    EXPECT_FALSE(may(web, path, W_OK)) << path;
  }

  // bin/, icons/, pro/ and everything in them.
  std::vector<std::string> programs_and_icons() const {
    std::vector<std::string> paths;
    for (const char* dir : {"/bin", "/icons", "/pro"}) {
      paths.push_back(home + dir);
      for (const auto& e : fs::recursive_directory_iterator(home + dir)) paths.push_back(e.path());
    }
    return paths;
  }

  std::string home, etc, gatherer, web;
};

// The gatherer's user cannot change what the web server's user runs or
// reads as configuration, and each still writes and reads what it needs,
// as the programs themselves show.
TEST_F(AdminHome, ReadmeOwnershipKeepsTheGathererOffWhatTheWebServerRuns) {
  // Root owns what the web server's user runs, and the configuration.
  expect_root_owned(home);
  for (const std::string& p : programs_and_icons()) expect_root_owned(p);
  const std::string ini = home + "/trelvix.ini";
  struct stat st{};
  ASSERT_EQ(::stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, ::getgrnam(gatherer.c_str())->gr_gid);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_FALSE(may(gatherer, ini, W_OK));
  EXPECT_TRUE(may(gatherer, ini, R_OK));
  EXPECT_TRUE(may(web, ini, R_OK));
  EXPECT_FALSE(may("nobody", ini, R_OK));
  for (const char* prog : {"tqshow", "tqdraw", "tqbar"})
    EXPECT_TRUE(may(web, home + "/bin/" + prog, X_OK)) << prog;

  // What the gatherer's user writes, and nothing more.
  for (const char* rel : {"stats", "trelvix.log", "tqgather.err", "flags"})
    EXPECT_TRUE(may(gatherer, home + "/" + rel, W_OK)) << rel;
  EXPECT_TRUE(may(web, home + "/flags", W_OK));
  EXPECT_TRUE(may(web, home + "/stats", R_OK | X_OK));

  // The guide's file in /etc/cron.d, written as the guide writes it (here
  // in the test's etc): one line, every five minutes, as the gatherer's
  // user, in a file that cron accepts (root's, writable by root alone).
  const std::string cron_file = etc + "/cron.d-trelvix";
  std::vector<std::string> cron = readme::block("docs/install.md", "cat > /etc/cron.d/trelvix <<'EOF'");
  ASSERT_FALSE(cron.empty()) << "the guide lost its cron file";
  EXPECT_EQ(replace_text(cron, "/etc/cron.d/trelvix", cron_file), 1);
  EXPECT_EQ(replace_text(cron, "/opt/trelvix", home), 3);
  EXPECT_EQ(replace_words(cron, "trelvix", gatherer), 1);
  const mode_t old_mask = ::umask(022);
  tqtest::KeptRun wrote = run_shell(cron);
  ::umask(old_mask);
  ASSERT_TRUE(wrote.exited && wrote.exit_code == 0) << wrote.output;
  ASSERT_EQ(::stat(cron_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_mode & 022, 0u);
  std::vector<readme::CronLine> jobs;
  for (const std::string& l : e2e::lines_of(e2e::slurp(cron_file)))
    if (!l.empty() && l[0] != '#') jobs.push_back(readme::cron_line(l));
  ASSERT_EQ(jobs.size(), 1u) << e2e::slurp(cron_file);
  EXPECT_EQ(jobs[0].when, "*/5 * * * *");
  EXPECT_EQ(jobs[0].user, gatherer);

  // Its command, run by cron's shell as that user with cron's environment
  // and umask: the pass accepts the flag directory, writes its log and its
  // host's statistics, and what the remote shell said is kept beside the
  // log. The viewer as the web server's user reads the configuration.
  tqtest::KeptRun pass = cron_pass("tqgather");
  EXPECT_TRUE(pass.exited && pass.exit_code == 0) << pass.output;
  const std::string log = e2e::slurp(home + "/trelvix.log");
  EXPECT_NE(log.find("tqgather: ERROR: [127.0.0.5] /bin/sh -c "), std::string::npos) << log;
  EXPECT_NE(log.find("exit status 255"), std::string::npos) << log;
  EXPECT_EQ(log.find("flag"), std::string::npos) << log;
  const std::string err = e2e::slurp(home + "/tqgather.err");
  EXPECT_NE(err.find("monitor@127.0.0.5: Permission denied (publickey).\n"), std::string::npos)
      << err;

  // In the flag directory that both write, neither renames nor removes the
  // other's files: the pass's lock stays the gatherer's.
  struct stat flags{};
  ASSERT_EQ(::stat((home + "/flags").c_str(), &flags), 0);
  EXPECT_EQ(flags.st_mode & 07777, 03775u);
  for (const char* change : {"mv tqgather.lock x", "rm -f tqgather.lock"}) {
    tqtest::KeptRun tried = run_as(web, {"PATH=/usr/bin:/bin"},
                                 {"/bin/sh", "-c", "cd " + home + "/flags && " + change});
    EXPECT_TRUE(tried.exited && tried.exit_code != 0) << change;
  }
  EXPECT_TRUE(fs::exists(home + "/flags/tqgather.lock"));

  // The web server's user reads the host's statistics but can neither
  // replace nor remove an RRD file, nor add one.
  EXPECT_TRUE(fs::is_directory(home + "/stats/127.0.0.5"));
  const std::string host_dir = home + "/stats/localhost";
  ASSERT_TRUE(fs::is_directory(host_dir));
  EXPECT_FALSE(may(web, host_dir, W_OK));
  EXPECT_FALSE(may(web, home + "/stats", W_OK));
  ASSERT_TRUE(fs::exists(host_dir + "/load.rrd"));
  EXPECT_TRUE(may(web, host_dir + "/load.rrd", R_OK));
  ASSERT_EQ(::stat((host_dir + "/load.rrd").c_str(), &st), 0);
  const ino_t rrd_ino = st.st_ino;
  for (const char* change : {"cp load.rrd .x && mv -f .x load.rrd", "rm -f load.rrd",
                             "cp load.rrd new.rrd", "echo U >> load.rrd"}) {
    tqtest::KeptRun tried =
        run_as(web, {"PATH=/usr/bin:/bin"}, {"/bin/sh", "-c", "cd " + host_dir + " && " + change});
    EXPECT_TRUE(tried.exited && tried.exit_code != 0) << change;
  }
  ASSERT_EQ(::stat((host_dir + "/load.rrd").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, rrd_ino);
  EXPECT_FALSE(fs::exists(host_dir + "/.x"));
  EXPECT_FALSE(fs::exists(host_dir + "/new.rrd"));

  tqtest::KeptRun page = run_as(web, {"TRELVIX=" + home, "REQUEST_METHOD=GET", "QUERY_STRING="},
                              {home + "/bin/tqshow"});
  EXPECT_TRUE(page.exited && page.exit_code == 0) << page.output;
  EXPECT_NE(page.output.find("127.0.0.5"), std::string::npos) << page.output;
}

// The guide's uninstalling pasted into a root shell while a pass and a
// tqgather2 job run as the gatherer's user: it waits for them, then the
// users, the group, the schedule and the home are gone. The job's client
// and the pass's remote shell for a host wait at gates until the lines
// before the wait have run; the test then lets them go.
TEST_F(AdminHome, ReadmeUninstallWaitsForThePassAndTheJobs) {
  e2e::Listener port;
  e2e::Gate job(home + "/job-gate"), pass(home + "/pass-gate");
  e2e::spit(home + "/trelvix.ini", base_ini() + database(port.word(), "0"));
  e2e::spit(home + "/fixture", "delay=0\nset.users=31\ngate=" + job.path() + "\n");
  tqtest::KeptRun started = cron_pass("tqgather2");
  ASSERT_TRUE(started.exited && started.exit_code == 0) << started.output;
  e2e::spit(home + "/trelvix.ini", base_ini() + "[127.0.0.6]\nostype = linux\n"
                                                "remsh = /bin/sh -c 'cat " + pass.path() +
                                                " >/dev/null; exit 255'\n");
  started = cron_pass("tqgather", true);
  ASSERT_TRUE(started.exited && started.exit_code == 0) << started.output;
  std::string running;
  for (int i = 0; i < 1200; ++i, ::usleep(100 * 1000)) {
    running = processes_of(gatherer);
    if (running.find(" tqgather\n") != std::string::npos &&
        running.find(" _progres\n") != std::string::npos)
      break;
  }
  EXPECT_NE(running.find(" tqgather\n"), std::string::npos) << running;
  EXPECT_NE(running.find(" _progres\n"), std::string::npos) << running;
  const uid_t uid = ::getpwnam(gatherer.c_str())->pw_uid;

  // The web server's user leaves the group before lighttpd restarts.
  const std::vector<std::string> undo = readme::block("docs/uninstall.md", "# the schedule: the timer, or the files");
  auto at = [&](const std::string& start) {
    return std::find_if(undo.begin(), undo.end(),
                        [&](const std::string& l) { return l.rfind(start, 0) == 0; }) -
           undo.begin();
  };
  EXPECT_LT(at("gpasswd -d www-data trelvix"), at("service lighttpd restart"));

  const std::vector<std::string> here = uninstall_lines();
  tqtest::KeptRun undone;
  std::thread pasted([&] { undone = paste(here.begin(), here.end()); });
  // The line before the wait has run: the gatherer's user stays while its
  // processes run.
  for (int i = 0; i < 1200 && fs::exists(etc + "/www/.ssh"); ++i) ::usleep(100 * 1000);
  EXPECT_FALSE(fs::exists(etc + "/www/.ssh"));
  EXPECT_NE(::getpwnam(gatherer.c_str()), nullptr);
  EXPECT_TRUE(pass.open());
  EXPECT_TRUE(job.open());
  pasted.join();
  EXPECT_TRUE(undone.exited && undone.exit_code == 0) << undone.output;
  EXPECT_EQ(undone.output.find("currently used"), std::string::npos) << undone.output;
  expect_uninstalled();
  EXPECT_EQ(tqtest::run_kept({"/usr/bin/pgrep", "-U", std::to_string(uid)}, merged()).output, "");
}

// A gatherer's process that outlives the wait: userdel refuses, and the
// lines after it remove nothing. The guide's way out, its processes
// ended and the last lines run again, then removes everything.
TEST_F(AdminHome, ReadmeUninstallRemovesNothingWhileTheGathererRuns) {
  e2e::Listener port;
  e2e::spit(home + "/trelvix.ini", base_ini() + database(port.word(), "600"));
  tqtest::KeptRun started = cron_pass("tqgather2");
  ASSERT_TRUE(started.exited && started.exit_code == 0) << started.output;

  std::vector<std::string> here = uninstall_lines();
  ASSERT_EQ(replace_text(here, "seq 300", "seq 1"), 1) << "guide's wait changed";
  tqtest::KeptRun refused = paste(here.begin(), here.end());
  EXPECT_TRUE(refused.exited && refused.exit_code != 0) << refused.output;
  EXPECT_NE(refused.output.find("/bin/_progres -db "), std::string::npos) << refused.output;
  EXPECT_NE(refused.output.find("currently used by process"), std::string::npos)
      << refused.output;
  EXPECT_NE(::getpwnam(gatherer.c_str()), nullptr);
  EXPECT_NE(::getgrnam(gatherer.c_str()), nullptr);
  EXPECT_TRUE(fs::exists(home + "/bin/tqgather"));
  EXPECT_TRUE(fs::is_directory(home + "/stats/127.0.0.2"));

  // The processes ended as the guide says (pkill -u, then -KILL), then
  // the last three lines again.
  tqtest::run_kept({"/usr/bin/pkill", "-u", gatherer}, merged());
  if (!no_process_within(gatherer, 10))
    tqtest::run_kept({"/usr/bin/pkill", "-KILL", "-u", gatherer}, merged());
  ASSERT_TRUE(no_process_within(gatherer, 10)) << processes_of(gatherer);
  const auto last = std::find_if(here.begin(), here.end(),
                                 [](const std::string& l) { return l.rfind("userdel ", 0) == 0; });
  ASSERT_EQ(here.end() - last, 3);
  tqtest::KeptRun undone = paste(last, here.end());
  EXPECT_TRUE(undone.exited && undone.exit_code == 0) << undone.output;
  EXPECT_EQ(::getpwnam(gatherer.c_str()), nullptr);
  EXPECT_EQ(::getgrnam(gatherer.c_str()), nullptr);
  EXPECT_FALSE(fs::exists(home));
}

// The guide's upgrading over a home with data (an edited configuration,
// statistics, logs, a key) while a tqgather2 job runs: the new programs
// replace the old ones, the data and the configuration are kept, the
// ownership is that of the installation, and the job stores its record.
TEST_F(AdminHome, ReadmeUpgradeKeepsDataAndConfiguration) {
  std::vector<std::string> lines = readme::block("docs/upgrade.md", "./scripts/setup run");
  const std::vector<std::string> install = readme::block("docs/install.md", "./scripts/setup run");
  ASSERT_GE(lines.size(), 5u) << "the guide lost its upgrading block";
  ASSERT_GE(install.size(), 3u);
  // The same build as installing, then the install and ownership lines.
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
            std::vector<std::string>(install.begin(), install.begin() + 3));
  lines.erase(lines.begin(), lines.begin() + 2);
  EXPECT_EQ(replace_words(lines, "build-install", TQ_BUILD_DIR), 1);
  EXPECT_EQ(replace_text(lines, "/opt/trelvix", home), 10);
  EXPECT_EQ(replace_text(lines, "/usr/local/share/man", etc + "/man"), 4);
  EXPECT_EQ(replace_words(lines, "trelvix", gatherer), 1);

  e2e::Listener port;
  const std::string ini = base_ini() + database(port.word(), "12") + "; edited here\n";
  e2e::spit(home + "/trelvix.ini", ini);
  fs::create_directories(home + "/.ssh");
  e2e::spit(home + "/.ssh/id_ed25519", "key\n");
  tqtest::KeptRun r = run_shell({"chown -R " + gatherer + ":" + gatherer + " " + home + "/.ssh",
                               "chmod -R go-rwx " + home + "/.ssh"});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.output;
  // The first pass makes the statistics and the logs, and leaves the job
  // sampling the database.
  r = cron_pass("tqgather2");
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.output;
  EXPECT_NE(processes_of(gatherer).find(" _progres\n"), std::string::npos) << "the job ended";
  struct Kept {
    std::string path, content;
    struct stat st;
  };
  std::vector<Kept> kept;
  auto keep = [&](const std::string& path) {
    Kept k{path, e2e::slurp(path), {}};
    ASSERT_EQ(::lstat(path.c_str(), &k.st), 0) << path;
    kept.push_back(k);
  };
  for (const char* dir : {"/stats/localhost", "/stats/127.0.0.5", "/.ssh"})
    for (const auto& e : fs::directory_iterator(home + dir)) keep(e.path());
  for (const char* rel : {"", "/stats", "/.ssh", "/flags", "/trelvix.ini", "/tqgather.err"})
    keep(home + rel);
  EXPECT_GE(kept.size(), 20u);
  const std::string log = e2e::slurp(home + "/trelvix.log");
  EXPECT_NE(log.find("ERROR: [127.0.0.5]"), std::string::npos) << log;

  // A new version: programs and icons older than the build's, so that the
  // install replaces each of them. Each old file is held open, as by a
  // program running it, and must be left as it was: unlinked, not
  // rewritten.
  std::map<std::string, int> old_files;
  for (const std::string& p : programs_and_icons()) {
    if (p.find("/pro/") != std::string::npos || !fs::is_regular_file(p)) continue;
    const timespec old_time[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), old_time, AT_SYMLINK_NOFOLLOW), 0) << p;
    old_files[p] = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  }
  for (const std::string& prog : kPrograms) EXPECT_EQ(old_files.count(home + "/bin/" + prog), 1u);
  // A flag directory as the guide made it before: no sticky bit.
  ASSERT_EQ(::chmod((home + "/flags").c_str(), 02775), 0);
  // The guide's check tells the build installed from another one, though
  // both print the same version line: here the old tqbar is another
  // program's build.
  std::vector<std::string> check = readme::block("docs/upgrade.md", "for f in build-install/");
  ASSERT_GT(check.size(), 2u) << "the guide lost its check";
  EXPECT_EQ(replace_text(check, "build-install/", std::string(TQ_BUILD_DIR) + "/"), 6);
  EXPECT_EQ(replace_text(check, "/opt/trelvix", home), 1);
  const auto checked = [&] {
    tqtest::KeptRun c = run_shell(check);
    EXPECT_TRUE(c.exited && c.exit_code == 0) << c.output;
    return c.output;
  };
  const std::string each = "tqgather: this build\ntqgather2: this build\ntqdbrrd: this build\n"
                           "tqshow: this build\ntqdraw: this build\n";
  EXPECT_EQ(checked(), each + "tqbar: this build\n");
  {
    const std::string tqbar = home + "/bin/tqbar";
    tqtest::KeptRun copied = run_shell({"cp /bin/true " + tqbar + ".new", "mv -f " + tqbar + ".new " + tqbar});
    ASSERT_TRUE(copied.exited && copied.exit_code == 0) << copied.output;
    ::close(old_files.at(tqbar));
    const timespec old_time[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, tqbar.c_str(), old_time, 0), 0);
    old_files[tqbar] = ::open(tqbar.c_str(), O_RDONLY | O_CLOEXEC);
  }
  EXPECT_EQ(checked(), each + "tqbar: not this build\n");
  r = run_shell(lines);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.output;
  EXPECT_EQ(checked(), each + "tqbar: this build\n");

  for (const auto& [path, fd] : old_files) {
    struct stat old_st{}, new_st{};
    ASSERT_EQ(::fstat(fd, &old_st), 0) << path;
    ASSERT_EQ(::stat(path.c_str(), &new_st), 0) << path;
    EXPECT_EQ(old_st.st_nlink, 0u) << path << " not replaced";
    EXPECT_EQ(old_st.st_mtim.tv_sec, 1000000000) << path << " written in place";
    EXPECT_NE(new_st.st_ino, old_st.st_ino) << path;
    ::close(fd);
  }
  for (const std::string& p : programs_and_icons()) expect_root_owned(p, true);
  for (const Kept& k : kept) {
    struct stat st{};
    ASSERT_EQ(::lstat(k.path.c_str(), &st), 0) << k.path;
    EXPECT_EQ(e2e::slurp(k.path), k.content) << k.path;
    EXPECT_EQ(st.st_uid, k.st.st_uid) << k.path;
    EXPECT_EQ(st.st_gid, k.st.st_gid) << k.path;
    EXPECT_EQ(st.st_mode, k.st.st_mode) << k.path;
  }
  EXPECT_EQ(e2e::slurp(home + "/trelvix.ini"), ini);
  EXPECT_EQ(e2e::slurp(home + "/trelvix.log").rfind(log, 0), 0u);

  // The job ran on across the upgrade and stored its record with the new
  // tqdbrrd; the next pass runs the new programs.
  ASSERT_TRUE(no_process_within(gatherer, 60)) << processes_of(gatherer);
  const std::string db_dir = home + "/stats/127.0.0.2/" + port.word();
  const auto records = [](const std::string& file) {
    int n = 0;
    for (const std::string& l : e2e::lines_of(e2e::slurp(file))) n += !l.empty() && l[0] != '#';
    return n;
  };
  EXPECT_EQ(records(db_dir + "/" + port.word() + ".csv"), 1);
  EXPECT_TRUE(fs::exists(db_dir + "/dbusers.rrd"));
  const std::string host_month = home + "/stats/localhost/localhost.csv";
  const int before = records(host_month);
  r = cron_pass("tqgather2");
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
  EXPECT_EQ(records(host_month), before + 1);
  EXPECT_TRUE(no_process_within(gatherer, 60)) << processes_of(gatherer);
}

// The guide gives both users a monitored host's keys without a terminal:
// fetched here, every type the host has, their fingerprints shown beside
// those read on the host itself, then added to each user's known_hosts.
// The host's ssh server is two keys of the test's own and a stand-in for
// ssh-keyscan that prints them as ssh-keyscan does.
TEST_F(AdminHome, ReadmeHostKeyIsCheckedAndGivenToBothUsers) {
  if (::access("/usr/bin/ssh-keygen", X_OK) != 0)
    GTEST_SKIP() << "no ssh-keygen (the guide installs openssh-client at this step)";
  std::vector<std::string> keys = readme::block("docs/install.md", "apt-get install --no-install-recommends openssh-client");
  std::vector<std::string> on_host = readme::block("docs/install.md", "for k in /etc/ssh/");
  std::vector<std::string> fetch = readme::block("docs/install.md", "ssh-keyscan ");
  std::vector<std::string> give = readme::block("docs/install.md", "runuser -u trelvix -- tee -a");
  ASSERT_EQ(on_host.size(), 1u) << "the guide lost its fingerprint on the host";
  ASSERT_EQ(fetch.size(), 2u) << "the guide lost its fetching of the key";
  ASSERT_FALSE(give.empty()) << "the guide lost its adding of the key";
  ASSERT_EQ(keys.front().rfind("apt-get ", 0), 0u);
  keys.erase(keys.begin());  // openssh-client is there
  for (const char* type : {"ed25519", "ecdsa"})
    ASSERT_EQ(run_shell({"ssh-keygen -q -t " + std::string(type) + " -N '' -f " + etc +
                         "/ssh_host_" + type + "_key"}).exit_code, 0);
  EXPECT_EQ(replace_text(on_host, "/etc/ssh/", etc + "/"), 1);
  // ssh-keyscan's lines: the name asked for, each key's type and the key.
  EXPECT_EQ(replace_text(fetch, "ssh-keyscan db1",
                         "for k in " + etc + "/ssh_host_*_key.pub; do awk '{print \"db1\", $1, $2}' \"$k\"; done"),
            1);
  std::vector<std::string> here = keys;
  here.insert(here.end(), give.begin(), give.end());
  EXPECT_GE(replace_text(here, "/opt/trelvix", home), 3);
  EXPECT_EQ(replace_text(here, "/var/www", etc + "/www"), 3);
  EXPECT_EQ(replace_words(here, "trelvix", gatherer), 4);
  EXPECT_EQ(replace_words(here, "www-data", web), 4);
  ::chmod(etc.c_str(), 0711);  // the web server's user's home lies below
  const std::string dir = etc + "/admin";
  fs::create_directories(dir);
  // The fingerprints an output shows.
  auto fingerprints = [](const std::string& out) {
    std::set<std::string> all;
    const std::regex fp("SHA256:[A-Za-z0-9+/]+");
    for (auto it = std::sregex_iterator(out.begin(), out.end(), fp); it != std::sregex_iterator(); ++it)
      all.insert(it->str());
    return all;
  };
  const tqtest::KeptRun read_there = run_shell(on_host);
  ASSERT_EQ(read_there.exit_code, 0) << read_there.output;
  std::vector<std::string> fetched = {"cd " + dir};
  fetched.insert(fetched.end(), fetch.begin(), fetch.end());
  const tqtest::KeptRun read_here = run_shell(fetched);
  ASSERT_EQ(read_here.exit_code, 0) << read_here.output;
  EXPECT_EQ(fingerprints(read_there.output).size(), 2u) << read_there.output;
  EXPECT_EQ(fingerprints(read_here.output), fingerprints(read_there.output));
  here.insert(here.begin(), "cd " + dir);
  const tqtest::KeptRun added = run_shell(here);
  ASSERT_EQ(added.exit_code, 0) << added.output;
  EXPECT_FALSE(fs::exists(dir + "/db1.hostkey"));
  for (const auto& [user, ssh] : {std::pair{gatherer, home + "/.ssh"}, std::pair{web, etc + "/www/.ssh"}}) {
    SCOPED_TRACE(user);
    struct stat st {};
    ASSERT_EQ(::stat((ssh + "/known_hosts").c_str(), &st), 0);
    EXPECT_EQ(e2e::user_name(st.st_uid), user);
    // What ssh looks up for the host: every key read there.
    const tqtest::KeptRun found = run_shell({"ssh-keygen -l -F db1 -f " + ssh + "/known_hosts"});
    EXPECT_EQ(fingerprints(found.output), fingerprints(read_there.output)) << found.output;
  }
}

}  // namespace

// A configuration that the gatherer's user cannot read, by a typo or by its
// mode, is explained where the README's cron line keeps standard error:
// each candidate with its reason, dated, and no word of a log file whose
// name was never known. Cron sets no HOME: no "/trelvix.ini" candidate.
TEST_F(AdminHome, UnreadConfigurationIsExplainedWhereTheCronLineKeepsIt) {
  if (fs::exists("/etc/trelvix.ini")) GTEST_SKIP() << "this machine has an /etc/trelvix.ini";
  const std::string ini = home + "/trelvix.ini";
  std::string typo = base_ini();
  const std::size_t at = typo.find("[localhost]\n");
  ASSERT_NE(at, std::string::npos);
  typo.replace(at, 12, "[localhost\n");
  const std::string line = std::to_string(std::count(typo.begin(), typo.begin() + at, '\n') + 1);
  const struct {
    const char* what;
    std::string text;
    mode_t mode;
    std::string reason;
  } cases[] = {
      {"a typo", typo, 0640, "Line " + line + " in file " + ini + " is mal-formed: [localhost"},
      {"a mode the gatherer's user may not read", base_ini(), 0600, "Permission denied"},
  };
  const std::string log_before = e2e::slurp(home + "/trelvix.log");
  for (const auto& c : cases) {
    e2e::spit(ini, c.text);
    ASSERT_EQ(::chmod(ini.c_str(), c.mode), 0);
    for (const char* program : {"tqgather", "tqgather2"}) {
      SCOPED_TRACE(std::string(c.what) + ", " + program);
      e2e::spit(home + "/tqgather.err", "");
      tqtest::KeptRun pass = cron_pass(program);
      EXPECT_TRUE(pass.exited && pass.exit_code == 2) << pass.output;
      const std::vector<std::string> said = e2e::lines_of(e2e::slurp(home + "/tqgather.err"));
      const std::vector<std::string> want = {
          std::string(program) + ": WARNING: could not read " + ini + ": " + c.reason,
          std::string(program) + ": ERROR: no config files found in (" + ini +
              " /etc/trelvix.ini): " + ini + ": " + c.reason +
              "; /etc/trelvix.ini: No such file or directory"};
      ASSERT_EQ(said.size(), want.size()) << e2e::slurp(home + "/tqgather.err");
      for (std::size_t i = 0; i < said.size(); ++i) {
        // "Thu Sep  9 05:03:01 2003  ": dated as every line there.
        EXPECT_TRUE(std::regex_search(said[i], std::regex("^\\w{3} \\w{3} [ \\d]\\d "
                                                          "\\d\\d:\\d\\d:\\d\\d \\d{4}  ")))
            << said[i];
        EXPECT_EQ(said[i].substr(std::min<std::size_t>(26, said[i].size())), want[i]);
      }
      EXPECT_EQ(e2e::slurp(home + "/trelvix.log"), log_before);
    }
  }
  ASSERT_EQ(::chmod(ini.c_str(), 0640), 0);
}
