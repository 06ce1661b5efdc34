#include "gather/core/dbstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/config/names.h"
#include "common/fd.h"
#include "common/files/files.h"
#include "common/files/judge.h"
#include "common/log/log.h"
#include "common/store/dbtargets.h"
#include "common/text/numbers.h"

namespace tq {

namespace {


bool read_at(int fd, char* buf, size_t len, off_t off) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = ::pread(fd, buf + done, len - done, off + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

long long file_size_or_missing(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

LastRecord get_last_record(const std::string& csvfile, long long size_before) {
  LastRecord r;
  // The path lies in directories the judge passed; what the client
  // appended to is read back only where it is still the file the judge
  // would write: ours alone, through no link.
  const Fd f(::open(csvfile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  const Judged j = f.valid() ? judge_fd(f.get()) : Judged{};
  if (j.trust == Trust::Missing) {
    r.error = "could not open CSV file " + csvfile + ": " + errno_text(errno);
    return r;
  }
  if (j.trust != Trust::Ours || !S_ISREG(j.st.st_mode)) {
    r.error = "could not open CSV file " + csvfile + ": " + what_is(j.st) + " (mode " +
              mode_text(j.st.st_mode) + "), not the gatherer's alone";
    return r;
  }
  const off_t size = j.st.st_size;
  // Only a record that the client appended during this pass is stored;
  // an older last line would be stored again under the current time.
  if (size <= 0 || static_cast<long long>(size) <= size_before) return r;

  // The last line ends before a final line feed, if there is one.
  char last = 0;
  if (!read_at(f.get(), &last, 1, size - 1)) {
    r.error = "could not read CSV file " + csvfile + ": " + errno_text(errno ? errno : EIO);
    return r;
  }
  const off_t end = last == '\n' ? size - 1 : size;

  // Walk back in blocks to the line feed before the last line, so that a
  // record of any length is read whole; but never into the bytes that were
  // there before this pass: a half line an earlier pass left would glue
  // its fields onto the new record.
  const off_t floor = size_before > 0 ? static_cast<off_t>(size_before) : 0;
  std::string line;
  off_t pos = end;
  char buf[4096];
  while (pos > floor) {
    const off_t chunk =
        pos - floor >= static_cast<off_t>(sizeof buf) ? static_cast<off_t>(sizeof buf) : pos - floor;
    if (!read_at(f.get(), buf, static_cast<size_t>(chunk), pos - chunk)) {
      r.error = "could not read CSV file " + csvfile + ": " + errno_text(errno ? errno : EIO);
      return r;
    }
    off_t i = chunk;
    while (i > 0 && buf[i - 1] != '\n') --i;
    line.insert(0, buf + i, static_cast<size_t>(chunk - i));
    if (i > 0) break;
    pos -= chunk;
  }
  if (line.empty() || line[0] < '0' || line[0] > '9') return r;
  r.record = std::move(line);
  return r;
}

void update_prodb_rrd(const std::string& month_file, const std::string& dbdir,
                      long long size_before, const WriterSettings& settings,
                      FilesAhead* judged) {
  LastRecord lr = get_last_record(month_file, size_before);
  if (!lr.error.empty()) logmessage("ERROR: " + lr.error);
  if (!lr.record || *lr.record == "0") {
    logmessage("ERROR: prodb_rrd(): got empty data record from " + month_file);
    return;
  }
  const DbRecord rec = parse_db_record(*lr.record);
  if (const std::string few = db_fields(rec).too_few(); !few.empty()) {
    // Costs this database's store only; the pass goes on.
    logmessage("ERROR: " + few);
    return;
  }
  const RecordOutcome r = store_db_record({.dir = dbdir, .ws = settings, .judged = judged}, rec,
                                          DbVariant::Gather);
  if (r.stored == RecordStored::NoSuchTarget) logmessage("ERROR: " + db_invalid_name_text(r.target));
}

}  // namespace tq
