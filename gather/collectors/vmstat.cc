// vmstat on aix: CPU, paging, context switches and free memory from the
// second report, the one that covers the interval.
#include "gather/collectors/parse.h"
#include "gather/collectors/run.h"
#include "gather/collectors/fields.h"

namespace tq::collectors {

namespace parse {

VmstatResult vmstat_aix(const std::string& text, Map* cpu, Map* paging) {
  auto lines = lines_of(text);
  // Columns by the heading "r b avm fre ..." when there is one: newer
  // releases print a "System configuration:" preamble and add columns.
  int fre = 3, pi = 5, po = 6, cs = 12, us = 13, sy = 14, id = 15, wa = 16;
  std::vector<std::vector<std::string_view>> rows;
  bool heading = false;
  for (std::string_view line : lines) {
    auto f = split_fields(line);
    if (!heading) {
      if (f.size() > 3 && f[0] == "r" && f[1] == "b" && find_column(f, "fre") >= 0) {
        heading = true;
        fre = find_column(f, "fre");
        pi = find_column(f, "pi");
        po = find_column(f, "po");
        cs = find_column(f, "cs");
        us = find_column(f, "us", cs < 0 ? 0 : cs);
        sy = find_column(f, "sy", us < 0 ? 0 : us);
        id = find_column(f, "id", us < 0 ? 0 : us);
        wa = find_column(f, "wa", us < 0 ? 0 : us);
      }
      continue;
    }
    if (!f.empty() && is_count(f[0])) rows.push_back(std::move(f));
  }
  std::vector<std::string_view> row;
  if (heading) {
    if (rows.size() >= 2) row = rows[1];
  } else if (lines.size() > 4) {
    row = split_fields(lines[4]);  // three heading lines, then the reports
  }
  auto get = [&](int i) -> Value {
    if (i < 0 || i >= static_cast<int>(row.size()) || !is_number(row[i]))
      return std::nullopt;
    return std::string(row[i]);
  };
  auto put = [&](Map* m, const char* key, int i) {
    if (auto v = get(i); m && v) (*m)[key] = *v;
  };
  put(paging, "in", pi);
  put(paging, "out", po);
  put(cpu, "user", us);
  put(cpu, "system", sy);
  put(cpu, "idle", id);
  put(cpu, "wio", wa);
  return {get(cs), get(fre)};
}

}  // namespace parse

VmstatResult vmstat(const OsType& os, const RemotePrefix& prefix,
                    int interval, Map* cpu, Map* paging) {
  if (os != Os::kAix) return {};
  if (interval <= 0) interval = 2;
  std::string text;
  if (!whole_output(prefix, {"/usr/bin/vmstat", std::to_string(interval), "2"}, text,
                    interval))
    return {};
  VmstatResult r = parse::vmstat_aix(text, cpu, paging);
  r.memfree = pages_to_kb(os, prefix, r.memfree);
  return r;
}

}  // namespace tq::collectors
