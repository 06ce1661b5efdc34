// The viewer behind lighttpd on a read-only root, as the web server's
// container of docs/containers.md runs it: nothing of the root can be
// written, neither fontconfig's cache nor the web server's user's
// known_hosts. With what the guides have the image hold, a graph and a live
// report of a host behind ssh add nothing to the breakage log.
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "browser.h"
#include "graph_fixture.h"
#include "tests/support/machine.h"

namespace tq::show::testing {
namespace {

namespace fs = std::filesystem;

const char kHost[] = "127.0.0.40";
const char kFontCache[] = "/var/cache/fontconfig";

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The lines of the indented block of `doc` that begin at the first line
// whose text begins with `first`, to the block's end, unindented; empty
// where there is none. A block inside a list item is indented further.
std::string guide_block(const std::string& doc, const std::string& first) {
  std::istringstream in(slurp(std::string(TQ_SOURCE_DIR) + "/" + doc));
  std::string block, line, indent;
  while (std::getline(in, line)) {
    if (indent.empty()) {
      const auto text = line.find_first_not_of(' ');
      if (text >= 4 && text != std::string::npos && line.compare(text, first.size(), first) == 0)
        indent = line.substr(0, text);
    }
    if (indent.empty()) continue;
    if (line.rfind(indent, 0) != 0) break;
    block += line.substr(indent.size()) + "\n";
  }
  return block;
}

// The guide's ssh-keyscan line of stage 5 for host db1, reaching this
// test's sshd instead; what it writes goes to `out`.
std::string keyscan_line(const std::string& port, const std::string& out) {
  std::string line = guide_block("docs/install.md", "ssh-keyscan ");
  line = line.substr(0, line.find('\n'));
  const auto to = line.find(" > ");
  const auto host = line.find(" db1");
  if (to == std::string::npos || host == std::string::npos || host > to) return "";
  return line.substr(0, host) + " -p " + port + " " + kHost + line.substr(host + 4, to - host - 4) +
         " > " + out;
}

std::string home_of_this_user() {
  const passwd* pw = ::getpwuid(::geteuid());
  return pw && pw->pw_dir ? pw->pw_dir : "";
}

// Where the test cannot lay a read-only home over this user's own.
std::string cannot_cover_home() {
  const std::string home = home_of_this_user();
  if (home.empty() || home == "/" || !fs::is_directory(home)) return "this user has no home directory";
  for (const char* dir : {TQ_BUILD_DIR, TQ_SOURCE_DIR})
    if ((std::string(dir) + "/").rfind(home + "/", 0) == 0)
      return "the checkout lies in " + home + ", which the test covers with a home of its own";
  return "";
}

// lighttpd serves a home in a mount namespace of its own where fontconfig's
// system cache is a directory of the test's (empty: an image whose cache
// was never made, or made before the root became the image) and this
// user's home one of the test's with the ssh key; the guide's image lines
// run there, then both are made read-only. One sshd offers three host key
// types on the test's loopback.
class ReadOnlyRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "read-only mounts over the root's directories need root";
    TQ_NEED(tqtest::cannot_private_mounts());
    TQ_NEED(cannot_cover_home());
    if (!fs::is_directory(kFontCache)) GTEST_SKIP() << "no " << kFontCache << " (fontconfig)";
    home_ = std::make_unique<TestHome>("");
    d_ = home_->dir();
    ASSERT_TRUE(fill_rrd(d_ + "/stats/" + kHost + "/load.rrd", std::time(nullptr), 86400));
    fs::create_directories(d_ + "/srv");
    fs::create_directories(d_ + "/user/.ssh");
    fs::create_directories(d_ + "/fontcache");
    fs::permissions(d_ + "/user/.ssh", fs::perms::owner_all);
    for (const char* type : {"ed25519", "ecdsa", "rsa"})
      ASSERT_EQ(sh("ssh-keygen -q -t " + std::string(type) + " -N '' -f " + d_ + "/srv/host_" + type), 0);
    ASSERT_EQ(sh("ssh-keygen -q -t ed25519 -N '' -f " + d_ + "/user/.ssh/id_ed25519"), 0);
    fs::copy_file(d_ + "/user/.ssh/id_ed25519.pub", d_ + "/srv/authorized_keys");

    ssh_port_ = std::to_string(free_port());
    std::ofstream(d_ + "/srv/sshd_config")
        << "ListenAddress " << kHost << ":" << ssh_port_ << "\n"
        << "HostKey " << d_ << "/srv/host_ed25519\nHostKey " << d_ << "/srv/host_ecdsa\n"
        << "HostKey " << d_ << "/srv/host_rsa\nAuthorizedKeysFile " << d_ << "/srv/authorized_keys\n"
        << "PermitRootLogin yes\nStrictModes no\nUsePAM no\nPidFile " << d_ << "/srv/sshd.pid\n";
    // sshd needs its empty /run/sshd, which a machine without the ssh
    // service lacks: a /run of its own.
    ASSERT_EQ(sh("unshare -m sh -c 'mount -t tmpfs -o size=1m tmpfs /run && mkdir -m 0755 /run/sshd && "
                 "exec /usr/sbin/sshd -f " + d_ + "/srv/sshd_config -E " + d_ + "/srv/sshd.log'"),
              0) << slurp(d_ + "/srv/sshd.log");
    for (int i = 0; i < 400 && slurp(d_ + "/srv/sshd.pid").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_FALSE(slurp(d_ + "/srv/sshd.pid").empty()) << slurp(d_ + "/srv/sshd.log");

    const std::string scan = keyscan_line(ssh_port_, d_ + "/user/.ssh/known_hosts");
    ASSERT_FALSE(scan.empty()) << "docs/install.md lost its ssh-keyscan line for db1";
    ASSERT_EQ(sh(scan), 0) << scan;

    home_->write("trelvix.ini", "[:system:]\nflagdir=" + home_->flags() +
                                    "\nUNIX_info=yes\n[:default:]\nENV=PATH=/usr/bin:/bin\n"
                                    "[" + kHost + "]\nostype=linux\nremsh=ssh -p " + ssh_port_ +
                                    " -o BatchMode=yes -o ConnectTimeout=10\n"
                                    // A host whose report fails at once: its line marks
                                    // the end of what a request before it wrote.
                                    "[127.0.0.41]\nostype=linux\nremsh=/nonexistent/ssh\n");
    home_->write("image-lines", guide_block("docs/containers.md", "# In the image, its last step"));
    port_ = std::to_string(free_port());
    const std::string covered = home_of_this_user();
    const CgiResult started = run_program(
        "/usr/bin/unshare",
        {"-m", "/bin/sh", "-c",
         "set -e; mount --bind \"$1/fontcache\" " + std::string(kFontCache) + "; sh -e \"$1/image-lines\"; "
         "mount -o remount,bind,ro " + kFontCache + "; mount --bind \"$1/user\" \"$2\"; "
         "mount -o remount,bind,ro \"$2\"; exec sh " TQ_SOURCE_DIR "/scripts/viewer-server start \"$1\" \"$3\"",
         "sh", d_, covered, port_},
        {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}});
    ASSERT_EQ(started.status, 0) << started.out << started.err;
    started_ = true;
  }
  void TearDown() override {
    if (started_)
      run_program("/bin/sh", {TQ_SOURCE_DIR "/scripts/viewer-server", "stop", d_, port_},
                  {{"PATH", "/usr/sbin:/usr/bin:/bin"}});
    const std::string sshd = home_ ? slurp(d_ + "/srv/sshd.pid") : "";
    if (!sshd.empty()) ::kill(std::stoi(sshd), SIGTERM);
    home_.reset();
  }

  static int sh(const std::string& line) {
    return run_program("/bin/sh", {"-c", line}, {{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}}).status;
  }
  std::string curl(const std::string& query) const {
    return run_program("/usr/bin/curl",
                       {"-s", "--max-time", "60", "--noproxy", "*",
                        "http://127.0.0.1:" + port_ + "/trelvix?" + query},
                       {})
        .out;
  }
  std::string breakage_log() const { return slurp(d_ + "/run/viewer-" + port_ + "/breakage.log"); }
  // What the breakage log got from the request of `query`: its lines up to
  // those of a request after it that always writes one.
  std::string logged_by(const std::string& query, std::string* answer) const {
    const std::size_t before = breakage_log().size();
    *answer = curl(query);
    curl("host=127.0.0.41&page=_ps");
    const std::string mark = "tqshow: ERROR: /nonexistent/ssh 127.0.0.41 ";
    std::string log = breakage_log();
    for (int i = 0; i < 200 && log.find(mark, before) == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      log = breakage_log();
    }
    const std::size_t at = log.find(mark, before);
    if (at == std::string::npos) return "(no line of the marking request)\n" + log.substr(before);
    std::size_t line = log.rfind('\n', at);
    line = line == std::string::npos || line < before ? before : line + 1;
    return log.substr(before, line - before);
  }

  std::unique_ptr<TestHome> home_;
  std::string d_, port_, ssh_port_;
  bool started_ = false;
};

TEST_F(ReadOnlyRoot, GraphAddsNothingToTheBreakageLog) {
  std::string image;
  const std::string said = logged_by("host=" + std::string(kHost) + "&page=load&graph=d", &image);
  EXPECT_EQ(image.rfind("GIF8", 0), 0u) << image.substr(0, 200);
  EXPECT_EQ(said, "");
}

TEST_F(ReadOnlyRoot, LiveReportOfAnSshHostAddsNothingToTheBreakageLog) {
  std::string page;
  const std::string said = logged_by("host=" + std::string(kHost) + "&page=_ps", &page);
  // The process list came through ssh: sshd's own process is in it.
  EXPECT_NE(page.find("sshd"), std::string::npos) << page;
  EXPECT_EQ(page.find("ERROR:"), std::string::npos) << page;
  EXPECT_EQ(said, "");
}

}  // namespace
}  // namespace tq::show::testing
