#include "show/registry.h"

#include <cctype>

#include "common/names.h"
#include "common/text.h"

namespace tq::show {

namespace {

struct Row {
  const char* key;
  const char* title;
  const char* pagetop;
  const char* options;
  const char* unscaled;
  bool multi;
  long long maxbytes, maxbytes1, maxbytes2, kilo;  // -1: absent
  const char* ylegend;
  const char* shortlegend;
  const char* legendi;
  const char* legendo;
  const char* legend1;
  const char* legend2;
  const char* format;
};

// Fixed host rows first (21), then the database rows (43).
constexpr Row kRows[] = {
// host rows
    {"_info", "UNIX host status report", nullptr, nullptr, nullptr, false, -1, -1, -1, -1,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"_ulist", "UNIX user list", nullptr, nullptr, nullptr, false, -1, -1, -1, -1,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"_ps", "UNIX process list", nullptr, nullptr, nullptr, false, -1, -1, -1, -1,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"uptime", "system uptime", "Server uptime", "gauge,integer,time,noi,single_value", nullptr, false, 450000000LL, -1, -1, -1,
     "uptime", "", nullptr, ":", nullptr, "server uptime", nullptr},
    {"users", "logged users", "Number of logged UNIX users", "gauge,integer,noi,thicko,single_value,no_yscaling", nullptr, false, 5000LL, -1, -1, -1,
     "UNIX users", "users", nullptr, ":", nullptr, "number of users logged", nullptr},
    {"load", "server load averages", "Server load averages", "gauge,areai,thino", nullptr, false, 256LL, -1, -1, -1,
     "load averages", "", "5-min:", "1-min:", "5 minute load average", "1 minute load average", "%.2f"},
    {"cpu", "CPU utilization", "CPU utilization: system, user, wait i/o", "gauge,maxo,units", "dwmy", true, 100LL, -1, -1, -1,
     "CPU, %", "%", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"cpuusr", "CPU utilization, %usr", "CPU utilization, %user", "gauge,areai,maxo,thino,units", "dwmy", false, 100LL, -1, -1, -1,
     "CPU, % usr", "%", "usr:", "total:", "usr", "total", nullptr},
    {"cpusys", "CPU utilization, %sys", "CPU utilization, %system", "gauge,areai,maxo,thino,units", "dwmy", false, 100LL, -1, -1, -1,
     "CPU, % sys", "%", "sys:", "total:", "sys", "total", nullptr},
    {"cpuwio", "CPU utilization, %wio", "CPU utilization, %i/o wait", "gauge,areai,maxo,thino,units", "dwmy", false, 100LL, -1, -1, -1,
     "CPU, % wio", "%", "wio:", "total:", "wio", "total", nullptr},
    {"memory", "server memory", "Server memory utilization", "gauge,areai,thicko,units", nullptr, false, 2000000000000LL, -1, -1, 1024LL,
     "memory", "", "used:", "total:", "used memory", "total server memory available", nullptr},
    {"swap", "swap space", "Disk swap space utilization", "gauge,areai,thicko,units", nullptr, false, 4000000000000LL, -1, -1, 1024LL,
     "swap space", "", "used:", "total:", "used disk swap space", "total swap space size", nullptr},
    {"io", "system i/o", "System input/output activity", "gauge,thicki,thicko", nullptr, false, 50000LL, -1, -1, -1,
     "system I/O", "blk/s", "read:", "write:", "data read", "data written", nullptr},
    {"paging", "system paging", "System paging activity", "gauge", nullptr, false, 50000LL, -1, -1, -1,
     "paging", "pg/s", "In:", "Out:", "paged in", "paged out", nullptr},
    {"swapping", "system swapping", "System swapping activity", "gauge", nullptr, false, 50000LL, -1, -1, -1,
     "swapping", "pg/s", "In:", "Out:", "swapped in", "swapped out", nullptr},
    {"process", "number of processes", "Number of UNIX processes running in the system", "gauge,integer,noi,single_value,no_yscaling", nullptr, false, 10000LL, -1, -1, -1,
     "processes", "procs", nullptr, ":", nullptr, "number of UNIX processes", nullptr},
    {"cswitch", "switching activity", "System switching activity", "gauge,noi,single_value", nullptr, false, 10000LL, -1, -1, -1,
     "context switches", "csw/s", nullptr, ":", nullptr, "system switching activity", nullptr},
    {"semaphore", "semaphores operations activity", "OS kernel semaphores operations activity", "gauge,noi,single_value", nullptr, false, 1000LL, -1, -1, -1,
     "semaphores", "sema/s", nullptr, ":", nullptr, "semaphores operations activity", nullptr},
    {"message", "message queues activity", "OS kernel message queues activity", "gauge,noi,single_value", nullptr, false, 1000LL, -1, -1, -1,
     "message queues", "msg/s", nullptr, ":", nullptr, "message queues activity", nullptr},
    {"network", "network traffic, summary", "Summary of network traffic", "areai", nullptr, false, 10000000LL, -1, -1, -1,
     "network traffic", "pkt/s", "Rx:", "Tx:", "incoming traffic", "outgoing traffic", nullptr},
    {"neterrs", "network errors, summary", "Summary of network errors", "gauge,integer,areai", nullptr, false, 10000000LL, -1, -1, -1,
     "network errors", "errs", "In:", "Out:", "incoming errors", "outgoing errors", nullptr},
// db rows
    {"_dbinfo", "PROGRESS database status report", nullptr, nullptr, nullptr, false, -1, -1, -1, -1,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"_dbulist", "PROGRESS database user list", nullptr, nullptr, nullptr, false, -1, -1, -1, -1,
     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {"dbuptime", "database uptime", "Database uptime", "gauge,integer,time,noi,single_value", nullptr, false, 450000000LL, -1, -1, -1,
     "uptime", "", nullptr, ":", nullptr, "database uptime", nullptr},
    {"dbconnects", "database connections", "Total number of database connections: SELF, REMC, batch clients", "gauge,integer,no_yscaling", nullptr, true, 60000LL, -1, -1, -1,
     "connects", "", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"dbusers", "database user connections", "Number of database users connected", "gauge,integer,areai,no_yscaling", nullptr, false, 25000LL, -1, -1, -1,
     "user connects", "", "users:", "total:", "db users connected", "total number of db users and batches connected", nullptr},
    {"dbself", "database SELF connections", "Number of self-serving (SELF) database clients connected", "gauge,integer,areai,no_yscaling", nullptr, false, 15000LL, -1, -1, -1,
     "SELF connects", "", "SELF:", "total:", "SELF connected", "total number of db users connected", nullptr},
    {"dbremc", "database REMC connections", "Number of remote (REMC) database clients connected", "gauge,integer,areai,no_yscaling", nullptr, false, 15000LL, -1, -1, -1,
     "REMC connects", "", "REMC:", "total:", "REMC connected", "total number of db users connected", nullptr},
    {"dbserver", "database SERV connections", "Number of database servers (SERV) connected", "gauge,integer,areai", nullptr, false, 5000LL, -1, -1, -1,
     "servers", "", "SERV:", "REMC:", "SERV connected", "REMC connected", nullptr},
    {"dbsize", "database size", "Database data files size", "gauge,integer,areai,thicko,units", nullptr, false, 100100000000000LL, -1, -1, 1024LL,
     "database size", "", "used:", "size:", "used db space", "total db size", nullptr},
    {"bisize", "database BI size", "Database BI files size", "gauge,integer,noi,areao,single_value,units", nullptr, false, 40400000000000LL, -1, -1, 1024LL,
     "BI size", "", nullptr, "size:", nullptr, "BI size", nullptr},
    {"aisize", "database AI size", "Database AI files size", "gauge,integer,noi,areao,single_value,units", nullptr, false, 20200000000000LL, -1, -1, 1024LL,
     "AI size", "", nullptr, "size:", nullptr, "AI size", nullptr},
    {"aiextnum", "AI extent generation", "Generation number of the current AI extent", "gauge,integer,noi,single_value", nullptr, false, 65536LL, -1, -1, -1,
     "AI extent no.", "", nullptr, "gen#:", nullptr, "AI extent generation number", nullptr},
    {"cachehits", "database cache hits", "Database cache (buffer pool) hit ratio", "gauge,thicko,maxi,maxo,units", "dwmy", false, 100LL, -1, -1, -1,
     "%cache hits", "%", "hits:", "HITS:", "%db cache hits (momentary values)", "%db cache hits (cumulative values)", nullptr},
    {"cachebufs", "database cache utilization", "Database cache (buffer pool) utilization", "gauge,integer,areai", nullptr, false, 262144LL, -1, -1, -1,
     "db buffer pool", "", "used:", "pool:", "used db cache buffers", "db buffer pool size", nullptr},
    {"dbio", "database I/O summary", "Summary of database input/output activity", "gauge,thicki,thicko", nullptr, false, -1, 1500000LL, 500000LL, -1,
     "I/O summary", "blk/s", "read:", "write:", "db blocks read", "db blocks written", nullptr},
    {"dataio", "database data blocks I/O", "Database data blocks input/output activity", "gauge,thicki,thicko", nullptr, false, -1, 1500000LL, 500000LL, -1,
     "data I/O", "blk/s", "read:", "write:", "data blocks read", "data blocks written", nullptr},
    {"indexio", "database index blocks I/O", "Database index blocks input/output activity", "gauge,thicki,thicko", nullptr, false, -1, 1500000LL, 500000LL, -1,
     "index I/O", "blk/s", "read:", "write:", "index blocks read", "index blocks written", nullptr},
    {"dbread", "database read", "Database data/index blocks read activity", "gauge,areai,areao", nullptr, false, 1500000LL, -1, -1, -1,
     "read", "blk/s", "data:", "index:", "data blocks read", "index blocks read", nullptr},
    {"dbwrite", "database write", "Database data/index blocks write activity", "gauge,areai,areao", nullptr, false, 500000LL, -1, -1, -1,
     "write", "blk/s", "data:", "index:", "data blocks written", "index blocks written", nullptr},
    {"biio", "database BI I/O", "Database BI input/output activity", "gauge,thicki,thicko", nullptr, false, -1, 1500000LL, 500000LL, -1,
     "BI I/O", "blk/s", "read:", "write:", "BI blocks read", "BI blocks written", nullptr},
    {"aiio", "database AI write", "Database AI write activity", "gauge,noi,thicko,single_value", nullptr, false, 500000LL, -1, -1, -1,
     "AI write", "blk/s", nullptr, ":", nullptr, "AI blocks written", nullptr},
    {"writers", "PROGRESS database writers utilization", "Utilization of PROGRESS Database Writers", "gauge,maxo,units", "dwmy", true, 250LL, -1, -1, -1,
     "PROGRESS writers", "%", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"napw", "number of APWs running", "Number of PROGRESS Asynchronous Page Writers running", "gauge,integer,noi,thicko,single_value", nullptr, false, 150LL, -1, -1, -1,
     "APW", "", nullptr, ":", nullptr, "PROGRESS APW", nullptr},
    {"apw", "APW utilization", "Utilization of PROGRESS Asynchronous Page Writers", "gauge,noi,maxo,units", "dwmy", false, 100LL, -1, -1, -1,
     "%APW writes", "%", nullptr, "write:", nullptr, "%db writes performed by APW", nullptr},
    {"nbiw", "BIW activity", "PROGRESS Before Image Writer activity (On/Off)", "gauge,integer,noi,thicko,single_value", "dwmy", false, 2LL, -1, -1, -1,
     "BIW", "", nullptr, ":", nullptr, "PROGRESS BIW", nullptr},
    {"biw", "BIW utilization", "Utilization of PROGRESS Before Image Writer", "gauge,noi,maxo,units", "dwmy", false, 100LL, -1, -1, -1,
     "%BIW writes", "%", nullptr, "write:", nullptr, "%BI writes performed by BIW", nullptr},
    {"naiw", "AIW activity", "PROGRESS After Image Writer activity (On/Off)", "gauge,integer,noi,thicko,single_value", "dwmy", false, 2LL, -1, -1, -1,
     "AIW", "", nullptr, ":", nullptr, "PROGRESS AIW", nullptr},
    {"aiw", "AIW utilization", "Utilization of PROGRESS After Image Writer", "gauge,noi,maxo,units", "dwmy", false, 100LL, -1, -1, -1,
     "%AIW writes", "%", nullptr, "write:", nullptr, "%AI writes performed by AIW", nullptr},
    {"activity", "transactional activity", "Database transactional activity", "gauge,thicki,thicko", nullptr, false, -1, 200000LL, 100000LL, -1,
     "transactions", "tr/s", "commit:", "undone:", "transactions committed, per sec", "undone, per sec", nullptr},
    {"recs", "database record access rates", "Summary of database record access rates:<br> Create, Read, Update, Delete", "gauge", nullptr, true, 8000000LL, -1, -1, -1,
     "record access", "rec/s", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"recr", "record reading access rate", "Database record reading rate", "gauge,noi,single_value", nullptr, false, 5000000LL, -1, -1, -1,
     "records read", "rec/s", nullptr, ":", nullptr, "record read, per sec", nullptr},
    {"recc", "record creation rate", "Database record creation rate", "gauge,noi,single_value", nullptr, false, 1000000LL, -1, -1, -1,
     "records created", "rec/s", nullptr, ":", nullptr, "records created, per sec", nullptr},
    {"recu", "record updating rate", "Database record updating rate", "gauge,noi,single_value", nullptr, false, 1000000LL, -1, -1, -1,
     "records updated", "rec/s", nullptr, ":", nullptr, "records updated, per sec", nullptr},
    {"recd", "record deletion rate", "Database record deletion rate", "gauge,noi,single_value", nullptr, false, 1000000LL, -1, -1, -1,
     "records deleted", "rec/s", nullptr, ":", nullptr, "records deleted, per sec", nullptr},
    {"indexs", "database index access rates", "Summary of database index access rates:<br> Create, Delete, Find", "gauge", nullptr, true, 2000000LL, -1, -1, -1,
     "index access", "idx/s", nullptr, nullptr, nullptr, nullptr, nullptr},
    {"indexc", "index creation rate", "Database index creation rate", "gauge,noi,single_value", nullptr, false, 500000LL, -1, -1, -1,
     "indexes created", "idx/s", nullptr, ":", nullptr, "indexes created, per sec", nullptr},
    {"indexf", "index finding rate", "Database index finding rate", "gauge,noi,single_value", nullptr, false, 1000000LL, -1, -1, -1,
     "indexes found", "idx/s", nullptr, ":", nullptr, "indexes found, per sec", nullptr},
    {"indexd", "index deletion rate", "Datebase index deletion rate", "gauge,noi,single_value", nullptr, false, 500000LL, -1, -1, -1,
     "indexes deleted", "idx/s", nullptr, ":", nullptr, "indexes deleted, per sec", nullptr},
    {"checkpoint", "database checkpoints statistics", "Database checkpoints - number of dirty and flushed blocks", "gauge,integer,thicki,thicko", nullptr, false, 5000000LL, -1, -1, -1,
     "checkpoints", "blk", "flushed:", "dirty:", "db blocks flushed", "dirty db blocks", nullptr},
    {"locktable", "locking table utilization", "Database locking table utilization", "gauge,integer,areai", nullptr, false, 1000000LL, -1, -1, -1,
     "locks used", "lk", "used:", "size:", "locks in use", "db locking table size", nullptr},
    {"biwait", "waits for BI buffers", "Waits for database BI buffers, per minute", "perminute,thicki,thicko", nullptr, false, 1000000LL, -1, -1, -1,
     "BI bufs waits", "wt/m", "busy:", "empty:", "waits for busy BI buffers, per min", "waits for empty BI buffers, per min", nullptr},
    {"aiwait", "waits for AI buffers", "Waits for database AI buffers, per minute", "perminute,areai", nullptr, false, 1000000LL, -1, -1, -1,
     "AI bufs waits", "wt/m", "busy:", "total:", "waits for busy AI buffers, per min", "waits for total AI buffers, per min", nullptr},
    {"recwait", "waits for locked db records", "Waits for locked database records, per minute", "perminute,noi,thicko,single_value", nullptr, false, 1000000LL, -1, -1, -1,
     "locked rec waits", "wt/m", nullptr, ":", nullptr, "waits for locked database records, per min", nullptr},
};

constexpr std::size_t kHostRows = 21;
constexpr std::size_t kDbRows = 43;
static_assert(sizeof kRows / sizeof kRows[0] == kHostRows + kDbRows);

std::string str(const char* s) { return s ? s : ""; }
std::optional<long long> num(long long v) {
  return v < 0 ? std::nullopt : std::optional<long long>(v);
}

PageRecord to_record(const Row& r) {
  PageRecord p;
  p.title = str(r.title);
  // The fixed rows' headings are the program's own markup.
  p.pagetop = Html::trusted(str(r.pagetop));
  p.options = str(r.options);
  p.unscaled = str(r.unscaled);
  p.multi_rrd = r.multi;
  p.maxbytes = num(r.maxbytes);
  p.maxbytes1 = num(r.maxbytes1);
  p.maxbytes2 = num(r.maxbytes2);
  p.kilo = num(r.kilo);
  p.ylegend = str(r.ylegend);
  p.shortlegend = str(r.shortlegend);
  p.legendi = str(r.legendi);
  p.legendo = str(r.legendo);
  p.legend1 = str(r.legend1);
  p.legend2 = str(r.legend2);
  p.format = str(r.format);
  return p;
}

PageRecord interface_traffic(const std::string& n) {
  PageRecord p;
  p.title = "network traffic on " + n;
  p.pagetop = Html("Traffic on the network interface <b>") + html_text(n) + "</b>";
  p.options = "areai";
  p.maxbytes = 10000000;
  p.ylegend = "traffic on " + n;
  p.shortlegend = "pkt/s";
  p.legendi = "Rx:";
  p.legendo = "Tx:";
  p.legend1 = "received on " + n;
  p.legend2 = "transmitted on " + n;
  return p;
}

PageRecord interface_errors(const std::string& n) {
  PageRecord p;
  p.title = "network errors on " + n;
  p.pagetop = Html("Errors on the network interface <b>") + html_text(n) + "</b>";
  p.options = "gauge,integer,areai";
  p.maxbytes = 10000000;
  p.ylegend = "errors on " + n;
  p.shortlegend = "errs";
  p.legendi = "In:";
  p.legendo = "Out:";
  p.legend1 = "incoming errors on " + n;
  p.legend2 = "outgoing errors on " + n;
  return p;
}

PageRecord fs_space(const std::string& m) {
  PageRecord p;
  p.title = "space on " + m;
  p.pagetop = Html(" &nbsp; <b>") + html_text(m) + "</b> filesystem space utilization";
  p.options = "gauge,areai,thicko";
  p.format = "%.2f";
  p.maxbytes = 2200000000000LL;
  p.kilo = 1024;
  p.ylegend = m + " space";
  p.legendi = "used:";
  p.legendo = "size:";
  p.legend1 = "used space";
  p.legend2 = "filesystem size";
  return p;
}

PageRecord fs_inodes(const std::string& m) {
  PageRecord p;
  p.title = "inodes on " + m;
  p.pagetop = Html(" &nbsp; <b>") + html_text(m) + "</b> filesystem inodes utilization";
  p.options = "gauge,integer,areai,thicko";
  p.maxbytes = 100000000000LL;
  p.ylegend = m + " inodes";
  p.legendi = "used:";
  p.legendo = "total:";
  p.legend1 = "used inodes";
  p.legend2 = "total number of inodes";
  return p;
}

// Interfaces and mount points as the gatherer forms its targets from them.
std::vector<std::string> interfaces(const Config& ini, const std::string& host) {
  std::vector<std::string> out;
  for (auto& n : split_list(ini.joined(host, "ifs")))
    if (valid_interface(n)) out.push_back(n);
  return out;
}

std::vector<std::string> mounts(const Config& ini, const std::string& host) {
  std::vector<std::string> out;
  for (auto& m : split_list(ini.joined(host, "fss")))
    if (valid_mount(m)) out.push_back(m);
  return out;
}

void apply_os_units(const Config& ini, const std::string& host, const std::string& key,
                    PageRecord& p) {
  std::string os = ascii_lower(ini.get(host, "ostype"));
  if (os == "linux" && key == "paging") p.shortlegend = "blk/s";
  if (os == "solaris" && key == "swapping") p.shortlegend = "blk/s";
  if (os == "aix" && key == "io") p.shortlegend = "KB/s";
}

}  // namespace

std::vector<std::string> host_interfaces(const Config& ini, const std::string& host) {
  return interfaces(ini, host);
}

std::vector<std::string> host_mounts(const Config& ini, const std::string& host) {
  return mounts(ini, host);
}

bool PageRecord::has_option(std::string_view word) const {
  std::string_view o = options;
  while (true) {
    auto c = o.find(',');
    if (o.substr(0, c) == word) return true;
    if (c == std::string_view::npos) return false;
    o.remove_prefix(c + 1);
  }
}

std::optional<PageRecord> host_page_parameters(const Config& ini, const std::string& host,
                                               const std::string& page) {
  if (!clean_text(page)) return std::nullopt;
  for (std::size_t i = 0; i < kHostRows; ++i) {
    if (page == kRows[i].key) {
      PageRecord p = to_record(kRows[i]);
      apply_os_units(ini, host, page, p);
      return p;
    }
  }
  std::optional<PageRecord> found;
  for (const auto& n : interfaces(ini, host)) {
    if (page == "if_" + n) found = interface_traffic(n);
    if (page == "iferr_" + n) found = interface_errors(n);
  }
  for (const auto& m : mounts(ini, host)) {
    std::string part = mount_to_target_part(m);
    if (page == "fs" + part) found = fs_space(m);
    if (page == "in" + part) found = fs_inodes(m);
  }
  return found;
}

std::vector<std::string> host_page_keys(const Config& ini, const std::string& host) {
  std::vector<std::string> keys;
  for (std::size_t i = 0; i < kHostRows; ++i) keys.push_back(kRows[i].key);
  for (const auto& n : interfaces(ini, host)) {
    keys.push_back("if_" + n);
    keys.push_back("iferr_" + n);
  }
  for (const auto& m : mounts(ini, host)) {
    keys.push_back("fs" + mount_to_target_part(m));
    keys.push_back("in" + mount_to_target_part(m));
  }
  return keys;
}

std::optional<PageRecord> db_page_parameters(const std::string& page) {
  for (std::size_t i = kHostRows; i < kHostRows + kDbRows; ++i)
    if (page == kRows[i].key) return to_record(kRows[i]);
  return std::nullopt;
}

std::vector<std::string> db_page_keys() {
  std::vector<std::string> keys;
  for (std::size_t i = kHostRows; i < kHostRows + kDbRows; ++i) keys.push_back(kRows[i].key);
  return keys;
}

std::vector<std::string> combined_files(const std::string& page) {
  if (page == "cpu") return {"cpusys", "cpuusr", "cpuwio"};
  if (page == "dbconnects") return {"dbself", "dbremc", "dbusers"};
  if (page == "writers") return {"apw", "biw", "aiw"};
  if (page == "recs") return {"recc", "recr", "recu", "recd"};
  if (page == "indexs") return {"indexc", "indexf", "indexd"};
  return {};
}

}  // namespace tq::show
