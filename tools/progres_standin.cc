// Stand-in for the PROGRESS batch client, for tests and for trying the
// database pages without PROGRESS; kHelp below says what it does.
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/store/dbtargets.h"

extern char** environ;

namespace {

const char kHelp[] =
    "_progres: a stand-in for the PROGRESS batch client, built with Trelvix's tests.\n"
    "It takes the command line the gatherers and the viewer give the client\n"
    "(-db <name> -H <host> -S <service> -N tcp -b -p <procedure> -param <text>\n"
    "[-pf <file>] ...) and does what each procedure does, with made-up figures:\n"
    "  dbstatx.p, dbstatx2.p  append one statistics record to the month file\n"
    "                         that -param names (dbstatx2.p then runs tqdbrrd\n"
    "                         with it, as the procedure does)\n"
    "  dbinfox.p, dbuserx.p   print a status report or a user list\n"
    "It reads more parameters from each -pf <file> (words separated by blanks,\n"
    "tabs and line ends, \"#\" begins a comment), as the real client does.\n"
    "\n"
    "Files:\n"
    "  $PROGRES_FIXTURE  a file of key=value lines that steers it; without\n"
    "                    one, every procedure succeeds with generated figures\n"
    "  the month file    of -param, appended to (statistics procedures)\n"
    "\n"
    "Fixture keys, statistics procedures:\n"
    "  record=<line>     the record to append; \"none\" appends nothing;\n"
    "                    missing: a generated record of every field\n"
    "  fields=<n>        the generated record has n fields (short or over-long)\n"
    "  set.<field>=<v>   one field of the generated record, by its name in the\n"
    "                    record (set.users=12, set.logic_read=0)\n"
    "  newline=no        append the record without its line feed\n"
    "  delay=<seconds>   sleep before appending; \"window\": for the sampling\n"
    "                    window that -param names, as the procedure does\n"
    "  nowait=<seconds>  dbstatx2.p: run tqdbrrd in the background, that many\n"
    "                    seconds after the client has exited, as a procedure's\n"
    "                    \"tqdbrrd ... &\" does, and do not wait for it\n"
    "Fixture keys, reports (dbinfox.p, dbuserx.p), written to standard output:\n"
    "  output=<path>     the whole output, copied byte for byte; missing: a\n"
    "                    generated report\n"
    "  first=<line>      the first line of a generated report\n"
    "  record=<line>     the status record of a generated status report\n"
    "  warning=yes       the runtime's warning line comes first\n"
    "  broker=check      connect to -H/-S first; when nothing answers, print the\n"
    "                    client's connect error and exit with status 1\n"
    "  delay=<seconds>   sleep before the output; hold=<seconds> sleep after it\n"
    "  chatter=<line>    during hold, print this line every 50 ms\n"
    "  flood=<bytes>     after the output, that many \"x\" without a line end\n"
    "Fixture keys, every procedure:\n"
    "  exit=<n>          exit status (default 0)\n"
    "  stderr=<text>     one line on standard error first\n"
    "  stderr_lines=<n>  then n short lines (\"e\") there\n"
  "  halves=<n>        then n lines \"<pid>-part1-<pid>-part2\" on standard\n"
  "                    output, each in two writes half_pause=<seconds> apart\n"
  "                    (default 0.5)\n"
  "  stdout_lines=<n>  then n short lines (\"o\") on standard output\n"
  "  stderr_file=<path>, stdout_file=<path>\n"
  "                    then that file's bytes, as they are, on standard error\n"
  "                    or standard output, each with one write\n"
    "  password=<word>   refuse the login unless the parameters hold\n"
    "                    \"-P <word>\" (a line on standard error, status 1)\n"
    "  log=<path>        append the argument vector and environment there\n"
    "  pid=<path>        write the client's process id there first\n"
    "  leave=<path>      first start a process of the client's group that\n"
    "                    outlives it: it closes its output, writes its process\n"
    "                    id there and sleeps for 300 s\n"
    "  rejoin=<path>     first start a process that moves to a process group of\n"
    "                    its own (it writes \"<pid> own\" there) and starts 3\n"
    "                    that join the client's group again half a second\n"
    "                    later (rejoin_after=<seconds>; each writes \"<pid>\n"
    "                    rejoins\" there first, then \"<pid> joined\" or \"<pid>\n"
    "                    refused\" as the join went); all close their output\n"
    "                    and sleep for 300 s; the one in its own group closes\n"
    "                    its other descriptors too (rejoin_own=exit: it ends\n"
    "                    once it has started them; rejoin_own=session: it\n"
    "                    starts them in the client's group, then leaves for a\n"
    "                    session of its own; rejoin_depth=<n>: they are started\n"
    "                    <n> levels below it, by a chain of its group's own\n"
    "                    that sleeps likewise)\n"
    "  helper=<command>  first run the command with bash -c (with the standard\n"
    "                    descriptors alone) and wait for it, as a wrapper of\n"
    "                    the client that leaves a helper behind would (\"set -m;\n"
    "                    sleep 600 &\", \"timeout 600 sleep 600 &\"); with\n"
    "                    helper_fds=keep it keeps the client's descriptors (a\n"
    "                    guard's among them)\n"
    "  signals=<path>    append the client's SigIgn line of /proc/self/status\n"
    "                    (its ignored signals) there\n"
    "  fds=<path>        append each of the client's open descriptors there,\n"
    "                    one \"<n> <inode> <target>\" line each\n"
    "  gate=<path>       after those (and log=), read the FIFO <path> to its\n"
    "                    end before going on: the client waits until a writer\n"
    "                    has opened it and closed it again\n"
    "\n"
    "Usage: _progres <client arguments>\n"
    "       _progres --help\n";

std::map<std::string, std::string> read_fixture(const char* path) {
  std::map<std::string, std::string> f;
  if (!path || !*path) return f;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#') continue;
    f[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return f;
}

void append_whole(const std::string& path, const std::string& text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    return;
  }
  ssize_t n = ::write(fd, text.data(), text.size());
  (void)n;
  ::close(fd);
}

void sleep_seconds(double s) {
  if (s > 0) ::usleep(static_cast<useconds_t>(s * 1e6));
}

// The whole content of a file ("" when it cannot be read).
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes all of `text` to `fd`: one write, unless the descriptor takes it
// in parts.
void write_all(int fd, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = ::write(fd, text.data() + at, text.size() - at);
    if (n <= 0) return;
    at += static_cast<size_t>(n);
  }
}

// Reads the FIFO `path` to its end: held there until whoever steers the
// run has opened it for writing and closed it.
void wait_at_gate(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::perror(path.c_str());
    return;
  }
  char buf[256];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR);) {
  }
  ::close(fd);
}

// Sleeps for the fixture's number of seconds under `key`, when it has one.
void sleep_for(std::map<std::string, std::string>& fx, const char* key) {
  if (fx.count(key)) sleep_seconds(std::atof(fx[key].c_str()));
}

// The fixture's line on standard error, then its flood of short lines.
void say_on_stderr(std::map<std::string, std::string>& fx) {
  const long lines = fx.count("stderr_lines") ? std::atol(fx["stderr_lines"].c_str()) : 0;
  // Written in blocks, as a program's buffered standard error would be.
  static char block[65536];
  if (lines > 0) std::setvbuf(stderr, block, _IOFBF, sizeof block);
  if (fx.count("stderr")) std::fprintf(stderr, "%s\n", fx["stderr"].c_str());
  for (long i = 0; i < lines; ++i) std::fputs("e\n", stderr);
  std::fflush(stderr);
  if (fx.count("stderr_file")) write_all(2, file_bytes(fx["stderr_file"]));
}

void write_out(const std::string& text) { write_all(1, text); }

// The fixture's half-written lines on standard output, then its flood of
// short lines there.
void say_on_stdout(std::map<std::string, std::string>& fx) {
  std::fflush(stdout);
  const std::string pid = std::to_string(::getpid());
  const double pause = fx.count("half_pause") ? std::atof(fx["half_pause"].c_str()) : 0.5;
  for (long i = fx.count("halves") ? std::atol(fx["halves"].c_str()) : 0; i > 0; --i) {
    write_out(pid + "-part1-");
    sleep_seconds(pause);
    write_out(pid + "-part2\n");
  }
  long lines = fx.count("stdout_lines") ? std::atol(fx["stdout_lines"].c_str()) : 0;
  std::string block;
  for (int i = 0; i < 32768; ++i) block += "o\n";
  for (; lines >= 32768; lines -= 32768) write_out(block);
  write_out(block.substr(0, 2 * static_cast<size_t>(lines)));
  if (fx.count("stdout_file")) write_out(file_bytes(fx["stdout_file"]));
}

int exit_status(std::map<std::string, std::string>& fx) {
  return fx.count("exit") ? std::atoi(fx["exit"].c_str()) : 0;
}

std::string comma_joined(const std::vector<std::string>& fields) {
  std::string rec;
  for (size_t i = 0; i < fields.size(); ++i) rec += (i ? "," : "") + fields[i];
  return rec;
}

using Params = std::vector<std::string>;

// The word after the option, "" when the option is not given; the last one
// counts, as a parameter file's may follow the command line's.
std::string arg_after(const Params& params, const char* opt) {
  std::string found;
  for (size_t i = 0; i + 1 < params.size(); ++i)
    if (params[i] == opt) found = params[i + 1];
  return found;
}

// The file name of the procedure that -p names.
std::string procedure(const Params& params) {
  std::string p = arg_after(params, "-p");
  return p.substr(p.rfind('/') + 1);
}

// The command line's parameters with each "-pf <file>" replaced by the
// words of that file (whose own -pf are read in turn, a few deep). False,
// with the reason in `why`, when a file cannot be read.
bool expand_parameter_files(const Params& in, Params& out, std::string& why, int depth = 0) {
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != "-pf" || i + 1 == in.size()) {
      out.push_back(in[i]);
      continue;
    }
    const std::string file = in[++i];
    if (depth > 4) {
      why = "** Parameter files nested too deep at " + file + ".";
      return false;
    }
    std::ifstream f(file);
    if (!f) {
      why = "** Unable to open parameter file " + file + ", errno " + std::to_string(errno) + ".";
      return false;
    }
    Params words;
    for (std::string line; std::getline(f, line);) {
      std::istringstream ws(line.substr(0, line.find('#')));
      for (std::string w; ws >> w;) words.push_back(w);
    }
    if (!expand_parameter_files(words, out, why, depth + 1)) return false;
  }
  return true;
}

std::string generated_record(const std::map<std::string, std::string>& fx) {
  time_t t = std::time(nullptr);
  struct tm tm {};
  localtime_r(&t, &tm);
  char date[32], clock[32];
  std::strftime(date, sizeof date, "%d/%m/%y", &tm);
  std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  int n = tq::kDbFields;
  if (auto it = fx.find("fields"); it != fx.end()) n = std::atoi(it->second.c_str());
  std::vector<std::string> fields;
  // Small, plausible counters that change from run to run.
  unsigned seed = static_cast<unsigned>(t);
  for (int i = 0; i < std::max(n, tq::kDbFields); ++i) {
    seed = seed * 1103515245u + 12345u;
    fields.push_back(i == 0 ? date : i == 1 ? clock : std::to_string((seed >> 16) % 1000));
  }
  for (const auto& [key, value] : fx) {
    if (key.compare(0, 4, "set.") != 0) continue;
    int i = tq::db_field_index(key.substr(4));
    if (i >= 0) fields[static_cast<size_t>(i)] = value;
  }
  fields.resize(static_cast<size_t>(std::max(n, 0)));
  return comma_joined(fields);
}

// --- dbstatx2.p, the background statistics procedure of tqgather2 ---------
// -param <month file>,<window>,<tqdbrrd>,<RRD dir>,<RRD step>,<log file>:
// samples for <window> seconds (fixture delay= overrides), appends exactly
// one record line with one write, then runs <tqdbrrd> progress <RRD dir>
// <RRD step> <log file> <record> from an argument vector and waits for it
// (nowait=: leaves it running in the background instead). record=none
// appends nothing and stores nothing.

int background_procedure(std::map<std::string, std::string>& fx, const Params& params) {
  say_on_stderr(fx);
  say_on_stdout(fx);
  const std::string param = arg_after(params, "-param");
  std::vector<std::string> f;
  size_t b = 0;
  for (;;) {
    size_t e = param.find(',', b);
    f.push_back(param.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  if (f.size() != 6) {
    std::fprintf(stderr, "dbstatx2.p: expected 6 parameters, got %zu\n", f.size());
    return 2;
  }
  const bool own_delay = fx.count("delay") && fx["delay"] != "window";
  sleep_seconds(std::atof((own_delay ? fx["delay"] : f[1]).c_str()));
  std::string rec = fx.count("record") ? fx["record"] : generated_record(fx);
  if (rec != "none") {
    append_whole(f[0], rec + "\n");
    std::vector<std::string> args = {f[2], "progress", f[3], f[4], f[5], rec};
    std::vector<char*> av;
    for (auto& a : args) av.push_back(a.data());
    av.push_back(nullptr);
    std::fflush(nullptr);
    const bool wait = !fx.count("nowait");
    pid_t pid = ::fork();
    if (pid == 0) {
      // In the background: once the client has gone.
      if (!wait) sleep_seconds(std::atof(fx["nowait"].c_str()));
      ::execv(av[0], av.data());
      std::perror(av[0]);
      ::_exit(127);
    }
    if (!wait) return exit_status(fx);
    int st = 0;
    if (pid > 0) ::waitpid(pid, &st, 0);
    std::printf("dbstatx2.p: stored %s (tqdbrrd status %d)\n", f[0].c_str(),
                WIFEXITED(st) ? WEXITSTATUS(st) : -1);
  }
  return exit_status(fx);
}

// --- dbinfox.p and dbuserx.p, the live reports of the viewer -------------

std::string generated_status_record(time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char date[32], clock[32], stamp[64];
  std::strftime(date, sizeof date, "%m/%d/%y", &tm);
  std::strftime(clock, sizeof clock, "%H:%M:%S", &tm);
  std::strftime(stamp, sizeof stamp, "%a %b %d %H:%M:%S %Y", &tm);
  const long up = 93784 + t % 600;
  std::vector<std::string> f = {
      date, clock, std::to_string(up), "152340", "40211", "38211", "121", "4512000",
      "10233", "30110", "4110", "612345", "17", "41", "233", "1200", "25011", "0",
      "OPEN", "0", "Reliable", "0", stamp, stamp, stamp, stamp, "150", "0", "0",
      "ISO8859-1", "BASIC", stamp, stamp, "?", "0", "1", "142", "6", "8", "250000",
      "1200", "310", "48000", "200800", "4011", "812", "47", "47", "63", "16", "512",
      "0", stamp, stamp, "16", "no", "?", "0", "no", "buffered", "0", "5", "0", "0",
      "0", "?", "?", "?", "buffered", "2048", "20", "0", "262144", "3600", "1", "3",
      stamp, "?", "25", "25", "100", "100", "3", "1", "?", "60", "20000", "0", "8192",
      "5", "4", "40", "6000", "0", "0", "12", "9", "3", "120011", "30012", "32329",
      "10199", "8011", "7020", "301202", "1", "41943040", "8388608", "2", "1", "0",
      "3", "2", "7"};
  return comma_joined(f);
}

std::string generated_user_list(time_t t) {
  return "dbuptime: " + std::to_string(93784 + t % 600) +
         "\n"
         "# usr,type,name,device,login,pid,server,batch,...\n"
         "0,BROK,root,/dev/pts/0,Mon Dec 14 07:12:01 2026,1811,0,no,0,,,0,,,,\n"
         "5,SERV,root,batch,Mon Dec 14 07:12:03 2026,1822,0,no,1,,,0,,,,\n"
         "6,APW,root,batch,Mon Dec 14 07:12:04 2026,1830,0,no,2,,,0,,,,\n"
         "12,REMC,anna,/dev/pts/3 ws17,Mon Dec 14 08:02:44 2026,30112,5,no,3,,,411,,,,\n"
         "13,REMC,report,ws21 batch,Mon Dec 14 08:10:09 2026,30415,5,no,4,,,0,,,,\n";
}

// 0 when something listens at host:port (a number or a service name),
// else the errno of the failed connection.
int broker_answers(const std::string& host, const std::string& port) {
  struct addrinfo hints {}, *res = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &res) != 0 || !res) return EHOSTUNREACH;
  int err = ECONNREFUSED;
  for (struct addrinfo* ai = res; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      struct pollfd p {fd, POLLOUT, 0};
      rc = ::poll(&p, 1, 5000) == 1 ? 0 : -1;
      int so = 0;
      socklen_t len = sizeof so;
      if (rc == 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so, &len) == 0 && so != 0) {
        errno = so;
        rc = -1;
      } else if (rc != 0) {
        errno = ETIMEDOUT;
      }
    }
    if (rc == 0) err = 0;
    else err = errno;
    ::close(fd);
    if (err == 0) break;
  }
  ::freeaddrinfo(res);
  return err;
}

int report(const std::string& proc, std::map<std::string, std::string>& fx,
           const Params& params) {
  say_on_stderr(fx);
  say_on_stdout(fx);
  sleep_for(fx, "delay");
  if (fx.count("broker") && fx["broker"] == "check") {
    const std::string host = arg_after(params, "-H"), port = arg_after(params, "-S");
    if (int err = broker_answers(host, port)) {
      std::printf("** Could not connect to server for database %s, errno %d. (1432)\n",
                  arg_after(params, "-db").c_str(), err);
      return 1;
    }
  }
  std::string text;
  if (fx.count("warning") && fx["warning"] == "yes")
    text += "Incorrectly built binary which accesses errno, h_errno or _res directly. "
            "Needs to be fixed.\n";
  if (fx.count("output")) {
    std::ifstream in(fx["output"], std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    const time_t t = std::time(nullptr);
    const std::string db = arg_after(params, "-db");
    const bool info = proc == "dbinfox.p";
    text += fx.count("first") ? fx["first"]
                              : info ? "report dbinfox.p " + db : "report: dbuserx.p " + db;
    text += "\n";
    if (info)
      text += (fx.count("record") ? fx["record"] : generated_status_record(t)) + "\n";
    else
      text += generated_user_list(t);
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  if (fx.count("flood")) {
    const std::string block(65536, 'x');
    for (long long left = std::atoll(fx["flood"].c_str()); left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<long long>(left, 65536));
      if (std::fwrite(block.data(), 1, n, stdout) != n) break;
      left -= static_cast<long long>(n);
    }
  }
  std::fflush(stdout);
  if (fx.count("chatter")) {
    // A client that goes on printing after its report.
    const double hold = fx.count("hold") ? std::atof(fx["hold"].c_str()) : 0;
    for (double t = 0; t < hold; t += 0.05) {
      std::printf("%s\n", fx["chatter"].c_str());
      std::fflush(stdout);
      sleep_seconds(0.05);
    }
  } else {
    sleep_for(fx, "hold");
  }
  return exit_status(fx);
}

// A process left running, as a procedure's "sleep 300 &" would leave one:
// it keeps every other descriptor the client has (a guard's lock among them).
void leave_behind(const std::string& pid_path) {
  std::fflush(nullptr);
  const pid_t left = ::fork();
  if (left != 0) {
    // Written here, so that it is there however soon the client ends.
    if (left > 0) append_whole(pid_path, std::to_string(left) + "\n");
    return;
  }
  const int devnull = ::open("/dev/null", O_RDWR);
  ::dup2(devnull, 1);
  ::dup2(devnull, 2);
  sleep_seconds(300);
  ::_exit(0);
}

// What a process of the client's session can do that nothing of its
// ancestry shows: it moves to a process group of its own, and what it starts
// there joins the client's group again a moment later, when the client may
// have ended and the group may have looked empty. `own`: "exit", it ends
// once they are started; "session", it starts them in the client's group
// and then leaves for a session of its own; else it sleeps.
void rejoin_group(const std::string& pid_path, const std::string& own, double after, int depth) {
  std::fflush(nullptr);
  const pid_t group = ::getpgrp();
  if (::fork() != 0) return;
  if (own != "session") ::setpgid(0, 0);
  append_whole(pid_path, std::to_string(::getpid()) + " own\n");
  const int devnull = ::open("/dev/null", O_RDWR);
  ::dup2(devnull, 1);
  ::dup2(devnull, 2);
  // Each level of the chain stays, above the next.
  for (int level = 1; level < depth; ++level) {
    if (::fork() == 0) continue;
    ::close_range(3, ~0U, 0);
    sleep_seconds(300);
    ::_exit(0);
  }
  for (int i = 0; i < 3; ++i) {
    if (::fork() != 0) continue;
    append_whole(pid_path, std::to_string(::getpid()) + " rejoins\n");
    sleep_seconds(after);
    const bool joined = ::setpgid(0, group) == 0;
    append_whole(pid_path, std::to_string(::getpid()) + (joined ? " joined\n" : " refused\n"));
    sleep_seconds(300);
    ::_exit(0);
  }
  if (own == "exit") ::_exit(0);
  if (own == "session") ::setsid();
  // The guard's lock stays with those in the client's group alone.
  ::close_range(3, ~0U, 0);
  sleep_seconds(300);
  ::_exit(0);
}

// Runs `command` with bash -c and waits for it: what it leaves behind is
// the client's, as a wrapper's would be. It gets the standard descriptors
// alone (a guard's lock stays with the client), or with `keep` all of the
// client's.
void run_helper(const std::string& command, bool keep) {
  std::fflush(nullptr);
  const pid_t shell = ::fork();
  if (shell == 0) {
    if (!keep) ::close_range(3, ~0U, 0);
    ::execl("/bin/bash", "bash", "-c", command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  while (shell > 0 && ::waitpid(shell, &status, 0) < 0 && errno == EINTR) {
  }
}

// The line of /proc/self/status that lists the signals this process ignores.
std::string ignored_signals_line() {
  std::istringstream in(file_bytes("/proc/self/status"));
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("SigIgn:", 0) == 0) return line + "\n";
  return "SigIgn: not found\n";
}

// "<n> <inode> <target>" for each open descriptor, as /proc/self/fd names
// them: a file made unnamed has no name of its own there.
std::string open_descriptors() {
  std::string text;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return "/proc/self/fd: not found\n";
  const int own = ::dirfd(d);
  while (const struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.' || std::atoi(e->d_name) == own) continue;
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + e->d_name;
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    const std::string named = n > 0 ? std::string(target, static_cast<size_t>(n)) : "?";
    struct stat st {};
    const std::string inode = ::stat(link.c_str(), &st) == 0 ? std::to_string(st.st_ino) : "?";
    text += std::string(e->d_name) + " " + inode + " " + named + "\n";
  }
  ::closedir(d);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-help")) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  auto fx = read_fixture(std::getenv("PROGRES_FIXTURE"));
  if (fx.count("pid")) append_whole(fx["pid"], std::to_string(::getpid()) + "\n");
  if (fx.count("signals")) append_whole(fx["signals"], ignored_signals_line());
  if (fx.count("fds")) append_whole(fx["fds"], open_descriptors());
  if (fx.count("leave")) leave_behind(fx["leave"]);
  if (fx.count("rejoin"))
    rejoin_group(fx["rejoin"], fx["rejoin_own"],
                 fx.count("rejoin_after") ? std::atof(fx["rejoin_after"].c_str()) : 0.5,
                 fx.count("rejoin_depth") ? std::atoi(fx["rejoin_depth"].c_str()) : 1);
  if (fx.count("helper")) run_helper(fx["helper"], fx["helper_fds"] == "keep");
  if (fx.count("log")) {
    std::string s = "argv";
    for (int i = 0; i < argc; ++i) s += std::string(i ? "\x1f" : "=") + argv[i];
    s += "\n";
    for (char** e = environ; *e; ++e) s += std::string("env=") + *e + "\n";
    append_whole(fx["log"], s);
  }
  if (fx.count("gate")) wait_at_gate(fx["gate"]);
  Params params;
  std::string why;
  if (!expand_parameter_files(Params(argv + 1, argv + argc), params, why)) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 2;
  }
  if (fx.count("password") && arg_after(params, "-P") != fx["password"]) {
    std::fprintf(stderr, "** Userid/Password is incorrect. (710)\n");
    return 1;
  }
  const std::string proc = procedure(params);
  if (proc == "dbstatx2.p") return background_procedure(fx, params);
  if (proc == "dbinfox.p" || proc == "dbuserx.p") return report(proc, fx, params);
  const std::string param = arg_after(params, "-param");
  std::string file = param.substr(0, param.rfind(','));
  say_on_stderr(fx);
  say_on_stdout(fx);
  if (fx.count("delay") && fx["delay"] == "window")
    sleep_seconds(std::atof(param.substr(param.rfind(',') + 1).c_str()));
  else
    sleep_for(fx, "delay");
  std::string rec = fx.count("record") ? fx["record"] : generated_record(fx);
  const bool newline = !fx.count("newline") || fx["newline"] != "no";
  // One write, as the procedure's single output line.
  if (!file.empty() && rec != "none") append_whole(file, newline ? rec + "\n" : rec);
  std::printf("standin client: %s\n", file.c_str());
  return exit_status(fx);
}
