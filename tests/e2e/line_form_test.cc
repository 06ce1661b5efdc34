// Every line the programs write, to a log, standard output or standard
// error, is one line: escaped by character, within 4096 bytes with its line
// end, and a line cut short keeps its own words to its end, the cut inside
// the text it quotes (a configuration line, a name).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_util.h"
#include "tests/dbrrd/record_builder.h"

namespace fs = std::filesystem;

namespace {

// Lines of `text`, each checked as one line of ours: no control byte nor
// byte outside ASCII left raw (every value here is ASCII once escaped),
// within the bound with its line end, and ended.
std::vector<std::string> checked_lines(const std::string& text, const std::string& what) {
  std::vector<std::string> lines;
  size_t b = 0;
  while (b < text.size()) {
    size_t e = text.find('\n', b);
    EXPECT_NE(e, std::string::npos) << what << ": a last line without its end";
    if (e == std::string::npos) e = text.size();
    const std::string line = text.substr(b, e - b);
    EXPECT_LE(line.size() + 1, 4096u) << what << ": " << line.substr(0, 80);
    for (unsigned char c : line) {
      if (c < 0x20 || c >= 0x7f) {
        ADD_FAILURE() << what << ": a raw byte " << int(c) << " in " << line.substr(0, 80);
        break;
      }
    }
    lines.push_back(line);
    b = e + 1;
  }
  return lines;
}

// The one line of `lines` that begins with `head`, "" when none or more do.
std::string line_of(const std::vector<std::string>& lines, const std::string& head) {
  std::string found;
  int n = 0;
  for (const auto& l : lines)
    if (l.starts_with(head)) found = l, ++n;
  EXPECT_EQ(n, 1) << head;
  return n == 1 ? found : "";
}

// The line after the date and two blanks.
std::string undated(const std::string& line) { return line.size() > 26 ? line.substr(26) : ""; }

class LineForm : public ::testing::Test {
 protected:
  e2e::Home home;
};

// A configuration line that cannot be read, with ESC, BEL, a CR, bytes
// that are no UTF-8 and 6 000 bytes: the WARNING on standard output is
// one line for each program (the gatherers, the viewer from the command
// line), the line it quotes escaped on it and cut there; the dated copy on
// standard error likewise, and the ERROR that names every candidate keeps
// the reasons after the long one.
TEST_F(LineForm, UnreadConfigurationLineIsOneLine) {
  const std::string bad = "\x1b[31mred\x07 bell\rcr \xff\xfe" + std::string(6000, 'z');
  home.write("bad.ini", "[:system:]\nlogfile = -\n" + bad + "\n");
  const std::string file = "bad.ini";
  const std::string said = "WARNING: could not read " + file + ": Line 3 in file " + file +
                           " is mal-formed: \\x1b[31mred\\x07 bell Line 4 in file " + file +
                           " is mal-formed: cr \\xff\\xfe" + std::string(100, 'z');
  for (const std::string prog : {"gather/tqgather", "gather/tqgather2", "show/tqshow"}) {
    SCOPED_TRACE(prog);
    const std::string name = fs::path(prog).filename();
    const e2e::Run r = home.run(e2e::build(prog), file, "TRELVIX_INI=" + home.path("none.ini"));
    const auto out = checked_lines(r.out, "standard output");
    const std::string warning = line_of(out, name + ": WARNING: could not read " + file);
    EXPECT_TRUE(warning.starts_with(name + ": " + said)) << warning.substr(0, 300);
    EXPECT_TRUE(warning.ends_with(" bytes left out]")) << warning.substr(warning.size() - 80);
    const auto err = checked_lines(r.err, "standard error");
    std::vector<std::string> undated_err;
    for (const auto& l : err) undated_err.push_back(undated(l));
    const std::string copy = line_of(undated_err, name + ": WARNING: could not read " + file);
    EXPECT_TRUE(copy.starts_with(name + ": " + said)) << copy.substr(0, 300);
    const std::string none = line_of(undated_err, name + ": ERROR: no config files found in (");
    EXPECT_NE(none.find("; " + home.path("none.ini") + ": No such file or directory"),
              std::string::npos)
        << none.substr(none.size() - 300);
    EXPECT_NE(none.find(" bytes left out]; "), std::string::npos) << none.substr(0, 300);
  }
}

// A host's name of 4 200 bytes that has no address, and a section of
// 5 000 bytes with control bytes that names no host: their lines keep
// their own words to the end, cut inside the name, both in a log file and
// in the lines of "logfile = -", which are escaped and bounded as well.
TEST_F(LineForm, LongNamesAreCutInsideThemselves) {
  std::string host;
  while (host.size() < 4200) host += std::string(60, 'n') + ".";
  host += "invalid";
  const std::string section = "bad \x1b[31m\x07" + std::string(5000, 's');
  for (const std::string log : {"trelvix.log", "-"}) {
    home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\nlogfile = " + log +
                                  "\ncommand_timeout = 10\n[:default:]\n"
                                  "ENV = PATH=/usr/bin:/bin\n[" + host + "]\nostype = linux\n"
                                  "remsh = " + TQ_SOURCE_DIR + "/tools/fakeremsh\n[" + section +
                                  "]\n");
    for (const std::string prog : {"tqgather", "tqgather2"}) {
      SCOPED_TRACE(prog + " with logfile = " + log);
      fs::remove(home.path("trelvix.log"));
      const e2e::Run r = home.run(e2e::build("gather/" + prog), "");
      EXPECT_EQ(r.status, 0) << r.err;
      std::vector<std::string> lines;
      if (log == "-") {
        lines = checked_lines(r.out, "standard output");
      } else {
        for (const auto& l : checked_lines(home.read("trelvix.log"), "the log"))
          lines.push_back(undated(l));
      }
      const std::string refused = line_of(
          lines, prog + ": ERROR: invalid host or service name in section [bad \\x1b[31m\\x07sss");
      EXPECT_TRUE(refused.ends_with(" bytes left out]], skipped")) << refused.substr(0, 100);
      // A name service that cannot be reached from here says that instead.
      bool told = false;
      for (const auto& l : lines) {
        if (!l.starts_with(prog + ": WARNING: [nnnn") && !l.starts_with(prog + ": ERROR: nnnn"))
          continue;
        told = true;
        EXPECT_TRUE(l.ends_with(" bytes left out]]: no address for the name; not sampled") ||
                    l.ends_with(" bytes left out]: the name lookup gave no answer within 10 s; "
                                "the name is taken as unknown"))
            << l.substr(l.size() - 100);
      }
      EXPECT_TRUE(told) << testing::PrintToString(lines).substr(0, 600);
    }
  }
}

// What a host sends, and names given for it, are cut inside themselves
// too: a mount point of 5 000 bytes with a comma in df's listing, an ENV
// item without a name in a section of 5 000 bytes, a file system of 5 000
// bytes in fss that df does not list, and an interface in ifs that no file
// may be named after. Each WARNING keeps its own words to its end.
TEST_F(LineForm, WhatAHostSendsIsCutInsideItself) {
  const std::string out = home.path("out");
  fs::copy(std::string(TQ_FIXTURES) + "/linux", out);
  const std::string mount = "/mnt/" + std::string(5000, 'm') + ",x";
  home.write("out/df_k_coreutils9.txt", home.read("out/df_k_coreutils9.txt") +
                                            "/dev/sdz1  100  1  99  1% " + mount + "\n");
  const std::string fss = "/" + std::string(5000, 'f');
  const std::string ifs = "if\x1b" + std::string(5000, 'i');
  const std::string section = std::string(5000, 'e');
  home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir +
                                "\ncommand_timeout = 10\n[127.0.0.5]\nostype = linux\nfss = " +
                                fss + "\nifs = " + ifs + "\nremsh = " + TQ_SOURCE_DIR +
                                "/tools/fakeremsh\nENV = <<EOT\nPATH=/usr/bin:/bin\n"
                                "FAKEREMSH_DIR=" + out + "\nEOT\n[" + section +
                                "]\nENV = =nameless\n");
  for (const std::string prog : {"tqgather", "tqgather2"}) {
    SCOPED_TRACE(prog);
    fs::remove(home.path("trelvix.log"));
    const e2e::Run r = home.run(e2e::build("gather/" + prog), "");
    std::vector<std::string> lines;
    for (const auto& l : checked_lines(home.read("trelvix.log"), "the log"))
      lines.push_back(undated(l));
    const struct {
      std::string head, end;
    } expected[] = {
        {prog + ": WARNING: df(): mount point '/mnt/mmm",
         " bytes left out]' holds ',', '=' or white space; skipped"},
        {prog + ": WARNING: [127.0.0.5] fss: /fff",
         " bytes left out] is not in df's listing (not mounted?); its values are unknown"},
        {prog + ": WARNING: [eee", " bytes left out]]: ENV item 1 has no name; left out"},
        {prog + ": WARNING: ifs: skipping interface name 'if\\x1biii", " bytes left out]'"},
    };
    for (const auto& e : expected)
      EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                              [&](const std::string& l) {
                                return l.starts_with(e.head) && l.ends_with(e.end);
                              }),
                1)
          << e.head << " ... " << e.end << "\n" << r.err.substr(0, 2000);
  }
}

// tqdbrrd's lines of "-" go to standard output undated, escaped and
// bounded, the RRD directory it names cut inside itself.
TEST_F(LineForm, TqdbrrdLinesOfDash) {
  const std::string dir = "/nowhere/\x1b[2J\x07" + std::string(5000, 'd');
  const std::string record = tqtest::DbRecordBuilder().text();
  const e2e::Run r =
      home.run(e2e::build("dbrrd/tqdbrrd"), "progress '" + dir + "' 300 - '" + record + "'");
  EXPECT_EQ(r.status, 1);
  const auto out = checked_lines(r.out, "standard output");
  ASSERT_EQ(out.size(), 1u) << r.out.substr(0, 200);
  EXPECT_TRUE(out[0].starts_with("tqdbrrd: ERROR: no such RRD directory: /nowhere/\\x1b[2J\\x07dd"))
      << out[0].substr(0, 100);
  EXPECT_TRUE(out[0].ends_with(" bytes left out]")) << out[0].substr(out[0].size() - 60);
}

// The viewer's standard-error lines name the request at their end, within
// the bound: a key of 5 000 bytes that no program reads, with a request
// whose host and page are as long as the line lets them be.
TEST_F(LineForm, ViewerRequestSuffixIsWithinTheBound) {
  const std::string key = std::string(5000, 'k');
  home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir + "\n[h1]\n" + key + " = 1\n");
  const std::string host = std::string(300, 'h'), page = std::string(300, 'p');
  const e2e::Run r =
      home.run(e2e::build("show/tqshow"), "",
               "REQUEST_METHOD=GET QUERY_STRING='host=" + host + "&page=" + page + "'");
  std::vector<std::string> err;
  for (const auto& l : checked_lines(r.err, "standard error")) err.push_back(undated(l));
  const std::string line =
      line_of(err, "tqshow: WARNING: " + home.path("trelvix.ini") + " line 4: key `kkk");
  EXPECT_NE(line.find(" bytes left out]` in [h1] is read by no program"), std::string::npos);
  EXPECT_TRUE(line.ends_with(" [host " + std::string(100, 'h') + ", page " +
                             std::string(100, 'p') + "]"))
      << line.substr(line.size() - 300);
}

}  // namespace
