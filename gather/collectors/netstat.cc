// netstat -i: packets and errors per interface, "rx:tx:ierr:oerr".
// unixware, solaris and aix here; the linux layouts in netstat_linux.cc.
#include "gather/collectors/parse.h"
#include "gather/collectors/run.h"
#include "gather/collectors/fields.h"

namespace tq::collectors {

namespace parse {

namespace {

bool link_line(std::string_view line) {
  for (size_t at = line.find("<Link"); at != std::string_view::npos;
       at = line.find("<Link", at + 1))
    if (at > 0 && (line[at - 1] == ' ' || line[at - 1] == '\t')) return true;
  return false;
}

// Packet and error counts: a negative or oversized one is unknown, an empty
// piece of the entry, while the entry's other counts keep theirs.
std::string_view num_or_empty(const std::vector<std::string_view>& f, int i) {
  if (i < 0 || i >= static_cast<int>(f.size()) || !is_counter(f[i])) return {};
  return f[i];
}

}  // namespace

// Shared by both layouts: the name checks and the entry itself. With
// `alias_beyond`, `max_name` holds for the interface before its first ":"
// and a logical unit (e1000g0:1) may go beyond it.
void set_interface(const std::vector<std::string_view>& f, int rx, int tx,
                   int ierr, int oerr, size_t max_name, bool alias_beyond,
                   Map* ifs, Warnings* warnings, size_t& cut) {
  std::string_view name = f[0];
  if ((alias_beyond ? name.substr(0, name.find(':')) : name).size() > max_name) return;
  if (!entry_room(*ifs, name, cut)) return;
  if (!clean_key(name)) {
    if (warnings)
      warnings->push_back("netstat(): interface name '" + quoted(std::string(name)) +
                          "' holds ',', '=' or white space; skipped");
    return;
  }
  std::string v;
  v.append(num_or_empty(f, rx)).append(":").append(num_or_empty(f, tx));
  v.append(":").append(num_or_empty(f, ierr)).append(":").append(num_or_empty(f, oerr));
  (*ifs)[std::string(name)] = v;
}

void netstat(const OsType& os, const std::string& text, Map* ifs,
             Warnings* warnings) {
  if (!ifs) return;
  if (os == Os::kLinux) return netstat_linux(text, ifs, warnings);
  auto lines = lines_of(text);
  // The column titles "Name Mtu Network Address Ipkts Ierrs Opkts Oerrs ...":
  // found wherever they stand; without them the first line is the title.
  // Each section has its own titles (solaris lists IPv6 interfaces below
  // the IPv4 ones, without the "Queue" column), so every title line counts.
  size_t first = 1;
  int heads = 0, ipk = -1, ier = -1, opk = -1, oer = -1;
  auto titles = [&](const std::vector<std::string_view>& h) {
    int i = find_column(h, "Ipkts"), ie = find_column(h, "Ierrs");
    int o = find_column(h, "Opkts"), oe = find_column(h, "Oerrs");
    if (i <= 0 || ie <= 0 || o <= 0 || oe <= 0) return false;
    heads = static_cast<int>(h.size());
    ipk = i, ier = ie, opk = o, oer = oe;
    return true;
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    auto h = split_fields(lines[i]);
    if (h.empty()) continue;
    if (h[0] == "Name") {
      first = i + 1;
      titles(h);
    }
    break;
  }
  bool by_heading = ipk > 0;
  size_t cut = 0;
  for (size_t i = first; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (is_blank(line) || link_line(line)) continue;
    auto f = split_fields(line);
    if (!by_heading) {
      set_interface(f, 4, 6, 5, 7, 7, true, ifs, warnings, cut);
      continue;
    }
    if (f[0] == "Name") {
      titles(f);
      continue;
    }
    int n = static_cast<int>(f.size());
    // Rows without an address (aix "link#N" rows of the loopback, IPv6
    // rows) lack one column before the counters: count from the end then.
    int shift;
    if (n >= heads) shift = 0;
    else if (n == heads - 1) shift = -1;
    else continue;
    set_interface(f, ipk + shift, opk + shift, ier + shift, oer + shift, 7,
                  true, ifs, warnings, cut);
  }
  warn_entries_cut("netstat()", "interfaces", cut, warnings);
}

}  // namespace parse

void netstat(const OsType& os, const RemotePrefix& prefix, Map* ifs) {
  const char* path;
  if (os == Os::kLinux) path = "/bin/netstat";
  else if (os == Os::kUnixware || os == Os::kSolaris || os == Os::kAix) path = "/usr/bin/netstat";
  else unsupported_os("netstat", os);
  std::string text;
  if (!pipe_output(prefix, {path, "-i"}, text)) return;
  parse::Warnings warnings;
  parse::netstat(os, text, ifs, &warnings);
  log_warnings(warnings);
}

}  // namespace tq::collectors
