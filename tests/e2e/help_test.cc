// The help words of the programs run from a shell: "-help" as always,
// and "--help" as most programs take it.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_util.h"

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

}  // namespace
