#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <tuple>

#include "common/config/names.h"
#include "common/config/ostype.h"
#include "common/log/log.h"
#include "common/proc/envlist.h"
#include "common/proc/proc.h"
#include "common/proc/record.h"
#include "common/store/dbtargets.h"
#include "common/store/monthfile.h"
#include "common/text/numbers.h"
#include "common/text/text.h"
#include "tests/support/kept_run.h"
#include "tests/support/processes.h"

namespace {

TEST(Names, ValidNames) {
  for (const char* ok : {"web01", "a", "10.0.0.1", "db_1-x", "A.b"}) EXPECT_TRUE(tq::valid_name(ok)) << ok;
  for (const char* bad : {"", ".x", "-x", "_x", "a b", "a/b", "..", "a:b", "x\n", "<a>"})
    EXPECT_FALSE(tq::valid_name(bad)) << bad;
}

// Only "<YYYYMM>.csv" with a month of the year is a month file: the
// newest one and the links are judged by these names alone.
TEST(Names, MonthFileNames) {
  struct Case {
    const char* name;
    int year, month;  // 0: no month file
  };
  for (const Case& c : std::initializer_list<Case>{{"202612.csv", 2026, 12},
                                                   {"197001.csv", 1970, 1},
                                                   {"202613.csv", 0, 0},
                                                   {"202600.csv", 0, 0},
                                                   {"20261.csv", 0, 0},
                                                   {"2026012.csv", 0, 0},
                                                   {"2026a1.csv", 0, 0},
                                                   {"202612.csvx", 0, 0},
                                                   {"202612.csv.tmp", 0, 0},
                                                   {"host.csv", 0, 0}}) {
    const auto ym = tq::month_of_name(c.name);
    EXPECT_EQ(ym.has_value(), c.year != 0) << c.name;
    if (ym) {
      EXPECT_EQ(std::make_pair(ym->year, ym->month), std::make_pair(c.year, c.month)) << c.name;
    }
  }
  const long t = 1781222400;  // 2026-06-12 00:00 UTC: mid-month in any zone
  EXPECT_EQ(tq::month_file("/s/h", t), "/s/h/" + tq::month_file_name(t));
  EXPECT_TRUE(tq::month_of_name(tq::month_file_name(t)));
}

TEST(Names, SplitListAndItems) {
  EXPECT_EQ(tq::split_list(" eth0, eth1;;lo\t,"),
            (std::vector<std::string>{"eth0", "eth1", "lo"}));
  EXPECT_TRUE(tq::split_list(" ,; ").empty());
  for (const char* bad : {"a/b", "a=b", "a,b", ".", "..", "", "a\tb"})
    EXPECT_FALSE(tq::valid_interface(bad)) << bad;
  // Aliases keep their ":" (eth0:1, e1000g0:1).
  for (const char* ok : {"enp0s31f6.1234", "eth0:1", "e1000g0:1"})
    EXPECT_TRUE(tq::valid_interface(ok)) << ok;
  for (const char* bad : {"var", "", "/a\tb", "x/"}) EXPECT_FALSE(tq::valid_mount(bad)) << bad;
  // Odd but harmless: the target name keeps no "/".
  for (const char* ok : {"/", "/var/log", "/a%b", "/.."}) EXPECT_TRUE(tq::valid_mount(ok)) << ok;
  EXPECT_EQ(tq::mount_to_target_part("/var/log"), "%var%log");
}

// The run file's and a guard's record: written and read back, and what
// no writer of ours makes read as no record.
TEST(Proc, ProcessRecords) {
  struct Case {
    std::string text;
    pid_t pid;  // 0: no record
    unsigned long long start;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {tq::process_record(4242), 4242, 0, {}},
      {tq::process_record(4242, 987654321, {"h1 db1", "60"}), 4242, 987654321, {"h1", "db1", "60"}},
      {"4242 18446744073709551615\n", 4242, 18446744073709551615ULL, {}},
      {"4242 abc h1\n", 4242, 0, {}},  // no start time: no words either
      {"4242", 4242, 0, {}},            // a record cut short
      {"", 0, 0, {}},
      {"\n", 0, 0, {}},
      {"1 99\n", 1, 99, {}},
      {"0 99\n", 0, 0, {}},
      {"2147483648 99\n", 0, 0, {}},
      {"-5 99\n", 0, 0, {}},
      {"12a 99\n", 0, 0, {}},
  };
  for (const Case& c : cases) {
    char name[] = "/tmp/tqrecordXXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    ::unlink(name);
    ASSERT_EQ(::write(fd, c.text.data(), c.text.size()), static_cast<ssize_t>(c.text.size()));
    int err = -1;
    const auto r = tq::read_process_record(fd, err);
    ::close(fd);
    EXPECT_EQ(err, 0) << c.text;
    ASSERT_EQ(r.has_value(), c.pid != 0) << c.text;
    if (r) {
      EXPECT_EQ(r->pid, c.pid) << c.text;
      EXPECT_EQ(r->start, c.start) << c.text;
      EXPECT_EQ(r->words, c.words) << c.text;
    }
  }
}

TEST(Text, SplitWords) {
  struct {
    const char* text;
    bool ok;
    std::vector<std::string> words;
  } cases[] = {
      {"-U me -P 'pa ss'", true, {"-U", "me", "-P", "pa ss"}},
      {"a\\ b \"c \\\"d\\\"\" $HOME", true, {"a b", "c \"d\"", "$HOME"}},
      {"x;rm -rf /", true, {"x;rm", "-rf", "/"}},
      {"`id` $(id)", true, {"`id`", "$(id)"}},
      {"''", true, {""}},
      {"", true, {}},
      {"'open", false, {}},
      {"\"open", false, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> w;
    EXPECT_EQ(tq::split_words(c.text, w), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(w, c.words) << c.text;
    }
  }
}

TEST(Proc, RunCommandOutputStatusAndTimeout) {
  auto r = tqtest::run_kept({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"},
                            {.stderr_to = tq::ErrRoute::with_output()});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.output, "out\nerr\n");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(tq::Log::get().error_status, 3);

  auto stdin_null = tqtest::run_kept({"/bin/cat"});
  EXPECT_EQ(stdin_null.output, "");
  EXPECT_TRUE(stdin_null.exited);

  auto missing = tq::run_command({"/no/such/program"});
  EXPECT_FALSE(missing.started);
  EXPECT_EQ(missing.err, ENOENT);

  auto slow = tq::run_command({"/bin/sleep", "5"}, {.timeout_s = 0.3});
  EXPECT_TRUE(slow.timed_out);
  EXPECT_FALSE(slow.exited);
}

// With SIGCHLD ignored the kernel reaps a command at its end (a program
// resets SIGCHLD first; this is run_command's own answer): a status it
// reads is the command's, and one it cannot read is a failure with its
// reason, never an exit 0.
TEST(Proc, StatusWhileChildSignalsAreIgnored) {
  struct sigaction ignore {}, saved {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &saved);
  const tq::RunResult yes = tq::run_command({"true"});
  const tq::RunResult no = tq::run_command({"false"});
  ::sigaction(SIGCHLD, &saved, nullptr);
  for (const auto& [name, r, code] : {std::tuple{"true", yes, 0}, std::tuple{"false", no, 1}}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(r.started);
    if (r.wait_err == 0) {
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.exit_code, code);
    } else {
      EXPECT_FALSE(r.succeeded());
      EXPECT_EQ(r.end_text(), "its exit status could not be read: " + tq::errno_text(r.wait_err));
    }
  }
  EXPECT_FALSE(no.succeeded());
  EXPECT_FALSE(no.exited && no.exit_code == 0);
}

// A child gets a session of its own, without a controlling terminal, so
// that nothing can stop to ask there.
TEST(Proc, SessionOfTheChild) {
  // pid, process group and session of the shell itself.
  auto r = tqtest::run_kept({"/bin/sh", "-c", "echo $$ $(ps -o pgid= -o sid= -p $$)"});
  std::istringstream in(r.output);
  std::string pid, pgid, sid;
  in >> pid >> pgid >> sid;
  ASSERT_FALSE(sid.empty()) << r.output;
  EXPECT_EQ(pgid, pid);
  EXPECT_EQ(sid, pid);
}

// Output read and kept is bounded: what passes kMaxOutput is still read
// (and dropped), so the command ends by itself.
TEST(Proc, KeptOutputIsCapped) {
  auto r = tqtest::run_kept(
      {"/usr/bin/head", "-c", std::to_string(tq::kMaxOutput + 70000), "/dev/zero"});
  EXPECT_TRUE(r.exited && r.exit_code == 0);
  EXPECT_EQ(r.output.size(), tq::kMaxOutput);
}

TEST(Proc, DefaultSearchPath) {
  // With PATH unset a bare program name is found in the system's path.
  const std::vector<std::string> no_path = {"HOME=/"};
  auto r = tqtest::run_kept({"sh", "-c", "echo found"}, {.env = &no_path});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.output, "found\n");
  const std::vector<std::string> elsewhere = {"PATH=/nonexistent"};
  EXPECT_FALSE(tq::run_command({"sh", "-c", "echo found"}, {.env = &elsewhere}).started);
}

// What our descriptor `target` (1 or 2) receives while `run` runs.
std::string received_during(int target, const std::function<void()>& run) {
  char path[] = "/tmp/tqerrXXXXXX";
  const int fd = ::mkstemp(path);
  ::unlink(path);
  std::fflush(nullptr);
  const int saved = ::dup(target);
  ::dup2(fd, target);
  run();
  ::dup2(saved, target);
  ::close(saved);
  std::string out;
  char buf[65536];
  ssize_t n;
  for (off_t off = 0; (n = ::pread(fd, buf, sizeof buf, off)) > 0; off += n)
    out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

// The lines of our standard error without their date; a line that does not
// begin with one is kept whole, marked.
std::vector<std::string> undated_lines(const std::string& err) {
  static const std::regex dated("[A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                "[0-9]{4}  (.*)");
  std::vector<std::string> out;
  std::istringstream in(err);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    out.push_back(std::regex_match(l, m, dated) ? m[1].str() : "undated: " + l);
  }
  return out;
}

// Log's program name and standard-error suffix, put back when done.
struct LogNames {
  std::string program = tq::Log::get().program, suffix = tq::Log::get().stderr_suffix;
  ~LogNames() {
    tq::Log::get().program = program;
    tq::Log::get().stderr_suffix = suffix;
  }
};

std::string repeated(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A command's standard error reaches ours as lines of this program's own:
// dated, under the label (or with the viewer's suffix), control bytes
// escaped, each line cut within its bound without splitting an escape and
// with a mark that says how many of its bytes were left out, blank lines
// left out, a last line without its end kept. Its last line still ends a
// failure's message, and without a label the bytes pass as they are.
TEST(Proc, StandardErrorAsLinesOfOurOwn) {
  LogNames keep;
  tq::Log::get().program = "tqgather";
  const std::vector<std::string> script = {
      "/bin/sh", "-c",
      "printf 'first\\n\\n\\001 bell\\a\\r\\n' >&2; printf '%03000d\\n' 0 >&2;"
      "for i in $(seq 600); do printf 'x\\001'; done >&2; echo >&2; printf 'no end' >&2; exit 3"};
  // 2048 bytes at most, the mark among them: room is kept for the widest
  // it may be (" [line cut: 3000 bytes left out]", 32).
  const std::vector<std::string> said = {
      "first", "\\x01 bell\\x07", std::string(2016, '0') + " [line cut: 984 bytes left out]",
      repeated("x\\x01", 403) + "x [line cut: 393 bytes left out]", "no end"};
  const struct {
    std::string label, suffix, head;
  } cases[] = {{"db1", "", "tqgather: db1: "},
               {"", " [host h1, page _ps]", "tqgather: "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    tq::Log::get().stderr_suffix = c.suffix;
    tq::RunResult r;
    const std::string err = received_during(2, [&] {
      r = tq::run_command(script, {.stderr_to = tq::ErrRoute::as_lines(c.label)});
    });
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.stderr_last, "no end");
    std::vector<std::string> want;
    for (const auto& s : said) want.push_back(c.head + s + c.suffix);
    EXPECT_EQ(undated_lines(err), want) << err;
  }
  tq::Log::get().stderr_suffix.clear();
  // Through us to our standard output, as "2>&1" would send them: the
  // bytes as they are, in whole lines.
  const std::string raw = received_during(1, [&] {
    tq::run_command({"/bin/sh", "-c", "printf 'a\\001\\n\\nb' >&2"},
                    {.stderr_to = tq::ErrRoute::to_our_output()});
  });
  EXPECT_EQ(raw, "a\001\n\nb\n");
  // Standard output joined: lines of ours on our standard output, each
  // stream's half lines whole, whatever the other wrote in between; the
  // last line is standard error's.
  tq::RunResult r;
  const std::string joined = received_during(1, [&] {
    r = tq::run_command({"/bin/sh", "-c",
                         "printf o1-; printf e1- >&2; sleep 0.2; printf 'o2\\033[2J\\n'; "
                         "printf 'e2\\n' >&2; printf o3"},
                        {.stderr_to = tq::ErrRoute::joined_to_our_output()});
  });
  std::vector<std::string> lines = undated_lines(joined);
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"tqgather: /bin/sh: e1-e2",
                                             "tqgather: /bin/sh: o1-o2\\x1b[2J",
                                             "tqgather: /bin/sh: o3"}))
      << joined;
  EXPECT_EQ(r.stderr_last, "e1-e2");
}

// At most kMaxErrPassed bytes of one command run's standard error are
// passed on, counted as written: whole lines (dated lines of ours, or the
// bytes as they are), then one line that counts the lines and bytes left
// out. The rest is read and counted without being formed, so the command
// is never held.
TEST(Proc, StandardErrorIsCapped) {
  LogNames keep;
  tq::Log::get().program = "tqgather";
  tq::Log::get().stderr_suffix.clear();
  constexpr long kLines = 60000, kWritten = 100 * kLines;
  const struct {
    std::optional<std::string> label;  // unset: the bytes to our standard output
    size_t line_size;  // as passed on
    std::string head, note_head;
  } cases[] = {
      // The date (24), two blanks, the names, 99 digits, the line end.
      {"db1", 24 + 2 + 15 + 99 + 1, "tqgather: db1: ", "tqgather: db1: "},
      // One byte stays for the end of a line cut short.
      {std::nullopt, 100, "undated: ", "tqgather: /bin/sh: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.note_head);
    tq::RunResult r;
    const std::string err = received_during(c.label ? 2 : 1, [&] {
      r = tq::run_command({"/bin/sh", "-c", "yes $(printf '%099d' 0) | head -c " +
                                                std::to_string(kWritten) + " >&2"},
                          {.timeout_s = 300,
                           .stderr_to = c.label ? tq::ErrRoute::as_lines(*c.label)
                                                : tq::ErrRoute::to_our_output()});
    });
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.stderr_last, std::string(99, '0'));
    const long passed = static_cast<long>((tq::kMaxErrPassed - (c.label ? 0 : 1)) / c.line_size);
    const size_t note_at = err.rfind('\n', err.size() - 2) + 1;
    EXPECT_EQ(note_at, static_cast<size_t>(passed) * c.line_size);
    const std::string line = c.head + std::string(99, '0');
    std::vector<std::string> want(static_cast<size_t>(passed), line);
    want.push_back(c.note_head + "standard error cut at 65536 bytes of lines: " +
                   std::to_string(kLines - passed) + " more lines (" +
                   std::to_string(kWritten - 100 * passed) + " bytes) left out");
    EXPECT_EQ(undated_lines(err), want) << err.substr(note_at);
  }
}

// A piece of a stream as ErrPassOn takes it (`from`: 0, standard error).
struct Piece {
  Piece(std::string t, int f = 0) : text(std::move(t)), from(f) {}
  Piece(const char* t) : Piece(std::string(t)) {}
  std::string text;
  int from;
};

// Bytes passed on as they come: whole lines near the bound, a line cut
// short closed by a line end, and every byte left out counted, with the
// lines it holds (blank ones aside, a last one without its end included),
// however the pieces fall. Both streams share the bound, and a last line
// without its end is passed on with the end it gets only where that end
// fits too.
TEST(ErrPassOn, BytesLeftOutAreCounted) {
  LogNames keep;
  tq::Log::get().program = "tqgather2";
  const std::string a(65534, 'a');
  // 65533 of the 65535 bytes passed on at most.
  const std::string other = std::string(65532, 'b') + "\n";
  const struct {
    const char* name;
    std::vector<Piece> pieces;
    std::string passed, note;
  } cases[] = {
      {"fits to the byte", {a + "\n"}, a + "\n", ""},
      {"one byte over", {a + "a\n"}, "", "1 more lines (65536 bytes)"},
      {"line ends among the rest",
       {"ab\n", std::string(70000, 'x'), "y\n\n\nz"},
       "ab\n",
       "2 more lines (70005 bytes)"},
      {"a line too long is left out whole",
       {std::string(1000, 'a'), std::string(70000, 'b') + "\n"},
       "",
       "1 more lines (71001 bytes)"},
      {"a last line without its end gets one", {"ab\nc"}, "ab\nc\n", ""},
      {"the end it gets fits after the other stream's lines",
       {"c", Piece(other, 1)},
       other + "c\n",
       ""},
      {"the end it gets does not fit after the other stream's lines",
       {"cc", Piece(other, 1)},
       other,
       "1 more lines (2 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char path[] = "/tmp/tqpassXXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::unlink(path);
    tq::ErrPassOn pass = tq::ErrPassOn::as_bytes(fd, "client");
    for (const auto& p : c.pieces) pass.take(p.text, p.from);
    pass.finish();
    std::string out(static_cast<size_t>(::lseek(fd, 0, SEEK_CUR)), '\0');
    ASSERT_EQ(::pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    ::close(fd);
    ASSERT_EQ(out.substr(0, c.passed.size()), c.passed);
    const std::string rest = out.substr(c.passed.size());
    if (c.note.empty()) {
      EXPECT_EQ(rest, "");
      continue;
    }
    EXPECT_EQ(undated_lines(rest),
              std::vector<std::string>{"tqgather2: client: standard error cut at 65536 bytes of "
                                       "lines: " + c.note + " left out"});
  }
}

// Lines of two streams (a job's standard error and output) passed on as
// lines of ours: each cut line says how much it left out, and the bound is
// theirs together, a last line without its end counted with the rest.
TEST(ErrPassOn, LinesOfBothStreamsShareTheBound) {
  LogNames keep;
  tq::Log::get().program = "tqgather2";
  tq::Log::get().stderr_suffix.clear();
  char path[] = "/tmp/tqpassXXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::unlink(path);
  tq::ErrPassOn pass = tq::ErrPassOn::as_lines("job", fd, "output");
  pass.take("unfinished-", 0);
  for (int i = 0; i < 40; ++i) pass.take(std::string(3000, 'x') + "\n", 1);
  pass.take("end", 0);
  pass.finish();
  std::string out(static_cast<size_t>(::lseek(fd, 0, SEEK_CUR)), '\0');
  ASSERT_EQ(::pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  ::close(fd);
  EXPECT_LE(out.size(), tq::kMaxErrPassed + 200);
  const std::vector<std::string> lines = undated_lines(out);
  ASSERT_FALSE(lines.empty());
  const std::string cut = "tqgather2: job: " + std::string(2016, 'x') + " [line cut: 984 bytes left out]";
  const size_t passed = lines.size() - 1;
  EXPECT_EQ(passed, tq::kMaxErrPassed / (26 + cut.size() + 1));
  for (size_t i = 0; i < passed; ++i) EXPECT_EQ(lines[i], cut) << i;
  EXPECT_EQ(lines.back(), "tqgather2: job: output cut at 65536 bytes of lines: " +
                              std::to_string(40 - passed + 1) + " more lines (" +
                              std::to_string((40 - passed) * 3001 + 14) + " bytes) left out");
}

// What a command leaves running in its process group may run until the
// command's time limit, its output still read: the run ends when it ends.
// What is still running at the limit is ended there and counted, a quiet
// one or one that keeps writing; the command's own outcome stands. A run
// without a limit gives it a short grace. The same where what it leaves
// goes to init instead of to us.
TEST(Proc, WhatACommandLeavesRunningHasItsLimit) {
  const struct {
    const char* script;
    double limit;
    bool err_through_us;
    int ended;        // counted at the limit; -1: at least one
    const char* late;  // what it wrote after the command ended, read
  } cases[] = {
      {"echo value; sleep 600 & echo $!", 2, false, 1, ""},
      {"echo value; sleep 600 & echo $!; echo said >&2", 2, true, 1, ""},
      {"echo value; (while :; do echo more; sleep 0.2; done) & echo $!", 2, false, -1, "more"},
      {"echo value; (sleep 1; echo late) & echo $!", 60, false, 0, "late"},
      {"echo value; (sleep 1; echo late) >/dev/null 2>&1 & echo $!", 60, false, 0, ""},
      {"echo value; sleep 600 & echo $!", 0, false, 1, ""},
  };
  for (const bool adopt : {true, false}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.script) + ", limit " + std::to_string(c.limit) +
                   (adopt ? "" : ", not adopted"));
      std::string out;
      tq::RunOptions opt;
      opt.timeout_s = c.limit;
      opt.adopt = adopt;
      opt.output = tq::OutputReader{.take = [&](std::string_view piece) { out.append(piece); }};
      if (c.err_through_us) opt.stderr_to = tq::ErrRoute::as_lines("h1");
      tq::RunResult r;
      const auto t0 = std::chrono::steady_clock::now();
      received_during(2, [&] { r = tq::run_command({"/bin/sh", "-c", c.script}, opt); });
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      EXPECT_FALSE(r.timed_out);
      EXPECT_TRUE(r.exited);
      EXPECT_EQ(r.exit_code, 0);
      if (c.ended < 0)
        EXPECT_GE(r.left_ended, 1);
      else
        EXPECT_EQ(r.left_ended, c.ended);
      // Far below the leftover's 600 s, and what ended by itself was waited
      // for: at least its second.
      EXPECT_LT(took, 300);
      if (c.ended == 0) {
        EXPECT_GE(took, 0.9);
      }
      std::istringstream in(out);
      std::string first, line;
      std::getline(in, first);
      // The pid line: what was left running may print before the shell does.
      pid_t left = 0;
      while (left == 0 && std::getline(in, line))
        if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos)
          left = static_cast<pid_t>(std::stol(line));
      EXPECT_EQ(first, "value") << out;
      ASSERT_GT(left, 0) << out;
      EXPECT_NE(out.find(c.late), std::string::npos) << out;
      EXPECT_TRUE(tqtest::ended_within(left, 10)) << left;
    }
  }
}

// What leaves the command's group, for a session of its own (as a remote
// shell's master connection does, daemonized) or a group of its own in
// its session (a wrapper's helper: bash's job control, timeout(1)), is
// never signalled and never waited for: neither by the run that leaves it
// nor by a later one, to which it is a child that came to us before. Each
// ends far below its limit, also where nothing comes to us.
TEST(Proc, WhatLeavesTheGroupIsNotWaitedFor) {
  const char* const scripts[] = {
      "setsid sleep 600 >/dev/null 2>&1 & echo $!",
      "set -m; sleep 600 >/dev/null 2>&1 & echo $!",
      "timeout 600 sleep 600 >/dev/null 2>&1 & echo $!",
  };
  for (const bool adopt : {true, false}) {
    for (const char* script : scripts) {
      SCOPED_TRACE(std::string(script) + (adopt ? "" : ", not adopted"));
      std::string out;
      tq::RunOptions opt;
      opt.timeout_s = 60;
      opt.adopt = adopt;
      opt.output = tq::OutputReader{.take = [&](std::string_view piece) { out.append(piece); }};
      const auto t0 = std::chrono::steady_clock::now();
      const tq::RunResult first = tq::run_command({"/bin/bash", "-c", script}, opt);
      const tq::RunResult later = tq::run_command({"/bin/sh", "-c", "exit 0"}, opt);
      const double took =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      const pid_t left = static_cast<pid_t>(std::atol(out.c_str()));
      ASSERT_GT(left, 0) << out;
      EXPECT_TRUE(tqtest::process_running(left));
      ::kill(-left, SIGKILL);
      EXPECT_TRUE(first.succeeded());
      EXPECT_TRUE(later.succeeded());
      EXPECT_EQ(first.left_ended + later.left_ended, 0);
      EXPECT_LT(took, 30);
    }
  }
}

// The shared white-space set is the C locale's: a byte it got wrong would
// split (or fail to split) a field of every reader that uses it.
TEST(Text, SpaceIsTheCLocalesSet) {
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(tq::is_space(static_cast<char>(c)), std::isspace(c) != 0) << c;
}

TEST(Text, CaseFreeComparison) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"-HELP", "-help", true},       {"Progress", "PROGRESS", true},
      {"-h", "-help", false},         {"-help", "-h", false},
      {"", "", true},                 {"\xc4", "\xe4", false},  // ASCII letters only
      {"-no-rrd-update", "-No-Rrd-Update", true},
  };
  for (const auto& c : cases) EXPECT_EQ(tq::iequals(c.a, c.b), c.equal) << c.a << "|" << c.b;
}

// What a passed-on text shows, read as UTF-8: valid characters whole, and
// one \xNN per byte of a control (C0, DEL, C1) or of a sequence that is not
// valid UTF-8.
TEST(Text, ShownEscapesByCharacter) {
  using namespace std::string_literals;
  const struct {
    const char* what;
    std::string raw, shown;
  } cases[] = {
      {"ascii", "df -k /var\\x", "df -k /var\\x"},
      {"C0 and DEL", "a\x01\tb\r\n\x1b[2J\x7f", "a\\x01\\x09b\\x0d\\x0a\\x1b[2J\\x7f"},
      {"NUL", "a\0b"s, "a\\x00b"},
      {"2 bytes", "caf\xc3\xa9 \xc2\xa0", "caf\xc3\xa9 \xc2\xa0"},
      {"3 bytes", "\xe2\x82\xac \xed\x9f\xbf \xef\xbf\xbf", "\xe2\x82\xac \xed\x9f\xbf \xef\xbf\xbf"},
      {"4 bytes", "\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf", "\xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      {"C1 as UTF-8", "\xc2\x9b" "31m \xc2\x80 \xc2\x9f", "\\xc2\\x9b31m \\xc2\\x80 \\xc2\\x9f"},
      {"raw C1 byte", "\x9b" "31m", "\\x9b31m"},
      {"stray tail bytes", "\x80\xbf", "\\x80\\xbf"},
      {"overlong", "\xc0\xaf \xc1\xbf \xe0\x80\xaf \xf0\x80\x80\xaf",
       "\\xc0\\xaf \\xc1\\xbf \\xe0\\x80\\xaf \\xf0\\x80\\x80\\xaf"},
      {"surrogate", "\xed\xa0\x80\xed\xbf\xbf", "\\xed\\xa0\\x80\\xed\\xbf\\xbf"},
      {"above U+10FFFF", "\xf4\x90\x80\x80 \xf5\x80 \xff\xfe",
       "\\xf4\\x90\\x80\\x80 \\xf5\\x80 \\xff\\xfe"},
      {"cut short inside", "\xe2\x82x\xf0\x9f\x98y", "\\xe2\\x82x\\xf0\\x9f\\x98y"},
      {"cut short at the end", "ok \xf0\x9f\x98", "ok \\xf0\\x9f\\x98"},
      {"lead byte at the end", "ok \xc3", "ok \\xc3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tq::shown(c.raw), c.shown);
    // What it shows is shown as it is: a line escaped twice reads the same.
    EXPECT_EQ(tq::shown(c.shown), c.shown);
  }
}

// Within a bound, a cut falls between characters and escapes: what is left
// is always a head of the unbounded text, and the mark fits in the bound.
TEST(Text, ShownCutsBetweenCharacters) {
  const std::string e = "\xc3\xa9", smile = "\xf0\x9f\x98\x80";
  const struct {
    const char* what;
    std::string raw;
    size_t most;
    std::string mark, shown;
  } cases[] = {
      {"fits whole", "abc", 3, " [cut]", "abc"},
      {"ascii", "abcdef", 4, "", "abcd"},
      {"ascii with a mark", "abcdef", 4, "+", "abc+"},
      {"inside a 2-byte character", e + e + e, 5, "", e + e},
      {"inside a 4-byte character", "a" + smile, 4, "", "a"},
      {"after a 4-byte character", "a" + smile + "b", 5, "", "a" + smile},
      {"inside an escape", "a\x01" "b", 4, "", "a"},
      {"after an escape", "a\x01" "b", 5, "", "a\\x01"},
      {"inside a C1 escape pair", "a\xc2\x9b", 8, "", "a"},
      {"C1 whole", "a\xc2\x9b", 9, "", "a\\xc2\\x9b"},
      {"an invalid byte escaped alone", "a\xe2\x82" "b", 5, "", "a\\xe2"},
      {"a mark after a character", e + e + e, 5, "+", e + e + "+"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string s = tq::shown(c.raw, c.most, c.mark);
    EXPECT_EQ(s, c.shown);
    EXPECT_LE(s.size(), c.most);
  }
  // A line of "é" cut at the bound of passed-on lines ends in a whole one.
  std::string line;
  for (int i = 0; i < 1100; ++i) line += e;
  const std::string cut = tq::shown(line, tq::kMaxErrLine, " [line cut]");
  std::string want;
  for (int i = 0; i < 1018; ++i) want += e;
  EXPECT_EQ(cut, want + " [line cut]");
  // And the head that shown_into takes: whole characters, how many bytes.
  std::string head = "<";
  EXPECT_EQ(tq::shown_into(head, line, 7), 6u);
  EXPECT_EQ(head, "<" + e + e + e);
}

// On any bytes: what is shown is valid UTF-8 without controls, a bounded
// form is a head of the whole that stays within its bound and ends neither
// inside a character nor inside an escape.
TEST(Text, ShownOnAnyBytes) {
  // No backslash among them: every one in the output starts an escape.
  const unsigned char bytes[] = {'a', ' ', 0x00, 0x1b, 0x7f, 0x80, 0x9b, 0xbf, 0xc2, 0xc3,
                                 0xa9, 0xe2, 0x82, 0xac, 0xed, 0xa0, 0xf0, 0x9f, 0xf4, 0xff};
  const auto clean_utf8 = [](const std::string& t) {
    for (size_t i = 0; i < t.size();) {
      // Decoding by the lead byte alone is enough: the escaper wrote it.
      const unsigned char c = static_cast<unsigned char>(t[i]);
      const size_t n = c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
      if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xc2) || i + n > t.size()) return false;
      if (n == 2 && c == 0xc2 && static_cast<unsigned char>(t[i + 1]) < 0xa0) return false;
      for (size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(t[i + k]) & 0xc0) != 0x80) return false;
      i += n;
    }
    return true;
  };
  static const std::regex part_escape(R"(\\x?[0-9a-f]?$)");
  unsigned seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    std::string raw;
    const size_t len = (seed = seed * 1103515245 + 12345) >> 16 & 15;
    for (size_t k = 0; k < len; ++k)
      raw += static_cast<char>(bytes[((seed = seed * 1103515245 + 12345) >> 16) % sizeof bytes]);
    const std::string whole = tq::shown(raw);
    ASSERT_TRUE(clean_utf8(whole)) << whole;
    for (size_t most = 0; most <= whole.size(); ++most) {
      const std::string head = tq::shown(raw, most);
      ASSERT_LE(head.size(), most);
      ASSERT_EQ(whole.compare(0, head.size(), head), 0) << whole << " | " << head;
      ASSERT_TRUE(clean_utf8(head)) << head;
      ASSERT_FALSE(std::regex_search(head, part_escape)) << head;
    }
  }
}

// The DLC of a database's environment: its last entry counts.
TEST(Environment, ValueOfTheLastEntry) {
  const std::vector<std::string> env = {"PATH=/bin", "A=1", "PATH=/usr/bin", "B="};
  EXPECT_STREQ(tq::environment_value(env, "PATH"), "/usr/bin");
  EXPECT_STREQ(tq::environment_value(env, "B"), "");
  EXPECT_EQ(tq::environment_value(env, "PAT"), nullptr);
  EXPECT_EQ(tq::environment_value(env, "DLC"), nullptr);
}

// The two ways to cut a text into lines, on the same texts: the collectors
// read lines without their ends, the live reports pass them on with them.
TEST(Lines, WithoutAndWithTheirEnds) {
  using Lines = std::vector<std::string_view>;
  struct Case {
    const char* name;
    std::string_view text;
    Lines without, with;
  };
  const Case cases[] = {
      {"empty", "", {}, {}},
      {"last line without its end", "a\nb", {"a", "b"}, {"a\n", "b"}},
      {"only a line end", "\n", {""}, {"\n"}},
      {"empty line inside", "a\n\nb\n", {"a", "", "b"}, {"a\n", "\n", "b\n"}},
      {"carriage return stays", "a\r\n", {"a\r"}, {"a\r\n"}},
      {"NUL inside a line",
       std::string_view("a\0b\n\n", 5),
       {std::string_view("a\0b", 3), ""},
       {std::string_view("a\0b\n", 4), "\n"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tq::lines_of(c.text), c.without) << c.name;
    EXPECT_EQ(tq::lines_with_ends(c.text), c.with) << c.name;
  }
}

TEST(OsTypes, ByTheirWords) {
  for (const auto& t : tq::kOsTypes) EXPECT_EQ(tq::os_of(t.word), t.os);
  for (const char* other : {"", "Linux", "hpux", "linux ", "sol"})
    EXPECT_EQ(tq::os_of(other), tq::Os::kNone) << other;
  const tq::OsType hp("hpux");
  EXPECT_FALSE(hp.supported());
  EXPECT_EQ(hp.word(), "hpux");  // an unsupported type is quoted as given
}

TEST(Numbers, Formats) {
  EXPECT_EQ(tq::fmt_g15(300.0), "300");
  EXPECT_EQ(tq::fmt_g15(1.0 / 3), "0.333333333333333");
  // Whole numbers take a shorter way; they print as "%.15g" prints them.
  for (double v : {0.0, -0.0, 5.0, -7.0, 120.0, 1e14, 999999999999999.0, -999999999999999.0,
                   1e15, -1e15, 1e16, 0.5, -2.5}) {
    char want[64];
    std::snprintf(want, sizeof want, "%.15g", v);
    EXPECT_EQ(tq::fmt_g15(v), want) << want;
  }
  EXPECT_EQ(tq::fmt_whole(1e20), "100000000000000000000");
  // A whole number takes a shorter way too; it prints as "%.0f" prints it,
  // halves to even and the sign of a value rounded to 0 included.
  for (double v : {0.0, -0.0, 0.4, -0.4, 0.5, -0.5, 1.5, 2.5, -2.5, 12345.5, 0.49999999999999994,
                   4503599627370495.5, 0x1p52 - 1, 0x1p52, -0x1p52, 0x1p52 + 1, 0x1p53 + 2,
                   9.2233720368547758e18, 1e300, -1e300, 5e-324}) {
    char want[512];
    std::snprintf(want, sizeof want, "%.0f", v);
    EXPECT_EQ(tq::fmt_whole(v), want) << want;
  }
  EXPECT_EQ(tq::fmt_fixed(2.5, 0), "2");
  EXPECT_EQ(tq::fmt_fixed(3.5, 0), "4");
}

// A reading of up to 15 digits takes a shorter way than strtod: it reads
// the same double, to the sign of 0, and longer or other numbers still go
// to strtod.
TEST(Numbers, ReadingsAreStrtods) {
  for (const char* text :
       {"0", "-0", "+0", "+7", "-12", "007", "123456789012345", "-999999999999999",
        "1234567890123456", "9007199254740993", "18446744073709551615", "1.5", "-0.0", "1e3",
        "2.5e-3", "12abc", " 42", "4 5", "-", "+", "."}) {
    const std::optional<double> got = tq::leading_decimal(text);
    char* end = nullptr;
    const double want = std::strtod(text, &end);
    if (end == text) {
      EXPECT_FALSE(got) << text;
      continue;
    }
    ASSERT_TRUE(got) << text;
    EXPECT_EQ(*got, want) << text;
    EXPECT_EQ(std::signbit(*got), std::signbit(want)) << text;
  }
  double v = 1;
  EXPECT_TRUE(tq::parse_decimal("-0", v));
  EXPECT_TRUE(v == 0 && std::signbit(v));
  EXPECT_FALSE(tq::parse_decimal("12 ", v));
}

// Counter readings are read digit by digit, never through a double: every
// value up to 2^64-1 keeps its last digit. A plain reading takes a sign, a
// point and leading zeros; the leading reading of a record value also an
// exponent and a tail, and reads 0 where no number begins.
TEST(Numbers, CounterReadingsAreExact) {
  constexpr tq::Count kMax = 18446744073709551615u;
  const std::optional<tq::Count> none;
  const std::string nines(400, '9');
  const std::string tiny = "0." + std::string(400, '0') + "1";
  const struct {
    std::string text;
    std::optional<tq::Count> plain, leading;
  } cases[] = {
      {"0", 0, 0},
      {"18446744073709551615", kMax, kMax},
      {"18446744073709551614", kMax - 1, kMax - 1},
      {"18446744073709551616", none, none},
      {"99999999999999999999", none, none},
      {"100000000000000000000", none, none},
      {"9007199254740993", 9007199254740993u, 9007199254740993u},
      {"18446744073709550000", 18446744073709550000u, 18446744073709550000u},
      {"00018446744073709551615", kMax, kMax},
      {"+42", 42, 42},
      {"-1", none, none},
      {"-0", none, none},
      {"123.0", 123, 123},
      {"123.", 123, 123},
      {".6", 1, 1},
      {"12.5", 12, 12},  // halves to even, as "%.0f"
      {"13.5", 14, 14},
      {"12.5000001", 13, 13},
      {"0.5", 0, 0},
      {"18446744073709551615.4", kMax, kMax},
      {"18446744073709551614.5", kMax - 1, kMax - 1},
      {"18446744073709551615.5", none, none},
      {"1e3", none, 1000},
      {"1.5E1", none, 15},
      {"1844674407370955161.5e1", none, kMax},
      {"2e19", none, none},
      {"1e-400", none, 0},
      {"5e", none, 5},
      {" 7", none, 7},
      {"12abc", none, 12},
      {"abc", none, 0},
      {"", none, 0},
      {".", none, 0},
      {nines, none, none},
      {tiny, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    EXPECT_EQ(tq::counter_reading(c.text), c.plain);
    EXPECT_EQ(tq::is_counter(c.text), c.plain.has_value());
    EXPECT_EQ(tq::leading_counter(c.text), c.leading);
  }
  EXPECT_EQ(tq::add_counts(kMax - 1, 1), kMax);
  EXPECT_EQ(tq::add_counts(kMax, 1), none);
  EXPECT_EQ(tq::add_counts(tq::Count{1} << 63, tq::Count{1} << 63), none);
}

TEST(Log, LineForm) {
  setenv("TZ", "UTC", 1);
  tzset();
  tq::Log l;
  l.program = "tqgather";
  EXPECT_EQ(l.format_line("ERROR: x", 1063083781), "Tue Sep  9 05:03:01 2003  tqgather: ERROR: x");
  // The message escaped, and the line within 4096 bytes with its end, cut
  // between characters with a mark that counts what it left out.
  EXPECT_EQ(l.format_line("ERROR: [a\x1b\x07\xc2\x9b\x9b\xc3\xa9]", 0).substr(26),
            "tqgather: ERROR: [a\\x1b\\x07\\xc2\\x9b\\x9b\xc3\xa9]");
  for (const std::string& text : {std::string(5000, 'x'), std::string(4096, 'y') + "\x1b",
                                  "ERROR: " + std::string(2000, '\x01'), [] {
                                    std::string e;
                                    for (int i = 0; i < 3000; ++i) e += "\xc3\xa9";
                                    return e;
                                  }()}) {
    const std::string line = l.format_line(text, 0);
    EXPECT_LE(line.size() + 1, tq::kMaxLogLine);
    EXPECT_GE(line.size() + 1, tq::kMaxLogLine - 64);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(line, m, std::regex(" \\[line cut: ([0-9]+) bytes left out\\]$")));
    const std::string kept = line.substr(36, line.size() - 36 - m.length(0));
    EXPECT_EQ(tq::shown(text.substr(0, text.size() - std::stoul(m[1]))), kept);
  }
  EXPECT_EQ(l.format_line(std::string(4096 - 37, 'z'), 0).size(), 4095u);
  EXPECT_EQ(tq::join_items({"ERROR: x (", "3", ")"}), "ERROR: x ( 3 )");
}

// Whether `body` is `text` as a line shows it: its own words whole, each
// quoted text whole or its head with the mark that counts what was left
// out, in order.
::testing::AssertionResult shows(const std::string& body, const tq::LineText& text) {
  size_t at = 0;
  for (const auto& part : text.parts()) {
    const std::string whole = tq::shown(part.text);
    if (body.compare(at, whole.size(), whole) == 0) {
      at += whole.size();
      continue;
    }
    if (!part.outside)
      return ::testing::AssertionFailure() << "own words not whole at byte " << at;
    std::smatch m;
    const std::string rest = body.substr(at);
    if (!std::regex_search(rest, m, std::regex(" \\[line cut: ([0-9]+) bytes left out\\]")))
      return ::testing::AssertionFailure() << "no mark after byte " << at;
    const size_t left = std::stoul(m[1]);
    if (left == 0 || left > part.text.size() ||
        rest.substr(0, m.position(0)) != tq::shown(part.text.substr(0, part.text.size() - left)))
      return ::testing::AssertionFailure() << "the mark at byte " << at << " miscounts";
    at += m.position(0) + m.length(0);
  }
  if (at != body.size()) return ::testing::AssertionFailure() << "more after byte " << at;
  return ::testing::AssertionSuccess();
}

// A message too long for its line is cut inside the texts it quotes, the
// longest first and each no more than it must, so that its own words reach
// the line's end whole (what a log watcher keys on); each mark counts what
// it left out. The viewer's request suffix counts within the bound.
TEST(Log, LongLineIsCutInsideWhatItQuotes) {
  setenv("TZ", "UTC", 1);
  tzset();
  using tq::quoted;
  const std::string name = repeated("n", 4200), a = repeated("a", 3500), b = repeated("b", 4500);
  const std::string escapes = repeated("\x1b", 3000);
  const std::string suffix = " [host " + repeated("h", 100) + ", page " + repeated("p", 100) + "]";
  const struct {
    tq::LineText text;
    std::string suffix;
    size_t cuts;
    std::string whole;  // a quoted text that must stay whole, as " y <it> z"
  } cases[] = {
      {"WARNING: [" + quoted(name) + "]: no address for the name; not sampled", "", 1, ""},
      {"WARNING: [" + quoted(name) + "]: no address for the name; not sampled", suffix, 1, ""},
      // The shorter quoted text stays whole while the longest gives way.
      {"x " + quoted(a) + " y " + quoted(repeated("c", 900)) + " z", "", 1, " y " + repeated("c", 900) + " z"},
      // Two that do not fit even with one of them cut to its mark.
      {"x " + quoted(b) + " y " + quoted(b) + " z", "", 2, ""},
      {"ERROR: [" + quoted(escapes) + "]: ends here", suffix, 1, ""},
      {"x " + quoted(repeated("\xc3\xa9", 3000)) + " y", "", 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.flat().substr(0, 20) + "..." + c.suffix.substr(0, 10));
    tq::Log l;
    l.program = "tqgather";
    l.stderr_suffix = c.suffix;
    const std::string line = l.own_line(c.text);
    EXPECT_LE(line.size(), tq::kMaxLogLine);
    EXPECT_GE(line.size(), tq::kMaxLogLine - 64);
    ASSERT_TRUE(line.ends_with(c.suffix + "\n"));
    const std::string body = line.substr(36, line.size() - 36 - c.suffix.size() - 1);
    EXPECT_TRUE(shows(body, c.text));
    size_t cuts = 0;
    for (size_t at = 0; (at = body.find(" [line cut: ", at)) != std::string::npos; ++at) ++cuts;
    EXPECT_EQ(cuts, c.cuts);
    if (!c.whole.empty()) {
      EXPECT_TRUE(body.ends_with(c.whole)) << body.substr(body.size() - 40);
    }
    // The log's and standard output's forms keep the same words.
    EXPECT_TRUE(shows(l.format_line(c.text, 0).substr(36), c.text));
    const std::string undated = l.undated_line(c.text);
    EXPECT_LE(undated.size(), tq::kMaxLogLine);
    EXPECT_TRUE(shows(undated.substr(10, undated.size() - 11), c.text));
  }
  // Own words longer than the line are cut at their end, as a text that
  // quotes nothing is.
  tq::Log l;
  l.program = "tqgather";
  const std::string line = l.format_line(repeated("w", 5000) + quoted("q"), 0);
  EXPECT_TRUE(line.ends_with(" bytes left out]")) << line.substr(line.size() - 40);
  EXPECT_LE(line.size() + 1, tq::kMaxLogLine);
}

// The status line names the first file of a reason and counts the others,
// each once however often it failed; a reason without a file is said once.
TEST(Log, StatusLineCountsDistinctFiles) {
  const struct {
    std::vector<std::pair<std::string, std::string>> noted;  // reason, file ("": none)
    std::string said;
  } cases[] = {
      {{{"x", "a"}}, "x: a"},
      {{{"x", "a"}, {"x", "a"}}, "x: a"},
      {{{"x", "a"}, {"x", "b"}}, "x: a (and 1 more)"},
      {{{"x", "a"}, {"x", "a"}, {"x", "b"}}, "x: a (and 1 more)"},
      {{{"x", "a"}, {"x", "b"}, {"x", "b"}}, "x: a (and 1 more)"},
      {{{"x", "a"}, {"x", "b"}, {"x", "a"}, {"x", "c"}, {"x", "b"}}, "x: a (and 2 more)"},
      {{{"x", "a"}, {"y", "b"}, {"x", "c"}, {"y", "b"}}, "x: a (and 1 more); y: b"},
      {{{"z", ""}, {"x", "a"}, {"z", ""}}, "z; x: a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    tq::Log l;
    l.program = "tqgather";
    for (const auto& [why, file] : c.noted) {
      if (file.empty())
        l.note_failure(why);
      else
        l.note_failure(why, file);
    }
    const std::string line = l.failure_line();
    ASSERT_GT(line.size(), 26U);
    EXPECT_EQ(line.substr(26), "tqgather: ERROR: this pass ends with status 1: " + c.said);
  }
}

TEST(MonthFile, HeaderLines) {
  setenv("TZ", "UTC", 1);
  tzset();
  const long sep2003 = 1063083781;
  const std::string head =
      "# report date,time,uptime,users,loadAvg1,loadAvg5,%usr,%sys,%wio,%idle,totalmem (k),"
      "freemem (k),totalswap (k),freeswap (k),sysread (blk/s),syswrite (blk/s),";
  const std::string tail =
      "nprocs,cswitch/s,sema/s,msg/s,network IFs (IF=rx:tx:ierr:oerr),"
      "filesystems (/fs=sizeK:freeK:inodes:ifree)\n\n";
  struct {
    const char* os;
    const char* shown;
    const char* captions;
  } cases[] = {
      {"linux", "Linux", "page in (blk/s),page out (blk/s),swap in (pg/s),swap out (pg/s),"},
      {"unixware", "Unixware", "page in (pg/s),page out (pg/s),swap in (pg/s),swap out (pg/s),"},
      {"solaris", "Solaris", "page in (pg/s),page out (pg/s),swap in (blk/s),swap out (blk/s),"},
      {"aix", "Aix", "page in (pg/s),page out (pg/s),swap in (blk/s),swap out (blk/s),"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tq::unix_csv_header(c.os, "web01", sep2003),
              std::string("# ") + c.shown + " server web01 - statistics for September 2003\n" +
                  head + c.captions + tail)
        << c.os << ": the caption line stated whole; a value added to the UNIX record adds its "
                   "caption here";
  }
  std::string db = tq::db_csv_header("PROGRESS", "Sales", "db1", sep2003);
  auto nl = db.find('\n');
  EXPECT_EQ(db.substr(0, nl),
            "# PROGRESS database Sales (host db1) - statistics for September 2003");
  std::string captions = db.substr(nl + 1);
  ASSERT_GE(captions.size(), 2u);
  EXPECT_EQ(captions.substr(captions.size() - 2), "\n\n");
  EXPECT_EQ(captions.rfind("# report date,time,db uptime,users,", 0), 0u);
  EXPECT_EQ(std::count(captions.begin(), captions.end(), ','), tq::kDbFields - 1)
      << "commas between the captions of the database record's fields";
}

}  // namespace
