#include "gather/core/unixrrd.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "common/config/names.h"
#include "common/log/log.h"
#include "common/text/numbers.h"
#include "common/text/text.h"

namespace tq {

namespace {

std::string_view field(const UnixRecord& r, int i) {
  return i < static_cast<int>(r.fields.size()) ? r.fields[i] : std::string_view();
}
// An empty field is no reading.
std::optional<double> reading(const UnixRecord& r, UnixValue v) {
  std::string_view f = field(r, value_field(v));
  if (f.empty()) return std::nullopt;
  return leading_number(f);
}

// One entry of the network or fs field: name, then data positions 0..3
// (empty pieces at the end dropped).
struct Entry {
  std::string_view name;
  std::vector<std::string_view> pos;
};

std::vector<Entry> entries(std::string_view text) {
  std::vector<Entry> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    size_t b = i;
    while (i < text.size() && !is_space(text[i])) ++i;
    if (i == b) break;
    std::string_view item = text.substr(b, i - b);
    Entry e;
    size_t eq = item.find('=');
    e.name = item.substr(0, eq);
    if (eq != std::string_view::npos) {
      std::string_view data = item.substr(eq + 1);
      size_t eq2 = data.find('=');
      if (eq2 != std::string_view::npos) data = data.substr(0, eq2);
      size_t p = 0;
      while (true) {
        size_t c = data.find(':', p);
        e.pos.push_back(data.substr(p, c == std::string_view::npos ? c : c - p));
        if (c == std::string_view::npos) break;
        p = c + 1;
      }
      while (!e.pos.empty() && e.pos.back().empty()) e.pos.pop_back();
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::string_view position(const Entry& e, size_t i) {
  return i < e.pos.size() ? e.pos[i] : std::string_view();
}

bool is_loopback(std::string_view name) { return name.size() >= 2 && name.substr(0, 2) == "lo"; }
// eth0:1, e1000g0:1: an address on its interface, whose entry already
// counts the packets.
bool is_alias(std::string_view name) { return name.find(':') != std::string_view::npos; }

std::optional<double> value_at(const Entry& e, size_t i) {
  std::string_view v = position(e, i);
  if (v.empty()) return std::nullopt;
  return leading_number(v);
}

// A packet count as read, exact; none when empty, below zero or past 2^64-1.
std::optional<Count> count_at(const Entry& e, size_t i) {
  std::string_view v = position(e, i);
  if (v.empty()) return std::nullopt;
  return leading_counter(v);
}

// Sums over the entries of interfaces that are neither loopback nor an
// alias. A sum over an entry without its reading is unknown: leaving the
// entry out would make the sum fall (and a counter wrap).
struct ErrorSum {
  double total = 0;
  bool lack = false;
  void add(std::string_view x) {
    lack = lack || x.empty();
    total += leading_number(x);
  }
};
// Packets: exact, and unknown too over an entry that is no counter reading
// or past 2^64-1. A sum without any reading is no sample, not a fall to
// zero.
struct PacketSum {
  std::optional<Count> total = 0;
  bool have = false;
  void add(std::string_view x) {
    have = have || !x.empty();
    if (!total) return;
    const std::optional<Count> c = x.empty() ? std::nullopt : leading_counter(x);
    if (c)
      total = add_counts(*total, *c);
    else
      total.reset();
  }
  std::optional<Count> value() const { return have ? total : std::nullopt; }
};

template <typename Sum>
std::pair<Sum, Sum> interface_sums(const UnixRecord& r, size_t first) {
  Sum a, b;
  for (const auto& e : entries(field(r, kInterfacesField))) {
    if (is_loopback(e.name) || is_alias(e.name)) continue;
    a.add(position(e, first));
    b.add(position(e, first + 1));
  }
  return {a, b};
}

ValuePair packet_sums(const UnixRecord& r) {
  const auto [rx, tx] = interface_sums<PacketSum>(r, 0);
  return {rx.value(), tx.value()};
}

// An error count of a host with only its loopback interface is a count.
ValuePair error_sums(const UnixRecord& r) {
  if (field(r, kInterfacesField).empty()) return {};
  const auto [in, out] = interface_sums<ErrorSum>(r, 2);
  return {in.lack ? std::nullopt : std::optional<double>(in.total),
          out.lack ? std::nullopt : std::optional<double>(out.total)};
}

// if_ (packets, counters) and iferr_ (errors) of one interface.
ValuePair interface_values(const UnixRecord& r, std::string_view name, bool packets) {
  if (field(r, kInterfacesField).empty()) return {};
  const Entry* found = nullptr;
  auto list = entries(field(r, kInterfacesField));
  for (const auto& e : list)
    if (e.name == name) found = &e;  // a later entry replaces an earlier one
  // An interface the host did not list (gone, renamed) has no reading:
  // a gap in its graphs, not an interface without traffic.
  if (!found) return {};
  if (packets) return {count_at(*found, 0), count_at(*found, 1)};
  return {value_at(*found, 2), value_at(*found, 3)};
}

// used and size of a total/free pair of readings; each needs its readings.
ValuePair used_and_size(std::optional<double> total, std::optional<double> free) {
  ValuePair p;
  if (total && free) p.in = (*total - *free) * 1024;
  if (total) p.out = *total * 1024;
  return p;
}

ValuePair filesystem_values(const UnixRecord& r, std::string_view target) {
  if (field(r, kFileSystemsField).empty()) return {};
  std::string mount(target.substr(2));
  for (auto& c : mount)
    if (c == '%') c = '/';
  const bool inodes = target.substr(0, 2) == "in";
  const Entry* found = nullptr;
  auto list = entries(field(r, kFileSystemsField));
  for (const auto& e : list)
    if (e.name == mount) found = &e;
  // A mount point the host did not list (not mounted) has no reading: a
  // gap in its graphs, not a file system of size 0.
  if (!found) return {};
  if (!inodes) return used_and_size(value_at(*found, 0), value_at(*found, 1));
  auto total = value_at(*found, 2), free = value_at(*found, 3);
  ValuePair p;
  if (total && free) p.in = *total - *free;
  p.out = total;
  return p;
}

std::optional<double> reading_of(const UnixRecord& r, UnixValue v) {
  if (v == kNoUnixValue) return std::nullopt;
  return reading(r, v);
}

ValuePair fixed_values(const UnixRecord& r, const UnixFixedTarget& t) {
  switch (t.rule) {
    case UnixRule::kValues:
      return {reading_of(r, t.in), reading_of(r, t.out)};
    case UnixRule::kBusy: {
      auto idle = reading(r, kCpuIdle);
      // No idle reading, no busy value.
      return {reading(r, t.in), idle ? std::optional<double>(100 - *idle) : std::nullopt};
    }
    case UnixRule::kUsedAndSize:
      return used_and_size(reading(r, t.in), reading(r, t.out));
    case UnixRule::kNetwork:
      return packet_sums(r);
    case UnixRule::kNetErrs:
      return error_sums(r);
  }
  return {};
}

TargetDef row(double m1, double m2, const char* options) {
  TargetDef d;
  d.maxbytes1 = m1;
  d.maxbytes2 = m2;
  d.options = options;
  return d;
}

}  // namespace

int unix_field_count(std::string_view record) { return parse_unix_record(record).count; }

UnixRecord parse_unix_record(std::string_view record) {
  UnixRecord r;
  size_t p = 0;
  while (true) {
    size_t c = record.find(',', p);
    r.fields.push_back(record.substr(p, c == std::string_view::npos ? c : c - p));
    if (c == std::string_view::npos) break;
    p = c + 1;
  }
  // Every field counts, empty ones at the end too: a host whose file
  // systems (or interfaces) gave nothing still has all its other values.
  r.count = static_cast<int>(r.fields.size());
  return r;
}

std::optional<ValuePair> unix_target_values(const UnixRecord& r, std::string_view t) {
  for (const auto& f : kUnixFixedTargets)
    if (t == f.name) return fixed_values(r, f);
  // iferr_ first: it also begins with "if".
  if (t.substr(0, 6) == "iferr_") return interface_values(r, t.substr(6), false);
  if (t.substr(0, 3) == "if_") return interface_values(r, t.substr(3), true);
  if (t.substr(0, 3) == "fs%" || t.substr(0, 3) == "in%") return filesystem_values(r, t);
  return std::nullopt;
}

UnixTargetTable unix_target_table(const std::vector<std::string>& ifs,
                                  const std::vector<std::string>& fss) {
  UnixTargetTable t;
  std::map<std::string, TargetDef> table;
  for (const auto& f : kUnixFixedTargets) table[f.name] = row(f.maxbytes1, f.maxbytes2, f.options);
  for (const auto& n : ifs) {
    if (!valid_interface(n)) {
      t.warnings.push_back("WARNING: ifs: skipping interface name '" + quoted(n) + "'");
      continue;
    }
    table["if_" + n] = row(10000000, 10000000, "nopercent");
    table["iferr_" + n] = row(10000000, 10000000, "gauge,integer");
  }
  for (const auto& m : fss) {
    // Only a word that lacks the leading "/" names no mount point (the
    // viewer shows no page for it either); an odd one ("%", "..") still
    // forms its two targets.
    if (!valid_mount(m)) {
      if (std::find(t.not_mounts.begin(), t.not_mounts.end(), m) == t.not_mounts.end())
        t.not_mounts.push_back(m);
      continue;
    }
    std::string e = mount_to_target_part(m);
    table["fs" + e] = row(2200000000000, 2200000000000, "gauge");
    table["in" + e] = row(100000000000, 100000000000, "gauge,integer");
  }
  t.targets.reserve(table.size());
  for (auto& [name, def] : table) {
    if (unix_target_storable(name))
      t.targets.push_back({name, def});
    else
      t.invalid.push_back(name);
  }
  std::sort(t.invalid.begin(), t.invalid.end());
  return t;
}

bool unix_target_storable(const std::string& name) {
  if (!valid_target(name)) return false;
  static const UnixRecord empty = parse_unix_record("");
  return unix_target_values(empty, name).has_value();
}

bool update_unix_rrd(const std::string& record, const std::string& hostdir,
                     const std::vector<std::string>& ifs, const std::vector<std::string>& fss,
                     const WriterSettings& ws, const std::string& host, bool host_reported,
                     FilesAhead* judged) {
  if (record.empty()) return false;
  const std::string filter = (host.empty() ? "" : "[" + host + "] ") + "unixfilter: ";
  const UnixRecord rec = parse_unix_record(record);
  const FieldCount fields{.filter = filter, .count = rec.count, .expected = kUnixFields};
  if (const std::string few = fields.too_few(); !few.empty()) {
    logmessage("ERROR: " + few);
    return false;
  }
  bool any_reading = false;
  for (int i = kFirstValueField; i < rec.count && !any_reading; ++i) any_reading = !rec.fields[i].empty();
  if (!any_reading) {
    // A host whose commands all failed: no fake fall to zero in any graph.
    if (!host_reported)
      logmessage("ERROR: " + filter + "the record holds no readings, no RRD file updated");
    return false;
  }
  const UnixTargetTable table = unix_target_table(ifs, fss);
  for (const auto& w : table.warnings) logmessage(w);
  // A word of the configuration: said where the cron line keeps it.
  const std::string who = host.empty() ? "" : "[" + host + "] ";
  for (const auto& m : table.not_mounts)
    Log::get().message_and_stderr("WARNING: " + who + "fss: '" + quoted(m) +
                                  "' names no mount point (one begins with \"/\"); skipped");
  if (!table.invalid.empty()) {
    logmessage("ERROR: " + filter + "invalid target name '" + quoted(table.invalid.front()) + "'");
    return false;
  }
  // Every name of the table has its rule (unix_target_storable).
  store_record({.dir = hostdir, .ws = ws, .judged = judged}, fields, table.targets,
               [&](std::string_view target) { return unix_target_values(rec, target); });
  return true;
}

}  // namespace tq
