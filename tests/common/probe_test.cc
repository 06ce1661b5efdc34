#include "common/probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <ctime>

#include "tests/support/listener.h"

namespace {

using Listener = tqtest::Listener;

TEST(Probe, TimeoutTexts) {
  struct {
    const char* text;
    bool set;
    std::optional<double> want;
  } cases[] = {{"", false, 2.0},  {"0", false, 2.0},          {"3s", true, 3.0},
               {"1.5", true, 1.5}, {"-1", true, std::nullopt}, {"0.0", true, std::nullopt},
               {"abc", true, std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(tq::parse_timeout(c.text, c.set), c.want) << c.text;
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
  EXPECT_EQ(tq::connect_port("no-such-host.invalid", 80, 1), 0);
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

}  // namespace
