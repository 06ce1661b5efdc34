// A pass started under a umask that masks the owner's bits (umask 0777)
// locks out no later pass: the programs never mask the owner's bits, and
// the lock, the guard, the log and the statistics directories that such a
// pass of an older version left without them are mended by the next pass.
// Run as nobody: root may open any file, whatever its mode.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;

namespace {

const char* const kGatherers[] = {"gather/tqgather", "gather/tqgather2"};

class OwnerBits : public ::testing::Test {
 protected:
  void SetUp() override {
    TQ_NEED(tqtest::cannot_be_refused_a_file());
    home.install_clients_of_both_gatherers();
    home.write("fixture", "delay=0\n");
    home.fake_host("127.0.0.6", "solaris");
    home.write("trelvix.ini",
               "[:system:]\nflagdir = " + home.flagdir + "\n[:default:]\nENV = <<EOT\n" +
                   "PATH=/usr/bin:/bin\nFAKEREMSH_DIR=" + home.path("fake") + "\nEOT\n" +
                   "[refused host]\n[127.0.0.6]\nostype = solaris\nremsh = " + TQ_SOURCE_DIR +
                   "/tools/fakeremsh\n[127.0.0.6:" + db.word() + "]\n" +
                   home.client_env("fixture"));
    // The home is the pass's user's, as a gatherer's home is its own.
    give_home();
  }

  void give_home() const {
    if (::geteuid() != 0) return;
    for (const auto& e : fs::recursive_directory_iterator(home.dir))
      ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0) << e.path();
    ASSERT_EQ(::chown(home.dir.c_str(), 65534, 65534), 0);
  }

  // One pass of `prog` under `umask`, run by a user that modes bind, in a
  // second of its own.
  e2e::Run pass(const std::string& prog, const std::string& umask) {
    e2e::after_second(last_pass_end);
    std::string words;
    for (const auto& w : tqtest::refused_user_words()) words += w + " ";
    const e2e::Run r = home.run("/bin/sh", "-c 'umask " + umask + " && exec " + words +
                                               e2e::build(prog) + "'");
    EXPECT_TRUE(e2e::lock_dropped(guard()));
    last_pass_end = std::time(nullptr);
    return r;
  }

  std::string guard() const { return home.flagdir + "/127.0.0.6." + db.word() + ".bg"; }
  std::string dbdir() const { return home.path("stats/127.0.0.6/" + db.word()); }
  unsigned mode(const std::string& path) const {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 01000000;
  }
  // The host's and the database's records of this month.
  int records() const {
    int n = 0;
    for (const std::string& dir : {home.path("stats/127.0.0.6"), dbdir()}) {
      if (!fs::exists(dir)) continue;
      for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().extension() != ".csv" || fs::is_symlink(e.path())) continue;
        for (const auto& line : e2e::lines_of(e2e::slurp(e.path())))
          n += !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]));
      }
    }
    return n;
  }
  // What the passes make, with the owner's bits and nothing more (umask
  // 0777 or 077 for the group and others, or none set at all).
  void expect_owners_modes() const {
    EXPECT_EQ(mode(home.flagdir + "/tqgather.lock"), 0600u);
    EXPECT_EQ(mode(guard()), 0600u);
    EXPECT_EQ(mode(home.path("trelvix.log")), 0600u);
    for (const std::string& dir : {home.path("stats"), home.path("stats/127.0.0.6"), dbdir()})
      EXPECT_EQ(mode(dir), 0700u) << dir;
  }

  // Log lines that say something failed, but the section each pass
  // refuses (a line in the log on every pass).
  std::vector<std::string> errors() const {
    std::vector<std::string> found;
    int refused = 0;
    for (const auto& line : e2e::undated(home.read("trelvix.log"))) {
      if (line.find("section [refused host]") != std::string::npos)
        ++refused;
      else if (line.find("ERROR") != std::string::npos)
        found.push_back(line);
    }
    if (refused == 0) found.push_back("(no line of the refused section)");
    return found;
  }

  e2e::Home home;
  e2e::Listener db;
  std::time_t last_pass_end = 0;
};

// As the gatherer's user: a pass under umask 0777, then one under the
// usual 022. Both sample the host and the database; what the first made
// keeps the owner's bits, and its group's and others' are as masked.
TEST_F(OwnerBits, APassUnderUmask0777LocksOutNoLaterPass) {
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    for (const char* rel : {"stats", "flags", "trelvix.log"}) fs::remove_all(home.path(rel));
    for (const char* umask : {"0777", "022"}) {
      SCOPED_TRACE(std::string("umask ") + umask);
      const int before = records();
      const e2e::Run r = pass(prog, umask);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(records(), before + 2) << home.read("trelvix.log") << r.err;
      EXPECT_EQ(errors(), std::vector<std::string>{});
      expect_owners_modes();
    }
  }
}

// What a pass under umask 0777 left before (files and directories of mode
// 0): the next pass mends each, as much as its mode asks of the owner, and
// samples.
TEST_F(OwnerBits, FilesLeftWithoutTheOwnersBitsAreMended) {
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    for (const char* rel : {"stats", "flags", "trelvix.log"}) fs::remove_all(home.path(rel));
    // A pass that locked itself out: its lock, guard and log, its
    // statistics directories, with no bit at all.
    fs::create_directories(home.flagdir);
    fs::create_directories(dbdir());
    for (const std::string& file : {home.flagdir + "/tqgather.lock", guard(), home.path("trelvix.log")})
      e2e::spit(file, "");
    give_home();
    for (const std::string& path : {home.flagdir + "/tqgather.lock", guard(),
                                    home.path("trelvix.log"), dbdir(),
                                    home.path("stats/127.0.0.6"), home.path("stats")})
      fs::permissions(path, fs::perms::none);
    const e2e::Run r = pass(prog, "022");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(records(), 2) << home.read("trelvix.log") << r.err;
    EXPECT_EQ(errors(), std::vector<std::string>{});
    expect_owners_modes();
  }
}

}  // namespace
