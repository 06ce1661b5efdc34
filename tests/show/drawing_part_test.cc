// Only graph requests load the drawing libraries: they run in tqdraw, which
// tqshow finds beside itself. Without a working tqdraw a graph request
// still gets a picture and the error log one line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>

#include "cgi_helpers.h"
#include "graph_fixture.h"
#include "tests/support/loaded_libraries.h"

namespace tq::show {
namespace {

using testing::CgiResult;
using testing::gif_size;
using testing::split_response;
using testing::TestHome;

// A home whose one host answers its ping and has a load file.
std::unique_ptr<TestHome> load_home() {
  auto home = std::make_unique<TestHome>("");
  home->write("trelvix.ini", "[:system:]\nflagdir=" + home->flags() + "\n[127.0.0.1]\nostype=linux\n");
  EXPECT_TRUE(testing::fill_rrd(home->dir() + "/stats/127.0.0.1/load.rrd", std::time(nullptr), 86400));
  return home;
}

constexpr const char* kGraph = "host=127.0.0.1&page=load&graph=d";

// Why this build links tqshow to the shared librrd and libgd, as configure
// recorded it ("" when their archives link here, so that tqshow must not).
std::string shared_libraries_expected() {
  std::ifstream in(std::string(TQ_BUILD_DIR) + "/CMakeCache.txt");
  std::string cache((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto cached = [&](const std::string& key) {
    const std::size_t at = cache.find("\n" + key + ":");
    if (at == std::string::npos) return std::string();
    const std::size_t eq = cache.find('=', at);
    return cache.substr(eq + 1, cache.find('\n', eq) - eq - 1);
  };
  if (cache.empty()) return "no CMakeCache.txt in " TQ_BUILD_DIR;
  if (cached("TQ_SANITIZE") == "ON") return "a sanitizer build links the shared libraries";
  for (const char* lib : {"RRD", "GD"}) {
    const std::string name = std::string(lib) == "RRD" ? "librrd" : "libgd";
    if (cached("TQ_" + std::string(lib) + "_STATIC").find(".a") == std::string::npos)
      return "this system has no " + name + ".a";
    if (cached("TQ_" + std::string(lib) + "_ARCHIVE_LINKS") != "1")
      return "configure found that " + name + "'s archive does not link on this system";
  }
  return "";
}

// Skips the test where tqshow links the shared libraries as configure
// said it would; fails where their archives link here and tqshow does not
// take them.
#define TQ_SKIP_SHARED_VIEWER(what)                                                        \
  do {                                                                                       \
    const std::string why_ = shared_libraries_expected();                                    \
    if (!why_.empty()) GTEST_SKIP() << "tqshow is linked to the shared libraries: " << why_; \
    FAIL() << "tqshow " << (what) << ", though librrd's and libgd's archives link here";     \
  } while (0)

TEST(DrawingPart, OnlyGraphRequestsLoadTheDrawingLibraries) {
  auto home = load_home();
  // The dynamic loader names every library it loads, in tqshow and in tqdraw.
  auto loaded = [&](const std::string& q) { return home->get(q, {{"LD_DEBUG", "libs"}}).err; };
  const std::string graph = loaded(kGraph);
  ASSERT_NE(graph.find("libcairo.so"), std::string::npos) << graph;
  for (const char* q : {"host=nowhere&page=load", "", "host=127.0.0.1", "page=nothing"}) {
    const std::string page = loaded(q);
    if (page.find("librrd.so") != std::string::npos)
      TQ_SKIP_SHARED_VIEWER("loads the shared librrd, which loads them all");
    for (const char* lib : {"libcairo", "libpango", "libgd.so", "libfontconfig", "libfreetype",
                            "libpng", "libharfbuzz", "libgobject"})
      EXPECT_EQ(page.find(lib), std::string::npos) << "'" << q << "' loads " << lib;
  }
}

// Every request starts a new viewer, so each library it loads costs every
// request: a page loads the C library and nothing else, none of librrd's
// SQL reader's libdbi and libdl, nor the libm of its cache daemon client
// and of libgd's image code among them. The name service may load its own
// modules.
TEST(DrawingPart, PagesLoadOnlyTheLibrariesTheyUse) {
  auto home = load_home();
  for (const char* q : {"host=nosuch", "", "host=127.0.0.1", "host=127.0.0.1&page=load"}) {
    const CgiResult r = home->get(q, {{"LD_DEBUG", "libs"}});
    ASSERT_EQ(r.status, 0) << q << r.err;
    if (r.err.find("librrd.so") != std::string::npos || r.err.find("libasan") != std::string::npos ||
        r.err.find("libgd.so") != std::string::npos)
      TQ_SKIP_SHARED_VIEWER("loads the shared libraries for '" + std::string(q) + "'");
    std::set<std::string> loaded;
    for (const std::string& name : tqtest::loaded_libraries(r.err))
      if (name.rfind("libnss_", 0) != 0) loaded.insert(name);
    EXPECT_EQ(loaded, (std::set<std::string>{"libc.so.6"})) << "'" << q << "'";
  }
}

TEST(DrawingPart, MissingOrBrokenDrawingProgramGivesTheErrorImage) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    std::function<void(const std::string& program)> spoil;
  } cases[] = {
      {"missing", [](const std::string& p) { fs::remove(p); }},
      {"not executable", [](const std::string& p) { ::chmod(p.c_str(), 0644); }},
      {"not a program", [](const std::string& p) { std::ofstream(p) << "not a program\n"; }},
      {"killed", [](const std::string& p) { std::ofstream(p) << "#!/bin/sh\nkill -SEGV $$\n"; }},
      {"answers nonsense", [](const std::string& p) { std::ofstream(p) << "#!/bin/sh\necho GIF\n"; }},
      {"reports a failure without its text",
       [](const std::string& p) { std::ofstream(p) << "#!/bin/sh\nprintf 'ERR 2'\nexit 1\n"; }},
  };
  for (const auto& c : cases) {
    auto home = load_home();
    c.spoil(home->dir() + "/bin/tqdraw");
    for (const char* q : {kGraph, "host=127.0.0.1&page=load&graph=hourly"}) {
      CgiResult r = home->get(q);
      EXPECT_NE(r.status, 0) << c.name << " " << q;
      EXPECT_EQ(testing::undated(r.err).rfind("tqshow: ERROR: RRDs::graph() failed: ", 0), 0u) << c.name << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << r.err;
      auto [head, body] = split_response(r.out);
      EXPECT_EQ(head.rfind("Content-Type: image/gif\nRefresh: 3600\n", 0), 0u) << c.name << head;
      // The last-resort picture, drawn without the drawing program.
      EXPECT_EQ(gif_size(body), std::make_pair(484, 168)) << c.name << " " << q;
    }
  }
}

// A drawing program that hangs, or that floods (a GIF header and then
// 300 MB), is ended with its whole group once past its time or size limit:
// the request gets the last-resort picture and the error log one line, and
// the viewer's memory stays small.
TEST(DrawingPart, HangingOrFloodingDrawingProgramIsEnded) {
  namespace fs = std::filesystem;
  const struct {
    const char* name;
    std::string script;
    std::string logged;
  } cases[] = {
      {"hangs", "exec sleep 611.5\n", "drew no image within 30 s"},
      {"floods", "printf GIF8\nhead -c 300000000 /dev/zero\nexec sleep 611.5\n",
       "wrote more than 8388608 bytes"},
  };
  for (const auto& c : cases) {
    auto home = load_home();
    // The program notes its pid, which its last command keeps.
    const std::string pid_file = home->dir() + "/draw.pid";
    std::ofstream(home->dir() + "/bin/tqdraw") << "#!/bin/sh\necho $$ > " << pid_file << "\n"
                                               << c.script;
    CgiResult r = home->get(kGraph);
    EXPECT_NE(r.status, 0) << c.name;
    const std::string err = testing::undated(r.err);
    EXPECT_EQ(err.rfind("tqshow: ERROR: RRDs::graph() failed: " + home->dir() + "/bin/tqdraw " +
                            c.logged + "\n", 0), 0u)
        << c.name << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << err;
    auto [head, body] = split_response(r.out);
    EXPECT_EQ(head.rfind("Content-Type: image/gif\nRefresh: 3600\n", 0), 0u) << c.name << head;
    EXPECT_EQ(gif_size(body), std::make_pair(484, 168)) << c.name;
    // The program's group went with it: its sleep is not left behind
    // (once killed, it is reaped by init, which may take a moment).
    pid_t pid = 0;
    std::ifstream(pid_file) >> pid;
    ASSERT_GT(pid, 0) << c.name;
    bool gone = false;
    for (int i = 0; i < 200 && !gone; ++i) {
      gone = ::kill(pid, 0) != 0 && errno == ESRCH;
      if (!gone) ::usleep(50000);
    }
    EXPECT_TRUE(gone) << c.name << ": pid " << pid << " left";
#ifndef TQ_SANITIZED
    EXPECT_LT(r.peak_kib, 64 * 1024) << c.name << ": peak memory in KiB";
#endif
  }
}

// An installed home has the drawing program where tqshow looks for it.
TEST(DrawingPart, InstalledBesideTheViewer) {
  TestHome scratch("");
  const std::string home = scratch.dir() + "/installed";
  CgiResult inst = testing::run_program(
      "/usr/bin/cmake", {"--install", TQ_BUILD_DIR, "--prefix", home}, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(inst.status, 0) << inst.err;
  std::ofstream(home + "/trelvix.ini")
      << "[:system:]\nflagdir=" << home << "/flags\n[127.0.0.1]\nostype=linux\n";
  ASSERT_TRUE(testing::fill_rrd(home + "/stats/127.0.0.1/load.rrd", std::time(nullptr), 86400));
  CgiResult r = testing::run_program(
      home + "/bin/tqshow", {},
      {{"REQUEST_METHOD", "GET"}, {"QUERY_STRING", kGraph}, {"TRELVIX", home}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto [w, h] = gif_size(split_response(r.out).second);
  EXPECT_GT(w, 388);
  EXPECT_GT(h, 96);
}

}  // namespace
}  // namespace tq::show
