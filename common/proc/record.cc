/*
 * Turns a process's identity into one line of text and back. process_record joins the pid, start
 * time and words with blanks; read_process_record splits such a line and checks its numbers
 * through whole_number. A damaged start time costs the record that time and its words, but not its
 * pid.
 */
#include "common/proc/record.h"

#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdint>
#include <string_view>

#include "common/compiler_bugs.h"

namespace tq {

std::string process_record(pid_t pid, unsigned long long start,
                           const std::vector<std::string>& words) {
  // Words go in as they are, so one that holds a blank is read back as two.
  std::string text = std::to_string(pid);
  if (start != 0) {
    TQ_GCC_PR105329_BEGIN
    text += " " + std::to_string(start);
    TQ_GCC_PR105329_END
    for (const std::string& w : words) text += " " + w;
  }
  return text + "\n";
}

namespace {

// A word of digits alone, as a number that fits `limit`; none otherwise.
std::optional<unsigned long long> whole_number(std::string_view w, unsigned long long limit) {
  if (w.empty() || w.size() > 20) return std::nullopt;
  unsigned long long v = 0;
  for (const char c : w) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tested before the multiplication, so v never overflows: with limit 2147483647 and v
    // 214748364, a next digit 7 passes and 8 is refused, as (limit - 8) / 10 is 214748363.
    if (v > (limit - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

}  // namespace

std::optional<ProcessRecord> read_process_record(int fd, int& err) {
  // Our own writers make a line of a few words; more is none of theirs.
  char buf[600];
  ssize_t n;
  // Reading at offset 0 neither depends on the descriptor's file position nor moves it.
  while ((n = ::pread(fd, buf, sizeof buf, 0)) < 0 && errno == EINTR) {
  }
  err = n < 0 ? errno : 0;
  if (n <= 0) return std::nullopt;
  std::vector<std::string_view> words;
  const std::string_view text(buf, static_cast<size_t>(n));
  for (size_t at = 0; at < text.size();) {
    const size_t from = text.find_first_not_of(" \t\n", at);
    if (from == std::string_view::npos) break;
    const size_t to = std::min(text.find_first_of(" \t\n", from), text.size());
    words.push_back(text.substr(from, to - from));
    at = to;
  }
  if (words.empty()) return std::nullopt;
  const auto pid = whole_number(words[0], INT32_MAX);
  if (!pid || *pid == 0) return std::nullopt;
  ProcessRecord r;
  r.pid = static_cast<pid_t>(*pid);
  if (words.size() > 1) {
    const auto start = whole_number(words[1], UINT64_MAX);
    if (!start) return r;
    r.start = *start;
    for (size_t i = 2; i < words.size(); ++i) r.words.emplace_back(words[i]);
  }
  return r;
}

}  // namespace tq
