// A flag directory on a file system that exchanges no names (a seccomp
// filter refuses renameat2's RENAME_EXCHANGE), shared by the gatherer's
// user and the web server's user as the README deploys them.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "gate.h"
#include "no_exchange.h"
#include "tests/support/machine.h"
#include "users.h"

namespace {

namespace fs = std::filesystem;

using e2e::kRenameCall;
using e2e::kRenameNr;

class NoExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_NEED(tqtest::cannot_add_users());
    TQ_NEED(tqtest::cannot_trace());
    ASSERT_EQ(made.make(), "");
    fs::create_directory(home.path("stats"));
    home.write("trelvix.log", "");
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n");
    for (const char* rel : {"stats", "trelvix.log"})
      ASSERT_EQ(tqtest::run_kept({"chown", made.gatherer + ":" + made.group, home.path(rel)},
                                 users::merged())
                    .exit_code,
                0);
    const passwd* pw = ::getpwnam(made.web.c_str());
    ASSERT_NE(pw, nullptr);
    web_uid = pw->pw_uid;
    web_gid = pw->pw_gid;
  }
  void TearDown() override { made.remove(); }

  // The flag directory anew, as the README's install makes it, and the log.
  void readme_flag_dir() const {
    fs::remove_all(home.flagdir);
    ASSERT_EQ(tqtest::run_kept({"install", "-d", "-o", made.gatherer, "-g", made.group, "-m",
                                "3775", home.flagdir},
                               users::merged())
                  .exit_code,
              0);
    home.write("trelvix.log", "");
  }

  // A process of the web server's user that makes a file at `path`
  // whenever the name is free, `count` in all, the first before it returns.
  pid_t plant(const std::string& path, int count) const {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(ready[0]);
      if (::initgroups(made.web.c_str(), web_gid) != 0 || ::setgid(web_gid) != 0 ||
          ::setuid(web_uid) != 0)
        ::_exit(1);
      for (int planted = 0; planted < count;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        ::close(fd);
        if (++planted == 1 && ::write(ready[1], "r", 1) != 1) ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    const bool planted = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
    return planted ? pid : -1;
  }

  // `prog` run as the gatherer's user where no names are exchanged, in the
  // background; with `held`, strace injects that into its rename calls
  // ("delay_exit=...:when=..."). Output to `out`; its pid, which ends with
  // 77 where no such filter can be set.
  pid_t start_pass(const std::string& prog, const std::string& held,
                   const std::string& out) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!e2e::refuse_exchange_here(EINVAL, home.dir)) ::_exit(77);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<std::string> words = {"/usr/sbin/runuser", "-u", made.gatherer, "--",
                                        "/usr/bin/env", "-i", "PATH=/usr/bin:/bin",
                                        "TRELVIX=" + home.dir};
      for (const std::string& e : tqtest::sanitizer_env()) words.push_back(e);
      if (!held.empty())
        for (const std::string& w :
             {std::string("/usr/bin/strace"), std::string("-f"), std::string("-qq"),
              std::string("-o"), std::string("/dev/null"), std::string("-e"),
              std::string("trace=") + kRenameCall, std::string("-e"),
              std::string("inject=") + kRenameCall + ":" + held})
          words.push_back(w);
      words.push_back(e2e::build(prog));
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // The names in the flag directory of the web server's user's things.
  std::set<std::string> webs_names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(home.flagdir)) {
      struct stat st {};
      if (::lstat(e.path().c_str(), &st) == 0 && st.st_uid == web_uid)
        names.insert(e.path().filename());
    }
    return names;
  }

  std::vector<std::string> log() const { return e2e::undated(home.read("trelvix.log")); }

  // The head of the WARNING of `name` for a file of the web server's user
  // moved aside from `path`; the side name follows it.
  std::string moved_head(const std::string& name, const std::string& path) const {
    return name + ": WARNING: " + path + " was a file owned by " + made.web +
           ", not the pass's own file; moved aside to " + path + ".";
  }

  e2e::Home home;
  users::ReadmeUsers made;
  uid_t web_uid = 0;
  gid_t web_gid = 0;
};

// Exit status of a child waited for (-1: ended by a signal).
int status_of(pid_t pid) {
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Whether some process named `comm` is in (or held at the end of) system
// call `nr`.
bool held_in(const std::string& comm, long nr) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (e2e::slurp("/proc/" + pid + "/comm") != comm + "\n") continue;
    if (e2e::slurp("/proc/" + pid + "/syscall").rfind(std::to_string(nr) + " ", 0) == 0)
      return true;
  }
  return false;
}

// The web server's user makes a file at the run file's name each time the
// pass has moved the last one aside: the pass moves several aside before
// its run file takes the name, and says each one with the name it went to
// (only the last one was said).
TEST_F(NoExchange, EachThingMovedFromTheRunFileIsSaid) {
  const std::string run = home.flagdir + "/tqgather.run";
  for (const char* prog : {"gather/tqgather", "gather/tqgather2"}) {
    const std::string name = fs::path(prog).filename();
    SCOPED_TRACE(name);
    readme_flag_dir();
    const pid_t planter = plant(run, 3);
    ASSERT_GT(planter, 0);
    // Each of the pass's first moves is followed by a pause, in which the
    // planter takes the name again: the pass moves all three aside.
    const std::string out = home.path(".out");
    const int status = status_of(start_pass(prog, "delay_exit=500000:when=1..3", out));
    ::kill(planter, SIGKILL);
    status_of(planter);
    if (status == 77) GTEST_SKIP() << "no seccomp filter can refuse an exchange of names here";
    EXPECT_EQ(status, 0) << e2e::slurp(out);

    // Every WARNING names a file of the planter's moved aside; together
    // they name every one beside the run file's name.
    const std::string head = moved_head(name, run);
    std::set<std::string> said;
    for (const std::string& line : log()) {
      EXPECT_EQ(line.rfind(head, 0), 0u) << line;
      if (line.rfind(head, 0) == 0) said.insert("tqgather.run." + line.substr(head.size()));
    }
    std::set<std::string> aside = webs_names();
    aside.erase("tqgather.run");
    EXPECT_EQ(said.size(), 3u) << home.read("trelvix.log");
    EXPECT_EQ(said, aside) << home.read("trelvix.log");
  }
}

// The web server's user has made a file at the pass lock's name. A first
// pass is held (strace) as it is about to move it aside; a second one
// moves it aside, takes the name with its own lock and runs, its
// database's client held at a gate. The first one, let go, moves the
// running pass's lock aside: it puts it back and says that another pass
// runs; it never runs beside it.
TEST_F(NoExchange, PassesThatCrossWhereTheOtherUserPlantedAtTheLockRunOneAtATime) {
  e2e::Listener db;
  e2e::Gate gate(home.path("gate"));
  home.install_clients_of_both_gatherers();
  home.write("fixture",
             "delay=0\nlog=" + home.path("stats/client.log") + "\ngate=" + gate.path() + "\n");
  home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir +
                                "\ncommand_timeout = 600\n[127.0.0.2]\n[127.0.0.2:" + db.word() +
                                "]\ndbinterval = 2\n" + home.client_env("fixture"));
  const std::string lock = home.flagdir + "/tqgather.lock";
  readme_flag_dir();
  const pid_t planter = plant(lock, 1);
  ASSERT_GT(planter, 0);
  ASSERT_EQ(status_of(planter), 0);

  const pid_t first =
      start_pass("gather/tqgather", "delay_enter=10000000:when=1", home.path(".out1"));
  const std::string why =
      e2e::held_at_rename(first, [&] { return held_in("tqgather", kRenameNr); });
  if (why == e2e::kNoFilter) GTEST_SKIP() << why;
  ASSERT_EQ(why, "") << home.read("trelvix.log");

  const pid_t second = start_pass("gather/tqgather", "", home.path(".out2"));
  // The second pass runs: its client waits at the gate. The first one,
  // let go meanwhile, finds it running.
  int st = 0;
  bool ended = false;
  for (int i = 0; i < 12000 && !(ended = ::waitpid(first, &st, WNOHANG) == first); ++i)
    ::usleep(10 * 1000);
  ASSERT_TRUE(gate.open());
  EXPECT_TRUE(ended) << "the first pass runs beside the second: " << home.read("trelvix.log");
  if (!ended) ::waitpid(first, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << home.read("trelvix.log");
  EXPECT_EQ(status_of(second), 0) << home.read("trelvix.log");
  const std::vector<std::string> said = log();
  ASSERT_EQ(said.size(), 2u) << home.read("trelvix.log");
  EXPECT_EQ(said[0].rfind(moved_head("tqgather", lock), 0), 0u) << said[0];
  EXPECT_EQ(said[1], "tqgather: ERROR: another tqgather is running");
  EXPECT_EQ(e2e::client_argvs(home.read("stats/client.log")).size(), 1u);
}

}  // namespace
