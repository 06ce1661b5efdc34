#include "common/net/probe.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <poll.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/config/hostsettings.h"
#include "tests/support/kept_run.h"
#include "tests/support/listener.h"
#include "tests/support/machine.h"
#include "tests/support/own_network.h"

namespace {

using Listener = tqtest::Listener;

TEST(Probe, TimeoutTexts) {
  struct {
    const char* text;
    bool set;
    std::optional<double> want;
  } cases[] = {{"", false, 2.0},  {"0", false, 2.0},          {"3s", true, 3.0},
               {"1.5", true, 1.5}, {"-1", true, std::nullopt}, {"0.0", true, std::nullopt},
               {"abc", true, std::nullopt}, {" 3 ", true, 3.0}};
  for (const auto& c : cases) EXPECT_EQ(tq::parse_timeout(c.text, c.set), c.want) << c.text;
}

// What a gatherer's ping line says is the longest a try may wait: a "tcp"
// try, its connection's whole seconds; a "stream" try connects within as
// many and waits for its echo up to the timeout.
TEST(Probe, GathererTryLimit) {
  struct {
    const char* mode;
    double timeout, want;
  } cases[] = {{"tcp", 1.5, 1}, {"tcp", 2, 2}, {"tcp", 0.5, 0.5}, {"udp", 1.5, 1.5},
               {"stream", 1.5, 1.5}, {"icmp", 0.25, 0.25}};
  for (const auto& c : cases)
    EXPECT_EQ(tq::gatherer_ping_try_limit(c.mode, c.timeout), c.want) << c.mode << " " << c.timeout;
  for (const auto& [timeout, want] : {std::pair{2.5, 2.0}, {1.0, 1.0}, {0.5, 0.5}})
    EXPECT_EQ(tq::gatherer_connect_limit(timeout), want) << timeout;
}

TEST(Probe, PingerSetup) {
  // Words that name no pinger give none, whatever the host.
  for (const char* mode : {"TCP", "tcp ", "ping", ""})
    EXPECT_EQ(tq::ping_host("127.0.0.1", mode, 1, 2), std::nullopt) << mode;
  EXPECT_EQ(tq::ping_host("127.0.0.1", "tcp", 0, 2), std::nullopt);
}

TEST(Probe, TcpPingCountsRefusedAsAnswered) {
  // Nothing listens on the echo port of loopback here: a refusal answers.
  EXPECT_EQ(tq::ping_host("127.0.0.1", "tcp", 1, 2), 1);
  EXPECT_EQ(tq::ping_host("127.0.0.1", "syn", 1, 2), 1);
}

TEST(Probe, UnresolvableHostIsDown) {
  EXPECT_EQ(tq::ping_host("no-such-host.invalid", "tcp", 1, 2), 0);
}

TEST(Probe, PortProbe) {
  Listener l;
  tq::FlagSnapshot snap;
  long now = std::time(nullptr);
  EXPECT_EQ(tq::probe_port("127.0.0.1", std::to_string(l.port), 2, "/nonexistent", snap, now), 1);
  int closed_port = tqtest::unused_port();
  EXPECT_EQ(tq::probe_port("127.0.0.1", std::to_string(closed_port), 1, "/x", snap, now), 0);
  EXPECT_EQ(tq::probe_port("127.0.0.1", "no-such-service-name", 1, "/x", snap, now), std::nullopt);
  EXPECT_EQ(tq::service_port("2500"), 2500);
  // Digits are a port as written; one that cannot exist is down, not unknown.
  for (const char* word : {"0", "65536", "99999999999999999999"})
    EXPECT_EQ(tq::probe_port("127.0.0.1", word, 1, "/x", snap, now), 0) << word;
  EXPECT_EQ(tq::service_port("ssh"), 22);
}

TEST(Probe, Localhost) {
  auto own = tq::own_ipv4();
  EXPECT_TRUE(tq::is_localhost("localhost", own));
  EXPECT_TRUE(tq::is_localhost("localhost.localdomain", std::nullopt));
  // A failed lookup on either side is never this machine.
  EXPECT_FALSE(tq::is_localhost("no-such-host.invalid", std::nullopt));
  EXPECT_FALSE(tq::is_localhost("no-such-host.invalid", own));
  EXPECT_FALSE(tq::is_localhost("127.0.0.9", std::nullopt));
  if (own) {
    EXPECT_TRUE(tq::is_localhost(inet_ntoa(in_addr{htonl(*own)}), own));
  }
}

// Echo services on loopback addresses at port 7, served by a thread of the
// test: UDP echo that passes over the first `drop` datagrams, and TCP echo.
// Binding port 7 needs the superuser; `ok` tells whether every bind worked.
class EchoHosts {
 public:
  void udp(const char* addr, int drop) { add(addr, SOCK_DGRAM, drop); }
  void tcp(const char* addr) { add(addr, SOCK_STREAM, 0); }
  bool ok() const { return ok_; }
  void start() {
    if (::pipe(stop_) != 0) ok_ = false;
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoHosts() {
    if (thread_.joinable()) {
      ::write(stop_[1], "x", 1);
      thread_.join();
      ::close(stop_[0]);
      ::close(stop_[1]);
    }
    for (auto& s : socks_) ::close(s.fd);
  }

 private:
  struct Sock {
    int fd, type, drop;
    bool conn;
  };
  void add(const char* addr, int type, int drop) {
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(7);
    inet_aton(addr, &sa.sin_addr);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        (type == SOCK_STREAM && ::listen(fd, 8) != 0))
      ok_ = false;
    socks_.push_back({fd, type, drop, false});
  }
  void serve() {
    for (;;) {
      std::vector<pollfd> fds{{stop_[0], POLLIN, 0}};
      for (auto& s : socks_) fds.push_back({s.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 5000) <= 0 || fds[0].revents) return;
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        Sock& s = socks_[i - 1];
        char buf[512];
        sockaddr_in from {};
        socklen_t fl = sizeof from;
        if (s.type == SOCK_DGRAM) {
          ssize_t n = ::recvfrom(s.fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl);
          if (n > 0 && s.drop-- <= 0)
            ::sendto(s.fd, buf, n, 0, reinterpret_cast<sockaddr*>(&from), fl);
        } else if (!s.conn) {
          int c = ::accept4(s.fd, nullptr, nullptr, SOCK_CLOEXEC);
          if (c >= 0) socks_.push_back({c, SOCK_STREAM, 0, true});
        } else {
          ssize_t n = ::read(s.fd, buf, sizeof buf);
          if (n > 0) ::write(s.fd, buf, n);
        }
      }
    }
  }
  std::vector<Sock> socks_;
  int stop_[2] = {-1, -1};
  bool ok_ = true;
  std::thread thread_;
};

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

bool raw_sockets_allowed() {
  int fd = ::socket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// What a gatherer's try waits, timed against an echo port that takes no
// connection (its queue full): a "tcp" or "stream" try gives its
// connection up after the whole seconds of the timeout, a "syn" try after
// the timeout itself, as the ping line says. At 1.95 s over three tries
// the whole seconds make 3 s and the timeout 5.85 s: each bound keeps
// nearly 2 s from the other rule's time, whatever a busy machine adds.
TEST(Probe, GathererTriesWaitWhatTheirLineSays) {
  TQ_NEED(tqtest::cannot_bind_privileged_port());
  tqtest::SilentPort silent(inet_addr("127.0.0.41"), 7);
  if (!silent.l.bound) GTEST_SKIP() << "the echo port of 127.0.0.41 is taken";
  const double timeout = 1.95;
  const int tries = 3;
  struct Case {
    const char* mode;
    double per_try;
  };
  const Case cases[] = {{"tcp", 1}, {"stream", 1}, {"syn", timeout}};
  constexpr size_t n = std::size(cases);
  double waited[n] = {};
  std::optional<int> answered[n];
  // The protocol and service lookups are cached on first use, before the
  // threads share them (a refused connection answers at once).
  ASSERT_EQ(tq::ping_host("127.0.0.42", "tcp", timeout, 1), 1);
  std::vector<std::thread> pings;
  for (size_t i = 0; i < n; ++i)
    pings.emplace_back([&, i] {
      const auto start = std::chrono::steady_clock::now();
      answered[i] = tq::ping_host("127.0.0.41", cases[i].mode, timeout, tries);
      waited[i] = seconds_since(start);
    });
  for (auto& t : pings) t.join();
  for (size_t i = 0; i < n; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(answered[i], 0);
    // What the line says each try may wait: the connection's limit.
    EXPECT_EQ(std::string(c.mode) == "stream" ? tq::gatherer_connect_limit(timeout)
                                              : tq::gatherer_ping_try_limit(c.mode, timeout),
              c.per_try);
    EXPECT_GE(waited[i], tries * c.per_try - 0.05);
    if (c.per_try < timeout)
      EXPECT_LT(waited[i], tries * c.per_try + 1.8);  // the whole timeout: 5.85 s
    else
      EXPECT_LT(waited[i], tries * c.per_try + 30);
  }
}

// Each answering address serves one case, so that one case's datagrams
// cannot use up another's dropped ones.
void serve(EchoHosts& echo) {
  echo.udp("127.0.0.21", 0);
  echo.udp("127.0.0.22", 1);
  echo.udp("127.0.0.23", 2);
  echo.udp("127.0.0.24", 3);
  echo.udp("127.0.0.25", 2);
  echo.tcp("127.0.0.21");
}

TEST(ProbeTogether, HostPingsKeepTheirOwnTriesAndAnswers) {
  TQ_NEED(tqtest::cannot_bind_privileged_port());
  {
    EchoHosts probe_only;
    serve(probe_only);
    if (!probe_only.ok()) {
      const std::string& shared = tqtest::no_own_network();
      GTEST_SKIP() << "the echo port of 127.0.0.21 to 127.0.0.25 is taken"
                   << (shared.empty() ? "" : " (" + shared + ")");
    }
  }
  const std::optional<int> icmp = raw_sockets_allowed() ? std::optional<int>(1) : std::nullopt;
  struct Case {
    const char* name;
    tq::PingJob job;
    std::optional<int> want;
  };
  // A whole second a try: an echo thread that a busy machine holds back
  // must still answer within its try.
  const double t = 1.0;
  // Nothing answers UDP at 127.0.0.3x; nothing listens on their TCP echo port.
  const std::vector<Case> cases = {
      {"udp answers the first try", {"127.0.0.21", "udp", t, 3}, 1},
      {"udp answers the second try", {"127.0.0.22", "udp", t, 3}, 2},
      {"udp answers the third try", {"127.0.0.23", "udp", t, 3}, 3},
      {"udp answers too late", {"127.0.0.24", "udp", t, 3}, 0},
      {"udp, two tries", {"127.0.0.25", "udp", t, 2}, 0},
      {"udp silent", {"127.0.0.31", "udp", t, 3}, 0},
      {"udp silent too", {"127.0.0.32", "udp", t, 3}, 0},
      {"udp silent three", {"127.0.0.33", "udp", t, 3}, 0},
      {"udp silent four", {"127.0.0.34", "udp", t, 3}, 0},
      {"tcp accepted", {"127.0.0.21", "tcp", t, 3}, 1},
      {"tcp refused answers", {"127.0.0.31", "tcp", t, 3}, 1},
      {"syn refused answers", {"127.0.0.31", "syn", t, 3}, 1},
      {"stream echoes", {"127.0.0.21", "stream", t, 3}, 1},
      {"stream refused", {"127.0.0.31", "stream", t, 3}, 0},
      {"icmp, or no raw socket", {"127.0.0.31", "icmp", t, 3}, icmp},
      {"unresolvable", {"no-such-host.invalid", "udp", t, 3}, 0},
      {"external makes no try", {"127.0.0.31", "external", t, 3}, 0},
      {"unknown word", {"127.0.0.31", "TCP", t, 3}, std::nullopt},
      {"timeout not positive", {"127.0.0.31", "udp", 0, 3}, std::nullopt},
  };
  std::vector<tq::PingJob> jobs;
  for (const auto& c : cases) jobs.push_back(c.job);
  for (auto style : {tq::ProbeStyle::viewer, tq::ProbeStyle::gatherer}) {
    SCOPED_TRACE(style == tq::ProbeStyle::viewer ? "viewer" : "gatherer");
    EchoHosts echo;
    serve(echo);
    echo.start();
    auto start = std::chrono::steady_clock::now();
    auto got = tq::ping_hosts(jobs, style);
    const double waited = seconds_since(start);
    ASSERT_EQ(got.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
      // A raw socket sees every ICMP message of the machine, and the
      // gatherers' later waits end at the whole second of the try plus the
      // timeout: among the other probes' port-unreachable messages their
      // icmp ping may run out of time. They ping one host at a time.
      if (style == tq::ProbeStyle::gatherer && cases[i].job.mode == "icmp") continue;
      EXPECT_EQ(got[i], cases[i].want) << cases[i].name;
    }
    if (style == tq::ProbeStyle::viewer) {
      // Three silent tries at most, not the sum over the silent hosts (12 s).
      EXPECT_GE(waited, 3 * t - 0.05);
      EXPECT_LT(waited, 3 * t + 6.0);
    }
  }
  // Its own echo request passes its raw socket on loopback too: a whole
  // second keeps the later wait open for the reply.
  EXPECT_EQ(tq::ping_host("127.0.0.31", "icmp", 1, 3), icmp);
}

// Another run of the suite on this machine (here the test above, run again
// while this one serves the same echo ports) finds those ports free and its
// hosts answering as it expects: each run has a network of its own.
TEST(ProbeTogether, AnotherRunBesideKeepsItsOwnEchoPorts) {
  TQ_NEED(tqtest::cannot_bind_privileged_port());
  TQ_NEED(tqtest::no_own_network());
  EchoHosts held;
  serve(held);
  ASSERT_TRUE(held.ok()) << "the echo ports of 127.0.0.21 to 127.0.0.25 in a network of our own";
  held.start();
  tq::RunOptions o;
  o.timeout_s = 300;
  o.stderr_to = tq::ErrRoute::with_output();
  const tqtest::KeptRun other = tqtest::run_kept(
      {"/proc/self/exe", "--gtest_filter=ProbeTogether.HostPingsKeepTheirOwnTriesAndAnswers"}, o);
  // Its lines are shown without gtest's mark of a skip, which CTest would
  // take for this test's own.
  const std::string shown = std::regex_replace(other.output, std::regex("SKIPPED"), "skipped");
  EXPECT_TRUE(other.exited && other.exit_code == 0) << shown;
  EXPECT_EQ(other.output.find("SKIPPED"), std::string::npos) << shown;
  EXPECT_NE(other.output.find("[  PASSED  ] 1 test"), std::string::npos) << shown;
}

TEST(ProbeTogether, ManySilentHostsTakeOneHostsTime) {
  std::vector<tq::PingJob> jobs;
  for (int i = 1; i <= 40; ++i)
    jobs.push_back({"127.0.1." + std::to_string(i), "udp", 0.3, 3});
  auto start = std::chrono::steady_clock::now();
  auto got = tq::ping_hosts(jobs, tq::ProbeStyle::viewer);
  const double waited = seconds_since(start);
  for (const auto& r : got) EXPECT_EQ(r, 0);
  EXPECT_GE(waited, 0.85);
  EXPECT_LT(waited, 4.0);  // one after the other: 36 s
}

TEST(ProbeTogether, PortProbesWithTheLockRule) {
  Listener open;
  tqtest::SilentPort silent1, silent2, silent3;
  const std::string closed = std::to_string(tqtest::unused_port());
  char tmpl[] = "/tmp/tqprobe-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const long now = std::time(nullptr);
  tq::FlagSnapshot snap;
  const std::string stale = dir + "/127.0.0.1." + closed + ".lk";
  { std::ofstream{stale}; }
  snap[stale] = now - 300;
  snap[dir + "/127.0.0.1.5001.lk"] = now - 299;
  snap[dir + "/127.0.0.1.5002.lk"] = now - 10;
  snap[dir + "/127.0.0.1.5002.down"] = now - 9999;
  struct Case {
    const char* name;
    tq::PortJob job;
    std::optional<int> want;
  };
  const double t = 0.5;
  const std::vector<Case> cases = {
      {"accepted", {"127.0.0.1", open.word(), t}, 1},
      {"silent", {"127.0.0.1", silent1.port, t}, 0},
      {"silent too", {"127.0.0.1", silent2.port, t}, 0},
      {"stale lock removed, then refused", {"127.0.0.1", closed, t}, 0},
      {"silent three", {"127.0.0.1", silent3.port, t}, 0},
      {"fresh lock", {"127.0.0.1", "5001", t}, 1},
      {"fresh lock and marker", {"127.0.0.1", "5002", 0}, 0},
      {"unresolvable", {"no-such-host.invalid", open.word(), t}, 0},
      {"no such port", {"127.0.0.1", "65536", t}, 0},
      {"unknown service", {"127.0.0.1", "no-such-service-word", t}, std::nullopt},
      {"timeout not positive", {"127.0.0.1", open.word(), 0}, std::nullopt},
  };
  std::vector<tq::PortJob> jobs;
  for (const auto& c : cases) jobs.push_back(c.job);
  auto start = std::chrono::steady_clock::now();
  auto got = tq::probe_ports(jobs, dir, snap, now, tq::ProbeStyle::viewer);
  const double waited = seconds_since(start);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(got[i], cases[i].want) << cases[i].name;
  EXPECT_EQ(snap[stale], 0);
  EXPECT_FALSE(std::filesystem::exists(stale));
  EXPECT_GE(waited, t - 0.05);
  EXPECT_LT(waited, t + 0.8);  // one timeout, not three
  std::filesystem::remove_all(dir);
}

// Name lookups of this test binary, counted on their way to the resolver:
// of "localhost", and of the names "<n>.fake.test", which the resolver is
// asked as 127.0.0.<n> so that they answer at once.
std::atomic<int> lookups{0};
std::atomic<int> fake_lookups{0};

TEST(ProbeTogether, OneNameLookupPerProbe) {
  // "localhost" goes to the resolver; nothing answers its UDP echo port.
  lookups = 0;
  EXPECT_EQ(tq::ping_hosts({{"localhost", "udp", 0.1, 3}}, tq::ProbeStyle::viewer)[0], 0);
  EXPECT_EQ(lookups, 1);
  lookups = 0;
  EXPECT_EQ(tq::ping_host("localhost", "udp", 0.1, 3), 0);
  EXPECT_EQ(lookups, 3);  // the gatherers look up every try
}

// Thread starts of which every `every`th fails, `failures` times, as a
// per-user task limit makes them fail; the others start as usual.
std::atomic<int> failures{0};
std::atomic<int> starts{0};
int every = 1;
int failing_start(pthread_t* t, const pthread_attr_t* a, void* (*f)(void*), void* arg) {
  if (failures > 0 && ++starts % every == 0) {
    --failures;
    return EAGAIN;
  }
  return pthread_create(t, a, f, arg);
}

// The names reported unknown, with the errno of a thread that could not
// be started (0: no answer in time).
std::vector<std::pair<std::string, int>> unknowns;
void note_unknown(const std::string& name, double, int no_thread) {
  unknowns.emplace_back(name, no_thread);
}

// A lookup whose thread cannot be started is started again until it can;
// where none can be had before the deadline the name is unknown, said once
// with the reason, and was never looked up without a deadline meanwhile.
TEST(ProbeLookups, ThreadThatCannotStartIsStartedAgainWithinTheDeadline) {
  tq::limit_lookups(1, &note_unknown);
  tq::g_start_thread = &failing_start;
  unknowns.clear();
  failures = 5;
  fake_lookups = 0;
  EXPECT_EQ(tq::resolve_ipv4("9.fake.test"), 0x7f000009u);
  EXPECT_EQ(fake_lookups, 1);
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(unknowns.empty());

  // A name given up stays so for the process: each run gives up its own.
  static int run = 0;
  const std::string name = std::to_string(200 + run++ % 50) + ".fake.test";
  failures = 1 << 30;
  fake_lookups = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tq::resolve_ipv4(name), std::nullopt);
  const double waited = seconds_since(start);
  EXPECT_GE(waited, 0.95);
  EXPECT_LT(waited, 30);
  EXPECT_EQ(fake_lookups, 0);
  EXPECT_EQ(unknowns, (std::vector<std::pair<std::string, int>>{{name, EAGAIN}}));
  // Given up: the pass's next try of the name waits and says no more.
  EXPECT_EQ(tq::resolve_ipv4(name), std::nullopt);
  EXPECT_EQ(unknowns.size(), 1u);
  EXPECT_EQ(tq::no_thread_warning("10.fake.test", EAGAIN),
            "WARNING: could not look up 10.fake.test: no thread could be started "
            "(Resource temporarily unavailable)");
  failures = 0;
  tq::g_start_thread = &pthread_create;
  tq::limit_lookups(30);
}

// A page's names, started together by threads that start more threads:
// where some starts fail on the way every name is still looked up once and
// answered; where none can be had, each name is unknown with the reason.
// In a child process: remembering names cannot be undone. The child starts
// from counts of its own, and its names are looked up by no other test: a
// name given up once stays unknown, unreported, for the whole process.
TEST(ProbeLookups, PageNamesWhenThreadsRunOut) {
  const struct {
    int failures, every;
    bool answered;
  } cases[] = {{3, 1, true}, {8, 3, true}, {1 << 30, 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.failures) + " every " + std::to_string(c.every));
    EXPECT_EXIT(
        {
          tq::remember_names(3, &note_unknown);
          tq::g_start_thread = &failing_start;
          failures = c.failures;
          every = c.every;
          starts = 0;
          fake_lookups = 0;
          unknowns.clear();
          std::vector<std::string> names;
          for (int n = 101; n <= 130; ++n) names.push_back(std::to_string(n) + ".fake.test");
          tq::resolve_together(names);
          bool ok = true;
          for (int n = 101; n <= 130; ++n) {
            const auto ip = tq::resolve_ipv4(names[n - 101]);
            ok = ok && (c.answered ? ip == 0x7f000000u + n : ip == std::nullopt);
          }
          if (c.answered) {
            ok = ok && fake_lookups == 30 && unknowns.empty();
          } else {
            ok = ok && fake_lookups == 0 && unknowns.size() == 30;
            for (const auto& u : unknowns) ok = ok && u.second == EAGAIN;
          }
          std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace

extern "C" int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                           struct addrinfo** res) {
  using Fn = int (*)(const char*, const char*, const struct addrinfo*, struct addrinfo**);
  static Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "getaddrinfo"));
  const std::string name = node ? node : "";
  if (name == "localhost") ++lookups;
  const std::string fake = ".fake.test";
  if (name.size() > fake.size() && name.ends_with(fake)) {
    ++fake_lookups;
    const std::string ip = "127.0.0." + name.substr(0, name.size() - fake.size());
    return real(ip.c_str(), service, hints, res);
  }
  return real(node, service, hints, res);
}
