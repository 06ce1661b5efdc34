// Monthly CSV files: created once per month with their header lines, and
// the <name>.csv link moved to the new file.
#pragma once
#include <string>
#include <vector>

#include "common/store/rrdstore.h"
#include "common/store/treefiles.h"

namespace tq {

std::string unix_csv_header(const std::string& ostype, const std::string& host, long now);
std::string db_csv_header(const std::string& dbtype, const std::string& dbdesc,
                          const std::string& host, long now);

struct MonthFile {
  std::string path;  // <dir>/<YYYYMM>.csv
  std::string dir;
  bool created = false;
  bool ok = true;  // false: its header could not be written and it was removed
};

// Makes sure <dir>/<YYYYMM>.csv exists as a file of the gatherer's own
// (check_tree_file: what another user put there, or a link, is moved aside
// and counted for the one WARNING; one of ours that others may write, or
// with another name, is replaced by a copy; root's, or one that cannot be
// replaced, is left as it is, an ERROR each pass and nothing written); when it is new, writes `header` and points
// <dir>/<link_name>.csv at it (what another user put at that name is moved
// aside too). Where a later month's file is there already (made by a pass
// in a zone east of this one, or before the clock went back), nothing is
// made, the link stays on it (put back there where it names an older month
// or a file moved away) and `path` names it: records go on into the newest
// month file. A file that cannot be created ends the program through
// `error`. A new file whose header cannot be written whole is removed
// again with an "ERROR: " line and `ok` false, so that the next pass makes
// it whole; the caller samples nothing into it; so too where something
// not ours at its name could not be moved aside ("ERROR: refusing ...").
//
// Where the clock went back: "" when a record of the time `judged.now` may
// go into the month file at `path`; otherwise the whole line, noted for the
// pass's exit status: where the RRD files of the same host or database
// were last updated after that time as a whole (`judged`, files_ahead_of),
// or took a record of this very second already (its WARNING, no failure),
// the verdict's line (clock_set_back_line, "" where it was said), or, for a
// month file of a month that begins later than any time zone would explain,
//   "ERROR: the clock went back: <path> is the month file of <Month YYYY>,
//    after the time of this pass (<time>); <outcome>; if the clock is
//    right, move <path> away: the next pass puts <dir>/<link>.csv back on
//    this month's file"
// The records' own dates are local wall-clock times of whatever zone their
// pass ran in, and judge nothing.
std::string clock_behind_month_file(const std::string& path, FilesAhead& judged,
                                    const std::string& outcome);

// The most a month file can hold: a record each minute for 31 days, each
// a line of at most 24 KiB (many interfaces and file systems). One larger
// (a sparse file the size of a disk) is never copied whole (SizeLimit).
off_t month_file_limit(int fd);

MonthFile ensure_month_file(const TreeDir& dir, const std::string& link_name,
                            const std::string& header, long now);

MonthFile ensure_unix_csv(const TreeDir& hostdir, const std::string& host,
                          const std::string& ostype, long now);
MonthFile ensure_db_csv(const TreeDir& dbdir, const std::string& host,
                        const std::string& service, const std::string& dbtype,
                        const std::string& dbdesc, long now);

// Appends `line` (ending in its line end) to the CSV file at `path`, a
// regular file of the gatherer's own reached through no link, all or
// nothing: a write that the disk cuts short is cut back to the file's size
// before it. A file whose last byte is no line end gets one first, so that
// the record starts a line of its own. Returns "" or the error text
// ("could not ... CSV file <path>...: <system text>").
std::string append_csv_line(const std::string& path, const std::string& line);
// Gives a file whose last byte is no line end its line end, so that what a
// client appends next starts a line of its own. Returns "" or the error text.
// Both note a failure for the pass's exit status.
std::string end_last_line(const std::string& path);

}  // namespace tq
