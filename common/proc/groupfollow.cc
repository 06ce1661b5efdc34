#include "common/proc/groupfollow.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/clock.h"
#include "common/fd.h"
#include "common/proc/proc.h"

namespace tq {

namespace {
// The children of process `of` (0: this one), every thread's, zombies among
// them, sorted; none for a process that is gone; nullopt where the system
// does not list them (/proc/<pid>/task/<tid>/children).
std::optional<std::vector<pid_t>> children_listed(pid_t of = 0) {
  const std::string tasks = of == 0 ? "/proc/self/task" : "/proc/" + std::to_string(of) + "/task";
  DIR* d = ::opendir(tasks.c_str());
  if (!d) return errno == ENOENT ? std::optional(std::vector<pid_t>{}) : std::nullopt;
  std::vector<pid_t> out;
  bool listed = true;
  while (const dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string path = tasks + "/" + e->d_name + "/children";
    const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    std::string text;
    char buf[4096];
    ssize_t got = 0;
    while (fd.valid() && (got = ::read(fd.get(), buf, sizeof buf)) > 0)
      text.append(buf, static_cast<size_t>(got));
    // A thread that ended meanwhile has no children.
    if (!fd.valid() || got < 0) {
      if (errno == ENOENT || errno == ESRCH) continue;
      listed = false;
      break;
    }
    for (const char* p = text.c_str(); *p;) {
      char* end = nullptr;
      const long c = std::strtol(p, &end, 10);
      if (end == p) break;
      out.push_back(static_cast<pid_t>(c));
      p = end;
    }
  }
  ::closedir(d);
  if (!listed) return std::nullopt;
  std::sort(out.begin(), out.end());
  return out;
}

// Whether a child of ours, live or ended and not yet reaped, is there.
bool any_child() {
  siginfo_t si {};
  return ::waitid(P_ALL, 0, &si, WEXITED | WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT) == 0;
}

}  // namespace

Adopting::Adopting(bool wanted) {
  int was = 0;
  if (::prctl(PR_GET_CHILD_SUBREAPER, &was) == 0 && was != 0)
    on_ = true;
  else if (wanted)
    on_ = set_ = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
  // What came to us in earlier runs (a remote shell's master connection
  // in a session of its own, a helper in a group of its own) is none of
  // the command's.
  if (on_) before_ = any_child() ? children_listed() : std::vector<pid_t>{};
}

Adopting::~Adopting() {
  if (set_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

namespace {
// The state letter of /proc/<pid>/stat ('Z' for a zombie); 0 when gone.
char process_state(pid_t pid) {
  const std::string fields = proc_stat_fields(pid);
  return fields.size() > 1 && fields[0] == ' ' ? fields[1] : 0;
}

// Running: there, and not a zombie.
bool running(pid_t pid) {
  const char state = process_state(pid);
  return state != 0 && state != 'Z';
}

// Whether a child of ours of process group `pgid` (P_PGID) or any (P_ALL)
// runs: a zombie, the child itself among them, answers nothing to
// WSTOPPED and WCONTINUED alone.
bool child_runs(idtype_t which, pid_t pgid) {
  siginfo_t si {};
  return ::waitid(which, static_cast<id_t>(pgid), &si,
                  WSTOPPED | WCONTINUED | WNOHANG | WNOWAIT) == 0;
}
}  // namespace

int count_group(pid_t pgid) {
  DIR* d = ::opendir("/proc");
  if (!d) return 0;
  int n = 0;
  while (const dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long p = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || p <= 0 || p == pgid) continue;
    n += ::getpgid(static_cast<pid_t>(p)) == pgid && running(static_cast<pid_t>(p));
  }
  ::closedir(d);
  return n;
}

// One that left the session may have started one of it before, too.
bool member_below(pid_t top, pid_t pgid) {
  std::vector<pid_t> todo{top};
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    const std::optional<std::vector<pid_t>> kids = children_listed(p);
    if (!kids) return count_group(pgid) > 0;
    for (const pid_t k : *kids) {
      if (::getpgid(k) == pgid && running(k)) return true;
      todo.push_back(k);
    }
  }
  return false;
}

// The child leads its session and that group, and every process of the
// session descends from it. Where what it leaves comes to us, one of the
// group that runs is a child of ours that came after the child started,
// or below one: no child of ours running (the common end) is one waitid
// away, one of the group decides it too; only below one outside the group
// (a helper that moved to a group of its own) are the children looked
// into. Where our children are not listed, or nothing comes to us, every
// process's group is read.
bool group_runs(pid_t pid, const Adopting& adopting) {
  if (!adopting.on()) return count_group(pid) > 0;
  if (!child_runs(P_ALL, 0)) return false;
  if (child_runs(P_PGID, pid)) return true;
  const std::optional<std::vector<pid_t>> now = children_listed();
  const auto& before = adopting.before();
  if (!now || !before) return count_group(pid) > 0;
  for (const pid_t c : *now) {
    if (c == pid || std::binary_search(before->begin(), before->end(), c)) continue;
    if (member_below(c, pid)) return true;
  }
  return false;
}

// One stuck in the kernel is not waited for long.
void settle_group(pid_t pid, const Adopting& adopting) {
  for (int i = 0; i < 100 && group_runs(pid, adopting); ++i) ::usleep(10'000);
}

int follow_group(pid_t pid, double until, const Adopting& adopting, bool leader_held,
                 const std::function<void(int)>& read_for) {
  int tick_ms = 2;
  for (;;) {
    if (!group_runs(pid, adopting)) return 0;
    const double left = until - now_mono();
    if (left <= 0) break;
    read_for(std::min(tick_ms, poll_ms(left)));
    tick_ms = std::min(tick_ms * 2, 100);
  }
  const int n = count_group(pid);
  if (n > 0 || leader_held) {
    ::kill(-pid, SIGKILL);
    settle_group(pid, adopting);
  }
  return n;
}

void reap_members(pid_t pgid) {
  siginfo_t si {};
  while (::waitid(P_PGID, static_cast<id_t>(pgid), &si, WEXITED | WNOHANG) == 0 && si.si_pid != 0)
    si = {};
}

}  // namespace tq
