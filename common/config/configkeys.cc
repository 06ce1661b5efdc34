#include "common/config/configkeys.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "common/compiler_bugs.h"
#include "common/text/text.h"

namespace tq {

namespace {

constexpr unsigned kGatherers = kTqgather | kTqgather2;
constexpr unsigned kAll = kGatherers | kTqshow;

// Sorted by key, byte order (capitals first). The viewer's colours are the
// keys of show/colours.h; a test holds the two together.
constexpr KnownKey kKeys[] = {
    {"ENV", kDefaultSection | kHostSection | kDatabaseSection, kAll},
    {"MAIL", kDefaultSection | kHostSection | kDatabaseSection, kTqshow},
    {"TCP_services", kHostSection, kTqshow},
    {"UNIX_info", kSystemSection, kTqshow},
    {"active", kHostSection, kAll},
    {"alink_color", kSystemSection, kTqshow},
    {"background", kSystemSection, kTqshow},
    {"bg_color", kSystemSection, kTqshow},
    {"calling_interval", kSystemSection, kAll, kNumber},
    {"charset", kSystemSection, kTqshow},
    {"color1", kGraphSection, kTqshow},
    {"color1max", kGraphSection, kTqshow},
    {"color2", kGraphSection, kTqshow},
    {"color2max", kGraphSection, kTqshow},
    {"color3", kGraphSection, kTqshow},
    {"color4", kGraphSection, kTqshow},
    {"colorAIW", kBarSection, kTqshow},
    {"colorAPW", kBarSection, kTqshow},
    {"colorArrow", kGraphSection, kTqshow},
    {"colorBG", kGraphSection, kTqshow},
    {"colorBIW", kBarSection, kTqshow},
    {"colorBold", kGraphSection, kTqshow},
    {"colorBorder", kBarSection, kTqshow},
    {"colorCPU", kBarSection, kTqshow},
    {"colorDBbufs", kBarSection, kTqshow},
    {"colorDBhits", kBarSection, kTqshow},
    {"colorDBlocks", kBarSection, kTqshow},
    {"colorDBsize", kBarSection, kTqshow},
    {"colorError", kGraphSection, kTqshow},
    {"colorFS", kBarSection, kTqshow},
    {"colorFont", kGraphSection, kTqshow},
    {"colorFrame", kGraphSection, kTqshow},
    {"colorMem", kBarSection, kTqshow},
    {"colorMgrid", kGraphSection, kTqshow},
    {"colorSwap", kBarSection, kTqshow},
    {"colorVrule", kGraphSection, kTqshow},
    {"command_timeout", kSystemSection, kGatherers, kNumber},
    {"dbactive", kDatabaseSection, kAll},
    {"dbdesc", kDatabaseSection, kAll},
    {"dbemail", kDatabaseSection, kTqshow},
    {"dbinterval", kDatabaseSection, kGatherers, kNumber},
    {"dbname", kDatabaseSection, kAll},
    {"dbparams", kDatabaseSection, kAll},
    {"dbprocdir", kDatabaseSection, kAll},
    {"dbtype", kDatabaseSection, kGatherers},
    {"desc", kHostSection, kTqshow},
    {"email", kHostSection, kTqshow},
    {"flagdir", kSystemSection, kAll},
    {"fss", kHostSection, kAll},
    {"height", kGraphSection | kBarSection, kTqshow, kNumber},
    {"ifs", kHostSection, kAll},
    {"interval", kHostSection, kGatherers, kNumber},
    {"layout", kGraphSection, kTqshow},
    {"logfile", kSystemSection, kGatherers},
    {"ostype", kHostSection, kAll},
    {"pingmode", kHostSection, kAll},
    {"polling_interval", kSystemSection, kAll, kNumber},
    {"refresh", kSystemSection, kTqshow, kNumber},
    {"remenv", kHostSection, kAll},
    {"remsh", kHostSection, kAll},
    {"remuser", kHostSection, kAll},
    {"report_timeout", kSystemSection, kTqshow, kNumber},
    {"statdir", kSystemSection, kAll},
    {"text_color", kSystemSection, kTqshow},
    {"timeout", kHostSection | kDatabaseSection, kAll, kNumber},
    {"value_color", kSystemSection, kTqshow},
    {"width", kGraphSection | kBarSection, kTqshow, kNumber},
    {"ygrid", kGraphSection, kTqshow},
};

constexpr bool sorted_once() {
  for (std::size_t i = 1; i < std::size(kKeys); ++i)
    if (!(kKeys[i - 1].key.view() < kKeys[i].key.view())) return false;
  return true;
}
static_assert(sorted_once(), "kKeys: sorted by key, each key once");

struct NamedSection {
  std::string_view name;
  unsigned kind;
};
constexpr NamedSection kSettingsSections[] = {
    {":system:", kSystemSection}, {":graph:", kGraphSection},
    {":bar:", kBarSection},       {":default:", kDefaultSection}};

// Where a key of these kinds belongs, as a message says it.
std::string kinds_text(unsigned kinds) {
  std::string out;
  auto add = [&](const std::string& part) { out += (out.empty() ? "" : " and ") + part; };
  TQ_GCC_PR105329_BEGIN
  for (const NamedSection& s : kSettingsSections)
    if (kinds & s.kind) add("[" + std::string(s.name) + "]");
  TQ_GCC_PR105329_END
  if (kinds & kHostSection) add("host sections");
  if (kinds & kDatabaseSection) add("database sections");
  return out;
}

// Edits (insert, delete, change, swap of neighbours) from a to b, letters
// compared without case; stops counting past `most`.
std::size_t edits(std::string_view a, std::string_view b, std::size_t most) {
  const std::size_t n = a.size(), m = b.size();
  if ((n > m ? n - m : m - n) > most) return most + 1;
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  std::vector<std::size_t> prev2(m + 1), prev(m + 1), cur(m + 1);
  for (std::size_t j = 0; j <= m; ++j) prev[j] = j;
  for (std::size_t i = 1; i <= n; ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= m; ++j) {
      const bool same = low(a[i - 1]) == low(b[j - 1]);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + (same ? 0 : 1)});
      if (i > 1 && j > 1 && low(a[i - 1]) == low(b[j - 2]) && low(a[i - 2]) == low(b[j - 1]))
        cur[j] = std::min(cur[j], prev2[j - 2] + 1);
    }
    std::swap(prev2, prev);
    std::swap(prev, cur);
  }
  return prev[m];
}

// The bytes a name holds, letters without case. An edit brings at most one
// byte into a name, so a word with more bytes that a name lacks than the
// edits allowed is no typo of it: most names are told apart by this alone,
// which counts when a file holds many unknown keys.
struct Bytes {
  std::uint64_t bits[4] = {};
  explicit Bytes(std::string_view s) {
    for (char c : s) {
      const auto u = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      bits[u >> 6] |= std::uint64_t{1} << (u & 63);
    }
  }
  // Whether more than `most` of these bytes are not in `other`.
  bool lacks_more_than(const Bytes& other, std::size_t most) const {
    std::size_t n = 0;
    for (int i = 0; i < 4; ++i)
      for (std::uint64_t x = bits[i] & ~other.bits[i]; x != 0; x &= x - 1)
        if (++n > most) return true;
    return false;
  }
};

// How far a word may be from a name to be taken as a typo of it.
std::size_t most_edits(std::string_view word) { return word.size() <= 4 ? 1 : 2; }

// The known key nearest to `key`, when it is near enough to be a typo of
// it: of the keys read in a section of `kind` first, else of any; "" when
// none is.
std::string_view nearest_key(std::string_view key, unsigned kind) {
  // The table's keys by length, with their bytes: only those within `most`
  // of the word's length can be near it.
  struct Candidate {
    std::size_t length, index;
    Bytes bytes;
  };
  static const std::vector<Candidate> by_length = [] {
    std::vector<Candidate> c;
    for (std::size_t i = 0; i < std::size(kKeys); ++i)
      c.push_back({kKeys[i].key.view().size(), i, Bytes(kKeys[i].key)});
    std::stable_sort(c.begin(), c.end(),
                     [](const Candidate& a, const Candidate& b) { return a.length < b.length; });
    return c;
  }();
  const std::size_t most = most_edits(key);
  const Bytes bytes(key);
  // The nearest of kind and of any; of two as near, the first in the table.
  std::size_t of_kind = std::size(kKeys), any = std::size(kKeys);
  std::size_t of_kind_edits = most + 1, any_edits = most + 1;
  auto first = std::lower_bound(
      by_length.begin(), by_length.end(), key.size() > most ? key.size() - most : 0,
      [](const Candidate& c, std::size_t n) { return c.length < n; });
  for (auto c = first; c != by_length.end() && c->length <= key.size() + most; ++c) {
    if (bytes.lacks_more_than(c->bytes, most)) continue;
    const KnownKey& k = kKeys[c->index];
    const std::size_t e = edits(key, k.key, most);
    if (e < any_edits || (e == any_edits && c->index < any)) any = c->index, any_edits = e;
    if ((kind == kDefaultSection || (k.sections & kind)) &&
        (e < of_kind_edits || (e == of_kind_edits && c->index < of_kind)))
      of_kind = c->index, of_kind_edits = e;
  }
  if (of_kind_edits <= most) return kKeys[of_kind].key;
  return any_edits <= most ? kKeys[any].key : std::string_view();
}

// The settings section nearest to `name`, as nearest_key; "" when none is.
std::string_view nearest_section(std::string_view name) {
  std::string_view best;
  std::size_t best_edits = most_edits(name) + 1;
  for (const NamedSection& s : kSettingsSections)
    if (const std::size_t e = edits(name, s.name, most_edits(name)); e < best_edits)
      best = s.name, best_edits = e;
  return best;
}

std::string where(const Config& cfg, unsigned line) {
  return cfg.file_name + " line " + std::to_string(line) + ": ";
}

}  // namespace

std::span<const KnownKey> known_keys() { return kKeys; }

const KnownKey* find_known_key(std::string_view key) {
  const auto it = std::lower_bound(std::begin(kKeys), std::end(kKeys), key,
                                   [](const KnownKey& k, std::string_view w) { return k.key < w; });
  return it != std::end(kKeys) && it->key == key ? &*it : nullptr;
}

unsigned section_kind(std::string_view section) {
  if (section.starts_with(':')) {
    for (const NamedSection& s : kSettingsSections)
      if (s.name == section) return s.kind;
    return 0;
  }
  return section.find(':') == std::string_view::npos ? kHostSection : kDatabaseSection;
}

namespace {

// A place that a check names: a key, or a whole section (key nullptr).
struct Found {
  unsigned line;
  std::size_t order;  // as found: keeps one line's places in order
  const std::string* section;
  const std::string* key;
  const Value* value;
  unsigned kind;
  std::string_view near = {};  // the known name it may be a typo of
};

// The first kMostNamedKeys places, each as `text` makes it, then one line
// that counts the rest: only the places shown cost a message. Those with a
// known name they may be a typo of come first, for a typo among many keys
// of the site's own; each kind by line.
template <typename Text>
std::vector<LineText> first_named(std::vector<Found>& found, const Config& cfg,
                                     const std::string& rest, Text text) {
  const std::size_t named = std::min(found.size(), kMostNamedKeys);
  std::partial_sort(found.begin(), found.begin() + static_cast<std::ptrdiff_t>(named),
                    found.end(), [](const Found& a, const Found& b) {
                      if (a.near.empty() != b.near.empty()) return b.near.empty();
                      return a.line != b.line ? a.line < b.line : a.order < b.order;
                    });
  std::vector<LineText> out;
  out.reserve(named + 1);
  for (std::size_t i = 0; i < named; ++i) out.push_back("WARNING: " + text(found[i]));
  if (found.size() > named)
    out.push_back("WARNING: " + cfg.file_name + ": " + std::to_string(found.size() - named) +
                  rest + "; only the first " + std::to_string(kMostNamedKeys) + " are named");
  return out;
}

}  // namespace

std::vector<LineText> unknown_key_warnings(const Config& cfg) {
  std::vector<Found> found;
  std::size_t keys = 0;
  for (const auto& [section, in_it] : cfg.sections) keys += in_it.size();
  found.reserve(keys);
  for (const auto& [section, keys] : cfg.sections) {
    if (keys.empty()) continue;
    const unsigned kind = section_kind(section);
    if (kind == 0) {
      // A settings section nobody reads: one place for all of its keys.
      unsigned first = 0;
      for (const auto& [key, value] : keys)
        if (first == 0 || (value.line != 0 && value.line < first)) first = value.line;
      found.push_back({first, found.size(), &section, nullptr, nullptr, kind,
                       nearest_section(section)});
      continue;
    }
    for (const auto& [key, value] : keys) {
      const KnownKey* k = find_known_key(key);
      // Every lookup falls back to [:default:]: any known key may stand there.
      if (k && (kind == kDefaultSection || (k->sections & kind))) continue;
      found.push_back({value.line, found.size(), &section, &key, &value, kind,
                       k ? std::string_view() : nearest_key(key, kind)});
    }
  }
  return first_named(found, cfg, " more keys or sections are read by no program",
                     [&cfg](const Found& f) {
    const std::string& section = *f.section;
    if (!f.key) {
      LineText text =
          where(cfg, f.line) + "section [" + quoted(section) + "] is read by no program";
      if (!f.near.empty()) text += "; did you mean [" + std::string(f.near) + "]?";
      return text;
    }
    const std::string& key = *f.key;
    LineText text = where(cfg, f.line) + "key `" + quoted(key) + "` in [" + quoted(section) +
                    "] is read by no program";
    if (const KnownKey* k = find_known_key(key))
      text += "; it is read in " + kinds_text(k->sections);
    else if (!f.near.empty())
      text += "; did you mean `" + std::string(f.near) + "`?";
    return text;
  });
}

std::vector<LineText> number_warnings(const Config& cfg, unsigned programs) {
  std::vector<Found> found;
  for (const auto& [section, keys] : cfg.sections) {
    const unsigned kind = section_kind(section);
    if (kind == 0) continue;
    for (const auto& [key, value] : keys) {
      const KnownKey* k = find_known_key(key);
      if (!k || k->reading != kNumber || !(k->programs & programs)) continue;
      if (kind != kDefaultSection && !(k->sections & kind)) continue;
      // What the readers take: a list's last element; not set is no number.
      const std::string text = value.single();
      bool text_after = false;
      if (is_missing(text) || !setting_number(text, &text_after) || !text_after) continue;
      // Named where the value taken stands (a key set twice: its last line).
      found.push_back({value.used_line, found.size(), &section, &key, &value, kind});
    }
  }
  return first_named(found, cfg, " more values are read by their leading number",
                     [&cfg](const Found& f) {
    const std::string text = f.value->single();
    return where(cfg, f.line) + *f.key + " '" + quoted(text) + "' read as " +
           fmt_g15(*setting_number(text));
  });
}

}  // namespace tq
