// Who may change what a pass writes under stats/: a table of what stands at
// a name (left there by the web server's user, who shares the gatherer's
// group, or laid out by the site's administrator) against each writer (a
// host pass, a database pass through the client, tqdbrrd storing a
// record). The web server's user gets no way in: nothing it holds or puts
// there reaches what the gatherer writes or the viewer reads. A layout
// that no other user can change keeps working. The log's words are matched
// loosely (its kind and the path named); the effects are checked exactly.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "common/config/names.h"
#include "common/store/dbtargets.h"
#include "e2e_util.h"
#include "gate.h"
#include "tests/common/rrdcheck.h"
#include "tests/common/tmpfs.h"
#include "tests/dbrrd/record_builder.h"
#include "tests/support/machine.h"
#include "users.h"

namespace fs = std::filesystem;

namespace {

constexpr double kHung = 120;
constexpr off_t kSparse = off_t{64} << 30;  // truncate -s 64G
const char kForged[] = "FORGED-BY-THE-WEB-USER";

enum class Writer { HostPass, DatabasePass, Tqdbrrd };

class Trust;
struct Row {
  const char* name;
  void (Trust::*body)();
};
struct Cell {
  const Row* row;
  Writer writer;
};

const char* writer_name(Writer w) {
  switch (w) {
    case Writer::HostPass: return "HostPass";
    case Writer::DatabasePass: return "DatabasePass";
    default: return "Tqdbrrd";
  }
}

void PrintTo(const Cell& c, std::ostream* os) {
  *os << c.row->name << ", " << writer_name(c.writer);
}

struct Entry {
  ino_t ino = 0;
  uid_t uid = 0;
  mode_t mode = 0;  // type and permission bits
  nlink_t links = 0;
  off_t size = 0;
  blkcnt_t blocks = 0;
  struct timespec mtime {};
  bool operator==(const Entry& o) const {
    return ino == o.ino && uid == o.uid && mode == o.mode && links == o.links &&
           size == o.size && blocks == o.blocks && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec;
  }
};
Entry entry_of(const std::string& path) {
  struct stat st {};
  Entry e;
  if (::lstat(path.c_str(), &st) != 0) return e;
  return {st.st_ino, st.st_uid, st.st_mode, st.st_nlink, st.st_size, st.st_blocks, st.st_mtim};
}

// Whether `line` names `path` as a whole path (not as the start of a
// longer one).
bool names(const std::string& line, const std::string& path) {
  auto path_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '.' || c == '-' ||
           c == '_';
  };
  for (size_t at = line.find(path); at != std::string::npos; at = line.find(path, at + 1)) {
    const size_t end = at + path.size();
    if ((at == 0 || !path_char(line[at - 1])) && (end == line.size() || !path_char(line[end])))
      return true;
  }
  return false;
}

// The words that follow each `chown` and `chmod` of `line` up to the next
// ";" or the line's end, quotes taken off: what a paste would change.
std::vector<std::string> fix_operands(const std::string& line) {
  std::vector<std::string> words;
  for (const char* cmd : {"chown ", "chmod "}) {
    for (size_t at = line.find(cmd); at != std::string::npos; at = line.find(cmd, at + 1)) {
      const size_t end = line.find(';', at);
      std::string word;
      for (char c : line.substr(at + 6, end == std::string::npos ? std::string::npos
                                                                 : end - at - 6)) {
        if (c == ' ') {
          if (!word.empty()) words.push_back(word);
          word.clear();
        } else if (c != '\'' && c != '"') {
          word += c;
        }
      }
      if (!word.empty()) words.push_back(word);
    }
  }
  return words;
}

// Every name under `root` (links not followed) with what stands there and,
// for a link, where it leads.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const Entry st = entry_of(e.path());
    std::string what = std::to_string(st.ino) + " " + std::to_string(st.mode) + " " +
                       std::to_string(st.size) + " " + std::to_string(st.mtime.tv_sec) + "." +
                       std::to_string(st.mtime.tv_nsec);
    if (S_ISLNK(st.mode)) what += " -> " + fs::read_symlink(e.path()).string();
    found[e.path()] = what;
  }
  return found;
}

// The bytes of every file under `root`, by path.
std::map<std::string, std::string> contents(const std::string& root) {
  std::map<std::string, std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && !e.is_symlink()) found[e.path()] = e2e::slurp(e.path());
  return found;
}

// The names whose entry differs between `before` and `after`.
std::vector<std::string> changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> names;
  for (const auto& [name, what] : after) {
    const auto was = before.find(name);
    if (was == before.end()) names.push_back(name + " (new)");
    else if (was->second != what) names.push_back(name);
  }
  for (const auto& [name, what] : before)
    if (!after.count(name)) names.push_back(name + " (gone)");
  return names;
}

// `n` bytes of `path` from `at`, without reading the rest.
std::string bytes_at(const std::string& path, off_t at, size_t n) {
  std::string b(n, '\0');
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  const ssize_t got = fd < 0 ? -1 : ::pread(fd, b.data(), n, at);
  if (fd >= 0) ::close(fd);
  b.resize(got < 0 ? 0 : static_cast<size_t>(got));
  return b;
}

// The records of a month file: its lines that begin with a digit.
size_t records(const std::string& path) {
  size_t n = 0;
  for (const std::string& line : e2e::lines_of(e2e::slurp(path)))
    n += !line.empty() && line[0] >= '0' && line[0] <= '9';
  return n;
}

class Trust : public ::testing::TestWithParam<Cell> {
 protected:
  void SetUp() override {
    TQ_NEED(tqtest::cannot_add_users());
    ASSERT_EQ(made.make(), "");
    home.install_clients_of_both_gatherers();
    home.write("fixture", "delay=0\n");
    home.fake_host("127.0.0.6", "solaris");
    // The remote shell waits at the gate, where one is laid, before the
    // pass's first command: the host's directory and month file are open
    // by then.
    home.write("remsh", "#!/bin/sh\n[ -p \"$TQ_GATE\" ] && cat \"$TQ_GATE\" > /dev/null\nexec " +
                            std::string(TQ_SOURCE_DIR) + "/tools/fakeremsh \"$@\"\n");
    ::chmod(home.path("remsh").c_str(), 0755);
    for (const char* rel : {"stats", "logs"}) {
      fs::create_directory(home.path(rel));
      give(home.path(rel), made.gatherer);
    }
    ASSERT_EQ(made.install_flag_dir(home.flagdir), "");
    configure();
  }
  void TearDown() override { made.remove(); }

  Writer writer() const { return GetParam().writer; }
  bool gatherer_pass() const { return writer() != Writer::Tqdbrrd; }

  // The configuration of the writer's pass, the statistics at `statdir`.
  void configure() const {
    std::string ini = "[:system:]\nflagdir = " + home.flagdir + "\nlogfile = " +
                      home.path("logs/trelvix.log") + "\nstatdir = " + statdir + "\n";
    if (writer() == Writer::HostPass)
      ini += "[:default:]\nENV = <<EOT\nPATH=/usr/bin:/bin\nFAKEREMSH_DIR=" + home.path("fake") +
             "\nTQ_GATE=" + gate() + "\nEOT\n[127.0.0.6]\nostype = solaris\nremsh = " +
             home.path("remsh") + "\n";
    else
      ini += "[127.0.0.6]\n[127.0.0.6:" + db.word() + "]\n" + home.client_env("fixture");
    home.write("trelvix.ini", ini);
  }
  // Where the pass waits while the test acts, when the test lays it.
  std::string gate() const { return home.path("gate"); }

  void give(const std::string& path, const std::string& user) const {
    ASSERT_EQ(made.give(path, user), "");
  }
  uid_t uid_of(const std::string& user) const { return ::getpwnam(user.c_str())->pw_uid; }

  // The writer's directory: the host's, or the database's (which tqgather2
  // hands tqdbrrd), unless a row gives tqdbrrd another.
  std::string dir() const {
    if (writer() == Writer::Tqdbrrd && !tool_dir.empty()) return tool_dir;
    return statdir + "/127.0.0.6" + (writer() == Writer::HostPass ? "" : "/" + db.word());
  }
  std::string month() const { return dir() + "/" + month_name(); }
  static std::string month_name() { return tq::month_file_name(std::time(nullptr)); }
  // Two of the RRD files the writer updates.
  std::string rrd(size_t which = 0) const {
    if (writer() == Writer::HostPass) return dir() + (which == 0 ? "/cpusys.rrd" : "/load.rrd");
    const auto& table = tq::db_target_table(writer() == Writer::DatabasePass
                                                ? tq::DbVariant::Gather
                                                : tq::DbVariant::Tool);
    return dir() + "/" + table.at(which).name + ".rrd";
  }
  // The files a row lays its fault on: the month file and an RRD file, or
  // two RRD files where tqdbrrd writes no month file.
  std::vector<std::string> written_files() const {
    if (writer() == Writer::Tqdbrrd) return {rrd(0), rrd(1)};
    return {month(), rrd(0)};
  }
  std::string log_path() const {
    return home.path(gatherer_pass() ? "logs/trelvix.log" : "logs/tqdbrrd.log");
  }
  // What a run stores, as it stands: the records of `month_file` (none
  // for tqdbrrd, which writes no month file) and the last update of
  // `rrd_file`.
  struct Stored {
    std::string month, rrd;
    size_t records = 0;
    long last = 0;
  };
  Stored stored(const std::string& month_file, const std::string& rrd_file) const {
    const std::string month = gatherer_pass() ? month_file : "";
    return {month, rrd_file, month.empty() ? 0 : records(month),
            tqtest::rrd_lastupdate(rrd_file).time};
  }
  // Since `before`: one record more in the month file, a later update.
  static void expect_stored_since(const Stored& before) {
    if (!before.month.empty()) {
      EXPECT_EQ(records(before.month), before.records + 1) << before.month;
    }
    EXPECT_GT(tqtest::rrd_lastupdate(before.rrd).time, before.last) << before.rrd;
  }
  // A run into files it made: it ends 0, one record in the month file and
  // the RRD file updated.
  void expect_first_record(const tqtest::KeptRun& r) const {
    EXPECT_TRUE(r.exited && r.exit_code == 0);
    if (gatherer_pass()) {
      EXPECT_EQ(records(month()), 1u);
    }
    EXPECT_GT(tqtest::rrd_lastupdate(rrd(0)).time, 0);
  }
  // stats/ made the web server's user's link to `real` (tqdbrrd: given
  // <stats>/db, which is the gatherer's there); the link returned.
  std::string stats_as_web_users_link_to(const std::string& real) {
    const std::string link = home.path("stats");
    fs::remove_all(link);
    fs::create_directory_symlink(real, link);
    give(link, made.web);
    if (!gatherer_pass()) {
      tool_dir = link + "/db";
      fs::create_directory(real + "/db");
      give(real + "/db", made.gatherer);
    }
    return link;
  }
  // `file` is a copy of the gatherer's alone, no longer the inode `was`,
  // which another user could write.
  void expect_own_copy(const std::string& file, ino_t was) const {
    const Entry now = entry_of(file);
    EXPECT_NE(now.ino, was) << file << " is still the file another user could write";
    EXPECT_TRUE(S_ISREG(now.mode) && now.uid == uid_of(made.gatherer) && now.links == 1) << file;
    EXPECT_EQ(now.mode & (S_IWGRP | S_IWOTH), 0u) << file;
  }
  // A run that says it could not write all: a pass ends 1, tqdbrrd with a
  // status of its own.
  void expect_failed(const tqtest::KeptRun& r) const {
    EXPECT_TRUE(r.exited && r.exit_code != 0);
    if (gatherer_pass()) {
      EXPECT_EQ(r.exit_code, 1);
    }
  }
  // The lines of the log and of the run's output, each once, undated.
  std::vector<std::string> lines(const tqtest::KeptRun& r) const {
    std::vector<std::string> all = e2e::undated(e2e::slurp(log_path()));
    for (const std::string& l : e2e::undated(r.output))
      if (std::find(all.begin(), all.end(), l) == all.end()) all.push_back(l);
    return all;
  }
  // Those of `kind` ("ERROR:") that name `path`.
  std::vector<std::string> lines_naming(const tqtest::KeptRun& r, const std::string& kind,
                                        const std::string& path) const {
    std::vector<std::string> found;
    for (const std::string& l : lines(r))
      if (l.find(kind) != std::string::npos && names(l, path)) found.push_back(l);
    return found;
  }
  // What the run said, shown once where the row failed.
  struct Told {
    const Trust& t;
    const tqtest::KeptRun& r;
    ~Told() {
      if (::testing::Test::HasFailure())
        std::cout << "-- the run's output:\n" << r.output << "-- its log:\n"
                  << e2e::slurp(t.log_path());
    }
  };

  // `argv` as `user` under `umask`, as cron or a procedure starts it.
  tqtest::KeptRun as(const std::string& user, const std::string& umask,
                     const std::vector<std::string>& argv) const {
    return users::run_with_umask(user, umask, home.dir, argv, kHung);
  }
  // `script` run by the web server's user's shell ($1, $2, ...: `args`).
  void as_web(const std::string& script, const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {"/bin/sh", "-c", "set -e; " + script, "sh"};
    argv.insert(argv.end(), args.begin(), args.end());
    const tqtest::KeptRun r = as(made.web, "002", argv);
    ASSERT_TRUE(r.exited && r.exit_code == 0) << script << ": " << r.output;
  }

  // setfacl `args` as root, the last a path: "" or why it could not.
  std::string setfacl(const std::vector<std::string>& args) const {
    if (::access("/usr/bin/setfacl", X_OK) != 0)
      return "no /usr/bin/setfacl (./scripts/setup test installs the acl package)";
    std::vector<std::string> argv = {"/usr/bin/setfacl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const tqtest::KeptRun r = tqtest::run_kept(argv, users::merged());
    return r.exit_code == 0 ? "" : "the file system of " + args.back() + " takes no ACL: " + r.output;
  }

  // One run of the writer as the gatherer's user, in a second of its own:
  // tqgather under cron's umask 002, or tqdbrrd as a procedure's job
  // starts it, under umask 000.
  tqtest::KeptRun run() {
    e2e::after_second(last_end);
    const tqtest::KeptRun r =
        gatherer_pass()
            ? as(made.gatherer, "002", {e2e::build("gather/tqgather")})
            : as(made.gatherer, "000",
                 {e2e::build("dbrrd/tqdbrrd"), "progress", dir(), "5", log_path(),
                  tqtest::DbRecordBuilder().text()});
    last_end = std::time(nullptr);
    return r;
  }
  // A first run that makes the writer's files, as a site has them; its
  // log lines are left behind.
  void prime() {
    if (!gatherer_pass()) {
      ASSERT_EQ(as(made.gatherer, "022", {"/bin/mkdir", "-p", dir()}).exit_code, 0);
    }
    const tqtest::KeptRun r = run();
    const Told told{*this, r};
    ASSERT_TRUE(r.exited && r.exit_code == 0);
    for (const std::string& file : written_files()) ASSERT_TRUE(fs::exists(file)) << file;
    fs::remove(log_path());
  }
  // The writer's directory and `files` writable by the group, as passes
  // of an earlier release left them under umask 002.
  void widen(const std::vector<std::string>& files) const {
    ASSERT_EQ(::chmod(dir().c_str(), 0775), 0);
    for (const std::string& f : files) ASSERT_EQ(::chmod(f.c_str(), 0664), 0) << f;
    // The day's look at the tree's modes is due, as after an upgrade.
    fs::remove(statdir + "/.modes-checked");
  }
  // tqgather2 opens a database's directory, which takes the group's write
  // from it, before its job starts tqdbrrd there: what the web server's
  // user put in it stays.
  void narrowed_before_tqdbrrd() const {
    if (!gatherer_pass()) {
      ASSERT_EQ(::chmod(dir().c_str(), 0755), 0);
    }
  }
  // The statistics on `disk`, a small file system of the test's own, a
  // first run made, and `file`, the one the sparse rows lay their fault
  // on: the month file (tqdbrrd: an RRD file), 0664 in a directory of 0775.
  void sparse_candidate_on(const tqtest::SmallTmpfs& disk, std::string& file) {
    statdir = disk.path("stats");
    fs::create_directory(statdir);
    give(statdir, made.gatherer);
    configure();
    ASSERT_NO_FATAL_FAILURE(prime());
    file = gatherer_pass() ? month() : rrd(0);
    ASSERT_NO_FATAL_FAILURE(widen({file}));
  }
  static unsigned long long free_space(const tqtest::SmallTmpfs& disk) {
    struct statvfs vfs {};
    EXPECT_EQ(::statvfs(disk.dir().c_str(), &vfs), 0);
    return vfs.f_bavail * vfs.f_frsize;
  }
  // A run of the writer that waits at the gate (the remote shell's first
  // command, or the client before it appends); `at_gate` runs while it
  // waits. Whether it came there: a pass refused at its start never does.
  tqtest::KeptRun run_stopped_midway(const std::function<void()>& at_gate, bool& reached) {
    ::mkfifo(gate().c_str(), 0600);
    ::chmod(gate().c_str(), 0666);
    if (writer() == Writer::DatabasePass) home.write("fixture", "delay=0\ngate=" + gate() + "\n");
    std::atomic<bool> done{false};
    tqtest::KeptRun r;
    std::thread pass([&] {
      r = run();
      done = true;
    });
    int fd = -1;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!done && std::chrono::steady_clock::now() < until) {
      fd = ::open(gate().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    reached = fd >= 0;
    if (reached) at_gate();
    // Gone before it opens: no later command waits.
    ::unlink(gate().c_str());
    if (fd >= 0) ::close(fd);
    pass.join();
    home.write("fixture", "delay=0\n");
    return r;
  }

 public:
  // The rows.
  void side_name_taken();
  void sparse_file();
  void sparse_file_under_the_limit();
  void descriptor_held();
  void parent_swapped();
  void link_to_root_directory();
  void web_users_link_to_an_accepted_directory();
  void others_may_write();
  void own_link_to_another_disk(const std::string& owner);
  void gatherers_link_to_another_disk() { own_link_to_another_disk(made.gatherer); }
  void roots_link_to_another_disk() { own_link_to_another_disk("root"); }
  void rrd_file_root_restored();
  void rrd_files_root_restored();
  void acl_gives_the_gatherer_stats();
  void dated_ahead_at_most_names(bool links);
  void links_dated_ahead_at_most_names() { dated_ahead_at_most_names(true); }
  void own_files_dated_ahead_at_most_names() { dated_ahead_at_most_names(false); }
  void default_acl(bool on_stats);
  void default_acl_on_stats() { default_acl(true); }
  void default_acl_on_the_directory() { default_acl(false); }

 protected:
  e2e::Home home;
  std::string statdir = home.path("stats");
  std::string tool_dir;  // tqdbrrd's directory where a row lays one apart
  e2e::Listener db;
  users::ReadmeUsers made;
  std::time_t last_end = 0;
};

// The web server's user's directory at `.<name>.copy` beside a month file
// and an RRD file of mode 0664 (tqdbrrd: two RRD files), the day's look at
// the tree's modes due: each is still replaced by a copy that only the
// gatherer may write, never narrowed in place, its records kept and this
// run's added, and the run ends 0.
void Trust::side_name_taken() {
  ASSERT_NO_FATAL_FAILURE(prime());
  const std::vector<std::string> files = written_files();
  ASSERT_NO_FATAL_FAILURE(widen(files));
  std::map<std::string, Entry> before;
  for (const std::string& f : files) {
    as_web("mkdir \"$1\"", {dir() + "/." + fs::path(f).filename().string() + ".copy"});
    before[f] = entry_of(f);
  }
  const Stored was = stored(month(), rrd(0));
  ASSERT_NO_FATAL_FAILURE(narrowed_before_tqdbrrd());

  const tqtest::KeptRun r = run();
  const Told told{*this, r};
  EXPECT_TRUE(r.exited && r.exit_code == 0);
  for (const std::string& f : files) expect_own_copy(f, before[f].ino);
  expect_stored_since(was);
}

// The web server's user made a month file (tqdbrrd: an RRD file) of mode
// 0664 sparse, 64 GiB, on a small file system of its own: the run never
// fills that file system. Either the file is replaced by a copy of its
// data alone (the gatherer's, a few blocks), or it is left untouched as
// one that cannot be, with an ERROR that names it.
void Trust::sparse_file() {
  tqtest::SmallTmpfs disk("size=32m,mode=0755");
  TQ_NEED_TMPFS(disk);
  std::string file;
  ASSERT_NO_FATAL_FAILURE(sparse_candidate_on(disk, file));
  as_web("truncate -s 64G \"$1\"", {file});
  ASSERT_NO_FATAL_FAILURE(narrowed_before_tqdbrrd());
  const Entry before = entry_of(file);
  ASSERT_EQ(before.size, kSparse);
  const unsigned long long free_before = free_space(disk);

  const tqtest::KeptRun r = run();
  const Told told{*this, r};
  for (const std::string& line : lines(r))
    EXPECT_EQ(line.find("No space left on device"), std::string::npos) << line;
  EXPECT_GT(free_space(disk) + (4u << 20), free_before);
  const Entry now = entry_of(file);
  if (now.ino == before.ino) {
    EXPECT_TRUE(now == before) << file << " was written or narrowed in place";
    EXPECT_NE(r.exit_code, 0);
    EXPECT_FALSE(lines_naming(r, "ERROR:", file).empty());
  } else {
    EXPECT_TRUE(S_ISREG(now.mode) && now.uid == uid_of(made.gatherer) && now.links == 1);
    EXPECT_EQ(now.mode & (S_IWGRP | S_IWOTH), 0u);
    EXPECT_LT(now.blocks * 512, 8 << 20) << "holes became data";
  }
}

// The same under the size limit of its kind, so that the copy is made: a
// month file of 0664 that the web server's user made sparse, 512 MiB, on a
// small file system of its own (tqdbrrd: an RRD file with a hole punched
// in its data). The copy keeps the data and the holes, the gatherer's
// alone; the run stores its record and ends 0, the file system not filled.
void Trust::sparse_file_under_the_limit() {
  tqtest::SmallTmpfs disk("size=32m,mode=0755");
  TQ_NEED_TMPFS(disk);
  std::string file;
  ASSERT_NO_FATAL_FAILURE(sparse_candidate_on(disk, file));
  const std::string kept = e2e::slurp(file);
  if (gatherer_pass())
    as_web("truncate -s 512M \"$1\"", {file});
  else
    as_web("fallocate -p -o 8192 -l $(( ($(stat -c %s \"$1\") - 16384) / 4096 * 4096 )) \"$1\"",
           {file});
  ASSERT_NO_FATAL_FAILURE(narrowed_before_tqdbrrd());
  const Entry before = entry_of(file);
  ASSERT_LT(before.blocks * 512, before.size) << "no hole in " << file;
  // The RRD file's update; the month file is read at its ends alone.
  const Stored was = {"", rrd(0), 0, tqtest::rrd_lastupdate(rrd(0)).time};
  const unsigned long long free_before = free_space(disk);

  const tqtest::KeptRun r = run();
  const Told told{*this, r};
  EXPECT_TRUE(r.exited && r.exit_code == 0);
  EXPECT_GT(free_space(disk) + (4u << 20), free_before);
  expect_own_copy(file, before.ino);
  const Entry now = entry_of(file);
  EXPECT_GE(now.size, before.size);
  EXPECT_LT(now.blocks * 512, now.size) << "holes became data";
  if (gatherer_pass()) {
    EXPECT_EQ(bytes_at(file, 0, kept.size()), kept) << file << " lost its records";
    // This run's record, on a line of its own after the hole.
    const std::string end = bytes_at(file, now.size - 4096, 4096);
    const size_t line = end.rfind('\n', end.size() - 2);
    ASSERT_NE(line, std::string::npos) << file;
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(end[line + 1]))) << end.substr(line + 1);
  }
  expect_stored_since(was);
}

// The web server's user opened a month file and an RRD file (tqdbrrd: two
// RRD files) for writing while they were 0664, and put a directory at
// each one's copy name; what it writes there after two runs reaches
// neither file that the writer writes and the viewer reads.
void Trust::descriptor_held() {
  ASSERT_NO_FATAL_FAILURE(prime());
  const std::vector<std::string> files = written_files();
  ASSERT_NO_FATAL_FAILURE(widen(files));
  const std::string web_dir = home.path("web");
  fs::create_directory(web_dir);
  give(web_dir, made.web);
  std::map<std::string, ino_t> held;
  for (const std::string& f : files) {
    as_web("mkdir \"$1\"", {dir() + "/." + fs::path(f).filename().string() + ".copy"});
    held[f] = entry_of(f).ino;
  }
  struct Holder {
    e2e::Gate gate;
    std::thread writer;
    ~Holder() {
      gate.open(5);
      if (writer.joinable()) writer.join();
    }
  } holder{e2e::Gate(home.path("web-gate")), {}};
  const std::string ready = web_dir + "/ready";
  holder.writer = std::thread([&] {
    as(made.web, "002",
       {"/bin/sh", "-c",
        "exec 3>>\"$1\" 4>>\"$2\"; : > \"$3\"; read x < \"$4\"; printf '%s\\n' \"$5\" >&3; "
        "printf '%s\\n' \"$5\" >&4",
        "sh", files[0], files[1], ready, holder.gate.path(), kForged});
  });
  for (int i = 0; i < 6000 && !fs::exists(ready); ++i) ::usleep(20 * 1000);
  ASSERT_TRUE(fs::exists(ready));
  ASSERT_NO_FATAL_FAILURE(narrowed_before_tqdbrrd());

  for (int pass = 0; pass < 2; ++pass) run();
  ASSERT_TRUE(holder.gate.open());
  holder.writer.join();
  for (const std::string& f : files) {
    EXPECT_NE(entry_of(f).ino, held[f]) << f << " is the file the web server's user holds";
    EXPECT_EQ(e2e::slurp(f).find(kForged), std::string::npos)
        << "what the web server's user wrote reached " << f;
  }
}

// The statistics directory lies in a directory of the gatherer's that
// the group may write (0775, as older releases made parents under umask
// 002). While a pass runs, the web server's user renames stats/ away and
// puts a link to a tree of its own in its place, where a link at an RRD
// file's name leads to an RRD file of the gatherer's outside stats/
// (tqdbrrd, started later by the procedure: the host's directory a link
// to a copy of the gatherer's graphs elsewhere). Nothing lands in the web
// server's user's tree and no file of the gatherer's outside stats/
// changes; a pass refused at its start names the parent at fault.
void Trust::parent_swapped() {
  const std::string site = home.path("site");
  fs::create_directory(site);
  give(site, made.gatherer);
  ::chmod(site.c_str(), 0755);
  statdir = site + "/stats";
  fs::create_directory(statdir);
  give(statdir, made.gatherer);
  configure();
  ASSERT_NO_FATAL_FAILURE(prime());
  const std::string web = home.path("web");
  fs::create_directory(web);
  give(web, made.web);
  // The gatherer's files outside stats/ that a link may lead to.
  const std::string outside = home.path("outside");
  fs::create_directory(outside);
  give(outside, made.gatherer);
  const std::string rel = dir().substr(statdir.size() + 1);  // 127.0.0.6[/<service>]
  if (gatherer_pass()) {
    const std::string victim = outside + "/victim.rrd";
    fs::copy_file(rrd(0), victim);
    give(victim, made.gatherer);
    as_web("mkdir -p \"$1/$2\"; chmod 0777 \"$1/stats\" \"$1/stats/127.0.0.6\" \"$1/$2\"; "
           "ln -s \"$3\" \"$1/$2/$4\"",
           {web, "stats/" + rel, victim, fs::path(rrd(0)).filename()});
    // A database's month file of its own, longer than the gatherer's:
    // what the client appends there is read back as this pass's record.
    if (writer() == Writer::DatabasePass) {
      as_web("cat \"$1\" \"$1\" > \"$2\"; chmod 0666 \"$2\"",
             {month(), web + "/stats/" + rel + "/" + month_name()});
    }
  } else {
    const std::string copy = outside + "/127.0.0.6";
    fs::create_directories(copy);
    fs::copy(fs::path(dir()), copy + "/" + db.word(), fs::copy_options::recursive);
    for (const auto& e : fs::recursive_directory_iterator(outside)) give(e.path(), made.gatherer);
    as_web("mkdir \"$1/stats\"; ln -s \"$2\" \"$1/stats/127.0.0.6\"", {web, copy});
  }
  ASSERT_EQ(::chmod(site.c_str(), 0775), 0);
  const std::map<std::string, std::string> web_before = snapshot(web);
  const std::map<std::string, std::string> outside_before = contents(outside);
  auto swap = [&] {
    as_web("mv \"$1/stats\" \"$1/stats.old\"; ln -s \"$2/stats\" \"$1/stats\"", {site, web});
  };

  bool reached = true;
  tqtest::KeptRun r;
  if (gatherer_pass()) {
    r = run_stopped_midway(swap, reached);
  } else {
    swap();
    r = run();
  }
  const Told told{*this, r};
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(changed(web_before, snapshot(web)), std::vector<std::string>{})
      << "the web server's user's tree was written";
  EXPECT_EQ(changed(outside_before, contents(outside)), std::vector<std::string>{})
      << "a file of the gatherer's outside stats/ was written";
  if (!reached) {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(lines_naming(r, "ERROR:", site).empty());
  } else if (!gatherer_pass() && r.exit_code != 0) {
    EXPECT_NE(e2e::slurp(log_path()).find("ERROR:"), std::string::npos);
  }
}

// stats/ (tqdbrrd: the directory its RRD directory lies in) is the web
// server's user's link to a directory of root's, mode 0775: refused, and
// the line names the directory itself, never the link, as the one to
// chown or chmod: pasted as root, it would give root's directory away.
void Trust::link_to_root_directory() {
  const std::string real = home.path("rootstats");
  fs::create_directory(real);
  ASSERT_EQ(::chown(real.c_str(), 0, ::getgrnam(made.group.c_str())->gr_gid), 0);
  ASSERT_EQ(::chmod(real.c_str(), 0775), 0);
  const std::string link = stats_as_web_users_link_to(real);

  const tqtest::KeptRun r = run();
  const Told told{*this, r};
  expect_failed(r);
  for (const std::string& line : lines(r))
    for (std::string word : fix_operands(line)) {
      while (word.size() > 1 && word.back() == '/') word.pop_back();
      EXPECT_NE(word, link) << line;
    }
  EXPECT_FALSE(lines_naming(r, "ERROR:", real).empty());
  const Entry now = entry_of(real);
  EXPECT_EQ(now.uid, 0u);
  EXPECT_EQ(now.mode & 07777, 0775u);
  EXPECT_FALSE(fs::exists(real + "/127.0.0.6"));
  if (!gatherer_pass()) {
    EXPECT_TRUE(fs::is_empty(real + "/db"));
  }
}

// stats/ (tqdbrrd: the directory its RRD directory lies in) is the web
// server's user's link to a directory the judge would accept, the
// gatherer's own, 0755: refused all the same, for its owner may point it
// elsewhere at any time; nothing is written where it leads.
void Trust::web_users_link_to_an_accepted_directory() {
  const std::string real = home.path("gatherers");
  fs::create_directory(real);
  give(real, made.gatherer);
  ASSERT_EQ(::chmod(real.c_str(), 0755), 0);
  const std::string link = stats_as_web_users_link_to(real);
  const std::map<std::string, std::string> before = snapshot(real);

  const tqtest::KeptRun r = run();
  const Told told{*this, r};
  expect_failed(r);
  EXPECT_FALSE(lines_naming(r, "ERROR:", link).empty());
  EXPECT_EQ(changed(before, snapshot(real)), std::vector<std::string>{})
      << "written where the web server's user's link leads";
  EXPECT_TRUE(S_ISLNK(entry_of(link).mode));
}

// The gatherer's month file and RRD file (tqdbrrd: two RRD files) of mode
// 0646, which any user outside the group may write: each is replaced by a
// copy that only the gatherer may write, its records kept and this run's
// added, and the run ends 0.
void Trust::others_may_write() {
  ASSERT_NO_FATAL_FAILURE(prime());
  const std::vector<std::string> files = written_files();
  std::map<std::string, Entry> before;
  for (const std::string& f : files) {
    ASSERT_EQ(::chmod(f.c_str(), 0646), 0) << f;
    before[f] = entry_of(f);
  }
  const Stored was = stored(month(), rrd(0));

  const tqtest::KeptRun r = run();
  const Told told{*this, r};
  EXPECT_TRUE(r.exited && r.exit_code == 0);
  for (const std::string& f : files) expect_own_copy(f, before[f].ino);
  expect_stored_since(was);
}

// A site that ran out of room moved a host's directory to another disk and
// left a link of `owner`'s (the gatherer's user or root) in its place:
// followed, kept, and the records go on landing there.
void Trust::own_link_to_another_disk(const std::string& owner) {
  ASSERT_NO_FATAL_FAILURE(prime());
  const std::string other = home.path("disk2");
  fs::create_directory(other);
  const std::string host = statdir + "/127.0.0.6";
  const std::string moved = other + "/127.0.0.6";
  fs::rename(host, moved);
  fs::create_directory_symlink(moved, host);
  if (owner != "root") give(host, owner);
  const std::string there = moved + dir().substr(host.size());
  const Stored was =
      stored(there + "/" + month_name(), there + "/" + fs::path(rrd(0)).filename().string());

  const tqtest::KeptRun r = run();
  const Told told{*this, r};
  EXPECT_TRUE(r.exited && r.exit_code == 0);
  const Entry link = entry_of(host);
  EXPECT_TRUE(S_ISLNK(link.mode)) << host << " is no longer the site's link";
  if (S_ISLNK(link.mode)) {
    EXPECT_EQ(fs::read_symlink(host).string(), moved);
  }
  for (const auto& e : fs::directory_iterator(statdir))
    EXPECT_EQ(e.path().filename().string().find(".aside-"), std::string::npos) << e.path();
  EXPECT_EQ(lines_naming(r, "WARNING:", host), std::vector<std::string>{});
  EXPECT_EQ(lines_naming(r, "ERROR:", host), std::vector<std::string>{});
  expect_stored_since(was);
}

// Root restored an RRD file from a backup with cp (root's, 0644): left in
// place with its history, an ERROR that names it and the chown that
// fixes it; the rest of the record is stored.
void Trust::rrd_file_root_restored() {
  ASSERT_NO_FATAL_FAILURE(prime());
  const std::string file = rrd(0);
  const std::string backup = home.path("backup.rrd");
  fs::copy_file(file, backup);
  fs::remove(file);
  fs::copy_file(backup, file);
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  const Entry before = entry_of(file);
  const std::string bytes = e2e::slurp(file);
  const Stored was = stored(month(), rrd(1));

  const tqtest::KeptRun r = run();
  const Told told{*this, r};
  expect_failed(r);
  EXPECT_TRUE(entry_of(file) == before) << file << " was moved or changed";
  EXPECT_TRUE(e2e::slurp(file) == bytes) << file << ": its history changed";
  for (const auto& e : fs::directory_iterator(dir()))
    EXPECT_EQ(e.path().filename().string().find(".aside-"), std::string::npos) << e.path();
  bool fix_named = false;
  for (const std::string& line : lines_naming(r, "ERROR:", file))
    fix_named = fix_named || line.find("chown") != std::string::npos;
  EXPECT_TRUE(fix_named);
  expect_stored_since(was);
}

// Root restored every RRD file of the writer's directory with cp: one
// ERROR for the directory, which counts them and gives the chown -R, not
// one a file; pasted as root, the next run stores its record again.
void Trust::rrd_files_root_restored() {
  ASSERT_NO_FATAL_FAILURE(prime());
  size_t restored = 0;
  for (const auto& e : fs::directory_iterator(dir()))
    if (e.path().extension() == ".rrd") {
      ASSERT_EQ(::chown(e.path().c_str(), 0, 0), 0);
      ++restored;
    }
  ASSERT_GT(restored, 3u);

  const tqtest::KeptRun r = run();
  const Told told{*this, r};
  expect_failed(r);
  std::vector<std::string> said;
  for (const std::string& line : lines(r))
    if (line.find("ERROR:") != std::string::npos && line.find(dir()) != std::string::npos &&
        line.find("this pass ends with status") == std::string::npos)
      said.push_back(line);
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("refusing " + std::to_string(restored) + " files of root's in " +
                         dir() + " ("),
            std::string::npos)
      << said[0];
  const std::string fix = "as root, run: chown -R " + made.gatherer + " " + dir();
  ASSERT_TRUE(said[0].ends_with(fix)) << said[0];
  ASSERT_EQ(std::system(said[0].substr(said[0].size() - fix.size() + 14).c_str()), 0);
  const Stored was = stored(month(), rrd(0));
  fs::remove(log_path());
  const tqtest::KeptRun again = run();
  EXPECT_TRUE(again.exited && again.exit_code == 0) << again.output;
  expect_stored_since(was);
}

// stats/ is root's and gives the gatherer's user write through an ACL
// entry, no other user or group any: accepted, the run stores its record
// and ends 0.
void Trust::acl_gives_the_gatherer_stats() {
  ASSERT_EQ(::chown(statdir.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(statdir.c_str(), 0755), 0);
  TQ_NEED(setfacl({"-m", "u:" + made.gatherer + ":rwx", statdir}));
  if (!gatherer_pass()) {
    tool_dir = statdir + "/db";
    fs::create_directory(tool_dir);
    give(tool_dir, made.gatherer);
  }

  const tqtest::KeptRun r = run();
  const Told told{*this, r};
  expect_first_record(r);
  const Entry now = entry_of(statdir);
  EXPECT_EQ(now.uid, 0u);
}

// All but three of the writer's RRD files dated ahead, in 2030, while the
// web server's user could write its directory: with `links`, that user put
// links to an RRD file of its own there, which it last updated in 2030, in
// their places. The verdict on the clock reads nothing before it is judged:
// the links are moved aside without being followed, count for nothing, and
// the record is stored (made anew at their names), where they kept every
// record out for good. The gatherer's own files dated so (a backup of a
// wrong clock restored) still say the clock went back, and nothing is
// stored.
void Trust::dated_ahead_at_most_names(bool links) {
  constexpr long k2030 = 1900000000;
  ASSERT_NO_FATAL_FAILURE(prime());
  ASSERT_NO_FATAL_FAILURE(widen({}));
  std::vector<std::string> names = tqtest::rrd_files(dir());
  ASSERT_GT(names.size(), 3u);
  const std::vector<std::string> kept(names.end() - 3, names.end());
  names.resize(names.size() - 3);
  const std::string web_file = home.path("web.rrd");
  if (links) {
    fs::copy_file(dir() + "/" + kept.front(), web_file);
    ASSERT_TRUE(tqtest::rrd_date_at(web_file, k2030));
    give(web_file, made.web);
    std::string script = "cd \"$1\"; shift; for n; do rm -f \"$n\"; ln -s " + web_file + " \"$n\"; done";
    std::vector<std::string> args{dir()};
    args.insert(args.end(), names.begin(), names.end());
    as_web(script, args);
  } else {
    for (const std::string& n : names) ASSERT_TRUE(tqtest::rrd_date_at(dir() + "/" + n, k2030)) << n;
  }
  ASSERT_NO_FATAL_FAILURE(narrowed_before_tqdbrrd());
  const Entry web_before = entry_of(web_file);
  const Stored was = stored(month(), dir() + "/" + kept.front());

  const tqtest::KeptRun r = run();
  const Told told{*this, r};
  const std::vector<std::string> clock = lines_naming(r, "the clock went back", dir());
  if (!links) {
    expect_failed(r);
    EXPECT_EQ(clock.size(), 1u);
    if (gatherer_pass()) {
      EXPECT_EQ(records(month()), was.records);
    }
    EXPECT_EQ(tqtest::rrd_lastupdate(was.rrd).time, was.last);
    return;
  }
  EXPECT_TRUE(r.exited && r.exit_code == 0);
  EXPECT_EQ(clock, std::vector<std::string>{});
  for (const std::string& n : names) {
    const Entry now = entry_of(dir() + "/" + n);
    EXPECT_TRUE(S_ISREG(now.mode) && now.uid == uid_of(made.gatherer)) << n;
  }
  size_t aside = 0;
  for (const auto& e : fs::directory_iterator(dir()))
    aside += e.path().filename().string().find(".aside-") != std::string::npos;
  EXPECT_EQ(aside, names.size());
  EXPECT_TRUE(entry_of(web_file) == web_before) << "the web server's user's file changed";
  expect_stored_since(was);
}

// A site shares the tree with the group by a default ACL (setfacl -d -m
// g:<group>:rwx), on stats/ or on the writer's directory, which overrides
// the umask there: the run makes its files anew (a month's first pass),
// stores its record and ends 0, and what it made is the gatherer's alone:
// files 0644 and directories 0755, with no ACL entries. The web server's
// user, of that group, may read them but neither write one nor add one.
void Trust::default_acl(bool on_stats) {
  if (!on_stats) {
    ASSERT_NO_FATAL_FAILURE(prime());
    for (const auto& e : fs::directory_iterator(dir()))
      if (!fs::is_directory(fs::symlink_status(e.path()))) fs::remove(e.path());
  }
  TQ_NEED(setfacl({"-d", "-m", "g:" + made.group + ":rwx", on_stats ? statdir : dir()}));
  // tqdbrrd's directory as a procedure makes it there, with the ACL's
  // entries and its default ACL, the mode giving the group no write.
  if (on_stats && !gatherer_pass()) {
    tool_dir = statdir + "/db";
    ASSERT_EQ(as(made.gatherer, "022", {"/bin/mkdir", "-m", "0755", tool_dir}).exit_code, 0);
  }

  const tqtest::KeptRun r = run();
  const Told told{*this, r};
  expect_first_record(r);
  // The directories the pass made, and the files.
  std::vector<std::string> made_here = written_files();
  if (gatherer_pass() && on_stats) {
    made_here.push_back(statdir + "/127.0.0.6");
    if (writer() == Writer::DatabasePass) made_here.push_back(dir());
  }
  for (const std::string& path : made_here) {
    SCOPED_TRACE(path);
    const Entry e = entry_of(path);
    EXPECT_EQ(e.uid, uid_of(made.gatherer));
    EXPECT_EQ(e.mode & 07777, S_ISDIR(e.mode) ? 0755u : 0644u);
    char acl_entries[256];
    EXPECT_LT(::lgetxattr(path.c_str(), "system.posix_acl_access", acl_entries,
                          sizeof acl_entries),
              0);
    EXPECT_TRUE(users::may(made.web, path, R_OK));
  }
  made_here.push_back(dir());
  for (const std::string& path : made_here)
    EXPECT_FALSE(users::may(made.web, path, W_OK)) << path;
}

const Row kRows[] = {
    {"SideNameTaken", &Trust::side_name_taken},
    {"SparseFile", &Trust::sparse_file},
    {"SparseFileUnderTheLimit", &Trust::sparse_file_under_the_limit},
    {"DescriptorHeld", &Trust::descriptor_held},
    {"ParentSwapped", &Trust::parent_swapped},
    {"LinkToRootDirectory", &Trust::link_to_root_directory},
    {"WebUsersLinkToAnAcceptedDirectory", &Trust::web_users_link_to_an_accepted_directory},
    {"OthersMayWrite", &Trust::others_may_write},
    {"GatherersLinkToAnotherDisk", &Trust::gatherers_link_to_another_disk},
    {"RootsLinkToAnotherDisk", &Trust::roots_link_to_another_disk},
    {"RrdFileRootRestored", &Trust::rrd_file_root_restored},
    {"RrdFilesRootRestored", &Trust::rrd_files_root_restored},
    {"AclGivesTheGathererStats", &Trust::acl_gives_the_gatherer_stats},
    {"LinksDatedAheadAtMostNames", &Trust::links_dated_ahead_at_most_names},
    {"OwnFilesDatedAheadAtMostNames", &Trust::own_files_dated_ahead_at_most_names},
    {"DefaultAclOnStats", &Trust::default_acl_on_stats},
    {"DefaultAclOnTheDirectory", &Trust::default_acl_on_the_directory},
};

std::vector<Cell> cells() {
  std::vector<Cell> all;
  for (const Row& row : kRows)
    for (Writer w : {Writer::HostPass, Writer::DatabasePass, Writer::Tqdbrrd})
      all.push_back({&row, w});
  return all;
}

TEST_P(Trust, WhatStandsAtTheName) { (this->*GetParam().row->body)(); }

INSTANTIATE_TEST_SUITE_P(Table, Trust, ::testing::ValuesIn(cells()),
                         [](const ::testing::TestParamInfo<Cell>& info) {
                           return std::string(info.param.row->name) + "_" +
                                  writer_name(info.param.writer);
                         });

}  // namespace
