/*
 * Answers how a graph page is to look: title, heading, option words, limits and legends for a page
 * key. Two fixed tables hold the host pages and the database pages; to_record turns a row into a
 * PageRecord, and for a database page db_record then adds maxima and options from the store table.
 * Pages for network interfaces and filesystems have no row and are built from the names in the
 * host's settings. The functions that list keys form them in the same way as the lookups compare
 * them, so a change to one side has to be made on the other. No state is kept between calls.
 */
#include "show/registry.h"

#include <cctype>
#include <iterator>

#include "common/config/names.h"
#include "common/store/dbtargets.h"
#include "common/text/table_text.h"
#include "common/text/text.h"
#include "show/graphs/combined.h"
#include "show/viewer.h"

namespace tq::show {

namespace {

// One page of a registry; what a row leaves out is empty or absent. The
// text is held in the rows (common/text/table_text.h).
struct Row {
  // Compared whole with the page asked for. The lookups stop at the first row that matches, so a
  // key has to stand once in its table. The same key is given to combined::find to learn whether
  // the page is a combined one.
  TableText<15> key;
  TableText<47> title;
  // Goes into the page as markup, unlike the title: a row may hold a line-break tag, as recs and
  // indexs do, and a literal ampersand or angle bracket has to be written as an entity.
  TableText<79> pagetop = {};
  // Words parted by commas with no blanks, because has_option compares each word exactly. For a
  // stored database target these are only the extra words; db_record puts the store's own in
  // front.
  TableText<55> options = {};
  TableText<7> unscaled = {};
  // Absent and zero are different here: db_record takes the maxima from the store only when all
  // three are absent, so a zero written in a row would hold them back. No row in the two tables
  // sets maxbytes1 or maxbytes2.
  std::optional<long long> maxbytes = {}, maxbytes1 = {}, maxbytes2 = {}, kilo = {};
  TableText<23> ylegend = {};
  // For a host page this is the usual unit, which apply_os_units may replace on one OS type.
  TableText<7> shortlegend = {};
  // Rows with the option word noi leave legendi and legend1 empty and fill legendo and legend2
  // alone. Among the rows that have options, cpu, dbconnects, writers, recs and indexs leave all
  // four empty.
  TableText<15> legendi = {};
  TableText<15> legendo = {};
  TableText<47> legend1 = {};
  TableText<55> legend2 = {};
  // Only the load row sets it; in the other rows it stays empty and is passed on empty.
  TableText<7> format = {};
};

// The fixed host rows.
constexpr Row kHostRows[] = {
    {.key = "_info", .title = "UNIX host status report"},
    {.key = "_ulist", .title = "UNIX user list"},
    {.key = "_ps", .title = "UNIX process list"},
    {.key = "uptime", .title = "system uptime", .pagetop = "Server uptime",
     .options = "gauge,integer,time,noi,single_value", .maxbytes = 450000000, .ylegend = "uptime",
     .legendo = ":", .legend2 = "server uptime"},
    {.key = "users", .title = "logged users", .pagetop = "Number of logged UNIX users",
     .options = "gauge,integer,noi,thicko,single_value,no_yscaling", .maxbytes = 5000,
     .ylegend = "UNIX users", .shortlegend = "users", .legendo = ":",
     .legend2 = "number of users logged"},
    {.key = "load", .title = "server load averages", .pagetop = "Server load averages",
     .options = "gauge,areai,thino", .maxbytes = 256, .ylegend = "load averages",
     .legendi = "5-min:", .legendo = "1-min:", .legend1 = "5 minute load average",
     .legend2 = "1 minute load average", .format = "%.2f"},
    {.key = "cpu", .title = "CPU utilization",
     .pagetop = "CPU utilization: system, user, wait i/o", .options = "gauge,maxo,units",
     .unscaled = "dwmy", .maxbytes = 100, .ylegend = "CPU, %", .shortlegend = "%"},
    {.key = "cpuusr", .title = "CPU utilization, %usr", .pagetop = "CPU utilization, %user",
     .options = "gauge,areai,maxo,thino,units", .unscaled = "dwmy", .maxbytes = 100,
     .ylegend = "CPU, % usr", .shortlegend = "%", .legendi = "usr:", .legendo = "total:",
     .legend1 = "usr", .legend2 = "total"},
    {.key = "cpusys", .title = "CPU utilization, %sys", .pagetop = "CPU utilization, %system",
     .options = "gauge,areai,maxo,thino,units", .unscaled = "dwmy", .maxbytes = 100,
     .ylegend = "CPU, % sys", .shortlegend = "%", .legendi = "sys:", .legendo = "total:",
     .legend1 = "sys", .legend2 = "total"},
    {.key = "cpuwio", .title = "CPU utilization, %wio", .pagetop = "CPU utilization, %i/o wait",
     .options = "gauge,areai,maxo,thino,units", .unscaled = "dwmy", .maxbytes = 100,
     .ylegend = "CPU, % wio", .shortlegend = "%", .legendi = "wio:", .legendo = "total:",
     .legend1 = "wio", .legend2 = "total"},
    {.key = "memory", .title = "server memory", .pagetop = "Server memory utilization",
     .options = "gauge,areai,thicko,units", .maxbytes = 2000000000000, .kilo = 1024,
     .ylegend = "memory", .legendi = "used:", .legendo = "total:", .legend1 = "used memory",
     .legend2 = "total server memory available"},
    {.key = "swap", .title = "swap space", .pagetop = "Disk swap space utilization",
     .options = "gauge,areai,thicko,units", .maxbytes = 4000000000000, .kilo = 1024,
     .ylegend = "swap space", .legendi = "used:", .legendo = "total:",
     .legend1 = "used disk swap space", .legend2 = "total swap space size"},
    {.key = "io", .title = "system i/o", .pagetop = "System input/output activity",
     .options = "gauge,thicki,thicko", .maxbytes = 50000, .ylegend = "system I/O",
     .shortlegend = "blk/s", .legendi = "read:", .legendo = "write:", .legend1 = "data read",
     .legend2 = "data written"},
    {.key = "paging", .title = "system paging", .pagetop = "System paging activity",
     .options = "gauge", .maxbytes = 50000, .ylegend = "paging", .shortlegend = "pg/s",
     .legendi = "In:", .legendo = "Out:", .legend1 = "paged in", .legend2 = "paged out"},
    {.key = "swapping", .title = "system swapping", .pagetop = "System swapping activity",
     .options = "gauge", .maxbytes = 50000, .ylegend = "swapping", .shortlegend = "pg/s",
     .legendi = "In:", .legendo = "Out:", .legend1 = "swapped in", .legend2 = "swapped out"},
    {.key = "process", .title = "number of processes",
     .pagetop = "Number of UNIX processes running in the system",
     .options = "gauge,integer,noi,single_value,no_yscaling", .maxbytes = 10000,
     .ylegend = "processes", .shortlegend = "procs", .legendo = ":",
     .legend2 = "number of UNIX processes"},
    {.key = "cswitch", .title = "switching activity", .pagetop = "System switching activity",
     .options = "gauge,noi,single_value", .maxbytes = 10000, .ylegend = "context switches",
     .shortlegend = "csw/s", .legendo = ":", .legend2 = "system switching activity"},
    {.key = "semaphore", .title = "semaphores operations activity",
     .pagetop = "OS kernel semaphores operations activity", .options = "gauge,noi,single_value",
     .maxbytes = 1000, .ylegend = "semaphores", .shortlegend = "sema/s", .legendo = ":",
     .legend2 = "semaphores operations activity"},
    {.key = "message", .title = "message queues activity",
     .pagetop = "OS kernel message queues activity", .options = "gauge,noi,single_value",
     .maxbytes = 1000, .ylegend = "message queues", .shortlegend = "msg/s", .legendo = ":",
     .legend2 = "message queues activity"},
    {.key = "network", .title = "network traffic, summary",
     .pagetop = "Summary of network traffic", .options = "areai", .maxbytes = 10000000,
     .ylegend = "network traffic", .shortlegend = "pkt/s", .legendi = "Rx:", .legendo = "Tx:",
     .legend1 = "incoming traffic", .legend2 = "outgoing traffic"},
    {.key = "neterrs", .title = "network errors, summary", .pagetop = "Summary of network errors",
     .options = "gauge,integer,areai", .maxbytes = 10000000, .ylegend = "network errors",
     .shortlegend = "errs", .legendi = "In:", .legendo = "Out:", .legend1 = "incoming errors",
     .legend2 = "outgoing errors"},
};

// The database rows. A stored target (common/store/dbtargets.cc) takes its maxima
// and the option words that shape its file from the store table; its row
// gives the words that only shape the page, and no maxima.
constexpr Row kDbRows[] = {
    {.key = "_dbinfo", .title = "PROGRESS database status report"},
    {.key = "_dbulist", .title = "PROGRESS database user list"},
    {.key = "dbuptime", .title = "database uptime", .pagetop = "Database uptime",
     .options = "time,noi", .ylegend = "uptime", .legendo = ":", .legend2 = "database uptime"},
    {.key = "dbconnects", .title = "database connections",
     .pagetop = "Total number of database connections: SELF, REMC, batch clients",
     .options = "gauge,integer,no_yscaling", .maxbytes = 60000,
     .ylegend = "connects"},
    {.key = "dbusers", .title = "database user connections",
     .pagetop = "Number of database users connected", .options = "areai,no_yscaling",
     .ylegend = "user connects", .legendi = "users:", .legendo = "total:",
     .legend1 = "db users connected",
     .legend2 = "total number of db users and batches connected"},
    {.key = "dbself", .title = "database SELF connections",
     .pagetop = "Number of self-serving (SELF) database clients connected",
     .options = "areai,no_yscaling", .ylegend = "SELF connects", .legendi = "SELF:",
     .legendo = "total:", .legend1 = "SELF connected",
     .legend2 = "total number of db users connected"},
    {.key = "dbremc", .title = "database REMC connections",
     .pagetop = "Number of remote (REMC) database clients connected",
     .options = "areai,no_yscaling", .ylegend = "REMC connects", .legendi = "REMC:",
     .legendo = "total:", .legend1 = "REMC connected",
     .legend2 = "total number of db users connected"},
    {.key = "dbserver", .title = "database SERV connections",
     .pagetop = "Number of database servers (SERV) connected", .options = "areai",
     .ylegend = "servers", .legendi = "SERV:", .legendo = "REMC:", .legend1 = "SERV connected",
     .legend2 = "REMC connected"},
    {.key = "dbsize", .title = "database size", .pagetop = "Database data files size",
     .options = "areai,thicko,units", .kilo = 1024, .ylegend = "database size",
     .legendi = "used:", .legendo = "size:", .legend1 = "used db space",
     .legend2 = "total db size"},
    {.key = "bisize", .title = "database BI size", .pagetop = "Database BI files size",
     .options = "noi,areao,units", .kilo = 1024, .ylegend = "BI size", .legendo = "size:",
     .legend2 = "BI size"},
    {.key = "aisize", .title = "database AI size", .pagetop = "Database AI files size",
     .options = "noi,areao,units", .kilo = 1024, .ylegend = "AI size", .legendo = "size:",
     .legend2 = "AI size"},
    {.key = "aiextnum", .title = "AI extent generation",
     .pagetop = "Generation number of the current AI extent", .options = "noi",
     .ylegend = "AI extent no.", .legendo = "gen#:", .legend2 = "AI extent generation number"},
    {.key = "cachehits", .title = "database cache hits",
     .pagetop = "Database cache (buffer pool) hit ratio", .options = "thicko,maxi,maxo,units",
     .unscaled = "dwmy", .ylegend = "%cache hits", .shortlegend = "%", .legendi = "hits:",
     .legendo = "HITS:", .legend1 = "%db cache hits (momentary values)",
     .legend2 = "%db cache hits (cumulative values)"},
    {.key = "cachebufs", .title = "database cache utilization",
     .pagetop = "Database cache (buffer pool) utilization", .options = "areai",
     .ylegend = "db buffer pool", .legendi = "used:", .legendo = "pool:",
     .legend1 = "used db cache buffers", .legend2 = "db buffer pool size"},
    {.key = "dbio", .title = "database I/O summary",
     .pagetop = "Summary of database input/output activity", .options = "thicki,thicko",
     .ylegend = "I/O summary", .shortlegend = "blk/s", .legendi = "read:", .legendo = "write:",
     .legend1 = "db blocks read", .legend2 = "db blocks written"},
    {.key = "dataio", .title = "database data blocks I/O",
     .pagetop = "Database data blocks input/output activity", .options = "thicki,thicko",
     .ylegend = "data I/O", .shortlegend = "blk/s", .legendi = "read:", .legendo = "write:",
     .legend1 = "data blocks read", .legend2 = "data blocks written"},
    {.key = "indexio", .title = "database index blocks I/O",
     .pagetop = "Database index blocks input/output activity", .options = "thicki,thicko",
     .ylegend = "index I/O", .shortlegend = "blk/s", .legendi = "read:", .legendo = "write:",
     .legend1 = "index blocks read", .legend2 = "index blocks written"},
    {.key = "dbread", .title = "database read",
     .pagetop = "Database data/index blocks read activity", .options = "areai,areao",
     .ylegend = "read", .shortlegend = "blk/s", .legendi = "data:", .legendo = "index:",
     .legend1 = "data blocks read", .legend2 = "index blocks read"},
    {.key = "dbwrite", .title = "database write",
     .pagetop = "Database data/index blocks write activity", .options = "areai,areao",
     .ylegend = "write", .shortlegend = "blk/s", .legendi = "data:", .legendo = "index:",
     .legend1 = "data blocks written", .legend2 = "index blocks written"},
    {.key = "biio", .title = "database BI I/O", .pagetop = "Database BI input/output activity",
     .options = "thicki,thicko", .ylegend = "BI I/O", .shortlegend = "blk/s", .legendi = "read:",
     .legendo = "write:", .legend1 = "BI blocks read", .legend2 = "BI blocks written"},
    {.key = "aiio", .title = "database AI write", .pagetop = "Database AI write activity",
     .options = "noi,thicko", .ylegend = "AI write", .shortlegend = "blk/s", .legendo = ":",
     .legend2 = "AI blocks written"},
    {.key = "writers", .title = "PROGRESS database writers utilization",
     .pagetop = "Utilization of PROGRESS Database Writers", .options = "gauge,maxo,units",
     .unscaled = "dwmy", .maxbytes = 250, .ylegend = "PROGRESS writers",
     .shortlegend = "%"},
    {.key = "napw", .title = "number of APWs running",
     .pagetop = "Number of PROGRESS Asynchronous Page Writers running", .options = "noi,thicko",
     .ylegend = "APW", .legendo = ":", .legend2 = "PROGRESS APW"},
    {.key = "apw", .title = "APW utilization",
     .pagetop = "Utilization of PROGRESS Asynchronous Page Writers", .options = "noi,maxo,units",
     .unscaled = "dwmy", .ylegend = "%APW writes", .shortlegend = "%", .legendo = "write:",
     .legend2 = "%db writes performed by APW"},
    {.key = "nbiw", .title = "BIW activity",
     .pagetop = "PROGRESS Before Image Writer activity (On/Off)", .options = "noi,thicko",
     .unscaled = "dwmy", .ylegend = "BIW", .legendo = ":", .legend2 = "PROGRESS BIW"},
    {.key = "biw", .title = "BIW utilization",
     .pagetop = "Utilization of PROGRESS Before Image Writer", .options = "noi,maxo,units",
     .unscaled = "dwmy", .ylegend = "%BIW writes", .shortlegend = "%", .legendo = "write:",
     .legend2 = "%BI writes performed by BIW"},
    {.key = "naiw", .title = "AIW activity",
     .pagetop = "PROGRESS After Image Writer activity (On/Off)", .options = "noi,thicko",
     .unscaled = "dwmy", .ylegend = "AIW", .legendo = ":", .legend2 = "PROGRESS AIW"},
    {.key = "aiw", .title = "AIW utilization",
     .pagetop = "Utilization of PROGRESS After Image Writer", .options = "noi,maxo,units",
     .unscaled = "dwmy", .ylegend = "%AIW writes", .shortlegend = "%", .legendo = "write:",
     .legend2 = "%AI writes performed by AIW"},
    {.key = "activity", .title = "transactional activity",
     .pagetop = "Database transactional activity", .options = "thicki,thicko",
     .ylegend = "transactions", .shortlegend = "tr/s", .legendi = "commit:", .legendo = "undone:",
     .legend1 = "transactions committed, per sec", .legend2 = "undone, per sec"},
    {.key = "recs", .title = "database record access rates",
     .pagetop = "Summary of database record access rates:<br> Create, Read, Update, Delete",
     .options = "gauge", .maxbytes = 8000000, .ylegend = "record access",
     .shortlegend = "rec/s"},
    {.key = "recr", .title = "record reading access rate",
     .pagetop = "Database record reading rate", .options = "noi", .ylegend = "records read",
     .shortlegend = "rec/s", .legendo = ":", .legend2 = "record read, per sec"},
    {.key = "recc", .title = "record creation rate", .pagetop = "Database record creation rate",
     .options = "noi", .ylegend = "records created", .shortlegend = "rec/s", .legendo = ":",
     .legend2 = "records created, per sec"},
    {.key = "recu", .title = "record updating rate", .pagetop = "Database record updating rate",
     .options = "noi", .ylegend = "records updated", .shortlegend = "rec/s", .legendo = ":",
     .legend2 = "records updated, per sec"},
    {.key = "recd", .title = "record deletion rate", .pagetop = "Database record deletion rate",
     .options = "noi", .ylegend = "records deleted", .shortlegend = "rec/s", .legendo = ":",
     .legend2 = "records deleted, per sec"},
    {.key = "indexs", .title = "database index access rates",
     .pagetop = "Summary of database index access rates:<br> Create, Delete, Find",
     .options = "gauge", .maxbytes = 2000000, .ylegend = "index access",
     .shortlegend = "idx/s"},
    {.key = "indexc", .title = "index creation rate", .pagetop = "Database index creation rate",
     .options = "noi", .ylegend = "indexes created", .shortlegend = "idx/s", .legendo = ":",
     .legend2 = "indexes created, per sec"},
    {.key = "indexf", .title = "index finding rate", .pagetop = "Database index finding rate",
     .options = "noi", .ylegend = "indexes found", .shortlegend = "idx/s", .legendo = ":",
     .legend2 = "indexes found, per sec"},
    {.key = "indexd", .title = "index deletion rate", .pagetop = "Datebase index deletion rate",
     .options = "noi", .ylegend = "indexes deleted", .shortlegend = "idx/s", .legendo = ":",
     .legend2 = "indexes deleted, per sec"},
    {.key = "checkpoint", .title = "database checkpoints statistics",
     .pagetop = "Database checkpoints - number of dirty and flushed blocks",
     .options = "thicki,thicko", .ylegend = "checkpoints", .shortlegend = "blk",
     .legendi = "flushed:", .legendo = "dirty:", .legend1 = "db blocks flushed",
     .legend2 = "dirty db blocks"},
    {.key = "locktable", .title = "locking table utilization",
     .pagetop = "Database locking table utilization", .options = "areai", .ylegend = "locks used",
     .shortlegend = "lk", .legendi = "used:", .legendo = "size:", .legend1 = "locks in use",
     .legend2 = "db locking table size"},
    {.key = "biwait", .title = "waits for BI buffers",
     .pagetop = "Waits for database BI buffers, per minute", .options = "thicki,thicko",
     .ylegend = "BI bufs waits", .shortlegend = "wt/m", .legendi = "busy:", .legendo = "empty:",
     .legend1 = "waits for busy BI buffers, per min",
     .legend2 = "waits for empty BI buffers, per min"},
    {.key = "aiwait", .title = "waits for AI buffers",
     .pagetop = "Waits for database AI buffers, per minute", .options = "areai",
     .ylegend = "AI bufs waits", .shortlegend = "wt/m", .legendi = "busy:", .legendo = "total:",
     .legend1 = "waits for busy AI buffers, per min",
     .legend2 = "waits for total AI buffers, per min"},
    {.key = "recwait", .title = "waits for locked db records",
     .pagetop = "Waits for locked database records, per minute", .options = "noi,thicko",
     .ylegend = "locked rec waits", .shortlegend = "wt/m", .legendo = ":",
     .legend2 = "waits for locked database records, per min"},
};

// Shared by both tables, with `database` telling which one the row came from. Absent numbers and
// empty texts are passed on as they are; no default is filled in here.
PageRecord to_record(const Row& r, bool database) {
  PageRecord p;
  p.title = r.title.str();
  // The fixed rows' headings are the program's own markup.
  p.pagetop = Html::trusted(r.pagetop.str());
  p.options = r.options.str();
  p.unscaled = r.unscaled.str();
  // The search goes by key alone, so the page found must also be of the caller's kind before
  // multi_rrd is set. Otherwise a host row could be marked because of a database page with the
  // same key. A null result leaves the flag false.
  const combined::Page* c = combined::find(r.key);
  p.multi_rrd = c && c->database == database;
  p.maxbytes = r.maxbytes;
  p.maxbytes1 = r.maxbytes1;
  p.maxbytes2 = r.maxbytes2;
  p.kilo = r.kilo;
  p.ylegend = r.ylegend.str();
  p.shortlegend = r.shortlegend.str();
  p.legendi = r.legendi.str();
  p.legendo = r.legendo.str();
  p.legend1 = r.legend1.str();
  p.legend2 = r.legend2.str();
  p.format = r.format.str();
  return p;
}

// Cuts the fraction toward zero, so 99.9 gives 99, and keeps an absent value absent instead of
// making it 0. The value has to fit a long long, since the conversion of a larger one is
// undefined.
std::optional<long long> whole(const std::optional<double>& v) {
  if (!v) return std::nullopt;
  return static_cast<long long>(*v);
}

// Starts from the row's record and then looks for the same key in the store's table. When the key
// is not there the loop changes nothing, so such a row has to carry its own maxima and its full
// list of options.
PageRecord db_record(const Row& r) {
  PageRecord p = to_record(r, true);
  for (const StoreTarget& t : db_target_table(DbVariant::Gather)) {
    // The loop does not stop at a match and counts on a name standing once in the store's table: a
    // second entry would put its option words in front again.
    if (t.name != r.key.view()) continue;
    // A row's own maxima would have to match the file's (tests/show/db_tables_test.cc).
    if (!r.maxbytes && !r.maxbytes1 && !r.maxbytes2) {
      // The three are replaced together. A single maximum in the row keeps all of them from being
      // touched, so limits of the row and of the store are never mixed in one record.
      p.maxbytes = whole(t.def.maxbytes);
      p.maxbytes1 = whole(t.def.maxbytes1);
      p.maxbytes2 = whole(t.def.maxbytes2);
    }
    // The store's words come first. If they were "gauge,integer", a row with "time,noi" would end
    // as "gauge,integer,time,noi"; a row without words takes the store's alone, so that no comma
    // is left at the end.
    p.options = p.options.empty() ? t.def.options : t.def.options + "," + p.options;
  }
  return p;
}

// Builds the page behind the key "if_" plus the name. Option word, limit, unit and the Rx and Tx
// legends equal those of the fixed "network" row, so a change to the summary has to be repeated
// here if the two are to agree.
PageRecord interface_traffic(const std::string& n) {
  PageRecord p;
  p.title = "network traffic on " + n;
  // The heading is markup, so the configured name is passed through html_text before it is joined
  // to the tags. The title and the legends are plain strings and take the name as it is.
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

// The counterpart for "iferr_" keys. It follows the fixed "neterrs" row in its options, limit,
// unit and the In and Out legends, and differs from the traffic page by the words gauge and
// integer.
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

// Takes the mount point itself and not the part of the key made from it, so that title, heading
// and axis show the path as it is configured.
PageRecord fs_space(const std::string& m) {
  PageRecord p;
  p.title = "space on " + m;
  p.pagetop = Html(" &nbsp; <b>") + html_text(m) + "</b> filesystem space utilization";
  p.options = "gauge,areai,thicko";
  p.format = "%.2f";
  p.maxbytes = 2200000000000LL;
  // The same base as in the memory, swap and database size rows, which also measure storage.
  p.kilo = 1024;
  p.ylegend = m + " space";
  p.legendi = "used:";
  p.legendo = "size:";
  p.legend1 = "used space";
  p.legend2 = "filesystem size";
  return p;
}

// Inodes are counted and not measured in bytes: the option integer is added, while kilo and
// format, which fs_space sets, are left unset.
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
std::vector<std::string> checked(const NameList& l, bool (*valid)(const std::string&)) {
  // Keeps the configured order and any duplicates, and drops the names that the test refuses
  // without reporting them. The test is a parameter so that interfaces and mount points can share
  // the loop.
  std::vector<std::string> out;
  for (const auto& n : l.items)
    if (valid(n)) out.push_back(n);
  return out;
}

// Pages whose unit differs on one OS type.
struct OsUnit {
  Os os;
  // Has to be the key of a fixed host row. apply_os_units is called for those rows alone, so the
  // key of an interface or filesystem page would have no effect here.
  const char* key;
  // Replaces the row's unit as a whole; it is not added to it.
  const char* shortlegend;
};
// On Linux paging changes from "pg/s" to "blk/s", on Solaris swapping does the same, and on AIX io
// changes from "blk/s" to "KB/s". Only the label is changed; no value is converted here.
constexpr OsUnit kOsUnits[] = {
    {Os::kLinux, "paging", "blk/s"},
    {Os::kSolaris, "swapping", "blk/s"},
    {Os::kAix, "io", "KB/s"},
};

// Has to run after to_record, which copies the row's unit and would write over the change. Without
// an entry for this OS and key the record stays as it was.
void apply_os_units(Os os, const std::string& key, PageRecord& p) {
  for (const OsUnit& u : kOsUnits)
    if (u.os == os && key == u.key) p.shortlegend = u.shortlegend;
}

}  // namespace

// Both the lookup and the list of keys take their interfaces from here, so a name that
// valid_interface refuses has neither a key nor a page.
std::vector<std::string> host_interfaces(const HostSettings& host) {
  return checked(host.ifs, valid_interface);
}

// Gives the mount points in their configured form; the callers make the key part from them with
// mount_to_target_part.
std::vector<std::string> host_mounts(const HostSettings& host) {
  return checked(host.fss, valid_mount);
}

// Compares whole words, so "max" is not found in "maxo,units". A search for "units" there tests
// "maxo" first, drops those four characters and the comma, and then matches. A blank next to a
// comma would count as part of the word.
bool PageRecord::has_option(std::string_view word) const {
  std::string_view o = options;
  while (true) {
    auto c = o.find(',');
    // With no comma left c is npos and the substring is all that remains, so the last word is
    // tested before the search gives up. An empty list counts as one empty word.
    if (o.substr(0, c) == word) return true;
    if (c == std::string_view::npos) return false;
    o.remove_prefix(c + 1);
  }
}

// Tries the fixed rows first, then the host's interfaces, then its mount points. An empty result
// means that this host has no such page, even if another host has one.
std::optional<PageRecord> host_page_parameters(const HostSettings& host, const std::string& page) {
  // Tested ahead of all comparisons, so a refused name gets no page even where a configured
  // interface or mount point would form the same key.
  if (!clean_text(page)) return std::nullopt;
  for (const Row& r : kHostRows) {
    if (page == r.key.view()) {
      PageRecord p = to_record(r, false);
      apply_os_units(host.ostype.os(), page, p);
      return p;
    }
  }
  // The loops below run to their end instead of returning at a match. Should two configured names
  // form the same key, the later one gives the page.
  std::optional<PageRecord> found;
  for (const auto& n : host_interfaces(host)) {
    // Keys are built from the configured names and compared, and the request is never taken apart,
    // so it can reach only an interface that the host lists. For eth0 the keys are "if_eth0" and
    // "iferr_eth0".
    if (page == "if_" + n) found = interface_traffic(n);
    if (page == "iferr_" + n) found = interface_errors(n);
  }
  for (const auto& m : host_mounts(host)) {
    // Worked out once for both keys of the mount point. The records below are given m, because the
    // part serves only for the comparison.
    std::string part = mount_to_target_part(m);
    if (page == "fs" + part) found = fs_space(m);
    if (page == "in" + part) found = fs_inodes(m);
  }
  return found;
}

// Lists the fixed rows first, then two keys for each interface, then two for each mount point.
// With the 21 fixed rows, a host with one valid interface and one valid mount point has 21 + 2 + 2
// = 25 keys. A name configured twice gives its keys twice.
std::vector<std::string> host_page_keys(const HostSettings& host) {
  std::vector<std::string> keys;
  for (const Row& r : kHostRows) keys.push_back(r.key.str());
  for (const auto& n : host_interfaces(host)) {
    // This prefix and the three below have to stay the same as in host_page_parameters, or a
    // listed key would lead to no page.
    keys.push_back("if_" + n);
    keys.push_back("iferr_" + n);
  }
  for (const auto& m : host_mounts(host)) {
    keys.push_back("fs" + mount_to_target_part(m));
    keys.push_back("in" + mount_to_target_part(m));
  }
  return keys;
}

// As host_page_keys puts the fixed rows first, this is also the index in its result where the keys
// of interfaces and mount points begin. The rows whose keys start with an underscore are counted
// too.
int host_fixed_page_count() { return static_cast<int>(std::size(kHostRows)); }

// Takes no host, since the database pages do not depend on one. The page asked for is only
// compared; the record is built from the row and the store's table, so no text of the request gets
// into it.
std::optional<PageRecord> db_page_parameters(const std::string& page) {
  for (const Row& r : kDbRows)
    if (page == r.key.view()) return db_record(r);
  return std::nullopt;
}

// Gives the keys in table order, with _dbinfo and _dbulist in front. The store's table is not
// asked, so rows without a stored target are listed as well.
std::vector<std::string> db_page_keys() {
  std::vector<std::string> keys;
  for (const Row& r : kDbRows) keys.push_back(r.key.str());
  return keys;
}

std::vector<std::string> combined_files(const std::string& page) {
  // Goes by the key alone: neither table is searched, and the kind of page is not compared as it
  // is in to_record.
  const combined::Page* c = combined::find(page);
  // A page that is not a combined one gives an empty list, so a caller can loop over the result
  // without a test of its own.
  return c ? combined::files(*c) : std::vector<std::string>{};
}

}  // namespace tq::show
