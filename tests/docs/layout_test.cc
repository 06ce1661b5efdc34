// common/'s rooms lean one way: DEVELOPMENT.md lists them from the bottom
// up, and a room includes only itself and the rooms listed before it, so a
// change to a room never reaches one below it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "docs.h"

namespace {

namespace fs = std::filesystem;

// The rooms of `common/` in the order DEVELOPMENT.md's layout gives them,
// the small headers at the top of `common/` as "".
std::vector<std::string> rooms_in_order(const std::string& development) {
  std::vector<std::string> rooms;
  std::istringstream in(development);
  bool inside = false;
  const std::regex room(R"(^  - `([a-z_]+)/`)");
  for (std::string l; std::getline(in, l);) {
    if (l.rfind("- `common/`", 0) == 0) {
      inside = true;
    } else if (inside && l.rfind("- ", 0) == 0) {
      break;
    } else if (std::smatch m; inside && std::regex_search(l, m, room)) {
      rooms.push_back(m[1]);
    } else if (inside && l.rfind("  - the small headers", 0) == 0) {
      rooms.push_back("");
    }
  }
  return rooms;
}

// The room a path below common/ is in: its folder, "" for the top.
std::string room_of(const std::string& rel) {
  const auto slash = rel.find('/');
  return slash == std::string::npos ? "" : rel.substr(0, slash);
}

struct Include {
  std::string file;  // below common/
  int line;
  std::string target;  // below common/
};

std::vector<Include> common_includes(const fs::path& common) {
  std::vector<Include> found;
  const std::regex include(R"re(^\s*#\s*include\s*"common/([^"]+)")re");
  for (const auto& e : fs::recursive_directory_iterator(common)) {
    const auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cc")) continue;
    const std::string rel = fs::relative(e.path(), common).string();
    std::ifstream in(e.path());
    int n = 0;
    for (std::string l; std::getline(in, l);) {
      ++n;
      if (std::smatch m; std::regex_search(l, m, include)) found.push_back({rel, n, m[1]});
    }
  }
  return found;
}

TEST(Layout, CommonsRoomsIncludeOnlyRoomsBelowThem) {
  const auto rooms = rooms_in_order(docs::source("DEVELOPMENT.md"));
  ASSERT_GE(rooms.size(), 3u) << "DEVELOPMENT.md's layout lists no rooms of common/";
  std::map<std::string, size_t> rank;
  for (size_t i = 0; i < rooms.size(); ++i) rank.emplace(rooms[i], i);
  const fs::path common = fs::path(TQ_SOURCE_DIR) / "common";
  for (const auto& e : fs::directory_iterator(common)) {
    if (e.is_directory()) {
      EXPECT_TRUE(rank.count(e.path().filename().string()))
          << "common/" << e.path().filename().string()
          << "/ is a room that DEVELOPMENT.md's layout does not name";
    }
  }
  const auto includes = common_includes(common);
  ASSERT_FALSE(includes.empty());
  for (const auto& inc : includes) {
    const auto from = rank.find(room_of(inc.file));
    const auto to = rank.find(room_of(inc.target));
    if (from == rank.end() || to == rank.end()) continue;  // said above
    EXPECT_LE(to->second, from->second)
        << "common/" << inc.file << ":" << inc.line << " includes common/" << inc.target
        << ", a room above its own";
  }
}

// The reading itself, on a layout of three rooms.
TEST(Layout, RoomsAreReadInTheLayoutsOrder) {
  const std::string text =
      "# Development\n\n## Layout\n\n"
      "- `common/` — rooms from the bottom up:\n"
      "  - `text/` — lines;\n"
      "  - the small headers at the top: `fd.h`;\n"
      "  - `files/` — opening files\n"
      "    that others share;\n"
      "- `gather/` — `tqgather`.\n"
      "  - `core/` — not a room of common/.\n";
  EXPECT_EQ(rooms_in_order(text), (std::vector<std::string>{"text", "", "files"}));
  EXPECT_EQ(room_of("fd.h"), "");
  EXPECT_EQ(room_of("flagdir/flagdir.cc"), "flagdir");
}

}  // namespace
