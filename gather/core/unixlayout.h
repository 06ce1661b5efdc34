// The layout of the UNIX record, written by unix_stats and read by the
// UNIX target rules: date, time, the values below in this order, then the
// interface entries and the file-system entries. A value is added here, in
// its place, and nowhere else in the record's layout.
#pragma once
#include <iterator>

namespace tq {

// The values of the record, in record order.
enum UnixValue {
  kUptime, kUsers, kLoadAvg1, kLoadAvg5, kCpuUser, kCpuSys, kCpuWio, kCpuIdle,
  kMemTotal, kMemFree, kSwapTotal, kSwapFree, kIoRead, kIoWrite, kPageIn,
  kPageOut, kSwapIn, kSwapOut, kNproc, kCswtch, kSemaphores, kMessages,
  kUnixValueCount
};

// A value's name as a log line gives it, by UnixValue.
inline constexpr const char* kValueNames[] = {
    "uptime",    "users",    "loadavg1", "loadavg5", "cpuuser",  "cpusys",
    "cpuwio",    "cpuidle",  "memtotal", "memfree",  "swaptotal", "swapfree",
    "ioread",    "iowrite",  "pagein",   "pageout",  "swapin",   "swapout",
    "nproc",     "cswtch",   "semaphores", "messages"};
static_assert(std::size(kValueNames) == kUnixValueCount, "one name per value");

// Record positions (fields counted from 0, split at ",").
constexpr int kFirstValueField = 2;  // after date and time
constexpr int value_field(UnixValue v) { return kFirstValueField + v; }
constexpr int kInterfacesField = value_field(kUnixValueCount);
constexpr int kFileSystemsField = kInterfacesField + 1;
constexpr int kUnixFields = kFileSystemsField + 1;

}  // namespace tq
