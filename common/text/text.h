// Small text helpers shared by the gatherers and the viewer.
#pragma once
#include <cctype>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tq {

// White space as the C locale's isspace has it: blank, \t, \n, \v, \f, \r.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Equal but for the case of ASCII letters: command-line switches and
// configuration words are compared this way.
constexpr bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The word that asks a program for its help text: "-h" or "-help", and
// "--help" as most programs take it.
constexpr bool is_help_word(std::string_view a) {
  return iequals(a, "-h") || iequals(a, "-help") || iequals(a, "--help");
}

// The Missing-value rule: a value that is absent, empty or exactly "0"
// takes its default. Any other text ("00", "0.0") is a value.
constexpr bool is_missing(std::string_view v) { return v.empty() || v == "0"; }
constexpr bool is_missing(const char* v) { return !v || is_missing(std::string_view(v)); }

// Lower case by the C locale's rules, byte by byte: configuration words
// such as OS types and switches are compared this way.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A text from outside (a remote host, a command, a request) as a log line
// may show it, read as UTF-8: a valid character is kept whole; C0 controls,
// DEL, C1 controls (U+0080..U+009F) and every byte that is not part of a
// valid sequence (overlong forms, surrogates, code points above U+10FFFF, a
// sequence cut short) are written as \xNN, one escape per byte, lower-case
// hex; so U+009B shows as \xc2\x9b and a stray 0x9b byte as \x9b. Nothing
// it writes can start a log line of its own, hide in one or move a terminal.
std::string shown(std::string_view s);
// The same, in at most `most` bytes: when the whole does not fit, the
// longest head that fits in `most` less the size of `mark`, then `mark`.
// A cut falls between characters and escapes, never inside one.
std::string shown(std::string_view s, size_t most, std::string_view mark = {});
// The longest head of `s` that fits in `most` bytes, escaped as shown()
// escapes it, appended to `out`; gives how many bytes of `s` it took.
size_t shown_into(std::string& out, std::string_view s, size_t most);

// A text cut into lines without their line ends; a last line without a line
// end is a line too, an empty text has no lines.
inline std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) {
      out.push_back(text.substr(pos));
      break;
    }
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}
// The lines would be views into a temporary that is gone before they are read.
std::vector<std::string_view> lines_of(std::string&&) = delete;

// Lines as a command wrote them, each with its line end (the last one
// without, when the text does not end with one).
inline std::vector<std::string_view> lines_with_ends(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t e = text.find('\n');
    std::size_t n = e == std::string_view::npos ? text.size() : e + 1;
    lines.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

// One word of a command line an administrator may paste into a shell:
// quoted unless it holds only characters no shell takes apart.
std::string shell_word(const std::string& w);

// The directory of `path`: "d" of "d/name", "/" of "/name", "." of "name".
std::string dir_of(const std::string& path);
// The last part of `path`: "name" of "d/name" and of "name".
std::string base_of(const std::string& path);
// `name` in the directory of `path`: "d/name" of "d/other", "name" of "other".
std::string beside(const std::string& path, std::string_view name);

// A user's name, or "uid 1234" for a user the system has no name for.
std::string user_text(unsigned uid);

// Where a word stands in the text it was split from: [first, second).
using WordSpan = std::pair<std::size_t, std::size_t>;
// POSIX-like word splitter: single and double quotes and backslash are
// honoured, nothing is expanded. Returns false on an unterminated quote (or
// a last backslash); the words then end with the broken one, which reaches
// to the end of the text. `spans`, when given, gets each word's place.
bool split_words(const std::string& text, std::vector<std::string>& words,
                 std::vector<WordSpan>* spans = nullptr);
// What separates the words of split_words outside quotes.
constexpr bool is_word_gap(char c) { return c == ' ' || c == '\t' || c == '\n'; }

std::string join_items(std::initializer_list<std::string> items);
std::string ctime_text(long t);  // "Thu Sep  9 05:03:01 2003", C locale, local time
std::string errno_text(int err);  // strerror in the C locale
// Writes all of `s` to `fd`, retrying short writes; false when it could
// not be written whole.
bool write_all(int fd, const std::string& s);

}  // namespace tq
