// The UNIX targets of a host: the target table (17 fixed rows plus two per
// `ifs` interface and two per `fss` mount point), the value pair of each
// target taken from the 26-field UNIX statistics record, and the store that
// writes them into <hostdir>/<target>.rrd.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/rrdstore.h"
#include "common/unixlayout.h"

namespace tq {

// Fields after dropping the empty ones at the end; empty ones before the
// last non-empty field count.
int unix_field_count(std::string_view record);

// One record taken apart once.
struct UnixRecord {
  int count = 0;
  std::vector<std::string_view> fields;  // views into the caller's text
};
UnixRecord parse_unix_record(std::string_view record);

struct UnixPair {
  std::optional<double> in, out;  // nullopt: no value ("U")
};

// The target's pair, or nullopt when the name has no rule. A value whose
// readings are empty in the record is no value ("U"), never 0: a host whose
// commands failed shows a gap, not a fall to zero. An interface or mount
// point that the record does not list is no value either.
std::optional<UnixPair> unix_target_values(const UnixRecord& rec, std::string_view target);

struct UnixTarget {
  std::string name;
  TargetDef def;  // maxima already spread from maxbytes
};

// The host's table. Items come from split_list; an `ifs` item that is no
// valid interface name is skipped with a "WARNING: " line; an `fss` item
// that does not begin with "/" (or whose name holds a control character)
// gives a name in `invalid` (fs<item> with "/" as "%"), which costs the
// host its store.
struct UnixTargetTable {
  std::vector<UnixTarget> targets;    // store order: ascending byte-wise
  std::vector<std::string> invalid;   // names that cannot be stored, sorted
  std::vector<std::string> warnings;  // log lines
};
UnixTargetTable unix_target_table(const std::string& ifs, const std::string& fss);

// True when the store may write this name: a file name of its own
// directory that unix_target_values knows.
bool unix_target_storable(const std::string& name);

// Stores one host's record. Called by the pass right after unix_stats():
//   update_unix_rrd(record, host_dir(statdir, host), cfg.joined(host, "ifs"),
//                   cfg.joined(host, "fss"), ws, host);
// An empty record (the append failed, already logged) stores nothing; a
// record without a single reading stores nothing with one "ERROR: " line. A
// record with too few fields, or a table holding a name that cannot be
// stored, costs this host's store only: one "ERROR: [<host>] unixfilter: ..."
// line (without the host part when `host` is empty),
// no file touched, false returned; the pass goes on. Failures of single
// targets are logged by update_rrd and the next target is stored.
bool update_unix_rrd(const std::string& record, const std::string& hostdir,
                     const std::string& ifs, const std::string& fss,
                     const WriterSettings& ws, const std::string& host = "");

}  // namespace tq
