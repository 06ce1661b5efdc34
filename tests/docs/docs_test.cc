// The documents hold together: links resolve, every message of the code
// has its row in the troubleshooting table, the manual pages render
// cleanly and name the keys and options the programs take.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <unistd.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <vector>

#include "common/config/configkeys.h"
#include "common/proc/proc.h"
#include "docs.h"
#include "tests/support/helper_form.h"
#include "tests/support/kept_run.h"
#include "tests/support/processes.h"
#include "tests/support/troubleshooting.h"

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

// The C++ sources of the programs, relative to the top.
std::vector<std::string> program_sources() {
  std::vector<std::string> out;
  for (const char* dir : {"common", "gather", "dbrrd", "show"})
    for (const auto& e : fs::recursive_directory_iterator(kTop / dir))
      if (e.path().extension() == ".cc" || e.path().extension() == ".h")
        out.push_back(fs::relative(e.path(), kTop).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every ERROR and WARNING message of the programs' sources (docs.h says
// how a message is read) stands in docs/troubleshooting.md whole: a line
// quoted in a row's third column ("The words") matches it from its word
// to its end, each "<...>" where the code puts in a value, "..." where the
// row leaves text out. A row that quotes a message's start and goes on in
// other words than the program's shows here.
TEST(Documents, TroubleshootingNamesEveryMessage) {
  const std::string table = docs::source("docs/troubleshooting.md");
  ASSERT_FALSE(table.empty());
  const std::vector<troubleshooting::Quoted> quoted = troubleshooting::quoted_lines(table);
  EXPECT_GT(quoted.size(), 80u);
  docs::Constants named;
  for (const std::string& rel : program_sources()) named.merge(docs::constants(docs::source(rel)));
  int messages = 0;
  for (const std::string& rel : program_sources())
    for (const docs::Message& m : docs::messages(docs::source(rel), named)) {
      ++messages;
      bool found = false;
      for (const std::string& form : m.forms)
        for (const troubleshooting::Quoted& q : quoted)
          found = found || docs::stands_for(q.text, form);
      std::string forms;
      for (const std::string& form : m.forms) forms += "\n  " + docs::shown(form);
      EXPECT_TRUE(found) << rel << ":" << m.line << ": no row quotes it whole:" << forms;
    }
  EXPECT_GT(messages, 100);
}

// How messages are read from the code, on the shapes it builds them in.
TEST(Documents, MessagesAreReadWhole) {
  const std::string code = R"code(
    #include "common/log/log.h"  // "WARNING: not this"
    constexpr char kSkipped[] = "; skipped in this pass";
    logmessage("ERROR: could not run " + who + ": " + errno_text(e));
    logmessage("ERROR: [" + sec + "]: the service '" + service +
               "' is neither");
    logmessage(std::string("WARNING: ") + what + " entry '" + name + "' left out");
    out = program + ": WARNING: could not read " + file;
    error("no config files found in (" + list + ")");
    dbrrd::fatal("empty data record passed in");
    std::fputs("tqdbrrd: ERROR: wrong number of arguments\ntqdbrrd -help\n", stderr);
    x = "a; b"; logmessage("ERROR: " + text);
    const std::string end = r.kill_err == 0 ? ", its process group ended"
                                            : "; refused: " + errno_text(r.kill_err);
    logmessage("ERROR: " + s->who + ": no answer within " + fmt(s->limit) + " s" + end +
               (why.empty() ? "" : ": " + why));
    Log::get().message({"ERROR: " + who + ":  (", std::to_string(n), why.empty() ? ")" : "): " + why});
    logmessage("ERROR: one piece, " "then another" + std::string(kSkipped));
    fail(o, "refusing flag directory: " + why);
    fail(p.error, "not this");
    r.error("not this either");
    o << Lit("ERROR: ") << html_text(shown + " (details in the logs)") << "\n";
  )code";
  std::vector<std::vector<std::string>> got;
  for (const docs::Message& m : docs::messages(code)) {
    got.emplace_back();
    for (const std::string& f : m.forms) got.back().push_back(docs::shown(f));
  }
  const std::vector<std::vector<std::string>> want = {
      {"ERROR: could not run <>: <>"},
      {"ERROR: [<>]: the service '<>' is neither"},
      {"WARNING: <> entry '<>' left out"},
      {"WARNING: could not read <>"},
      {"ERROR: no config files found in (<>)"},
      {"ERROR: empty data record passed in"},
      {"ERROR: wrong number of arguments"},
      {"ERROR: <>"},
      {"ERROR: <>: no answer within <> s, its process group ended",
       "ERROR: <>: no answer within <> s, its process group ended: <>",
       "ERROR: <>: no answer within <> s; refused: <>",
       "ERROR: <>: no answer within <> s; refused: <>: <>"},
      {"ERROR: <>:  (<>)", "ERROR: <>:  (<>): <>"},
      {"ERROR: one piece, then another; skipped in this pass"},
      {"ERROR: refusing flag directory: <>"},
      {"ERROR: <> (details in the logs)"},
  };
  EXPECT_EQ(got, want);
}

// A quoted line stands for a message whole, values where the code puts
// them in.
TEST(Documents, QuotedLinesStandForMessagesWhole) {
  const std::string form = std::string("ERROR: refusing flag directory: ") + docs::kGap;
  const std::string timeout = std::string("ERROR: ") + docs::kGap + ": no answer within " +
                              docs::kGap + " s; the host's remaining commands are skipped";
  const struct {
    const char* quoted;
    const std::string& form;
    bool stands;
  } cases[] = {
      {"ERROR: refusing flag directory: <dir> is a symbolic link", form, true},
      {"ERROR: refusing flag directory <dir> is a symbolic link", form, false},
      {"ERROR: refusing flag directory: <dir>", form, true},
      {"ERROR: refusing flag directory: ...", form, true},
      {"ERROR: refusing <what>: <dir>", form, false},
      {"ERROR: [<host>] <command>: no answer within <n> s; the host's remaining commands are skipped",
       timeout, true},
      {"ERROR: [<host>] <command>: no answer within <n> s, its process group ended; the host's "
       "remaining commands are skipped",
       timeout, false},
      {"ERROR: <command>: no answer ... s; the host's remaining commands are skipped", timeout, true},
      {"ERROR: <command>: no answer within <n> s; ... skipped", timeout, false},  // its words left out
      {"ERROR: <command>: no answer within <n> s", timeout, false},
  };
  for (const auto& c : cases) EXPECT_EQ(docs::stands_for(c.quoted, c.form), c.stands) << c.quoted;

  // The table's rows as the tests read them: code spans of the third
  // column, double ticks for a line with ticks in it.
  const std::string table =
      "| Symptom | Where | The words | What to do |\n|---|---|---|---|\n"
      "| A | log | `ERROR: one <x>` or `WARNING: two`, `... more` | `ERROR: not this` |\n"
      "| B | log | ``WARNING: key `<key>` unread`` (`or this`) | x |\n"
      "| C | log | `tqshow: WARNING: <file>: bad` | x |\n"
      "| D | log | `curl: (7) Failed` | x |\n";
  std::vector<std::string> lines;
  for (const troubleshooting::Quoted& q : troubleshooting::quoted_lines(table)) lines.push_back(q.text);
  EXPECT_EQ(lines, (std::vector<std::string>{"ERROR: one <x>", "WARNING: two",
                                             "WARNING: key `<key>` unread", "WARNING: <file>: bad"}));
  EXPECT_TRUE(troubleshooting::stands_for("ERROR: one <x> (mode <m>)", "ERROR: one a.b (mode 0777)"));
  EXPECT_FALSE(troubleshooting::stands_for("ERROR: one <x> (mode <m>)", "ERROR: one a.b (mode 0777) more"));
  EXPECT_TRUE(troubleshooting::has_words("ERROR: one <x> (mode <m>)"));
  EXPECT_FALSE(troubleshooting::has_words("ERROR: <reason>"));
  EXPECT_FALSE(troubleshooting::has_words("WARNING: <file>: [<section>]: ..."));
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

// What `./scripts/setup run` installs, as its RUN_PKGS says.
std::set<std::string> setup_run_packages() {
  const std::string setup = docs::source("scripts/setup");
  const std::size_t from = setup.find("RUN_PKGS=\"");
  const std::size_t to = setup.find('"', from + 10);
  std::string list = setup.substr(from + 10, to - from - 10);
  std::replace(list.begin(), list.end(), '\\', ' ');
  std::istringstream words(list);
  return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

// The programs a shell block runs: the first word of each command (after
// a pipe, "&&", ";" or "$("), and the command that runuser and env run.
std::vector<std::string> commands_of(const std::vector<std::string>& block) {
  std::vector<std::string> out;
  std::vector<std::string> joined;  // a line ending in "\\" goes on in the next
  for (const std::string& line : block) {
    if (!joined.empty() && !joined.back().empty() && joined.back().back() == '\\') {
      joined.back().back() = ' ';
      joined.back() += line;
    } else {
      joined.push_back(line);
    }
  }
  for (const std::string& line : joined) {
    std::istringstream in(line.substr(0, line.find(" #")));
    bool first = true, runs_another = false;
    for (std::string w; in >> w;) {
      if (const std::size_t sub = w.find("$("); sub != std::string::npos) {
        w = w.substr(sub + 2);
        first = true;
      }
      if (w == "|" || w == "&&" || w == "||" || w == "--") {
        first = w != "--" || runs_another;
        continue;
      }
      const bool ends = !w.empty() && w.back() == ';';
      if (ends) w.pop_back();
      if (first && !w.empty() && !(runs_another && w.find('=') != std::string::npos)) {
        out.push_back(w);
        runs_another = w == "runuser" || w == "env";
        first = w == "env";
      }
      if (ends) first = true, runs_another = false;
    }
  }
  return out;
}

// Each check of the guides runs only what a machine has after the steps
// before it: an essential package, one that `./scripts/setup run` installs
// (or one they depend on), or one the guide itself installed by then with
// apt-get. A check that runs `man` or `curl` on a root where nothing
// installed them says "command not found".
TEST(Documents, ChecksRunWhatTheStepsBeforeThemInstalled) {
  if (!fs::exists("/usr/bin/dpkg-query")) GTEST_SKIP() << "no dpkg on this machine";
  // Every installed package: whether it is essential, and what it needs.
  std::map<std::string, std::vector<std::string>> needs;
  std::set<std::string> essential;
  {
    std::istringstream all(run({"/usr/bin/dpkg-query", "-W", "-f",
                                "${Package} ${Essential} ${Pre-Depends}, ${Depends}\\n"}));
    const std::regex name("(^|[,|]\\s*)([a-z0-9][a-z0-9+.-]*)");
    for (std::string l; std::getline(all, l);) {
      std::istringstream in(l);
      std::string pkg, is_essential, rest;
      in >> pkg >> is_essential;
      std::getline(in, rest);
      if (is_essential == "yes") essential.insert(pkg);
      for (auto it = std::sregex_iterator(rest.begin(), rest.end(), name);
           it != std::sregex_iterator(); ++it)
        needs[pkg].push_back((*it)[2]);
    }
  }
  auto with_what_they_need = [&](std::set<std::string> pkgs) {
    std::vector<std::string> todo(pkgs.begin(), pkgs.end());
    while (!todo.empty()) {
      const std::string p = todo.back();
      todo.pop_back();
      for (const std::string& n : needs[p])
        if (pkgs.insert(n).second) todo.push_back(n);
    }
    return pkgs;
  };
  const std::set<std::string> run_packages = setup_run_packages();
  ASSERT_GT(run_packages.size(), 5u);
  // The package of a program by its name, as this machine has it (its
  // path in the package may be the one before /usr was merged).
  std::map<std::string, std::string> packages;
  auto package_of = [&](const std::string& program) {
    if (packages.count(program)) return packages[program];
    const std::vector<std::string> env = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
    tq::RunOptions o;
    o.env = &env;
    std::string path = tqtest::run_kept({"/bin/bash", "-c", "type -P -- \"$1\"", "-", program}, o).output;
    std::string& pkg = packages[program];
    if (path.empty()) return pkg;
    path.pop_back();
    std::vector<std::string> argv = {"/usr/bin/dpkg-query", "-S"};
    for (const std::string& p : {path, fs::canonical(path).string()}) {
      argv.push_back(p);
      if (p.rfind("/usr/", 0) == 0) argv.push_back(p.substr(4));
    }
    std::istringstream found(run(argv));
    for (std::string l; std::getline(found, l) && pkg.empty();)
      if (l.rfind("dpkg-query:", 0) != 0 && l.find(": /") != std::string::npos)
        pkg = l.substr(0, l.find_first_of(":,"));
    return pkg;
  };

  int checks = 0;
  for (const std::string& doc : markdown_documents()) {
    if (doc.rfind("docs/", 0) != 0) continue;
    const std::string text = docs::source(doc);
    std::vector<std::string> lines;
    {
      std::istringstream in(text);
      for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    std::set<std::string> installed = run_packages;
    for (const docs::CodeBlock& b : docs::code_blocks(text)) {
      // Packages the guide installs in a block before this one.
      for (const std::string& l : b.lines)
        if (l.find("apt-get install") != std::string::npos) {
          std::istringstream in(l.substr(0, l.find(" #")).substr(l.find("install") + 7));
          for (std::string w; in >> w;)
            if (w[0] != '-') installed.insert(w);
        }
      // A block right after a paragraph that begins with "Check:".
      std::size_t first = static_cast<std::size_t>(b.line) - 2;  // the blank line before it
      while (first > 0 && !lines[first - 1].empty()) --first;
      if (first + 2 >= static_cast<std::size_t>(b.line) || lines[first].rfind("Check:", 0) != 0 ||
          !docs::is_shell_block(b))
        continue;
      ++checks;
      const std::set<std::string> has = with_what_they_need(installed);
      for (const std::string& program : commands_of(b.lines)) {
        if (program.rfind("/opt/trelvix/", 0) == 0) continue;
        const std::string builtin = run({"/bin/bash", "-c", "type -t -- \"$1\"", "-", program});
        if (builtin == "builtin\n" || builtin == "keyword\n") continue;
        const std::string pkg = package_of(program);
        if (pkg.empty()) {
          std::cout << doc << ":" << b.line << ": " << program
                    << " is not on this machine: its package is not checked\n";
          continue;
        }
        EXPECT_TRUE(essential.count(pkg) || has.count(pkg))
            << doc << ":" << b.line << ": the check runs " << program << " of " << pkg
            << ", which nothing before it installs";
      }
    }
  }
  EXPECT_GE(checks, 6);
}

// The commands a check runs, as the test above reads them.
TEST(Documents, CommandsOfABlock) {
  EXPECT_EQ(commands_of({"curl -s -o /dev/null http://x", "man -w trelvix.ini tqgather",
                         "runuser -u trelvix -- env TRELVIX=/opt/trelvix /opt/trelvix/bin/tqgather",
                         "runuser -u t -- ssh -o BatchMode=yes m@db1 true && echo ok",
                         "/opt/trelvix/bin/tqgather -help | head -2  # two lines",
                         "id trelvix; getent group trelvix", "x=$(readelf -n f | grep 'Build ID')",
                         "for f in a \\", "         b; do"}),
            (std::vector<std::string>{"curl", "man", "runuser", "env", "/opt/trelvix/bin/tqgather",
                                      "runuser", "ssh", "echo", "/opt/trelvix/bin/tqgather",
                                      "head", "id", "getent", "readelf", "grep", "for", "do"}));
}

// A document's text with every run of white space one blank, so that a
// phrase is found across its line breaks (a man page's too).
std::string flowing(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool blank = std::isspace(static_cast<unsigned char>(c));
    if (!blank) out += c;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

// What the documents say where a system said otherwise than they did: the
// words of Debian 13's programs beside Debian 12's, what the pages show,
// what the code does. Each case a phrase that must stand in the document
// and one that must not.
TEST(Documents, SayWhatTheProgramsAndPagesDo) {
  const struct {
    const char* doc;
    const char* has;
    const char* has_not;
  } cases[] = {
      // A name that does not resolve is a ping unanswered: [ FAIL ].
      {"docs/troubleshooting.md",
       "A name that does not resolve (mistyped, or unknown to this machine's name service) shows so "
       "too",
       "its name is unknown, or its `pingmode`"},
      // curl 8 words a refused connection otherwise.
      {"docs/troubleshooting.md", "`Could not connect to server`", nullptr},
      // The legends pass over an unknown value, and show no figure for a
      // window without a known one.
      {"docs/troubleshooting.md", "it shows `n/a`, where rrdtool prints `nan`",
       "they count an unknown value as 0"},
      // systemctl in a chroot: Debian 12 fails; Debian 13 exits 0 where it
      // can read process 1's root, and fails where it cannot (a chroot in a
      // container); in a container both fail.
      {"docs/install.md", "\"Running in chroot, ignoring command 'restart'\" and exits 0", nullptr},
      {"docs/install.md",
       "Debian 13's fails so too where it cannot read the root directory of process 1",
       "in a chroot, Debian 13's says \"Running in chroot"},
      {"docs/install.md",
       "In a container, Debian 12's and Debian 13's alike say \"System has not been booted with "
       "systemd as init system (PID 1). Can't operate.\" and fail (status 1)",
       "Debian 12's says \"System has not been booted with systemd\" and fails, Debian 13's"},
      // The order of the sections never matters to the host a database names.
      {"man/tqgather.8", "a database section names a host that has no section of its own",
       "not defined before it"},
      {"man/tqgather2.8", "a database section names a host that has no section of its own",
       "not defined before it"},
  };
  for (const auto& c : cases) {
    const std::string text = flowing(docs::source(c.doc));
    EXPECT_NE(text.find(c.has), std::string::npos) << c.doc << " lacks: " << c.has;
    if (c.has_not) {
      EXPECT_EQ(text.find(c.has_not), std::string::npos) << c.doc << " still says: " << c.has_not;
    }
  }
}

// A program that the documents tell root to run comes with the set-up:
// fuser, which the held lock's row and line give, is psmisc's, and a
// minimal Debian 13 has none.
TEST(Documents, TheHoldersProgramComesWithTheSetUp) {
  bool named = false;
  for (const std::string& doc : markdown_documents())
    named = named || docs::source(doc).find("fuser -v") != std::string::npos;
  ASSERT_TRUE(named) << "no document names fuser any more: this test may go";
  EXPECT_TRUE(setup_run_packages().count("psmisc")) << "./scripts/setup run installs no psmisc";
}

// `find` run as another user goes back to the directory it started in, at
// its end: a check that runs it from root's home (closed to that user)
// stops with "Failed to restore initial working directory". Each such
// line of the guides starts in "/".
TEST(Documents, FindAsAnotherUserStartsWhereThatUserMayBe) {
  int finds = 0;
  for (const std::string& doc : markdown_documents()) {
    if (doc.rfind("docs/", 0) != 0) continue;
    for (const docs::CodeBlock& b : docs::code_blocks(docs::source(doc))) {
      if (!docs::is_shell_block(b)) continue;
      bool moved = false;
      for (const std::string& l : b.lines) {
        moved = moved || l.rfind("cd ", 0) == 0;
        const std::vector<std::string> cmds = commands_of({l});
        for (std::size_t i = 0; i + 1 < cmds.size(); ++i) {
          if (cmds[i] != "runuser" || cmds[i + 1] != "find") continue;
          ++finds;
          EXPECT_TRUE(moved) << doc << ":" << b.line << ": " << l;
        }
      }
    }
  }
  EXPECT_GT(finds, 0);
}

// The stand-in's build line of the databases guide, in a build directory
// that an older guide configured with the tests off (a setting the cache
// keeps): the build it makes has the stand-in's target. The directory is
// the test build's own cache with the tests off, so that configure takes
// its checks as made.
TEST(Documents, TheStandInsLineBuildsItWhereTheTestsWereOff) {
  std::string line;
  for (const docs::CodeBlock& b : docs::code_blocks(docs::source("docs/databases.md")))
    for (const std::string& l : b.lines)
      if (l.find("--target _progres") != std::string::npos) line = l;
  ASSERT_FALSE(line.empty()) << "docs/databases.md builds no stand-in";
  const std::string configure = line.substr(0, line.find(" && "));
  ASSERT_EQ(configure.rfind("cmake -S . -B build", 0), 0u) << configure;

  char tmpl[] = "/tmp/tqbuildXXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  std::string cache;
  {
    std::ifstream in(fs::path(TQ_BUILD_DIR) / "CMakeCache.txt");
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("BUILD_TESTING:", 0) == 0) l = "BUILD_TESTING:BOOL=OFF";
      if (l.rfind("CMAKE_CACHEFILE_DIR:", 0) == 0) l = "CMAKE_CACHEFILE_DIR:INTERNAL=" + dir.string();
      cache += l + "\n";
    }
  }
  std::ofstream(dir / "CMakeCache.txt") << cache;
  auto targets = [&] {
    int status = 0;
    const std::string out = run({"/bin/bash", "-c", "cd \"$1\" && cmake -S . -B \"$2\" >/dev/null && cmake --build \"$2\" --target help",
                                 "-", kTop.string(), dir.string()}, &status);
    EXPECT_EQ(status, 0) << out;
    return out;
  };
  // As the older guide left it: no stand-in to build.
  EXPECT_EQ(targets().find("_progres"), std::string::npos);
  std::string words = configure;
  words.replace(words.find("-B build") + 3, 5, "\"$2\"");
  int status = 0;
  const std::string said = run({"/bin/bash", "-c", "cd \"$1\" && " + words, "-", kTop.string(), dir.string()}, &status);
  EXPECT_EQ(status, 0) << said;
  EXPECT_NE(targets().find("_progres"), std::string::npos) << configure;
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The line with which a remote shell's wrapper leaves a helper running is
// one in each document that gives it (the installation guide, the
// troubleshooting row, trelvix.ini(5) at command_timeout), and under
// /bin/sh without a terminal (dash, Debian's, has no job control there) it
// starts the helper in a session of its own, reading and writing nothing
// of the shell's: the run of the shell waits for nothing of it. (The
// end-to-end test of a pass runs the guide's line too.)
TEST(Documents, TheHelperLineIsOneAndLeavesTheCommandsSession) {
  const std::string line = tqtest::helper_form_in_markdown(docs::source("docs/install.md"),
                                                           "## 7. Schedule the gatherer");
  ASSERT_FALSE(line.empty()) << "docs/install.md, stage 7";
  EXPECT_EQ(tqtest::helper_form_in_markdown(docs::source("docs/troubleshooting.md"),
                                            "| Something a command left running was ended |"),
            line);
  EXPECT_EQ(tqtest::helper_form_in_manual(docs::source("man/trelvix.ini.5"), "command_timeout"),
            line);

  std::string script = line;
  script.replace(script.find("helper"), 6, "sleep 600");
  std::string out;
  pid_t shell = 0;
  tq::RunOptions o;
  o.timeout_s = 10;
  o.output = tq::OutputReader{.take = [&](std::string_view piece) { out.append(piece); }};
  o.on_start = [&shell](int pid) { shell = pid; };
  const tq::RunResult r = tq::run_command({"/bin/sh", "-c", script + "\necho $!"}, o);
  const pid_t helper = static_cast<pid_t>(std::atol(out.c_str()));
  ASSERT_GT(helper, 0) << out;
  EXPECT_TRUE(tqtest::process_running(helper));
  EXPECT_NE(tqtest::stat_field(helper, 6), std::to_string(shell)) << "its session";
  for (const char* fd : {"0", "1", "2"}) {
    char target[256] = {};
    ::readlink(("/proc/" + std::to_string(helper) + "/fd/" + fd).c_str(), target,
               sizeof target - 1);
    EXPECT_EQ(std::string(target), "/dev/null") << "descriptor " << fd;
  }
  ::kill(helper, SIGKILL);
  EXPECT_TRUE(r.succeeded());
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.left_ended, 0);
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
    // man's own words, and its formatter's, without the page.
    EXPECT_EQ(run({"/bin/sh", "-c", "/usr/bin/man -l \"$1\" >/dev/null", "-", path}), "") << page;
    // Each heading stands alone at the margin with its text indented below,
    // by as many blanks as the renderer likes.
    std::istringstream in(shown);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    auto first_line_under = [&](const std::string& heading) -> std::string {
      const auto at = std::find(lines.begin(), lines.end(), heading);
      if (at == lines.end() || at + 1 == lines.end()) return "";
      const std::size_t text = (at + 1)->find_first_not_of(' ');
      return text == 0 || text == std::string::npos ? "" : (at + 1)->substr(text);
    };
    std::string name = page;
    name = name.substr(0, name.rfind('.'));
    EXPECT_EQ(first_line_under("NAME").rfind(name + " ", 0), 0u) << shown;
    for (const char* part : {"SYNOPSIS", "DESCRIPTION", "FILES", "SEE ALSO"})
      EXPECT_NE(first_line_under(part), "") << page << ": no text under " << part << "\n" << shown;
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
