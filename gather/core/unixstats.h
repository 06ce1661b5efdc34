// One sample of one UNIX host: the remote-command prefix, the collectors in
// their order per OS type, the UNIX record (common/store/unixlayout.h) appended
// to the month file.
#pragma once
#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/config/hostsettings.h"
#include "common/config/ostype.h"
#include "common/proc/remote.h"
#include "common/store/rrdstore.h"
#include "common/store/unixlayout.h"

namespace tq {

struct UnixSample {
  std::array<std::optional<std::string>, kUnixValueCount> values;
  std::map<std::string, std::string> interfaces;   // name -> rx:tx:ierr:oerr
  std::map<std::string, std::string> filesystems;  // mount -> sizeK:freeK:inodes:ifree
  bool filesystems_listed = false;                 // df's size listing was read
  std::map<std::string, std::string> not_devices;  // mount -> what df lists on no device
};

// Clock seam for the Linux measuring windows (whole seconds).
using Clock = std::function<long()>;

// Runs the collectors of `os` in their order. An unknown OS type runs
// nothing and gives nullopt. `host` names this machine in a time-out line.
// `env`: the commands' environment (LC_ALL=C added); nullptr: the current one.
// `fss`: the mount points the host names, each read whether or not df's
// whole listing shows it.
std::optional<UnixSample> collect_unix_sample(const OsType& os,
                                              const RemotePrefix& prefix, int interval,
                                              const Clock& clock = nullptr,
                                              const std::string& host = "",
                                              const std::vector<std::string>* env = nullptr,
                                              const std::vector<std::string>& fss = {});

// The record for a sample taken at time t: "%d/%m/%y,%H:%M:%S," local time,
// the values in record order, interface and file-system entries. A value or
// entry that would put a comma, "=" (in a name) or a line break into the
// line is left out with a "WARNING: " log line.
std::string format_unix_record(const UnixSample& s, long t);

// Appends record + "\n" with one write to an O_APPEND descriptor, all or
// nothing (append_csv_line), and returns the record, also after logging
// "ERROR: could not open CSV file <path> for append: <error>" or
// "ERROR: could not append to CSV file <path>: <error>". An empty `csvfile`
// (a month file whose header could not be written) takes no record. A
// record that the host's RRD files refuse as a whole (`judged`, the pass's
// verdict at `t`: a clock set back, or a record of this second stored
// already) goes into no month file: clock_behind_month_file's line is
// logged.
std::string append_unix_record(const std::string& csvfile, const UnixSample& s, long t,
                               FilesAhead& judged);

// The host sampling pass, as the gatherers call it:
//   std::string rec = unix_stats(settings, month_file,
//                                sampling_window(cfg, host, "interval"),
//                                remote_shell_word(pass, settings), nullptr, &env,
//                                host_dir.fd.get(), judged);
// Samples by the host's OS type, remuser and remenv. Returns the record, or ""
// when nothing was sampled (unsupported OS type, or remote keys refused by
// remote_prefix; each logged as an "ERROR: " line); a record that the month
// file did not take is returned all the same. The pass goes on either way;
// update_unix_rrd stores nothing for "". Where there is a month file, the
// clock is judged once by every RRD file of the host (ifs and fss
// included) in its directory, held open at `dir_fd`, at the record's time:
// `judged`, for the month file here and for update_unix_rrd after; its
// `now` stays 0 where no month file was there to judge for.
std::string unix_stats(const HostSettings& host, const std::string& month_file, const std::string& interval,
                       const std::string& rcmd, const Clock& clock,
                       const std::vector<std::string>* env, int dir_fd, FilesAhead& judged);

}  // namespace tq
