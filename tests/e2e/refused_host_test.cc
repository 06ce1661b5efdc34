// A host's directory that the judge refuses costs that host and its
// databases alone, with one line: the pass goes on with the next host, and
// nothing is started for the refused one (no client, no tqdbrrd), in
// either gatherer.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/config/names.h"
#include "e2e_util.h"

namespace fs = std::filesystem;

namespace {

class RefusedHost : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    home.install_clients_of_both_gatherers();
    home.write("fixture", "delay=0\nlog=" + home.path("client.log") + "\n");
  }
  bool background() const { return std::string(GetParam()) == "gather/tqgather2"; }

  // Two database-only hosts, each with one database; `first`'s comes
  // first in name order.
  void configure(const std::string& first, const std::string& second) const {
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n" +
                                  "[127.0.0.5]\n[127.0.0.5:" + first + "]\n" +
                                  home.client_env("fixture") + "[127.0.0.7]\n[127.0.0.7:" +
                                  second + "]\n" + home.client_env("fixture"));
  }
  // The hosts each run of the stand-in client sampled (the word after -H).
  std::vector<std::string> sampled_hosts() const {
    std::vector<std::string> hosts;
    for (const auto& argv : e2e::client_argvs(home.read("client.log")))
      for (size_t i = 0; i + 1 < argv.size(); ++i)
        if (argv[i] == "-H") hosts.push_back(argv[i + 1]);
    std::sort(hosts.begin(), hosts.end());
    return hosts;
  }
  std::string month(const std::string& host, const std::string& service) const {
    return home.path("stats/" + host + "/" + service + "/" +
                     tq::month_file_name(std::time(nullptr)));
  }
  e2e::Run pass() const {
    e2e::Run r = home.run(e2e::build(GetParam()), "");
    if (background()) {
      for (const auto& e : fs::directory_iterator(home.flagdir)) {
        if (e.path().extension() == ".bg") {
          EXPECT_TRUE(e2e::lock_dropped(e.path(), 60));
        }
      }
    }
    return r;
  }

  e2e::Home home;
  e2e::Listener a, b;
};

// 127.0.0.5's directory is the site's link into a directory that its
// group may write: refused in one line, its database neither started nor
// given a directory, and 127.0.0.7 after it sampled as ever.
TEST_P(RefusedHost, CostsThatHostAndItsDatabasesAlone) {
  configure(a.word(), b.word());
  const std::string open = home.path("open");
  fs::create_directories(open + "/127.0.0.5");
  ASSERT_EQ(::chmod(open.c_str(), 0775), 0);
  fs::create_directories(home.path("stats"));
  fs::create_directory_symlink(open + "/127.0.0.5", home.path("stats/127.0.0.5"));

  const e2e::Run r = pass();
  EXPECT_EQ(r.status, 1) << r.err;
  std::vector<std::string> refused;
  for (const std::string& line : e2e::undated(home.read("trelvix.log"))) {
    EXPECT_EQ(line.find("Bad file descriptor"), std::string::npos) << line;
    EXPECT_EQ(line.find("could not create RRD file"), std::string::npos) << line;
    if (line.find("127.0.0.5") != std::string::npos) refused.push_back(line);
  }
  ASSERT_EQ(refused.size(), 1u) << home.read("trelvix.log");
  EXPECT_NE(refused[0].find("ERROR: refusing directory " + home.path("stats/127.0.0.5") +
                            ": the directory above it, " + open + ", is "),
            std::string::npos)
      << refused[0];
  EXPECT_NE(refused[0].find("; [127.0.0.5] and its databases not sampled"), std::string::npos)
      << refused[0];
  EXPECT_EQ(sampled_hosts(), std::vector<std::string>{"127.0.0.7"});
  EXPECT_TRUE(fs::is_empty(open + "/127.0.0.5"));
  EXPECT_TRUE(fs::exists(month("127.0.0.7", b.word())));
}

// The same hosts laid out as the site means them: both sampled, no line.
TEST_P(RefusedHost, HonestLinkKeepsBothHosts) {
  configure(a.word(), b.word());
  const std::string disk = home.path("disk2");
  fs::create_directories(disk + "/127.0.0.5");
  ASSERT_EQ(::chmod(disk.c_str(), 0755), 0);
  fs::create_directories(home.path("stats"));
  fs::create_directory_symlink(disk + "/127.0.0.5", home.path("stats/127.0.0.5"));

  const e2e::Run r = pass();
  EXPECT_EQ(r.status, 0) << r.err << home.read("trelvix.log");
  EXPECT_EQ(sampled_hosts(), (std::vector<std::string>{"127.0.0.5", "127.0.0.7"}));
  EXPECT_TRUE(fs::exists(disk + "/127.0.0.5/" + a.word()));
}

INSTANTIATE_TEST_SUITE_P(Gatherers, RefusedHost,
                         ::testing::Values("gather/tqgather", "gather/tqgather2"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param).substr(7);
                         });

}  // namespace
