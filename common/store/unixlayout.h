// The layout of the UNIX record, written by the gatherers' unix_stats,
// read by their UNIX target rules and captioned by the month file's header:
// date, time, the values below in this order, then the interface entries
// and the file-system entries. A value is added here, in its place, and
// nowhere else in the record's layout.
#pragma once
#include <iterator>

#include "common/config/ostype.h"

namespace tq {

// The values of the record, in record order.
enum UnixValue {
  kUptime, kUsers, kLoadAvg1, kLoadAvg5, kCpuUser, kCpuSys, kCpuWio, kCpuIdle,
  kMemTotal, kMemFree, kSwapTotal, kSwapFree, kIoRead, kIoWrite, kPageIn,
  kPageOut, kSwapIn, kSwapOut, kNproc, kCswtch, kSemaphores, kMessages,
  kUnixValueCount
};

struct UnixValueRow {
  UnixValue value;
  const char* name;     // as a log line names it
  const char* caption;  // in the month file's header (rate_unit added)
};
inline constexpr UnixValueRow kUnixValues[] = {
    {kUptime, "uptime", "uptime"},
    {kUsers, "users", "users"},
    {kLoadAvg1, "loadavg1", "loadAvg1"},
    {kLoadAvg5, "loadavg5", "loadAvg5"},
    {kCpuUser, "cpuuser", "%usr"},
    {kCpuSys, "cpusys", "%sys"},
    {kCpuWio, "cpuwio", "%wio"},
    {kCpuIdle, "cpuidle", "%idle"},
    {kMemTotal, "memtotal", "totalmem (k)"},
    {kMemFree, "memfree", "freemem (k)"},
    {kSwapTotal, "swaptotal", "totalswap (k)"},
    {kSwapFree, "swapfree", "freeswap (k)"},
    {kIoRead, "ioread", "sysread (blk/s)"},
    {kIoWrite, "iowrite", "syswrite (blk/s)"},
    {kPageIn, "pagein", "page in"},
    {kPageOut, "pageout", "page out"},
    {kSwapIn, "swapin", "swap in"},
    {kSwapOut, "swapout", "swap out"},
    {kNproc, "nproc", "nprocs"},
    {kCswtch, "cswtch", "cswitch/s"},
    {kSemaphores, "semaphores", "sema/s"},
    {kMessages, "messages", "msg/s"},
};

constexpr bool rows_in_record_order() {
  if (std::size(kUnixValues) != kUnixValueCount) return false;
  for (int i = 0; i < kUnixValueCount; ++i)
    if (kUnixValues[i].value != i) return false;
  return true;
}
static_assert(rows_in_record_order(), "one row per value, in record order");

// The unit of a paging or swapping rate, which the OS types count
// differently; nullptr for every other value.
constexpr const char* rate_unit(Os os, UnixValue v) {
  if (v == kPageIn || v == kPageOut) return os == Os::kLinux ? "blk/s" : "pg/s";
  if (v == kSwapIn || v == kSwapOut)
    return os == Os::kUnixware || os == Os::kLinux ? "pg/s" : "blk/s";
  return nullptr;
}

// The values an OS type's commands do not give: their fields stay empty in
// its records, and the host index links no page made of them alone.
struct ValueNotGiven {
  Os os;
  UnixValue value;
};
inline constexpr ValueNotGiven kValuesNotGiven[] = {
    {Os::kAix, kSwapIn},
    {Os::kAix, kSwapOut},
    {Os::kAix, kSemaphores},
    {Os::kAix, kMessages},
};

constexpr bool os_gives(Os os, UnixValue v) {
  for (const auto& n : kValuesNotGiven)
    if (n.os == os && n.value == v) return false;
  return true;
}

// Record positions (fields counted from 0, split at ",").
constexpr int kFirstValueField = 2;  // after date and time
constexpr int value_field(UnixValue v) { return kFirstValueField + v; }
constexpr int kInterfacesField = value_field(kUnixValueCount);
constexpr int kFileSystemsField = kInterfacesField + 1;
constexpr int kUnixFields = kFileSystemsField + 1;

}  // namespace tq
