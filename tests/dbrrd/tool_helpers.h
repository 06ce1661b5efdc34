// Running built programs and reading RRD files back for the database tests.
#pragma once
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace tqtest {

struct ToolRun {
  int status = -1;  // exit status, or -1 when killed
  std::string out, err;
};

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// Runs `prog` with `args` in `cwd`, stdin from /dev/null, and collects both
// output streams.
inline ToolRun run_program(const std::string& prog, const std::vector<std::string>& args,
                           const std::string& cwd) {
  const std::string o = cwd + "/.out." + std::to_string(::getpid());
  const std::string e = cwd + "/.err." + std::to_string(::getpid());
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) _exit(126);
    int in = ::open("/dev/null", O_RDONLY);
    int fo = ::open(o.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = ::open(e.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(in, 0);
    ::dup2(fo, 1);
    ::dup2(fe, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(prog.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(prog.c_str(), argv.data());
    _exit(127);
  }
  ToolRun r;
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  r.out = slurp(o);
  r.err = slurp(e);
  ::unlink(o.c_str());
  ::unlink(e.c_str());
  return r;
}

// Output of an rrdtool command (an independent reader of the files).
inline std::string rrdtool(const std::string& args) {
  std::string cmd = "LC_ALL=C rrdtool " + args + " 2>&1";
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

// The value of one "key = value" line of `rrdtool info`, quotes removed.
inline std::string info_value(const std::string& info, const std::string& key) {
  for (const auto& l : lines_of(info)) {
    if (l.compare(0, key.size() + 3, key + " = ") == 0) {
      std::string v = l.substr(key.size() + 3);
      if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
      return v;
    }
  }
  return "<none>";
}

// "Www Mmm dd hh:mm:ss yyyy" as ctime writes it. (Checked by hand: GCC 12
// warns inside std::regex's own code when a sanitizer build compiles it.)
inline bool is_ctime_date(const std::string& d) {
  static const std::string days = "Sun Mon Tue Wed Thu Fri Sat ";
  static const std::string months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec ";
  auto digit = [&](std::size_t i, char hi = '9') { return d[i] >= '0' && d[i] <= hi; };
  if (d.size() != 24) return false;
  const std::size_t day = days.find(d.substr(0, 4)), month = months.find(d.substr(4, 4));
  return day != std::string::npos && day % 4 == 0 && month != std::string::npos &&
         month % 4 == 0 && (d[8] == ' ' || (d[8] >= '1' && d[8] <= '3')) && digit(9) &&
         d[10] == ' ' && digit(11, '2') && digit(12) && d[13] == ':' && digit(14, '5') &&
         digit(15) && d[16] == ':' && digit(17, '6') && digit(18) && d[19] == ' ' && digit(20) &&
         digit(21) && digit(22) && digit(23);
}

// Log lines without their date: "<ctime>  <program>: <message>" -> message.
// A line of another shape is returned as "BAD: <line>".
inline std::vector<std::string> log_messages(const std::string& text,
                                             const std::string& program) {
  std::vector<std::string> out;
  const std::string head = "  " + program + ": ";
  for (const auto& l : lines_of(text)) {
    if (l.size() >= 24 && is_ctime_date(l.substr(0, 24)) && l.compare(24, head.size(), head) == 0)
      out.push_back(l.substr(24 + head.size()));
    else
      out.push_back("BAD: " + l);
  }
  return out;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tqdbtest.XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline bool exists(const std::string& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace tqtest
