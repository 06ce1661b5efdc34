// The one store of a record: a host's UNIX record and a database's record
// in a pass, and the database record that tqdbrrd is handed, each written
// into its RRD files by the same steps, with the same lines.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/store/rrdstore.h"
#include "common/text/numbers.h"

namespace tq {

// A target of a record: its RRD file, <dir>/<name>.rrd, and its layout.
struct StoreTarget {
  std::string name;
  TargetDef def;  // maxbytes, or maxbytes1 and maxbytes2 (spread_maxima)
};

// The pair a target takes from a record; a value that is none is "U".
struct ValuePair {
  std::optional<TargetValue> in, out;
};

// The targets' RRD files in `dir`, held open at `dir_fd`, in store order
// (rrd_path, target_files): what the store writes, and what judges the
// clock (files_ahead_of) before the record is appended to its month file.
std::vector<std::string> target_files(const std::string& dir,
                                      const std::vector<StoreTarget>& targets);
FilesAhead files_ahead_of(int dir_fd, const std::string& dir,
                          const std::vector<StoreTarget>& targets, long t);

// A record's field count against what its filter expects. `filter` names
// it in lines: "unixfilter: ", "[db1] unixfilter: ", "prodbfilter: ".
struct FieldCount {
  std::string filter;
  int count = 0;
  int expected = 0;
  // "<filter>too few fields (<n>)" where nothing of it may be stored, ""
  // else; each caller says it its own way (tqdbrrd before it opens anything).
  std::string too_few() const;
  // "WARNING: <filter>too many fields (<n>)" where it has more, "" else.
  std::string too_many() const;
};

// The pair of a target of the record, nullopt where the record knows no
// such target.
using PairOf = std::function<std::optional<ValuePair>(std::string_view)>;

// Where a record goes: the directory of its RRD files (held open in
// `ws.dir_fd`, as open_tree_dir or open_tree_top give it; `dir` names it in
// paths and lines) and the verdict on the clock made before the record was
// appended to its month file (nullptr: the store judges its files itself).
struct RecordStore {
  std::string dir;
  WriterSettings ws;
  FilesAhead* judged = nullptr;
};

enum class RecordStored {
  Stored,        // every target handed to update_rrd, which logged its failures
  ClockSetBack,  // no file updated: the verdict's line logged (once)
  NoSuchTarget,  // a target that the record does not know: the caller says it
};
struct RecordOutcome {
  RecordStored stored = RecordStored::Stored;
  std::string target;  // NoSuchTarget: its name; the targets before it are stored
};

// Stores a record that passed its count check (FieldCount::too_few) in its
// targets' files, in their order: the record's too-many-fields WARNING
// once, before anything else; then the clock's verdict (where it was set
// back, no file is updated); then each target's pair, written as its data
// source takes it (update_value_text), by update_rrd; at the end, the
// lines of the files that refused this update's time (clock_behind_lines).
RecordOutcome store_record(const RecordStore& s, const FieldCount& fields,
                           const std::vector<StoreTarget>& targets, const PairOf& pair_of);

}  // namespace tq
