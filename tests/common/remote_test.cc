/*
 * Tables of cases pin down how a remote shell command, a user, a host and environment words become
 * the prefix of a command. One call builds the prefix as separate words and as text, or refuses
 * with an error; a second puts the words before a command's argv. The cases share no state, and
 * whether the host is local comes from a callback, so no case depends on the machine's own name.
 */
#include <gtest/gtest.h>

#include "common/proc/remote.h"

namespace {

struct PrefixCase {
  const char* remsh;
  const char* user;
  const char* host;
  const char* env;
  // The answer the callback gives; true empties the prefix even where a remote shell is set.
  bool is_local;
  std::vector<std::string> words;  // expected; unused when refused
  // Keeps the quotes that `words` loses: LANG='de DE' stays so here but is the one word LANG=de DE
  // there. With a remote shell and no environment it ends in a blank, as in "rsh web1 ".
  const char* text;
  const char* error_key;           // nullptr: accepted
  // Rows that leave this out expect a local prefix; for refused rows it is not compared.
  bool remote = false;
};

TEST(RemotePrefix, WordsTextAndRefusals) {
  const PrefixCase cases[] = {
      {"rsh", "", "web1", "", false, {"rsh", "web1"}, "rsh web1 ", nullptr, true},
      {"", "ops", "web1", "", false, {}, "", nullptr},
      {"-", "ops", "web1", "", false, {}, "", nullptr},
      {"ssh", "ops", "web1", "", true, {}, "", nullptr},
      {"ssh -q -o BatchMode=yes", "ops", "web1", "", false,
       {"ssh", "-q", "-o", "BatchMode=yes", "ops@web1"}, "ssh -q -o BatchMode=yes ops@web1 ", nullptr, true},
      // Quotes keep an option value whole.
      {"ssh -o \"ConnectTimeout 5\"", "", "web1", "", false,
       {"ssh", "-o", "ConnectTimeout 5", "web1"}, "ssh -o \"ConnectTimeout 5\" web1 ", nullptr, true},
      {"ssh -o 'ConnectTimeout 5'", "", "web1", "LANG='de DE'", false,
       {"ssh", "-o", "ConnectTimeout 5", "web1", "LANG=de DE"},
       "ssh -o 'ConnectTimeout 5' web1 LANG='de DE'", nullptr, true},
      {"rsh", "", "web1", "LANG=C TZ=UTC", false, {"rsh", "web1", "LANG=C", "TZ=UTC"},
       "rsh web1 LANG=C TZ=UTC", nullptr, true},
      {"-", "", "web1", "LANG=C", false, {"LANG=C"}, "LANG=C", nullptr},
      // Shell syntax stays words: nothing local ever interprets it.
      {"-", "", "web1", "X=1; touch /tmp/x $HOME", false, {"X=1;", "touch", "/tmp/x", "$HOME"},
       "X=1; touch /tmp/x $HOME", nullptr},
      // A user or host word that the remote shell would take for an option
      // or another user.
      {"ssh", "-oProxyCommand=touch pwned", "web1", "", false, {}, "", "remuser"},
      {"ssh", "-l", "web1", "", false, {}, "", "remuser"},
      {"ssh", "ops web2", "web1", "", false, {}, "", "remuser"},
      {"ssh", "ops\tx", "web1", "", false, {}, "", "remuser"},
      {"ssh", "root@web2", "web1", "", false, {}, "", "remuser"},
      {"ssh", "", "-oProxyCommand=x", "", false, {}, "", "host"},
      {"ssh", "ops", "web1 web2", "", false, {}, "", "host"},
      {"ssh", "", "root@web1", "", false, {}, "", "host"},
      // A local host runs no remote shell, so its user and name do not matter.
      {"-", "-oX", "-h", "", false, {}, "", nullptr},
      {"ssh -o 'open", "", "web1", "", false, {}, "", "remsh"},
      {"''", "", "web1", "", false, {}, "", "remsh"},
      {"ssh", "", "web1", "A=\"open", false, {}, "", "remenv"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.remsh) + "|" + c.user + "|" + c.host + "|" + c.env);
    bool local = c.is_local;
    auto r = tq::remote_prefix(c.remsh, c.user, c.host, c.env, [local] { return local; });
    if (c.error_key) {
      EXPECT_FALSE(r.ok());
      // The key must open the message, not merely occur in it: rfind from position 0 matches
      // nowhere else.
      EXPECT_EQ(r.error.rfind(c.error_key, 0), 0u) << r.error;
      continue;
    }
    // A failure here ends the whole test, so the rows after it go unchecked.
    ASSERT_TRUE(r.ok()) << r.error;
    EXPECT_EQ(r.prefix.words, c.words);
    EXPECT_EQ(r.prefix.text, c.text);
    EXPECT_EQ(r.prefix.remote, c.remote);
  }
}

TEST(RemotePrefix, LocalTestAskedOnlyForARemoteShell) {
  const struct {
    const char* remsh;
    bool asked;
  } cases[] = {{"-", false}, {"", false}, {"ssh", true}};
  for (const auto& c : cases) {
    bool asked = false;
    // The assignment both records the call and answers "local"; the prefix itself is not looked
    // at.
    tq::remote_prefix(c.remsh, "", "web1", "", [&] { return asked = true; });
    EXPECT_EQ(asked, c.asked) << c.remsh;
  }
}

// A local command starts without a shell to read assignments, so LANG=C in front brings in
// /usr/bin/env, while "nice -n 5" already starts with a program and gets nothing added.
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
    // With no callback the host counts as remote: the rsh row still expects web1 in its argv.
    auto r = tq::remote_prefix(c.remsh, "", "web1", c.env, nullptr);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(tq::prefixed_argv(r.prefix, cmd), c.argv) << c.remsh << "|" << c.env;
  }
}

}  // namespace
