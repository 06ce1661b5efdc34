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
// Its command blocks are taken from the README itself, so that the text
// and what these tests check cannot part.
// The indented block whose first line begins with `first`, unindented.
std::vector<std::string> readme_block(const std::string& first) {
  std::vector<std::string> block;
  for (const std::string& line : e2e::lines_of(e2e::slurp(std::string(TQ_SOURCE_DIR) + "/README.md"))) {
    if (block.empty() && line.rfind("    " + first, 0) != 0) continue;
    if (line.rfind("    ", 0) != 0) break;
    block.push_back(line.substr(4));
  }
  return block;
}

// Every whole word `from` (between blanks, ":" or the line's ends) of each
// line becomes `to`; returns how many.
int replace_words(std::vector<std::string>& lines, const std::string& from, const std::string& to) {
  const std::regex word("(^|[\\s:])" + from + "(?=[\\s:]|$)");
  int count = 0;
  for (std::string& l : lines) {
    for (auto it = std::sregex_iterator(l.begin(), l.end(), word); it != std::sregex_iterator(); ++it)
      ++count;
    l = std::regex_replace(l, word, "$1" + to);
  }
  return count;
}

// Every `from` within each line becomes `to`; returns how many.
int replace_text(std::vector<std::string>& lines, const std::string& from, const std::string& to) {
  int count = 0;
  for (std::string& l : lines)
    for (std::size_t p = 0; (p = l.find(from, p)) != std::string::npos; p += to.size(), ++count)
      l.replace(p, from.size(), to);
  return count;
}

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
  std::vector<std::string> lines = readme_block("./scripts/setup run");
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
  return tq::run_command(cmd);
}

// The README's users and ownership block, run as written with a throwaway
// gatherer's user and group and a throwaway web server's user in place of
// trelvix and www-data: the gatherer's user cannot change what the web
// server's user runs or reads as configuration, and each still writes and
// reads what it needs, as the programs themselves show.
TEST(Install, ReadmeOwnershipKeepsTheGathererOffWhatTheWebServerRuns) {
  TQ_NEED(tqtest::cannot_add_users());
  std::vector<std::string> lines = readme_block("groupadd --system trelvix");
  ASSERT_FALSE(lines.empty()) << "README lost its users block";
  const Installed inst = install_build();
  ASSERT_TRUE(inst.ok()) << inst.run.output;
  const std::string& home = inst.prefix;
  // A remote shell that fails as ssh does without its key.
  e2e::spit(home + "/trelvix.ini",
            "[:system:]\nflagdir = " + home +
                "/flags\n[:default:]\nENV = PATH=/usr/bin:/bin\n[127.0.0.5]\nostype = linux\n"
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

  // The README's crontab line, run by cron's shell as the gatherer's user:
  // the pass accepts the flag directory, writes its log and its host's
  // statistics, and what the remote shell said is kept beside the log.
  // The viewer as the web server's user reads the configuration.
  std::vector<std::string> cron = readme_block("*/5 * * * * ");
  ASSERT_EQ(cron.size(), 1u) << "README lost its crontab line";
  cron[0].erase(0, std::string("*/5 * * * * ").size());
  EXPECT_EQ(replace_text(cron, "/opt/trelvix", home), 3);
  tq::RunResult pass = run_as(gatherer, {"PATH=/usr/bin:/bin"}, {"/bin/sh", "-c", cron[0]});
  EXPECT_TRUE(pass.exited && pass.exit_code == 0) << pass.output;
  const std::string log = e2e::slurp(home + "/trelvix.log");
  EXPECT_NE(log.find("tqgather: ERROR: [127.0.0.5] /bin/sh -c "), std::string::npos) << log;
  EXPECT_NE(log.find("exit status 255"), std::string::npos) << log;
  EXPECT_EQ(log.find("flag"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_directory(home + "/stats/127.0.0.5"));
  const std::string err = e2e::slurp(home + "/tqgather.err");
  EXPECT_NE(err.find("monitor@127.0.0.5: Permission denied (publickey).\n"), std::string::npos)
      << err;
  tq::RunResult page = run_as(web, {"TRELVIX=" + home, "REQUEST_METHOD=GET", "QUERY_STRING="},
                              {home + "/bin/tqshow"});
  EXPECT_TRUE(page.exited && page.exit_code == 0) << page.output;
  EXPECT_NE(page.output.find("127.0.0.5"), std::string::npos) << page.output;
  fs::remove_all(home);
}

}  // namespace
