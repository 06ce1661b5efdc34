#include "common/flagdir/passrun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "common/log/log.h"

namespace tq {

namespace {
// A copy of the run file's path and identity that a signal handler may read.
char g_run_path[4096];
volatile unsigned long long g_run_dev = 0, g_run_ino = 0;

// The run file, as a signal handler may look: a path and its identity.
bool is_run_file(const char* path, unsigned long long dev, unsigned long long ino) {
  struct stat st {};
  return ::lstat(path, &st) == 0 && S_ISREG(st.st_mode) &&
         static_cast<unsigned long long>(st.st_dev) == dev &&
         static_cast<unsigned long long>(st.st_ino) == ino;
}

void remove_at_error() { PassRun::get().remove(); }
}  // namespace

PassRun& PassRun::get() {
  static PassRun run;
  return run;
}

void PassRun::own(const std::string& path, unsigned long long dev, unsigned long long ino) {
  file_ = path;
  dev_ = dev;
  ino_ = ino;
  g_run_path[0] = '\0';
  if (path.size() < sizeof g_run_path) {
    std::memcpy(g_run_path, path.c_str(), path.size() + 1);
    g_run_dev = dev;
    g_run_ino = ino;
  }
  Log::get().at_error = &remove_at_error;
}

void PassRun::remove() {
  if (file_.empty()) return;
  // Only the regular file this pass wrote; never follow a planted link, never
  // remove a run file that another pass has put in its place.
  if (is_run_file(file_.c_str(), dev_, ino_)) ::unlink(file_.c_str());
  file_.clear();
  g_run_path[0] = '\0';
}

void PassRun::remove_on_signal() {
  if (g_run_path[0] && is_run_file(g_run_path, g_run_dev, g_run_ino)) ::unlink(g_run_path);
  g_run_path[0] = '\0';
}

void PassRun::disown() {
  file_.clear();
  g_run_path[0] = '\0';
  lock.reset();
}

}  // namespace tq
