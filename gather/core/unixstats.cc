#include "gather/core/unixstats.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "common/log.h"
#include "common/text.h"
#include "common/monthfile.h"
#include "common/numbers.h"
#include "common/proc.h"
#include "gather/collectors/collectors.h"

namespace tq {

namespace {

namespace col = tq::collectors;

std::optional<std::string> get(const col::Map& m, const char* key) {
  auto it = m.find(key);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

// A reading as a number; nullopt when it holds none.
std::optional<double> reading(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  auto x = leading_decimal(*v);
  if (!x || !std::isfinite(*x)) return std::nullopt;
  return x;
}

long real_clock() { return static_cast<long>(std::time(nullptr)); }

bool holds_line_breaker(const std::string& s) {
  for (unsigned char c : s)
    if (c == ',' || c == '\n' || c == '\r' || c == 0) return true;
  return false;
}


// Interface or file-system entries: "name=text" joined by one blank, in
// byte order of the names (std::map's order).
std::string entries_text(const std::map<std::string, std::string>& m, const char* what) {
  std::string out;
  for (const auto& [name, text] : m) {
    bool bad_name = name.empty() || name.find_first_of("=, \t\n\r\f\v") != std::string::npos;
    bool bad_text = text.find_first_of(", \t\n\r\f\v") != std::string::npos;
    if (bad_name || bad_text || holds_line_breaker(name)) {
      logmessage(std::string("WARNING: ") + what + " entry '" + shown(name) +
                 "' left out of the record: it would split a field");
      continue;
    }
    if (!out.empty()) out += ' ';
    out += name;
    out += '=';
    out += text;
  }
  return out;
}

int interval_seconds(const std::string& text) {
  long v = std::strtol(text.c_str(), nullptr, 10);
  return v < 2 ? 2 : v > 86400 ? 86400 : static_cast<int>(v);
}

}  // namespace

std::optional<UnixSample> collect_unix_sample(const std::string& os, const RemotePrefix& prefix,
                                              int interval, const Clock& clock_in,
                                              const std::string& host) {
  if (os != "unixware" && os != "solaris" && os != "aix" && os != "linux") return std::nullopt;
  const Clock clock = clock_in ? clock_in : Clock(real_clock);
  col::begin_host(host);
  col::Map loadavg, cpu, memory, swap, io, paging, swapping;
  UnixSample s;
  auto& v = s.values;
  auto set_uptime = [&](const std::optional<col::UptimeResult>& u) {
    if (!u) return;
    v[kUsers] = u->users;
    v[kUptime] = u->seconds;
  };

  // Linux window values.
  long time1 = 0, time2 = 0;
  col::IoPair first_io;
  col::Value nsems, nmsgs;

  if (os == "unixware") {
    set_uptime(col::uptime(prefix, nullptr));
    v[kNproc] = col::ps(prefix);
    col::top(os, prefix, &loadavg, &memory, &swap);
    // memsize stands even when it delivers nothing.
    if (auto m = col::memsize(os, prefix)) memory["total"] = *m;
    else memory.erase("total");
    col::swap(os, prefix, &swap);
    col::SarResult r = col::sar(os, prefix, interval, &cpu, &io, &swapping, &paging, nullptr);
    v[kCswtch] = r.cswitch;
    v[kMessages] = r.msg;
    v[kSemaphores] = r.sem;
    if (r.memfree) memory["free"] = *r.memfree;
    else memory.erase("free");
    col::netstat(os, prefix, &s.interfaces);
    col::df(os, prefix, &s.filesystems);
  } else if (os == "solaris") {
    set_uptime(col::uptime(prefix, &loadavg));
    v[kNproc] = col::ps(prefix);
    if (auto m = col::memsize(os, prefix)) memory["total"] = *m;
    col::swap(os, prefix, &swap);
    col::SarResult r = col::sar(os, prefix, interval, &cpu, &io, &swapping, &paging, nullptr);
    v[kCswtch] = r.cswitch;
    v[kMessages] = r.msg;
    v[kSemaphores] = r.sem;
    if (r.memfree) memory["free"] = *r.memfree;
    col::netstat(os, prefix, &s.interfaces);
    col::df(os, prefix, &s.filesystems);
  } else if (os == "aix") {
    set_uptime(col::uptime(prefix, &loadavg));
    v[kNproc] = col::ps(prefix);
    col::top(os, prefix, nullptr, &memory, &swap);
    col::VmstatResult r = col::vmstat(os, prefix, interval, &cpu, &paging);
    v[kCswtch] = r.cswitch;
    if (r.memfree) memory["free"] = *r.memfree;
    else memory.erase("free");
    col::IoPair rates = col::iostat(os, prefix, interval);
    if (rates.read) io["read"] = *rates.read;
    if (rates.write) io["write"] = *rates.write;
    col::netstat(os, prefix, &s.interfaces);
    col::df(os, prefix, &s.filesystems);
  } else {  // linux
    time1 = clock();
    first_io = col::iostat(os, prefix, std::nullopt);
    time2 = clock();
    nsems = col::get_ipc_sem(prefix);
    nmsgs = col::get_ipc_msg(prefix);
    set_uptime(col::uptime(prefix, nullptr));
    col::get_mem_size(prefix, &memory);
    col::get_swap_size(prefix, &swap);
    col::SarResult r = col::sar(os, prefix, interval, &cpu, nullptr, &swapping, &paging, &loadavg);
    v[kNproc] = r.nprocs;
    v[kCswtch] = r.cswitch;
    col::netstat(os, prefix, &s.interfaces);
    col::df(os, prefix, &s.filesystems);
    const long ipc_window = clock() - time2;
    col::Value sems2 = col::get_ipc_sem(prefix);
    col::Value msgs2 = col::get_ipc_msg(prefix);
    const long io_window = clock() - time1;
    col::IoPair second_io = col::iostat(os, prefix, std::nullopt);
    // A rate needs both readings and a window of at least one second;
    // anything less is no reading rather than a made-up 0.
    auto ipc_rate = [&](const col::Value& a, const col::Value& b) -> std::optional<std::string> {
      auto x = reading(a), y = reading(b);
      if (!x || !y || ipc_window < 1) return std::nullopt;
      return fmt_g15(std::fabs(*y - *x) / static_cast<double>(ipc_window));
    };
    auto io_rate = [&](const col::Value& a, const col::Value& b) -> std::optional<std::string> {
      auto x = reading(a), y = reading(b);
      if (!x || !y || io_window < 1) return std::nullopt;
      return fmt_fixed((*y - *x) / static_cast<double>(io_window), 2);
    };
    v[kSemaphores] = ipc_rate(nsems, sems2);
    v[kMessages] = ipc_rate(nmsgs, msgs2);
    v[kIoRead] = io_rate(first_io.read, second_io.read);
    v[kIoWrite] = io_rate(first_io.write, second_io.write);
  }

  v[kLoadAvg1] = get(loadavg, "m1");
  v[kLoadAvg5] = get(loadavg, "m5");
  v[kCpuUser] = get(cpu, "user");
  v[kCpuSys] = get(cpu, "system");
  v[kCpuWio] = get(cpu, "wio");
  v[kCpuIdle] = get(cpu, "idle");
  v[kMemTotal] = get(memory, "total");
  v[kMemFree] = get(memory, "free");
  v[kSwapTotal] = get(swap, "total");
  v[kSwapFree] = get(swap, "free");
  if (os != "linux") {
    v[kIoRead] = get(io, "read");
    v[kIoWrite] = get(io, "write");
  }
  v[kPageIn] = get(paging, "in");
  v[kPageOut] = get(paging, "out");
  v[kSwapIn] = get(swapping, "in");
  v[kSwapOut] = get(swapping, "out");
  return s;
}

std::string format_unix_record(const UnixSample& s, long t) {
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%02d/%02d/%02d,%02d:%02d:%02d,", tm.tm_mday,
                tm.tm_mon + 1, tm.tm_year % 100, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string rec = stamp;
  for (int i = 0; i < kUnixValueCount; ++i) {
    const auto& v = s.values[i];
    if (v && holds_line_breaker(*v)) {
      logmessage(std::string("WARNING: value of ") + kValueNames[i] + " '" + shown(*v) +
                 "' left out of the record: it would split a field");
    } else if (v) {
      rec += *v;
    }
    rec += ',';
  }
  rec += entries_text(s.interfaces, "interface");
  rec += ',';
  rec += entries_text(s.filesystems, "file system");
  return rec;
}

std::string append_unix_record(const std::string& csvfile, const UnixSample& s, long t) {
  std::string rec = format_unix_record(s, t);
  // A month file that could not be made whole takes nothing.
  if (csvfile.empty()) return rec;
  // One write, so that a concurrent reader never sees half a record. A
  // record the file did not take still goes into the RRD files: they are
  // a fixed size and take it on a full disk.
  std::string err = append_csv_line(csvfile, rec + "\n");
  if (!err.empty()) logmessage("ERROR: " + err);
  return rec;
}

std::string unix_stats(const Config& cfg, const std::string& host, const std::string& ostype,
                       const std::string& month_file, const std::string& interval,
                       const std::string& rcmd, const Clock& clock) {
  if (ostype != "unixware" && ostype != "solaris" && ostype != "aix" && ostype != "linux") {
    logmessage("ERROR: unix_stats(): unsupported OS '" + ostype + "'");
    return "";
  }
  std::string remuser = cfg.is_set(host, "remuser") ? cfg.get(host, "remuser") : "";
  PrefixOutcome prefix = remote_prefix(rcmd, "rsh", remuser, host, cfg.get(host, "remenv"), nullptr);
  if (!prefix.ok()) {
    logmessage("ERROR: host " + host + " skipped: " + prefix.error);
    return "";
  }
  std::optional<UnixSample> s =
      collect_unix_sample(ostype, prefix.prefix, interval_seconds(interval), clock, host);
  // The record's time marks the end of the sampling.
  long t = clock ? clock() : real_clock();
  return append_unix_record(month_file, *s, t);
}

}  // namespace tq
