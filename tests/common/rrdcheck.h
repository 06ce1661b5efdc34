// Test helpers around RRD files: a scratch directory, a captured log, the
// rrdtool program (or librrd's own reader, where many files are read) as an
// independent reader of what the writer stored, and processes released
// together for races.
#pragma once
#include <dirent.h>
#include <fcntl.h>
#include <rrd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/compiler_bugs.h"
#include "common/fd.h"
#include "common/log/log.h"
#include "common/store/rrdstore.h"

namespace tqtest {

// Forks n processes that wait at one gate, opens the gate for all at once,
// runs body(i) in process i and gives back each exit status in order (the
// body's return value; -1 for a process that did not exit).
inline std::vector<int> released_together(int n, const std::function<int(int)>& body) {
  int gate[2];
  if (::pipe(gate) != 0) return std::vector<int>(n, -1);
  std::vector<pid_t> kids;
  for (int i = 0; i < n; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      if (::read(gate[0], &c, 1) != 0) ::_exit(126);  // the close opens the gate
      ::_exit(body(i));
    }
    kids.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  std::vector<int> statuses;
  for (pid_t pid : kids) {
    int st = 0;
    bool ok = pid > 0 && ::waitpid(pid, &st, 0) == pid && WIFEXITED(st);
    statuses.push_back(ok ? WEXITSTATUS(st) : -1);
  }
  return statuses;
}

class ScratchDir {
 public:
  ScratchDir() {
    char tmpl[] = "/tmp/tqrrdXXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~ScratchDir() {
    std::string cmd = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
    if (std::system(cmd.c_str()) != 0) {
    }
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points the process log at a file of its own and reads it back.
class LogCapture {
 public:
  explicit LogCapture(const std::string& file) : file_(file) {
    saved_ = tq::Log::get().file;
    tq::Log::get().file = file_;
  }
  ~LogCapture() { tq::Log::get().file = saved_; }
  // The messages, without the date and program prefix.
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    std::ifstream in(file_);
    std::string line;
    while (std::getline(in, line)) {
      size_t p = line.find(": ");
      out.push_back(p == std::string::npos ? line : line.substr(p + 2));
    }
    return out;
  }
  void clear() const { std::ofstream(file_, std::ios::trunc); }

 private:
  std::string file_, saved_;
};

// Directories held open for the writers, as a pass holds a host's or a
// database's directory for its store (WriterSettings::dir_fd): the tests
// write through the door the programs use.
class HeldDirs {
 public:
  // Opened again where a test made the directory anew.
  int fd(const std::string& dir) {
    tq::Fd& f = held_[dir];
    struct stat now {}, was {};
    if (!f.valid() || ::stat(dir.c_str(), &now) != 0 || ::fstat(f.get(), &was) != 0 ||
        now.st_ino != was.st_ino || now.st_dev != was.st_dev)
      f.reset(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return f.get();
  }
  tq::WriterSettings in(const std::string& dir, tq::WriterSettings ws) {
    ws.dir_fd = fd(dir);
    return ws;
  }

 private:
  std::map<std::string, tq::Fd> held_;
};

// update_rrd with the file's directory held open for the call.
inline tq::StoreResult update_rrd(const std::string& file, const tq::TargetDef& def,
                                  const std::string& in, const std::string& out,
                                  tq::WriterSettings ws, tq::ClockBehind* behind = nullptr) {
  const size_t slash = file.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  const tq::Fd held(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ws.dir_fd = held.get();
  return tq::update_rrd(file, def, in, out, ws, behind);
}

// The verdict on `files`, all of one directory, at `t`: judged through the
// directory held open, as a pass judges them.
inline tq::FilesAhead files_ahead_of(const std::vector<std::string>& files, long t) {
  const std::string& first = files.front();
  const size_t slash = first.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : first.substr(0, slash);
  std::vector<std::string> names;
  for (const std::string& f : files) names.push_back(f.substr(f.rfind('/') + 1));
  const tq::Fd held(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return tq::files_ahead_of(held.get(), dir, names, t);
}

inline std::string run_text(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

// `rrdtool info` as key -> value, quotes removed.
inline std::map<std::string, std::string> rrd_info(const std::string& file) {
  std::map<std::string, std::string> m;
  std::istringstream in(run_text("LC_ALL=C rrdtool info '" + file + "' 2>&1"));
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find(" = ");
    if (eq == std::string::npos) continue;
    std::string v = line.substr(eq + 3);
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    m[line.substr(0, eq)] = v;
  }
  return m;
}

// `rrdtool lastupdate`: the time and the raw value texts.
struct Last {
  long time = 0;
  std::vector<std::string> values;
  std::string raw;
};
inline Last rrd_lastupdate(const std::string& file) {
  Last l;
  l.raw = run_text("LC_ALL=C rrdtool lastupdate '" + file + "' 2>&1");
  std::istringstream in(l.raw);
  std::string header, line;
  std::getline(in, header);
  std::getline(in, line);  // blank
  if (!std::getline(in, line)) return l;
  size_t colon = line.find(':');
  if (colon == std::string::npos) return l;
  l.time = std::atol(line.substr(0, colon).c_str());
  std::istringstream vs(line.substr(colon + 1));
  std::string v;
  while (vs >> v) l.values.push_back(v);
  return l;
}

// The time `file` was last updated, as `rrdtool last` gives it, read by
// librrd in this process (no program started per file); -1 where librrd
// reads no RRD file there.
inline long rrd_last_time(const std::string& file) {
  rrd_clear_error();
  const time_t t = rrd_last_r(file.c_str());
  const bool failed = t == -1 || rrd_get_error()[0] != '\0';
  rrd_clear_error();
  return failed ? -1 : static_cast<long>(t);
}

// Stores unknown values for every data source of `file` at `t`, as
// `rrdtool update <file> <t>:U...` would: the file is dated there, as a
// pass under that clock leaves it. False where librrd refuses.
inline bool rrd_date_at(const std::string& file, long t) {
  time_t last = 0;
  unsigned long sources = 0;
  char** names = nullptr;
  char** values = nullptr;
  rrd_clear_error();
  if (rrd_lastupdate_r(file.c_str(), &last, &sources, &names, &values) != 0) {
    rrd_clear_error();
    return false;
  }
  for (unsigned long i = 0; i < sources; ++i) {
    rrd_freemem(names[i]);
    rrd_freemem(values[i]);
  }
  rrd_freemem(names);
  rrd_freemem(values);
  std::string update = std::to_string(t);
  for (unsigned long i = 0; i < sources; ++i) update += ":U";
  const char* argv[] = {update.c_str()};
  const bool ok = rrd_update_r(file.c_str(), nullptr, 1, argv) == 0 && rrd_get_error()[0] == '\0';
  rrd_clear_error();
  return ok;
}

// `rrdtool fetch <file> AVERAGE` from `start` to `end` at the file's step:
// each data source's value by the row's time (NaN: unknown).
inline std::map<long, std::vector<double>> rrd_fetch(const std::string& file, long start,
                                                     long end) {
  std::map<long, std::vector<double>> rows;
  std::istringstream in(run_text("LC_ALL=C rrdtool fetch '" + file + "' AVERAGE -s " +
                                 std::to_string(start) + " -e " + std::to_string(end) + " 2>&1"));
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos || line.find_first_not_of("0123456789") != colon) continue;
    std::istringstream vs(line.substr(colon + 1));
    std::vector<double> values;
    std::string v;
    while (vs >> v) values.push_back(std::strtod(v.c_str(), nullptr));
    rows[std::atol(line.substr(0, colon).c_str())] = values;
  }
  return rows;
}

// The average of one step, (end - step, end], per data source (NaN:
// unknown).
struct StepAverages {
  long end;
  std::vector<double> averages;
};
// The steps of `file` whose averages are not those wanted (within a
// thousandth), one line each: "<end>: <got> for <wanted>".
inline std::vector<std::string> steps_not_as_wanted(const std::string& file, long start,
                                                    const std::vector<StepAverages>& want) {
  std::vector<std::string> wrong;
  if (want.empty()) return wrong;
  const auto rows = rrd_fetch(file, start, want.back().end);
  auto text = [](const std::vector<double>& v) {
    std::string t;
    TQ_GCC_PR105329_BEGIN
    for (double x : v) t += (t.empty() ? "" : " ") + (std::isnan(x) ? std::string("NaN") : std::to_string(x));
    TQ_GCC_PR105329_END
    return t;
  };
  for (const StepAverages& w : want) {
    const auto it = rows.find(w.end);
    const std::vector<double> got = it == rows.end() ? std::vector<double>{} : it->second;
    bool same = got.size() == w.averages.size();
    for (size_t i = 0; same && i < got.size(); ++i)
      same = std::isnan(w.averages[i]) ? std::isnan(got[i])
                                       : std::fabs(got[i] - w.averages[i]) <= std::fabs(w.averages[i]) * 1e-3;
    if (!same) wrong.push_back(std::to_string(w.end) + ": " + text(got) + " for " + text(w.averages));
  }
  return wrong;
}

inline std::vector<std::string> rrd_files(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n.size() > 4 && n.compare(n.size() - 4, 4, ".rrd") == 0) out.push_back(n);
    }
    ::closedir(d);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace tqtest
