// df: size, free space and inodes per mounted file system,
// "sizeK:freeK:inodes:ifree". Listings with the device first and the mount
// point last are read here; solaris's "-t" line pairs in df_solaris.cc.
#include <algorithm>
#include <cmath>

#include "common/compiler_bugs.h"
#include "common/config/names.h"
#include "common/text/numbers.h"
#include "common/text/text.h"
#include "gather/collectors/parse.h"
#include "gather/collectors/run.h"
#include "gather/collectors/fields.h"

namespace tq::collectors {

namespace parse {

namespace {

using Fields = std::vector<std::string_view>;

std::string num(const Fields& f, size_t i) {
  if (i >= f.size() || !is_number(f[i])) return {};
  return std::string(f[i]);
}

}  // namespace

bool usable_mount(std::string_view mount, Warnings* warnings) {
  if (!clean_key(mount)) {
    if (warnings)
      warnings->push_back("df(): mount point '" + quoted(std::string(mount)) +
                          "' holds ',', '=' or white space; skipped");
    return false;
  }
  return mount[0] == '/';
}

// Second listings add "inodes:ifree" to the entry of the first; a mount
// point that only they list gets empty size fields, so that the parts
// keep their places.
void append_inodes(Map* fss, std::string_view mount, const std::string& inodes,
                   const std::string& ifree, size_t& cut) {
  if (!entry_room(*fss, mount, cut)) return;
  std::string& v = (*fss)[std::string(mount)];
  size_t first = v.find(':');
  TQ_GCC_PR105329_BEGIN
  if (first == std::string::npos) v = ":";
  else if (size_t second = v.find(':', first + 1); second != std::string::npos)
    v.resize(second);  // a repeated line: the later inode pair counts
  TQ_GCC_PR105329_END
  v += ":" + inodes + ":" + ifree;
}

void df(const OsType& os, int pass, const std::string& text, Map* fss,
        Warnings* warnings, Map* others) {
  if (!fss) return;
  if (os == Os::kSolaris && pass == 1) return df_solaris_t(text, fss, warnings);
  bool aix = os == Os::kAix;
  bool uw_inodes = os == Os::kUnixware && pass == 1;
  size_t expect = aix ? 9 : 6;  // fields of a whole line, mount point last
  double block_kb = 0.5;        // aix sizes are 512-byte blocks
  std::string held;
  size_t cut = 0;
  for (std::string_view raw : lines_of(text)) {
    std::string joined;
    std::string_view line = raw;
    if (!held.empty()) {
      joined = held;
      joined.append(raw);
      line = joined;
    }
    Fields f = split_fields(line);
    if (f.empty()) continue;  // a blank line keeps a held name held
    held.clear();
    if (f.size() == 1) {  // a name too long for its column: figures follow
      held.assign(f[0]);
      continue;
    }
    if (aix && f[0] == "Filesystem" && f[1] == "1024-blocks") block_kb = 1;
    std::string_view dev = uw_inodes ? f[1] : f[0];
    std::string_view mount = uw_inodes ? f[0] : f.back();
    if (!starts_with(dev, "/dev/")) {
      // A whole line of a file system on no device (a container's overlay
      // root, a tmpfs, a network mount): kept aside only to say why it has
      // no values.
      if (others && pass == 0 && f.size() == expect && mount[0] == '/' &&
          others->size() < kMaxEntries && clean_key(mount))
        (*others)[std::string(mount)] = std::string(dev);
      continue;
    }
    if (starts_with(mount, "/dev/")) continue;
    if (!uw_inodes && f.size() != expect) {
      // More fields than the layout has: a mount point with blanks in it.
      if (f.size() > expect && warnings)
        warnings->push_back("df(): mount point of '" + quoted(std::string(dev)) +
                            "' holds white space; skipped");
      continue;
    }
    if (uw_inodes && f.size() < 5) continue;
    if (!usable_mount(mount, warnings)) continue;
    if (uw_inodes) {
      append_inodes(fss, mount, num(f, 4), num(f, 3), cut);
    } else if (os == Os::kLinux && pass == 1) {
      append_inodes(fss, mount, num(f, 1), num(f, 3), cut);
    } else if (!entry_room(*fss, mount, cut)) {
      continue;
    } else if (aix) {
      auto size = number(f[1]), free = number(f[3]);
      auto used_i = number(f[5]), free_i = number(f[6]);
      // The whole part, cut toward zero; a size no long long holds (a
      // 23-digit df field) is no reading.
      auto kb = [&](double b) {
        const double k = std::trunc(b * block_kb) + 0.0;  // -0 is 0
        return std::fabs(k) < 0x1p63 ? fmt_g15(k) : std::string();
      };
      std::string v = size ? kb(*size) : "";
      v += ":" + (free ? kb(*free) : "");
      v += ":" + (used_i && free_i ? fmt_g15(*used_i + *free_i) : "");
      v += ":" + num(f, 6);
      (*fss)[std::string(mount)] = v;
    } else {
      (*fss)[std::string(mount)] = num(f, 1) + ":" + num(f, 3);
    }
  }
  warn_entries_cut("df()", "file systems", cut, warnings);
}

}  // namespace parse

namespace {

struct DfForm {
  const char* path;
  std::vector<const char*> passes;
  // Put before a pass's word when mount points are named: the form that
  // every df of the OS type takes, whose lines the whole listings' reading
  // reads.
  const char* named = nullptr;
};

DfForm df_form(const OsType& os) {
  if (os == Os::kUnixware) return {"/usr/bin/df", {"-k", "-i"}};
  if (os == Os::kSolaris) return {"/usr/xpg4/bin/df", {"-k", "-t"}};
  // POSIX's -P, as coreutils of any age and busybox take it (--output came
  // with coreutils 8.21): one line per file system, however long its name.
  if (os == Os::kLinux) return {"/bin/df", {"-k", "-i"}, "-P"};
  if (os == Os::kAix) return {"/usr/bin/df", {"-v"}};
  unsupported_os("df", os);
}

// One df run over the mount points `names` alone, read as pass `pass` into
// `found` and `found_others`. Behind a remote shell each name is a word of
// the remote shell's command line, so it goes quoted where it needs it.
void df_named(const OsType& os, const RemotePrefix& prefix, std::vector<std::string> cmd,
              int pass, const std::vector<std::string>& names, Map& found, Map& found_others) {
  for (const std::string& n : names) cmd.push_back(prefix.remote ? shell_word(n) : n);
  std::string text;
  if (!listing_output(prefix, cmd, text)) return;
  parse::Warnings warnings;
  parse::df(os, pass, text, &found, &warnings, &found_others);
  log_warnings(warnings);
}

// GNU df lists one mount point per device: a bind mount, or a volume on the
// device of another mount point, is not in its listing though it is
// mounted. Asked for by name, df names the file system that holds each path;
// only a line whose mount point is the path itself tells of a mount point.
void df_missing(const OsType& os, const RemotePrefix& prefix, const DfForm& form,
                const std::vector<std::string>& missing, Map* fss, Map* others) {
  Map found, found_others;
  for (size_t i = 0; i < form.passes.size(); ++i) {
    // The later listings only add to mount points the first one showed.
    std::vector<std::string> names;
    for (const std::string& m : missing)
      if (i == 0 || found.count(m)) names.push_back(m);
    if (names.empty()) break;
    std::vector<std::string> cmd = {form.path};
    if (form.named) cmd.push_back(form.named);
    cmd.push_back(form.passes[i]);
    df_named(os, prefix, std::move(cmd), static_cast<int>(i), names, found, found_others);
  }
  for (const std::string& m : missing) {
    if (auto it = found.find(m); it != found.end()) (*fss)[m] = it->second;
    else if (auto other = found_others.find(m); other != found_others.end() && others)
      (*others)[m] = other->second;
  }
}

}  // namespace

bool df(const OsType& os, const RemotePrefix& prefix, Map* fss, Map* others,
        const std::vector<std::string>& wanted) {
  const DfForm form = df_form(os);
  for (size_t i = 0; i < form.passes.size(); ++i) {
    std::string text;
    if (!pipe_output(prefix, {form.path, form.passes[i]}, text)) return i > 0;
    parse::Warnings warnings;
    parse::df(os, static_cast<int>(i), text, fss, &warnings, others);
    log_warnings(warnings);
  }
  std::vector<std::string> missing;
  for (const std::string& m : wanted)
    if (valid_mount(m) && !fss->count(m) && !(others && others->count(m)) &&
        std::find(missing.begin(), missing.end(), m) == missing.end())
      missing.push_back(m);
  if (!missing.empty()) df_missing(os, prefix, form, missing, fss, others);
  return true;
}

}  // namespace tq::collectors
