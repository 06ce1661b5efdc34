/*
 * Runs startup() on a Viewer with a made-up environment and a private directory tree, then checks
 * the outcome kind, the warnings, the fatal text and what the Viewer holds. The fixture builds the
 * tree and a base environment; a test writes its configuration files first, since startup() reads
 * them, and then inspects the result. startup() also changes the working directory of the process,
 * so the fixture saves and restores it.
 */
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "show/viewer.h"
#include "tests/support/machine.h"

namespace tq::show {
namespace {

namespace fs = std::filesystem;

// The warnings as the command line's standard output has them.
std::string lines(const StartupOutcome& o) {
  std::string out;
  for (const auto& w : o.warnings) out += "tqshow: " + w.flat() + "\n";
  return out;
}

// Gives a test a fresh tree with a program home and a user home. The helpers put the configuration
// and flag directory inside it, so most cases stay off the machine's own files.
class Startup : public ::testing::Test {
 protected:
  void SetUp() override {
    old_cwd_ = fs::current_path();
    char tmpl[] = "/tmp/tqshow-startup-XXXXXX";
    // mkdtemp writes the chosen name into its argument, which is why the template is a local array
    // and not a string literal.
    root_ = ::mkdtemp(tmpl);
    fs::create_directories(root_ / "home" / "bin");
    fs::create_directories(root_ / "user");
  }
  void TearDown() override {
    // Go back before deleting: startup() may have made a directory of this tree the current one,
    // and the next SetUp could not read a current directory that is gone.
    fs::current_path(old_cwd_);
    fs::remove_all(root_);
  }
  void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  std::string flags() const { return (root_ / "flags").string(); }
  std::string home() const { return (root_ / "home").string(); }
  MapEnv env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e = {{"TRELVIX", home()},
                                            {"HOME", (root_ / "user").string()}};
    // Extras come last and replace a base entry of the same name, so a case can set its own
    // TRELVIX.
    for (auto& [k, v] : extra) e[k] = v;
    return MapEnv(e);
  }
  // The text ends inside [h1], so keys a test appends directly belong to that host.
  std::string good_ini() const { return "[:system:]\nflagdir=" + flags() + "\n[h1]\n"; }

  fs::path old_cwd_, root_;
};

TEST_F(Startup, HelpComesFirst) {
  for (const char* a : {"-h", "-HELP", "-Help", "--help"}) {
    Viewer v;
    // The home named here does not exist, so getting Help shows that the request is answered
    // before the home directory matters.
    StartupOutcome o = startup(v, {a}, MapEnv(std::map<std::string, std::string>{{"TRELVIX", "/nonexistent"}}));
    EXPECT_EQ(o.kind, StartupOutcome::Help) << a;
    EXPECT_NE(o.text.find(" Usage: tqshow [-help]\n\n"), std::string::npos);
  }
  Viewer v;
  // One or two dashes ask for help, in either case of letters; three do not.
  EXPECT_NE(startup(v, {"---help"}, env()).kind, StartupOutcome::Help);
  // Inside a web server the command line is no help request.
  Viewer w;
  EXPECT_NE(startup(w, {"-help"}, env({{"REQUEST_METHOD", "GET"}})).kind, StartupOutcome::Help);
}

TEST_F(Startup, HomeDirectory) {
  write(root_ / "home" / "trelvix.ini", good_ini());
  struct Case {
    std::map<std::string, std::string> env;
    std::string home;
  };
  // A trailing "/bin/" is cut from TRELVIX to give the home, whereas a plain trailing slash stays
  // in v.home. The first two cases keep the base TRELVIX beside SCRIPT_FILENAME, and both lead to
  // the same home.
  const Case cases[] = {
      {{{"SCRIPT_FILENAME", home() + "/bin/tqshow"}}, home()},
      {{{"SCRIPT_FILENAME", home() + "/bin/../bin/tqshow"}}, home()},
      {{{"TRELVIX", home() + "/bin/"}}, home()},
      {{{"TRELVIX", home() + "/"}}, home() + "/"},
  };
  for (const auto& c : cases) {
    Viewer v;
    StartupOutcome o = startup(v, {}, env(c.env));
    EXPECT_EQ(o.kind, StartupOutcome::Ok) << o.text;
    EXPECT_EQ(v.home, c.home);
    // The current directory is reported without a trailing slash, so it is compared with home()
    // and not with c.home.
    EXPECT_EQ(fs::current_path(), fs::path(home()));
  }
}

TEST_F(Startup, BadCandidateWarnsAndNextIsUsed) {
  write(root_ / "home" / "trelvix.ini", "[h]\nthis line is bad\n");
  write(root_ / "user" / "trelvix.ini", good_ini());
  fs::create_directories(root_ / "inidir");
  Viewer v;
  // Three kinds of candidate come before the good file: a missing tqshow.ini, a directory and a
  // malformed file.
  StartupOutcome o = startup(v, {}, env({{"TRELVIX_INI", (root_ / "inidir").string()}}));
  ASSERT_EQ(o.kind, StartupOutcome::Ok) << o.text;
  // The whole text is compared, which also shows that the missing tqshow.ini is passed over
  // silently while the other two are warned of in the order tried.
  EXPECT_EQ(lines(o), "tqshow: WARNING: could not read " + (root_ / "inidir").string() +
                            ": is a directory\n"
                            "tqshow: WARNING: could not read " + home() +
                            "/trelvix.ini: Line 2 in file " + home() +
                            "/trelvix.ini is mal-formed: this line is bad\n");
  EXPECT_EQ(v.config_file, (root_ / "user" / "trelvix.ini").string());
  // The section [h] of the rejected file must not leak into the hosts.
  EXPECT_EQ(v.hosts, (std::set<std::string>{"h1"}));
}

TEST_F(Startup, FileWithoutSectionWarnsWithTheReason) {
  // tqshow.ini is tried before trelvix.ini, so its fault is met first and the good file is still
  // used.
  write(root_ / "home" / "tqshow.ini", "key=value\n");
  write(root_ / "home" / "trelvix.ini", good_ini());
  Viewer v;
  StartupOutcome o = startup(v, {}, env());
  ASSERT_EQ(o.kind, StartupOutcome::Ok);
  EXPECT_EQ(lines(o), "tqshow: WARNING: could not read " + home() +
                            "/tqshow.ini: no section header before line 1\n");
}

TEST_F(Startup, NoConfiguration) {
  fs::create_directories(root_ / "inidir");
  Viewer v;
  StartupOutcome o = startup(v, {}, env({{"TRELVIX_INI", (root_ / "inidir").string()}}));
  ASSERT_EQ(o.kind, StartupOutcome::Fatal);
  EXPECT_EQ(o.status, 1);
  const std::string inidir = (root_ / "inidir").string(), user = (root_ / "user").string();
  // Missing files give no warning when a later candidate works, but once none does, the fatal text
  // lists the reason for each. The expected text includes /etc/trelvix.ini, so the machine running
  // the test must not have that file.
  const std::string none = ": No such file or directory";
  EXPECT_EQ(o.text, "no config files found in (" + home() + "/tqshow.ini " + inidir + " " +
                        home() + "/trelvix.ini " + user + "/trelvix.ini /etc/trelvix.ini): " +
                        home() + "/tqshow.ini" + none + "; " + inidir + ": is a directory; " +
                        home() + "/trelvix.ini" + none + "; " + user + "/trelvix.ini" + none +
                        "; /etc/trelvix.ini" + none);
}

TEST_F(Startup, ArgumentFileOnlyOutsideAWebServer) {
  write(root_ / "home" / "my.ini", good_ini());
  Viewer v;
  // The relative name is found because startup() makes the home directory current before opening
  // it; config_file keeps the name as given.
  EXPECT_EQ(startup(v, {"my.ini"}, env()).kind, StartupOutcome::Ok);
  EXPECT_EQ(v.config_file, "my.ini");
  Viewer w;
  StartupOutcome o = startup(w, {"my.ini"}, env({{"REQUEST_METHOD", "GET"}}));
  // With REQUEST_METHOD set the argument is ignored, and as my.ini is the sole file written, no
  // configuration is left to use.
  EXPECT_EQ(o.kind, StartupOutcome::Fatal);
}

// The gatherers' rule: an ENV item without a name sets nothing, said once
// per item at start-up without the item's text.
TEST_F(Startup, NamelessEnvItemsAreWarnedOf) {
  write(root_ / "home" / "trelvix.ini",
        "[:system:]\nflagdir=" + flags() + "\n[:default:]\nENV=PATH=/bin\n[h1]\nENV=<<EOT\n"
        "A=1\n =secret\nEOT\n");
  Viewer v;
  StartupOutcome o = startup(v, {}, env());
  ASSERT_EQ(o.kind, StartupOutcome::Ok);
  // Comparing the full output proves that the item's text, "secret", is not shown. The item is
  // named by its position, counted from 1.
  EXPECT_EQ(lines(o), "tqshow: WARNING: " + home() +
                            "/trelvix.ini: [h1]: ENV item 2 has no name; left out\n");
  // The host's own items come first, followed by those of [:default:]; the nameless one is gone.
  EXPECT_EQ(v.host("h1").env, (std::vector<std::string>{"A=1", "PATH=/bin"}));
}

TEST_F(Startup, SectionScan) {
  // [db1:5000] stands before [db1] on purpose: a service may precede its host as long as the host
  // is defined somewhere. [:monitor:] and a name with a blank must not become hosts.
  write(root_ / "home" / "trelvix.ini",
        "[:system:]\nflagdir=" + flags() +
            "\n[db1:5000]\n[db1]\n[h1:orders]\n[h1:orders:x]\n[h1:sales:x]\n[h1]\n"
            "[:monitor:]\n[bad name]\n[h2]\n");
  Viewer v;
  StartupOutcome o = startup(v, {}, env());
  ASSERT_EQ(o.kind, StartupOutcome::Ok);
  EXPECT_EQ(v.hosts, (std::set<std::string>{"db1", "h1", "h2"}));
  EXPECT_EQ(v.db.at("db1"), (std::set<std::string>{"5000"}));
  // More than one ":" forms no service of its own, with a warning each.
  EXPECT_EQ(v.db.at("h1"), (std::set<std::string>{"orders"}));
  const std::string file = home() + "/trelvix.ini";
  EXPECT_EQ(lines(o),
            "tqshow: WARNING: " + file +
                ": [h1:orders:x]: more than one \":\" in a section name; no database service\n"
                "tqshow: WARNING: " + file +
                ": [h1:sales:x]: more than one \":\" in a section name; no database service\n");
  // [h1:sales:x] creates no service "sales", while "orders" exists through its own section
  // [h1:orders].
  EXPECT_FALSE(v.service_configured("h1", "sales"));
  // A host without services has no entry in db at all, so count is used; at would throw.
  EXPECT_EQ(v.db.count("h2"), 0u);
  EXPECT_TRUE(v.host_configured("h1"));
  EXPECT_FALSE(v.host_configured("bad name"));
  // The length is passed so that the zero byte and the x after it stay in the string. A lookup
  // that stopped at the zero byte would take it for h1.
  EXPECT_FALSE(v.host_configured(std::string("h1\0x", 4)));
  EXPECT_TRUE(v.service_configured("h1", "orders"));
  // Services belong to their host: 5000 is configured under db1 and must not be found under h1.
  EXPECT_FALSE(v.service_configured("h1", "5000"));
}

TEST_F(Startup, ServiceWithoutHost) {
  write(root_ / "home" / "trelvix.ini", "[:system:]\nflagdir=" + flags() + "\n[db1:5000]\n");
  Viewer v;
  StartupOutcome o = startup(v, {}, env());
  ASSERT_EQ(o.kind, StartupOutcome::Fatal);
  // Unlike in SectionScan, no [db1] appears anywhere in the file, and that ends the start-up
  // instead of giving a warning.
  EXPECT_EQ(o.text, home() + "/trelvix.ini: [db1:5000]: host db1 is not yet defined");
}

// The snapshot holds the locks and markers the probes may ask for (the
// databases' and the TCP services'), and nothing else of the directory.
TEST_F(Startup, FlagDirectoryAndSnapshot) {
  write(root_ / "home" / "trelvix.ini",
        good_ini() + "TCP_services=<<EOT\nssh=22\nEOT\n[h1:5000]\n[h1:6000]\n");
  fs::create_directories(flags());
  // h1.7000.lk has the right form but no configured service, and the last two names have no such
  // form; these three must be left out.
  for (const char* name : {"h1.5000.lk", "h1.6000.lk", "h1.6000.down", "h1.22.lk", "h1.7000.lk",
                           ".hidden", "foreign"})
    write(flags() + "/" + name, "");
  // The name fits a configured database, but the link points nowhere, so it must not appear as a
  // marker either.
  fs::create_symlink("/nonexistent/target", flags() + "/h1.5000.down");
  Viewer v;
  ASSERT_EQ(startup(v, {}, env()).kind, StartupOutcome::Ok);
  EXPECT_EQ(v.flagdir, flags());
  std::vector<std::string> held;
  for (const auto& [path, time] : v.flag_snapshot()) {
    EXPECT_GT(time, 0) << path;
    // Cuts the directory and the slash after it, leaving the bare file name.
    held.push_back(path.substr(flags().size() + 1));
  }
  // Vectors compare in order, so this also relies on the snapshot being walked in sorted path
  // order.
  EXPECT_EQ(held,
            (std::vector<std::string>{"h1.22.lk", "h1.5000.lk", "h1.6000.down", "h1.6000.lk"}));
}

TEST_F(Startup, FlagDirectoryIsMadeWithParents) {
  std::string deep = (root_ / "a" / "b" / "flags").string();
  write(root_ / "home" / "trelvix.ini", "[:system:]\nflagdir=" + deep + "\n[h]\n");
  Viewer v;
  ASSERT_EQ(startup(v, {}, env()).kind, StartupOutcome::Ok);
  struct stat st {};
  ASSERT_EQ(::stat(deep.c_str(), &st), 0);
  // The mask drops the file type bits. 03775 is setgid and sticky (03000) plus full rights for
  // owner and group and read and search for others.
  EXPECT_EQ(st.st_mode & 07777, 03775u);
}

TEST_F(Startup, FlagDirectoryRefused) {
  fs::create_directories(root_ / "real");
  fs::create_symlink(root_ / "real", root_ / "link");
  fs::create_directories(root_ / "open");
  ::chmod((root_ / "open").c_str(), 0777);
  // A regular file stands where a parent directory is needed, so making "blocker/flags" must fail.
  write(root_ / "blocker", "");
  // Pairs a flagdir with a piece of the message expected for it; the chmod above sets mode 0777
  // explicitly because the umask would otherwise trim it.
  const std::pair<std::string, std::string> cases[] = {
      {(root_ / "link").string(), "is a symbolic link"},
      {(root_ / "open").string(), "writable by others"},
      {(root_ / "blocker" / "flags").string(), "mkdir"},
  };
  for (const auto& [dir, why] : cases) {
    write(root_ / "home" / "trelvix.ini", "[:system:]\nflagdir=" + dir + "\n[h]\n");
    Viewer v;
    StartupOutcome o = startup(v, {}, env());
    EXPECT_EQ(o.kind, StartupOutcome::Fatal) << dir;
    EXPECT_NE(o.text.find(why), std::string::npos) << o.text;
    EXPECT_NE(o.status, 0);
  }
  // Sticky like /tmp is refused as well; the group may write.
  const std::string open = (root_ / "open").string();
  write(root_ / "home" / "trelvix.ini", "[:system:]\nflagdir=" + open + "\n[h]\n");
  // Both modes carry the write bit for others: the last digit 7 is 4 + 2 + 1 and 3 is 2 + 1. The
  // final case, 02775, ends in 5, which lacks that bit, and is accepted though the group may
  // write.
  for (unsigned mode : {01777u, 01773u}) {
    ::chmod(open.c_str(), mode);
    Viewer v;
    StartupOutcome o = startup(v, {}, env());
    EXPECT_EQ(o.kind, StartupOutcome::Fatal) << mode;
    EXPECT_NE(o.text.find("writable by others"), std::string::npos) << o.text;
  }
  ::chmod(open.c_str(), 02775);
  Viewer v;
  EXPECT_EQ(startup(v, {}, env()).kind, StartupOutcome::Ok);
}

// The default is made where it is named: in a /tmp of the test's own, so
// that the machine's /tmp gets no /tmp/trelvix of root's.
TEST_F(Startup, FlagdirZeroMeansDefault) {
  TQ_NEED(tqtest::cannot_private_mounts());
  // The child hands one of these back as a number, so the single check at the end tells which step
  // failed.
  enum { kFine, kNoTmp, kWrongName, kNotMade };
  const int outcome = tqtest::machine_detail::in_child([&] {
    // The order matters: first a mount namespace of its own, then marking the mounts private so
    // that nothing spreads back to the machine, and only then an empty file system over /tmp.
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/tmp", "tmpfs", 0, "size=1m,mode=1777") != 0)
      return static_cast<int>(kNoTmp);
    // The fixture's home lies under the /tmp now covered: made again.
    fs::create_directories(root_ / "home" / "bin");
    fs::create_directories(root_ / "user");
    write(root_ / "home" / "trelvix.ini", "[:system:]\nflagdir=0\n[h]\n");
    Viewer v;
    startup(v, {}, env());
    // The result of startup() is not looked at; the name it chose and the directory on disk decide
    // the outcome.
    if (v.flagdir != "/tmp/trelvix") return static_cast<int>(kWrongName);
    return static_cast<int>(fs::is_directory("/tmp/trelvix") ? kFine : kNotMade);
  });
  EXPECT_EQ(outcome, kFine);
}

TEST_F(Startup, SwitchesOfSections) {
  // good_ini() ends in [h1], so "email=off" is h1's. [h2:5000] sets active and dbactive to
  // opposite values to show which one a database section follows.
  write(root_ / "home" / "trelvix.ini",
        good_ini() + "email=off\n[h2]\nactive= No \n[h3]\nactive=00\n[h2:5000]\nactive=no\n"
                     "dbactive=yes\ndbemail=-\n[h4]\nactive=yes\nactive=off\n[h5]\nactive=off\nactive=yes\n");
  Viewer v;
  ASSERT_EQ(startup(v, {}, env()).kind, StartupOutcome::Ok);
  EXPECT_FALSE(v.disabled("h1"));
  // " No " counts as off despite the blanks and the capital, but "00" for h3 does not.
  EXPECT_TRUE(v.disabled("h2"));
  EXPECT_FALSE(v.disabled("h3"));
  // dbactive=yes decides here over active=no, and the host h2 being switched off does not carry
  // over to its database.
  EXPECT_FALSE(v.disabled("h2:5000"));
  // A repeated key counts by its last value.
  EXPECT_TRUE(v.disabled("h4"));
  EXPECT_FALSE(v.disabled("h5"));
  EXPECT_TRUE(v.disabled_email("h1"));
  // Activity and mail are separate switches: h2 is disabled, yet its mail is not. For the database
  // the dbemail value "-" means off.
  EXPECT_FALSE(v.disabled_email("h2"));
  EXPECT_TRUE(v.disabled_email("h2:5000"));
}

}  // namespace
}  // namespace tq::show
