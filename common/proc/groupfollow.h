// Following what a command leaves running in its process group once the
// command itself (the group's leader, a child of ours) has ended: whether
// anything of the group still runs, how long it may, and ending it. A
// process that moved out of the group (a group or session of its own) is
// no part of it, while whatever it starts that joins the group again is.
#pragma once
#include <sys/types.h>

#include <functional>
#include <optional>
#include <vector>

namespace tq {

// While a command runs, a process of it whose parent ends comes to us
// instead of to init (PR_SET_CHILD_SUBREAPER): whether anything of it
// still runs is then a few waitid away. Set back afterwards: what
// start_detached forks off must still go to init. `wanted` false: what
// the command leaves goes to init as usual (unless this process adopts
// already), and every process's group is read instead.
class Adopting {
 public:
  explicit Adopting(bool wanted);
  ~Adopting();
  Adopting(const Adopting&) = delete;
  Adopting& operator=(const Adopting&) = delete;
  bool on() const { return on_; }
  // Our children before the command started; nullopt: not known.
  const std::optional<std::vector<pid_t>>& before() const { return before_; }

 private:
  bool on_ = false, set_ = false;
  std::optional<std::vector<pid_t>> before_;
};

// Whether a process anywhere below `top` (a process outside the group
// `pgid`) runs in that group: one that moved to a group of its own may
// start one that joins the group again, at any depth below it. Where a
// process's children are not listed, every process's group is read.
bool member_below(pid_t top, pid_t pgid);

// Whether a process of the process group of the child `pid` runs, the
// child aside (it has ended, and is not reaped yet or is reaped now).
bool group_runs(pid_t pid, const Adopting& adopting);

// How many processes of process group `pgid` run now, zombies and the
// process numbered `pgid` aside. Reads every process's group.
int count_group(pid_t pgid);

// Waits a moment for what was sent SIGKILL in the group of `pid` to end,
// so that none is found running again.
void settle_group(pid_t pid, const Adopting& adopting);

// What runs of the process group of the ended child `pid` may run until
// `until` (while `read_for(ms)` reads what it writes for up to that many
// milliseconds); what is left of it then is ended. Gives how many were
// ended (0: none was). `leader_held`: the child is not reaped yet, so the
// group's number is its own and the group is signalled whatever the
// count; once reaped, only while members were just counted (each of them
// keeps the number from being taken).
int follow_group(pid_t pid, double until, const Adopting& adopting, bool leader_held,
                 const std::function<void(int)>& read_for);

// Reaps every process of the group `pgid` that came to us and has ended.
void reap_members(pid_t pgid);

}  // namespace tq
