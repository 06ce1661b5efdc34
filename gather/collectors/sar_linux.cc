// sar -BquWw on linux. sysstat prints each report's averages as a heading
// line and a value line, both beginning with "Average"; the columns are
// found by their headings, whatever the order of the reports and whatever
// columns a sysstat version adds (%steal, ldavg-15, ...).
//
// Linux's %user leaves out niced time, which is user-mode time all the
// same: the cpu map's user is %user plus %nice, as vmstat's "us" counts it.
// A machine busy with niced work would otherwise show neither user time
// nor idle time. %steal is no time of this machine's and stays out.
#include "gather/collectors/parse.h"
#include "gather/collectors/fields.h"

#include <algorithm>

namespace tq::collectors::parse {

namespace {

using Fields = std::vector<std::string_view>;

bool heading_line(const Fields& f) {
  if (f.size() < 2) return false;
  for (size_t i = 1; i < f.size(); ++i)
    if (is_number(f[i])) return false;
  return true;
}

const char* const kColumns[] = {"cswch/s",  "%user",     "%nice",     "%system",
                                "%iowait",  "%idle",     "pgpgin/s",
                                "pgpgout/s", "pswpin/s", "pswpout/s",
                                "plist-sz", "ldavg-1",   "ldavg-5"};

Value at(const std::vector<Fields>& lines, size_t line, size_t fld) {
  if (line >= lines.size() || fld >= lines[line].size()) return std::nullopt;
  if (!is_number(lines[line][fld])) return std::nullopt;
  return std::string(lines[line][fld]);
}

void put(Map* m, const char* key, const Value& v) {
  if (m && v) (*m)[key] = *v;
}

size_t decimals(std::string_view s) {
  const size_t dot = s.find('.');
  return dot == std::string_view::npos ? 0 : s.size() - dot - 1;
}

// user + nice, with as many decimals as the more precise of the two.
Value user_time(const Value& user, const Value& nice) {
  if (!user || !nice) return std::nullopt;
  const auto u = number(*user), n = number(*nice);
  if (!u || !n) return std::nullopt;
  return fmt_fixed(*u + *n, static_cast<int>(std::max(decimals(*user), decimals(*nice))));
}

}  // namespace

SarResult sar_linux(const std::string& text, Map* cpu, Map* swapping,
                    Map* paging, Map* load) {
  std::vector<Fields> avg;
  for (std::string_view line : lines_of(text))
    if (starts_with(line, "Average")) avg.push_back(split_fields(line));

  // heading -> value of the average value line below it; "" where that
  // value is no number
  Map col;
  for (size_t i = 0; i + 1 < avg.size(); ++i) {
    const Fields& h = avg[i];
    const Fields& v = avg[i + 1];
    if (!heading_line(h) || heading_line(v) || h.size() != v.size()) continue;
    for (size_t j = 1; j < h.size(); ++j) {
      for (const char* name : kColumns)
        if (h[j] == name) col[name] = is_number(v[j]) ? std::string(v[j]) : "";
    }
    ++i;
  }
  auto get = [&](const char* name) -> Value {
    auto it = col.find(name);
    if (it == col.end() || it->second.empty()) return std::nullopt;
    return it->second;
  };

  SarResult r;
  bool headings = false;
  for (size_t i = 0; i < avg.size() && !headings; ++i)
    if (heading_line(avg[i]))
      for (const char* name : kColumns)
        if (find_column(avg[i], name) >= 0) headings = true;

  if (headings) {
    r.cswitch = get("cswch/s");
    // A layout without %nice has user time in %user alone; one whose
    // %nice is unreadable has no user reading.
    put(cpu, "user", col.count("%nice") ? user_time(get("%user"), get("%nice")) : get("%user"));
    put(cpu, "system", get("%system"));
    put(cpu, "wio", get("%iowait"));
    put(cpu, "idle", get("%idle"));
    put(paging, "in", get("pgpgin/s"));
    put(paging, "out", get("pgpgout/s"));
    put(swapping, "in", get("pswpin/s"));
    put(swapping, "out", get("pswpout/s"));
    r.nprocs = get("plist-sz");
    put(load, "m1", get("ldavg-1"));
    put(load, "m5", get("ldavg-5"));
    return r;
  }

  // Average lines without headings: the old fixed order of the reports
  // (context switches, CPU, paging, swapping, run queue and load); the CPU
  // line is "all %user %nice %system [%iowait] %idle".
  r.cswitch = at(avg, 1, 1);
  put(cpu, "user", user_time(at(avg, 3, 2), at(avg, 3, 3)));
  put(cpu, "system", at(avg, 3, 4));
  bool with_wio = avg.size() > 3 && avg[3].size() == 7;
  if (with_wio) put(cpu, "wio", at(avg, 3, 5));
  put(cpu, "idle", at(avg, 3, with_wio ? 6 : 5));
  put(paging, "in", at(avg, 5, 1));
  put(paging, "out", at(avg, 5, 2));
  put(swapping, "in", at(avg, 7, 1));
  put(swapping, "out", at(avg, 7, 2));
  r.nprocs = at(avg, 9, 2);
  put(load, "m1", at(avg, 9, 3));
  put(load, "m5", at(avg, 9, 4));
  return r;
}

}  // namespace tq::collectors::parse
