// An installation as an administrator makes it: `cmake --install` into a
// prefix of its own, and the README's commands run as written.
#include <elf.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <regex>
#include <set>

#include "common/config.h"
#include "common/proc.h"
#include "e2e_util.h"
#include "readme.h"
#include "tests/support/machine.h"

namespace {

namespace fs = std::filesystem;

// Standard error joined to the output kept.
tq::RunOptions merged() {
  tq::RunOptions opt;
  opt.merge_stderr = true;
  return opt;
}

// `cmake --install` of this build into a new temporary prefix.
struct Installed {
  std::string prefix;
  tq::RunResult run;
  bool ok() const { return run.exited && run.exit_code == 0; }
};

Installed install_build() {
  char tmpl[] = "/tmp/tqinstall-XXXXXX";
  Installed inst;
  inst.prefix = ::mkdtemp(tmpl);
  inst.run =
      tq::run_command({"cmake", "--install", TQ_BUILD_DIR, "--prefix", inst.prefix}, merged());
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

// The README's installation as an administrator runs it, root on Debian.
using readme::replace_text;
using readme::replace_words;

tq::RunResult run_shell(const std::vector<std::string>& lines) {
  std::string script = "set -e\ncd " + std::string(TQ_SOURCE_DIR) + "\n";
  for (const std::string& l : lines) script += l + "\n";
  return tq::run_command({"/bin/sh", "-c", script}, merged());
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

// The README's build and install: the programs alone, however much else
// this machine could build (GoogleTest is here: these tests run), and
// installed stripped. Only the build directory and the prefix are the
// test's own; the package set-up has been done for this build already.
TEST(Install, ReadmeBuildsOnlyTheProgramsAndInstallsThemStripped) {
  std::vector<std::string> lines = readme::block("./scripts/setup run");
  ASSERT_FALSE(lines.empty()) << "README lost its installation commands";
  lines.erase(lines.begin());
  char tmpl[] = "/tmp/tqreadme-XXXXXX";
  const std::string top = ::mkdtemp(tmpl);
  const std::string build = top + "/build", prefix = top + "/opt";
  EXPECT_EQ(replace_words(lines, "build", build), 3);
  EXPECT_GE(replace_text(lines, "/opt/trelvix", prefix), 2);
  tq::RunResult r = run_shell(lines);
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
  const std::string example = e2e::slurp(prefix + "/trelvix.ini.example");
  EXPECT_NE(example.find("statdir = " + prefix + "/stats\n"), std::string::npos);
  EXPECT_EQ(e2e::slurp(prefix + "/trelvix.ini"), example);
  fs::remove_all(top);
}

// The README's systemd units (the gatherer's service, the one for tqgather2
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
    return tq::run_command(argv, opt);
  };
  // A unit that is surely valid shows whether this machine can check any.
  e2e::spit(dir + "/tqprobe.service", "[Service]\nType=oneshot\nExecStart=/bin/true\n");
  tq::RunResult probe = verify({dir + "/tqprobe.service"});
  if (!probe.exited || probe.exit_code != 0 || !probe.output.empty())
    GTEST_SKIP() << "systemd-analyze cannot check units here: " << probe.output;

  const Installed inst = install_build();
  ASSERT_TRUE(inst.ok()) << inst.run.output;
  std::vector<std::string> timer = readme::block("# /etc/systemd/system/trelvix-gather.timer");
  ASSERT_GT(timer.size(), 1u) << "README lost its timer";
  std::string timer_text;
  for (const std::string& l : timer) timer_text += l + "\n";
  e2e::spit(dir + "/trelvix-gather.timer", timer_text);
  for (const char* first : {"# /etc/systemd/system/trelvix-gather.service\n",
                            "# /etc/systemd/system/trelvix-gather.service, for tqgather2\n"}) {
    SCOPED_TRACE(first);
    std::string head = first;
    head.pop_back();
    std::vector<std::string> service = readme::block(head);
    ASSERT_GT(service.size(), 1u) << "README lost the service";
    ASSERT_EQ(service[0], head) << "the block found is another one";
    EXPECT_EQ(replace_text(service, "/opt/trelvix", inst.prefix), 2);
    std::string text;
    for (const std::string& l : service) text += l + "\n";
    e2e::spit(dir + "/trelvix-gather.service", text);
    tq::RunResult r = verify({dir + "/trelvix-gather.service", dir + "/trelvix-gather.timer"});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
    EXPECT_EQ(r.output, "");
  }
  fs::remove_all(dir);
  fs::remove_all(inst.prefix);
}

// The example as installed, with the README's changes for a first run, on
// a machine without its remote host or its database: the first pass logs
// no ERROR. db1 stands for a host that answers (this machine, so that its
// commands run here); as shipped its database is then an ERROR each pass.
TEST(Install, FirstRunOfTheExampleLogsNoError) {
  const Installed inst = install_build();
  ASSERT_TRUE(inst.ok()) << inst.run.output;
  const std::string example = e2e::slurp(inst.prefix + "/trelvix.ini.example");
  std::vector<std::string> shown = readme::block("[db1]");
  ASSERT_EQ(shown, (std::vector<std::string>{"[db1]", "active = no"}))
      << "README's change for a first run";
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
    ASSERT_FALSE(c.ini.empty()) << "the example lost the line the README changes";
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
    tq::RunResult pass = tq::run_command(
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

// A system user or group made for one test, removed at its end.
struct Account {
  std::string name;
  bool user;
  ~Account() {
    tq::run_command({user ? "userdel" : "groupdel", name}, merged());
  }
};

// Whether `user` (with its groups) may reach `path` for `mode` (access(2)).
bool may(const std::string& user, const std::string& path, int mode) {
  const passwd* pw = ::getpwnam(user.c_str());
  if (!pw) return false;
  const uid_t uid = pw->pw_uid;
  const gid_t gid = pw->pw_gid;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::initgroups(user.c_str(), gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
      ::_exit(2);
    ::_exit(::access(path.c_str(), mode) == 0 ? 0 : 1);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}

// Runs `argv` as `user` with only the environment `env`.
tq::RunResult run_as(const std::string& user, std::vector<std::string> env,
                     const std::vector<std::string>& argv) {
  std::vector<std::string> cmd = {"runuser", "-u", user, "--", "env", "-i"};
  for (const std::string& e : tqtest::sanitizer_env()) env.push_back(e);
  cmd.insert(cmd.end(), env.begin(), env.end());
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  return tq::run_command(cmd, merged());
}

// The README's users and ownership block, run as written with a throwaway
// gatherer's user and group and a throwaway web server's user in place of
// trelvix and www-data: the gatherer's user cannot change what the web
// server's user runs or reads as configuration, and each still writes and
// reads what it needs, as the programs themselves show.
TEST(Install, ReadmeOwnershipKeepsTheGathererOffWhatTheWebServerRuns) {
  TQ_NEED(tqtest::cannot_add_users());
  std::vector<std::string> lines = readme::block("groupadd --system trelvix");
  ASSERT_FALSE(lines.empty()) << "README lost its users block";
  const Installed inst = install_build();
  ASSERT_TRUE(inst.ok()) << inst.run.output;
  const std::string& home = inst.prefix;
  // This machine, and a host whose remote shell fails as ssh does without
  // its key.
  e2e::spit(home + "/trelvix.ini",
            "[:system:]\nflagdir = " + home +
                "/flags\n[:default:]\nENV = PATH=/usr/bin:/bin\n"
                "[localhost]\nostype = linux\ninterval = 1\n[127.0.0.5]\nostype = linux\n"
                "remsh = /bin/sh -c 'echo \"monitor@$0: Permission denied (publickey).\" >&2; "
                "exit 255'\n");

  const std::string id = std::to_string(::getpid());
  const std::string gatherer = "tqg" + id, web = "tqw" + id;
  // Removed in reverse order: the users before the group.
  Account group{gatherer, false}, gatherer_user{gatherer, true}, web_user{web, true};
  tq::RunResult made = tq::run_command(
      {"useradd", "--system", "--no-create-home", "--shell", "/usr/sbin/nologin", web}, merged());
  ASSERT_TRUE(made.exited && made.exit_code == 0) << made.output;
  EXPECT_GE(replace_text(lines, "/opt/trelvix", home), 10);
  EXPECT_GE(replace_words(lines, "trelvix", gatherer), 8);
  EXPECT_EQ(replace_words(lines, "www-data", web), 1);
  tq::RunResult r = run_shell(lines);
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.output;

  // Root owns what the web server's user runs, and the configuration.
  std::vector<std::string> roots = {home, home + "/bin", home + "/icons", home + "/pro"};
  for (const char* dir : {"/bin", "/icons", "/pro"})
    for (const auto& e : fs::recursive_directory_iterator(home + dir)) roots.push_back(e.path());
  for (const std::string& p : roots) {
    struct stat st{};
    ASSERT_EQ(::lstat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_uid, 0u) << p;
    EXPECT_FALSE(may(gatherer, p, W_OK)) << p;
    EXPECT_FALSE(may(web, p, W_OK)) << p;
  }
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

  // The README's file in /etc/cron.d, written as the README writes it (here
  // beside the home): one line, every five minutes, as the gatherer's user,
  // in a file that cron accepts (root's, writable by root alone).
  char etc_tmpl[] = "/tmp/tqetc-XXXXXX";
  const std::string etc = ::mkdtemp(etc_tmpl);
  const std::string cron_file = etc + "/cron.d-trelvix";
  std::vector<std::string> cron = readme::block("cat > /etc/cron.d/trelvix <<'EOF'");
  ASSERT_FALSE(cron.empty()) << "README lost its cron file";
  EXPECT_EQ(replace_text(cron, "/etc/cron.d/trelvix", cron_file), 1);
  EXPECT_EQ(replace_text(cron, "/opt/trelvix", home), 3);
  EXPECT_EQ(replace_words(cron, "trelvix", gatherer), 1);
  const mode_t old_mask = ::umask(022);
  tq::RunResult wrote = run_shell(cron);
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
  tq::RunResult pass = run_as(jobs[0].user, {"PATH=/usr/bin:/bin", "SHELL=/bin/sh"},
                              {"/bin/sh", "-c", "umask 022 && " + jobs[0].command});
  EXPECT_TRUE(pass.exited && pass.exit_code == 0) << pass.output;
  const std::string log = e2e::slurp(home + "/trelvix.log");
  EXPECT_NE(log.find("tqgather: ERROR: [127.0.0.5] /bin/sh -c "), std::string::npos) << log;
  EXPECT_NE(log.find("exit status 255"), std::string::npos) << log;
  EXPECT_EQ(log.find("flag"), std::string::npos) << log;
  const std::string err = e2e::slurp(home + "/tqgather.err");
  EXPECT_NE(err.find("monitor@127.0.0.5: Permission denied (publickey).\n"), std::string::npos)
      << err;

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
    tq::RunResult tried =
        run_as(web, {"PATH=/usr/bin:/bin"}, {"/bin/sh", "-c", "cd " + host_dir + " && " + change});
    EXPECT_TRUE(tried.exited && tried.exit_code != 0) << change;
  }
  ASSERT_EQ(::stat((host_dir + "/load.rrd").c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, rrd_ino);
  EXPECT_FALSE(fs::exists(host_dir + "/.x"));
  EXPECT_FALSE(fs::exists(host_dir + "/new.rrd"));

  tq::RunResult page = run_as(web, {"TRELVIX=" + home, "REQUEST_METHOD=GET", "QUERY_STRING="},
                              {home + "/bin/tqshow"});
  EXPECT_TRUE(page.exited && page.exit_code == 0) << page.output;
  EXPECT_NE(page.output.find("127.0.0.5"), std::string::npos) << page.output;

  // The README's uninstalling, as far as it reaches here (no systemd, no
  // system lighttpd, no www-data key of the test's): the users, the group,
  // the cron file, the logrotate file and the home are gone.
  std::vector<std::string> undo = readme::block("# the schedule: the timer, or the file");
  ASSERT_FALSE(undo.empty()) << "README lost its uninstalling block";
  std::vector<std::string> here;
  for (const std::string& l : undo) {
    bool elsewhere = false;
    for (const char* part :
         {"systemctl", "/etc/systemd", "lighty-", "service ", "/etc/lighttpd", "/var/www"})
      elsewhere = elsewhere || l.find(part) != std::string::npos;
    if (!elsewhere) here.push_back(l);
  }
  const std::string rotate_file = etc + "/logrotate.d-trelvix";
  e2e::spit(rotate_file, "");
  EXPECT_EQ(replace_text(here, "/etc/cron.d/trelvix", cron_file), 1);
  EXPECT_EQ(replace_text(here, "/etc/logrotate.d/trelvix", rotate_file), 1);
  EXPECT_EQ(replace_text(here, "/opt/trelvix", home), 1);
  EXPECT_EQ(replace_words(here, "www-data", web), 1);
  EXPECT_GE(replace_words(here, "trelvix", gatherer), 4);
  tq::RunResult undone = run_shell(here);
  EXPECT_TRUE(undone.exited && undone.exit_code == 0) << undone.output;
  EXPECT_EQ(::getpwnam(gatherer.c_str()), nullptr);
  EXPECT_EQ(::getgrnam(gatherer.c_str()), nullptr);
  EXPECT_FALSE(fs::exists(home));
  EXPECT_FALSE(fs::exists(cron_file));
  EXPECT_FALSE(fs::exists(rotate_file));
  fs::remove_all(home);
  fs::remove_all(etc);
}

}  // namespace
