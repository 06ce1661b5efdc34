// The documents hold together: links resolve, every message of the code
// has its row in the troubleshooting table, the manual pages render
// cleanly and name the keys and options the programs take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "common/configkeys.h"
#include "common/proc.h"
#include "docs.h"
#include "tests/support/kept_run.h"

namespace {

namespace fs = std::filesystem;

const fs::path kTop = TQ_SOURCE_DIR;

std::vector<std::string> markdown_documents() {
  std::vector<std::string> docs = {"README.md", "NEWS.md", "DEVELOPMENT.md"};
  for (const auto& e : fs::directory_iterator(kTop / "docs"))
    if (e.path().extension() == ".md") docs.push_back("docs/" + e.path().filename().string());
  return docs;
}

// A heading's anchor as the Markdown renderers make it: lower case,
// blanks to "-", other punctuation left out.
std::set<std::string> anchors_of(const std::string& text) {
  std::set<std::string> anchors;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (l.empty() || l[0] != '#') continue;
    std::string a;
    for (char c : l.substr(l.find_first_not_of("# "))) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')
        a += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      else if (c == ' ')
        a += '-';
    }
    anchors.insert(a);
  }
  return anchors;
}

TEST(Documents, EveryRelativeLinkResolves) {
  const std::regex link("\\]\\(([^)\\s]+)\\)");
  int links = 0;
  for (const std::string& doc : markdown_documents()) {
    const std::string text = docs::source(doc);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), link);
         it != std::sregex_iterator(); ++it) {
      const std::string target = (*it)[1];
      if (target.find("://") != std::string::npos || target.rfind("mailto:", 0) == 0) continue;
      ++links;
      const std::size_t hash = target.find('#');
      const std::string file = target.substr(0, hash);
      const fs::path path =
          file.empty() ? kTop / doc : (kTop / doc).parent_path() / file;
      EXPECT_TRUE(fs::exists(path)) << doc << ": " << target;
      if (hash != std::string::npos && fs::exists(path)) {
        EXPECT_TRUE(anchors_of(docs::source(fs::relative(path, kTop).string()))
                        .count(target.substr(hash + 1)))
            << doc << ": " << target;
      }
    }
  }
  EXPECT_GT(links, 20);
}

// The rule, for each C++ source file of common/, gather/, dbrrd/ and
// show/: a string literal that begins with "ERROR: " or "WARNING: " (or
// holds it after "<program>: ") starts a message, and so does the
// first literal argument of error() and fatal(), which put "ERROR: " in
// front. Its constant text runs to the literal's end (the first place a
// value is put in); when that holds no words (the message begins with a
// value, as "ERROR: [" + host + "] ..."), the next literal of the same
// statement that holds words stands for it. Each such text must stand in
// docs/troubleshooting.md as it is.
TEST(Documents, TroubleshootingNamesEveryMessage) {
  const std::string table = docs::source("docs/troubleshooting.md");
  ASSERT_FALSE(table.empty());
  int messages = 0;
  for (const char* dir : {"common", "gather", "dbrrd", "show"})
    for (const auto& e : fs::recursive_directory_iterator(kTop / dir)) {
      if (e.path().extension() != ".cc" && e.path().extension() != ".h") continue;
      const std::string rel = fs::relative(e.path(), kTop).string();
      for (const std::string& text : docs::message_texts(docs::source(rel))) {
        ++messages;
        EXPECT_NE(table.find(text), std::string::npos) << rel << ": \"" << text << "\"";
      }
    }
  EXPECT_GT(messages, 60);
}

// The extraction on the shapes the code builds its messages in.
TEST(Documents, MessageTextsAreTakenUpToTheFirstValue) {
  const std::string code = R"code(
    logmessage("ERROR: could not run " + who + ": " + errno_text(e));  // "WARNING: not this"
    logmessage("ERROR: [" + sec + "]: the service '" + service +
               "' is neither");
    logmessage(std::string("WARNING: ") + what + " entry '" + name + "' left out");
    out = program + ": WARNING: could not read " + file;
    error("no config files found in (" + list + ")");
    dbrrd::fatal("empty data record passed in");
    std::fputs("tqdbrrd: ERROR: wrong number of arguments\n", stderr);
    x = "a; b"; logmessage("ERROR: " + text);
    watch_log("ERROR: " + job.who + ":  ( " + std::to_string(n) + " )" + said);
    logmessage("ERROR: one piece, " "then another");
    r.error("not a message");
  )code";
  EXPECT_EQ(docs::message_texts(code),
            (std::vector<std::string>{"could not run", "the service '", "entry '",
                                      "could not read", "no config files found in (",
                                      "empty data record passed in",
                                      "wrong number of arguments", "one piece, then another"}));
}

std::string run(const std::vector<std::string>& argv, int* status = nullptr) {
  tq::RunOptions o;
  o.stderr_to = tq::ErrRoute::with_output();
  o.timeout_s = 120;
  const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "MANPAGER=cat", "PAGER=cat",
                                        "MANWIDTH=80", "LC_ALL=C.UTF-8"};
  o.env = &env;
  const tqtest::KeptRun r = tqtest::run_kept(argv, o);
  if (status) *status = r.exited ? r.exit_code : -1;
  return r.output;
}

// Every shell block of the guides, pasted or run as a script, is whole:
// bash parses it without a word, and each here-document it opens is
// closed (an open one makes a pasted shell wait, and a script swallow
// what follows into the file).
TEST(Documents, ShellBlocksParseAndCloseTheirHereDocuments) {
  std::vector<std::string> guides = {"README.md"};
  for (const std::string& doc : markdown_documents())
    if (doc.rfind("docs/", 0) == 0) guides.push_back(doc);
  int shell = 0;
  for (const std::string& doc : guides)
    for (const docs::CodeBlock& b : docs::code_blocks(docs::source(doc))) {
      if (!docs::is_shell_block(b)) continue;
      ++shell;
      SCOPED_TRACE(doc + ":" + std::to_string(b.line));
      std::string script;
      for (const std::string& l : b.lines) script += l + "\n";
      EXPECT_EQ(docs::unclosed_here_documents(b.lines), std::vector<std::string>{}) << script;
      int status = 0;
      EXPECT_EQ(run({"/bin/bash", "-n", "-c", script}, &status), "") << script;
      EXPECT_EQ(status, 0) << script;
    }
  EXPECT_GT(shell, 20);
}

// What the block reader takes as a shell block, and here-documents closed
// or not.
TEST(Documents, ShellBlocksAndHereDocumentsAreFound) {
  const std::vector<docs::CodeBlock> blocks = docs::code_blocks(
      "Text:\n\n    a\n\n    b <<'EOF'\n      x\n    EOF\nText\n\n"
      "- item:\n\n      Host db1\n          ControlMaster auto\n\n"
      "    # /etc/cron.d/x\n    */5 * * * * u cmd\n\nText\n\n    17 4 * * * u cmd\n\nText\n\n"
      "    [db1]\n    active = no\n");
  ASSERT_EQ(blocks.size(), 5u);
  EXPECT_EQ(blocks[0].line, 3);
  EXPECT_EQ(blocks[0].lines, (std::vector<std::string>{"a", "", "b <<'EOF'", "  x", "EOF"}));
  EXPECT_EQ(blocks[1].lines[0], "Host db1");
  const bool shell[] = {true, false, false, false, false};
  for (std::size_t i = 0; i < blocks.size(); ++i)
    EXPECT_EQ(docs::is_shell_block(blocks[i]), shell[i]) << blocks[i].lines[0];

  const struct {
    std::vector<std::string> lines;
    std::vector<std::string> unclosed;
  } cases[] = {
      {{"cat > f <<'EOF'", "x", "EOF"}, {}},
      {{"cat > f <<'EOF'", "x"}, {"EOF"}},
      {{"cat > f <<EOT", "EOF"}, {"EOT"}},
      {{"cat <<-\"END\"", "\tEND"}, {}},
      {{"cat <<A; cat <<B", "A", "B"}, {}},
      {{"cat <<A; cat <<B", "A"}, {"B"}},
      {{"cat <<< word", "echo $((1<<2))"}, {}},
      {{"cat <<A", "  A"}, {"A"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(docs::unclosed_here_documents(c.lines), c.unclosed) << c.lines[0];
}

const char* const kPages[] = {"trelvix.ini.5", "tqgather.8", "tqgather2.8", "tqdbrrd.8",
                              "tqshow.8",      "tqdraw.8",   "tqbar.8"};

TEST(ManualPages, RenderWithoutAWarning) {
  if (!fs::exists("/usr/bin/groff") || !fs::exists("/usr/bin/man"))
    GTEST_SKIP() << "groff or man missing (./scripts/setup test installs them)";
  for (const char* page : kPages) {
    const std::string path = (kTop / "man" / page).string();
    int status = 0;
    EXPECT_EQ(run({"/usr/bin/groff", "-man", "-ww", "-z", path}, &status), "") << page;
    EXPECT_EQ(status, 0) << page;
    const std::string shown = run({"/usr/bin/man", "-l", path}, &status);
    EXPECT_EQ(status, 0) << page << shown;
    std::string name = page;
    name = name.substr(0, name.rfind('.'));
    EXPECT_NE(shown.find("NAME\n       " + name + " "), std::string::npos) << shown;
    for (const char* part : {"SYNOPSIS", "DESCRIPTION", "FILES", "SEE ALSO"})
      EXPECT_NE(shown.find(std::string("\n") + part + "\n"), std::string::npos)
          << page << ": " << part;
  }
}

// trelvix.ini(5) lists a sensible number of keys, each once per section,
// and each is a word the code reads (a string literal somewhere in the
// programs' sources): a misspelt key shows here.
TEST(ManualPages, ConfigurationKeysAreWordsOfTheCode) {
  const auto keys = docs::manual_keys(docs::source("man/trelvix.ini.5"));
  EXPECT_GT(keys.size(), 60u);
  std::set<std::pair<std::string, std::string>> seen;
  std::set<std::string> sections;
  for (const auto& k : keys) {
    EXPECT_TRUE(seen.insert(k).second) << k.first << " " << k.second;
    sections.insert(k.first);
  }
  EXPECT_EQ(sections, (std::set<std::string>{"[:system:]", "[:graph:]", "[:bar:]", "[host]",
                                             "[host:service]"}));
  std::string code;
  for (const char* dir : {"common", "gather", "dbrrd", "show"})
    for (const auto& e : fs::recursive_directory_iterator(kTop / dir))
      if (e.path().extension() == ".cc" || e.path().extension() == ".h")
        code += docs::source(fs::relative(e.path(), kTop).string());
  for (const auto& [section, key] : keys)
    EXPECT_NE(code.find("\"" + key + "\""), std::string::npos) << section << " " << key;
}

// Each program's options as its usage gives them (the words beginning
// with "-" of its usage lines) are in its manual page's OPTIONS section,
// and each option there is in the usage, is a help word, or is a literal
// of the program's option parser (an alias such as -n).
TEST(ManualPages, OptionsMatchTheUsage) {
  struct Program {
    const char* page;
    const char* binary;
    const char* parser;
  };
  const Program kPrograms[] = {
      {"tqgather.8", "gather/tqgather", "gather/core/pass.cc"},
      {"tqgather2.8", "gather/tqgather2", "gather/core/pass.cc"},
      {"tqdbrrd.8", "dbrrd/tqdbrrd", "dbrrd/tqdbrrd_main.cc"},
      {"tqshow.8", "show/tqshow", "show/viewer.cc"},
      {"tqdraw.8", "show/tqdraw", "show/draw_main.cc"},
      {"tqbar.8", "tools/tqbar", "tools/tqbar.cc"},
  };
  const std::regex option("(^|[\\s\\[])(-[a-z][-a-z]*)");
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.page);
    std::set<std::string> usage;
    std::istringstream help(run({std::string(TQ_BUILD_DIR) + "/" + p.binary, "-help"}));
    bool in_usage = false;
    for (std::string l; std::getline(help, l);) {
      in_usage = l.find("Usage:") != std::string::npos || (in_usage && !l.empty());
      if (!in_usage) continue;
      for (auto it = std::sregex_iterator(l.begin(), l.end(), option);
           it != std::sregex_iterator(); ++it)
        usage.insert((*it)[2]);
    }
    EXPECT_FALSE(usage.empty());
    const std::vector<std::string> listed = docs::manual_options(docs::source(std::string("man/") + p.page));
    const std::set<std::string> manual(listed.begin(), listed.end());
    for (const std::string& u : usage) EXPECT_TRUE(manual.count(u)) << u;
    const std::string parser = docs::source(p.parser);
    for (const std::string& m : manual)
      EXPECT_TRUE(usage.count(m) || m == "--help" ||
                  parser.find("\"" + m + "\"") != std::string::npos)
          << m;
  }
}

}  // namespace

// trelvix.ini(5) and the table the typo warnings use name the same keys, and
// the page puts each key in a section where a program reads it: a key added
// to one and not the other shows here.
TEST(ManualPages, ConfigurationKeysAreTheProgramsTable) {
  const std::map<std::string, unsigned> kind = {
      {"[:system:]", tq::kSystemSection}, {"[:graph:]", tq::kGraphSection},
      {"[:bar:]", tq::kBarSection},       {"[host]", tq::kHostSection},
      {"[host:service]", tq::kDatabaseSection}};
  std::set<std::string> documented, known;
  for (const auto& [section, key] : docs::manual_keys(docs::source("man/trelvix.ini.5"))) {
    documented.insert(key);
    const tq::KnownKey* k = tq::find_known_key(key);
    if (!k) continue;  // told below
    const unsigned where = k->sections | (k->sections & tq::kDefaultSection
                                              ? tq::kHostSection | tq::kDatabaseSection
                                              : 0u);
    EXPECT_TRUE(where & kind.at(section)) << key << " is documented in " << section;
  }
  for (const tq::KnownKey& k : tq::known_keys()) known.insert(std::string(k.key));
  std::vector<std::string> only_page, only_table;
  std::set_difference(documented.begin(), documented.end(), known.begin(), known.end(),
                      std::back_inserter(only_page));
  std::set_difference(known.begin(), known.end(), documented.begin(), documented.end(),
                      std::back_inserter(only_table));
  EXPECT_TRUE(only_page.empty()) << "documented, read by no program: "
                                 << testing::PrintToString(only_page);
  EXPECT_TRUE(only_table.empty()) << "read, not documented: "
                                  << testing::PrintToString(only_table);
}
