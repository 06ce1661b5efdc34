// common/'s rooms lean one way: DEVELOPMENT.md lists them from the bottom
// up, and a room includes only itself and the rooms listed before it, so a
// change to a room never reaches one below it.
#include <gtest/gtest.h>

#include <unistd.h>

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

// The line of DEVELOPMENT.md that begins the list of rooms, for a message
// that says where the order stands.
int rooms_line(const std::string& development) {
  std::istringstream in(development);
  int n = 0;
  for (std::string l; std::getline(in, l);)
    if (++n, l.rfind("- `common/`", 0) == 0) return n;
  return 0;
}

// What an include line of a file below `root`/common/ reaches that its room
// may not: a room above its own, or anything of the tree outside common/.
// An include is resolved as the compiler finds it (a quoted name beside the
// including file first, then from the top of the tree, the one include
// directory the build gives), whatever its spelling: "common/x/y.h",
// "../x/y.h" or <common/x/y.h>. A name found in neither is a system's.
std::vector<std::string> room_faults(const fs::path& root, const std::vector<std::string>& rooms,
                                     int order_line) {
  std::map<std::string, size_t> rank;
  for (size_t i = 0; i < rooms.size(); ++i) rank.emplace(rooms[i], i);
  const fs::path common = root / "common";
  const std::string order =
      "; a room includes only itself and the rooms before it in the list of DEVELOPMENT.md, line " +
      std::to_string(order_line) +
      ": move what it needs into its own room or one below, or name the room where the list "
      "puts it";
  std::vector<std::string> faults;
  for (const auto& e : fs::directory_iterator(common)) {
    if (e.is_directory() && !rank.count(e.path().filename().string()))
      faults.push_back("common/" + e.path().filename().string() +
                       "/ is a room that DEVELOPMENT.md's list of rooms (line " +
                       std::to_string(order_line) + ") does not name: add it where it belongs");
  }
  const std::regex include(R"re(^\s*#\s*include\s*([<"])([^">]+)[">])re");
  for (const auto& e : fs::recursive_directory_iterator(common)) {
    const auto ext = e.path().extension();
    if (!e.is_regular_file() || (ext != ".h" && ext != ".cc")) continue;
    const std::string rel = fs::relative(e.path(), common).string();
    const auto from = rank.find(room_of(rel));
    std::ifstream in(e.path());
    int n = 0;
    for (std::string l; std::getline(in, l);) {
      ++n;
      std::smatch m;
      if (!std::regex_search(l, m, include)) continue;
      std::vector<fs::path> candidates;
      if (m[1] == "\"") candidates.push_back(e.path().parent_path() / m[2].str());
      candidates.push_back(root / m[2].str());
      fs::path found;
      for (const fs::path& c : candidates)
        if (fs::is_regular_file(c)) {
          found = c.lexically_normal();
          break;
        }
      if (found.empty()) continue;
      const std::string where = "common/" + rel + ":" + std::to_string(n) + " (" + l + ")";
      const fs::path below = found.lexically_relative(common);
      if (below.empty() || *below.begin() == "..") {
        faults.push_back(where + " includes " + found.lexically_relative(root).string() +
                         ", outside common/: the programs' code stands on common/, never the "
                         "other way" + order);
        continue;
      }
      const auto to = rank.find(room_of(below.string()));
      if (from == rank.end() || to == rank.end()) continue;  // said above
      if (to->second > from->second)
        faults.push_back(where + " includes common/" + below.string() + ", a room above its own" +
                         order);
    }
  }
  return faults;
}

TEST(Layout, CommonsRoomsIncludeOnlyRoomsBelowThem) {
  const std::string development = docs::source("DEVELOPMENT.md");
  const auto rooms = rooms_in_order(development);
  ASSERT_GE(rooms.size(), 3u) << "DEVELOPMENT.md's layout lists no rooms of common/";
  for (const std::string& f : room_faults(TQ_SOURCE_DIR, rooms, rooms_line(development)))
    ADD_FAILURE() << f;
}

// Every spelling that reaches a room above, or the programs' code, is
// found, on a tree of three rooms; what stays below is not.
TEST(Layout, EverySpellingOfAnIncludeIsJudgedByWhatItReaches) {
  const fs::path root = fs::path(::testing::TempDir()) / ("rooms." + std::to_string(::getpid()));
  fs::remove_all(root);
  auto write = [&](const std::string& rel, const std::string& text) {
    fs::create_directories((root / rel).parent_path());
    std::ofstream(root / rel) << text;
  };
  write("common/fd.h", "");
  write("common/text/text.h", "");
  write("common/config/config.h", "#include \"common/text/text.h\"\n#include <vector>\n");
  write("common/store/store.h", "");
  write("gather/core/pass.h", "");
  const std::vector<std::string> rooms{"text", "", "config", "store"};
  const struct {
    const char* line;
    bool fault;
  } cases[] = {
      {"#include \"common/store/store.h\"", true},
      {"#include \"../store/store.h\"", true},
      {"#include <common/store/store.h>", true},
      {"#  include \"common/../common/store/store.h\"", true},
      {"#include \"gather/core/pass.h\"", true},
      {"#include \"../../gather/core/pass.h\"", true},
      {"#include \"config.h\"", false},
      {"#include \"../fd.h\"", false},
      {"#include <common/fd.h>", false},
      {"#include \"common/text/text.h\"", false},
      {"#include <string>", false},
      {"// #include \"common/store/store.h\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    write("common/config/config.cc", std::string(c.line) + "\n");
    const auto faults = room_faults(root, rooms, 7);
    ASSERT_EQ(faults.size(), c.fault ? 1u : 0u) << (faults.empty() ? "" : faults[0]);
    if (c.fault) {
      EXPECT_NE(faults[0].find("DEVELOPMENT.md, line 7"), std::string::npos) << faults[0];
    }
  }
  // A room the list does not name is said with the line to mend.
  write("common/config/config.cc", "");
  fs::create_directories(root / "common/extra");
  const auto faults = room_faults(root, rooms, 7);
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_NE(faults[0].find("common/extra/"), std::string::npos) << faults[0];
  fs::remove_all(root);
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
