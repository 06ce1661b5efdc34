// tqgather's database store end to end: the stand-in client appends (or
// not) a record, the pass stores it in the database's 37 RRD files.
#include <gtest/gtest.h>

#include <ctime>

#include "common/names.h"
#include "e2e_util.h"

namespace fs = std::filesystem;
using e2e::Home;

namespace {

const std::string kGather = e2e::build("gather/tqgather");

class DbPass : public ::testing::Test {
 protected:
  void SetUp() override {
    home.install_client("dbstatx.p");
  }
  // One host with two services, each with its own stand-in fixture.
  void configure(const std::string& fixture_a, const std::string& fixture_b) {
    home.write("fa", fixture_a);
    home.write("fb", fixture_b);
    auto env = [&](const std::string& fx) {
      return "ENV = <<EOT\nPATH=/usr/bin:/bin\nDLC=" + home.path("dlc") +
             "\nPROGRES_FIXTURE=" + home.path(fx) + "\nEOT\n";
    };
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n[127.0.0.2]\n" +
                                  "[127.0.0.2:" + a.word() + "]\n" + env("fa") +
                                  "[127.0.0.2:" + b.word() + "]\n" + env("fb"));
  }
  std::string dbdir(const e2e::Listener& l) const {
    return home.path("stats/127.0.0.2/" + l.word());
  }
  std::string month(const e2e::Listener& l) const {
    return dbdir(l) + "/" + tq::month_key(std::time(nullptr)) + ".csv";
  }
  int rrd_files(const e2e::Listener& l) const {
    if (!fs::exists(dbdir(l))) return 0;
    int n = 0;
    for (auto& e : fs::directory_iterator(dbdir(l))) n += e.path().extension() == ".rrd";
    return n;
  }
  std::string last_update(const std::string& file) const {
    std::string out;
    if (FILE* p = ::popen(("rrdtool lastupdate '" + file + "' 2>&1").c_str(), "r")) {
      char buf[512];
      while (fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    return out;
  }
  std::vector<std::string> log() const { return e2e::undated(home.read("trelvix.log")); }

  Home home;
  e2e::Listener a, b;
};

TEST_F(DbPass, ShortRecordCostsOnlyItsDatabase) {
  configure("fields=82\n", "set.users=12\nset.batch=3\n");
  auto r = home.run(kGather, "");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(log(), std::vector<std::string>{"tqgather: ERROR: prodbfilter: too few fields (82)"});
  EXPECT_EQ(rrd_files(a), 0);
  EXPECT_EQ(rrd_files(b), 37);
  EXPECT_NE(last_update(dbdir(b) + "/dbusers.rrd").find(": 12 15\n"), std::string::npos);
}

TEST_F(DbPass, OnlyARecordAppendedInThisPassIsStored) {
  configure("set.users=4\n", "set.users=5\n");
  ASSERT_EQ(home.run(kGather, "").status, 0);
  ASSERT_EQ(rrd_files(b), 37);
  const std::string before = last_update(dbdir(b) + "/dbusers.rrd");
  ::sleep(1);
  // The client fails for b: its month file still ends in the last pass's
  // record, which must not be stored again under the current time.
  configure("set.users=6\n", "record=none\nexit=1\n");
  fs::remove(home.path("trelvix.log"));
  ASSERT_EQ(home.run(kGather, "").status, 0);
  auto lines = log();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "tqgather: ERROR: prodb_rrd(): got empty data record from " + month(b));
  EXPECT_EQ(last_update(dbdir(b) + "/dbusers.rrd"), before);
  EXPECT_NE(last_update(dbdir(a) + "/dbusers.rrd").find(": 6 "), std::string::npos);
}

TEST_F(DbPass, LongRecordIsReadWhole) {
  // A record well past 512 bytes: the leading fields must still be read.
  configure("set.users=7\nset.report time=" + std::string(1500, '1') + "\n", "record=none\n");
  ASSERT_EQ(home.run(kGather, "").status, 0);
  EXPECT_EQ(rrd_files(a), 37);
  EXPECT_NE(last_update(dbdir(a) + "/dbusers.rrd").find(": 7 "), std::string::npos);
  // In a new month file with nothing appended, nothing is stored.
  EXPECT_EQ(rrd_files(b), 0);
}

}  // namespace
