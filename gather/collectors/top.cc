// top: load averages (unixware) and memory and swap sizes (unixware, aix)
// from the last display of a three-display batch run.
#include "common/text/numbers.h"
#include "gather/collectors/parse.h"
#include "gather/collectors/run.h"
#include "gather/collectors/fields.h"

namespace tq::collectors {

namespace parse {

namespace {

std::string strip_separators(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (char c : line)
    if (c != ';' && c != ',') out.push_back(c);
  return out;
}

// The line at its usual place when it holds what is wanted there, else the
// last line of the output that does (displays may be shifted by blank lines).
std::string pick_line(const std::vector<std::string_view>& lines, size_t usual,
                      bool (*fits)(std::string_view)) {
  if (usual < lines.size() && fits(lines[usual])) return std::string(lines[usual]);
  for (size_t i = lines.size(); i-- > 0;)
    if (fits(lines[i])) return std::string(lines[i]);
  return {};
}

bool load_line(std::string_view l) {
  return l.find("load average") != std::string_view::npos;
}

bool memory_line(std::string_view l) {
  auto f = split_fields(l);
  return !f.empty() && starts_with(f[0], "Memory");
}

std::optional<double> kb(const std::vector<std::string_view>& f, size_t i) {
  if (i >= f.size()) return std::nullopt;
  auto b = size_bytes(std::string(f[i]));
  if (!b) return std::nullopt;
  return *b / 1024;
}

}  // namespace

void top(const OsType& os, const std::string& text, Map* load,
         Map* memory, Map* swap_map) {
  auto lines = lines_of(text);
  if (load && os == Os::kUnixware) {
    std::string l = strip_separators(pick_line(lines, 17, load_line));
    auto f = split_fields(l);
    // "last pid: N load averages: m1 m5 m15 hh:mm:ss"
    if (f.size() > 6 && is_number(f[5]) && is_number(f[6])) {
      (*load)["m1"] = std::string(f[5]);
      (*load)["m5"] = std::string(f[6]);
    }
  }
  if (!memory && !swap_map) return;
  std::string mem = strip_separators(pick_line(lines, 20, memory_line));
  auto f = split_fields(mem);
  if (memory) {
    auto total = kb(f, os == Os::kAix ? 4 : 1);
    auto free = kb(f, 5);
    if (total) (*memory)["total"] = fmt_fixed(*total, 0);
    if (free) (*memory)["free"] = fmt_fixed(*free, 0);
  }
  if (swap_map) {
    std::optional<double> free, total;
    if (os == Os::kAix) {
      free = kb(f, 11);
      total = kb(f, 10);
    } else {
      free = kb(f, 9);
      auto used = kb(f, 7);
      if (used && free) total = *used + *free;
    }
    if (total) (*swap_map)["total"] = fmt_fixed(*total, 0);
    if (free) (*swap_map)["free"] = fmt_fixed(*free, 0);
  }
}

}  // namespace parse

void top(const OsType& os, const RemotePrefix& prefix, Map* load,
         Map* memory, Map* swap_map) {
  std::string text;
  // Three displays one second apart.
  if (!whole_output(prefix,
                    {"/usr/local/bin/top", "-n", "-d", "3", "-s", "1", "1"}, text, 3))
    return;
  parse::top(os, text, load, memory, swap_map);
}

}  // namespace tq::collectors
