// The help words of the programs run from a shell: "-help" as always,
// and "--help" as most programs take it; the release the help names, as
// NEWS.md and the upgrade guide's lines name it.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>

#include "e2e_util.h"
#include "readme.h"

namespace {

namespace fs = std::filesystem;

struct Program {
  const char* path;   // under the build directory
  const char* usage;  // a line of its help text
};

const Program kPrograms[] = {
    {"gather/tqgather", "\n Usage: tqgather [-no-rrd-update] [ini-file]\n"},
    {"gather/tqgather2", "\n Usage: tqgather2 [-no-rrd-update] [ini-file]\n"},
    {"dbrrd/tqdbrrd", "\n Usage: tqdbrrd dbtype RRD_dir RRD_step logfile CSV_record\n"},
    {"show/tqshow", "\n Usage: tqshow [-help]\n"},
    {"show/tqdraw", "\n        tqdraw -help\n"},
    {"tools/tqbar", "\n        tqbar -help\n"},
};

// The help text on standard output, status 0, and nothing else done: no
// configuration read, no log, no flag directory, no page.
TEST(Help, BothWordsGiveTheHelpText) {
  for (const Program& p : kPrograms) {
    for (const char* word : {"-help", "--help"}) {
      SCOPED_TRACE(std::string(p.path) + " " + word);
      e2e::Home home;
      home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n[127.0.0.9]\n");
      e2e::Run r = home.run(e2e::build(p.path), word);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.out.find(p.usage), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Trelvix"), std::string::npos) << r.out;
      EXPECT_EQ(r.err, "");
      EXPECT_FALSE(fs::exists(home.path("trelvix.log")));
      EXPECT_FALSE(fs::exists(home.flagdir));
    }
  }
}

// Inside a web server the CGI programs read no command line: "--help" there
// is no help request, and the request is served.
TEST(Help, CgiProgramsInsideAWebServerServeTheRequest) {
  struct Cgi {
    const char* path;
    const char* query;
    const char* head;  // the response begins so
    const char* body;  // and holds this
  };
  const Cgi kCgis[] = {
      {"show/tqshow", "", "Content-Type: text/html", "127.0.0.9"},
      {"tools/tqbar", "val=5", "Content-Type: image/gif\n", "\n\nGIF8"},
  };
  e2e::Home home;
  home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n[127.0.0.9]\n");
  for (const Cgi& c : kCgis) {
    for (const char* word : {"-help", "--help"}) {
      SCOPED_TRACE(std::string(c.path) + " " + word);
      e2e::Run r = home.run(e2e::build(c.path), word,
                            std::string("REQUEST_METHOD=GET QUERY_STRING=") + c.query);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out.rfind(c.head, 0), 0u) << r.out.substr(0, 300);
      EXPECT_EQ(r.out.find("Usage:"), std::string::npos);
      EXPECT_NE(r.out.find(c.body), std::string::npos);
    }
  }
}

// A release as NEWS.md's section heads and the help's release line name it;
// a section head of a release before the newest names its commit too.
struct Release {
  std::vector<int> name;  // 1.04.9 as {1, 4, 9}
  std::string text, date, commit;
};

std::optional<Release> release_in(const std::string& line, const std::regex& form) {
  std::smatch m;
  if (!std::regex_match(line, m, form)) return std::nullopt;
  Release r{{}, m[1], m[2], m.size() > 3 ? m[3].str() : ""};
  std::istringstream parts(r.text);
  for (std::string n; std::getline(parts, n, '.');) r.name.push_back(std::stoi(n));
  return r;
}

// NEWS.md's sections, newest first, each named and dated, each with its
// items; each but the newest names its commit. The newest, the release in
// the making, cannot name its own.
std::vector<Release> news_releases() {
  const std::regex head(
      "## Release ([0-9]+(?:\\.[0-9]+)+) of ([0-9]{4}-[0-9]{2}-[0-9]{2})(?:, commit ([0-9a-f]{7,40}))?");
  std::vector<Release> out;
  std::vector<int> items;
  for (const std::string& l : e2e::lines_of(e2e::slurp(std::string(TQ_SOURCE_DIR) + "/NEWS.md"))) {
    if (l.rfind("## ", 0) == 0) {
      const std::optional<Release> r = release_in(l, head);
      EXPECT_TRUE(r) << "a section without a release's name and date: " << l;
      if (!r) continue;
      out.push_back(*r);
      items.push_back(0);
    } else if (l.rfind("- ", 0) == 0 && !items.empty()) {
      ++items.back();
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_GT(items[i], 0) << out[i].text << " has no item";
    EXPECT_EQ(out[i].commit.empty(), i == 0)
        << out[i].text << (i == 0 ? " is in the making and names a commit: " + out[i].commit
                                  : " names no commit");
    if (i == 0) continue;
    EXPECT_GT(out[i - 1].name, out[i].name) << out[i - 1].text << " stands before " << out[i].text;
    EXPECT_GE(out[i - 1].date, out[i].date) << out[i - 1].text << " stands before " << out[i].text;
  }
  return out;
}

// Each program's help names, between its version line and the empty line
// after it, the release it is: NEWS.md's newest section, by name and date,
// in the one form that the upgrade guide's lines look for.
TEST(Help, NamesTheReleaseOfTheNewestNewsSection) {
  const std::vector<Release> news = news_releases();
  ASSERT_FALSE(news.empty()) << "NEWS.md names no release";
  const std::regex line(" Release ([0-9]+(?:\\.[0-9]+)+) of ([0-9]{4}-[0-9]{2}-[0-9]{2})");
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.path);
    e2e::Home home;
    const e2e::Run r = home.run(e2e::build(p.path), "-help");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> banner;
    bool in = false;
    for (const std::string& l : e2e::lines_of(r.out)) {
      if (l.find("version 1.04") != std::string::npos) in = true;
      else if (in && (l.empty() || l.find(": ") != std::string::npos)) break;
      else if (in) banner.push_back(l);
    }
    std::vector<Release> named;
    for (const std::string& l : banner)
      if (std::optional<Release> rel = release_in(l, line)) named.push_back(*rel);
    ASSERT_EQ(named.size(), 1u) << "the banner under the version line:\n" << r.out;
    EXPECT_EQ(named[0].text, news[0].text);
    EXPECT_EQ(named[0].date, news[0].date);
  }
}

// Each earlier release's commit is one of the checkout's history, made on
// the day its section says, each after the one of the release below it: a
// site that builds tag v<name> (tools/tag-releases) builds what the section
// tells. A copy without git, or a shallow clone, holds no history to tell.
TEST(Help, EachEarlierReleaseIsACommitOfTheHistory) {
  const std::vector<Release> news = news_releases();
  ASSERT_GE(news.size(), 2u);
  const std::string git = "/usr/bin/git";
  if (!fs::exists(git)) GTEST_SKIP() << "no git on this machine";
  e2e::Home home;
  auto in_checkout = [&](const std::string& args) {
    return home.run(git, "-C '" + std::string(TQ_SOURCE_DIR) + "' " + args, "TZ=UTC");
  };
  const e2e::Run shallow = in_checkout("rev-parse --is-shallow-repository");
  if (shallow.status != 0) GTEST_SKIP() << "the source tree's history cannot be read: " << shallow.err;
  if (shallow.out != "false\n") GTEST_SKIP() << "a shallow clone: its history is cut";
  for (std::size_t i = 1; i < news.size(); ++i) {
    const Release& r = news[i];
    SCOPED_TRACE(r.text + ", commit " + r.commit);
    const std::string commit = "'" + r.commit + "^{commit}'";
    const e2e::Run made =
        in_checkout("log -1 --date=format-local:%Y-%m-%d --format=%cd " + commit + " --");
    EXPECT_EQ(made.status, 0) << "no such commit in the history: " << made.err;
    if (made.status != 0) continue;
    EXPECT_EQ(made.out, r.date + "\n") << "the day the commit was made";
    EXPECT_EQ(in_checkout("merge-base --is-ancestor " + commit + " HEAD").status, 0)
        << "not a commit that HEAD comes from";
    if (i >= 2) {
      EXPECT_EQ(in_checkout("merge-base --is-ancestor " + commit + " '" + news[i - 1].commit +
                            "^{commit}'").status,
                0)
          << "not before the commit of " << news[i - 1].text;
    }
  }
}

// The newest release whose help has no release line: the one before the
// release that brought it.
std::string last_without_release_line(const std::vector<Release>& news) {
  for (std::size_t i = 0; i + 1 < news.size(); ++i)
    if (news[i].text == "1.04.9") return news[i + 1].text;
  ADD_FAILURE() << "NEWS.md lost the release that brought the release line";
  return "";
}

// The upgrade guide's lines find the release installed: this build by its
// release line, a build without one by a line each release was the first
// to write (this build's bytes hold them all: the newest release without
// a release line), and a program with none of them as older than all.
TEST(Help, TheUpgradeGuideFindsTheReleaseInstalled) {
  const std::vector<Release> news = news_releases();
  ASSERT_GE(news.size(), 2u);
  std::vector<std::string> lines = readme::block("docs/upgrade.md", "f=/opt/trelvix/bin/tqgather");
  ASSERT_GT(lines.size(), 5u) << "the guide lost its lines";
  e2e::Home home;
  // A build from before the release line: its help has none, its bytes are
  // those of this build (a script that ends before them, so that they are
  // never run).
  const std::string help =
      "#!/bin/sh\necho\necho ' Trelvix -- Web-based system performance monitor, version 1.04.'\nexit 0\n";
  home.write("older/tqgather", help + e2e::slurp(e2e::build("gather/tqgather")));
  home.write("oldest/tqgather", help);
  const struct {
    std::string program, installed;
  } cases[] = {
      {e2e::build("gather/tqgather"), news[0].text},
      {e2e::build("show/tqshow"), news[0].text},
      {home.path("older/tqgather"), last_without_release_line(news)},
      {home.path("oldest/tqgather"), "before " + news.back().text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    ::chmod(c.program.c_str(), 0755);
    std::string script;
    for (std::string l : lines) {
      const std::size_t opt = l.find("/opt/trelvix/bin/tqgather");
      if (opt != std::string::npos) l.replace(opt, 25, c.program);
      script += l + "\n";
    }
    home.write("find-release", script);
    const e2e::Run r = home.run("/bin/bash", home.path("find-release"), "PATH=/usr/bin:/bin");
    EXPECT_EQ(r.out, "installed: " + c.installed + "\n") << r.err;
  }
}

}  // namespace
