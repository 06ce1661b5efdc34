// tqdbrrd: stores one PROGRESS database statistics record, given on the
// command line, in the database's RRD files, one per target of
// common/store/dbtargets.h.
//   tqdbrrd dbtype RRD_dir RRD_step logfile CSV_record
//   tqdbrrd -help
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "common/proc/start_signals.h"
#include "common/store/dbtargets.h"
#include "common/store/rrdstore.h"
#include "common/store/treefiles.h"
#include "common/text/commit_line.h"
#include "common/text/numbers.h"
#include "common/text/text.h"
#include "common/text/version.h"
#include "dbrrd/dblog.h"

namespace {

// Around the commit line, which the build writes apart.
const char kHelpHead[] =
    "\n"
    " " TRELVIX_PRODUCT_LINE "\n"
    " " TRELVIX_RELEASE_LINE "\n";
const char kHelpUsage[] =
    "\n"
    " tqdbrrd: update RRD databases with database statistics\n"
    "\n"
    " Usage: tqdbrrd dbtype RRD_dir RRD_step logfile CSV_record\n"
    "        tqdbrrd -help\n"
    "\n";

bool is_help(std::string arg) {
  // The procedure may pass the word with its line end still on.
  if (!arg.empty() && arg.back() == '\n') arg.pop_back();
  return tq::is_help_word(arg);
}

bool is_directory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int main(int argc, char** argv) {
  // The status after the argument count's message is errno's: main starts
  // with none, as C has it, whatever a runtime loaded before it left there
  // (a sanitizer's, a preloaded library).
  errno = 0;
  tq::set_start_signals();
  tq::set_start_umask(tq::NewFiles::OwnerWrites);
  using namespace tq;
  if (argc >= 2 && is_help(argv[1])) {
    std::printf("%s %s\n%s", kHelpHead, tq::kCommitLine, kHelpUsage);
    return 0;
  }
  if (argc != 6) {
    const int err = errno;
    std::fputs("tqdbrrd: ERROR: wrong number of arguments\ntqdbrrd -help for help\n", stderr);
    return err != 0 ? err : 255;
  }
  const std::string dbtype = argv[1];
  const std::string rrd_dir = argv[2];
  const std::string rrd_step = argv[3];
  const std::string logfile = argv[4];
  const std::string record = argv[5];
  dbrrd::init_log(logfile);

  if (iequals(rrd_dir, "-no-rrd-update")) return 0;
  if (!iequals(dbtype, "progress")) dbrrd::fatal("unknown database type: " + quoted(dbtype));
  if (!is_directory(rrd_dir)) dbrrd::fatal("no such RRD directory: " + quoted(rrd_dir));
  if (is_missing(record)) dbrrd::fatal("empty data record passed in");

  // The record is taken apart once; its count decides before any file is
  // touched whether anything of it is stored.
  const DbRecord rec = parse_db_record(record);
  if (const std::string few = db_fields(rec).too_few(); !few.empty()) dbrrd::fatal(few);
  // librrd writes through the directory held open here, which the judge
  // passed with every directory above it.
  std::string refused;
  const TreeDir dir = open_tree_top(rrd_dir, "", "RRD directory", refused);
  if (!refused.empty()) dbrrd::fatal(refused);

  WriterSettings ws;
  ws.polling_minutes = db_field_number(rrd_step);
  if (!polling_in_range(ws.polling_minutes)) {
    dbrrd::logmessage(polling_range_warning("RRD_step", rrd_step));
    ws.polling_minutes = kDefaultPollingMinutes;
  }
  ws.variant = WriterVariant::Tool;
  ws.dir_fd = dir.fd.get();

  // One verdict on the clock for the record as a whole: where the files
  // ahead of it are at least as many as those that take it, none is updated.
  // A trailing "/" in RRD_dir is kept in the files' paths, as given.
  const RecordOutcome r = store_db_record({.dir = rrd_dir, .ws = ws}, rec, DbVariant::Tool);
  if (r.stored == RecordStored::NoSuchTarget) dbrrd::fatal(db_invalid_name_text(r.target));
  dbrrd::flush_moved_aside();
  if (const std::string mended = tree_mended_warning(rrd_dir); !mended.empty())
    dbrrd::logmessage(mended);
  return dbrrd::exit_status();
}
