/*
 * Turns one comma-separated record of database statistics into the in and out values of a named
 * target. parse_db_record reads the fields into a DbRecord by position, and db_target_values finds
 * the target's row in kRows and applies that row's rule to them. The same rows give
 * db_target_table its limits and options, so values and definitions cannot name different targets.
 * Both constant tables are checked at compile time, because the lookups rely on their order. A
 * reading that is no number travels as NaN or as an empty counter and ends as an unset value,
 * never as zero.
 */
#include "common/store/dbtargets.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <limits>

#include "common/text/numbers.h"
#include "common/text/table_text.h"

namespace tq {

namespace {

// The record's fields, in record order: a field's position is its place
// here, and the table below holds one row for each, in the same order.
enum F {
  // These values index the arrays of DbRecord directly, so a field's place here must match its
  // column in the record. A name put in the middle shifts every later field and needs its row in
  // kFields at the same place. kFieldCount stays last, since it is the count.
  report_date, report_time, uptime, users, batch, SELF, REMC, servers, dbsize, dbfree, dbempty,
  bisize, bicluster, biclustersclosed, bifree, aisize, aigennum, dbblock, biblock, aiblock,
  buftotal, bufused, logic_read, os_read, hitratio, db_blkread, db_blkwritten, db_Rrate, db_Wrate,
  bi_blkread, bi_blkwritten, bi_Rrate, bi_Wrate, ai_blkwritten, ai_Wrate, committed, undone,
  recs_Rrate, recs_Crate, recs_Urate, recs_Drate, db_written, apw_written, papws, bi_written,
  biw_written, pbiw, ai_written, aiw_written, paiw, napws, nbiw, naiw, chkpts, chkpt_start,
  chkpt_end, dirty_blocks, flushed_blocks, maxlocks, numlocks, reclocks, lockwaits, recwaits,
  data_Rrate, data_Wrate, index_Rrate, index_Wrate, index_Crate, index_Drate, index_Frate,
  busy_BI_buf_waits, empty_BI_buf_waits, busy_AI_buf_waits, total_AI_buf_waits, excl_lock_reqs,
  excl_locks, excl_lock_waits, share_lock_reqs, share_locks, share_lock_waits, recget_lock_reqs,
  recget_locks, recget_lock_waits, kFieldCount
};
static_assert(kFieldCount == kDbFields, "one field per position of the record");

// The record's fields in record order: the name that the target rules
// and db_field_index know, and the caption of the month file's header.
struct FieldRow {
  // Repeats the row's position by name, so that fields_in_record_order can compare the two; a
  // table of names alone could slip by one row unnoticed.
  F field;
  TableText<23> name;
  const char* caption;
};
// Captions are not unique ("write (blk/s)" heads several columns), so only the name can identify a
// field. No caption holds a comma, which db_field_captions relies on when it joins them with
// commas.
constexpr FieldRow kFields[] = {
    {report_date, "report date", "report date"},
    {report_time, "report time", "time"},
    {uptime, "uptime", "db uptime"},
    {users, "users", "users"},
    {batch, "batch", "batch"},
    {SELF, "SELF", "self"},
    {REMC, "REMC", "remc"},
    {servers, "servers", "serv"},
    {dbsize, "dbsize", "db size (blocks)"},
    {dbfree, "dbfree", "free blocks"},
    {dbempty, "dbempty", "empty blocks"},
    {bisize, "bisize", "bi size (k)"},
    {bicluster, "bicluster", "cluster (k)"},
    {biclustersclosed, "biclustersclosed", "clusters closed"},
    {bifree, "bifree", "bi free"},
    {aisize, "aisize", "ai size (k)"},
    {aigennum, "aigennum", "genNo"},
    {dbblock, "dbblock", "db blk size"},
    {biblock, "biblock", "bi blk size"},
    {aiblock, "aiblock", "ai blk size"},
    {buftotal, "buftotal", "total buffers"},
    {bufused, "bufused", "used buffers"},
    {logic_read, "logic_read", "logic reads"},
    {os_read, "os_read", "os reads"},
    {hitratio, "hitratio", "hit ratio (%)"},
    {db_blkread, "db_blkread", "db blks read"},
    {db_blkwritten, "db_blkwritten", "blks written"},
    {db_Rrate, "db_Rrate", "read (blk/s)"},
    {db_Wrate, "db_Wrate", "write (blk/s)"},
    {bi_blkread, "bi_blkread", "bi blks read"},
    {bi_blkwritten, "bi_blkwritten", "blks written"},
    {bi_Rrate, "bi_Rrate", "read (blk/s)"},
    {bi_Wrate, "bi_Wrate", "write (blk/s)"},
    {ai_blkwritten, "ai_blkwritten", "ai blks written"},
    {ai_Wrate, "ai_Wrate", "write (blk/s)"},
    {committed, "committed", "trans committed/s"},
    {undone, "undone", "undone/s"},
    {recs_Rrate, "recs_Rrate", "recs read/s"},
    {recs_Crate, "recs_Crate", "created/s"},
    {recs_Urate, "recs_Urate", "updated/s"},
    {recs_Drate, "recs_Drate", "deleted/s"},
    {db_written, "db_written", "total db writes"},
    {apw_written, "apw_written", "APW writes"},
    {papws, "papws", "APW (%)"},
    {bi_written, "bi_written", "total bi writes"},
    {biw_written, "biw_written", "BIW writes"},
    {pbiw, "pbiw", "BIW (%)"},
    {ai_written, "ai_written", "total ai writes"},
    {aiw_written, "aiw_written", "AIW writes"},
    {paiw, "paiw", "AIW (%)"},
    {napws, "napws", "#APW"},
    {nbiw, "nbiw", "#BIW"},
    {naiw, "naiw", "#AIW"},
    {chkpts, "chkpts", "chkpts"},
    {chkpt_start, "chkpt_start", "started"},
    {chkpt_end, "chkpt_end", "finished"},
    {dirty_blocks, "dirty_blocks", "dirty blks"},
    {flushed_blocks, "flushed_blocks", "flushed blks"},
    {maxlocks, "maxlocks", "max locks"},
    {numlocks, "numlocks", "locks in use"},
    {reclocks, "reclocks", "used locks"},
    {lockwaits, "lockwaits", "lock waits"},
    {recwaits, "recwaits", "locked rec waits"},
    {data_Rrate, "data_Rrate", "data read (blk/s)"},
    {data_Wrate, "data_Wrate", "write (blk/s)"},
    {index_Rrate, "index_Rrate", "index read (blk/s)"},
    {index_Wrate, "index_Wrate", "write (blk/s)"},
    {index_Crate, "index_Crate", "created/s"},
    {index_Drate, "index_Drate", "deleted/s"},
    {index_Frate, "index_Frate", "found/s"},
    {busy_BI_buf_waits, "busy_BI_buf_waits", "busy bi buf waits"},
    {empty_BI_buf_waits, "empty_BI_buf_waits", "empty"},
    {busy_AI_buf_waits, "busy_AI_buf_waits", "busy ai buf waits"},
    {total_AI_buf_waits, "total_AI_buf_waits", "total"},
    {excl_lock_reqs, "excl_lock_reqs", "excl lk req/s"},
    {excl_locks, "excl_locks", "granted/s"},
    {excl_lock_waits, "excl_lock_waits", "waits"},
    {share_lock_reqs, "share_lock_reqs", "share lk req/s"},
    {share_locks, "share_locks", "granted/s"},
    {share_lock_waits, "share_lock_waits", "waits"},
    {recget_lock_reqs, "recget_lock_reqs", "rec get lk req/s"},
    {recget_locks, "recget_locks", "granted/s"},
    {recget_lock_waits, "recget_lock_waits", "waits"},
};

// Compares the sizes first, so that a table with too few rows fails the check instead of being
// read past its end.
constexpr bool fields_in_record_order() {
  if (std::size(kFields) != kFieldCount) return false;
  for (int i = 0; i < kFieldCount; ++i)
    if (kFields[i].field != i) return false;
  return true;
}
static_assert(fields_in_record_order(), "one row per field, in record order");

// Marks an unused field in a Row. It is no valid index, so code that reads an optional field
// compares it with kNone first.
constexpr int kNone = -1;

// How a target's pair is made from the record: Fields takes one or two fields as they are,
// ConnTotal sets one kind of connection against users plus batch, DbSize and Kilo scale to bytes,
// Hit adds a computed hit ratio to the recorded one, and Writer compares the writers' recorded
// share with the one worked out from the block counts.
enum class Rule { Fields, ConnTotal, DbSize, Kilo, Hit, Writer };

// The fields of the writer rule.
struct WriterFields {
  int count;   // writers running
  int share;   // the writers' own percentage
  int writes;  // blocks the writers wrote
  int total;   // blocks written in all
};

// As zero stands for "not given", a row cannot ask for a limit of 0.
constexpr double kNo = 0;

// One target: how its values are made and how its store is described. A row names just what
// differs from the defaults here. The writer member counts only under Rule::Writer; in other rows
// its zeros are not field choices.
struct Row {
  TableText<15> name;
  Rule rule = Rule::Fields;
  int in = kNone, out = kNone;  // fields read (Fields; ConnTotal, Kilo, Hit: in only)
  WriterFields writer = {};
  double maxbytes = kNo, maxbytes1 = kNo, maxbytes2 = kNo;  // kNo: not given
  TableText<31> options;  // "SV" stands for the variant's single-source word
};

// Sorted by name: the store order and the lookup order of the binary search
// (a row out of place would make its target read as no target at all).
constexpr Row kRows[] = {
    {.name = "activity", .in = committed, .out = undone, .maxbytes1 = 200000, .maxbytes2 = 100000,
     .options = "gauge"},
    {.name = "aiextnum", .in = aigennum, .maxbytes = 65536, .options = "gauge,integer,SV"},
    {.name = "aiio", .in = ai_Wrate, .maxbytes = 500000, .options = "gauge,SV"},
    {.name = "aisize", .rule = Rule::Kilo, .in = aisize, .maxbytes = 20200000000000.0,
     .options = "gauge,integer,SV"},
    {.name = "aiw", .rule = Rule::Writer,
     .writer = {.count = naiw, .share = paiw, .writes = aiw_written, .total = ai_written},
     .maxbytes = 100, .options = "gauge"},
    {.name = "aiwait", .in = busy_AI_buf_waits, .out = total_AI_buf_waits, .maxbytes = 1000000,
     .options = "perminute"},
    {.name = "apw", .rule = Rule::Writer,
     .writer = {.count = napws, .share = papws, .writes = apw_written, .total = db_written},
     .maxbytes = 100, .options = "gauge"},
    {.name = "biio", .in = bi_Rrate, .out = bi_Wrate, .maxbytes1 = 1500000, .maxbytes2 = 500000,
     .options = "gauge"},
    {.name = "bisize", .rule = Rule::Kilo, .in = bisize, .maxbytes = 40400000000000.0,
     .options = "gauge,integer,SV"},
    {.name = "biw", .rule = Rule::Writer,
     .writer = {.count = nbiw, .share = pbiw, .writes = biw_written, .total = bi_written},
     .maxbytes = 100, .options = "gauge"},
    {.name = "biwait", .in = busy_BI_buf_waits, .out = empty_BI_buf_waits, .maxbytes = 1000000,
     .options = "perminute"},
    {.name = "cachebufs", .in = bufused, .out = buftotal, .maxbytes = 262144,
     .options = "gauge,integer"},
    {.name = "cachehits", .rule = Rule::Hit, .in = hitratio, .maxbytes = 100, .options = "gauge"},
    {.name = "checkpoint", .in = flushed_blocks, .out = dirty_blocks, .maxbytes = 5000000,
     .options = "gauge,integer"},
    {.name = "dataio", .in = data_Rrate, .out = data_Wrate, .maxbytes1 = 1500000,
     .maxbytes2 = 500000, .options = "gauge"},
    {.name = "dbio", .in = db_Rrate, .out = db_Wrate, .maxbytes1 = 1500000, .maxbytes2 = 500000,
     .options = "gauge"},
    {.name = "dbread", .in = data_Rrate, .out = index_Rrate, .maxbytes = 1500000,
     .options = "gauge"},
    {.name = "dbremc", .rule = Rule::ConnTotal, .in = REMC, .maxbytes = 15000,
     .options = "gauge,integer"},
    {.name = "dbself", .rule = Rule::ConnTotal, .in = SELF, .maxbytes = 15000,
     .options = "gauge,integer"},
    {.name = "dbserver", .in = servers, .out = REMC, .maxbytes = 5000,
     .options = "gauge,integer"},
    {.name = "dbsize", .rule = Rule::DbSize, .maxbytes = 100100000000000.0,
     .options = "gauge,integer"},
    {.name = "dbuptime", .in = uptime, .maxbytes = 450000000, .options = "gauge,integer,SV"},
    {.name = "dbusers", .rule = Rule::ConnTotal, .in = users, .maxbytes = 25000,
     .options = "gauge,integer"},
    {.name = "dbwrite", .in = data_Wrate, .out = index_Wrate, .maxbytes = 500000,
     .options = "gauge"},
    {.name = "indexc", .in = index_Crate, .maxbytes = 500000, .options = "gauge,SV"},
    {.name = "indexd", .in = index_Drate, .maxbytes = 500000, .options = "gauge,SV"},
    {.name = "indexf", .in = index_Frate, .maxbytes = 1000000, .options = "gauge,SV"},
    {.name = "indexio", .in = index_Rrate, .out = index_Wrate, .maxbytes1 = 1500000,
     .maxbytes2 = 500000, .options = "gauge"},
    {.name = "locktable", .in = numlocks, .out = maxlocks, .maxbytes = 1000000,
     .options = "gauge,integer"},
    {.name = "naiw", .in = naiw, .maxbytes = 2, .options = "gauge,integer,SV"},
    {.name = "napw", .in = napws, .maxbytes = 150, .options = "gauge,integer,SV"},
    {.name = "nbiw", .in = nbiw, .maxbytes = 2, .options = "gauge,integer,SV"},
    {.name = "recc", .in = recs_Crate, .maxbytes = 1000000, .options = "gauge,SV"},
    {.name = "recd", .in = recs_Drate, .maxbytes = 1000000, .options = "gauge,SV"},
    {.name = "recr", .in = recs_Rrate, .maxbytes = 5000000, .options = "gauge,SV"},
    {.name = "recu", .in = recs_Urate, .maxbytes = 1000000, .options = "gauge,SV"},
    {.name = "recwait", .in = recwaits, .maxbytes = 1000000, .options = "perminute,SV"},
};

constexpr bool rows_sorted() {
  for (std::size_t i = 1; i < std::size(kRows); ++i)
    if (!(kRows[i - 1].name.view() < kRows[i].name.view())) return false;
  return true;
}
static_assert(rows_sorted(), "database targets in ascending byte-wise order, no name twice");

// Whether each row's target is a COUNTER, known before any record comes.
constexpr auto kCounterRows = [] {
  // Runs parallel to kRows: entry i belongs to row i, and db_target_values looks it up by the
  // row's position. The options are judged as the row writes them, with "SV" not yet replaced, so
  // that word must not matter to the answer.
  std::array<bool, std::size(kRows)> counter{};
  for (size_t i = 0; i < counter.size(); ++i) counter[i] = is_counter_options(kRows[i].options.view());
  return counter;
}();

// Makes the variant's list of targets in the order of kRows. The two variants differ only in the
// word that replaces "SV".
std::vector<StoreTarget> build_table(DbVariant v) {
  const std::string_view single = v == DbVariant::Tool ? "single_source" : "single_value";
  std::vector<StoreTarget> out(std::size(kRows));
  for (size_t i = 0; i < out.size(); ++i) {
    const Row& r = kRows[i];
    StoreTarget& row = out[i];
    row.name = r.name.str();
    // A limit that the row does not give is left alone, so the definition keeps whatever it starts
    // with.
    if (r.maxbytes != kNo) row.def.maxbytes = r.maxbytes;
    if (r.maxbytes1 != kNo) row.def.maxbytes1 = r.maxbytes1;
    if (r.maxbytes2 != kNo) row.def.maxbytes2 = r.maxbytes2;
    const std::string_view opts = r.options.view();
    // For "gauge,integer,SV" pos is 14; the 14 characters before it, the variant's word and the
    // empty rest give "gauge,integer,single_source" for the Tool variant, 16 - 2 + 13 = 27
    // characters, just what is reserved. Only the first "SV" is replaced, so an option word that
    // contained these two capitals would be cut apart.
    if (const size_t pos = opts.find("SV"); pos != std::string_view::npos) {
      row.def.options.reserve(opts.size() - 2 + single.size());
      row.def.options.append(opts.substr(0, pos)).append(single).append(opts.substr(pos + 2));
    } else {
      row.def.options = opts;
    }
  }
  return out;
}

}  // namespace

// The table is a static of this function, so the reference stays good after the call and later
// calls return the same table without building it again.
const std::vector<StoreTarget>& db_target_table(DbVariant v) {
  // Each built when first asked for: a program asks for one of them.
  if (v == DbVariant::Tool) {
    static const std::vector<StoreTarget> tool = build_table(DbVariant::Tool);
    return tool;
  }
  static const std::vector<StoreTarget> gather = build_table(DbVariant::Gather);
  return gather;
}

// The match is exact, case included: "SELF" is a field and "self" is not. The result is the
// field's position in the record, or -1 for an unknown name.
int db_field_index(std::string_view name) {
  for (int i = 0; i < kDbFields; ++i)
    if (name == kFields[i].name.view()) return i;
  return -1;
}

std::string db_field_captions() {
  std::string captions;
  for (const FieldRow& f : kFields) {
    if (!captions.empty()) captions += ',';
    captions += f.caption;
  }
  return captions;
}

// Text with no number at its start gives 0, unlike in db_target_values, where a reading that is no
// number leaves the value unset.
double db_field_number(std::string_view s) { return leading_decimal(s).value_or(0); }

int db_field_count(std::string_view record) {
  // Trailing empty fields are dropped: count up to the last non-comma.
  size_t end = record.size();
  while (end > 0 && record[end - 1] == ',') --end;
  if (end == 0) return 0;
  // Commas before the last filled field count even when nothing stands between them: "a,,b,," is
  // cut to "a,,b", whose two commas make 3 fields. A record of commas alone has already returned
  // 0.
  return static_cast<int>(std::count(record.begin(), record.begin() + end, ',')) + 1;
}

namespace {

// "nan" or "inf" (any case, signed or not) after leading white space: a
// reading that says it is no number.
bool names_no_number(std::string_view s) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // Fewer than three characters cannot spell either word, and the loop below reads three without
  // checking again.
  if (s.size() - i < 3) return false;
  std::string w;
  for (size_t k = i; k < i + 3; ++k) w += static_cast<char>(std::tolower(static_cast<unsigned char>(s[k])));
  // Only the first three letters are compared, so "Infinity" and "-NaN" are recognized as well.
  return w == "nan" || w == "inf";
}

// A field that reads as a number, as a counter reading. Its plain digits
// are judged as the UNIX counters are; one written with an exponent by its
// value.
std::optional<Count> counter_field(std::string_view field) {
  // Leading blanks go first, so that the sign and digit scan starts at the number itself.
  size_t b = 0;
  while (b < field.size() && (field[b] == ' ' || field[b] == '\t')) ++b;
  field.remove_prefix(b);
  size_t e = 0;
  if (e < field.size() && (field[e] == '+' || field[e] == '-')) ++e;
  while (e < field.size() && (std::isdigit(static_cast<unsigned char>(field[e])) || field[e] == '.'))
    ++e;
  // The scan has stopped behind the sign, digits and points. "12e3" goes to leading_counter whole,
  // as its digits alone would read as 12; for "12 kB", or an "e" that ends the field, just the
  // part before the stop is judged.
  if (e + 1 < field.size() && (field[e] == 'e' || field[e] == 'E')) return leading_counter(field);
  return counter_reading(field.substr(0, e));
}

// A reading of digits alone, as most are, up to 19 of them: its count at
// once. Its value is the count's nearest double, which is what strtod
// reads from the same digits.
bool plain_count(std::string_view field, std::optional<Count>& count) {
  // Nineteen digits come to at most 9999999999999999999, which is below 2^64. Longer fields and
  // the empty one are left to the slower reading in parse_db_record.
  if (field.empty() || field.size() > 19) return false;
  Count v = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<Count>(c - '0');
  }
  // Written only when the whole field has passed, so a refused field leaves the caller's count as
  // it was.
  count = v;
  return true;
}

}  // namespace

// Fills the value and the counter of each field by its position. The two are kept apart because a
// finite value may still be no valid counter reading. Fields past the last known one are ignored,
// and a short record simply ends the loop early.
DbRecord parse_db_record(std::string_view record) {
  DbRecord rec;
  rec.count = db_field_count(record);
  // A field that is missing, or that holds no number at all, keeps this zero count; only a reading
  // found to be unusable is reset to none.
  rec.counter.fill(Count{0});
  size_t pos = 0;
  // The position may equal the record's length: after a closing comma one last, empty field
  // remains, and substr accepts that position. It never goes beyond, as the loop breaks at the
  // field that has no comma after it.
  for (int i = 0; i < kDbFields && pos <= record.size(); ++i) {
    size_t comma = record.find(',', pos);
    std::string_view field = record.substr(
        pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos);
    // The first two fields are the report's date and time, which are text; they are stepped over
    // but never read as numbers.
    if (i >= 2 && plain_count(field, rec.counter[i])) {
      rec.v[i] = static_cast<double>(*rec.counter[i]);
    } else if (i >= 2) {
      // A reading that is no finite number ("nan", "inf", "1e309") is kept
      // as NaN, so that every value made from it is no value.
      auto x = leading_decimal(field);
      // "1e309" does give a value here, but an infinite one, so it falls to the branch below
      // together with the words for no number.
      if (x && std::isfinite(*x)) {
        rec.v[i] = *x;
        rec.counter[i] = counter_field(field);
      } else if (x || names_no_number(field)) {
        rec.v[i] = std::numeric_limits<double>::quiet_NaN();
        rec.counter[i].reset();
      }
    }
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return rec;
}

// The count leaves out empty fields at the end, so a record whose last columns are blank shows as
// shorter than expected, though its commas are all there.
FieldCount db_fields(const DbRecord& rec) {
  return {.filter = "prodbfilter: ", .count = rec.count, .expected = kDbFields};
}

std::string db_invalid_name_text(const std::string& name) {
  return "prodbfilter: invalid target name '" + name + "'";
}

// No result means that the target is unknown. A known target always gives a pair, in which a side
// without a usable value stays unset. The variant matters only to the hit rule.
std::optional<ValuePair> db_target_values(const DbRecord& rec,
                                            std::string_view target,
                                            DbVariant variant) {
  // The comparison must follow the same byte-wise order that rows_sorted checks, or the binary
  // search would miss rows.
  auto it = std::lower_bound(std::begin(kRows), std::end(kRows), target,
                             [](const Row& r, std::string_view t) { return r.name.view() < t; });
  // The search stops at the first name that is not smaller, which need not be equal: "dbs" lands
  // on "dbself" and is refused here.
  if (it == std::end(kRows) || it->name.view() != target) return std::nullopt;
  const Row& r = *it;
  const auto& v = rec.v;
  ValuePair p;
  std::optional<double> in, out;
  switch (r.rule) {
    case Rule::Fields:
      // Counters leave at once as counts and do not pass through double, which cannot hold every
      // whole number above 2^53. They also skip the finite check at the end, which they do not
      // need: an unusable one is already empty.
      if (kCounterRows[static_cast<size_t>(it - std::begin(kRows))]) {
        // The readings as read; one that cannot be a counter reading is
        // unknown, for its value only.
        p.in = rec.counter[r.in];
        if (r.out != kNone) p.out = rec.counter[r.out];
        return p;
      }
      in = v[r.in];
      if (r.out != kNone) out = v[r.out];
      break;
    case Rule::ConnTotal:
      in = v[r.in];
      // If either count is NaN the sum is NaN and out stays unset, while in can still be reported.
      out = v[users] + v[batch];
      break;
    // Bytes in use against bytes in all. With dbsize 1000, dbempty 200, dbfree 100 and dbblock 8,
    // in is 700 * 8 * 1024 = 5734400 and out is 1000 * 8 * 1024 = 8192000.
    case Rule::DbSize:
      in = ((v[dbsize] - (v[dbempty] + v[dbfree])) * v[dbblock]) * 1024;
      out = (v[dbsize] * v[dbblock]) * 1024;
      break;
    // The field counts units of 1024 bytes, so 2048 becomes 2097152. There is no second value.
    case Rule::Kilo:
      in = v[r.in] * 1024;
      break;
    // The recorded ratio goes in as it is, and out is worked out from the reads: 2000 logical and
    // 100 os reads give 100 - 5 = 95.
    case Rule::Hit: {
      in = v[r.in];
      const double l = v[logic_read], o = v[os_read];
      // With no logical reads there is nothing to divide by, and a NaN count fails both
      // comparisons; out is then left unset rather than given as 0 or 100.
      if (l > 0) {
        out = 100 - (o / l) * 100;
      } else if (l < 0 && variant == DbVariant::Tool) {
        // A logical read count that wrapped past 2^31 in the procedure.
        const double d = std::fabs(l + 2147483649.0);
        // Keeps the division away from zero, which d reaches only at l = -2147483649.
        if (d > 0) out = 100 - (o / d) * 100;
      }
      break;
    }
    case Rule::Writer: {
      const WriterFields& w = r.writer;
      // Must come before the next test: NaN >= 1 is false, so an unknown number of writers would
      // otherwise be reported as none running, with two zeros.
      if (std::isnan(v[w.count])) break;
      // No writer running is a known state, so both values are a real 0 and not unset, whatever
      // the other fields hold.
      if (!(v[w.count] >= 1)) {
        in = 0;
        out = 0;
      } else {
        in = v[w.share];
        // 300 of 400 blocks written by the writers give 75. When nothing was written there is no
        // share to work out, and only the recorded percentage is given.
        if (v[w.total] > 0) out = (v[w.writes] / v[w.total]) * 100;
      }
      break;
    }
  }
  // Unknown is not zero: a value that is no finite number is "U".
  if (in && std::isfinite(*in)) p.in = *in;
  // Each side is judged alone, and NaN carried through the sums above is dropped here: an unknown
  // dbfree takes away the used size of "dbsize" but not its total.
  if (out && std::isfinite(*out)) p.out = *out;
  return p;
}

}  // namespace tq
