// /usr/xpg4/bin/df -t on solaris: two lines per file system,
//   /usr  (/dev/dsk/c0t0d0s6 ):  1234 blocks   567 files
//                       total:  4321 blocks   890 files
#include "common/text/numbers.h"
#include "gather/collectors/parse.h"
#include "gather/collectors/fields.h"

namespace tq::collectors::parse {

bool usable_mount(std::string_view mount, Warnings* warnings);
void append_inodes(Map* fss, std::string_view mount, const std::string& inodes,
                   const std::string& ifree, size_t& cut);

void df_solaris_t(const std::string& text, Map* fss, Warnings* warnings) {
  std::vector<std::string_view> lines;
  for (std::string_view l : lines_of(text))
    if (!is_blank(l)) lines.push_back(l);
  auto is_total = [](std::string_view l) {
    auto f = split_fields(l);
    return !f.empty() && f[0] == "total:";
  };
  size_t cut = 0;
  for (size_t i = 0; i + 1 < lines.size();) {
    // A pair is a first line and its "total:" line; a line out of step is
    // dropped alone so that the following pairs are read in step.
    if (is_total(lines[i]) || !is_total(lines[i + 1])) {
      ++i;
      continue;
    }
    std::string joined(lines[i]);
    joined.push_back(' ');
    joined.append(lines[i + 1]);
    i += 2;
    auto f = split_fields(joined);
    if (f.size() < 7 || !starts_with(f[1], "(/dev/") || starts_with(f[0], "/dev/"))
      continue;
    // Counted from the end: the same whether or not a blank stands
    // between the device and its closing parenthesis.
    auto t = number(f[f.size() - 2]);
    auto u = number(f[f.size() - 7]);
    if (!usable_mount(f[0], warnings)) continue;
    append_inodes(fss, f[0], t ? std::string(f[f.size() - 2]) : "",
                  t && u ? fmt_g15(*t - *u) : "", cut);
  }
  warn_entries_cut("df()", "file systems", cut, warnings);
}

}  // namespace tq::collectors::parse
