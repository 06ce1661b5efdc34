// iostat: disk reads and writes. aix: KB/s over the interval; linux: block
// totals since boot, which the caller turns into rates.
#include "common/text/numbers.h"
#include "gather/collectors/parse.h"
#include "gather/collectors/run.h"
#include "gather/collectors/fields.h"

namespace tq::collectors {

namespace parse {

IoPair iostat_aix(const std::string& text, int interval) {
  if (interval <= 0) interval = 2;
  // A disk's later line (second report) replaces its earlier one.
  std::map<std::string, std::pair<double, double>> disks;
  for (std::string_view line : lines_of(text)) {
    if (!starts_with(line, "hdisk")) continue;
    auto f = split_fields(line);
    // A short or unreadable line still replaces the disk's earlier (since
    // boot) figures: those must not pass for the interval's.
    auto kb = [&](size_t i) {
      return i < f.size() ? leading_decimal(f[i]).value_or(0) : 0.0;
    };
    disks[std::string(f[0])] = {kb(4), kb(5)};
  }
  if (disks.empty()) return {};
  double rsum = 0, wsum = 0;
  for (const auto& [name, v] : disks) {
    rsum += v.first;
    wsum += v.second;
  }
  return {fmt_fixed(rsum / interval, 2), fmt_fixed(wsum / interval, 2)};
}

IoPair iostat_linux(const std::string& text) {
  bool in_list = false;
  int rcol = 4, wcol = 5;  // Blk_read, Blk_wrtn of the old layout
  double factor = 1;
  double rsum = 0, wsum = 0;
  bool counted = false;
  for (std::string_view line : lines_of(text)) {
    if (starts_with(line, "Device")) {
      auto h = split_fields(line);
      if (h[0] != "Device:" && h[0] != "Device") continue;
      if (!in_list) {
        if (int r = find_column(h, "Blk_read"), w = find_column(h, "Blk_wrtn");
            r > 0 && w > 0) {
          rcol = r, wcol = w, factor = 1;
        } else if (int r = find_column(h, "kB_read"), w = find_column(h, "kB_wrtn");
                   r > 0 && w > 0) {
          rcol = r, wcol = w, factor = 2;  // KB to 512-byte blocks
        }
      }
      in_list = true;
      continue;
    }
    if (!in_list) continue;
    auto f = split_fields(line);
    if (static_cast<int>(f.size()) <= std::max(rcol, wcol)) continue;
    auto rd = number(f[rcol]);
    auto wr = number(f[wcol]);
    if (!rd || !wr) continue;
    rsum += *rd * factor;
    wsum += *wr * factor;
    counted = true;
  }
  if (!counted) return {};
  return {fmt_g15(rsum), fmt_g15(wsum)};
}

}  // namespace parse

IoPair iostat(const OsType& os, const RemotePrefix& prefix,
              std::optional<int> interval) {
  std::string text;
  if (os == Os::kAix) {
    int iv = interval.value_or(0);
    if (iv <= 0) iv = 2;
    if (!pipe_output(prefix, {"/usr/bin/iostat", "-d", std::to_string(iv), "2"},
                     text, iv))
      return {};
    return parse::iostat_aix(text, iv);
  }
  if (os == Os::kLinux) {
    if (!pipe_output(prefix, {"/usr/bin/iostat"}, text)) return {};
    return parse::iostat_linux(text);
  }
  unsupported_os("iostat", os);
}

}  // namespace tq::collectors
