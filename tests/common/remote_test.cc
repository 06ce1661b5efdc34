#include <gtest/gtest.h>

#include "common/remote.h"

namespace {

struct PrefixCase {
  const char* remsh;
  const char* dflt;  // "rsh" as the gatherer, "" as the viewer
  const char* user;
  const char* host;
  const char* env;
  bool is_local;
  std::vector<std::string> words;  // expected; unused when refused
  const char* text;
  const char* error_key;           // nullptr: accepted
  bool remote = false;
};

TEST(RemotePrefix, WordsTextAndRefusals) {
  const PrefixCase cases[] = {
      {"rsh", "rsh", "", "web1", "", false, {"rsh", "web1"}, "rsh web1 ", nullptr, true},
      {"rsh", "rsh", "0", "web1", "", false, {"rsh", "web1"}, "rsh web1 ", nullptr, true},
      {"", "rsh", "", "web1", "", false, {"rsh", "web1"}, "rsh web1 ", nullptr, true},
      {"", "", "ops", "web1", "", false, {}, "", nullptr},
      {"-", "rsh", "ops", "web1", "", false, {}, "", nullptr},
      {"ssh", "rsh", "ops", "web1", "", true, {}, "", nullptr},
      {"ssh -q -o BatchMode=yes", "rsh", "ops", "web1", "", false,
       {"ssh", "-q", "-o", "BatchMode=yes", "ops@web1"}, "ssh -q -o BatchMode=yes ops@web1 ", nullptr, true},
      // Quotes keep an option value whole.
      {"ssh -o \"ConnectTimeout 5\"", "rsh", "", "web1", "", false,
       {"ssh", "-o", "ConnectTimeout 5", "web1"}, "ssh -o \"ConnectTimeout 5\" web1 ", nullptr, true},
      {"ssh -o 'ConnectTimeout 5'", "", "", "web1", "LANG='de DE'", false,
       {"ssh", "-o", "ConnectTimeout 5", "web1", "LANG=de DE"},
       "ssh -o 'ConnectTimeout 5' web1 LANG='de DE'", nullptr, true},
      {"rsh", "rsh", "", "web1", "LANG=C TZ=UTC", false, {"rsh", "web1", "LANG=C", "TZ=UTC"},
       "rsh web1 LANG=C TZ=UTC", nullptr, true},
      {"-", "rsh", "", "web1", "LANG=C", false, {"LANG=C"}, "LANG=C", nullptr},
      // Shell syntax stays words: nothing local ever interprets it.
      {"-", "rsh", "", "web1", "X=1; touch /tmp/x $HOME", false, {"X=1;", "touch", "/tmp/x", "$HOME"},
       "X=1; touch /tmp/x $HOME", nullptr},
      // A user or host word that the remote shell would take for an option
      // or another user.
      {"ssh", "rsh", "-oProxyCommand=touch pwned", "web1", "", false, {}, "", "remuser"},
      {"ssh", "rsh", "-l", "web1", "", false, {}, "", "remuser"},
      {"ssh", "rsh", "ops web2", "web1", "", false, {}, "", "remuser"},
      {"ssh", "rsh", "ops\tx", "web1", "", false, {}, "", "remuser"},
      {"ssh", "rsh", "root@web2", "web1", "", false, {}, "", "remuser"},
      {"ssh", "rsh", "", "-oProxyCommand=x", "", false, {}, "", "host"},
      {"ssh", "rsh", "ops", "web1 web2", "", false, {}, "", "host"},
      {"ssh", "rsh", "", "root@web1", "", false, {}, "", "host"},
      // A local host runs no remote shell, so its user and name do not matter.
      {"-", "rsh", "-oX", "-h", "", false, {}, "", nullptr},
      {"ssh -o 'open", "rsh", "", "web1", "", false, {}, "", "remsh"},
      {"''", "rsh", "", "web1", "", false, {}, "", "remsh"},
      {"ssh", "rsh", "", "web1", "A=\"open", false, {}, "", "remenv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.remsh) + "|" + c.dflt + "|" + c.user + "|" + c.host + "|" + c.env);
    bool local = c.is_local;
    auto r = tq::remote_prefix(c.remsh, c.dflt, c.user, c.host, c.env, [local] { return local; });
    if (c.error_key) {
      EXPECT_FALSE(r.ok());
      EXPECT_EQ(r.error.rfind(c.error_key, 0), 0u) << r.error;
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.prefix.words, c.words);
    EXPECT_EQ(r.prefix.text, c.text);
    EXPECT_EQ(r.prefix.remote, c.remote);
  }
}

TEST(RemotePrefix, LocalTestAskedOnlyForARemoteShell) {
  const struct {
    const char* remsh;
    const char* dflt;
    bool asked;
  } cases[] = {{"-", "rsh", false}, {"", "", false}, {"", "rsh", true}, {"ssh", "", true}};
  for (const auto& c : cases) {
    bool asked = false;
    tq::remote_prefix(c.remsh, c.dflt, "", "web1", "", [&] { return asked = true; });
    EXPECT_EQ(asked, c.asked) << c.remsh << "|" << c.dflt;
  }
}

TEST(RemotePrefix, ArgvBehindThePrefix) {
  const std::vector<std::string> cmd = {"/usr/bin/uptime"};
  const struct {
    const char* remsh;
    const char* env;
    std::vector<std::string> argv;
  } cases[] = {
      {"-", "", {"/usr/bin/uptime"}},
      {"-", "LANG=C", {"/usr/bin/env", "LANG=C", "/usr/bin/uptime"}},
      {"-", "nice -n 5", {"nice", "-n", "5", "/usr/bin/uptime"}},
      // Remote assignments go to the remote side as they are.
      {"rsh", "LANG=C", {"rsh", "web1", "LANG=C", "/usr/bin/uptime"}},
  };
  for (const auto& c : cases) {
    auto r = tq::remote_prefix(c.remsh, "rsh", "", "web1", c.env, nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(tq::prefixed_argv(r.prefix, cmd), c.argv) << c.remsh << "|" << c.env;
  }
}

}  // namespace
