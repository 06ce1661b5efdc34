// The build on a system whose static archives do not link as this one's do.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/support/kept_run.h"
#include "users.h"

namespace {

namespace fs = std::filesystem;

// A setting of this build's CMake cache ("" when it has none).
std::string cached(const std::string& cache, const std::string& key) {
  std::smatch m;
  const std::regex line("(^|\n)" + key + ":[A-Z]+=([^\n]*)");
  return std::regex_search(cache, m, line) ? m[2].str() : "";
}

// libgd's archive on a release that builds it with a library this build
// knows nothing of (as Debian 13's calls libimagequant): configure says in
// one line which programs take the shared libraries (those that use
// librrd's archive alone keep it), and they build and draw.
TEST(Build, ArchiveThatDoesNotLinkLeavesTheSharedLibrary) {
  const std::string cache = e2e::slurp(std::string(TQ_BUILD_DIR) + "/CMakeCache.txt");
  if (cached(cache, "TQ_SANITIZE") == "ON") GTEST_SKIP() << "a sanitizer build links no archive";
  if (cached(cache, "TQ_GD_STATIC").find("libgd.a") == std::string::npos)
    GTEST_SKIP() << "this system has no libgd.a";
  char tmpl[] = "/tmp/tqbuild-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string source = dir + "/stand_in.c";
  e2e::spit(source,
            "extern int liq_stand_in(void);\n"
            "void* gdImageGifPtr(void* im, int* size) { *size = liq_stand_in(); return im; }\n");
  const auto compile = tqtest::run_kept(
      {cached(cache, "CMAKE_C_COMPILER"), "-c", source, "-o", dir + "/stand_in.o"}, users::merged());
  ASSERT_EQ(compile.exit_code, 0) << compile.output;
  const auto archive = tqtest::run_kept(
      {cached(cache, "CMAKE_AR"), "rcs", dir + "/libgd.a", dir + "/stand_in.o"}, users::merged());
  ASSERT_EQ(archive.exit_code, 0) << archive.output;

  const std::string build = dir + "/build";
  const auto configure = tqtest::run_kept(
      {"cmake", "-S", TQ_SOURCE_DIR, "-B", build, "-DBUILD_TESTING=OFF",
       "-DCMAKE_BUILD_TYPE=" + cached(cache, "CMAKE_BUILD_TYPE"),
       "-DCMAKE_C_COMPILER=" + cached(cache, "CMAKE_C_COMPILER"),
       "-DCMAKE_CXX_COMPILER=" + cached(cache, "CMAKE_CXX_COMPILER"),
       "-DCMAKE_EXE_LINKER_FLAGS=" + cached(cache, "CMAKE_EXE_LINKER_FLAGS"),
       "-DTQ_GD_STATIC=" + dir + "/libgd.a"},
      users::merged());
  ASSERT_EQ(configure.exit_code, 0) << configure.output;
  std::vector<std::string> said;
  for (const auto& l : e2e::lines_of(configure.output))
    if (l.find("shared librar") != std::string::npos) said.push_back(l);
  EXPECT_EQ(said, std::vector<std::string>{"-- librrd's or libgd's archive does not link here: "
                                           "tqshow, tqdraw, tqbar link the shared libraries"})
      << configure.output;
  // What the tests read to tell an archive that does not link here from a
  // use whose check went wrong.
  const std::string built = e2e::slurp(build + "/CMakeCache.txt");
  EXPECT_NE(built.find("\nTQ_GD_ARCHIVE_LINKS:INTERNAL=\n"), std::string::npos);
  EXPECT_EQ(cached(built, "TQ_RRD_ARCHIVE_LINKS"), "1");

  const auto made =
      tqtest::run_kept({"cmake", "--build", build, "--target", "tqbar"}, users::merged());
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const auto needed =
      tqtest::run_kept({"readelf", "-d", build + "/tools/tqbar"}, users::merged()).output;
  EXPECT_NE(needed.find("[libgd.so"), std::string::npos) << needed;
  const std::vector<std::string> env = {"REQUEST_METHOD=GET", "QUERY_STRING=width=50&val=20",
                                        "PATH=/usr/bin:/bin"};
  tq::RunOptions opt;
  opt.env = &env;
  const auto bar = tqtest::run_kept({build + "/tools/tqbar"}, opt);
  EXPECT_EQ(bar.exit_code, 0);
  EXPECT_NE(bar.output.find("Content-Type: image/gif"), std::string::npos) << bar.output;
  EXPECT_NE(bar.output.find("\n\nGIF8"), std::string::npos);
  fs::remove_all(dir);
}

// The link checks, keyed by the check's name, each with the keys under
// which the cache holds an answer: one key per set of link settings.
std::map<std::string, std::set<std::string>> link_checks(const std::string& cache) {
  std::map<std::string, std::set<std::string>> out;
  static const std::regex entry("\n(TQ_[A-Za-z_]+)_([0-9a-f]{12}):INTERNAL=");
  for (auto it = std::sregex_iterator(cache.begin(), cache.end(), entry);
       it != std::sregex_iterator(); ++it)
    out[(*it)[1]].insert((*it)[2]);
  return out;
}

// An answer of a link check holds for the linker it was found with: a
// build directory configured again with another linker checks again, so
// that an archive that links with one and not with the other is taken or
// left as this linker has it.
TEST(Build, AnotherLinkerChecksTheLinkAgain) {
  const std::string cache = e2e::slurp(std::string(TQ_BUILD_DIR) + "/CMakeCache.txt");
  // Another linker than the compiler's own: gold or lld where installed,
  // else GNU ld named as such.
  std::string other = "bfd";
  for (const char* ld : {"gold", "lld"})
    if (::access(("/usr/bin/ld." + std::string(ld)).c_str(), X_OK) == 0) {
      other = ld;
      break;
    }
  char tmpl[] = "/tmp/tqbuild-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string build = dir + "/build";
  auto configure = [&](const std::string& flags) {
    const auto r = tqtest::run_kept(
        {"cmake", "-S", TQ_SOURCE_DIR, "-B", build, "-DBUILD_TESTING=OFF",
         "-DCMAKE_BUILD_TYPE=" + cached(cache, "CMAKE_BUILD_TYPE"),
         "-DCMAKE_C_COMPILER=" + cached(cache, "CMAKE_C_COMPILER"),
         "-DCMAKE_CXX_COMPILER=" + cached(cache, "CMAKE_CXX_COMPILER"),
         "-DCMAKE_EXE_LINKER_FLAGS=" + flags, "-DCMAKE_SHARED_LINKER_FLAGS=" + flags},
        users::merged());
    EXPECT_EQ(r.exit_code, 0) << r.output;
    return link_checks(e2e::slurp(build + "/CMakeCache.txt"));
  };
  const auto first = configure("");
  ASSERT_TRUE(first.count("TQ_STATIC_LIBSTDCXX")) << "no link check found";
  const auto again = configure("-fuse-ld=" + other);
  for (const auto& [check, keys] : first) {
    ASSERT_EQ(keys.size(), 1u) << check;
    ASSERT_TRUE(again.count(check)) << check;
    EXPECT_EQ(again.at(check).size(), 2u) << check << " was not checked again with ld." << other;
  }
  fs::remove_all(dir);
}

}  // namespace
