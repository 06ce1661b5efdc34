// The status report: the record of dbinfox.p and the seventeen paragraphs
// printed from it.
#include <cmath>
#include <cstdio>

#include "common/store/dbtargets.h"
#include "show/format.h"
#include "show/pages/db_reports.h"

namespace tq::show::dbreport {

namespace {

// The fields of the record, in its order.
enum F {
  // Each enumerator's value is the zero-based position of its field, so date is 0 and dbuptime is
  // 2, and Body uses it directly as a vector index. A name added, dropped or moved here shifts the
  // fields after it and has to match the order in which the procedure prints them. Case matters:
  // Mf and mf, like g and G, are separate fields.
  date, time, dbuptime, dbreads, dbwrites, dbcommits, dbundos, recsread, recscreated,
  recsupdated, recsdeleted, reclocks, recwaits, chkpts, flushed, bireads, biwrites, aiwrites,
  dbstate, dbdamaged, dbintegrity, intflags, dbcreated, dbopen, dbprevopen, dbstart, dbversion,
  dbminor, clminor, dbcodepage, dbcollation, dbschemastamp, dbfbackup, dbibackup, dbibseq,
  dbchanged, dbmaxtable, dbareas, dbblock, dbtotal, dbfree, dbRMfree, dbempty, dbblocksHWM,
  lasttran, locksHWM, numlocks, semaphores, shmversion, biblock, bicluster, bilogsize, biopen,
  bitruncate, aiblock, db2PC, db2PCcoord, db2PCpriority, ai, aiio, aisize, aibufs, aiext,
  aitotalext, aigennum, aiopen, aimagebegin, aimagenew, biio, bisize, bibufs, bifullbufs, bifree,
  biclusterage, bitotalext, Mf, lastchkpt, a, pwscan, pwwmax, pwqdelay, pwsdelay, mf, rR, g, G,
  B, directio, maxlocks, Ma, Mn, maxusers, spin, indexbase, tablebase, connects, users, batches,
  dbdatareads, dbdatawrites, dbindexreads, dbindexwrites, indexcreated, indexdeleted,
  indexfound, shmsegs, shmused, shmfree, APWs, BIW, AIW, SERV, SELF, REMC, kCount
};
// kCount stands last and so equals the number of names before it. The build stops when the list
// and kStatusFields drift apart, but two swapped names still compile and would print under each
// other's labels.
static_assert(kCount == kStatusFields);

// The format must take exactly one double. snprintf cuts at the end of the buffer, and 512 bytes
// leave room to spare: the largest finite double printed with %.2f takes 312 characters.
std::string fmt(const char* format, double v) {
  char buf[512];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The text of the body, built from literals, escaped fields and the
// numbers formatted here.
class Body {
 public:
  // Keeps a reference to the record, not a copy, so the vector must outlive the Body. It must also
  // hold kStatusFields entries, because text() and the other readers index it without a bounds
  // check; status_body takes care of both.
  explicit Body(const std::vector<std::string>& f) : f_(f) {}

  Body& operator<<(Lit l) {
    h_ += l;
    return *this;
  }
  Body& operator<<(const Html& x) {
    h_ += x;
    return *this;
  }
  // Lets a bare enumerator in a << chain print its field. The text passes through html_text first,
  // because it comes from the database client and may hold characters that mean something in HTML.
  Body& operator<<(F k) { return *this << html_text(text(k)); }

  const std::string& text(F k) const { return f_[k]; }
  double num(F k) const { return Arg(f_[k]).num(); }
  bool truth(F k) const { return Arg(f_[k]).given(); }

  Html count(F k, Lit one, Lit many) const { return S(Arg(text(k)), one, many); }
  Html count(double v, Lit one, Lit many) const { return S(Arg(v), one, many); }
  Html size_k(F k, F block) const { return size_k(num(k), block); }
  // The block argument names the field with the block size, which has to belong to the same kind
  // of file as v: dbblock for database blocks, biblock for BI, aiblock for AI. The wrong one gives
  // a plausible but false size.
  Html size_k(double v, F block) const {
    return Html::trusted(value_in_K(Arg(v), Arg(num(block))));
  }
  // A quotient with its guard: 0 when the divisor is zero as a number.
  static double ratio(double x, double divisor) { return divisor != 0 ? x / divisor : 0; }
  // An average over the whole of dbuptime, not the present rate: 7200 reads over an uptime of 3600
  // print as 2.00. With an uptime of zero, ratio makes it 0.00.
  Html per_sec(F k) const { return Html::trusted(fmt("%.2f", ratio(num(k), num(dbuptime)))); }
  // Scales before rounding, which keeps slow rates readable: 30 locks in 3600 seconds are 0.00833
  // a second, shown as 0.01 by per_sec, yet 0.50 a minute here. Multiplying the rounded figure
  // would give 0.60.
  Html per_min(F k) const {
    return Html::trusted(fmt("%.2f", ratio(num(k), num(dbuptime)) * 60));
  }
  // Works on a copy and changes only the ASCII letters A to Z, whatever the locale; other bytes
  // stay as they are. The case is changed before html_text runs, so entities in its result are not
  // touched.
  Html lower(F k) const {
    std::string s = text(k);
    for (char& c : s)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return html_text(s);
  }
  // Gives only the unit, to stand after the raw figure the caller has printed. From 1024 up it
  // adds the size in M, rounded to a whole number: 512 reads "512 k", 2048 reads "2048 k = 2 M"
  // and 1500 reads "1500 k = 1 M".
  Html k_or_m(F k) const {
    double v = num(k);
    if (v >= 1024) return Html::trusted("k = " + fmt("%.0f", v / 1024) + " M");
    return Html("k");
  }
  Html yesno_of(F k) const { return Html::trusted(yesno(Arg(text(k)))); }
  Html none_of(F k) const { return html_text(none(Arg(text(k)))); }
  // Fills the gap in "is ... running": nothing when the field counts as given, "not" otherwise, so
  // the sentence around it has to carry the verb.
  Html running(F k) const { return truth(k) ? Html() : Html("not"); }

  Html take() { return std::move(h_); }

 private:
  const std::vector<std::string>& f_;
  Html h_;
};

// Numbers this program formatted itself, printed without escaping.
Html unescaped(const std::string& s) { return Html::trusted(s); }

// Adds the first seven paragraphs. As in the two functions after it, the helper calls inside a <<
// chain only read the record and never the text gathered so far, so the order in which they are
// evaluated cannot change the output. A helper that appended to the text itself would break that.
void server_memory_space(Body& b) {
  b << "<p>\n"
    << "Database start time: <b>" << dbstart << "</b><br>\n"
    << "Database was open: <b>" << dbopen << "</b><br>\n"
    << "Schema cache stamp: <b>" << dbschemastamp << "</b>\n"
    << "</p>\n\n";
  b << "<p>\n"
    << "Database is damaged? <b>" << b.yesno_of(dbdamaged) << "</b>\n"
    << "</p>\n\n";
  b << "<p>\n"
    << "Database user connections: <b>" << connects << "</b>&nbsp;\n"
    << "\t(" << b.count(users, "user", "users") << ",\n"
    << "\t " << b.count(batches, "batch", "batches") << ")<br>\n"
    << "Maximum number of connections: <b>" << maxusers << "</b><br>\n"
    << "Number of SELF clients connected: <b>" << SELF << "</b><br>\n"
    << "Number of REMC clients connected: <b>" << REMC << "</b><br>\n"
    << "Number of database servers running: <b>" << SERV << "</b><br>\n"
    << "Number of Async Page Writers running: <b>" << APWs << "</b>\n"
    << "</p>\n\n";
  b << "<p>\n"
    << "Database version is <b>" << dbversion << "</b>, code page is <b>" << dbcodepage
    << "</b>,\n"
    << "collation table is <b>" << dbcollation << "</b><br>\n"
    << "Number of database areas: <b>" << dbareas << "</b><br>\n"
    << "Highest database table number: <b>" << dbmaxtable << "</b>\n"
    << "</p>\n\n";
  // One formatter for both shared memory figures, so that the part in use and the whole are
  // rounded alike. The allocated figure is worked out below as the sum of shmused and shmfree.
  auto shm = [](double v) { return unescaped(kmg(Arg(v), Arg(1024), Arg("%.0f"), Arg(9))); };
  b << "<p>\n"
    << "Database cache (buffer pool) size: <b>" << B << "</b> buffers<br>\n"
    << "Shared memory: <b>" << shm(b.num(shmused)) << "</b> is in use,\n"
    << "\t<b>" << shm(b.num(shmused) + b.num(shmfree)) << "</b> allocated\n"
    << "\tin " << b.count(shmsegs, "segment", "segments") << "<br>\n"
    << "Shared memory version: <b>" << shmversion << "</b><br>\n"
    << "Number of semaphores used: <b>" << semaphores << "</b>\n"
    << "</p>\n\n";
  b << "<p>\n"
    << "<h4>Database block sizes:</h4>\n"
    << " &nbsp; DB block size = <b>" << dbblock << " k</b><br>\n"
    << " &nbsp; BI block size = <b>" << biblock << " k</b>,\n"
    << "\tBI cluster size = <b>" << bicluster << " k</b><br>\n"
    << " &nbsp; AI block size = <b>" << aiblock << " k</b>\n"
    << "</p>\n\n";
  // Empty and free blocks both count as unused: of 10000 blocks with 2000 empty and 500 free, 7500
  // are used. dbRMfree is not subtracted, as the page lists those as blocks that merely have some
  // free space.
  const double used = b.num(dbtotal) - (b.num(dbempty) + b.num(dbfree));
  // The percentage covers the empty blocks alone, without the free ones: 2000 of 10000 print as
  // 20.00%. A total of zero gives 0.00% through ratio instead of a division by zero.
  b << "<p>\n"
    << "<h4>Database space utilization:</h4>\n"
    << " &nbsp; Database size is " << b.count(dbtotal, "block", "blocks") << "\n"
    << "\t(<b>" << b.size_k(dbtotal, dbblock) << "</b>)<br>\n"
    << " &nbsp; Used DB space is " << b.count(used, "block", "blocks") << "\n"
    << "\t(<b>" << b.size_k(used, dbblock) << "</b>)<br>\n"
    << " &nbsp; Empty DB space is " << b.count(dbempty, "block", "blocks") << "\n"
    << "\t(<b>" << b.size_k(dbempty, dbblock) << "</b>),\n"
    << "\tor <b>" << unescaped(fmt("%5.2f%%", Body::ratio(b.num(dbempty), b.num(dbtotal)) * 100))
    << "</b>\n"
    << "\tof the total DB size<br>\n"
    << " &nbsp; Database has " << b.count(dbfree, "free block", "free blocks") << "\n"
    << "\t(<b>" << b.size_k(dbfree, dbblock) << "</b>),\n"
    << "\t" << b.count(dbRMfree, "RM block", "RM blocks") << " with free space\n"
    << "</p>\n\n";
}

void logging_checkpoints_backup(Body& b) {
  // Both sizes are in k, so their quotient is the number of clusters: 2048 k in clusters of 512 k
  // makes 4. Nothing is rounded at this point, so a size that is no whole multiple stays
  // fractional.
  const double clusters = Body::ratio(b.num(bisize), b.num(bicluster));
  // bifree is in bytes and bicluster in k, hence the factor 1024: 131072 free bytes in a 512 k
  // cluster are 131072 / 524288, or 25.00%. ratio covers a cluster size of zero.
  const double free_share = Body::ratio(b.num(bifree), b.num(bicluster) * 1024) * 100;
  b << "<p>\n"
    << "<h4>Before Imaging statistics:</h4>\n"
    << " &nbsp; Database integrity is <b>" << b.lower(dbintegrity)
    << "</b> (<b>-i</b> flag)<br>\n"
    << " &nbsp; Before Image Writer is <b>" << b.running(BIW) << "</b> running<br>\n"
    << " &nbsp; BI I/O type is <b>" << b.lower(biio) << "</b><br>\n"
    << " &nbsp; BI size is <b>" << bisize << "</b>\n"
    << "\t<b>" << b.k_or_m(bisize) << "</b><br>\n"
    << " &nbsp; Total number of BI clusters: <b>" << unescaped(Arg(clusters).text()) << "</b><br>\n"
    << " &nbsp; Number of BI buffers (<b>-bibufs</b> flag): <b>" << bibufs << "</b><br>\n"
    << " &nbsp; Full BI buffers: <b>" << bifullbufs << "</b><br>\n"
    << " &nbsp; Free bytes in the BI cluster that is currently in use: <b>" << bifree
    << "</b>\n"
    << "\t(<b>" << unescaped(fmt("%5.2f%%", free_share)) << "</b>)<br>\n"
    << " &nbsp; BI open time: <b>" << biopen << "</b><br>\n"
    << " &nbsp; Last truncated: <b>" << bitruncate << "</b><br>\n"
    << " &nbsp; BI cluster age: <b>" << biclusterage << "</b> sec<br>\n"
    << " &nbsp; Name of the BI file (<b>-g</b> flag): <b>" << b.none_of(g) << "</b><br>\n"
    << " &nbsp; Total number of BI extents: <b>" << bitotalext << "</b><br>\n"
    << " &nbsp; BI truncate interval: <b>" << G << "</b> sec<br>\n"
    << " &nbsp; Commit delay (delayed BI file write, <b>-Mf</b> flag): <b>" << Mf << "</b>\n"
    << "</p>\n\n";
  b << "<p>\n"
    << "<h4>Database Checkpoints statistics:</h4>\n"
    << " &nbsp; Number of checkpoints performed: <b>" << chkpts << "</b><br>\n"
    << " &nbsp; Time of the most recent checkpoint: <b>" << lastchkpt << "</b><br>\n"
    << " &nbsp; " << b.count(flushed, "block", "blocks") << " were flushed\n"
    << "\tat the end of the checkpoint\n"
    << "</p>\n\n";
  b << "<p>\n"
    << "<h4>After Imaging statistics:</h4>\n"
    << " &nbsp; After Imaging is enabled for the database? <b>" << ai << "</b><br>\n"
    << " &nbsp; After Image Writer is <b>" << b.running(AIW) << "</b> running<br>\n"
    << " &nbsp; AI I/O type is <b>" << b.lower(aiio) << "</b><br>\n"
    << " &nbsp; Most recent AIMAGE BEGIN: <b>" << aimagebegin << "</b><br>\n"
    << " &nbsp; Most recent AIMAGE NEW: <b>" << aimagenew << "</b><br>\n"
    << " &nbsp; Most recent AI open time: <b>" << aiopen << "</b><br>\n"
    << " &nbsp; Name of the AI file (<b>-a</b> flag): <b>" << b.none_of(a) << "</b><br>\n"
    << " &nbsp; Current AI extent: <b>" << aiext << "</b><br>\n"
    << " &nbsp; Generation number of the current AI extent: <b>" << aigennum << "</b><br>\n"
    << " &nbsp; Total number of AI extents: <b>" << aitotalext << "</b><br>\n"
    << " &nbsp; Size of the fixed-length AI extent: <b>" << aisize << "</b>\n"
    << "\t<b>" << b.k_or_m(aisize) << "</b><br>\n"
    << " &nbsp; Number of buffers in the AI buffer pool (<b>-aibufs</b> flag):\n"
    << "\t<b>" << aibufs << "</b>\n"
    << "</p>\n\n";
  b << "<p>\n"
    << "<h4>Database backup statistics:</h4>\n"
    << " &nbsp; Most recent full backup date: <b>" << dbfbackup << "</b><br>\n"
    << " &nbsp; Most recent incremental backup: <b>" << b.none_of(dbibackup) << "</b><br>\n"
    << " &nbsp; Incremental backup sequence: <b>" << dbibseq << "</b><br>\n"
    << " &nbsp; Database has been changed since last backup? <b>" << b.yesno_of(dbchanged)
    << "</b>\n"
    << "</p>\n\n";
}

void activity_locks_parameters(Body& b) {
  // The data and index rows are read from fields of their own and not worked out from the overall
  // counts above them, so nothing here makes them add up. Only the overall counts carry a rate.
  // The block-size field changes with the kind of file, from dbblock to biblock and aiblock.
  b << "<p>\n"
    << "<h4>Database I/O statistics:</h4>\n"
    << " &nbsp; " << b.count(dbreads, "DB block", "DB blocks") << "\n"
    << "\t(<b>" << b.size_k(dbreads, dbblock) << "</b>) read at\n"
    << "\t <b>" << b.per_sec(dbreads) << "</b> blk/sec:<br>\n"
    << " &nbsp;\t" << b.count(dbdatareads, "data block", "data blocks") << "\n"
    << "\t(<b>" << b.size_k(dbdatareads, dbblock) << "</b>)<br>\n"
    << " &nbsp;\t" << b.count(dbindexreads, "index block", "index blocks") << "\n"
    << "\t(<b>" << b.size_k(dbindexreads, dbblock) << "</b>)<br>\n"
    << " <br>\n"
    << " &nbsp; " << b.count(dbwrites, "DB block", "DB blocks") << "\n"
    << "\t(<b>" << b.size_k(dbwrites, dbblock) << "</b>) written at\n"
    << "\t <b>" << b.per_sec(dbwrites) << "</b> blk/sec:<br>\n"
    << " &nbsp;\t" << b.count(dbdatawrites, "data block", "data blocks") << "\n"
    << "\t(<b>" << b.size_k(dbdatawrites, dbblock) << "</b>)<br>\n"
    << " &nbsp;\t" << b.count(dbindexwrites, "index block", "index blocks") << "\n"
    << "\t(<b>" << b.size_k(dbindexwrites, dbblock) << "</b>)<br>\n"
    << " <br>\n"
    << " &nbsp; " << b.count(bireads, "BI block", "BI blocks") << "\n"
    << "\t(<b>" << b.size_k(bireads, biblock) << "</b>) read at\n"
    << "\t <b>" << b.per_sec(bireads) << "</b> blk/sec<br>\n"
    << " &nbsp; " << b.count(biwrites, "BI block", "BI blocks") << "\n"
    << "\t(<b>" << b.size_k(biwrites, biblock) << "</b>) written at\n"
    << "\t <b>" << b.per_sec(biwrites) << "</b> blk/sec<br>\n"
    << " <br>\n"
    << " &nbsp; " << b.count(aiwrites, "AI block", "AI blocks") << "\n"
    << "\t(<b>" << b.size_k(aiwrites, aiblock) << "</b>) written at\n"
    << "\t <b>" << b.per_sec(aiwrites) << "</b> blk/sec\n"
    << "</p>\n\n";
  b << "<p>\n"
    << "<h4>Database transactions statistics:</h4>\n"
    << " &nbsp; " << b.count(dbcommits, "transaction", "transactions") << " commited at\n"
    << "\t<b>" << b.per_sec(dbcommits) << "</b> trans/sec<br>\n"
    << " &nbsp; " << b.count(dbundos, "transaction", "transactions") << " undone at\n"
    << "\t<b>" << b.per_sec(dbundos) << "</b> trans/sec<br>\n"
    << " &nbsp; Last transaction ID is <b>" << lasttran << "</b>\n"
    << "</p>\n\n";
  b << "<p>\n"
    << "<h4>Database record and index access statistics:</h4>\n"
    << " &nbsp; " << b.count(recsread, "record", "records") << " read at\n"
    << "\t<b>" << b.per_sec(recsread) << "</b> rec/sec<br>\n"
    << " &nbsp; " << b.count(recscreated, "record", "records") << " created at\n"
    << "\t<b>" << b.per_sec(recscreated) << "</b> rec/sec<br>\n"
    << " &nbsp; " << b.count(recsupdated, "record", "records") << " updated at\n"
    << "\t<b>" << b.per_sec(recsupdated) << "</b> rec/sec<br>\n"
    << " &nbsp; " << b.count(recsdeleted, "record", "records") << " deleted at\n"
    << "\t<b>" << b.per_sec(recsdeleted) << "</b> rec/sec<br>\n"
    << " <br>\n"
    << " &nbsp; " << b.count(indexcreated, "index", "indexes") << " created at\n"
    << "\t<b>" << b.per_sec(indexcreated) << "</b> idx/sec<br>\n"
    << " &nbsp; " << b.count(indexdeleted, "index", "indexes") << " deleted at\n"
    << "\t<b>" << b.per_sec(indexdeleted) << "</b> idx/sec<br>\n"
    << " &nbsp; " << b.count(indexfound, "index", "indexes") << " found at\n"
    << "\t<b>" << b.per_sec(indexfound) << "</b> idx/sec<br>\n"
    << "</p>\n\n";
  // numlocks is the count of the moment, set against the table size: 250 of 8192 entries print as
  // 3.1%. reclocks adds up from the start of the broker, which is why a rate per second and per
  // minute makes sense for it and not for numlocks.
  b << "<p>\n"
    << "<h4>Database record locks statistics:</h4>\n"
    << " &nbsp; Size of the database locking table: <b>" << maxlocks << "</b><br>\n"
    << " &nbsp; " << b.count(numlocks, "lock", "locks") << "\n"
    << "\t(<b>" << unescaped(fmt("%.1f%%", Body::ratio(b.num(numlocks), b.num(maxlocks)) * 100))
    << "</b>)\n"
    << "\tis currently in use<br>\n"
    << " &nbsp; High-water mark of the locking table: <b>" << locksHWM << "</b><br>\n"
    << " &nbsp; " << b.count(reclocks, "record lock is", "record locks are") << " used\n"
    << "\tsince database broker started at\n"
    << "\t<b>" << b.per_sec(reclocks) << "</b> lk/sec\n"
    << "\t(<b>" << b.per_min(reclocks) << "</b> lk/min)<br>\n"
    << " &nbsp; <b>" << b.count(recwaits, "time", "times") << "</b> users had to wait\n"
    << "\tfor record locks\n"
    << "</p>\n\n";
  // Wrapped in an HTML comment: the paragraph is sent with its values, but a browser does not show
  // it. It is one of the seventeen all the same, and the closing mark must stay behind it or the
  // text that follows vanishes too.
  b << "<!--\n"
    << "<p>\n"
    << "<h4>Database two-phase commit parameters:</h4>\n"
    << " &nbsp; Two-phase Commit? <b>" << db2PC << "</b><br>\n"
    << " &nbsp; Nickname of the Coordinator database: <b>" << db2PCcoord << "</b><br>\n"
    << " &nbsp; Two-phase Commit priority: <b>" << db2PCpriority << "</b>\n"
    << "</p>\n"
    << "  -->\n\n";
  // Several fields appear a second time here, among them bibufs, maxlocks and maxusers; both
  // places read the one record, so they cannot disagree. For rR the word comes from truth(), with
  // the raw value behind it in parentheses. The two statistics bases sit in an HTML comment that
  // ends before the closing paragraph tag.
  b << "<p>\n"
    << "<h4>PROGRESS database broker startup parameters:</h4>\n"
    << " &nbsp; Database integrity = <b>" << b.lower(dbintegrity) << "</b>\n"
    << "\t (<b>-i</b> = <b>" << intflags << "</b>)<br>\n"
    << " &nbsp; Number of BI buffers (<b>-bibufs</b>) = <b>" << bibufs << "</b><br>\n"
    << " &nbsp; Delayed BI File Write (<b>-Mf</b>) = <b>" << Mf << "</b><br>\n"
    << " &nbsp; Delay of BI Flush (<b>-mf</b>) = <b>" << mf << "</b><br>\n"
    << " &nbsp; BI file I/O (<b>-r</b>, <b>-R</b>) =\n"
    << "\t<b>" << (b.truth(rR) ? Html("reliable") : Html("non-reliable")) << "</b> (<b>" << rR
    << "</b>)<br>\n"
    << " &nbsp; BI truncate interval (<b>-G</b>) = <b>" << G << "</b><br>\n"
    << " &nbsp; Number of buffers in AI buffer (<b>-aibufs</b>) = <b>" << aibufs << "</b><br>\n"
    << " &nbsp; Page Writer Scan (<b>-pwscan</b>) = <b>" << pwscan << "</b><br>\n"
    << " &nbsp; Page Writer Maximum Buffers (<b>-pwwmax</b>) = <b>" << pwwmax << "</b><br>\n"
    << " &nbsp; Page Writer Queue Delay (<b>-pwqdelay</b>) = <b>" << pwqdelay << "</b><br>\n"
    << " &nbsp; Page Writer Scan Delay (<b>-pwsdelay</b>) = <b>" << pwsdelay << "</b><br>\n"
    << " &nbsp; Number of database buffers (<b>-B</b>) = <b>" << B << "</b><br>\n"
    << " &nbsp; Direct I/O data transfer (<b>-directio</b>) =\n"
    << "\t<b>" << b.yesno_of(directio) << "</b><br>\n"
    << " &nbsp; Locking table size (<b>-L</b>) = <b>" << maxlocks << "</b><br>\n"
    << " &nbsp; Maximum clients per server (<b>-Ma</b>) = <b>" << Ma << "</b><br>\n"
    << " &nbsp; Maximum number of servers (<b>-Mn</b>) = <b>" << Mn << "</b><br>\n"
    << " &nbsp; Maximum number of users (<b>-n</b>) = <b>" << maxusers << "</b><br>\n"
    << " &nbsp; Number of spinlock tries before timeout occurs (<b>-spin</b>) =\n"
    << "\t<b>" << spin << "</b><br>\n"
    << "<!--\n"
    << " &nbsp; Index statistics base (<b>-indexbase</b>) = <b>" << b.none_of(indexbase)
    << "</b><br>\n"
    << " &nbsp; Table statistics base (<b>-tablebase</b>) = <b>" << b.none_of(tablebase)
    << "</b><br>\n"
    << "  -->\n"
    << "</p>\n\n";
}

}  // namespace

// An empty line gives no fields at all, decided here before split_commas is asked. A longer record
// is cut to 114 pieces, so the size of the result can show that a record is too short but not that
// it is too long; status_field_count serves for that.
std::vector<std::string> split_status_record(const std::string& line) {
  if (line.empty()) return {};
  return split_commas(line, kStatusFields);
}

// Counted as the gatherers count a statistics record.
int status_field_count(const std::string& line) { return db_field_count(line); }

// Meant for a count that is already known to be wrong: 113 gives "too few" and 115 "too many", but
// exactly 114 would be reported as too many as well.
Html field_count_error(const std::string& colour, const std::string& procname, int count) {
  const Html which =
      count < kStatusFields ? Html("got too few fields from ") : Html("got too many fields from ");
  return error_line(colour, which + html_text(procname) + ": <b>" + number(count) + "</b>");
}

Html status_body(const std::vector<std::string>& fields) {
  // The copy is resized so that each enumerator has an entry: a record of 110 fields gets four
  // empty ones at its end, and a longer one loses the surplus. It is declared before the Body that
  // refers to it and so outlives it.
  std::vector<std::string> f = fields;
  f.resize(kStatusFields);
  Body b(f);
  server_memory_space(b);
  logging_checkpoints_backup(b);
  activity_locks_parameters(b);
  return b.take();
}

}  // namespace tq::show::dbreport
