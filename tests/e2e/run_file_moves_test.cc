// On a file system that exchanges no names, the web server's user plants a
// file at the run file's name each time the pass has moved the last one
// aside: the pass moves several aside before its run file takes the name,
// and says each one, with the name it went to (only the last was said).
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
#include "no_exchange.h"
#include "tests/support/machine.h"
#include "users.h"

namespace {

namespace fs = std::filesystem;

// rename(2) by its name to strace: what moves a thing aside.
#ifdef SYS_rename
const char* const kRenameCall = "rename";
#else
const char* const kRenameCall = "renameat";
#endif

TEST(RunFileMoves, WithoutAnExchangeOfNamesEachThingMovedFromTheRunFileIsSaid) {
  TQ_NEED(tqtest::cannot_add_users());
  TQ_NEED(tqtest::cannot_trace());
  users::ReadmeUsers made;
  struct Removed {
    const users::ReadmeUsers& users;
    ~Removed() { users.remove(); }
  } removed{made};
  ASSERT_EQ(made.make(), "");
  e2e::Home home;
  const std::string run = home.flagdir + "/tqgather.run";
  fs::create_directory(home.path("stats"));
  home.write("trelvix.log", "");
  home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n");
  for (const char* rel : {"stats", "trelvix.log"})
    ASSERT_EQ(tqtest::run_kept({"chown", made.gatherer + ":" + made.group, home.path(rel)},
                               users::merged())
                  .exit_code,
              0);
  const passwd* web = ::getpwnam(made.web.c_str());
  ASSERT_NE(web, nullptr);
  const uid_t web_uid = web->pw_uid;
  const gid_t web_gid = web->pw_gid;
  for (const char* prog : {"gather/tqgather", "gather/tqgather2"}) {
    const std::string name = fs::path(prog).filename();
    SCOPED_TRACE(name);
    fs::remove_all(home.flagdir);
    ASSERT_EQ(tqtest::run_kept({"install", "-d", "-o", made.gatherer, "-g", made.group, "-m",
                                "3775", home.flagdir},
                               users::merged())
                  .exit_code,
              0);
    home.write("trelvix.log", "");

    // The web server's user: a file at the run file's name whenever it is
    // free, three in all, the first before the pass starts.
    int stop[2], ready[2];
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    const pid_t planter = ::fork();
    if (planter == 0) {
      ::close(stop[1]);
      ::close(ready[0]);
      if (::initgroups(made.web.c_str(), web_gid) != 0 || ::setgid(web_gid) != 0 ||
          ::setuid(web_uid) != 0)
        ::_exit(1);
      int planted = 0;
      for (struct pollfd p {stop[0], POLLIN, 0}; planted < 3 && ::poll(&p, 1, 0) == 0;) {
        const int fd = ::open(run.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        ::close(fd);
        if (++planted == 1 && ::write(ready[1], "r", 1) != 1) ::_exit(1);
      }
      ::_exit(0);
    }
    ::close(stop[0]);
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    // The pass, where no names are exchanged; each of its first moves is
    // followed by a pause, in which the planter takes the name again: the
    // pass moves all three aside.
    const std::string out = home.path(".out");
    const pid_t pass = ::fork();
    if (pass == 0) {
      if (!e2e::refuse_exchange_here(EINVAL, home.dir)) ::_exit(77);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<std::string> words = {"/usr/sbin/runuser", "-u", made.gatherer, "--",
                                        "/usr/bin/env", "-i", "PATH=/usr/bin:/bin",
                                        "TRELVIX=" + home.dir};
      for (const std::string& e : tqtest::sanitizer_env()) words.push_back(e);
      for (const std::string& w :
           {std::string("/usr/bin/strace"), std::string("-f"), std::string("-qq"),
            std::string("-o"), std::string("/dev/null"), std::string("-e"),
            std::string("trace=") + kRenameCall, std::string("-e"),
            std::string("inject=") + kRenameCall + ":delay_exit=500000:when=1..3",
            e2e::build(prog)})
        words.push_back(w);
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int st = 0;
    ASSERT_EQ(::waitpid(pass, &st, 0), pass);
    ::close(stop[1]);
    ASSERT_EQ(::waitpid(planter, nullptr, 0), planter);
    if (WIFEXITED(st) && WEXITSTATUS(st) == 77)
      GTEST_SKIP() << "no seccomp filter can refuse an exchange of names here";
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << e2e::slurp(out);

    // Every WARNING names a file of the planter's moved aside; together
    // they name every one beside the run file's name.
    const std::string head = name + ": WARNING: " + run + " was a file owned by " + made.web +
                             ", not the pass's own file; moved aside to " + run + ".";
    std::set<std::string> said;
    for (const std::string& line : e2e::undated(home.read("trelvix.log"))) {
      EXPECT_EQ(line.rfind(head, 0), 0u) << line;
      if (line.rfind(head, 0) == 0) said.insert("tqgather.run." + line.substr(head.size()));
    }
    std::set<std::string> aside;
    for (const auto& e : fs::directory_iterator(home.flagdir)) {
      struct stat s {};
      const std::string n = e.path().filename();
      if (::lstat(e.path().c_str(), &s) == 0 && s.st_uid == web_uid && n != "tqgather.run")
        aside.insert(n);
    }
    EXPECT_EQ(said.size(), 3u) << home.read("trelvix.log");
    EXPECT_EQ(said, aside) << home.read("trelvix.log");
  }
}

}  // namespace
