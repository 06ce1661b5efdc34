#include "gather/core/unixstats.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <set>

#include "common/config/names.h"
#include "common/log/log.h"
#include "common/proc/proc.h"
#include "common/store/monthfile.h"
#include "common/text/numbers.h"
#include "common/text/text.h"
#include "gather/collectors/collectors.h"
#include "gather/core/unixrrd.h"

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
      logmessage(std::string("WARNING: ") + what + " entry '" + quoted(name) +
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

// A file system named in fss that df did not list, nor showed as a mount
// point when asked for it by name (not mounted), or listed on no device
// (only devices' file systems are read), would only show as a gap in its
// graphs: one line per pass says which. A df that did not run has its own
// line already.
void warn_unlisted_filesystems(const HostSettings& host, const UnixSample& s) {
  if (!s.filesystems_listed) return;
  std::set<std::string> told;
  for (const std::string& m : host.fss.items) {
    // A name without its leading "/" is refused where its targets are made.
    if (!valid_mount(m) || s.filesystems.count(m) || !told.insert(m).second) continue;
    const auto other = s.not_devices.find(m);
    if (other != s.not_devices.end())
      logmessage("WARNING: [" + quoted(host.name) + "] fss: " + quoted(m) + " is listed by df on " +
                 quoted(other->second) +
                 ", no /dev/ device (only devices' file systems are read); its values are unknown");
    else
      logmessage("WARNING: [" + quoted(host.name) + "] fss: " + quoted(m) +
                 " is not in df's listing (not mounted?); its values are unknown");
  }
}

// Whole seconds of the window as the setting's reader takes it.
int interval_seconds(const std::string& text) {
  const double v = setting_number(text).value_or(0);
  return !(v >= collectors::kShortestWindow) ? collectors::kShortestWindow
         : v > collectors::kLongestWindow    ? collectors::kLongestWindow
                                             : static_cast<int>(v);
}

}  // namespace

namespace {

// What a host's collectors found: the record's values, and the maps that
// the collectors fill by key.
struct Readings {
  UnixSample s;
  col::Map load, cpu, memory, swap, io, paging, swapping;
};

struct Sampling {
  const OsType& os;
  const RemotePrefix& prefix;
  int interval;
  const Clock& clock;
  const std::vector<std::string>& fss;  // the mount points the host names
};

void set_uptime(Readings& r, const std::optional<col::UptimeResult>& u) {
  if (!u) return;
  r.s.values[kUsers] = u->users;
  r.s.values[kUptime] = u->seconds;
}

// sar of unixware and solaris: its counters go into the record, its free
// memory (when it gave one) back to the caller.
col::Value sar_counters(const Sampling& c, Readings& r) {
  col::SarResult sar =
      col::sar(c.os, c.prefix, c.interval, &r.cpu, &r.io, &r.swapping, &r.paging, nullptr);
  r.s.values[kCswtch] = sar.cswitch;
  r.s.values[kMessages] = sar.msg;
  r.s.values[kSemaphores] = sar.sem;
  return sar.memfree;
}

// The collectors of each OS type, in the order they run.
void sample_unixware(const Sampling& c, Readings& r) {
  auto& v = r.s.values;
  set_uptime(r, col::uptime(c.prefix, nullptr));
  v[kNproc] = col::ps(c.prefix);
  col::top(c.os, c.prefix, &r.load, &r.memory, &r.swap);
  // memsize stands even when it delivers nothing.
  if (auto m = col::memsize(c.os, c.prefix)) r.memory["total"] = *m;
  else r.memory.erase("total");
  col::swap(c.os, c.prefix, &r.swap);
  if (auto free = sar_counters(c, r)) r.memory["free"] = *free;
  else r.memory.erase("free");
  col::netstat(c.os, c.prefix, &r.s.interfaces);
  r.s.filesystems_listed =
      col::df(c.os, c.prefix, &r.s.filesystems, &r.s.not_devices, c.fss);
}

void sample_solaris(const Sampling& c, Readings& r) {
  auto& v = r.s.values;
  set_uptime(r, col::uptime(c.prefix, &r.load));
  v[kNproc] = col::ps(c.prefix);
  if (auto m = col::memsize(c.os, c.prefix)) r.memory["total"] = *m;
  col::swap(c.os, c.prefix, &r.swap);
  if (auto free = sar_counters(c, r)) r.memory["free"] = *free;
  col::netstat(c.os, c.prefix, &r.s.interfaces);
  r.s.filesystems_listed =
      col::df(c.os, c.prefix, &r.s.filesystems, &r.s.not_devices, c.fss);
}

void sample_aix(const Sampling& c, Readings& r) {
  auto& v = r.s.values;
  set_uptime(r, col::uptime(c.prefix, &r.load));
  v[kNproc] = col::ps(c.prefix);
  col::top(c.os, c.prefix, nullptr, &r.memory, &r.swap);
  col::VmstatResult vm = col::vmstat(c.os, c.prefix, c.interval, &r.cpu, &r.paging);
  v[kCswtch] = vm.cswitch;
  if (vm.memfree) r.memory["free"] = *vm.memfree;
  else r.memory.erase("free");
  col::IoPair rates = col::iostat(c.os, c.prefix, c.interval);
  if (rates.read) r.io["read"] = *rates.read;
  if (rates.write) r.io["write"] = *rates.write;
  col::netstat(c.os, c.prefix, &r.s.interfaces);
  r.s.filesystems_listed =
      col::df(c.os, c.prefix, &r.s.filesystems, &r.s.not_devices, c.fss);
}

// Linux gives totals since boot for io, semaphores and messages: the
// rates come from two readings around the other commands.
void sample_linux(const Sampling& c, Readings& r) {
  auto& v = r.s.values;
  const long time1 = c.clock();
  const col::IoPair first_io = col::iostat(c.os, c.prefix, std::nullopt);
  const long time2 = c.clock();
  const col::Value nsems = col::get_ipc_sem(c.prefix);
  const col::Value nmsgs = col::get_ipc_msg(c.prefix);
  set_uptime(r, col::uptime(c.prefix, nullptr));
  col::get_mem_size(c.prefix, &r.memory);
  col::get_swap_size(c.prefix, &r.swap);
  col::SarResult sar =
      col::sar(c.os, c.prefix, c.interval, &r.cpu, nullptr, &r.swapping, &r.paging, &r.load);
  v[kNproc] = sar.nprocs;
  v[kCswtch] = sar.cswitch;
  col::netstat(c.os, c.prefix, &r.s.interfaces);
  r.s.filesystems_listed =
      col::df(c.os, c.prefix, &r.s.filesystems, &r.s.not_devices, c.fss);
  const long ipc_window = c.clock() - time2;
  const col::Value sems2 = col::get_ipc_sem(c.prefix);
  const col::Value msgs2 = col::get_ipc_msg(c.prefix);
  const long io_window = c.clock() - time1;
  const col::IoPair second_io = col::iostat(c.os, c.prefix, std::nullopt);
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
  if (auto x = io_rate(first_io.read, second_io.read)) r.io["read"] = *x;
  if (auto x = io_rate(first_io.write, second_io.write)) r.io["write"] = *x;
}

struct OsSampler {
  Os os;
  void (*sample)(const Sampling&, Readings&);
};
constexpr OsSampler kSamplers[] = {
    {Os::kUnixware, sample_unixware},
    {Os::kSolaris, sample_solaris},
    {Os::kAix, sample_aix},
    {Os::kLinux, sample_linux},
};

// The values that the collectors leave in maps, by key.
struct MapValue {
  UnixValue value;
  col::Map Readings::*map;
  const char* key;
};
constexpr MapValue kMapValues[] = {
    {kLoadAvg1, &Readings::load, "m1"},      {kLoadAvg5, &Readings::load, "m5"},
    {kCpuUser, &Readings::cpu, "user"},      {kCpuSys, &Readings::cpu, "system"},
    {kCpuWio, &Readings::cpu, "wio"},        {kCpuIdle, &Readings::cpu, "idle"},
    {kMemTotal, &Readings::memory, "total"}, {kMemFree, &Readings::memory, "free"},
    {kSwapTotal, &Readings::swap, "total"},  {kSwapFree, &Readings::swap, "free"},
    {kIoRead, &Readings::io, "read"},        {kIoWrite, &Readings::io, "write"},
    {kPageIn, &Readings::paging, "in"},      {kPageOut, &Readings::paging, "out"},
    {kSwapIn, &Readings::swapping, "in"},    {kSwapOut, &Readings::swapping, "out"},
};

}  // namespace

std::optional<UnixSample> collect_unix_sample(const OsType& os, const RemotePrefix& prefix,
                                              int interval, const Clock& clock_in,
                                              const std::string& host,
                                              const std::vector<std::string>* env,
                                              const std::vector<std::string>& fss) {
  const OsSampler* sampler = nullptr;
  for (const auto& s : kSamplers)
    if (os == s.os) sampler = &s;
  if (!sampler) return std::nullopt;
  const Clock clock = clock_in ? clock_in : Clock(real_clock);
  col::begin_host(host, env);
  Readings r;
  sampler->sample(Sampling{os, prefix, interval, clock, fss}, r);
  for (const auto& m : kMapValues) r.s.values[m.value] = get(r.*m.map, m.key);
  return std::move(r.s);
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
      logmessage(std::string("WARNING: value of ") + kUnixValues[i].name + " '" + quoted(*v) +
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

std::string append_unix_record(const std::string& csvfile, const UnixSample& s, long t,
                               FilesAhead& judged) {
  std::string rec = format_unix_record(s, t);
  // A month file that could not be made whole takes nothing.
  if (csvfile.empty()) return rec;
  // A record behind the newest stored one would stand out of order. The
  // host's RRD files tell when that was, by the verdict that their store
  // follows too.
  const std::string none = "no record written to " + csvfile;
  const std::string behind =
      clock_behind_month_file(csvfile, judged, judged.refuses() ? none + " or to an RRD file" : none);
  if (!behind.empty()) {
    logmessage(behind);
    return rec;
  }
  // One write, so that a concurrent reader never sees half a record. A
  // record the file did not take still goes into the RRD files: they are
  // a fixed size and take it on a full disk.
  std::string err = append_csv_line(csvfile, rec + "\n");
  if (!err.empty()) logmessage("ERROR: " + err);
  return rec;
}

std::string unix_stats(const HostSettings& host, const std::string& month_file,
                       const std::string& interval,
                       const std::string& rcmd, const Clock& clock,
                       const std::vector<std::string>* env, int dir_fd, FilesAhead& judged) {
  if (!host.ostype.supported()) {
    logmessage("ERROR: unix_stats(): unsupported OS '" + host.ostype.word() + "'");
    return "";
  }
  PrefixOutcome prefix = remote_prefix(rcmd, host.remuser, host.name, host.remenv, nullptr);
  if (!prefix.ok()) {
    logmessage("ERROR: host " + quoted(host.name) + " skipped: " + prefix.error);
    return "";
  }
  std::optional<UnixSample> s = collect_unix_sample(host.ostype, prefix.prefix,
                                                    interval_seconds(interval), clock, host.name, env,
                                                    host.fss.items);
  warn_unlisted_filesystems(host, *s);
  // The record's time marks the end of the sampling.
  long t = clock ? clock() : real_clock();
  if (month_file.empty()) return format_unix_record(*s, t);
  judged = files_ahead_of(dir_fd, dir_of(month_file),
                          unix_target_table(host.ifs.items, host.fss.items).targets, t);
  return append_unix_record(month_file, *s, t, judged);
}

}  // namespace tq
