#include <gtest/gtest.h>

#include "common/log.h"
#include "common/names.h"
#include "common/numbers.h"
#include "common/proc.h"

namespace {

TEST(Names, ValidNames) {
  for (const char* ok : {"web01", "a", "10.0.0.1", "db_1-x", "A.b"}) EXPECT_TRUE(tq::valid_name(ok)) << ok;
  for (const char* bad : {"", ".x", "-x", "_x", "a b", "a/b", "..", "a:b", "x\n", "<a>"})
    EXPECT_FALSE(tq::valid_name(bad)) << bad;
}

TEST(Names, SplitListAndItems) {
  EXPECT_EQ(tq::split_list(" eth0, eth1;;lo\t,"),
            (std::vector<std::string>{"eth0", "eth1", "lo"}));
  EXPECT_TRUE(tq::split_list(" ,; ").empty());
  for (const char* bad : {"a/b", "a=b", "a:b", ".", ".."}) EXPECT_FALSE(tq::valid_interface(bad));
  EXPECT_TRUE(tq::valid_interface("enp0s31f6.1234"));
  for (const char* bad : {"var", "/var/../etc", "/a,b", "/..", ""}) EXPECT_FALSE(tq::valid_mount(bad));
  EXPECT_TRUE(tq::valid_mount("/"));
  EXPECT_TRUE(tq::valid_mount("/var/log"));
  EXPECT_EQ(tq::mount_to_target_part("/var/log"), "%var%log");
  EXPECT_EQ(tq::target_part_to_mount("%var%log"), "/var/log");
}

TEST(Proc, SplitWords) {
  struct {
    const char* text;
    bool ok;
    std::vector<std::string> words;
  } cases[] = {
      {"-U me -P 'pa ss'", true, {"-U", "me", "-P", "pa ss"}},
      {"a\\ b \"c \\\"d\\\"\" $HOME", true, {"a b", "c \"d\"", "$HOME"}},
      {"x;rm -rf /", true, {"x;rm", "-rf", "/"}},
      {"`id` $(id)", true, {"`id`", "$(id)"}},
      {"''", true, {""}},
      {"", true, {}},
      {"'open", false, {}},
      {"\"open", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> w;
    EXPECT_EQ(tq::split_words(c.text, w), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(w, c.words) << c.text;
  }
}

TEST(Proc, RunCommandOutputStatusAndTimeout) {
  auto r = tq::run_command({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"},
                           {.merge_stderr = true});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.output, "out\nerr\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(tq::Log::get().last_command.exit_code, 3);

  auto stdin_null = tq::run_command({"/bin/cat"});
  EXPECT_EQ(stdin_null.output, "");
  EXPECT_TRUE(stdin_null.exited);

  auto missing = tq::run_command({"/no/such/program"});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.err, ENOENT);

  auto slow = tq::run_command({"/bin/sleep", "5"}, {.timeout_s = 0.3});
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.exited);
}

TEST(Numbers, Formats) {
  EXPECT_EQ(tq::fmt_g15(300.0), "300");
  EXPECT_EQ(tq::fmt_g15(1.0 / 3), "0.333333333333333");
  EXPECT_EQ(tq::fmt_whole(1e20), "100000000000000000000");
  EXPECT_EQ(tq::fmt_fixed(2.5, 0), "2");
  EXPECT_EQ(tq::fmt_fixed(3.5, 0), "4");
}

TEST(Log, LineForm) {
  setenv("TZ", "UTC", 1);
  tzset();
  tq::Log l;
  l.program = "tqgather";
  EXPECT_EQ(l.format_line("ERROR: x", 1063083781), "Tue Sep  9 05:03:01 2003  tqgather: ERROR: x");
  EXPECT_EQ(tq::join_items({"ERROR: x (", "3", ")"}), "ERROR: x ( 3 )");
}

}  // namespace
