// tqgather2's watcher holds a database's guard after its client has ended,
// while it logs how the client ended: the guard's record names the watcher
// then, so that a pass at that moment sees a sampling that still runs, and
// neither starts another nor replaces the guard.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "e2e_util.h"
#include "gate.h"

namespace {

namespace fs = std::filesystem;

// Waits until `ok` holds, 20 ms at a time; false after `limit_s`.
template <class Ok>
bool wait_until(const Ok& ok, double limit_s = 120) {
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::milliseconds(static_cast<int>(limit_s * 1000));
  while (!ok()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The parent of process `pid`, as /proc/<pid>/stat has it (0: none).
pid_t parent_of(pid_t pid) {
  const std::string stat = e2e::slurp("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  char state = 0;
  int ppid = 0;
  return std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 ? ppid : 0;
}

TEST(WatcherGuard, APassWhileTheWatcherLogsItsClientsEndSaysTheSamplingStillRuns) {
  e2e::Home home;
  home.install_clients_of_both_gatherers();
  e2e::Gate gate(home.path("gate"));
  const std::string fifo = home.path("log.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The log is a FIFO that the test reads only when it will.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  // The client fails: its watcher has lines to log.
  home.write("fixture", "delay=0\nrecord=none\nexit=3\npid=" + home.path("client.pid") + "\nlog=" +
                            home.path("client.log") + "\ngate=" + gate.path() + "\n");
  e2e::Listener l;
  const std::string sec = "127.0.0.2:" + l.word();
  auto ini = [&](const std::string& log) {
    return "[:system:]\nflagdir = " + home.flagdir + "\nlogfile = " + log + "\n[127.0.0.2]\n[" +
           sec + "]\n" + home.client_env("fixture");
  };
  home.write("trelvix.ini", ini(fifo));
  home.write("second.ini", ini(home.path("second.log")));
  const std::string guard = home.flagdir + "/127.0.0.2." + l.word() + ".bg";
  const std::string gather2 = e2e::build("gather/tqgather2");

  auto r = home.run(gather2, "");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(wait_until([&] { return !home.read("client.pid").empty(); }));
  const pid_t client = std::stoi(home.read("client.pid"));
  const pid_t watcher = parent_of(client);
  ASSERT_GT(watcher, 1);
  ASSERT_NE(e2e::slurp("/proc/" + std::to_string(watcher) + "/cmdline").find("tqgather2"),
            std::string::npos);
  struct stat before {};
  ASSERT_EQ(::stat(guard.c_str(), &before), 0);

  // The FIFO full, then the client let go: the watcher's first line waits
  // in its write.
  {
    const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    const std::string filler(4096, 'x');
    while (::write(writer, filler.data(), filler.size()) > 0) {
    }
    ::close(writer);
  }
  ASSERT_TRUE(gate.open());
  const std::string in_write = std::to_string(SYS_write) + " ";
  const std::string syscall_file = "/proc/" + std::to_string(watcher) + "/syscall";
  ASSERT_TRUE(wait_until([&] { return e2e::slurp(syscall_file).rfind(in_write, 0) == 0; }))
      << "the watcher never came to log: " << e2e::slurp(syscall_file);

  r = home.run(gather2, "second.ini");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(e2e::undated(home.read("second.log")),
            std::vector<std::string>{"tqgather2: ERROR: the sampling of [" + sec +
                                     "] started by an earlier pass is still running; not "
                                     "started again"});
  struct stat after {};
  ASSERT_EQ(::stat(guard.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "the guard was replaced";
  EXPECT_EQ(e2e::client_argvs(home.read("client.log")).size(), 1u);

  // Read out, the watcher logs its client's end and lets go of the guard.
  std::string logged;
  char buf[65536];
  bool dropped = false;
  for (int i = 0; i < 2400 && !dropped; ++i) {
    dropped = e2e::lock_dropped(guard, 0.05);
    for (ssize_t n; (n = ::read(reader, buf, sizeof buf)) > 0;) logged.append(buf, n);
  }
  ::close(reader);
  EXPECT_NE(logged.find("tqgather2: ERROR: " + home.path("dlc") + "/bin/_progres -H 127.0.0.2 -S " +
                        l.word() + ":  ( 3 )"),
            std::string::npos)
      << logged.substr(std::min(logged.size(), logged.find_first_not_of('x')));
}

}  // namespace
