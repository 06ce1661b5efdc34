#include "common/text/text.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <algorithm>

namespace tq {

namespace {

// The length of the valid UTF-8 sequence of two to four bytes that starts
// `s` at `i` (the lead byte at least 0x80), 0 when there is none. The
// ranges are those of well-formed UTF-8: no overlong form, no surrogate,
// nothing above U+10FFFF.
size_t utf8_length(std::string_view s, size_t i) {
  const auto at = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const auto tail = [](unsigned char c) { return c >= 0x80 && c <= 0xbf; };
  const size_t left = s.size() - i;
  const unsigned char c = at(0);
  if (c >= 0xc2 && c <= 0xdf) return left >= 2 && tail(at(1)) ? 2 : 0;
  if (c >= 0xe0 && c <= 0xef) {
    if (left < 3) return 0;
    const unsigned char lo = c == 0xe0 ? 0xa0 : 0x80, hi = c == 0xed ? 0x9f : 0xbf;
    return at(1) >= lo && at(1) <= hi && tail(at(2)) ? 3 : 0;
  }
  if (c >= 0xf0 && c <= 0xf4) {
    if (left < 4) return 0;
    const unsigned char lo = c == 0xf0 ? 0x90 : 0x80, hi = c == 0xf4 ? 0x8f : 0xbf;
    return at(1) >= lo && at(1) <= hi && tail(at(2)) && tail(at(3)) ? 4 : 0;
  }
  return 0;
}

void escape_byte(std::string& out, unsigned char c) {
  static const char hex[] = "0123456789abcdef";
  const char e[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
  out.append(e, 4);
}

// Whether the valid sequence of `len` bytes at `i` is a C1 control (U+0080
// to U+009F, C2 80..C2 9F): escaped, as C0 controls are.
inline bool c1_control(std::string_view s, size_t i, size_t len) {
  return len == 2 && static_cast<unsigned char>(s[i]) == 0xc2 &&
         static_cast<unsigned char>(s[i + 1]) < 0xa0;
}

// Escapes `s` into `out` until what comes next would pass `most` bytes of
// `out`; returns how many bytes of `s` were taken.
size_t escape_into(std::string& out, std::string_view s, size_t most) {
  size_t i = 0;
  while (i < s.size()) {
    // A run of characters kept as they are goes in one piece, up to `end`.
    const size_t room = most - out.size();
    const size_t end = room < s.size() - i ? i + room : s.size();
    size_t j = i, len = 0;
    for (; j < end; j += len) {
      const unsigned char c = static_cast<unsigned char>(s[j]);
      if (c >= 0x20 && c < 0x7f) {
        len = 1;
        continue;
      }
      len = c < 0x80 ? 0 : utf8_length(s, j);
      if (len == 0 || c1_control(s, j, len) || j + len > end) break;
    }
    out.append(s.substr(i, j - i));
    i = j;
    if (i == s.size()) break;
    if (i == end || (len > 0 && !c1_control(s, i, len))) return i;  // no room left
    // One escape per byte; a C1 control's two bytes go together.
    const size_t n = len > 0 ? len : 1;
    if (out.size() + 4 * n > most) return i;
    for (size_t k = 0; k < n; ++k) escape_byte(out, static_cast<unsigned char>(s[i + k]));
    i += n;
  }
  return i;
}

}  // namespace

std::string shown(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  escape_into(out, s, std::string::npos);
  return out;
}

std::string shown(std::string_view s, size_t most, std::string_view mark) {
  std::string out;
  out.reserve(std::min(s.size(), most));
  // The head that leaves room for the mark, then the rest within the
  // bound: one pass tells whether a cut is needed and where it falls.
  size_t taken = escape_into(out, s, most >= mark.size() ? most - mark.size() : 0);
  if (taken == s.size()) return out;
  const size_t head = out.size();
  taken += escape_into(out, s.substr(taken), most);
  if (taken == s.size()) return out;
  out.resize(head);
  out.append(mark);
  return out;
}

size_t shown_into(std::string& out, std::string_view s, size_t most) {
  return escape_into(out, s, out.size() + most);
}

std::string shell_word(const std::string& w) {
  const bool plain = !w.empty() && w.find_first_not_of(
                                       "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                       "0123456789_./=:,+-@%") == std::string::npos;
  if (plain) return w;
  std::string out = "'";
  for (char c : w) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string dir_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string beside(const std::string& path, std::string_view name) {
  const auto slash = path.rfind('/');
  return (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
         std::string(name);
}

std::string user_text(unsigned uid) {
  const passwd* pw = ::getpwuid(uid);
  return pw ? std::string(pw->pw_name) : "uid " + std::to_string(uid);
}

std::string join_items(std::initializer_list<std::string> items) {
  std::string out;
  bool first = true;
  for (const auto& i : items) {
    if (!first) out += ' ';
    out += i;
    first = false;
  }
  return out;
}

std::string ctime_text(long t) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t tt = static_cast<time_t>(t);
  struct tm tm {};
  localtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s %s %2d %02d:%02d:%02d %d", days[tm.tm_wday],
                months[tm.tm_mon], tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                tm.tm_year + 1900);
  return buf;
}

std::string errno_text(int err) {
  // strerror_l with the C locale would be exact; glibc's strerror is English
  // unless a locale was set, and we never set one.
  return std::strerror(err);
}

bool write_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n <= 0) {
      if (n < 0 && errno == EINTR) continue;
      return false;
    }
    off += static_cast<size_t>(n);
  }
  return true;
}

bool split_words(const std::string& text, std::vector<std::string>& words,
                 std::vector<WordSpan>* spans) {
  words.clear();
  if (spans) spans->clear();
  std::string cur;
  bool in_word = false;
  size_t begin = 0;  // where the current word starts
  size_t i = 0;
  auto open_word = [&] {
    if (!in_word) begin = i;
    in_word = true;
  };
  auto close_word = [&](size_t end) {
    words.push_back(cur);
    if (spans) spans->push_back({begin, end});
    cur.clear();
    in_word = false;
  };
  // An open quote or a last backslash: the words so far, the broken one
  // reaching to the end, for a caller that shows the text as far as it goes.
  auto broken = [&] {
    close_word(text.size());
    return false;
  };
  while (i < text.size()) {
    char c = text[i];
    if (is_word_gap(c)) {
      if (in_word) close_word(i);
      ++i;
    } else if (c == '\'') {
      open_word();
      size_t e = text.find('\'', i + 1);
      if (e == std::string::npos) return broken();
      cur += text.substr(i + 1, e - i - 1);
      i = e + 1;
    } else if (c == '"') {
      open_word();
      ++i;
      bool closed = false;
      while (i < text.size()) {
        char d = text[i];
        if (d == '"') {
          closed = true;
          ++i;
          break;
        }
        if (d == '\\' && i + 1 < text.size() &&
            (text[i + 1] == '"' || text[i + 1] == '\\' || text[i + 1] == '$' ||
             text[i + 1] == '`' || text[i + 1] == '\n')) {
          if (text[i + 1] != '\n') cur += text[i + 1];
          i += 2;
          continue;
        }
        cur += d;
        ++i;
      }
      if (!closed) return broken();
    } else if (c == '\\') {
      if (i + 1 >= text.size()) {
        open_word();
        return broken();
      }
      if (text[i + 1] != '\n') {
        open_word();
        cur += text[i + 1];
      }
      i += 2;
    } else {
      open_word();
      cur += c;
      ++i;
    }
  }
  if (in_word) close_word(i);
  return true;
}

}  // namespace tq
