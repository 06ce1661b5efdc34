// Gatherer pass cost: a -no-rrd-update pass of tqgather over 200 loopback
// hosts with 2 database services each (stand-in client), reporting the
// gatherer's own CPU per host with its children excluded, and the cost of
// reading and scanning that configuration.
//
//   bench_gather_pass <build-dir> [hosts] [ostype remsh]
// With an OS type and a remote shell (the fake one under tools/), every host
// is also sampled through the collectors.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "common/config/config.h"

namespace fs = std::filesystem;

static int listener(int& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa {};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::listen(fd, 1024);
  socklen_t len = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  port = ntohs(sa.sin_port);
  return fd;
}

// On-CPU time of a process that has exited but is not yet reaped, in ns.
static long long own_cpu_ns(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/schedstat");
  long long ns = -1;
  in >> ns;
  return ns;
}

struct Pass {
  int status = -1;
  double wall = 0;
  long long ns = 0;
};

static Pass run_pass(const std::string& build, const std::string& home) {
  Pass p;
  auto w0 = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    if (::chdir(home.c_str()) != 0) _exit(126);
    setenv("TRELVIX", home.c_str(), 1);
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    execl((build + "/gather/tqgather").c_str(), "tqgather", "-no-rrd-update", (char*)nullptr);
    _exit(127);
  }
  siginfo_t si {};
  waitid(P_PID, pid, &si, WEXITED | WNOWAIT);
  p.ns = own_cpu_ns(pid);
  int status = 0;
  waitpid(pid, &status, 0);
  // A pass ended by a signal failed as well: 128 + the signal, as a shell says it.
  p.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  p.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  return p;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <build-dir> [hosts] [ostype remsh]\n", argv[0]);
    return 2;
  }
  std::string build = fs::absolute(argv[1]);
  int hosts = argc > 2 ? std::atoi(argv[2]) : 200;
  std::string ostype = argc > 4 ? argv[3] : "";
  std::string remsh = argc > 4 ? argv[4] : "";

  char tmpl[] = "/tmp/tqbenchXXXXXX";
  std::string home = mkdtemp(tmpl);
  fs::create_directories(home + "/dlc/bin");
  fs::create_directories(home + "/pro");
  fs::create_symlink(build + "/tools/_progres", home + "/dlc/bin/_progres");
  std::ofstream(home + "/pro/dbstatx.p") << "\n";
  std::ofstream(home + "/fixture") << "record=none\n";
  int p1, p2;
  const int l1 = listener(p1), l2 = listener(p2);  // held open for the whole run
  // Each probe's connection taken and closed: a queue that fills (two
  // probes a host and pass) would leave the later hosts' ports unanswered,
  // and a pass would time their probes out instead of sampling them.
  std::thread([l1, l2] {
    pollfd fds[2] = {{l1, POLLIN, 0}, {l2, POLLIN, 0}};
    while (::poll(fds, 2, -1) > 0)
      for (const pollfd& f : fds)
        if (f.revents & POLLIN) ::close(::accept(f.fd, nullptr, nullptr));
  }).detach();

  std::ostringstream ini;
  ini << "[:system:]\nflagdir = " << home << "/flags\n"
      << "[:default:]\nENV = <<EOT\nPATH=/usr/bin:/bin\nDLC=" << home << "/dlc\nPROGRES_FIXTURE="
      << home << "/fixture\nEOT\n";
  if (!ostype.empty()) ini << "ostype = " << ostype << "\nremsh = " << remsh << "\ninterval = 2\n";
  for (int i = 0; i < hosts; ++i) {
    std::string h = "127.0." + std::to_string(2 + i / 250) + "." + std::to_string(2 + i % 250);
    ini << "[" << h << "]\n[" << h << ":" << p1 << "]\ndbname = db" << i << "\n[" << h << ":" << p2
        << "]\n";
  }
  std::string text = ini.str();
  std::ofstream(home + "/trelvix.ini") << text;

  // Reading and scanning, in this process.
  auto t0 = std::chrono::steady_clock::now();
  const int reps = 20;
  for (int i = 0; i < reps; ++i) {
    auto r = tq::read_config_file(home + "/trelvix.ini");
    auto s = tq::scan_sections(*r.config);
    if (s.hosts.size() != static_cast<size_t>(hosts)) std::abort();
  }
  double read_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() /
      reps;

  // The first pass of a month also makes the directories and month files;
  // the second is the steady state that every later pass repeats.
  Pass first = run_pass(build, home), steady = run_pass(build, home);

  std::printf("configuration: %d hosts, %d database services, %zu bytes\n", hosts, 2 * hosts,
              text.size());
  std::printf("read + scan:   %.2f ms (target < 20 ms)\n", read_ms);
  for (const auto& [name, p] : {std::pair{"first pass", first}, std::pair{"steady pass", steady}}) {
    std::printf("%-12s   exit %d, %.2f s wall, gatherer CPU %.1f ms = %.3f ms per host "
                "(target < 2 ms), children excluded\n",
                name, p.status, p.wall, p.ns / 1e6, p.ns / 1e6 / hosts);
  }
  std::string log = home + "/trelvix.log";
  if (fs::exists(log) && fs::file_size(log) > 0)
    std::printf("log: %ju bytes (see %s)\n", static_cast<uintmax_t>(fs::file_size(log)), log.c_str());
  else
    fs::remove_all(home);
  if (first.status != 0 || steady.status != 0) {
    std::printf("FAILED: a pass did not end with status 0\n");
    return 1;
  }
  return 0;
}
