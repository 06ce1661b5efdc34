// The log as the administrator set it up is taken as it is: /dev/null,
// /dev/stdout on a pipe (a journal), a FIFO of one's own with its reader.
// What another user may have planted is refused: in a directory that other
// users may write, a file of any kind is opened only when it is ours, the
// directory owner's or root's (the kernel's protected_regular and
// protected_fifos), so a 0666 file that another member of the log
// directory's group made at the log's name never becomes the log.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fd.h"
#include "e2e_util.h"
#include "tests/dbrrd/record_builder.h"
#include "tests/support/machine.h"

namespace fs = std::filesystem;

namespace {

const char* const kGatherers[] = {"gather/tqgather", "gather/tqgather2"};
const std::string kRefusedLine =
    "ERROR: invalid host or service name in section [refused host], skipped";

class LogSetUp : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(home.path("fake"));
    fs::create_directory_symlink(std::string(TQ_SOURCE_DIR) + "/tests/fixtures/solaris",
                                 home.path("fake/127.0.0.6"));
  }

  // A section that each pass refuses (a log line of its own) and a host
  // that answers from captured outputs.
  void configure(const std::string& log) const {
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\nlogfile = " + log +
                                  "\n[:default:]\nENV = <<EOT\nPATH=/usr/bin:/bin\n" +
                                  "FAKEREMSH_DIR=" + home.path("fake") +
                                  "\nEOT\n[refused host]\n[127.0.0.6]\nostype = solaris\n" +
                                  "remsh = " + TQ_SOURCE_DIR + "/tools/fakeremsh\n");
  }
  bool sampled() const { return fs::exists(home.path("stats/127.0.0.6/uptime.rrd")); }
  static bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  e2e::Home home;
};

// /dev/null: every pass ends with status 0 and says nothing of its log.
TEST_F(LogSetUp, DevNullIsALog) {
  configure("/dev/null");
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    fs::remove_all(home.path("stats"));
    const e2e::Run r = home.run(e2e::build(prog), "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "log file")) << r.err;
    EXPECT_TRUE(sampled()) << r.err;
  }
}

// /dev/stdout with standard output a pipe, as a journal reads it: the
// lines come through the pipe, and the pass ends with status 0.
TEST_F(LogSetUp, StandardOutputOnAPipeIsALog) {
  configure("/dev/stdout");
  for (const char* prog : kGatherers) {
    SCOPED_TRACE(prog);
    fs::remove_all(home.path("stats"));
    const e2e::Run r = home.run(
        "/bin/sh", "-c '{ " + e2e::build(prog) + "; echo \"status $?\" >&2; } | cat'");
    EXPECT_TRUE(has(r.err, "status 0\n")) << r.err;
    EXPECT_FALSE(has(r.err, "log file")) << r.err;
    const std::string name = fs::path(prog).filename();
    EXPECT_TRUE(has(r.out, "  " + name + ": " + kRefusedLine + "\n")) << r.out;
    EXPECT_TRUE(sampled()) << r.err;
  }
}

// A FIFO of our own with its reader, in a directory of ours and in one
// that its group may write: the lines reach the reader.
TEST_F(LogSetUp, OwnFifoWithItsReaderIsALog) {
  for (const unsigned dir_mode : {0755u, 0775u}) {
    for (const char* prog : kGatherers) {
      SCOPED_TRACE(std::string(prog) + ", directory " + std::to_string(dir_mode));
      fs::remove_all(home.path("stats"));
      fs::remove_all(home.path("logs"));
      fs::create_directory(home.path("logs"));
      fs::permissions(home.path("logs"), fs::perms(dir_mode));
      const std::string fifo = home.path("logs/fifo");
      ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
      // The reader: its read-write open never waits for a writer, and the
      // pipe holds far more than the pass writes.
      const tq::Fd reader(::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
      ASSERT_TRUE(reader.valid());
      configure(fifo);
      const e2e::Run r = home.run(e2e::build(prog), "");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_FALSE(has(r.err, "log file")) << r.err;
      std::string got;
      char buf[4096];
      ssize_t n;
      while ((n = ::read(reader.get(), buf, sizeof buf)) > 0) got.append(buf, n);
      const std::string name = fs::path(prog).filename();
      EXPECT_TRUE(has(got, "  " + name + ": " + kRefusedLine + "\n")) << got;
      EXPECT_TRUE(sampled()) << r.err;
    }
  }
}

// Another member of the log directory's group (nobody) made a 0666 file at
// the log's name before the first pass: it is refused as the log, by the
// gatherers and tqdbrrd alike, and left as it was; every line goes to
// standard error and the pass ends with status 1.
TEST_F(LogSetUp, AnotherUsersFileInASharedDirectoryIsNoLog) {
  TQ_NEED(tqtest::cannot_act_as_another_user());
  const std::string log = home.path("logs/trelvix.log");
  const std::string reason = "a file owned by " + e2e::user_name(65534) +
                             ", in a directory that other users may write";
  auto lay_out = [&](unsigned dir_mode) {
    fs::remove_all(home.path("logs"));
    fs::create_directory(home.path("logs"));
    ASSERT_EQ(::chown(home.path("logs").c_str(), 0, 65534), 0);
    ASSERT_EQ(::chmod(home.path("logs").c_str(), dir_mode), 0);
    e2e::spit(log, "");
    ASSERT_EQ(::chown(log.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(log.c_str(), 0666), 0);
  };
  for (const unsigned dir_mode : {02770u, 03770u}) {
    for (const char* prog : kGatherers) {
      SCOPED_TRACE(std::string(prog) + ", directory " + std::to_string(dir_mode));
      lay_out(dir_mode);
      fs::remove_all(home.path("stats"));
      configure(log);
      const e2e::Run r = home.run(e2e::build(prog), "");
      const std::string name = fs::path(prog).filename();
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(has(r.err, name + ": ERROR: could not open log file " + log + ": " + reason))
          << r.err;
      EXPECT_TRUE(has(r.err, name + ": " + kRefusedLine)) << r.err;
      EXPECT_EQ(e2e::slurp(log), "");
      EXPECT_TRUE(sampled()) << r.err;
    }
    SCOPED_TRACE("tqdbrrd, directory " + std::to_string(dir_mode));
    lay_out(dir_mode);
    fs::create_directories(home.path("rrd"));
    const e2e::Run r = home.run(e2e::build("dbrrd/tqdbrrd"),
                                "progress '" + home.path("rrd") + "' 300 '" + log + "' 'x'");
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(has(r.err, "tqdbrrd: ERROR: could not open log file " + log + ": " + reason))
        << r.err;
    EXPECT_EQ(e2e::slurp(log), "");
  }
}

// tqdbrrd takes /dev/null as its log too: a record stored, status 0; a
// record cut short, its line goes there, none to standard error.
TEST_F(LogSetUp, DevNullIsTqdbrrdsLog) {
  fs::create_directories(home.path("rrd"));
  e2e::Run r =
      home.run(e2e::build("dbrrd/tqdbrrd"), "progress '" + home.path("rrd") + "' 300 /dev/null '" +
                                                tqtest::DbRecordBuilder().text() + "'");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = home.run(e2e::build("dbrrd/tqdbrrd"), "progress '" + home.path("rrd") + "' 300 /dev/null x");
  EXPECT_EQ(r.err, "");
}

}  // namespace
