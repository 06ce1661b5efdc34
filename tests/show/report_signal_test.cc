// A viewer stopped by the web server in the middle of a live report (SIGTERM
// on a stop, reload or request time-out) takes its report command and the
// database's port lock with it, and ends by that signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "common/proc/proc.h"
#include "tests/show/browser.h"
#include "tests/support/kept_run.h"

namespace tq::show::testing {
namespace {

namespace fs = std::filesystem;

bool within(double seconds, const std::function<bool()>& cond) {
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

bool command_running(const std::string& pattern) {
  tqtest::KeptRun r = tqtest::run_kept({"/usr/bin/pgrep", "-f", pattern});
  return r.exited && r.exit_code == 0;
}

// Starts the viewer for one request, as a web server does, without waiting;
// its output goes to a file, or to `out_fd` when one is given.
pid_t start_viewer(const TestHome& h, const std::string& query, int out_fd = -1) {
  const std::string out = h.dir() + "/page.out";
  std::vector<std::string> env = {"REQUEST_METHOD=GET", "QUERY_STRING=" + query,
                                  "SCRIPT_FILENAME=" + h.program(), "HOME=" + h.dir()};
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (out_fd >= 0) {
      ::dup2(out_fd, 1);
    } else {
      FILE* f = std::freopen(out.c_str(), "w", stdout);
      (void)f;
    }
    std::vector<char*> ev;
    for (auto& e : env) ev.push_back(e.data());
    ev.push_back(nullptr);
    std::string prog = h.program();
    char* av[] = {prog.data(), nullptr};
    ::execve(prog.c_str(), av, ev.data());
    ::_exit(127);
  }
  return pid;
}

// Sends the signal and returns the viewer's wait status.
int stop_viewer(pid_t pid, int sig) {
  ::kill(pid, sig);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return st;
}

std::string first_line(const std::string& path) {
  std::ifstream f(path);
  std::string l;
  std::getline(f, l);
  return l;
}

// A home whose database h1:db1 answers through a stand-in client that
// takes a minute before it prints anything.
void slow_database(const TestHome& h) {
  fs::create_directories(h.dir() + "/dlc/bin");
  fs::copy_file(std::string(TQ_BUILD_DIR) + "/tools/_progres", h.dir() + "/dlc/bin/_progres");
  h.write("fixture", "delay=60\npid=" + h.dir() + "/client.pid\n");
  h.write("trelvix.ini", "[:system:]\nflagdir=" + h.flags() +
                             "\n[:default:]\nENV=<<END\nPROGRES_FIXTURE=" + h.dir() +
                             "/fixture\nDLC=" + h.dir() + "/dlc\nEND\n[h1]\nostype=linux\n"
                             "[h1:db1]\ndbname=sports\n");
}

TEST(ViewerStop, DatabaseReportLeavesNoClientAndNoLock) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    TestHome h("");
    slow_database(h);
    const std::string pidfile = h.dir() + "/client.pid";
    const std::string lock = h.flags() + "/h1.db1.lk";
    pid_t viewer = start_viewer(h, "host=h1&service=db1&page=_dbinfo");
    ASSERT_TRUE(within(20, [&] { return !first_line(pidfile).empty(); })) << strsignal(sig);
    const pid_t client = std::stoi(first_line(pidfile));
    ASSERT_TRUE(fs::exists(lock)) << strsignal(sig);

    const int st = stop_viewer(viewer, sig);
    EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == sig) << strsignal(sig) << " status " << st;
    EXPECT_FALSE(fs::exists(lock)) << strsignal(sig);
    EXPECT_TRUE(within(10, [&] { return process_gone(client); })) << strsignal(sig);
  }
}

// A reader that goes away in the middle of a database report (a CGI run
// piped into "head -c 3000") closes the viewer's output: the client and
// the port lock go as on SIGTERM, and the viewer ends by SIGPIPE.
TEST(ViewerStop, ClosedOutputLeavesNoClientAndNoLock) {
  TestHome h("");
  slow_database(h);
  const std::string pidfile = h.dir() + "/client.pid";
  const std::string lock = h.flags() + "/h1.db1.lk";
  h.write("fixture", "hold=60\npid=" + pidfile +
                         "\nchatter=12,REMC,anna,/dev/pts/3 ws17,Mon Dec 14 08:02:44 2026,30112,5,"
                         "no,3,,,411,,,,\n");
  int out[2];
  // Close-on-exec: the viewer must hold the write end alone (as fd 1).
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  pid_t viewer = start_viewer(h, "host=h1&service=db1&page=_dbulist", out[1]);
  ::close(out[1]);
  std::string got;
  char buf[512];
  while (got.size() < 3000) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  ASSERT_GE(got.size(), 3000u) << got;
  ASSERT_TRUE(fs::exists(lock));
  const pid_t client = std::stoi(first_line(pidfile));
  ::close(out[0]);

  int st = 0;
  ::waitpid(viewer, &st, 0);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGPIPE) << "status " << st;
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_TRUE(within(10, [&] { return process_gone(client); })) << "client " << client;
}

TEST(ViewerStop, HostReportLeavesNoCommand) {
  TestHome h("");
  h.write("trelvix.ini", "[:system:]\nflagdir=" + h.flags() + "\nUNIX_info=yes\n[127.0.0.23]\n"
                         "ostype=linux\nremsh=" + std::string(TQ_SOURCE_DIR) +
                         "/tools/fakeremsh --dir " + h.dir() + "/out\n");
  fs::create_directories(h.dir() + "/out");
  h.write("out/bin_uname_-a", "Linux web1\n");
  // A length unique to this test and run: another run of the suite on the
  // machine has a sleeper of its own.
  const std::string mark = "47.61" + std::to_string(::getpid());
  h.write("out/bin_uname_-a.sleep", mark);
  pid_t viewer = start_viewer(h, "host=127.0.0.23&page=_ps");
  ASSERT_TRUE(within(20, [&] { return command_running("sleep " + mark); }));

  const int st = stop_viewer(viewer, SIGTERM);
  EXPECT_TRUE(WIFSIGNALED(st) && WTERMSIG(st) == SIGTERM) << "status " << st;
  EXPECT_TRUE(within(10, [&] { return !command_running("sleep " + mark); }));
}

// Behind lighttpd: a web server that stops in the middle of a slow report
// ends the viewer with SIGTERM.
TEST(ViewerStop, WebServerStopsDuringAReport) {
  TestHome h("");
  slow_database(h);
  const std::string pidfile = h.dir() + "/client.pid";
  const std::string lock = h.flags() + "/h1.db1.lk";
  auto server = std::make_unique<ViewerServer>(h.dir());
  ASSERT_TRUE(server->started()) << server->start_result().out << server->start_result().err;
  const std::string port = server->base().substr(server->base().rfind(':') + 1);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  const std::string req =
      "GET /trelvix?host=h1&service=db1&page=_dbinfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  ASSERT_TRUE(within(20, [&] { return !first_line(pidfile).empty(); }));
  const pid_t client = std::stoi(first_line(pidfile));
  ASSERT_TRUE(fs::exists(lock));

  server.reset();
  ::close(fd);
  EXPECT_TRUE(within(15, [&] { return !fs::exists(lock); })) << "port lock left behind";
  EXPECT_TRUE(within(10, [&] { return process_gone(client); })) << "client " << client;
}

}  // namespace
}  // namespace tq::show::testing
