// sar: CPU, block I/O, paging, swapping, context switches, IPC operations
// and free memory (unixware, solaris) from the report's "Average" lines.
// The linux layout is read in sar_linux.cc.
#include "gather/collectors/parse.h"
#include "gather/collectors/run.h"
#include "gather/collectors/fields.h"

namespace tq::collectors {

namespace parse {

namespace {

// Average lines as field lists. Some sar builds print only the first line
// of the average block with the word "Average" and indent the following
// reports' lines; those continuation lines count as average lines too.
std::vector<std::vector<std::string_view>> sysv_average_lines(const std::string& text) {
  std::vector<std::vector<std::string_view>> out;
  bool in_block = false;
  for (std::string_view line : lines_of(text)) {
    if (starts_with(line, "Average")) {
      out.push_back(split_fields(line));
      in_block = true;
      continue;
    }
    if (in_block && !line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      auto f = split_fields(line);
      if (!f.empty() && is_number(f[0])) {
        f.insert(f.begin(), std::string_view("Average"));
        out.push_back(std::move(f));
        continue;
      }
    }
    in_block = false;
  }
  return out;
}

Value field(const std::vector<std::vector<std::string_view>>& lines, size_t line,
            size_t fld) {
  if (line >= lines.size() || fld >= lines[line].size()) return std::nullopt;
  std::string_view v = lines[line][fld];
  if (!is_number(v)) return std::nullopt;
  return std::string(v);
}

void put(Map* m, const char* key, const Value& v) {
  if (m && v) (*m)[key] = *v;
}

}  // namespace

SarResult sar_sysv(const OsType& os, const std::string& text, Map* cpu,
                   Map* io, Map* swapping, Map* paging) {
  bool uw = os == Os::kUnixware;
  auto avg = sysv_average_lines(text);
  SarResult r;
  put(cpu, "user", field(avg, 0, 1));
  put(cpu, "system", field(avg, 0, 2));
  put(cpu, "wio", field(avg, 0, 3));
  put(cpu, "idle", field(avg, 0, 4));
  put(io, "read", field(avg, 1, 1));
  put(io, "write", field(avg, 1, 4));
  put(swapping, "in", field(avg, 2, 2));
  put(swapping, "out", field(avg, 2, 4));
  r.cswitch = field(avg, 2, uw ? 6 : 5);
  put(paging, "in", field(avg, 3, uw ? 5 : 3));
  put(paging, "out", field(avg, 4, 2));
  r.msg = field(avg, 5, 1);
  r.sem = field(avg, 5, 2);
  r.memfree = field(avg, 6, 1);  // pages; the runner turns them into KB
  return r;
}

}  // namespace parse

// Seconds per sample: half the interval rounded up, at least 1.
static int sample_period(int interval) {
  int t = interval / 2 + (interval % 2 != 0 ? 1 : 0);
  return t < 1 ? 1 : t;
}

SarResult sar(const OsType& os, const RemotePrefix& prefix, int interval,
              Map* cpu, Map* io, Map* swapping, Map* paging, Map* load) {
  const char* options = nullptr;
  if (os == Os::kUnixware || os == Os::kSolaris) options = "-ubwpgmr";
  else if (os == Os::kLinux) options = "-BquWw";
  else unsupported_os("sar", os);
  int t = sample_period(interval);
  std::string text;
  if (!pipe_output(prefix, {"/usr/bin/sar", options, std::to_string(t), "2"},
                   text, 2.0 * t))
    return {};
  if (os == Os::kLinux) return parse::sar_linux(text, cpu, swapping, paging, load);

  SarResult r = parse::sar_sysv(os, text, cpu, io, swapping, paging);
  r.memfree = pages_to_kb(os, prefix, r.memfree);
  return r;
}

}  // namespace tq::collectors
