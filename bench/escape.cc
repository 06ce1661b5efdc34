// CPU time to escape one passed-on line as a log shows it, per kind of line,
// against the byte-wise escaper of control bytes alone that it replaced.
// Prints nanoseconds per line and MB/s.
#include <time.h>

#include <cstdio>
#include <string>

#include "common/proc/proc.h"
#include "common/text/text.h"

namespace {

// The former escaper: C0 and DEL only, byte by byte.
std::string bytewise(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

double cpu_ns() {
  timespec ts;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e9 + ts.tv_nsec;
}

volatile size_t sink;

template <class F>
void measure(const char* what, const std::string& line, F escape) {
  const int rounds = 200000;
  const double t0 = cpu_ns();
  for (int i = 0; i < rounds; ++i) sink = escape(line).size();
  const double ns = (cpu_ns() - t0) / rounds;
  std::printf("  %-34s %8.0f ns/line %8.0f MB/s\n", what, ns, line.size() / ns * 1e3);
}

}  // namespace

int main() {
  std::string e_line;
  for (int i = 0; i < 1100; ++i) e_line += "\xc3\xa9";
  std::string hostile;
  for (int i = 0; i < 300; ++i) hostile += "ab\x01\xc2\x9b\x9b\xe2\x82\xac";
  const struct {
    const char* what;
    std::string line;
  } lines[] = {
      {"ASCII, 80 bytes", std::string(80, 'x')},
      {"ASCII, 2000 bytes", std::string(2000, 'x')},
      {"\"e\" with accent, 2200 bytes", e_line},
      {"controls and C1 mixed, 2700 bytes", hostile},
  };
  for (const auto& l : lines) {
    std::printf("%s\n", l.what);
    measure("before (control bytes only)", l.line, bytewise);
    measure("shown()", l.line, [](const std::string& s) { return tq::shown(s); });
    measure("shown() cut at kMaxErrLine", l.line,
            [](const std::string& s) { return tq::shown(s, tq::kMaxErrLine, " [line cut]"); });
  }
}
