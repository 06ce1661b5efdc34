// The one module that talks to librrd for writing: the system's RRD layout
// and the writer every store uses (tqgather, tqgather2, tqdbrrd).
#pragma once
#include <sys/types.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/config/config.h"  // the polling interval's default and range

namespace tq {

// One row of a target table.
struct TargetDef {
  std::optional<double> maxbytes;   // spread into 1 and 2 by the store
  std::optional<double> maxbytes1;  // max of ds0
  std::optional<double> maxbytes2;  // max of ds1
  std::string options;              // comma-separated option words
};
// maxbytes copied into a missing maxbytes1 / maxbytes2.
TargetDef spread_maxima(TargetDef def);

// Which program's writer rules apply. They share the layout and differ in
// two small points only.
enum class WriterVariant {
  // tqgather, tqgather2: "single_value" selects one data source; a directory
  // or other non-regular entry at the path is reported with the create line.
  Gather,
  // tqdbrrd: "single_source" selects one data source; anything at the path
  // counts as existing, so a non-regular entry is reported with the update
  // line.
  Tool,
};

struct WriterSettings {
  double polling_minutes = kDefaultPollingMinutes;  // step = minutes*60, floor 60 s
  long now = 0;                // 0: read the clock
  WriterVariant variant = WriterVariant::Gather;
  // The files' directory, held open, as open_tree_dir or open_tree_top
  // give it: no other user may change what it holds. Every writer holds
  // one (a test too); without it (-1) nothing is written.
  int dir_fd = -1;
  long time() const { return now != 0 ? now : static_cast<long>(std::time(nullptr)); }
};

enum class StoreResult { Stored, CreateFailed, UpdateFailed };

// Stores (in, out) — each a number text or "U" — in `file`, a file of the
// directory held at `ws.dir_fd`, creating it with the layout when nothing
// is there. A COUNTER reading of an existing file that
// counter_started_again judges a restart leaves the time since the last
// update unknown (the file's last readings are read once for that).
// Failures are logged, and the result says which step failed:
//   "ERROR: could not create RRD file: <library text>"
//   "ERROR: could not update <file> with '<update text>': <library text>"
// librrd writes by path: just before, the name is looked at in the file's
// directory (check_tree_file), which no other user may write: what another
// user put there, or a symbolic link, is moved aside with its WARNING and a
// new file made; a file of ours that others may write, or with another
// name, is replaced by a copy first. A directory or other non-regular entry
// of ours at the path is never handed to librrd. Creation is guarded
// against a concurrent creator (a lock on the directory, then librrd's
// no-overwrite create), so a file that another process has just made is
// updated, never replaced.
// A library failure without a text gives the system's cause where it can
// be told (a full disk: "No space left on device"; a read-only one).
//
// With `behind` set, an update refused because the file was last updated at
// or after this update's time is not logged but counted there, so that the
// caller writes the lines for all its files at once (clock_behind_lines).
struct ClockBehind {
  long now = 0;   // the time of the refused updates
  int same = 0;   // files already updated at this very second (no clock fault)
  std::vector<std::pair<std::string, long>> ahead;  // each file refused, its last update
  // Root's files (restored with cp), each with its refusal: said in one
  // line for the directory (roots_files_lines), not one each.
  std::vector<std::pair<std::string, std::string>> roots;
  bool any() const { return !ahead.empty() || same > 0; }
};
StoreResult update_rrd(const std::string& file, const TargetDef& def,
                       const std::string& in, const std::string& out,
                       const WriterSettings& ws, ClockBehind* behind = nullptr);

// Whether the clock is behind a host's or database's RRD files as a whole,
// not behind one file dated ahead (copied in, or left by a wrong clock):
// of the files that were there, those last updated after its time are at
// least as many as those that take it.
bool clock_set_back(int ahead, int not_ahead);

// A host's or database's RRD files against the time of a record: each
// file's last update read once a pass, before anything of the record is
// stored, so that its month file and its RRD files take it or refuse it
// alike. Each name is judged first, in the directory held open at
// `dir_fd` (`dir` names it), as a writer judges it (check_tree_file): what
// another user put there, or a link, is moved aside and tells nothing, and
// nothing is followed; the last update of a file of ours is read from its
// header through a descriptor of its own. A file that is missing (made by
// this pass) or whose header cannot be read tells nothing.
struct FilesAhead {
  long now = 0;    // the time judged
  // Read until the verdict is sure: all of them where the clock went back
  // or a record of this second is stored already.
  int there = 0;   // files whose last update was read
  int same = 0;    // last updated at `now` itself
  std::vector<std::pair<std::string, long>> ahead;  // last updated after `now`, in order
  bool set_back = false;  // clock_set_back(ahead, the others there)
  // Not set back, and the files that a pass before this one updated in
  // this very second are at least as many as those before it: the record
  // of this second is stored, and this one is not.
  bool already = false;
  bool said = false;      // the verdict's line was made for it
  bool refuses() const { return set_back || already; }
  long latest() const;
};
FilesAhead files_ahead_of(int dir_fd, const std::string& dir,
                          const std::vector<std::string>& names, long t);

// The one line for a verdict that refuses the record, "" where it was
// said already or where it refuses nothing. A clock set back, noted for the
// exit status:
//   "ERROR: the clock went back: <n> of <m> RRD files in <dir> were last
//    updated after the time of this pass (<time>), up to <time>: <first
//    three names>[ and <k> more]; <outcome>; if the clock is wrong, set it
//    right; if it is right, move those <n> files away: a new one is made in
//    the place of each"
// (one file: "1 of <m> RRD files ... was last updated ...: <name>; ...;
// if it is right, move it away: a new one is made in its place").
// A record of this second stored by a pass before (nothing lost):
//   "WARNING: already stored at <time>: <n> of <m> RRD files in <dir> were
//    updated in this second by a pass before this one; <outcome>; run one
//    pass per polling interval"
std::string clock_set_back_line(const std::string& dir, FilesAhead& f, const std::string& outcome);
// The outcome of a store that refuses a record as a whole.
inline constexpr const char* kNoRrdFileUpdated = "no RRD file updated";

// The lines for a batch's refused files, where the clock was not set back:
// for each file ahead of the others,
//   "WARNING: <file> last updated at <time>, after the time of this pass
//    (<time>), which the other RRD files in <dir> took; not updated; if the
//    clock is right, move <file> away: a new one is made in its place"
// and for files updated in this very second, "ERROR: already stored at
// <time>: <n> RRD files in <dir> not updated".
std::vector<std::string> clock_behind_lines(const std::string& dir, const ClockBehind& b);

// The size an RRD file's header says it has (the file open at `fd`): the
// headers of its data sources and archives, and every row; 0 where it is no
// RRD file of this machine's form. A copy of a file of ours that others
// may write is bounded by it.
off_t rrd_size_by_header(int fd);

// The time the RRD file open at `fd` was last updated, read from its
// header (two reads at most); unknown where it is no RRD file of this
// machine's form.
std::optional<long> rrd_last_update_fd(int fd);

// --- The pieces of the writer, for callers and tests --------------------------

struct OptionWords {
  bool gauge = false;
  bool absolute = false;
  bool integer = false;
  bool single = false;  // the variant's single-source word
  const char* ds_type() const {
    return gauge ? "GAUGE" : absolute ? "ABSOLUTE" : "COUNTER";
  }
  bool counter() const { return !gauge && !absolute; }
};
OptionWords parse_option_words(const std::string& options,
                                WriterVariant v = WriterVariant::Gather);
// update_rrd with the option words of `def` as the caller parsed them.
StoreResult update_rrd(const std::string& file, const TargetDef& def, const OptionWords& w,
                       const std::string& in, const std::string& out,
                       const WriterSettings& ws, ClockBehind* behind);

// Step in whole seconds ("%.0f" of minutes*60), never below 60; the
// default's step for a polling interval out of range.
long rrd_step_seconds(double polling_minutes);
// Twice the step, never below 600.
long rrd_heartbeat(long step);
// A maximum as the DS definition writes it: whole digits, or "U" when
// absent or 0.
std::string rrd_max_text(const std::optional<double>& m);
// The maximum a data source gets: none where the layout writes "U".
std::optional<double> rrd_ds_max(const std::optional<double>& m);

// Whether a COUNTER reading `value` after `before`, stored `elapsed`
// seconds earlier in a data source whose maximum is `max`, is a counter
// that started again (a restarted host, interface or database), which the
// writer stores as unknown; false where librrd's own rate serves: no drop,
// a 32-bit wrap, a text that is no plain counter reading ("U"), or no time
// gone by.
bool counter_started_again(std::string_view before, std::string_view value, long elapsed,
                           const std::optional<double>& max);

// The creation arguments after the file path, in rrdtool's command-line
// form: "-b", start, "-s", step, the DS definitions, the eight archives.
std::vector<std::string> rrd_create_args(const TargetDef& def,
                                         const WriterSettings& ws, long start);

// The value text a data source of this type receives: "U" stays "U";
// `integer` rounds with "%.0f"; COUNTER and ABSOLUTE values become whole
// digits (librrd refuses a sign, a fraction or an exponent for a COUNTER),
// plain digits passing unchanged however long; anything else passes
// unchanged.
std::string rrd_value_text(const std::string& v, const OptionWords& w);

// "<t>:<in>:<out>", or "<t>:<v>" for a single-source target (in, or out
// when in is "U").
std::string rrd_update_text(long t, const std::string& in,
                            const std::string& out, const OptionWords& w);

}  // namespace tq
