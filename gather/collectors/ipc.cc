// System V IPC totals on linux from /proc/sysvipc: semaphores in all sets,
// messages in all queues.
#include "common/text/numbers.h"
#include "gather/collectors/parse.h"
#include "gather/collectors/run.h"
#include "gather/collectors/fields.h"

namespace tq::collectors {

namespace parse {

Value ipc_total(const std::string& text, const std::string& column,
                size_t field) {
  bool header = false;
  size_t col = field;
  double total = 0;
  bool counted = false, rows = false;
  for (std::string_view line : lines_of(text)) {
    if (is_blank(line)) continue;
    auto f = split_fields(line);
    if (!header) {  // the kernel's column header
      header = true;
      if (int c = find_column(f, column); c >= 0) col = static_cast<size_t>(c);
      continue;
    }
    rows = true;
    if (col >= f.size()) continue;
    auto v = number(f[col]);
    if (!v) continue;
    total += *v;
    counted = true;
  }
  // The header alone is a listing of no objects: 0, a reading.
  if (header && !rows) return std::string("0");
  if (!counted) return std::nullopt;
  return fmt_g15(total);
}

}  // namespace parse

static Value read_ipc(const RemotePrefix& prefix, const char* file,
                      const char* column, size_t field) {
  std::string text;
  if (!whole_output(prefix, {"cat", file}, text))
    return std::nullopt;
  return parse::ipc_total(text, column, field);
}

Value get_ipc_sem(const RemotePrefix& prefix) {
  return read_ipc(prefix, "/proc/sysvipc/sem", "nsems", 3);
}

Value get_ipc_msg(const RemotePrefix& prefix) {
  return read_ipc(prefix, "/proc/sysvipc/msg", "qnum", 4);
}

}  // namespace tq::collectors
