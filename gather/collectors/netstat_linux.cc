// netstat -i on linux. net-tools 2 prints "Iface MTU RX-OK RX-ERR ..." with
// blanks between all columns; net-tools 1 had a "Met" column and let
// neighbouring columns run together, which the repairs below take apart.
#include "common/text/numbers.h"
#include "gather/collectors/parse.h"
#include "gather/collectors/fields.h"

namespace tq::collectors::parse {

void set_interface(const std::vector<std::string_view>& f, int rx, int tx,
                   int ierr, int oerr, size_t max_name, bool alias_beyond,
                   Map* ifs, Warnings* warnings, size_t& cut);

namespace {

constexpr size_t kMaxName = 15;  // IFNAMSIZ - 1 on today's kernels

double leading(std::string_view s) { return leading_decimal(s).value_or(0); }

// Old layout: metric run into received packets, receive overruns run into
// transmitted packets. The parts stay views into the output text.
std::vector<std::string_view> repair(std::vector<std::string_view> f) {
  if (f.size() > 2 && f[2].size() > 8) {
    std::vector<std::string_view> g(f.begin(), f.begin() + 2);
    g.push_back(f[2].substr(0, 1));
    g.push_back(f[2].substr(1));
    g.insert(g.end(), f.begin() + 3, f.end());
    f = std::move(g);
  }
  if (f.size() > 6 && f[6].size() > 8) {
    double d = (f.size() > 5 ? leading(f[4]) - leading(f[5]) : 0);
    if (d < 0) d = 0;
    size_t w = fmt_g15(d).size();
    if (w < f[6].size()) {
      std::vector<std::string_view> g(f.begin(), f.begin() + 6);
      g.push_back(f[6].substr(0, w));
      g.push_back(f[6].substr(w));
      g.insert(g.end(), f.begin() + 7, f.end());
      f = std::move(g);
    }
  }
  return f;
}

}  // namespace

void netstat_linux(const std::string& text, Map* ifs, Warnings* warnings) {
  auto lines = lines_of(text);
  size_t first = 2;
  bool old_layout = true;
  int rx = 3, tx = 7, ierr = 4, oerr = 8;
  for (size_t i = 0; i < lines.size() && i < 4; ++i) {
    auto h = split_fields(lines[i]);
    if (h.empty() || h[0] != "Iface") continue;
    first = i + 1;
    int r = find_column(h, "RX-OK"), t = find_column(h, "TX-OK");
    int ie = find_column(h, "RX-ERR"), oe = find_column(h, "TX-ERR");
    if (find_column(h, "Met") < 0 && r > 0 && t > 0 && ie > 0 && oe > 0) {
      old_layout = false;
      rx = r, tx = t, ierr = ie, oerr = oe;
    }
    break;
  }
  size_t cut = 0;
  for (size_t i = first; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (is_blank(line)) continue;
    auto f = split_fields(line);
    if (f[0] == "Iface") continue;
    if (line.find(" <Link") != std::string_view::npos ||
        line.find("\t<Link") != std::string_view::npos)
      continue;
    // Old listings: a longer "name" is a name run into its MTU column. The
    // kernel's limit holds for an alias label (eth0:1) as a whole.
    if (old_layout) f = repair(std::move(f));
    set_interface(f, rx, tx, ierr, oerr, old_layout ? 7 : kMaxName, false,
                  ifs, warnings, cut);
  }
  warn_entries_cut("netstat()", "interfaces", cut, warnings);
}

}  // namespace tq::collectors::parse
