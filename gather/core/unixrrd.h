// The UNIX targets of a host: the target table (the fixed rows below plus
// two per `ifs` interface and two per `fss` mount point), the value pair of
// each target taken from the UNIX statistics record (common/store/unixlayout.h),
// and the store that writes them into <hostdir>/<target>.rrd.
#pragma once
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log/log.h"
#include "common/store/recordstore.h"
#include "common/store/unixlayout.h"
#include "common/text/numbers.h"

namespace tq {

// How a fixed target takes its pair from the record's values.
enum class UnixRule {
  kValues,       // in, out: the values themselves (out may be none)
  kBusy,         // in: the value; out: 100 less the idle reading
  kUsedAndSize,  // in: total, out: free, in KB; gives used and size in bytes
  kNetwork,      // sums of the interfaces' rx, tx counters
  kNetErrs,      // sums of the interfaces' error counts
};

// kUnixValueCount where a target reads no value of its own.
inline constexpr UnixValue kNoUnixValue = kUnixValueCount;

struct UnixFixedTarget {
  const char* name;
  double maxbytes1, maxbytes2;
  const char* options;
  UnixRule rule;
  UnixValue in = kNoUnixValue, out = kNoUnixValue;
};

// The fixed targets, in store order. Only io has a maximum of its own per
// data source.
inline constexpr UnixFixedTarget kUnixFixedTargets[] = {
    {.name = "cpusys", .maxbytes1 = 100, .maxbytes2 = 100, .options = "gauge",
     .rule = UnixRule::kBusy, .in = kCpuSys},
    {.name = "cpuusr", .maxbytes1 = 100, .maxbytes2 = 100, .options = "gauge",
     .rule = UnixRule::kBusy, .in = kCpuUser},
    {.name = "cpuwio", .maxbytes1 = 100, .maxbytes2 = 100, .options = "gauge",
     .rule = UnixRule::kBusy, .in = kCpuWio},
    {.name = "cswitch", .maxbytes1 = 10000, .maxbytes2 = 10000, .options = "gauge,single_value",
     .rule = UnixRule::kValues, .in = kCswtch},
    {.name = "io", .maxbytes1 = 50000, .maxbytes2 = 9000, .options = "gauge",
     .rule = UnixRule::kValues, .in = kIoRead, .out = kIoWrite},
    {.name = "load", .maxbytes1 = 1000, .maxbytes2 = 1000, .options = "gauge",
     .rule = UnixRule::kValues, .in = kLoadAvg5, .out = kLoadAvg1},
    {.name = "memory", .maxbytes1 = 2000000000000, .maxbytes2 = 2000000000000,
     .options = "gauge", .rule = UnixRule::kUsedAndSize, .in = kMemTotal, .out = kMemFree},
    {.name = "message", .maxbytes1 = 1000, .maxbytes2 = 1000, .options = "gauge,single_value",
     .rule = UnixRule::kValues, .in = kMessages},
    {.name = "neterrs", .maxbytes1 = 10000000, .maxbytes2 = 10000000,
     .options = "gauge,integer", .rule = UnixRule::kNetErrs},
    {.name = "network", .maxbytes1 = 10000000, .maxbytes2 = 10000000, .options = "nopercent",
     .rule = UnixRule::kNetwork},
    {.name = "paging", .maxbytes1 = 50000, .maxbytes2 = 50000, .options = "gauge",
     .rule = UnixRule::kValues, .in = kPageIn, .out = kPageOut},
    {.name = "process", .maxbytes1 = 10000, .maxbytes2 = 10000,
     .options = "gauge,integer,single_value", .rule = UnixRule::kValues, .in = kNproc},
    {.name = "semaphore", .maxbytes1 = 1000, .maxbytes2 = 1000, .options = "gauge,single_value",
     .rule = UnixRule::kValues, .in = kSemaphores},
    {.name = "swap", .maxbytes1 = 4000000000000, .maxbytes2 = 4000000000000,
     .options = "gauge", .rule = UnixRule::kUsedAndSize, .in = kSwapTotal, .out = kSwapFree},
    {.name = "swapping", .maxbytes1 = 50000, .maxbytes2 = 50000, .options = "gauge",
     .rule = UnixRule::kValues, .in = kSwapIn, .out = kSwapOut},
    {.name = "uptime", .maxbytes1 = 450000000, .maxbytes2 = 450000000,
     .options = "gauge,integer,single_value", .rule = UnixRule::kValues, .in = kUptime},
    {.name = "users", .maxbytes1 = 5000, .maxbytes2 = 5000,
     .options = "gauge,integer,single_value", .rule = UnixRule::kValues, .in = kUsers},
};
inline constexpr int kUnixFixedTargetCount = static_cast<int>(std::size(kUnixFixedTargets));

// The record values a fixed target reads: a busy share reads the idle
// reading too; the network sums read the interface entries alone.
constexpr bool unix_target_reads(const UnixFixedTarget& t, UnixValue v) {
  return t.in == v || t.out == v || (t.rule == UnixRule::kBusy && v == kCpuIdle);
}

constexpr bool fixed_targets_in_store_order() {
  for (int i = 1; i < kUnixFixedTargetCount; ++i)
    if (std::string_view(kUnixFixedTargets[i - 1].name) >= kUnixFixedTargets[i].name)
      return false;
  return true;
}
static_assert(fixed_targets_in_store_order(), "fixed targets sorted byte-wise, no name twice");

// A value that no target reads reaches the month file and no graph.
constexpr bool every_value_stored() {
  for (int v = 0; v < kUnixValueCount; ++v) {
    bool read = false;
    for (const auto& t : kUnixFixedTargets) read = read || unix_target_reads(t, UnixValue(v));
    if (!read) return false;
  }
  return true;
}
static_assert(every_value_stored(), "every record value read by a fixed target");

// Fields after dropping the empty ones at the end; empty ones before the
// last non-empty field count.
int unix_field_count(std::string_view record);

// One record taken apart once.
struct UnixRecord {
  int count = 0;
  std::vector<std::string_view> fields;  // views into the caller's text
};
UnixRecord parse_unix_record(std::string_view record);

// The target's pair, or nullopt when the name has no rule. A value whose
// readings are empty in the record is no value ("U"), never 0: a host whose
// commands failed shows a gap, not a fall to zero. An interface or mount
// point that the record does not list is no value either.
std::optional<ValuePair> unix_target_values(const UnixRecord& rec, std::string_view target);

// The host's table, from the items of its ifs and fss settings. An `ifs` item that is no
// valid interface name is skipped with a "WARNING: " line; an `fss` item
// that does not begin with "/" (or whose name holds a control character)
// is skipped and kept in `not_mounts`, for the store's line that names the
// host. A name in `invalid` costs the host its store.
struct UnixTargetTable {
  std::vector<StoreTarget> targets;     // store order: ascending byte-wise
  std::vector<std::string> invalid;     // names that cannot be stored, sorted
  std::vector<LineText> warnings;       // log lines
  std::vector<std::string> not_mounts;  // fss items skipped, in written order
};
UnixTargetTable unix_target_table(const std::vector<std::string>& ifs,
                                  const std::vector<std::string>& fss);

// True when the store may write this name: a file name of its own
// directory that unix_target_values knows.
bool unix_target_storable(const std::string& name);

// Stores one host's record. Called by the pass right after unix_stats():
//   update_unix_rrd(record, host_dir(statdir, host), settings.ifs.items,
//                   settings.fss.items, ws, host);
// An empty record (the append failed, already logged) stores nothing; a
// record without a single reading stores nothing with one "ERROR: " line,
// unless `host_reported`: the host's commands were ended with a line of
// their own (unreachable, no answer), which says it all. An `fss` word that
// names no mount point costs its own targets alone: one "WARNING: [<host>]
// fss: ..." line in the log and on standard error, as for any value of the
// configuration that is not taken. A
// record with too few fields, or a table holding a name that cannot be
// stored, costs this host's store only: one "ERROR: [<host>] unixfilter: ..."
// line (without the host part when `host` is empty),
// no file touched, false returned; the pass goes on. The rest is the one
// store of a record (store_record): a record with more fields than
// expected gets one WARNING and is stored; failures of single targets are
// logged by update_rrd and the next target is stored.
// The clock is judged by `judged`, the pass's verdict on the host's files
// (unix_stats made it for the month file), or, where none is given, by the
// files here at the update's time: where it was set back, no file is
// updated and the verdict's one line is logged, unless said already.
bool update_unix_rrd(const std::string& record, const std::string& hostdir,
                     const std::vector<std::string>& ifs, const std::vector<std::string>& fss,
                     const WriterSettings& ws, const std::string& host = "",
                     bool host_reported = false, FilesAhead* judged = nullptr);

}  // namespace tq
