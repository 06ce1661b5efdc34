// The flag directory that the gatherer's user and the web server's user
// share, as the README deploys them (two throwaway users in one group):
// nothing that one of them puts there hangs, stops or fools the other's
// programs, and neither renames or removes the other's files. Also a flag
// directory that is a link, however its path ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pwd.h>
#include <grp.h>
#include <sched.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "create_gate.h"
#include "e2e_util.h"
#include "gate.h"
#include "no_exchange.h"
#include "tests/support/machine.h"
#include "tests/support/processes.h"
#include "tests/support/troubleshooting.h"
#include "users.h"

namespace {

namespace fs = std::filesystem;

const char* const kGatherers[] = {"gather/tqgather", "gather/tqgather2"};
// Long past any pass or page here: a program still blocked then hangs.
constexpr double kHung = 30;

struct PlantedRun {
  int status = -1;
  int planted = 0;
};

class SharedFlagDir : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_NEED(tqtest::cannot_add_users());
    // The README's users: the gatherer's group, shared by the web server's user.
    const std::string why = made.make();
    group = made.group;
    gatherer = made.gatherer;
    web = made.web;
    ASSERT_EQ(why, "");
    // The home is root's; the statistics and the log are the gatherer's.
    fs::create_directory(home.path("stats"));
    home.write("trelvix.log", "");
    for (const char* rel : {"stats", "trelvix.log"}) give(home.path(rel), gatherer);
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n");
  }

  void TearDown() override { made.remove(); }

  void give(const std::string& path, const std::string& user) const {
    ASSERT_EQ(tqtest::run_kept({"chown", user + ":" + group, path}, users::merged()).exit_code, 0)
        << path;
  }

  // The flag directory anew, as the README's install makes it.
  void readme_flag_dir() const {
    fs::remove_all(home.flagdir);
    tqtest::KeptRun r = tqtest::run_kept(
        {"install", "-d", "-o", gatherer, "-g", group, "-m", "3775", home.flagdir},
        users::merged());
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }

  // `argv` run as `user` in this home, ended when it hangs.
  tqtest::KeptRun as(const std::string& user, const std::vector<std::string>& argv,
                   std::vector<std::string> env = {}) const {
    env.push_back("PATH=/usr/bin:/bin");
    env.push_back("TRELVIX=" + home.dir);
    return users::run_as(user, env, argv, kHung);
  }

  // The command that makes `kind` ("a FIFO" that anyone may open, or "a
  // file") at `path`.
  static std::vector<std::string> plant(const std::string& kind, const std::string& path) {
    if (kind == "a FIFO") return {"/usr/bin/mkfifo", "-m", "0666", path};
    return {"/usr/bin/touch", path};
  }

  std::vector<std::string> log() const { return e2e::undated(home.read("trelvix.log")); }

  // `progs` run as `user` in this home through runuser, as an
  // administrator's cron or shell starts them, all at once (each waits
  // until all are there); their exit statuses (-1: ended by a signal or
  // hung) and what they wrote.
  struct Ended {
    int status = -1;
    std::string output;
  };
  std::vector<Ended> together(const std::string& user, const std::vector<std::string>& progs) const {
    int go[2];
    if (::pipe2(go, O_CLOEXEC) != 0) return {};
    std::vector<pid_t> pids;
    std::vector<std::string> outs;
    for (size_t i = 0; i < progs.size(); ++i) {
      outs.push_back(home.path(".out" + std::to_string(i)));
      std::vector<std::string> words = {"/usr/sbin/runuser", "-u", user, "--", "/usr/bin/env", "-i",
                                        "PATH=/usr/bin:/bin", "TRELVIX=" + home.dir};
      for (const std::string& e : tqtest::sanitizer_env()) words.push_back(e);
      words.push_back(progs[i]);
      std::vector<char*> argv;
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(go[1]);
        const int out = ::open(outs.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = ::open("/dev/null", O_RDONLY);
        char c;
        if (out < 0 || in < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(out, 2) < 0 ||
            ::chdir(home.dir.c_str()) != 0 || ::read(go[0], &c, 1) < 0)
          ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
      }
      pids.push_back(pid);
    }
    ::close(go[0]);
    ::close(go[1]);  // all of them go
    std::vector<Ended> ended;
    for (size_t i = 0; i < pids.size(); ++i) {
      int st = 0;
      for (int waited = 0; ::waitpid(pids[i], &st, WNOHANG) == 0; ++waited) {
        if (waited == kHung * 100) ::kill(pids[i], SIGKILL);
        ::usleep(10 * 1000);
      }
      ended.push_back({WIFEXITED(st) ? WEXITSTATUS(st) : -1, e2e::slurp(outs[i])});
    }
    return ended;
  }

  // The flag directory and the log anew, with `path` as an older version
  // made it: the gatherer's, 0664. Its identity.
  struct stat older_file(const std::string& path) const {
    readme_flag_dir();
    home.write("trelvix.log", "");
    e2e::spit(path, "");
    give(path, gatherer);
    EXPECT_EQ(::chmod(path.c_str(), 0664), 0);
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st;
  }

  // One database, 127.0.0.2 at `db`, whose stand-in client appends its
  // record at once; its guard. Its limit, 7 s, leaves a busy machine room
  // for the client's first run, which makes the 37 RRD files.
  std::string configure_database(const e2e::Listener& db) const {
    home.install_clients_of_both_gatherers();
    home.write("fixture", "delay=0\n");
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir +
                                  "\ncommand_timeout = 5\n[127.0.0.2]\n[127.0.0.2:" + db.word() +
                                  "]\ndbinterval = 2\n" + home.client_env("fixture"));
    return home.flagdir + "/127.0.0.2." + db.word() + ".bg";
  }
  // The same, with a client that takes 20 s, within its limit: a pass that
  // runs still runs long after it started. Its guard.
  std::string configure_slow_database(const e2e::Listener& db) const {
    const std::string guard = configure_database(db);
    home.write("fixture", "delay=20\n");
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir +
                                  "\ncommand_timeout = 60\n[127.0.0.2]\n[127.0.0.2:" +
                                  db.word() + "]\ndbinterval = 2\n" +
                                  home.client_env("fixture"));
    return guard;
  }
  std::string dbdir(const e2e::Listener& db) const {
    return home.path("stats/127.0.0.2/" + db.word());
  }
  // The records in the month files of `db`.
  int records(const e2e::Listener& db) const {
    int n = 0;
    if (fs::exists(dbdir(db)))
      for (const auto& e : fs::directory_iterator(dbdir(db)))
        if (e.path().extension() == ".csv" && !fs::is_symlink(e.path()))
          for (const auto& line : e2e::lines_of(e2e::slurp(e.path())))
            n += !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
    return n;
  }
  // The next pass of `prog` samples the database of `guard` anew and runs
  // without a word.
  void next_pass_is_silent(const char* prog, const e2e::Listener& db,
                           const std::string& guard) const {
    home.write("trelvix.log", "");
    fs::remove_all(dbdir(db));
    const tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
    ASSERT_TRUE(e2e::lock_dropped(guard));
    EXPECT_EQ(log(), std::vector<std::string>{});
    EXPECT_EQ(records(db), 1);
  }
  std::string replaced_line(const std::string& name, const std::string& file) const {
    return name + ": WARNING: " + file + " was held by a process of " + web +
           ", which is no pass; replaced by a new file";
  }
  // An older version's `file`, made anew (after it, `then`), that the web
  // server's user holds: a pass of `prog` replaces it with one WARNING and
  // samples the database.
  void replaced_and_sampled(const char* prog, const std::string& file, const e2e::Listener& db,
                            const std::function<void()>& then = {}) const;

  // `words` run as `user` in this home through runuser, in the background;
  // standard output and error to `out` (/dev/null for ""). Its pid.
  pid_t start_as(const std::string& user, const std::vector<std::string>& words,
                 const std::string& out = "") const {
    std::vector<std::string> all = {"/usr/sbin/runuser", "-u", user, "--", "/usr/bin/env", "-i",
                                    "PATH=/usr/bin:/bin", "TRELVIX=" + home.dir};
    for (const std::string& e : tqtest::sanitizer_env()) all.push_back(e);
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& w : all) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      const int to = out.empty() ? null : ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(null, 0);
      ::dup2(to, 1);
      ::dup2(to, 2);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // The processes of the gatherer's user named `name`.
  std::vector<pid_t> pids_of(const std::string& name) const {
    std::vector<pid_t> pids;
    for (const std::string& line : e2e::lines_of(users::processes_of(gatherer)))
      if (line.substr(line.find(' ') + 1) == name) pids.push_back(std::stoi(line));
    return pids;
  }

  // Whether one process of the gatherer's user named `name` is in (or
  // held at the end of) system call `nr`.
  bool held_in(const std::string& name, long nr) const {
    for (const pid_t pid : pids_of(name))
      if (e2e::slurp("/proc/" + std::to_string(pid) + "/syscall")
              .rfind(std::to_string(nr) + " ", 0) == 0)
        return true;
    return false;
  }

  // Ends the pass `name` that strace holds, then strace, which would wait
  // out its delay; back once each has ended, its locks let go with it (a
  // busy machine may take a while to end one).
  void kill_traced(const std::string& name) const {
    std::vector<pid_t> killed;
    for (const std::string& which : {name, std::string("strace")})
      for (const pid_t pid : pids_of(which)) {
        ::kill(pid, SIGKILL);
        killed.push_back(pid);
      }
    for (const pid_t pid : killed) EXPECT_TRUE(tqtest::ended_within(pid, 120)) << pid;
  }

  // `prog` run as the gatherer's user in a mount namespace of its own
  // with /proc mounted anew (`proc_options`), in a pid namespace of its
  // own too with `own_pids`; its exit status (77: the namespaces cannot be
  // made here, -1: ended by a signal) and what it wrote.
  // With `sleepers`, that many processes of the gatherer's user sleep in
  // the pid namespace beside the pass; with `trace`, strace writes there
  // which files the pass opens.
  Ended in_namespaces(const std::string& prog, const char* proc_options, bool own_pids,
                      int sleepers = 0, const std::string& trace = "") const {
    const std::string out = home.path(".out");
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::unshare(CLONE_NEWNS | (own_pids ? CLONE_NEWPID : 0)) != 0 ||
          ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        ::_exit(77);
      // In a new pid namespace, its first child is its first process.
      const pid_t inside = own_pids ? ::fork() : 0;
      if (inside == 0) {
        if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, proc_options) != 0)
          ::_exit(77);
        const passwd* pw = ::getpwnam(gatherer.c_str());
        for (int i = 0; i < sleepers; ++i) {
          if (!pw) ::_exit(126);
          if (::fork() == 0) {
            // They end with the namespace's first process, the pass's.
            if (::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(126);
            ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
          }
        }
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        ::dup2(fd, 2);
        std::vector<std::string> words;
        if (!trace.empty())
          words = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=openat", "-o", trace};
        for (const std::string& w :
             {std::string("/usr/sbin/runuser"), std::string("-u"), gatherer, std::string("--"),
              std::string("/usr/bin/env"), std::string("-i"), std::string("PATH=/usr/bin:/bin"),
              "TRELVIX=" + home.dir, e2e::build(prog)})
          words.push_back(w);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        // Beside sleepers, the namespace's first process waits for the pass
        // alone, and takes them with it as it ends.
        const pid_t run = sleepers > 0 ? ::fork() : 0;
        if (run == 0) {
          ::execv(argv[0], argv.data());
          ::_exit(127);
        }
        int st = 0;
        if (run < 0 || ::waitpid(run, &st, 0) != run) ::_exit(126);
        ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 125);
      }
      int st = 0;
      if (inside < 0 || ::waitpid(inside, &st, 0) != inside) ::_exit(126);
      ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 125);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, e2e::slurp(out)};
  }

  using Refusal = e2e::Refusal;

  // `words` (a program and its arguments) run as the gatherer's user in
  // the background on such a file system: a seccomp filter that its start
  // inherits. Standard output and error to `out`; its pid, which ends with
  // status 77 where no such filter can be set.
  pid_t start_without_exchange(const std::vector<std::string>& words, int refusal,
                               const std::string& out) const {
    return start_refused(words, {RENAME_EXCHANGE, refusal, false}, out);
  }
  // With `gate`, its exclusive creates go through that gate.
  pid_t start_refused(const std::vector<std::string>& words, const Refusal& r,
                      const std::string& out, e2e::CreateGate* gate = nullptr) const {
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (!e2e::refuse_here(r, home.dir) || (gate && !gate->hold_here())) ::_exit(77);
      const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      std::vector<std::string> all = {"/usr/sbin/runuser", "-u", gatherer, "--", "/usr/bin/env",
                                      "-i", "PATH=/usr/bin:/bin", "TRELVIX=" + home.dir};
      for (const std::string& e : tqtest::sanitizer_env()) all.push_back(e);
      all.insert(all.end(), words.begin(), words.end());
      std::vector<char*> argv;
      for (std::string& w : all) argv.push_back(w.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    return pid;
  }

  // `prog` run so, and waited for: its exit status (77: no such filter
  // here, -1: ended by a signal) and what it wrote.
  Ended without_exchange(const std::string& prog, int refusal = EINVAL) const {
    return refused(prog, {RENAME_EXCHANGE, refusal, false});
  }
  Ended refused(const std::string& prog, const Refusal& r) const {
    const std::string out = home.path(".out");
    const pid_t pid = start_refused({e2e::build(prog)}, r, out);
    int st = 0;
    ::waitpid(pid, &st, 0);
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, e2e::slurp(out)};
  }

  // `prog` run where the file system exchanges no names, held (strace) as
  // it enters its first rename(2), and killed there with its tracer: a pass
  // killed while it moves a thing aside. "", kNoFilter, or what went
  // otherwise.
  std::string killed_at_first_rename(const std::string& prog) const;
  // `prog` started so, its rename(2) delayed by strace as `delay` says
  // ("delay_enter=600000000:when=1"); the tracer's pid.
  pid_t renames_delayed(const std::string& prog, const std::string& delay) const;
  // `prog` run where the file system exchanges no names, the web server's
  // user making a file at `path` each time the pass is about to create it
  // (`held` names how), `times` times at most: its exit status (77: no
  // such filter or gate here, -1: ended by a signal) and how many it made.
  PlantedRun planted_before_creates(const char* prog, const std::string& path, int times,
                                    std::vector<e2e::HeldCall> held) const;
  static constexpr const char* kNoFilter = e2e::kNoFilter;

  // The names in the flag directory.
  std::set<std::string> flag_names() const {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(home.flagdir)) names.insert(e.path().filename());
    return names;
  }
  // The names in the flag directory of `user`'s things.
  std::set<std::string> names_of(const std::string& user) const {
    const uid_t uid = ::getpwnam(user.c_str())->pw_uid;
    std::set<std::string> names;
    for (const std::string& name : flag_names()) {
      struct stat st {};
      if (::lstat((home.flagdir + "/" + name).c_str(), &st) == 0 && st.st_uid == uid)
        names.insert(name);
    }
    return names;
  }

  e2e::Home home;
  users::ReadmeUsers made;
  std::string group, gatherer, web;
};

// What the web server's user can make at a name of a pass's own, between
// passes or before the first one of a new flag directory: a file, a FIFO
// that anyone may open, a directory with a file in it, a symbolic link.
struct Planted {
  const char* kind;   // as the WARNING names it
  const char* plant;  // a shell command, the name as $1
};
const Planted kPlanted[] = {{"a file", "touch \"$1\""},
                            {"a FIFO", "mkfifo -m 0666 \"$1\""},
                            {"a directory", "mkdir \"$1\" && touch \"$1/x\""},
                            {"a symbolic link", "ln -s /etc/passwd \"$1\""}};

// The name that the WARNING of `line` says `path` was moved aside to, when
// it is that WARNING for `kind` owned by `user`; "" else.
std::string moved_to(const std::string& line, const std::string& name, const std::string& path,
                     const std::string& kind, const std::string& user) {
  const std::string head = name + ": WARNING: " + path + " was " + kind + " owned by " + user +
                           ", not the pass's own file; moved aside to ";
  if (line.rfind(head, 0) != 0) return "";
  const std::string to = line.substr(head.size());
  const bool side = to.size() == path.size() + 7 && to.rfind(path + ".", 0) == 0 &&
                    std::all_of(to.end() - 6, to.end(), [](unsigned char c) { return std::isalnum(c); });
  return side ? to : "";
}

// The web server's user makes something at the pass's lock, its run file
// or a database's guard: it stopped every pass (the run file, the lock) or
// kept the database out (the guard), for good. Each gatherer moves it
// aside, unopened, to a name of its own beside it, with one WARNING that
// says what and whose it is and where it went; the pass samples the
// database, and the next one runs without a word. What was moved is the
// web server's user's still, as it was.
TEST_F(SharedFlagDir, WhatTheWebServersUserPutsAtThePassFilesIsMovedAside) {
  e2e::Listener db;
  const std::string guard = configure_database(db);
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    for (const std::string& file :
         {home.flagdir + "/tqgather.lock", home.flagdir + "/tqgather.run", guard}) {
      for (const Planted& k : kPlanted) {
        SCOPED_TRACE(name + ", " + k.kind + " at " + file);
        readme_flag_dir();
        home.write("trelvix.log", "");
        fs::remove_all(dbdir(db));
        ASSERT_EQ(as(web, {"/bin/sh", "-c", k.plant, "sh", file}).exit_code, 0);
        struct stat planted {};
        ASSERT_EQ(::lstat(file.c_str(), &planted), 0);

        tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
        ASSERT_FALSE(r.timed_out) << "still blocked after " << kHung << " s";
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
        ASSERT_TRUE(e2e::lock_dropped(guard));
        const std::vector<std::string> said = log();
        ASSERT_EQ(said.size(), 1u) << home.read("trelvix.log");
        const std::string to = moved_to(said[0], name, file, k.kind, web);
        ASSERT_NE(to, "") << said[0];
        EXPECT_NE(troubleshooting::row_for(said[0]), "") << said[0];
        struct stat moved {};
        ASSERT_EQ(::lstat(to.c_str(), &moved), 0);
        EXPECT_EQ(moved.st_ino, planted.st_ino);
        EXPECT_EQ(moved.st_uid, ::getpwnam(web.c_str())->pw_uid);
        EXPECT_EQ(records(db), 1);
        next_pass_is_silent(prog, db, guard);
        EXPECT_TRUE(fs::exists(fs::symlink_status(to)));
      }
    }
  }
}

// In a flag directory that is not the gatherer's user's (root's, with the
// group's write), what the web server's user makes at the run file's or
// the pass lock's name cannot be moved aside: the pass ends 1 with one
// ERROR, in the log and on standard error, that names it and what to run,
// and leaves it where it is.
TEST_F(SharedFlagDir, WhatCannotBeMovedAsideIsSaidWithWhatToRun) {
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    for (const char* base : {"tqgather.lock", "tqgather.run"}) {
      const std::string file = home.flagdir + "/" + base;
      SCOPED_TRACE(name + ", a FIFO at " + file);
      fs::remove_all(home.flagdir);
      tqtest::KeptRun r = tqtest::run_kept(
          {"install", "-d", "-o", "root", "-g", group, "-m", "3775", home.flagdir},
          users::merged());
      ASSERT_EQ(r.exit_code, 0) << r.output;
      home.write("trelvix.log", "");
      ASSERT_EQ(as(web, plant("a FIFO", file)).exit_code, 0);

      r = as(gatherer, {e2e::build(prog)});
      ASSERT_FALSE(r.timed_out) << "still blocked after " << kHung << " s";
      EXPECT_TRUE(r.exited && r.exit_code == 1) << r.output;
      const std::string refused = "refusing " + file + ": a FIFO owned by " + web +
                                  ", which could not be moved aside: Operation not permitted "
                                  "(the flag directory is root's, not " + gatherer +
                                  "'s); as root, run: chown " + gatherer + " " + home.flagdir +
                                  "; or remove it: rm -r " + file;
      EXPECT_EQ(log(), std::vector<std::string>{name + ": ERROR: " + refused});
      EXPECT_NE(troubleshooting::row_for(name + ": ERROR: " + refused), "");
      EXPECT_NE(r.output.find(name + ": ERROR: this pass ends with status 1: " + refused),
                std::string::npos)
          << r.output;
      struct stat st {};
      ASSERT_EQ(::lstat(file.c_str(), &st), 0);
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
    }
  }
}

// A flag directory that the pass cannot use, run by hand: the reason is on
// the terminal too (it was in the log alone), as for every other pass that
// ends 1, and it is the kernel's (a directory of root's that the gatherer's
// user may not write was said as "No such file or directory").
TEST_F(SharedFlagDir, AFlagDirectoryThePassCannotUseIsSaidOnTheTerminal) {
  const std::string lock = home.flagdir + "/tqgather.lock";
  const struct {
    const char* owner;
    const char* mode;
    std::string reason;
  } cases[] = {
      {"root", "0755", "could not create " + lock + ": Permission denied"},
      {nullptr, "0777", "refusing flag directory " + home.flagdir + " is writable by others (mode 0777)"},
  };
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    for (const auto& c : cases) {
      SCOPED_TRACE(name + ", " + c.mode);
      fs::remove_all(home.flagdir);
      const tqtest::KeptRun made = tqtest::run_kept(
          {"install", "-d", "-o", c.owner ? c.owner : gatherer, "-g", c.owner ? c.owner : group,
           "-m", c.mode, home.flagdir},
          users::merged());
      ASSERT_EQ(made.exit_code, 0) << made.output;
      home.write("trelvix.log", "");

      const tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
      EXPECT_TRUE(r.exited && r.exit_code == 1) << r.output;
      EXPECT_EQ(log(), std::vector<std::string>{name + ": ERROR: " + c.reason});
      EXPECT_NE(r.output.find(name + ": ERROR: this pass ends with status 1: " + c.reason),
                std::string::npos)
          << r.output;
    }
  }
}

// The pass's lock is the gatherer's alone: the web server's user cannot
// open it, so cannot hold a lock on it that keeps every pass off; one made
// group-readable by an older version is narrowed by the next pass.
TEST_F(SharedFlagDir, WebServersUserCannotHoldThePassLock) {
  const std::string lock = home.flagdir + "/tqgather.lock";
  for (bool older : {false, true}) {
    SCOPED_TRACE(older ? "lock made 0640 before" : "new lock");
    readme_flag_dir();
    if (older) {
      e2e::spit(lock, "");
      give(lock, gatherer);
      ASSERT_EQ(::chmod(lock.c_str(), 0640), 0);
    }
    tqtest::KeptRun r = as(gatherer, {e2e::build("gather/tqgather")});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
    EXPECT_EQ(fs::status(lock).permissions(), fs::perms(0600));
    // A shared lock held for as long as the web server's user likes.
    r = as(web, {"/usr/bin/flock", "-s", "-n", lock, "/bin/true"});
    EXPECT_TRUE(r.exited && r.exit_code != 0) << "the web server's user held the pass lock";
  }
}

// A process of `user` that opens `path` read-only at once and, when asked,
// takes an exclusive lock on that descriptor, held until it is dropped.
class EarlyOpener {
 public:
  EarlyOpener(const std::string& user, const std::string& path) {
    const passwd* pw = ::getpwnam(user.c_str());
    if (!pw || ::pipe2(ask_, O_CLOEXEC) != 0 || ::pipe2(say_, O_CLOEXEC) != 0) return;
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ask_[1]);
      ::close(say_[0]);
      char said = 'n';
      int fd = -1;
      if (::initgroups(user.c_str(), gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0)
        fd = ::open(path.c_str(), O_RDONLY);
      said = fd >= 0 ? 'o' : 'n';
      char asked;
      if (::write(say_[1], &said, 1) == 1 && ::read(ask_[0], &asked, 1) == 1) {
        said = ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? 'l' : 'n';
        if (::write(say_[1], &said, 1) == 1) {
          [[maybe_unused]] ssize_t until_dropped = ::read(ask_[0], &asked, 1);
        }
      }
      ::_exit(0);
    }
    ::close(ask_[0]);
    ::close(say_[1]);
    opened_ = answer() == 'o';
  }
  ~EarlyOpener() {
    ::close(ask_[1]);
    ::close(say_[0]);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool opened() const { return opened_; }
  pid_t pid() const { return pid_; }
  // Whether the lock was taken on the descriptor opened at first.
  bool lock() {
    const char go = 'l';
    return ::write(ask_[1], &go, 1) == 1 && answer() == 'l';
  }

 private:
  char answer() const {
    char c = 0;
    return ::read(say_[0], &c, 1) == 1 ? c : 0;
  }
  int ask_[2] = {-1, -1}, say_[2] = {-1, -1};
  pid_t pid_ = -1;
  bool opened_ = false;
};

// Whether `holder` opened its file and took its lock.
bool opened_and_locked(EarlyOpener& holder) { return holder.opened() && holder.lock(); }

void SharedFlagDir::replaced_and_sampled(const char* prog, const std::string& file,
                                         const e2e::Listener& db,
                                         const std::function<void()>& then) const {
  const std::string name = fs::path(prog).filename();
  const std::string guard = home.flagdir + "/127.0.0.2." + db.word() + ".bg";
  fs::remove_all(dbdir(db));
  older_file(file);
  if (then) then();
  EarlyOpener holder(web, file);
  ASSERT_TRUE(holder.opened());
  ASSERT_TRUE(holder.lock());

  const tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
  EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
  ASSERT_TRUE(e2e::lock_dropped(guard));
  EXPECT_EQ(log(), std::vector<std::string>{replaced_line(name, file)});
  EXPECT_EQ(records(db), 1);
  EXPECT_EQ(fs::status(file).permissions(), fs::perms(0600));
}

// A process of `user` (with its groups) that runs `body` until the test
// lets it go: `stop` reads end of file then. `body` writes one byte to
// `ready` once it is set up.
class UserProcess {
 public:
  using Body = std::function<void(int stop, int ready)>;
  UserProcess(const std::string& user, const Body& body) {
    const passwd* pw = ::getpwnam(user.c_str());
    int stop[2], ready[2];
    if (!pw || ::pipe2(stop, O_CLOEXEC) != 0) return;
    if (::pipe2(ready, O_CLOEXEC) != 0) {
      ::close(stop[0]);
      ::close(stop[1]);
      return;
    }
    const uid_t uid = pw->pw_uid;
    const gid_t gid = pw->pw_gid;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(stop[1]);
      ::close(ready[0]);
      if (::initgroups(user.c_str(), gid) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0)
        body(stop[0], ready[1]);
      ::_exit(0);
    }
    ::close(stop[0]);
    ::close(ready[1]);
    stop_ = stop[1];
    char c;
    ready_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  UserProcess(const UserProcess&) = delete;
  UserProcess& operator=(const UserProcess&) = delete;
  ~UserProcess() { end(); }
  void end() {
    if (stop_ >= 0) ::close(stop_);
    stop_ = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool ready_ = false;
};

// Whether the test has let the process go.
bool let_go(int stop) {
  struct pollfd p {stop, POLLIN, 0};
  return ::poll(&p, 1, 0) != 0;
}

// Takes the lock of `path` and holds it until the test lets it go.
UserProcess::Body holding(const std::string& path) {
  return [path](int stop, int ready) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char c;
    if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::write(ready, "r", 1) == 1)
      (void)!::read(stop, &c, 1);
  };
}

// The line of a pass (`name`) whose pass lock `lock` is held from outside
// its pid namespace.
std::string held_outside_line(const std::string& name, const std::string& lock) {
  return name + ": ERROR: " + lock + " is held, and its holder cannot be proven to be another "
         "user's: the process that took its lock is outside this pid namespace; no pass runs "
         "until it is let go (as root, fuser -v " + lock + " names the processes that hold it)";
}

// The web server's user with `path` open from before: takes its lock and
// drops it for a moment, over and over.
UserProcess::Body lock_and_drop(const std::string& path) {
  return [path](int stop, int ready) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::write(ready, "r", 1) != 1) return;
    while (!let_go(stop)) {
      ::flock(fd, LOCK_EX);
      ::usleep(5000);
      ::flock(fd, LOCK_UN);
      ::usleep(20);
    }
  };
}

// A process whose open files cannot be read (it is not dumpable), as
// ssh-agent's or an sshd session's cannot.
void not_dumpable(int stop, int ready) {
  char c;
  if (::prctl(PR_SET_DUMPABLE, 0) == 0 && ::write(ready, "r", 1) == 1) (void)!::read(stop, &c, 1);
}

// Takes the lock of `path` and leaves it to a child of its own, which holds
// it until the test lets it go; the taker itself ends.
UserProcess::Body leave_to_a_child(const std::string& path) {
  return [path](int stop, int ready) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return;
    if (::fork() == 0) {
      char c;
      if (::write(ready, "r", 1) == 1) (void)!::read(stop, &c, 1);
    }
  };
}

// An older home's pass lock, 0664, opened read-only by the web server's
// user before the upgrade: the next pass puts a new file of its own in its
// place, so the lock that user then takes on its old descriptor holds off
// no pass.
TEST_F(SharedFlagDir, ADescriptorOpenedBeforeHoldsNoPassLock) {
  const std::string lock = home.flagdir + "/tqgather.lock";
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    const struct stat older = older_file(lock);
    EarlyOpener before(web, lock);
    ASSERT_TRUE(before.opened());

    tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
    struct stat now {};
    ASSERT_EQ(::stat(lock.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0600u);
    EXPECT_NE(now.st_ino, older.st_ino) << "narrowed in place";
    ASSERT_TRUE(before.lock());
    r = as(gatherer, {e2e::build(prog)});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
    EXPECT_EQ(log(), std::vector<std::string>{});
  }
}

// An older home's pass lock, 0664, opened by the web server's user, which
// then takes a lock on it before the first pass of this version: a pass
// never holds a lock of another user, so that holder is no pass. The pass
// puts a new file of its own in its place, says so and runs; the next one
// runs without a word. A process of the gatherer's user that holds the
// lock still keeps a pass out.
TEST_F(SharedFlagDir, ALockTheWebServersUserTookFirstKeepsNoPassOut) {
  const std::string lock = home.flagdir + "/tqgather.lock";
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    SCOPED_TRACE(name);
    const struct stat older = older_file(lock);
    EarlyOpener holder(web, lock);
    ASSERT_TRUE(holder.opened());
    ASSERT_TRUE(holder.lock());

    tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
    EXPECT_EQ(log(), std::vector<std::string>{name + ": WARNING: " + lock +
                                              " was held by a process of " + web +
                                              ", which is no pass; replaced by a new file"});
    struct stat now {};
    ASSERT_EQ(::stat(lock.c_str(), &now), 0);
    EXPECT_EQ(now.st_mode & 07777, 0600u);
    EXPECT_NE(now.st_ino, older.st_ino);
    EXPECT_FALSE(fs::exists(lock + ".new"));

    home.write("trelvix.log", "");
    r = as(gatherer, {e2e::build(prog)});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
    EXPECT_EQ(log(), std::vector<std::string>{});

    // flock(1) holds the lock while the pass runs: a process of the
    // gatherer's user.
    r = as(gatherer, {"/usr/bin/flock", "-n", lock, e2e::build(prog)});
    EXPECT_TRUE(r.exited && r.exit_code == 1) << r.output;
    EXPECT_EQ(log(), std::vector<std::string>{name + ": ERROR: another tqgather is running"});
  }
}

// While the web server's user takes and drops its lock of an older home's
// pass lock, as often as it can, passes start together: in every round one
// of them runs, and each of the others says that another one runs. They
// used to give up all of them now and then, each saying that another one
// ran.
TEST_F(SharedFlagDir, OfPassesStartedTogetherOneRunsWhileTheWebServersUserLocksAndDrops) {
  const std::string lock = home.flagdir + "/tqgather.lock";
  const std::vector<std::string> progs = {e2e::build("gather/tqgather"),
                                          e2e::build("gather/tqgather2"),
                                          e2e::build("gather/tqgather"),
                                          e2e::build("gather/tqgather2")};
  int rounds_without_a_pass = 0;
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    older_file(lock);
    UserProcess web_user(web, lock_and_drop(lock));
    ASSERT_TRUE(web_user.ready());
    const std::vector<Ended> ended = together(gatherer, progs);
    web_user.end();
    ASSERT_EQ(ended.size(), progs.size());
    int ran = 0, gave_up = 0;
    for (const Ended& e : ended) {
      EXPECT_TRUE(e.status == 0 || e.status == 1) << e.output;
      ran += e.status == 0;
      gave_up += e.status == 1;
    }
    rounds_without_a_pass += ran == 0;
    EXPECT_GE(ran, 1) << home.read("trelvix.log");
    // Each pass that gave up said why, and only that.
    int said_busy = 0;
    for (const std::string& line : log()) {
      const bool busy = line.find(": ERROR: another tqgather is running") != std::string::npos;
      said_busy += busy;
      EXPECT_TRUE(busy || line.find(": WARNING: " + lock + " was held by a process of " + web +
                                    ", which is no pass; replaced by a new file") !=
                              std::string::npos)
          << line;
    }
    EXPECT_EQ(said_busy, gave_up) << home.read("trelvix.log");
  }
  EXPECT_EQ(rounds_without_a_pass, 0);
}

// A database's guard made 0664 by an older version, held by the web
// server's user: it keeps neither gatherer from sampling the database
// (tqgather waited for it and could not prove its holder, tqgather2 said
// the sampling was still running, every pass). The guard is replaced by a
// new one, with one WARNING, and the database sampled.
TEST_F(SharedFlagDir, AGuardTheWebServersUserHoldsKeepsNoSamplingOut) {
  e2e::Listener db;
  const std::string guard = configure_database(db);
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    replaced_and_sampled(prog, guard, db);
  }
}

// What the web server's user can do with a pass lock or guard that an
// older version left wider than 0600, which it may open: none of it keeps
// a pass or a sampling out past the pass that finds it. Only a pass or
// client of the gatherer's user, proven by its own process, would; the
// file is replaced by a new one (the other user's link keeps the old one),
// the database sampled, and the next pass runs without a word.
// - It takes the lock of a file wider than 0600 (0644, 0664; 0660 or 0640,
//   as a 2770 directory under umask 007 or 027 made it, which only the
//   group may open), leaves it to a detached child and ends: every pass
//   ended 1 (its taker has ended) while the child lived.
// - It links a group-writable file to a name of its own: every pass ended
//   1, refusing a file with 2 links, for good.
TEST_F(SharedFlagDir, AnOlderFileKeepsNothingOutPastThePassThatFindsIt) {
  e2e::Listener db;
  const std::string guard = configure_database(db);
  const std::string lock = home.flagdir + "/tqgather.lock";
  const std::string link = home.flagdir + "/kept";
  const struct {
    unsigned mode;
    bool linked;
  } cases[] = {{0644, false}, {0664, false}, {0660, false}, {0640, false}, {0664, true}};
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    for (const auto& c : cases) {
      const bool linked = c.linked;
      char mode[8];
      std::snprintf(mode, sizeof mode, "%04o", c.mode);
      for (const std::string& file : {guard, lock}) {
        SCOPED_TRACE(name + ", " + file + ", mode " + mode +
                     (linked ? ", a second link" : ", a child's lock"));
        fs::remove_all(dbdir(db));
        const struct stat older = older_file(file);
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        std::optional<UserProcess> web_user;
        std::vector<std::string> said;
        if (!linked) {
          web_user.emplace(web, leave_to_a_child(file));
          const pid_t taker = web_user->pid();
          ASSERT_EQ(::waitpid(taker, nullptr, 0), taker);
          said.push_back(name + ": WARNING: " + file + " (an older version's file, mode " + mode +
                         ") was held, and its holder is no proven pass or client: pid " +
                         std::to_string(taker) + ", which took its lock, has ended; replaced by "
                         "a new file");
        } else {
          fs::remove(link);
          ASSERT_EQ(as(web, {"/bin/ln", file, link}).exit_code, 0);
        }
        if (web_user) {
          ASSERT_TRUE(web_user->ready());
        }

        tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
        ASSERT_TRUE(e2e::lock_dropped(guard));
        EXPECT_EQ(log(), said);
        for (const std::string& line : said) EXPECT_NE(troubleshooting::row_for(line), "") << line;
        EXPECT_EQ(records(db), 1);
        struct stat now {};
        ASSERT_EQ(::stat(file.c_str(), &now), 0);
        EXPECT_EQ(now.st_mode & 07777, 0600u);
        EXPECT_EQ(now.st_nlink, 1u);
        EXPECT_NE(now.st_ino, older.st_ino);
        if (linked) {
          struct stat kept {};
          ASSERT_EQ(::stat(link.c_str(), &kept), 0);
          EXPECT_EQ(kept.st_ino, older.st_ino);
        }
        next_pass_is_silent(prog, db, guard);
      }
    }
  }
}

// What the web server's user puts, before it holds the pass lock or a
// guard, at the name through which such a file used to be replaced
// ("<file>.new"): it keeps no pass and no sampling out (each pass said
// that another one ran, or that the sampling still ran, for good), and is
// left alone. The replacement leaves no name of its own behind.
TEST_F(SharedFlagDir, WhatTheWebServersUserPutsAtASideNameKeepsNothingOut) {
  e2e::Listener db;
  const std::string guard = configure_database(db);
  const std::string lock = home.flagdir + "/tqgather.lock";
  const struct {
    const char* kind;
    const char* plant;  // a shell command, the name as $1
  } kinds[] = {{"a file", "touch \"$1\""},
               {"a FIFO", "mkfifo -m 0666 \"$1\""},
               {"a symbolic link", "ln -s /etc/passwd \"$1\""},
               {"a directory with a file in it", "mkdir \"$1\" && touch \"$1/x\""}};
  for (const char* prog : kGatherers) {
    for (const std::string& file : {lock, guard}) {
      for (const auto& k : kinds) {
        const std::string side = file + ".new";
        SCOPED_TRACE(std::string(prog) + ", " + k.kind + " at " + side);
        replaced_and_sampled(prog, file, db, [&] {
          EXPECT_EQ(as(web, {"/bin/sh", "-c", k.plant, "sh", side}).exit_code, 0);
        });
        struct stat st {};
        ASSERT_EQ(::lstat(side.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, ::getpwnam(web.c_str())->pw_uid);
        EXPECT_EQ(flag_names(), (std::set<std::string>{"tqgather.lock", fs::path(guard).filename(),
                                                       fs::path(side).filename()}));
      }
    }
  }
}

// A pass killed in the middle of replacing the pass lock that the web
// server's user holds leaves a name of the replacement behind. Killed
// right after its new file took the lock's name, it leaves the old file
// under the side name: the next pass removes it, without a word, and runs
// under the lock the killed pass made. Killed as it was about to exchange
// the names, it leaves its new file under the side name: the next pass,
// which replaces the lock still held, removes it; so does the next pass
// that simply takes the lock, once the web server's user has let go of a
// lock that an older version narrowed in place (it stayed, as only a
// replacement looked). Nothing of either replacement stays in the flag
// directory (it stayed for good).
TEST_F(SharedFlagDir, WhatAKilledReplacementLeftIsRemovedByTheNextPass) {
  TQ_NEED(tqtest::cannot_trace());
  const std::string lock = home.flagdir + "/tqgather.lock";
  const struct {
    bool exchanged;  // killed after the exchange, or before it
    bool let_go;     // the web server's user lets go before the next pass
  } cases[] = {{true, false}, {false, false}, {false, true}};
  for (const auto& c : cases) {
    for (const char* prog : kGatherers) {
      const std::string name = fs::path(prog).filename();
      SCOPED_TRACE(name + (c.exchanged ? ", killed after the exchange" : ", before it") +
                   (c.let_go ? ", then let go" : ""));
      const struct stat older = older_file(lock);
      std::optional<EarlyOpener> holder(std::in_place, web, lock);
      // Narrowed in place once opened, as an older version did: only the
      // hold is a reason to replace it.
      if (c.let_go) {
        ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
      }
      ASSERT_TRUE(opened_and_locked(*holder));
      // The pass stops right after or before its first rename, the
      // exchange of names.
      const std::string delay = c.exchanged ? "delay_exit" : "delay_enter";
      const pid_t tracer =
          start_as(gatherer, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                              "trace=renameat2", "-e",
                              "inject=renameat2:" + delay + "=600000000:when=1", e2e::build(prog)});
      struct stat now {};
      auto stopped = [&] {
        if (c.exchanged) return ::stat(lock.c_str(), &now) == 0 && now.st_ino != older.st_ino;
        return held_in(name, SYS_renameat2);
      };
      for (int i = 0; i < 12000 && !stopped(); ++i) ::usleep(10 * 1000);
      ASSERT_TRUE(stopped()) << "the pass never reached the exchange of names";
      kill_traced(name);
      ASSERT_EQ(::waitpid(tracer, nullptr, 0), tracer);
      ASSERT_EQ(flag_names().size(), 2u) << "no side name left";
      if (c.let_go) holder.reset();

      const tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
      EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
      EXPECT_EQ(log(), c.exchanged || c.let_go
                           ? std::vector<std::string>{}
                           : std::vector<std::string>{replaced_line(name, lock)});
      EXPECT_EQ(flag_names(), std::set<std::string>{"tqgather.lock"});
      struct stat after {};
      ASSERT_EQ(::stat(lock.c_str(), &after), 0);
      if (c.exchanged) {
        EXPECT_EQ(after.st_ino, now.st_ino);
      }
      if (c.let_go) {
        EXPECT_EQ(after.st_ino, older.st_ino) << "replaced with no reason to";
      } else {
        EXPECT_NE(after.st_ino, older.st_ino);
      }
    }
  }
}

// On a file system that exchanges no names (a FUSE mount such as bindfs,
// NFS: renameat2 refuses RENAME_EXCHANGE, with EINVAL, or ENOSYS or
// EOPNOTSUPP where a file system says so), the web server's user holds
// the pass lock or a guard that an older version made: the replacement
// failed with "Invalid argument", and every pass ended 1, or the database
// was never sampled, for as long as that user held it. The new file takes
// the name with rename(2) instead: the pass runs with the usual WARNING,
// the database is sampled, nothing of the replacement stays and the next
// pass runs without a word. A FIFO of that user's at either name is moved
// aside there too, and the pass's new file is left under no side name.
TEST_F(SharedFlagDir, WithoutAnExchangeOfNamesTheOtherUsersHoldKeepsNoPassOut) {
  e2e::Listener db;
  const std::string guard = configure_database(db);
  const std::string lock = home.flagdir + "/tqgather.lock";
  const std::set<std::string> names = {"tqgather.lock", fs::path(guard).filename()};
  for (const int refusal : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    for (const char* prog : kGatherers) {
      const std::string name = fs::path(prog).filename();
      for (const std::string& file : {lock, guard}) {
        SCOPED_TRACE(name + ", " + file + ", refused with " + std::to_string(refusal));
        fs::remove_all(dbdir(db));
        const struct stat older = older_file(file);
        {
          EarlyOpener holder(web, file);
          ASSERT_TRUE(opened_and_locked(holder));
          const Ended e = without_exchange(prog, refusal);
          if (e.status == 77)
            GTEST_SKIP() << "no seccomp filter can refuse an exchange of names here";
          EXPECT_EQ(e.status, 0) << e.output;
          ASSERT_TRUE(e2e::lock_dropped(guard));
          EXPECT_EQ(log(), std::vector<std::string>{replaced_line(name, file)});
          EXPECT_EQ(records(db), 1);
          struct stat now {};
          ASSERT_EQ(::stat(file.c_str(), &now), 0);
          EXPECT_EQ(now.st_mode & 07777, 0600u);
          EXPECT_NE(now.st_ino, older.st_ino);
          EXPECT_EQ(flag_names(), names);

          home.write("trelvix.log", "");
          fs::remove_all(dbdir(db));
          EXPECT_EQ(without_exchange(prog, refusal).status, 0);
          ASSERT_TRUE(e2e::lock_dropped(guard));
          EXPECT_EQ(log(), std::vector<std::string>{});
        }

        readme_flag_dir();
        home.write("trelvix.log", "");
        fs::remove_all(dbdir(db));
        ASSERT_EQ(as(web, plant("a FIFO", file)).exit_code, 0);
        const Ended e = without_exchange(prog, refusal);
        EXPECT_EQ(e.status, 0) << e.output;
        ASSERT_TRUE(e2e::lock_dropped(guard));
        const std::vector<std::string> said = log();
        ASSERT_EQ(said.size(), 1u) << home.read("trelvix.log");
        EXPECT_NE(moved_to(said[0], name, file, "a FIFO", web), "") << said[0];
        EXPECT_EQ(records(db), 1);
        EXPECT_EQ(names_of(gatherer), names);
      }
    }
  }
}

// Two passes replace the pass lock that the web server's user holds, and
// cross: the second one, held (strace) as it is about to exchange the
// names, goes on only once the first has replaced the lock and runs, so
// that it moves the running pass's lock aside. Let go, it finds that it
// crossed a pass, puts the names back and says that another pass runs.
// Killed there instead, it leaves the running pass's lock aside: the next
// pass puts it back under its name and says that another pass runs. The
// running pass samples and ends as ever, and nothing of either
// replacement stays in the flag directory.
TEST_F(SharedFlagDir, APassLockThatACrossingReplacementMovedAsideGetsItsNameBack) {
  TQ_NEED(tqtest::cannot_trace());
  e2e::Listener db;
  const std::string guard = configure_slow_database(db);
  const std::string lock = home.flagdir + "/tqgather.lock";
  const std::string tqgather = e2e::build("gather/tqgather");
  auto inode = [](const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  for (const bool killed : {true, false}) {
    SCOPED_TRACE(killed ? "the crossing pass killed" : "the crossing pass let go");
    fs::remove_all(dbdir(db));
    const struct stat older = older_file(lock);
    EarlyOpener holder(web, lock);
    ASSERT_TRUE(opened_and_locked(holder));
    // The second one waits 10 s on entering its first rename, the exchange
    // (long past the start of the first one), and, to be killed, is held
    // after it.
    const pid_t second = start_as(
        gatherer, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2",
                   "-e",
                   std::string("inject=renameat2:delay_enter=10000000") +
                       (killed ? ":delay_exit=60000000" : "") + ":when=1",
                   tqgather});
    for (int i = 0; i < 6000 && !held_in("tqgather", SYS_renameat2); ++i) ::usleep(10 * 1000);
    const std::vector<pid_t> held = pids_of("tqgather");
    ASSERT_EQ(held.size(), 1u);
    ASSERT_TRUE(held_in("tqgather", SYS_renameat2));
    ASSERT_EQ(inode(lock), older.st_ino);

    const pid_t first = start_as(gatherer, {tqgather});
    for (int i = 0; i < 6000 && !fs::exists(home.flagdir + "/tqgather.run"); ++i)
      ::usleep(10 * 1000);
    ASSERT_TRUE(fs::exists(home.flagdir + "/tqgather.run"))
        << "the first pass never ran: " << home.read("trelvix.log");
    const ino_t running = inode(lock);
    ASSERT_NE(running, older.st_ino);

    int st = 0;
    if (killed) {
      for (int i = 0; i < 6000 && inode(lock) == running; ++i) ::usleep(10 * 1000);
      ASSERT_NE(inode(lock), running) << "the second pass never exchanged the names";
      ::kill(held[0], SIGKILL);
      for (const pid_t pid : pids_of("strace")) ::kill(pid, SIGKILL);
      ASSERT_EQ(::waitpid(second, nullptr, 0), second);
    } else {
      ASSERT_EQ(::waitpid(second, &st, 0), second);
      EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << home.read("trelvix.log");
      EXPECT_EQ(log(), (std::vector<std::string>{replaced_line("tqgather", lock),
                                                 "tqgather: ERROR: another tqgather is running"}));
      EXPECT_EQ(inode(lock), running);
    }

    home.write("trelvix.log", "");
    const tqtest::KeptRun next = as(gatherer, {tqgather});
    EXPECT_TRUE(next.exited && next.exit_code == 1) << next.output;
    EXPECT_EQ(log(), std::vector<std::string>{"tqgather: ERROR: another tqgather is running"});
    EXPECT_EQ(inode(lock), running);

    ASSERT_EQ(::waitpid(first, &st, 0), first);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << home.read("trelvix.log");
    EXPECT_EQ(records(db), 1);
    EXPECT_EQ(flag_names(), (std::set<std::string>{"tqgather.lock", fs::path(guard).filename()}));
  }
}

using e2e::kRenameCall;
using e2e::kRenameNr;

pid_t SharedFlagDir::renames_delayed(const std::string& prog, const std::string& delay) const {
  return start_without_exchange({"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
                                 std::string("trace=") + kRenameCall, "-e",
                                 std::string("inject=") + kRenameCall + ":" + delay,
                                 e2e::build(prog)},
                                EINVAL, home.path(".out"));
}

std::string SharedFlagDir::killed_at_first_rename(const std::string& prog) const {
  const std::string name = fs::path(prog).filename();
  const pid_t tracer = renames_delayed(prog, "delay_enter=600000000:when=1");
  int st = 0;
  for (int i = 0; i < 12000 && !held_in(name, kRenameNr); ++i) {
    if (::waitpid(tracer, &st, WNOHANG) == tracer) {
      if (WIFEXITED(st) && WEXITSTATUS(st) == 77) return kNoFilter;
      return "the pass ended before it moved the FIFO aside: " + e2e::slurp(home.path(".out"));
    }
    ::usleep(10 * 1000);
  }
  if (!held_in(name, kRenameNr)) return "the pass never moved the FIFO aside";
  kill_traced(name);
  ::waitpid(tracer, nullptr, 0);
  return "";
}

// What the web server's user does at `path`, as often as it can, until
// the test lets it go: one round of `round`.
UserProcess::Body planting(const std::string& path,
                           const std::function<void(const std::string&)>& round) {
  return [path, round](int stop, int ready) {
    if (::write(ready, "r", 1) != 1) return;
    while (!let_go(stop)) round(path);
  };
}

// A file made at the name whenever it is free.
void a_file_when_free(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

// A process of `user` that makes a file at `path` where nothing stands
// each time the test asks, and says whether it did.
class AskedPlanter {
 public:
  AskedPlanter(const std::string& user, const std::string& path) {
    int s[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, s) != 0) return;
    process_.emplace(user, [path, asked = s[1]](int stop, int ready) {
      if (::write(ready, "r", 1) != 1) return;
      for (;;) {
        struct pollfd p[2] = {{stop, POLLIN, 0}, {asked, POLLIN, 0}};
        char c;
        if (::poll(p, 2, -1) < 0 || p[0].revents || ::read(asked, &c, 1) != 1) return;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) ::close(fd);
        if (::send(asked, fd >= 0 ? "1" : "0", 1, MSG_NOSIGNAL) != 1) return;
      }
    });
    ::close(s[1]);
    ask_ = s[0];
  }
  ~AskedPlanter() {
    process_.reset();
    if (ask_ >= 0) ::close(ask_);
  }
  bool ready() const { return process_ && process_->ready(); }
  // Once it has tried: 1 where it made the file, else 0.
  int plant() const {
    char c = 0;
    return ::send(ask_, "a", 1, MSG_NOSIGNAL) == 1 && ::read(ask_, &c, 1) == 1 && c == '1';
  }

 private:
  int ask_ = -1;
  std::optional<UserProcess> process_;
};

constexpr char kNoGate[] = "no seccomp filter can refuse an exchange of names or hold a create here";

PlantedRun SharedFlagDir::planted_before_creates(const char* prog, const std::string& path,
                                                 int times,
                                                 std::vector<e2e::HeldCall> held) const {
  AskedPlanter planter(web, path);
  if (!planter.ready()) return {};
  int planted = 0;
  e2e::CreateGate gate(
      [&](const std::string& named) {
        if (named == path && planted < times) planted += planter.plant();
      },
      std::move(held));
  const pid_t pass = start_refused({e2e::build(prog)}, {RENAME_EXCHANGE, EINVAL, false},
                                   home.path(".out"), &gate);
  const bool gated = gate.serve();
  int st = 0;
  if (::waitpid(pass, &st, 0) != pass) return {};
  if (!gated) return {77, 0};
  return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, planted};
}

// The WARNING of `line` of `name` for a thing of `user`'s of any kind moved
// aside from `path`: where it went, or "".
std::string moved_any(const std::string& line, const std::string& name, const std::string& path,
                      const std::string& user) {
  for (const char* kind : {"a file", "a directory", "a symbolic link", "a FIFO"})
    if (std::string to = moved_to(line, name, path, kind, user); !to.empty()) return to;
  return "";
}

// The web server's user plants at the run file's name as often as it can:
// a file whenever the name is free, a file renamed over it all the time, a
// directory, a symbolic link and a FIFO made and removed in turn. Of the
// passes one after another, a third ended 1, refusing what they found
// there, or saying that another pass ran while none did (the create that
// found the name taken). Under the pass lock the name is the pass's: every
// pass runs, says what it found there once at most, with the WARNING that
// names where it went, and leaves nothing of its own behind but the lock.
TEST_F(SharedFlagDir, WhatTheWebServersUserPlantsAtTheRunFileInALoopStopsNoPass) {
  const std::string run = home.flagdir + "/tqgather.run";
  const struct {
    const char* what;
    std::function<void(const std::string&)> round;
  } loops[] = {
      {"a file whenever the name is free", a_file_when_free},
      {"a file renamed over the name",
       [](const std::string& path) {
         const std::string made = path + ".x";
         a_file_when_free(made);
         ::rename(made.c_str(), path.c_str());
       }},
      {"a directory, a symbolic link and a FIFO made and removed in turn",
       [](const std::string& path) {
         if (::mkdir(path.c_str(), 0755) == 0) ::rmdir(path.c_str());
         if (::symlink("/etc/passwd", path.c_str()) == 0) ::unlink(path.c_str());
         if (::mkfifo(path.c_str(), 0666) == 0) ::unlink(path.c_str());
       }},
  };
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    for (const auto& l : loops) {
      SCOPED_TRACE(name + ", " + l.what);
      readme_flag_dir();
      UserProcess planter(web, planting(run, l.round));
      ASSERT_TRUE(planter.ready());
      int stopped = 0;
      for (int pass = 0; pass < 10; ++pass) {
        home.write("trelvix.log", "");
        const tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
        ASSERT_FALSE(r.timed_out) << "still blocked after " << kHung << " s";
        stopped += !r.exited || r.exit_code != 0;
        const std::vector<std::string> said = log();
        EXPECT_LE(said.size(), 1u) << home.read("trelvix.log");
        for (const std::string& line : said) EXPECT_NE(moved_any(line, name, run, web), "") << line;
      }
      EXPECT_EQ(stopped, 0);
      planter.end();
      EXPECT_EQ(names_of(gatherer), std::set<std::string>{"tqgather.lock"});
    }
  }
}

// A pass killed while it moves a thing of the web server's user's aside
// from the pass lock's or the run file's name, where the file system
// exchanges no names: between its empty placeholder "<name>.XXXXXX" and
// the rename of that thing onto it. The placeholder stayed through every
// later pass; the next pass removes it, whether the thing still stands at
// the name or its owner has removed it since. What is that user's stays.
TEST_F(SharedFlagDir, APlaceholderThatAKilledPassLeftIsRemovedByTheNextPass) {
  TQ_NEED(tqtest::cannot_trace());
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    for (const char* base : {"tqgather.lock", "tqgather.run"}) {
      for (const bool removed : {false, true}) {
        const std::string file = home.flagdir + "/" + base;
        SCOPED_TRACE(name + ", a FIFO at " + file + (removed ? ", removed by its owner" : ""));
        readme_flag_dir();
        home.write("trelvix.log", "");
        ASSERT_EQ(as(web, plant("a FIFO", file)).exit_code, 0);
        const std::string killed = killed_at_first_rename(prog);
        if (killed == kNoFilter) GTEST_SKIP() << killed;
        ASSERT_EQ(killed, "");
        std::set<std::string> left = names_of(gatherer);
        left.erase("tqgather.lock");
        ASSERT_FALSE(left.empty()) << "no placeholder left";
        if (removed) {
          ASSERT_EQ(as(web, {"/bin/rm", file}).exit_code, 0);
        }

        home.write("trelvix.log", "");
        const tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
        EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
        EXPECT_EQ(names_of(gatherer), std::set<std::string>{"tqgather.lock"});
        EXPECT_EQ(names_of(web).size(), removed ? 0u : 1u);
      }
    }
  }
}

// A pass killed while it moves a thing of the web server's user's aside
// from the pass lock's or the run file's name, after that user took every
// side name that the file's name tells: eight things moved aside by eight
// passes before. Its placeholder and new file then took names at random,
// which stayed through every later pass. The next pass removes them, as
// it removes a killed pass's files at the names the file's name tells,
// and so does one that makes the pass lock anew, its owner having removed
// the thing at its name since (the pass killed there recorded nothing);
// what is the web server's user's stays.
TEST_F(SharedFlagDir, WhatAKilledPassLeftIsRemovedWhateverSideNamesTheOtherUserTook) {
  TQ_NEED(tqtest::cannot_trace());
  const std::string lock = home.flagdir + "/tqgather.lock";
  const struct {
    const char* base;
    bool removed;  // the thing at the name removed by its owner before the next pass
  } cases[] = {{"tqgather.lock", false}, {"tqgather.lock", true}, {"tqgather.run", false}};
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    for (const auto& c : cases) {
      const std::string file = home.flagdir + "/" + c.base;
      SCOPED_TRACE(name + ", a FIFO at " + file + (c.removed ? ", removed by its owner" : ""));
      readme_flag_dir();
      // At the pass lock's name only before a lock of the gatherer's is
      // there: the sticky bit keeps that user from the name after.
      auto plant_again = [&] {
        if (file == lock) fs::remove(lock);
        ASSERT_EQ(as(web, plant("a FIFO", file)).exit_code, 0);
      };
      for (int i = 0; i < 8; ++i) {
        plant_again();
        const Ended e = without_exchange(prog);
        if (e.status == 77) GTEST_SKIP() << "no seccomp filter can refuse an exchange of names here";
        ASSERT_EQ(e.status, 0) << e.output;
      }
      ASSERT_EQ(names_of(web).size(), 8u);
      plant_again();
      home.write("trelvix.log", "");
      ASSERT_EQ(killed_at_first_rename(prog), "");
      std::set<std::string> left = names_of(gatherer);
      left.erase("tqgather.lock");
      ASSERT_FALSE(left.empty()) << "no placeholder left";
      if (c.removed) {
        ASSERT_EQ(as(web, {"/bin/rm", file}).exit_code, 0);
      }

      const tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
      EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
      EXPECT_EQ(names_of(gatherer), std::set<std::string>{"tqgather.lock"});
      EXPECT_EQ(names_of(web).size(), c.removed ? 8u : 9u);
    }
  }
}

// A site that upgrades keeps what a killed pass of the release before left
// beside the run file: "tqgather.run.XXXXXX" as mkstemp named it, empty,
// 0600, the gatherer's. The first pass removes it (it reads the directory
// once for the pass lock it finds, which records nothing yet), but a file
// of the same shape of the web server's user's, and one of the gatherer's
// that a process holds locked.
TEST_F(SharedFlagDir, WhatAKilledPassOfTheReleaseBeforeLeftIsRemoved) {
  const std::string run = home.flagdir + "/tqgather.run";
  const std::string left = run + ".mwl8N7", others = run + ".Qz4kT1", held = run + ".Hd0nE2";
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    readme_flag_dir();
    home.write("trelvix.log", "");
    for (const std::string& path : {home.flagdir + "/tqgather.lock", left, held}) {
      e2e::spit(path, "");
      give(path, gatherer);
      ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }
    ASSERT_EQ(as(web, {"/usr/bin/install", "-m", "0600", "/dev/null", others}).exit_code, 0);
    UserProcess holder(gatherer, [&](int stop, int ready) {
      const int fd = ::open(held.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready, "r", 1) != 1) return;
      while (!let_go(stop)) ::usleep(10 * 1000);
    });
    ASSERT_TRUE(holder.ready());
    const tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
    EXPECT_EQ(log(), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(left));
    EXPECT_TRUE(fs::exists(others));
    EXPECT_TRUE(fs::exists(held));
    holder.end();
  }
}

// A file system that exchanges no names and makes none with renameat2's
// other flag either (RENAME_NOREPLACE), with hard links or without them
// (and unnamed files): every pass ran where links were made, and none where
// they were not (could not create <run file>: Operation not permitted).
// Both gatherers run and sample there, with nothing at their names and with
// the web server's user's FIFOs at the pass lock, the run file and the
// guard, each moved aside with its WARNING.
TEST_F(SharedFlagDir, WithoutRenameFlagsOrLinksEveryPassRuns) {
  e2e::Listener db;
  const std::string guard = configure_database(db);
  const std::string lock = home.flagdir + "/tqgather.lock", run = home.flagdir + "/tqgather.run";
  const std::set<std::string> ours = {"tqgather.lock", fs::path(guard).filename()};
  for (const bool links : {true, false}) {
    for (const char* prog : kGatherers) {
      const std::string name = fs::path(prog).filename();
      for (const bool planted : {false, true}) {
        SCOPED_TRACE(name + (links ? ", links made" : ", no links") +
                     (planted ? ", FIFOs planted" : ""));
        readme_flag_dir();
        home.write("trelvix.log", "");
        fs::remove_all(dbdir(db));
        if (planted) {
          for (const std::string& file : {lock, run, guard})
            ASSERT_EQ(as(web, plant("a FIFO", file)).exit_code, 0);
        }
        const Ended e = refused(prog, {RENAME_EXCHANGE | RENAME_NOREPLACE, EINVAL, !links});
        if (e.status == 77) GTEST_SKIP() << "no seccomp filter can refuse these here";
        // A pass that stopped left the guard's FIFO, which no look may open.
        ASSERT_EQ(e.status, 0) << e.output;
        ASSERT_TRUE(e2e::lock_dropped(guard));
        EXPECT_EQ(records(db), 1);
        EXPECT_EQ(names_of(gatherer), ours);
        const std::vector<std::string> said = log();
        EXPECT_EQ(said.size(), planted ? 3u : 0u) << home.read("trelvix.log");
        for (const std::string& line : said) {
          bool named = false;
          for (const std::string& file : {lock, run, guard})
            named = named || !moved_to(line, name, file, "a FIFO", web).empty();
          EXPECT_TRUE(named) << line;
        }
      }
    }
  }
}

// Without an exchange of names, the web server's user makes a file at the
// run file's name whenever it is free, and wins every time: it plants
// each time the pass is about to create the name (held there until it
// has). The pass gives up after 64 rounds, and its line said only
// "Device or resource busy": it names that user and the bound.
TEST_F(SharedFlagDir, WithoutAnExchangeTheRunFilesBoundNamesWhoKeptPlanting) {
  const std::string run = home.flagdir + "/tqgather.run";
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    SCOPED_TRACE(name);
    readme_flag_dir();
    home.write("trelvix.log", "");
    // Each time, far past the bound.
    const PlantedRun e = planted_before_creates(prog, run, 1000, {e2e::kExclusiveOpen});
    if (e.status == 77) GTEST_SKIP() << kNoGate;
    EXPECT_EQ(e.status, 1) << e2e::slurp(home.path(".out"));
    EXPECT_EQ(e.planted, 64);
    const std::vector<std::string> said = log();
    ASSERT_EQ(said.size(), 65u) << home.read("trelvix.log");
    for (size_t i = 0; i < 64; ++i) EXPECT_NE(moved_to(said[i], name, run, "a file", web), "");
    EXPECT_EQ(said.back(), name + ": ERROR: could not create " + run + ": " + web +
                               " kept putting things at its name; gave up after 64 rounds");
    EXPECT_EQ(names_of(gatherer), std::set<std::string>{"tqgather.lock"});
  }
}

// On a file system that exchanges no names, the web server's user makes a
// file at the pass lock's name whenever it is free, before the first
// pass's lock exists: a pass may move several aside before its own lock
// takes the name (here that user makes one each time the pass is about
// to create the name, a number of times). Each one is said, with its
// WARNING naming where it went (only the last one was): those names are
// exactly what of that user's stands beside the lock.
TEST_F(SharedFlagDir, WithoutAnExchangeOfNamesEveryThingMovedAsideIsSaid) {
  const std::string lock = home.flagdir + "/tqgather.lock";
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    for (const int times : {1, 2, 9}) {
      SCOPED_TRACE(name + ", " + std::to_string(times) + " planted");
      readme_flag_dir();
      home.write("trelvix.log", "");
      const PlantedRun e =
          planted_before_creates(prog, lock, times, {e2e::kOpenToCreate, e2e::kRenameIfFree});
      if (e.status == 77) GTEST_SKIP() << kNoGate;
      EXPECT_EQ(e.status, 0) << e2e::slurp(home.path(".out"));
      EXPECT_EQ(e.planted, times);
      std::set<std::string> said;
      for (const std::string& line : log()) {
        const std::string to = moved_to(line, name, lock, "a file", web);
        EXPECT_NE(to, "") << line;
        said.insert(fs::path(to).filename());
      }
      EXPECT_EQ(said.size(), static_cast<size_t>(times));
      EXPECT_EQ(said, names_of(web));
      EXPECT_EQ(names_of(gatherer), std::set<std::string>{"tqgather.lock"});
    }
  }
}

// On a file system that exchanges no names, two passes replace the pass
// lock that the web server's user holds, and cross: the first one, held
// (strace) at its rename, after its last look, while the second one
// starts. The second one used to rename its new file in and run, and the
// first one, let go, took the name from the running pass's lock and ran
// beside it. The first one's new file is the claim on the file found: the
// second one says that another pass runs, the first runs, alone.
TEST_F(SharedFlagDir, WithoutAnExchangeOfNamesPassesThatCrossRunOneAtATime) {
  TQ_NEED(tqtest::cannot_trace());
  e2e::Listener db;
  const std::string guard = configure_slow_database(db);
  const std::string lock = home.flagdir + "/tqgather.lock";
  const std::string tqgather = e2e::build("gather/tqgather");
  older_file(lock);
  EarlyOpener holder(web, lock);
  ASSERT_TRUE(opened_and_locked(holder));
  const pid_t first = start_without_exchange(
      {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e",
       std::string("trace=") + kRenameCall, "-e",
       std::string("inject=") + kRenameCall + ":delay_enter=10000000:when=1", tqgather},
      EINVAL, home.path(".out1"));
  const std::string why =
      e2e::held_at_rename(first, [&] { return held_in("tqgather", kRenameNr); });
  if (why == e2e::kNoFilter) GTEST_SKIP() << why;
  ASSERT_EQ(why, "") << home.read("trelvix.log");
  int st = 0;

  const pid_t second = start_without_exchange({tqgather}, EINVAL, home.path(".out2"));
  ASSERT_EQ(::waitpid(second, &st, 0), second);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << home.read("trelvix.log");
  EXPECT_EQ(log(), std::vector<std::string>{"tqgather: ERROR: another tqgather is running"});

  ASSERT_EQ(::waitpid(first, &st, 0), first);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << home.read("trelvix.log");
  EXPECT_EQ(log(), (std::vector<std::string>{"tqgather: ERROR: another tqgather is running",
                                             replaced_line("tqgather", lock)}));
  EXPECT_EQ(records(db), 1);
  EXPECT_EQ(flag_names(), (std::set<std::string>{"tqgather.lock", fs::path(guard).filename()}));
}

// A pass that replaced the pass lock runs the database's client: the new
// lock is no descriptor of the client's (without close-on-exec every
// command and client of the pass held it), while the guard, which the
// client holds on purpose, is.
TEST_F(SharedFlagDir, NoClientInheritsTheLockThatReplacedAnother) {
  e2e::Listener db;
  const std::string guard = configure_database(db);
  const std::string lock = home.flagdir + "/tqgather.lock";
  const std::string fds = home.path("stats/fds");
  home.write("fixture", "delay=0\nfds=" + fds + "\n");
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    fs::remove(fds);
    replaced_and_sampled(prog, lock, db);
    const std::string listed = e2e::slurp(fds);
    struct stat held {};
    ASSERT_EQ(::stat(lock.c_str(), &held), 0);
    EXPECT_NE(listed.find(" " + guard + "\n"), std::string::npos) << listed;
    EXPECT_EQ(listed.find(" " + std::to_string(held.st_ino) + " "), std::string::npos) << listed;
  }
}

// A copy of tqgather that is set-user-ID the gatherer's user, run by the
// web server's user, stays undumpable while it runs (its open files are
// root's to list): a trace of it would hand the gatherer's rights to that
// user.
TEST_F(SharedFlagDir, ASetUserIdStartStaysUndumpable) {
  e2e::Listener db;
  configure_slow_database(db);
  // The pass runs until the test lets its client go.
  e2e::Gate gate(home.path("gate"));
  home.write("fixture", "gate=" + gate.path() + "\n");
  readme_flag_dir();
  const std::string copy = home.path("tqgather");
  fs::copy_file(e2e::build("gather/tqgather"), copy);
  give(copy, gatherer);
  ASSERT_EQ(::chmod(copy.c_str(), 04755), 0);
  struct statvfs fsinfo {};
  ASSERT_EQ(::statvfs(copy.c_str(), &fsinfo), 0);
  if (fsinfo.f_flag & ST_NOSUID) GTEST_SKIP() << home.dir << " is mounted nosuid";
  const pid_t pass = start_as(web, {copy});
  const std::string run = home.flagdir + "/tqgather.run";
  std::string pid;
  for (int i = 0; i < 3000 && (pid = e2e::slurp(run)).empty(); ++i) ::usleep(10 * 1000);
  ASSERT_FALSE(pid.empty()) << "the pass never ran: " << home.read("trelvix.log");
  struct stat st {};
  // Its open files are root's to list while it is not dumpable.
  ASSERT_EQ(::stat(("/proc/" + std::to_string(std::atol(pid.c_str())) + "/fd").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u) << "dumpable";
  EXPECT_TRUE(gate.open());
  int status = 0;
  ASSERT_EQ(::waitpid(pass, &status, 0), pass);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << home.read("trelvix.log");
}

// Inside a pid namespace, /proc/locks leaves out a lock taken outside it:
// a pass lock of the gatherer's user held there is said as held by a
// process the pass cannot examine, with what to do (the pass said that
// it could not open the lock: "Device or resource busy"); an older
// version's lock held there is no proven pass's, and is replaced.
TEST_F(SharedFlagDir, AHolderOutsideThePidNamespaceIsSaidAsSuch) {
  TQ_NEED(tqtest::cannot_pid_namespace());
  const std::string lock = home.flagdir + "/tqgather.lock";
  const std::string outside = "the process that took its lock is outside this pid namespace";
  for (const bool older : {false, true}) {
    for (const char* prog : kGatherers) {
      const std::string name = fs::path(prog).filename();
      SCOPED_TRACE(name + (older ? ", an older lock" : ", a lock of ours"));
      const struct stat found = older_file(lock);
      if (!older) {
        ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
      }
      UserProcess holder(older ? web : gatherer, holding(lock));
      ASSERT_TRUE(holder.ready());

      const Ended e = in_namespaces(prog, nullptr, true);
      if (e.status == 77) GTEST_SKIP() << "cannot make a pid namespace with a /proc of its own";
      struct stat now {};
      ASSERT_EQ(::stat(lock.c_str(), &now), 0);
      if (older) {
        EXPECT_EQ(e.status, 0) << e.output;
        EXPECT_EQ(log(), std::vector<std::string>{name + ": WARNING: " + lock +
                                                  " (an older version's file, mode 0664) was "
                                                  "held, and its holder is no proven pass or "
                                                  "client: " + outside +
                                                  "; replaced by a new file"});
        EXPECT_NE(now.st_ino, found.st_ino);
      } else {
        EXPECT_EQ(e.status, 1) << e.output;
        EXPECT_EQ(log(), std::vector<std::string>{held_outside_line(name, lock)});
        EXPECT_EQ(now.st_ino, found.st_ino);
      }
    }
  }
}

// The pass lock of the gatherer's user held from outside the pass's pid
// namespace, with many other processes of that user in the namespace: the
// pass still ends with the ERROR that names it, having read the open files
// of each of those processes about once, not once a retry. Before, it
// tried the lock 400 times without a pause and read them all each time:
// 10 s with 150 processes where none cost 0.5 s.
TEST_F(SharedFlagDir, AHolderOutsideThePidNamespaceCostsOneLookAtEveryProcess) {
  TQ_NEED(tqtest::cannot_pid_namespace());
  TQ_NEED(tqtest::cannot_trace());
  const std::string lock = home.flagdir + "/tqgather.lock";
  constexpr int kSleepers = 40;
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    SCOPED_TRACE(name);
    const struct stat found = older_file(lock);
    ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
    UserProcess holder(gatherer, holding(lock));
    ASSERT_TRUE(holder.ready());
    // How often the pass opened the open files of some process.
    std::vector<int> looks;
    for (const int sleepers : {0, kSleepers}) {
      const std::string trace = home.path(".trace");
      fs::remove(trace);
      const Ended e = in_namespaces(prog, nullptr, true, sleepers, trace);
      if (e.status == 77) GTEST_SKIP() << "cannot make a pid namespace with a /proc of its own";
      EXPECT_EQ(e.status, 1) << e.output;
      EXPECT_EQ(log(), std::vector<std::string>{held_outside_line(name, lock)});
      int opened = 0;
      for (const std::string& line : e2e::lines_of(e2e::slurp(trace))) {
        const size_t at = line.find("\"/proc/");
        const size_t end = line.find("/fdinfo\"", at == std::string::npos ? 0 : at);
        opened += at != std::string::npos && end != std::string::npos &&
                  line.find_first_not_of("0123456789", at + 7) == end;
      }
      looks.push_back(opened);
      home.write("trelvix.log", "");
    }
    ASSERT_EQ(looks.size(), 2u);
    // One look at each, and a margin; 400 each before.
    EXPECT_LE(looks[1] - looks[0], 3 * kSleepers) << looks[0] << " then " << looks[1];
    EXPECT_GE(looks[1] - looks[0], kSleepers) << "the sleepers were not looked at";
    struct stat now {};
    ASSERT_EQ(::stat(lock.c_str(), &now), 0);
    EXPECT_EQ(now.st_ino, found.st_ino);
  }
}

// A pass that opens the pass lock as another pass replaces it may find
// the file it opened removed, with no link left: it opens the name again
// and runs once the other has ended (it refused "a file with 0 links" and
// ended 1, now and then).
TEST_F(SharedFlagDir, ALockRemovedAfterItsOpenIsOpenedAgain) {
  TQ_NEED(tqtest::cannot_trace());
  const std::string lock = home.flagdir + "/tqgather.lock";
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    SCOPED_TRACE(name);
    const struct stat older = older_file(lock);
    EarlyOpener holder(web, lock);
    ASSERT_TRUE(opened_and_locked(holder));
    // This pass is held for 5 s right after it opens the lock.
    const pid_t late = start_as(gatherer,
                                {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", lock,
                                 "-e", "trace=openat", "-e",
                                 "inject=openat:delay_exit=5000000:when=1", e2e::build(prog)},
                                home.path(".late"));
    auto opened = [&] {
      for (const pid_t pid : pids_of(name)) {
        std::error_code ec;
        for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end;
             !ec && it != end; it.increment(ec))
          if (fs::read_symlink(it->path(), ec) == lock) return held_in(name, SYS_openat);
      }
      return false;
    };
    for (int i = 0; i < 3000 && !opened(); ++i) ::usleep(10 * 1000);
    ASSERT_TRUE(opened()) << "the pass never opened its lock";

    const tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
    EXPECT_TRUE(r.exited && r.exit_code == 0) << r.output;
    struct stat now {};
    ASSERT_EQ(::stat(lock.c_str(), &now), 0);
    ASSERT_NE(now.st_ino, older.st_ino);
    int st = 0;
    ASSERT_EQ(::waitpid(late, &st, 0), late);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << e2e::slurp(home.path(".late"));
    EXPECT_EQ(log(), std::vector<std::string>{replaced_line(name, lock)});
  }
}

// A process of the gatherer's user whose open files cannot be read, as
// ssh-agent's or an sshd session's cannot (it is not dumpable), is no pass
// and no client: beside it, the pass lock or a guard that the web server's
// user holds keeps no pass and no sampling out (each pass said that another
// one ran), and is replaced with the usual WARNING; so does an older
// group-writable guard whose record that user made name it.
TEST_F(SharedFlagDir, AProcessOfTheGatherersUserThatIsNotDumpableIsNoPass) {
  e2e::Listener db;
  const std::string guard = configure_database(db);
  const std::string lock = home.flagdir + "/tqgather.lock";
  UserProcess agent(gatherer, not_dumpable);
  ASSERT_TRUE(agent.ready());
  for (const char* prog : kGatherers) {
    for (const std::string& file : {lock, guard}) {
      SCOPED_TRACE(std::string(prog) + ", " + file);
      replaced_and_sampled(prog, file, db);
    }
    // What an older group-writable guard records is anyone's to write:
    // named there as its client, such a process kept the database out
    // (tqgather waited its whole limit), and the pass ended 1 blaming it.
    SCOPED_TRACE(std::string(prog) + ", the guard naming it");
    replaced_and_sampled(prog, guard, db,
                         [&] { e2e::spit(guard, std::to_string(agent.pid()) + "\n"); });
  }
}

// With /proc mounted hidepid, a process that holds the pass lock may be
// hidden from the gatherer's user: the kernel's answer to its signal tells
// whose it is. One of the web server's user is refused it: the lock is
// replaced, with a WARNING that names it by its pid (each pass used to say
// that another pass ran). One of the gatherer's user that is set-user-ID
// root is not: another pass runs (it was said to have ended, and no pass
// ran).
TEST_F(SharedFlagDir, AHolderThatProcHidesIsJudgedByItsSignal) {
  TQ_NEED(tqtest::cannot_private_mounts());
  const std::string lock = home.flagdir + "/tqgather.lock";
  const uid_t gatherer_uid = ::getpwnam(gatherer.c_str())->pw_uid;
  for (const bool ours : {false, true}) {
    for (const char* prog : kGatherers) {
      const std::string name = fs::path(prog).filename();
      SCOPED_TRACE(name + (ours ? ", a set-user-ID process of the gatherer's user" : ", web"));
      older_file(lock);
      std::optional<EarlyOpener> web_holder;
      std::optional<UserProcess> own_holder;
      pid_t holder = -1;
      if (ours) {
        ASSERT_EQ(::chmod(lock.c_str(), 0600), 0);
        own_holder.emplace("root", [&](int stop, int ready) {
          const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
          char c;
          if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::setresuid(gatherer_uid, 0, 0) == 0 &&
              ::write(ready, "r", 1) == 1)
            (void)!::read(stop, &c, 1);
        });
        ASSERT_TRUE(own_holder->ready());
        holder = own_holder->pid();
      } else {
        web_holder.emplace(web, lock);
        ASSERT_TRUE(web_holder->opened());
        ASSERT_TRUE(web_holder->lock());
        holder = web_holder->pid();
      }
      const Ended e = in_namespaces(prog, "hidepid=2", false);
      if (e.status == 77) GTEST_SKIP() << "cannot mount /proc with hidepid";
      if (ours) {
        EXPECT_EQ(e.status, 1) << e.output;
        EXPECT_EQ(log(), std::vector<std::string>{name + ": ERROR: another tqgather is running"});
      } else {
        EXPECT_EQ(e.status, 0) << e.output;
        EXPECT_EQ(log(), std::vector<std::string>{name + ": WARNING: " + lock +
                                                  " was held by a process of another user (pid " +
                                                  std::to_string(holder) +
                                                  ", which /proc hides), which is no pass; "
                                                  "replaced by a new file"});
      }
    }
  }
}

// A client of the gatherer's user that is set-user-ID root (its real user
// the gatherer's, its effective user root, its /proc entry root's) holds a
// database's guard: it is the gatherer's, never taken for root's process,
// so the guard is not replaced and no second client starts beside it: the
// pass says that the sampling still runs.
TEST_F(SharedFlagDir, ASetUserIdClientOfTheGatherersUserIsItsOwn) {
  e2e::Listener db;
  const std::string guard = configure_database(db);
  const uid_t gatherer_uid = ::getpwnam(gatherer.c_str())->pw_uid;
  for (const char* prog : kGatherers) {
    const std::string name = fs::path(prog).filename();
    SCOPED_TRACE(name);
    fs::remove_all(dbdir(db));
    readme_flag_dir();
    home.write("trelvix.log", "");
    e2e::spit(guard, "");
    give(guard, gatherer);
    ASSERT_EQ(::chmod(guard.c_str(), 0600), 0);
    struct stat before {};
    ASSERT_EQ(::stat(guard.c_str(), &before), 0);
    int ready[2], stop[2];
    ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(stop, O_CLOEXEC), 0);
    const pid_t client = ::fork();
    if (client == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      const int fd = ::open(guard.c_str(), O_RDWR | O_CLOEXEC);
      char c;
      if (fd >= 0 && ::flock(fd, LOCK_EX) == 0 && ::setresuid(gatherer_uid, 0, 0) == 0 &&
          ::write(ready[1], "r", 1) == 1)
        (void)!::read(stop[0], &c, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    // Recorded as its watcher records a client, within its limit.
    e2e::spit(guard, std::to_string(client) + " " + std::to_string(tqtest::start_time_of(client)) +
                         " 127.0.0.2 " + db.word() + " 600\n");

    const tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
    ::close(stop[1]);
    ASSERT_EQ(::waitpid(client, nullptr, 0), client);
    EXPECT_TRUE(r.exited) << r.output;
    EXPECT_EQ(log(), std::vector<std::string>{name + ": ERROR: the sampling of [127.0.0.2:" +
                                              db.word() + "] started by an earlier pass is "
                                              "still running; not started again"});
    EXPECT_EQ(records(db), 0);
    struct stat after {};
    ASSERT_EQ(::stat(guard.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
  }
}

// Where the holder of the pass lock or a guard (0600, narrowed in place
// after the web server's user opened it) cannot be proven to be another
// user's, no pass runs and no sampling starts, and the line says
// what was found, what could not be examined and what to do, never that a
// pass or a client runs: the process of the web server's user that took
// the lock has ended (a child of it holds it), or a process of the
// gatherer's user, run with another group, keeps its open files from the
// pass. The pass ends with status 1 and says why on standard error.
TEST_F(SharedFlagDir, AHolderThatCannotBeExaminedIsSaidAsSuch) {
  e2e::Listener db;
  const std::string guard = configure_database(db);
  const std::string lock = home.flagdir + "/tqgather.lock";
  ASSERT_TRUE(::getpwnam(gatherer.c_str()) && ::getpwnam(web.c_str()));
  const uid_t gatherer_uid = ::getpwnam(gatherer.c_str())->pw_uid;
  const gid_t web_gid = ::getpwnam(web.c_str())->pw_gid;
  for (const bool taker_ended : {true, false}) {
    for (const char* prog : kGatherers) {
      for (const std::string& file : {lock, guard}) {
        const std::string name = fs::path(prog).filename();
        SCOPED_TRACE(name + ", " + file + (taker_ended ? ", its taker ended" : ", another group"));
        fs::remove_all(dbdir(db));
        const struct stat older = older_file(file);
        std::string why;
        std::optional<UserProcess> child_holds;
        std::optional<EarlyOpener> holder;
        pid_t other_group = -1;
        if (taker_ended) {
          // It takes the lock and leaves it to a child of its own.
          child_holds.emplace(web, leave_to_a_child(file));
          ASSERT_TRUE(child_holds->ready());
          const pid_t taker = child_holds->pid();
          ASSERT_EQ(::waitpid(taker, nullptr, 0), taker);
          why = "pid " + std::to_string(taker) + ", which took its lock, has ended";
        } else {
          holder.emplace(web, file);
          ASSERT_TRUE(holder->opened());
          ASSERT_TRUE(holder->lock());
          other_group = ::fork();
          if (other_group == 0) {
            if (::setgroups(1, &web_gid) == 0 && ::setresgid(web_gid, web_gid, web_gid) == 0 &&
                ::setresuid(gatherer_uid, gatherer_uid, gatherer_uid) == 0)
              ::execl("/bin/sleep", "sleep", "600", static_cast<char*>(nullptr));
            ::_exit(127);
          }
          // Once it runs sleep, as dumpable as any process of that user.
          const std::string comm = "/proc/" + std::to_string(other_group) + "/comm";
          for (int i = 0; i < 3000 && e2e::slurp(comm) != "sleep\n"; ++i) ::usleep(10 * 1000);
          why = "a process of " + web + " took its lock, but the open files of pid " +
                std::to_string(other_group) + " (sleep) of " + gatherer + " cannot be read";
        }

        // Narrowed in place since, as an older version narrowed it: a file
        // of the pass's mode, which only a process that opened it before
        // holds.
        ASSERT_EQ(::chmod(file.c_str(), 0600), 0);

        const tqtest::KeptRun r = as(gatherer, {e2e::build(prog)});
        if (other_group > 0) {
          ::kill(other_group, SIGKILL);
          ::waitpid(other_group, nullptr, 0);
        }
        EXPECT_TRUE(r.exited && r.exit_code == 1) << r.output;
        const std::string outcome =
            file == lock ? "no pass runs" : "[127.0.0.2:" + db.word() + "] is not started";
        const std::string line = name + ": ERROR: " + file +
                                 " is held, and its holder cannot be proven to be another "
                                 "user's: " + why + "; " + outcome +
                                 " until it is let go (as root, fuser -v " + file +
                                 " names the processes that hold it)";
        EXPECT_EQ(log(), std::vector<std::string>{line});
        EXPECT_NE(troubleshooting::row_for(line), "") << line;
        const std::string failure = file == lock ? "the pass lock's holder could not be proven: "
                                                 : "a database guard could not be taken: ";
        EXPECT_NE(r.output.find(name + ": ERROR: this pass ends with status 1: " + failure + file),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(records(db), 0);
        struct stat now {};
        ASSERT_EQ(::stat(file.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, older.st_ino) << "replaced";
      }
    }
  }
}

// The gatherer's user puts a FIFO or a file of its own at a database
// report's port lock: the viewer, run by the web server's user, refuses it
// at once; the page ends with its ERROR line, standard error names the file,
// what it is and whose.
TEST_F(SharedFlagDir, WhatTheGatherersUserPutsAtAPortLockIsRefusedAtOnce) {
  home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir +
                                "\n[127.0.0.2]\nostype = linux\n[127.0.0.2:db1]\ndbname = x\n");
  const std::string lock = home.flagdir + "/127.0.0.2.db1.lk";
  for (const std::string kind : {"a FIFO", "a file"}) {
    SCOPED_TRACE(kind);
    readme_flag_dir();
    ASSERT_EQ(as(gatherer, plant(kind, lock)).exit_code, 0);
    const tqtest::KeptRun r =
        as(web, {e2e::build("show/tqshow")},
           {"REQUEST_METHOD=GET", "QUERY_STRING=host=127.0.0.2&service=db1&page=_dbinfo"});
    ASSERT_FALSE(r.timed_out) << "still blocked after " << kHung << " s";
    EXPECT_TRUE(r.exited && r.exit_code == 1) << r.output;
    EXPECT_NE(r.output.find("ERROR: the database report could not take its port lock (details "
                            "are in the web server&#39;s logs)\n</body>\n</html>\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("tqshow: ERROR: refusing " + lock + ": " + kind + " owned by " +
                            gatherer),
              std::string::npos)
        << r.output;
  }
}

// A flag directory that a gatherer makes is its group's (setgid) and sticky:
// the web server's user, in that group, makes its own files there but can
// neither rename nor remove the gatherer's.
TEST_F(SharedFlagDir, NoMemberRenamesOrRemovesAnothersFile) {
  const std::string flags = home.path("stats/flags");
  home.write("trelvix.ini", "[:system:]\nflagdir = " + flags + "\n");
  tqtest::KeptRun r = as(gatherer, {e2e::build("gather/tqgather")});
  ASSERT_TRUE(r.exited && r.exit_code == 0) << r.output;
  struct stat st {};
  ASSERT_EQ(::stat(flags.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 03775u);
  EXPECT_EQ(st.st_gid, ::getgrnam(group.c_str())->gr_gid);
  ASSERT_TRUE(fs::exists(flags + "/tqgather.lock"));
  for (const std::vector<std::string>& change :
       {std::vector<std::string>{"/bin/mv", flags + "/tqgather.lock", flags + "/x"},
        std::vector<std::string>{"/bin/rm", "-f", flags + "/tqgather.lock"}}) {
    r = as(web, change);
    EXPECT_TRUE(r.exited && r.exit_code != 0) << change[0] << ": " << r.output;
  }
  EXPECT_TRUE(fs::exists(flags + "/tqgather.lock"));
  EXPECT_FALSE(fs::exists(flags + "/x"));
  // Its own port lock, as the viewer makes it.
  EXPECT_EQ(as(web, {"/usr/bin/touch", flags + "/127.0.0.2.db1.lk"}).exit_code, 0);
}

// A flag directory made before the sticky bit is still used, and each pass
// says so once, with the upgrade page's chmod; one that its group may not
// write, or that has the bit, costs no line.
TEST(FlagDirMode, WithoutTheStickyBitOneWarningPerPass) {
  const std::string upgrade = e2e::slurp(std::string(TQ_SOURCE_DIR) + "/docs/upgrade.md");
  ASSERT_NE(upgrade.find("\n    chmod 3775 /opt/trelvix/flags\n"), std::string::npos);
  const struct {
    unsigned mode;
    const char* shown;  // in the WARNING, "" for none
  } cases[] = {{02775, "2775"}, {0775, "0775"}, {03775, ""}, {02755, ""}};
  for (const char* prog : kGatherers) {
    for (const auto& c : cases) {
      const std::string name = fs::path(prog).filename();
      SCOPED_TRACE(name + ", mode " + std::to_string(c.mode));
      e2e::Home home;
      fs::create_directory(home.flagdir);
      ASSERT_EQ(::chmod(home.flagdir.c_str(), c.mode), 0);
      home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n");
      const e2e::Run r = home.run(e2e::build(prog), "");
      EXPECT_EQ(r.status, 0) << r.err;
      std::vector<std::string> said;
      if (*c.shown)
        said.push_back(name + ": WARNING: flag directory " + home.flagdir + " (mode " + c.shown +
                       ") lacks the sticky bit: its group may rename or remove the pass's "
                       "files; run chmod 3775 " + home.flagdir);
      EXPECT_EQ(e2e::undated(home.read("trelvix.log")), said);
    }
  }
}

// "…/link" is refused, and so are "…/link/" and "…/link/.": nothing is
// made through the link, by the gatherers and the viewer alike.
TEST(FlagDirLink, RefusedHoweverItsPathEnds) {
  for (const char* end : {"", "/", "/.", "//", "/./"}) {
    for (const char* prog : {"gather/tqgather", "gather/tqgather2", "show/tqshow"}) {
      const std::string name = fs::path(prog).filename();
      SCOPED_TRACE(name + ", link" + end);
      e2e::Home home;
      fs::create_directory(home.path("real"));
      fs::create_directory_symlink(home.path("real"), home.path("link"));
      const std::string given = home.path("link") + end;
      home.write("trelvix.ini", "[:system:]\nflagdir = " + given + "\n[h1]\nostype = linux\n");
      const bool viewer = name == "tqshow";
      const e2e::Run r =
          home.run(e2e::build(prog), "", viewer ? "REQUEST_METHOD=GET QUERY_STRING=" : "");
      const std::string line =
          viewer ? "tqshow: ERROR: refusing flag directory: " + given + " is a symbolic link"
                 : name + ": ERROR: refusing flag directory " + given + " is a symbolic link";
      const std::string said = viewer ? r.err : home.read("trelvix.log");
      EXPECT_NE(said.find(line), std::string::npos) << said;
      EXPECT_NE(troubleshooting::row_for(line), "") << line;
      if (!viewer) {
        EXPECT_EQ(r.status, 1) << r.err;
      }
      EXPECT_TRUE(fs::is_empty(home.path("real")));
    }
  }
}

}  // namespace
