/*
 * Stores one record into its targets' RRD files, once the clock's verdict lets it in. store_record
 * walks the targets in order and asks the pair_of callback for each pair, so the loop knows
 * nothing of a record's layout. One ClockBehind collects refusals across the loop, so that the
 * closing lines can speak for the whole batch.
 */
#include "common/store/recordstore.h"

#include "common/config/names.h"
#include "common/log/log.h"
#include "common/store/dbtargets.h"
#include "common/store/treefiles.h"

namespace tq {

std::vector<std::string> target_files(const std::string& dir,
                                      const std::vector<StoreTarget>& targets) {
  std::vector<std::string> files;
  files.reserve(targets.size());
  for (const StoreTarget& t : targets) files.push_back(rrd_path(dir, t.name));
  return files;
}

FilesAhead files_ahead_of(int dir_fd, const std::string& dir,
                          const std::vector<StoreTarget>& targets, long t) {
  std::vector<std::string> names;
  names.reserve(targets.size());
  // Bare names, not paths: the overload called below opens each one relative to dir_fd.
  for (const StoreTarget& target : targets) names.push_back(target.name + ".rrd");
  return files_ahead_of(dir_fd, dir, names, t);
}

std::string FieldCount::too_few() const {
  // With 10 expected, a count of 9 gives a text here, 11 gives one in too_many, and 10 gives "" in
  // both.
  if (count >= expected) return "";
  return filter + "too few fields (" + std::to_string(count) + ")";
}

std::string FieldCount::too_many() const {
  if (count <= expected) return "";
  return "WARNING: " + filter + "too many fields (" + std::to_string(count) + ")";
}

RecordOutcome store_record(const RecordStore& s, const FieldCount& fields,
                           const std::vector<StoreTarget>& targets, const PairOf& pair_of) {
  // The count is the record's, not any target's: said once.
  if (const std::string line = fields.too_many(); !line.empty()) logmessage(line);
  FilesAhead own;
  FilesAhead* judged = s.judged;
  if (!judged) {
    own = files_ahead_of(s.ws.dir_fd, s.dir, targets, s.ws.time());
    judged = &own;
  }
  if (judged->refuses()) {
    // Empty where this same verdict was already said by the caller; the record is refused all the
    // same. A record of a second already stored ends here too.
    if (const std::string line = clock_set_back_line(s.dir, *judged, kNoRrdFileUpdated);
        !line.empty())
      logmessage(line);
    return {.stored = RecordStored::ClockSetBack, .target = ""};
  }
  ClockBehind behind;
  for (const StoreTarget& t : targets) {
    const std::optional<ValuePair> pair = pair_of(t.name);
    if (!pair) {
      logmessage(roots_files_lines(s.dir, s.ws.dir_fd, behind.roots));
      return {.stored = RecordStored::NoSuchTarget, .target = t.name};
    }
    // The file layout reads only maxbytes1 and maxbytes2: a lone maxbytes of 1000 becomes 1000 in
    // both, and one already set is kept.
    const TargetDef def = spread_maxima(t.def);
    const OptionWords words = parse_option_words(def.options, s.ws.variant);
    update_rrd(rrd_path(s.dir, t.name), def, words, update_value_text(pair->in, words.counter()),
               update_value_text(pair->out, words.counter()), s.ws, &behind);
  }
  logmessage(clock_behind_lines(s.dir, behind));
  logmessage(roots_files_lines(s.dir, s.ws.dir_fd, behind.roots));
  return {};
}

// Here, not with the table: the viewer reads the table and links no writer.
RecordOutcome store_db_record(const RecordStore& s, const DbRecord& rec, DbVariant v) {
  // Capturing by reference holds because store_record calls the lambda only before it returns.
  return store_record(s, db_fields(rec), db_target_table(v),
                      [&](std::string_view target) { return db_target_values(rec, target, v); });
}

}  // namespace tq
