// tqgather's database store: reads back the record that the PROGRESS
// statistics procedure appended to the month file and stores the database
// targets (common/store/dbtargets.h) in the database's RRD files.
#pragma once
#include <optional>
#include <string>

#include "common/store/rrdstore.h"

namespace tq {

// Size of `path` in bytes, or -1 when it cannot be stat'ed. The pass takes
// it before the client run and hands it to update_prodb_rrd.
long long file_size_or_missing(const std::string& path);

// Outcome of reading the month file's last record.
struct LastRecord {
  std::optional<std::string> record;  // the last line without its line end
  std::string error;  // "could not open CSV file ..." etc. ("" when none)
};

// The last line of `csvfile`, read whole however long, when the file grew
// beyond `size_before` (the client appended something in this pass) and that
// line begins with a digit. Only the bytes from `size_before` on are read:
// a line that was there before this pass is no part of the record. Logs
// nothing.
LastRecord get_last_record(const std::string& csvfile, long long size_before);

// Reads the last record and stores each database target in
// <dbdir>/<target>.rrd. Every failure is logged and the pass goes on: no
// new record, an empty record, a record of too few fields or an RRD error
// cost only (part of) this database's store. The clock is judged by
// `judged`, the verdict that let the client run, or by the files here:
// where it was set back, no file is updated and the verdict's line is
// logged, unless said already.
void update_prodb_rrd(const std::string& month_file, const std::string& dbdir,
                      long long size_before, const WriterSettings& settings,
                      FilesAhead* judged = nullptr);

}  // namespace tq
