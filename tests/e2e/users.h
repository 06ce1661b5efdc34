// Throwaway users as the README deploys them (the gatherer's user and the
// web server's user sharing a group), and programs run as one of them.
#pragma once
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/proc/proc.h"
#include "tests/support/kept_run.h"
#include "tests/support/sanitizer_env.h"

namespace users {

// Standard error joined to the output kept.
inline tq::RunOptions merged(double timeout_s = 0) {
  tq::RunOptions opt;
  opt.stderr_to = tq::ErrRoute::with_output();
  opt.timeout_s = timeout_s;
  return opt;
}

// Whether `user` (with its groups) may reach `path` for `mode` (access(2)).
inline bool may(const std::string& user, const std::string& path, int mode) {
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

// Runs `argv` as `user` (with its groups) with only the environment `env`;
// a run past `timeout_s` (0: none) is ended and says so in timed_out.
inline tqtest::KeptRun run_as(const std::string& user, std::vector<std::string> env,
                            const std::vector<std::string>& argv, double timeout_s = 0) {
  std::vector<std::string> cmd = {"runuser", "-u", user, "--", "env", "-i"};
  for (const std::string& e : tqtest::sanitizer_env()) env.push_back(e);
  cmd.insert(cmd.end(), env.begin(), env.end());
  cmd.insert(cmd.end(), argv.begin(), argv.end());
  return tqtest::run_kept(cmd, merged(timeout_s));
}

// The processes of `user`, one "pid name" line each ("" for none, and for
// a user that is gone).
inline std::string processes_of(const std::string& user) {
  if (!::getpwnam(user.c_str())) return "";
  return tqtest::run_kept({"/usr/bin/pgrep", "-l", "-u", user}, merged()).output;
}

// Waits up to `seconds` until `user` has no process left.
inline bool no_process_within(const std::string& user, int seconds) {
  for (int i = 0; i < seconds * 10 && !processes_of(user).empty(); ++i) ::usleep(100 * 1000);
  return processes_of(user).empty();
}

// A test process holds a lock named by the id of its users' names while it
// runs: a process in a pid namespace of its own, with a /proc of its own,
// sees no other test's pid, yet shares this directory and its locks.
inline std::string name_lock_path(const std::string& id) {
  return "/tmp/tq-test-users/" + id;
}

// Takes the lock of `id` for the rest of this process (and its children).
inline void hold_name_lock(const std::string& id) {
  ::mkdir("/tmp/tq-test-users", 0700);
  const int fd = ::open(name_lock_path(id).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::flock(fd, LOCK_SH);
}

// Whether `name` is one that unused_names made for a process that no
// longer runs: "tq", a letter, its pid, "x" and digits. Its lock is free;
// a name made before there were locks goes by its pid.
inline bool name_of_a_gone_test(const std::string& name) {
  if (name.size() < 6 || name.compare(0, 2, "tq") != 0) return false;
  const std::size_t x = name.find('x', 3);
  if (x == std::string::npos || x == 3 || x + 1 == name.size() ||
      name.find_first_not_of("0123456789", 3) != x ||
      name.find_first_not_of("0123456789", x + 1) != std::string::npos)
    return false;
  const int fd = ::open(name_lock_path(name.substr(3)).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
  }
  const std::string pid = name.substr(3, x - 3);
  return pid != std::to_string(::getpid()) && !std::filesystem::exists("/proc/" + pid);
}

// Removes the users and groups that a test process left behind where it
// was ended before its own clean-up (ctest's time limit, a kill): those of
// processes gone, once none of theirs runs. As root.
inline void sweep_users_of_gone_tests() {
  std::vector<std::string> users, groups;
  ::setpwent();
  while (const passwd* pw = ::getpwent())
    if (name_of_a_gone_test(pw->pw_name)) users.push_back(pw->pw_name);
  ::endpwent();
  ::setgrent();
  while (const group* gr = ::getgrent())
    if (name_of_a_gone_test(gr->gr_name)) groups.push_back(gr->gr_name);
  ::endgrent();
  for (const std::string& user : users)
    if (processes_of(user).empty()) tqtest::run_kept({"userdel", user}, merged());
  // A group that is still a user's stays with it.
  for (const std::string& g : groups) tqtest::run_kept({"groupdel", g}, merged());
  // The locks of test processes that have ended, with users or without.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/tmp/tq-test-users", ec)) {
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) std::filesystem::remove(e.path(), ec);
    if (fd >= 0) ::close(fd);
  }
}

// That sweep, once per process.
inline void remove_users_of_gone_tests() {
  static bool done = false;
  if (done || ::geteuid() != 0) return;
  done = true;
  sweep_users_of_gone_tests();
}

// Waits up to `seconds` until `user`, a test's user with ids of its own,
// has no process left, then ends what is still there, so that the user
// can be removed.
inline void end_processes_of(const std::string& user, int seconds) {
  if (no_process_within(user, seconds)) return;
  tqtest::run_kept({"/usr/bin/pkill", "-KILL", "-u", user}, merged());
  no_process_within(user, 10);
}

// Names that no user or group has, one per prefix ("tqg", "tqw"): tests of
// other trees may run beside this one, with their own process ids, on the
// same user database. What earlier test processes left is removed first.
inline std::vector<std::string> unused_names(const std::vector<std::string>& prefixes) {
  remove_users_of_gone_tests();
  std::random_device random;
  for (;;) {
    const std::string id = std::to_string(::getpid()) + "x" + std::to_string(random() % 100000);
    std::vector<std::string> names;
    bool taken = false;
    for (const std::string& p : prefixes) {
      names.push_back(p + id);
      taken = taken || ::getpwnam(names.back().c_str()) || ::getgrnam(names.back().c_str());
    }
    if (!taken) {
      hold_name_lock(id);
      return names;
    }
  }
}

// `argv` as `user` under `umask`, as cron starts a pass and a procedure its
// job, with no environment but PATH and TRELVIX=`home`; a run past
// `timeout_s` is ended.
inline tqtest::KeptRun run_with_umask(const std::string& user, const std::string& umask,
                                      const std::string& home,
                                      const std::vector<std::string>& argv, double timeout_s) {
  std::vector<std::string> words = {"/bin/sh", "-c", "umask " + umask + " && exec \"$@\"", "sh"};
  words.insert(words.end(), argv.begin(), argv.end());
  return run_as(user, {"PATH=/usr/bin:/bin", "TRELVIX=" + home}, words, timeout_s);
}

// The user and group ids that some process of this machine runs with, in
// any root: /proc/<pid>/status's Uid and Gid lines.
inline std::set<long> ids_in_use() {
  std::set<long> ids;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "status");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind("Uid:", 0) != 0 && line.rfind("Gid:", 0) != 0) continue;
      std::istringstream words(line.substr(4));
      for (long id; words >> id;) ids.insert(id);
    }
  }
  return ids;
}

// Two ids, `id` and `id` + 1, that no user, group or process has: the users
// of suites that run side by side in other roots of this machine, whose
// own user databases would give the same first free system ids, run under
// ids of their own, never under ours.
inline long unused_id_pair() {
  std::random_device random;
  const std::set<long> running = ids_in_use();
  auto free = [&](long id) {
    return !::getpwuid(static_cast<uid_t>(id)) && !::getgrgid(static_cast<gid_t>(id)) &&
           !running.count(id);
  };
  for (;;) {
    const long id = 20000 + 2 * static_cast<long>(random() % 19000);
    if (free(id) && free(id + 1)) return id;
  }
}

// The README's users, made anew: the gatherer's user with a group of its
// own, which the web server's user shares. Made: "" (the test fails),
// else why not.
struct ReadmeUsers {
  std::string group, gatherer, web;

  std::string make() {
    const std::vector<std::string> names = unused_names({"tqg", "tqw"});
    const std::string id = std::to_string(unused_id_pair());
    const std::string web_id = std::to_string(std::stol(id) + 1);
    const std::vector<std::vector<std::string>> made = {
        {"groupadd", "--system", "--gid", id, names[0]},
        {"useradd", "--system", "--no-create-home", "--uid", id, "--gid", names[0], "--shell",
         "/usr/sbin/nologin", names[0]},
        {"useradd", "--system", "--no-create-home", "--uid", web_id, "--shell",
         "/usr/sbin/nologin", names[1]},
        {"usermod", "-a", "-G", names[0], names[1]}};
    for (const auto& cmd : made) {
      tqtest::KeptRun r = tqtest::run_kept(cmd, merged());
      if (!r.exited || r.exit_code != 0) return cmd[0] + ": " + r.output;
      if (cmd[0] == "groupadd") group = names[0];
      if (cmd[0] == "useradd") (gatherer.empty() ? gatherer : web) = cmd.back();
    }
    return "";
  }
  // `path` itself (a link is not followed) given to `user` and the group:
  // "", or why not.
  std::string give(const std::string& path, const std::string& user) const {
    const passwd* pw = ::getpwnam(user.c_str());
    const struct group* gr = ::getgrnam(group.c_str());
    if (!pw || !gr) return user + " or " + group + " is gone";
    if (::lchown(path.c_str(), pw->pw_uid, gr->gr_gid) != 0) return path + ": lchown failed";
    return "";
  }
  // The flag directory `dir` as the README's install makes it: the
  // gatherer's and the group's, 3775. "", or why not.
  std::string install_flag_dir(const std::string& dir) const {
    const tqtest::KeptRun r = tqtest::run_kept(
        {"install", "-d", "-o", gatherer, "-g", group, "-m", "3775", dir}, merged());
    return r.exited && r.exit_code == 0 ? "" : r.output;
  }
  // Once their processes have ended (within a minute, or ended then).
  void remove() const {
    for (const std::string& user : {web, gatherer}) {
      if (user.empty()) continue;
      end_processes_of(user, 60);
      tqtest::run_kept({"userdel", user}, merged());
    }
    if (!group.empty()) tqtest::run_kept({"groupdel", group}, merged());
  }
};

}  // namespace users
