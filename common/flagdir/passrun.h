// What a pass holds in the flag directory while it runs: the pass lock and
// the run file it made. One process has one; a process forked off the pass
// that outlives it (a database job's watcher) lets go of both.
#pragma once
#include <string>

#include "common/fd.h"

namespace tq {

class PassRun {
 public:
  static PassRun& get();

  Fd lock;  // the pass lock, held until the process ends

  // Records the run file this pass created: from then on a fatal end
  // (error()) removes it too.
  void own(const std::string& path, unsigned long long dev, unsigned long long ino);
  // Removes the run file this process created, only while it still is that
  // file (same device and inode): a pass never removes another's run file.
  void remove();
  // The same, safe inside a signal handler.
  static void remove_on_signal();
  // In a process forked off the pass that outlives it: the run file and
  // the pass lock are not its own.
  void disown();

 private:
  std::string file_;
  unsigned long long dev_ = 0, ino_ = 0;
};

}  // namespace tq
