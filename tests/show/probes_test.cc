/*
 * Checks how the viewer judges ports and hosts, either by connecting or by lock and marker files
 * that stand in for a connection. The fixture fills the shared viewer() object with a private flag
 * directory, an empty snapshot of flag files and a small configuration, which the probe functions
 * then consult. That object outlives a test, so SetUp replaces these parts each time.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <vector>
#include <filesystem>
#include <fstream>

#include "common/config/config.h"
#include "show/probes.h"
#include "show/viewer.h"
#include "tests/support/listener.h"

namespace tq::show {
namespace {

namespace fs = std::filesystem;

// A listening socket on 127.0.0.1 and a port that nobody listens on.
struct Ports {
  // Has to come before listener and open, which are initialised from it in order of declaration.
  tqtest::Listener l{htonl(INADDR_LOOPBACK), 4};
  int listener = l.fd;
  std::string open = l.word();
  std::string closed = std::to_string(tqtest::unused_port());
};

class Probes : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tqshow-probe-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    Viewer& v = viewer();
    v.flagdir = dir_;
    // Leaves a snapshot that is there but empty, so no flag file counts until a test enters its
    // path.
    v.exists.emplace();
    // HostPing needs the four named sections, whose pingmode or timeout gives no usable ping; port
    // 7 has a negative timeout for PortLockRule.
    ReadResult r = parse_config_text(
        "[127.0.0.1]\n[127.0.0.1:" + ports_.closed + "]\ntimeout=0.5\n"
        "[bad]\npingmode=TCP\n[ext]\npingmode=external\n[zero]\ntimeout=0.0\n"
        "[word]\ntimeout=soon\n[127.0.0.1:7]\ntimeout=-1\n",
        "t.ini");
    ASSERT_TRUE(r.config);
    v.ini = *r.config;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string lock(const std::string& port) { return dir_ + "/127.0.0.1." + port + ".lk"; }
  std::string marker(const std::string& port) { return dir_ + "/127.0.0.1." + port + ".down"; }
  void touch(const std::string& p) { std::ofstream{p}; }

  Ports ports_;
  std::string dir_;
};

// A lock younger than 300 seconds settles the state without a connection: 1, or 0 with a marker.
// So a closed port gives 1 under a lock of 298 seconds but 0 at 300, and an unknown service gives
// 1 with a fresh lock but -1 without.
TEST_F(Probes, PortLockRule) {
  struct Case {
    const char* name;
    long lock_age;  // -1: no lock in the snapshot
    bool marker;
    std::string port;
    int want;
  };
  const Case cases[] = {
      {"open port", -1, false, ports_.open, 1},
      {"closed port", -1, false, ports_.closed, 0},
      {"marker without lock is ignored", -1, true, ports_.open, 1},
      // 298: a second that ticks before the probe reads the clock leaves
      // it fresh still.
      {"fresh lock", 298, false, ports_.closed, 1},
      {"fresh lock and marker", 298, true, ports_.open, 0},
      {"lock from the future", -100, false, ports_.closed, 1},
      {"fresh lock, unknown service", 10, false, "no-such-service-word", 1},
      {"stale lock is probed", 300, false, ports_.closed, 0},
      {"unknown service", -1, false, "no-such-service-word", -1},
      {"timeout not positive", -1, false, "7", -1},
  };
  for (const auto& c : cases) {
    Viewer& v = viewer();
    v.exists.emplace();
    const long now = static_cast<long>(std::time(nullptr));
    if (c.lock_age != -1) {
      touch(lock(c.port));
      (*v.exists)[lock(c.port)] = now - c.lock_age;
    }
    // The marker needs no file on disk, and its 5000 seconds do not make it stale as they would a
    // lock.
    if (c.marker) (*v.exists)[marker(c.port)] = now - 5000;
    EXPECT_EQ(port_state_of("127.0.0.1", c.port), c.want) << c.name;
    // Probing past a stale lock also clears it, on disk and in the snapshot.
    if (c.lock_age >= 300) {
      EXPECT_FALSE(fs::exists(lock(c.port))) << c.name;
      EXPECT_EQ((*v.exists)[lock(c.port)], 0) << c.name;
    }
    fs::remove(lock(c.port));
  }
}

TEST_F(Probes, PortProbeWaitsTheWholeTimeoutFromItsStart) {
  tqtest::SilentPort silent;
  ReadResult r = parse_config_text("[127.0.0.1]\n[127.0.0.1:" + silent.port + "]\ntimeout=1.5\n",
                                   "t.ini");
  ASSERT_TRUE(r.config);
  viewer().ini = *r.config;
  viewer().exists.emplace();
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(port_state_of("127.0.0.1", silent.port), 0);
  double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Neither cut to the whole second in which it began nor to whole seconds.
  EXPECT_GE(waited, 1.4);
  // A timeout cut to 1 second would miss the lower bound; this one leaves a second for a slow
  // machine.
  EXPECT_LT(waited, 2.5);
}

TEST_F(Probes, LockAndUnlock) {
  Viewer& v = viewer();
  lock_port("127.0.0.1", "5000");
  EXPECT_TRUE(fs::is_regular_file(lock("5000")));
  EXPECT_NEAR((*v.exists)[lock("5000")], std::time(nullptr), 2);
  EXPECT_EQ(port_state_of("127.0.0.1", "5000"), 1);  // the lock stands in for the probe
  unlock_port("127.0.0.1", "5000");
  EXPECT_FALSE(fs::exists(lock("5000")));
  EXPECT_EQ((*v.exists)[lock("5000")], 0);

  // A lock that is on disk but not in the snapshot is left alone.
  touch(lock("6000"));
  unlock_port("127.0.0.1", "6000");
  EXPECT_TRUE(fs::exists(lock("6000")));
}

TEST_F(Probes, LockFailuresEndTheProgram) {
  // A lock path that is a symbolic link is never followed.
  fs::create_symlink(dir_ + "/elsewhere", lock("5000"));
  // The pattern may match anywhere in the child's error output, so it can stop before the owner's
  // name.
  EXPECT_EXIT(lock_port("127.0.0.1", "5000"), ::testing::ExitedWithCode(1),
              "tqshow: ERROR: refusing " + lock("5000") + ": a symbolic link owned by ");
  // Creating the lock through the dangling link would have made this file.
  EXPECT_FALSE(fs::exists(dir_ + "/elsewhere"));
  viewer().flagdir = dir_ + "/missing";
  EXPECT_EXIT(lock_port("127.0.0.1", "5000"), ::testing::ExitedWithCode(1),
              "could not create lock file .*/missing/127.0.0.1.5000.lk: No such file or directory");
}

TEST_F(Probes, HostPing) {
  EXPECT_EQ(ping_state_of("127.0.0.1"), 2);  // a refused echo port still answers
  EXPECT_EQ(ping_state_of("bad"), -1);
  EXPECT_EQ(ping_state_of("ext"), -1);
  EXPECT_EQ(ping_state_of("zero"), -1);
  EXPECT_EQ(ping_state_of("word"), -1);
}

TEST_F(Probes, Localhost) {
  EXPECT_TRUE(localhost("localhost"));
  EXPECT_TRUE(localhost("localhost.localdomain"));
  // The .invalid ending is reserved, so no real host can bear this name.
  EXPECT_FALSE(localhost("no-such-host.invalid"));
}

}  // namespace
}  // namespace tq::show
