// A host whose commands flood their standard error with short lines, and a
// database client that does the same, under the guide's cron line
// (standard output thrown away, standard error appended to tqgather.err):
// each command run passes on at most 64 KiB of lines and one line that
// counts the rest, so that one pass adds at most 1 MiB to tqgather.err, and
// the pass still samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "common/config/names.h"
#include "e2e_util.h"

namespace fs = std::filesystem;

namespace {

constexpr long kLines = 200000;  // "e\n" each, per command run
constexpr size_t kPassedBound = 64 << 10;

// What one stream holds of the lines passed on under `head` (the lines
// themselves are "e") and of the lines that count what was left out.
struct Tally {
  long passed = 0;
  std::vector<std::pair<long, long long>> notes;  // lines and bytes left out
};

Tally tally(const std::string& text, const std::string& head, bool dated,
            const std::string& stream = "standard error") {
  Tally t;
  const std::string note = head + stream + " cut at 65536 bytes of lines: ";
  for (const std::string& line : e2e::lines_of(text)) {
    const std::string l = dated && line.size() > 26 ? line.substr(26) : line;
    if (l == head + "e") ++t.passed;
    long lines = -1;
    long long bytes = -1;
    if (line.size() > 26 && line.substr(26).rfind(note, 0) == 0 &&
        std::sscanf(line.c_str() + 26 + note.size(), "%ld more lines (%lld bytes) left out",
                    &lines, &bytes) == 2)
      t.notes.emplace_back(lines, bytes);
  }
  return t;
}

// Every line of the floods, one per note, is either passed on or counted
// with its bytes; `more`: lines of other lengths written under the bound
// too.
void expect_accounted(const Tally& t, long more = 0) {
  long left = 0;
  long long bytes_left = 0;
  for (const auto& [lines, bytes] : t.notes) {
    left += lines;
    bytes_left += bytes;
  }
  if (more == 0) {
    EXPECT_EQ(bytes_left, 2 * left);
  }
  EXPECT_EQ(t.passed + left, (kLines + more) * static_cast<long>(t.notes.size()));
}

TEST(StderrFlood, OnePassAddsAtMostOneMiB) {
  for (const char* prog : {"gather/tqgather", "gather/tqgather2"}) {
    SCOPED_TRACE(prog);
    e2e::Home home;
    home.install_clients_of_both_gatherers();
    e2e::Listener db;
    home.write("fixture", "stderr_lines=" + std::to_string(kLines) + "\n");
    home.write("trelvix.ini",
               "[:system:]\nflagdir = " + home.flagdir + "\n[:default:]\nENV = <<EOT\n"
               "PATH=/usr/bin:/bin\nFLOOD_BYTES=0\nFLOOD_STDERR_LINES=" + std::to_string(kLines) +
               "\nEOT\n[127.0.0.5]\nostype = linux\ninterval = 2\nremsh = " + TQ_SOURCE_DIR +
               "/tools/floodremsh\n[127.0.0.5:" + db.word() + "]\n" +
               home.client_env("fixture"));
    const e2e::Run r = home.run(e2e::build(prog), "");
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    ASSERT_TRUE(e2e::lock_dropped(home.flagdir + "/127.0.0.5." + db.word() + ".bg"));

    // tqgather.err: the host's commands, each cut.
    EXPECT_LE(r.err.size(), size_t{1} << 20);
    const Tally host = tally(r.err, fs::path(prog).filename().string() + ": 127.0.0.5: ", true);
    EXPECT_GE(host.notes.size(), 8u) << r.err.substr(r.err.size() - 2000);
    expect_accounted(host);

    // The client's standard output and its standard error ("2>&1") reach
    // the gatherer's standard output through it, as dated lines under the
    // client with its host and service, under the same bound, with the client's own line (a
    // background job's: the line that says the record was stored); its
    // record is stored.
    const std::string out = home.read(".out");
    const std::string client = home.path("dlc/bin/_progres");
    const std::string who = client + " -H 127.0.0.5 -S " + db.word();
    EXPECT_LE(out.size(), kPassedBound + 1024);
    Tally job = tally(out, fs::path(prog).filename().string() + ": " + who + ": ", true,
                      "output");
    EXPECT_EQ(job.notes.size(), 1u) << out.substr(out.size() - 1000);
    expect_accounted(job, 1);
    EXPECT_TRUE(fs::exists(home.path("stats/127.0.0.5/" + db.word() + "/dbusers.rrd")))
        << home.read("trelvix.log");
  }
}

// The line end that a last line without one gets counts against the
// bound like any other byte: a host command's 62 lines of 1000 digits
// leave room for one dated line of letters under the host's name with its
// end; a last line one letter longer than that is left out and counted
// (its bytes, no end of its own), in either gatherer.
TEST(StderrFlood, TheEndGivenToALastLineCounts) {
  for (const char* prog : {"gather/tqgather", "gather/tqgather2"}) {
    const std::string name = fs::path(prog).filename();
    const std::string head = name + ": 127.0.0.5: ";
    // The date and its two blanks, the names, the line end.
    const size_t around = 26 + head.size() + 1;
    const size_t fits = kPassedBound - 62 * (around + 1000) - around;
    for (const bool over : {false, true}) {
      const size_t last = fits + over;
      SCOPED_TRACE(name + ", " + std::to_string(last));
      e2e::Home home;
      home.write("remsh", "#!/bin/sh\ncase \"$*\" in\n  */usr/bin/uptime)\n"
                          "    i=0; while [ $i -lt 62 ]; do printf '%01000d\\n' 0; i=$((i+1)); done >&2\n"
                          "    printf '%0" + std::to_string(last) + "d' 0 | tr 0 z >&2\n"
                          "    echo ' 06:01:34 up 5 min,  0 user,  load average: 0.10, 0.20, 0.04' ;;\n"
                          "esac\n");
      fs::permissions(home.path("remsh"), fs::perms(0755));
      home.write("trelvix.ini", "[:system:]\nflagdir = " + home.flagdir +
                                    "\n[127.0.0.5]\nostype = linux\ninterval = 2\nremsh = " +
                                    home.path("remsh") + "\n");
      const e2e::Run r = home.run(e2e::build(prog), "");
      std::vector<std::string> said;
      size_t bytes = 0;
      for (const std::string& line : e2e::lines_of(r.err)) {
        if (line.size() <= 26 || line.compare(26, head.size(), head) != 0) continue;
        said.push_back(line.substr(26 + head.size()));
        bytes += line.size() + 1;
      }
      ASSERT_EQ(said.size(), 63u) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
      EXPECT_EQ(std::count(said.begin(), said.end(), std::string(1000, '0')), 62);
      if (!over) {
        EXPECT_EQ(said.back(), std::string(last, 'z'));
        EXPECT_EQ(bytes, kPassedBound);
      } else {
        EXPECT_EQ(said.back(), "standard error cut at 65536 bytes of lines: 1 more lines (" +
                                   std::to_string(last) + " bytes) left out");
      }
    }
  }
}

}  // namespace
