// The help words of the programs run from a shell: "-help" as always,
// and "--help" as most programs take it; the release the help names, as
// NEWS.md and the upgrade guide's lines name it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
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

// The lines of a program's banner under its version line, up to the
// empty line after it.
std::vector<std::string> banner_of(const std::string& help) {
  std::vector<std::string> banner;
  bool in = false;
  for (const std::string& l : e2e::lines_of(help)) {
    if (l.find("version 1.04") != std::string::npos) in = true;
    else if (in && (l.empty() || l.find(": ") != std::string::npos)) break;
    else if (in) banner.push_back(l);
  }
  return banner;
}

const std::string kGit = "/usr/bin/git";

// git in the source tree, with the day of a commit as UTC gives it.
e2e::Run in_checkout(const e2e::Home& home, const std::string& args) {
  return home.run(kGit, "-C '" + std::string(TQ_SOURCE_DIR) + "' " + args, "TZ=UTC");
}

// The commit line a build of the source tree has, as git tells it here:
// "Commit <12 digits of HEAD> of <its day>", or that it is unknown where
// the tree is no checkout of its own (unpacked, or inside another one).
std::string commit_line_of_checkout(const e2e::Home& home) {
  const e2e::Run top = in_checkout(home, "rev-parse --show-toplevel");
  const e2e::Run head =
      in_checkout(home, "log -1 --date=format-local:%Y-%m-%d --format='%H %cd' HEAD --");
  std::error_code ec;
  if (top.status != 0 || head.status != 0 || head.out.size() < 40 ||
      !fs::equivalent(top.out.substr(0, top.out.find('\n')), TQ_SOURCE_DIR, ec))
    return "Commit unknown (built without git history)";
  return "Commit " + head.out.substr(0, 12) + " of " + head.out.substr(41, 10);
}

// Each program's help names, between its version line and the empty line
// after it, the release it is: NEWS.md's newest section, by name and date,
// in the one form that the upgrade guide's lines look for; and on the line
// under it the commit it was built from, the checkout's own.
TEST(Help, NamesTheReleaseOfTheNewestNewsSection) {
  const std::vector<Release> news = news_releases();
  ASSERT_FALSE(news.empty()) << "NEWS.md names no release";
  const std::regex line(" Release ([0-9]+(?:\\.[0-9]+)+) of ([0-9]{4}-[0-9]{2}-[0-9]{2})");
  const std::regex commit_form(
      " (Commit [0-9a-f]{12} of [0-9]{4}-[0-9]{2}-[0-9]{2})(, with changes not committed)?|"
      " (Commit unknown \\(built without git history\\))");
  e2e::Home home;
  const bool git = fs::exists(kGit);
  const std::string checkout = git ? commit_line_of_checkout(home) : "";
  for (const Program& p : kPrograms) {
    SCOPED_TRACE(p.path);
    const e2e::Run r = home.run(e2e::build(p.path), "-help");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> banner = banner_of(r.out);
    std::vector<Release> named;
    std::size_t at = 0;
    for (std::size_t i = 0; i < banner.size(); ++i)
      if (std::optional<Release> rel = release_in(banner[i], line)) named.push_back(*rel), at = i;
    ASSERT_EQ(named.size(), 1u) << "the banner under the version line:\n" << r.out;
    EXPECT_EQ(named[0].text, news[0].text);
    EXPECT_EQ(named[0].date, news[0].date);
    std::smatch m;
    ASSERT_TRUE(at + 1 < banner.size() && std::regex_match(banner[at + 1], m, commit_form))
        << "no commit line under the release line:\n" << r.out;
    if (git) {
      EXPECT_EQ(m[1].matched ? m[1].str() : m[3].str(), checkout);
    }
  }
}

// The file the build writes for the commit line, as the build runs its
// writer at each build: the commit's 12 digits and its day as UTC gives it
// (as NEWS.md's headings have them), changes not committed said, unknown
// for a tree that is no checkout of its own; and written again only when
// its line changes, so that a build after nothing moved compiles nothing.
TEST(Help, TheCommitLineFollowsTheCheckout) {
  if (!fs::exists(kGit)) GTEST_SKIP() << "no git on this machine";
  e2e::Home home;
  const std::string env =
      "HOME='" + home.dir + "' GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t "
      "GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t";
  auto git = [&](const std::string& args, const std::string& more_env = "") {
    const e2e::Run r = home.run(kGit, "-C tree " + args, env + " " + more_env);
    EXPECT_EQ(r.status, 0) << args << ": " << r.err;
    return r.out;
  };
  // An evening west of Greenwich is the next day in UTC.
  auto commit = [&](const std::string& text, const std::string& when) {
    home.write("tree/a.txt", text);
    git("add a.txt");
    git("commit -q -m a", "GIT_COMMITTER_DATE='" + when + "'");
    return git("rev-parse HEAD").substr(0, 12);
  };
  ASSERT_EQ(home.run(kGit, "init -q tree", env).status, 0);
  const std::string first = commit("1\n", "2026-03-04T23:30:00-0500");
  home.write("unpacked/a.txt", "1\n");
  const std::string out = home.path("commit_line.cc");
  auto write = [&](const std::string& tree, const std::string& git_path = kGit) {
    const e2e::Run r = home.run("/usr/bin/cmake", "-DSOURCE_DIR='" + home.path(tree) +
                                                      "' -DOUTPUT='" + out + "' -DGIT='" +
                                                      git_path + "' -P '" + TQ_SOURCE_DIR +
                                                      "/cmake/commit_line.cmake'",
                                "PATH=/usr/bin:/bin TZ=XXX5 " + env);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    const std::string text = home.read("commit_line.cc");
    return std::regex_search(text, m, std::regex("kCommitLine\\[\\] = \"([^\"]*)\";")) ? m[1].str()
                                                                                    : text;
  };
  auto written = [&] {
    struct stat st {};
    ::stat(out.c_str(), &st);
    return std::pair(st.st_ino, st.st_mtim.tv_sec * 1000000000L + st.st_mtim.tv_nsec);
  };
  const std::string unknown = "Commit unknown (built without git history)";
  EXPECT_EQ(write("tree"), "Commit " + first + " of 2026-03-05");
  const auto before = written();
  EXPECT_EQ(write("tree"), "Commit " + first + " of 2026-03-05");
  EXPECT_EQ(written(), before) << "written again with the same line";
  home.write("tree/a.txt", "changed\n");
  EXPECT_EQ(write("tree"), "Commit " + first + " of 2026-03-05, with changes not committed");
  // An untracked file is no change of the commit's files.
  git("checkout -q a.txt");
  home.write("tree/b.txt", "new\n");
  EXPECT_EQ(write("tree"), "Commit " + first + " of 2026-03-05");
  const std::string second = commit("2\n", "2026-03-05T08:00:00+0000");
  EXPECT_EQ(write("tree"), "Commit " + second + " of 2026-03-05");
  EXPECT_NE(written(), before);
  // No history: a tree unpacked alone, one unpacked inside another
  // checkout, a machine without git.
  EXPECT_EQ(write("unpacked"), unknown);
  home.write("tree/inner/a.txt", "1\n");
  EXPECT_EQ(write("tree/inner"), unknown);
  EXPECT_EQ(write("tree", "GIT-NOTFOUND"), unknown);
}

// Why the checkout's history cannot be read whole here, or "".
std::string no_history(const e2e::Home& home) {
  if (!fs::exists(kGit)) return "no git on this machine";
  const e2e::Run shallow = in_checkout(home, "rev-parse --is-shallow-repository");
  if (shallow.status != 0) return "the source tree's history cannot be read: " + shallow.err;
  if (shallow.out != "false\n") return "a shallow clone: its history is cut";
  return "";
}

// Each earlier release's commit is one of the checkout's history, made on
// the day its section says, each after the one of the release below it: a
// site that builds tag v<name> (tools/tag-releases) builds what the section
// tells. A copy without git, or a shallow clone, holds no history to tell.
TEST(Help, EachEarlierReleaseIsACommitOfTheHistory) {
  const std::vector<Release> news = news_releases();
  ASSERT_GE(news.size(), 2u);
  e2e::Home home;
  if (const std::string why = no_history(home); !why.empty()) GTEST_SKIP() << why;
  for (std::size_t i = 1; i < news.size(); ++i) {
    const Release& r = news[i];
    SCOPED_TRACE(r.text + ", commit " + r.commit);
    const std::string commit = "'" + r.commit + "^{commit}'";
    const e2e::Run made =
        in_checkout(home, "log -1 --date=format-local:%Y-%m-%d --format=%cd " + commit + " --");
    EXPECT_EQ(made.status, 0) << "no such commit in the history: " << made.err;
    if (made.status != 0) continue;
    EXPECT_EQ(made.out, r.date + "\n") << "the day the commit was made";
    EXPECT_EQ(in_checkout(home, "merge-base --is-ancestor " + commit + " HEAD").status, 0)
        << "not a commit that HEAD comes from";
    if (i >= 2) {
      EXPECT_EQ(in_checkout(home, "merge-base --is-ancestor " + commit + " '" + news[i - 1].commit +
                            "^{commit}'").status,
                0)
          << "not before the commit of " << news[i - 1].text;
    }
  }
  // The build is one of the release in the making: the commit its help
  // names comes after the one the release below names.
  std::smatch m;
  const std::string help = home.run(e2e::build("gather/tqgather"), "-help").out;
  if (std::regex_search(help, m, std::regex("\n Commit ([0-9a-f]{12}) of "))) {
    SCOPED_TRACE("the build's commit, " + m[1].str());
    EXPECT_NE(m[1].str(), news[1].commit.substr(0, 12)) << "a build of a release's own commit";
    EXPECT_EQ(in_checkout(home, "merge-base --is-ancestor '" + news[1].commit + "^{commit}' " +
                                    m[1].str()).status,
              0)
        << "not after the commit of " << news[1].text;
  }
}

// The upgrade guide's way back to the release before, run in a clone of
// the checkout: the tags made, the clone stands on the commit that the
// section below the newest names, and the guide's words around the lines
// name that release.
TEST(Help, TheUpgradeGuideGoesBackToTheReleaseBefore) {
  const std::vector<Release> news = news_releases();
  ASSERT_GE(news.size(), 2u);
  e2e::Home home;
  if (const std::string why = no_history(home); !why.empty()) GTEST_SKIP() << why;
  const std::string env = "PATH=/usr/bin:/bin HOME='" + home.dir + "' GIT_CONFIG_NOSYSTEM=1";
  ASSERT_EQ(home.run(kGit, "clone -q '" + std::string(TQ_SOURCE_DIR) + "' clone", env).status, 0);
  const std::vector<std::string> lines = readme::block("docs/upgrade.md", "tools/tag-releases");
  ASSERT_FALSE(lines.empty()) << "the guide lost its way back";
  std::string script = "set -e\ncd clone\n";
  for (const std::string& l : lines) script += l + "\n";
  home.write("go-back", script);
  const e2e::Run back = home.run("/bin/sh", home.path("go-back"), env);
  ASSERT_EQ(back.status, 0) << back.out << back.err;
  const e2e::Run head = home.run(kGit, "-C clone rev-parse HEAD", env);
  EXPECT_EQ(head.out.substr(0, news[1].commit.size()), news[1].commit)
      << "the clone stands elsewhere than " << news[1].text << "'s commit";
  const std::string guide = e2e::slurp(std::string(TQ_SOURCE_DIR) + "/docs/upgrade.md");
  for (const std::string& words :
       {"take the release before (here " + news[1].text + ";",
        "the lines at the top print `installed: " + news[1].text + "`",
        "going from " + news[0].text + " back to " + news[1].text + ":"})
    EXPECT_NE(guide.find(words), std::string::npos) << "the guide lacks: " << words;
}

// The newest release whose help has no release line: the one before the
// release that brought it.
std::string last_without_release_line(const std::vector<Release>& news) {
  for (std::size_t i = 0; i + 1 < news.size(); ++i)
    if (news[i].text == "1.04.9") return news[i + 1].text;
  ADD_FAILURE() << "NEWS.md lost the release that brought the release line";
  return "";
}

// The upgrade guide's lines find the release installed, run where the
// guide runs them (the new version's source directory):
// - a build of a release's own commit by its release line, a build of
//   another commit (between releases) by its commit line, with the lines
//   NEWS.md gained since where the history holds that commit, else the
//   sections to read whole; a build without git history by its release;
// - a build of the newest section's release whose commit no heading or
//   tag names yet, NEWS.md unchanged since, as the newest release built
//   from that commit, with nothing to read;
// - the builds of the trees after 1.04.10's landing, which name no commit,
//   by a line that only those trees write;
// - a build without a release line by a line each release was the first
//   to write (this build's bytes hold them all: the newest release without
//   a release line), and a program with none of them as older than all.
TEST(Help, TheUpgradeGuideFindsTheReleaseInstalled) {
  const std::vector<Release> news = news_releases();
  ASSERT_GE(news.size(), 2u);
  std::vector<std::string> lines = readme::block("docs/upgrade.md", "f=/opt/trelvix/bin/tqgather");
  ASSERT_GT(lines.size(), 5u) << "the guide lost its lines";
  e2e::Home home;
  const bool git = fs::exists(kGit);
  // A program whose help prints these banner lines, its bytes followed by
  // this build's where `later` (a script that ends before them, so that
  // they are never run).
  auto program = [&](const std::string& name, const std::string& banner, bool later = false) {
    home.write(name, "#!/bin/sh\nprintf '\\n Trelvix -- Web-based system performance monitor, "
                     "version 1.04.\\n" + banner + "\\n'\nexit 0\n" +
                     (later ? e2e::slurp(e2e::build("gather/tqgather")) : ""));
    ::chmod(home.path(name).c_str(), 0755);
    return home.path(name);
  };
  // A clone whose NEWS.md names 9.1's commit B, with A before it and C,
  // 9.2's own (its tag, as tools/tag-releases makes it), after; D opens
  // 9.3's section and names C, E adds to it, F changes no NEWS.md; and
  // the same NEWS.md unpacked without the history.
  std::string a, b, c, d, e;
  if (git) {
    const std::string env =
        "HOME='" + home.dir + "' GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t "
        "GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t";
    auto commit = [&](const std::string& news_text) {
      home.write("clone/NEWS.md", news_text);
      e2e::Run r = home.run(kGit, "-C clone add NEWS.md", env);
      if (r.status == 0) r = home.run(kGit, "-C clone commit -q -m news", env);
      if (r.status == 0) r = home.run(kGit, "-C clone rev-parse HEAD", env);
      EXPECT_EQ(r.status, 0) << r.err;
      return r.out.substr(0, 12);
    };
    ASSERT_EQ(home.run(kGit, "init -q clone", env).status, 0);
    a = commit("## Release 9.1 of 2026-01-01\n\n- one\n");
    b = commit("## Release 9.1 of 2026-01-01\n\n- two\n- one\n");
    c = commit("## Release 9.2 of 2026-01-02\n\n- three\n\n## Release 9.1 of 2026-01-01, commit " +
               b + "\n\n- two\n- one\n");
    ASSERT_EQ(home.run(kGit, "-C clone tag v9.2", env).status, 0);
    const std::string older = "## Release 9.2 of 2026-01-02, commit " + c +
                              "\n\n- three\n\n## Release 9.1 of 2026-01-01, commit " + b +
                              "\n\n- two\n- one\n";
    d = commit("## Release 9.3 of 2026-01-03\n\n- four\n\n" + older);
    e = commit("## Release 9.3 of 2026-01-03\n\n- five\n- four\n\n" + older);
    home.write("clone/README", "not news\n");
    e2e::Run r = home.run(kGit, "-C clone add README", env);
    if (r.status == 0) r = home.run(kGit, "-C clone commit -q -m readme", env);
    ASSERT_EQ(r.status, 0) << r.err;
    home.write("unpacked/NEWS.md", home.read("clone/NEWS.md"));
  }
  const std::string source = TQ_SOURCE_DIR;
  // This build names the release in the making, and the checkout's commit
  // where it has one: the newest release as of that commit where NEWS.md
  // has not changed since, else a build between releases.
  std::string built;
  {
    std::smatch m;
    const std::string help = home.run(e2e::build("gather/tqgather"), "-help").out;
    if (std::regex_search(help, m, std::regex("\n Commit ([0-9a-f]{12}) of "))) built = m[1];
  }
  const bool news_unchanged =
      !built.empty() && no_history(home).empty() &&
      in_checkout(home, "diff --quiet --no-ext-diff " + built + " -- NEWS.md").status == 0;
  const std::string news_lines = "new to it, the lines NEWS.md gained since:";
  const std::string this_build =
      "installed: " + news[0].text +
      (built.empty()     ? ""
       : news_unchanged ? ", the newest release, built from commit " + built
                        : ", a build between releases (commit " + built + ")");
  const std::vector<std::string> this_build_lines =
      built.empty() || news_unchanged ? std::vector<std::string>{}
                                      : std::vector<std::string>{news_lines};
  const std::string read_whole = "the items of its own section that it lacks (read it whole)";
  const std::string after_1_04_10 = "installed: 1.04.11, a build between releases (after 1.04.10)";
  const struct {
    std::string name, program, dir, first;  // the output's first line
    std::vector<std::string> has, has_not;    // lines of the rest
    bool needs_git = false;
  } cases[] = {
      {"this build", e2e::build("gather/tqgather"), source, this_build, this_build_lines, {}},
      {"this build's tqshow", e2e::build("show/tqshow"), source, this_build, this_build_lines, {}},
      {"the release before, at the commit its heading names", "release before", source,
       "installed: " + news[1].text, {}, {}},
      {"a release's own commit, its heading's", "9.1 at B", "clone", "installed: 9.1", {}, {}, true},
      {"a release's own commit, its tag's", "9.2 at C", "clone", "installed: 9.2", {}, {}, true},
      // The newest section's commit, named nowhere yet: NEWS.md has not
      // changed since, or has.
      {"the newest release, NEWS.md unchanged since", "9.3 at E", "clone",
       "installed: 9.3, the newest release, built from commit " + e, {}, {}, true},
      {"the newest release's section, NEWS.md changed since", "9.3 at D", "clone",
       "installed: 9.3, a build between releases (commit " + d + ")",
       {news_lines, "- five"}, {"- four"}, true},
      {"a commit before the release", "9.1 at A", "clone",
       "installed: 9.1, a build between releases (commit " + a + ")",
       {news_lines, "- two", "- three"}, {"- one"}, true},
      {"a commit the history does not hold", "9.1 at A", "unpacked",
       "installed: 9.1, a build between releases (commit " + a + ")",
       {"new to it: the sections above Release 9.1, and " + read_whole}, {news_lines}, true},
      {"a build without git history", "9.1 unknown", "clone", "installed: 9.1", {}, {}, true},
      {"1.04.10's landing", "1.04.10", source, "installed: 1.04.10", {}, {}},
      {"a tree after 1.04.10's landing", "1.04.10 later", source, after_1_04_10,
       {"new to it: the sections above Release 1.04.11, and " + read_whole}, {}},
      {"1.04.11 before its commit line", "1.04.11", source, after_1_04_10,
       {"new to it: the sections above Release 1.04.11, and " + read_whole}, {}},
      {"a build before the release line", "older", source,
       "installed: " + last_without_release_line(news), {}, {}},
      {"a program older than every mark", "oldest", source, "installed: before " + news.back().text, {}, {}},
  };
  const std::map<std::string, std::string> programs = {
      {"9.1 at A", program("p/a", " Release 9.1 of 2026-01-01\\n Commit " + a + " of 2026-01-01")},
      {"9.1 at B", program("p/b", " Release 9.1 of 2026-01-01\\n Commit " + b + " of 2026-01-01")},
      {"9.2 at C", program("p/c", " Release 9.2 of 2026-01-02\\n Commit " + c + " of 2026-01-02")},
      {"9.3 at D", program("p/d", " Release 9.3 of 2026-01-03\\n Commit " + d + " of 2026-01-03")},
      {"9.3 at E", program("p/e", " Release 9.3 of 2026-01-03\\n Commit " + e + " of 2026-01-03")},
      {"release before",
       program("p/before", " Release " + news[1].text + " of " + news[1].date + "\\n Commit " +
                               news[1].commit.substr(0, 12) + " of " + news[1].date)},
      {"9.1 unknown",
       program("p/u", " Release 9.1 of 2026-01-01\\n Commit unknown (built without git history)")},
      {"1.04.10", program("p/1.04.10", " Release 1.04.10 of 2026-12-16")},
      {"1.04.10 later", program("p/1.04.10-later", " Release 1.04.10 of 2026-12-16", true)},
      {"1.04.11", program("p/1.04.11", " Release 1.04.11 of 2026-12-17", true)},
      {"older", program("p/older", "", true)},
      {"oldest", program("p/oldest", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_git && !git) continue;
    const auto named = programs.find(c.program);
    const std::string path = named != programs.end() ? named->second : c.program;
    const std::string dir = c.dir.front() == '/' ? c.dir : home.path(c.dir);
    std::string script = "cd '" + dir + "' || exit 9\n";
    for (std::string l : lines) {
      const std::size_t opt = l.find("/opt/trelvix/bin/tqgather");
      if (opt != std::string::npos) l.replace(opt, 25, path);
      script += l + "\n";
    }
    home.write("find-release", script);
    const e2e::Run r =
        home.run("/bin/bash", home.path("find-release"), "PATH=/usr/bin:/bin HOME='" + home.dir + "'");
    const std::vector<std::string> out = e2e::lines_of(r.out);
    ASSERT_FALSE(out.empty()) << r.err;
    EXPECT_EQ(out[0], c.first) << r.out << r.err;
    const std::vector<std::string> rest(out.begin() + 1, out.end());
    if (c.has.empty()) {
      EXPECT_EQ(rest, std::vector<std::string>{}) << r.out;
    }
    auto printed = [&](const std::string& l) {
      return std::find(rest.begin(), rest.end(), l) != rest.end();
    };
    for (const std::string& l : c.has) EXPECT_TRUE(printed(l)) << l << " not in:\n" << r.out;
    for (const std::string& l : c.has_not) EXPECT_FALSE(printed(l)) << l << " in:\n" << r.out;
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
