// One table of the keys every program reads: it agrees with the code that
// reads them, with the viewer's colours, and with every configuration the
// tree ships or writes; a key that nothing reads is told with its place.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/config/config.h"
#include "common/config/configkeys.h"
#include "show/colours.h"

namespace tq {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The warnings' texts as a line holds them whole.
std::vector<std::string> flat(const std::vector<tq::LineText>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.flat());
  return out;
}

std::vector<std::string> warnings_of(const std::string& text) {
  ReadResult r = parse_config_text(text, "t.ini");
  EXPECT_TRUE(r.config) << text;
  return r.config ? flat(unknown_key_warnings(*r.config)) : std::vector<std::string>{};
}

TEST(ConfigKeys, UnreadKeysAreToldWithTheirLineAndTheNearestKey) {
  const struct {
    std::string ini;
    std::vector<std::string> said;
  } cases[] = {
      // Known keys in their sections, any known key in [:default:]: nothing.
      {"[:system:]\nflagdir = /f\nUNIX_info = yes\n[:graph:]\nwidth = 500\ncolorBG = fff\n"
       "[:bar:]\ncolorCPU = 1\n[:default:]\nstatdir = /s\ntimeout = 3\nMAIL = To=a <b@c>\n"
       "[h]\nactive = yes\nENV = A=1\n[h:2500]\ndbactive = no\ntimeout = 2\n",
       {}},
      {"[h]\nostype = linux\nactve = no\n",
       {"WARNING: t.ini line 3: key `actve` in [h] is read by no program; did you mean "
        "`active`?"}},
      {"[:system:]\ncommand_timout = 6\n[h]\nenv = A=1\n",
       {"WARNING: t.ini line 2: key `command_timout` in [:system:] is read by no program; did "
        "you mean `command_timeout`?",
        "WARNING: t.ini line 4: key `env` in [h] is read by no program; did you mean `ENV`?"}},
      // A key of another section says where it is read.
      {"[h]\ndbname = /db/x\n[h:1]\nstatdir = /s\n",
       {"WARNING: t.ini line 2: key `dbname` in [h] is read by no program; it is read in "
        "database sections",
        "WARNING: t.ini line 4: key `statdir` in [h:1] is read by no program; it is read in "
        "[:system:]"}},
      // Nothing near: no guess. A repeated key is told once, at its first line.
      {"[h]\nzzzzzz = 1\nzzzzzz = 2\n",
       {"WARNING: t.ini line 2: key `zzzzzz` in [h] is read by no program"}},
      // A settings section nobody reads: one line for it, not one per key.
      {"[:sytem:]\n\nflagdir = /f\nstatdir = /s\n[:mine:]\nx = 1\n",
       {"WARNING: t.ini line 3: section [:sytem:] is read by no program; did you mean "
        "[:system:]?",
        "WARNING: t.ini line 6: section [:mine:] is read by no program"}},
  };
  for (const auto& c : cases) EXPECT_EQ(warnings_of(c.ini), c.said) << c.ini;
}

TEST(ConfigKeys, TableIsSortedAndFindsEveryKey) {
  const auto keys = known_keys();
  ASSERT_FALSE(keys.empty());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    EXPECT_NE(keys[i].sections, 0u) << keys[i].key.view();
    EXPECT_NE(keys[i].programs, 0u) << keys[i].key.view();
    EXPECT_EQ(find_known_key(keys[i].key), &keys[i]);
    if (i > 0) {
      EXPECT_LT(keys[i - 1].key.view(), keys[i].key.view());
    }
  }
  EXPECT_EQ(find_known_key("Active"), nullptr);
  EXPECT_EQ(section_kind(":system:"), kSystemSection);
  EXPECT_EQ(section_kind(":other:"), 0u);
  EXPECT_EQ(section_kind("db1"), kHostSection);
  EXPECT_EQ(section_kind("db1:2500"), kDatabaseSection);
}

TEST(ConfigKeys, EveryColourOfTheViewerIsInTheTable) {
  for (const show::ColourSetting& c : show::kColourSettings) {
    const KnownKey* k = find_known_key(c.cfg_key);
    ASSERT_NE(k, nullptr) << c.cfg_key;
    EXPECT_TRUE(k->sections & section_kind(c.section)) << c.cfg_key;
    EXPECT_EQ(k->programs, unsigned{kTqshow}) << c.cfg_key;
  }
}

// Every key that the programs' code reads by name, as their sources spell
// it: a key added to a reader and not to the table would be warned of.
TEST(ConfigKeys, EveryKeyTheCodeReadsIsInTheTable) {
  const std::regex reader(
      R"((?:\b(?:ini|cfg|v|viewer\(\))\.(?:get|get_or|is_set|lookup|joined|hash)|)"
      R"(\b(?:setting|name_list|sampling_window|number|switched_off))\()");
  const std::regex key(R"re(^"([A-Za-z_][A-Za-z_0-9]*)"$)re");
  int found = 0;
  for (const char* dir : {"common", "gather/core", "show"}) {
    for (const auto& e : fs::recursive_directory_iterator(fs::path(TQ_SOURCE_DIR) / dir)) {
      if (e.path().extension() != ".cc") continue;
      const std::string text = slurp(e.path());
      for (auto m = std::sregex_iterator(text.begin(), text.end(), reader);
           m != std::sregex_iterator(); ++m) {
        // The call's own arguments, up to its closing parenthesis: each
        // string literal among them that could be a key.
        std::size_t i = static_cast<std::size_t>(m->position() + m->length());
        int depth = 1;
        std::vector<std::string> literals;
        while (i < text.size() && depth > 0) {
          const char c = text[i];
          if (c == '"') {
            const std::size_t end = text.find('"', i + 1);
            if (depth == 1) literals.push_back(text.substr(i, end + 1 - i));
            i = end + 1;
            continue;
          }
          depth += c == '(' ? 1 : c == ')' ? -1 : 0;
          ++i;
        }
        for (const std::string& l : literals) {
          std::smatch k;
          if (!std::regex_match(l, k, key)) continue;
          ++found;
          EXPECT_NE(find_known_key(k[1].str()), nullptr) << e.path() << ": " << l;
        }
      }
    }
  }
  EXPECT_GT(found, 40);  // the pattern still finds the readers
}

// A number with text after it is told with the number taken, where a
// program reads the key; what no program reads that way is left alone.
TEST(ConfigKeys, NumbersWithTextAfterThemAreToldAsTheNumberRead) {
  const struct {
    std::string ini;
    unsigned programs;
    std::vector<std::string> said;
  } cases[] = {
      {"[:system:]\npolling_interval = 10min\ncommand_timeout = 6O\n[:graph:]\nwidth = 2e2px\n",
       kTqgather,
       {"WARNING: t.ini line 2: polling_interval '10min' read as 10",
        "WARNING: t.ini line 3: command_timeout '6O' read as 6"}},
      {"[:system:]\npolling_interval = 10min\ncommand_timeout = 6O\n[:graph:]\nwidth = 2e2px\n",
       kTqshow,
       {"WARNING: t.ini line 2: polling_interval '10min' read as 10",
        "WARNING: t.ini line 5: width '2e2px' read as 200"}},
      // Whole numbers, blanks around them, not set, no number at all (its
      // reader says that), a key of another section: nothing here.
      {"[:system:]\nrefresh = 30\ntimeout = 3s\n[h]\ntimeout = \t7 \ninterval = 0\n"
       "[h:1]\ndbinterval = abc\n",
       kTqgather | kTqshow, {}},
      // A list's last element is what is read, named at its own line;
      // [:default:] is told once.
      {"[:default:]\ntimeout = 9\ntimeout = 2.5s\n[a]\n[b]\n", kTqgather,
       {"WARNING: t.ini line 3: timeout '2.5s' read as 2.5"}},
      {"[:default:]\ntimeout = 2.5s\ntimeout = <<E\n3\nE\n", kTqgather, {}},
  };
  for (const auto& c : cases) {
    ReadResult r = parse_config_text(c.ini, "t.ini");
    ASSERT_TRUE(r.config) << c.ini;
    EXPECT_EQ(flat(number_warnings(*r.config, c.programs)), c.said) << c.ini;
  }
}

// What the tree ships and writes reads without a warning.
TEST(ConfigKeys, ExampleAndGeneratedConfigurationsWarnOfNothing) {
  ReadResult example = read_config_file(std::string(TQ_SOURCE_DIR) + "/examples/trelvix.ini");
  ASSERT_TRUE(example.config);
  EXPECT_EQ(flat(unknown_key_warnings(*example.config)), std::vector<std::string>{});
  EXPECT_EQ(flat(number_warnings(*example.config, kTqgather | kTqgather2 | kTqshow)),
            std::vector<std::string>{});

  // scripts/run's configuration: the here-document and the lines it adds.
  const std::string run = slurp(fs::path(TQ_SOURCE_DIR) / "scripts/run");
  const std::size_t b = run.find("<<INI\n"), e = run.find("\nINI\n");
  ASSERT_TRUE(b != std::string::npos && e != std::string::npos) << "scripts/run changed";
  const std::string written =
      run.substr(b + 6, e + 1 - b - 6) + "ifs = eth0\nfss = /\n";
  EXPECT_EQ(warnings_of(written), std::vector<std::string>{}) << written;
}

}  // namespace
}  // namespace tq
