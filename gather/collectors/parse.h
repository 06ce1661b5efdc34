// Pure parsers of the collector commands' output: text in, values out.
// Nothing here runs a command or writes a log line; texts that the caller
// should log (warnings about dropped entries) come back in `warnings`.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "gather/collectors/collectors.h"

namespace tq::collectors::parse {

// Each quotes what the host sent with quoted(): a line too long is cut there.
using Warnings = std::vector<LineText>;

// At most this many interface or file-system entries of one listing are
// kept: a host that lists a million keeps the record line and the pass's
// memory small.
constexpr size_t kMaxEntries = 1024;
// True when `name` may be set in `m`: it is there already, or there is room.
// A new name beyond kMaxEntries is counted in `cut`.
bool entry_room(const Map& m, std::string_view name, size_t& cut);
// The warning (without "WARNING: ") for `cut` entries left out, or nothing.
void warn_entries_cut(const char* routine, const char* what, size_t cut, Warnings* warnings);

// uptime.cc
std::optional<UptimeResult> uptime(const std::string& text, Map* load);
// Seconds of an up-time text such as "12 days,  3:04"; nothing when a part
// of it is of no known form.
std::optional<long> uptime_seconds(const std::string& up);
Value ps(const std::string& text);

// memory.cc
Value memsize_unixware(const std::string& text);
Value memsize_solaris(const std::string& text);
// total_name/free_name: "MemTotal:"/"MemFree:" or "SwapTotal:"/"SwapFree:".
void meminfo(const std::string& text, const std::string& total_name,
             const std::string& free_name, Map* out);
void swap_l(const std::string& text, Map* swap_map);
Value pagesize(const std::string& text);
// Bytes of a top size text; nothing when it fits no rule (M2bytes gives "0").
std::optional<double> size_bytes(const std::string& text);

// top.cc
void top(const OsType& os, const std::string& text, Map* load,
         Map* memory, Map* swap_map);

// sar.cc (unixware, solaris); memfree holds the free page count.
SarResult sar_sysv(const OsType& os, const std::string& text, Map* cpu,
                   Map* io, Map* swapping, Map* paging);
// sar_linux.cc
SarResult sar_linux(const std::string& text, Map* cpu, Map* swapping,
                    Map* paging, Map* load);
// vmstat.cc (aix); memfree holds the free page count.
VmstatResult vmstat_aix(const std::string& text, Map* cpu, Map* paging);

// iostat.cc
IoPair iostat_aix(const std::string& text, int interval);
IoPair iostat_linux(const std::string& text);
// ipc.cc: column "nsems" (field 3) or "qnum" (field 4).
Value ipc_total(const std::string& text, const std::string& column,
                size_t field);

// netstat.cc / netstat_linux.cc
void netstat(const OsType& os, const std::string& text, Map* ifs,
             Warnings* warnings);
void netstat_linux(const std::string& text, Map* ifs, Warnings* warnings);

// df.cc / df_solaris.cc. pass 0 is the first listing, pass 1 the second.
// `others` (when given) gets the mount points that the first listing shows
// on no /dev/ device, with what it names instead (overlay, tmpfs, a
// server's path): they are not read, only said to be so.
void df(const OsType& os, int pass, const std::string& text, Map* fss,
        Warnings* warnings, Map* others = nullptr);
void df_solaris_t(const std::string& text, Map* fss, Warnings* warnings);

}  // namespace tq::collectors::parse
