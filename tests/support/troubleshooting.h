// The lines that docs/troubleshooting.md quotes in its table, and whether a
// line a program wrote is one of them, whole: so that a test which makes a
// message happen also shows that its row is in the program's own words.
#pragma once
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace troubleshooting {

// A code span of the table's third column ("The words") that quotes an
// ERROR or WARNING line, as written there, and the document's line.
struct Quoted {
  int line = 0;
  std::string text;
};

// The code spans of one table cell: `text` or ``text with `ticks` in it``.
inline std::vector<std::string> code_spans(const std::string& cell) {
  std::vector<std::string> spans;
  for (std::size_t i = 0; i < cell.size();) {
    if (cell[i] != '`') {
      ++i;
      continue;
    }
    std::size_t ticks = cell.find_first_not_of('`', i) - i;
    if (i + ticks >= cell.size()) break;
    const std::string fence(ticks, '`');
    std::size_t end = cell.find(fence, i + ticks);
    // A longer run of ticks is no closing fence.
    while (end != std::string::npos && end + ticks < cell.size() && cell[end + ticks] == '`')
      end = cell.find(fence, cell.find_first_not_of('`', end));
    if (end == std::string::npos) break;
    std::string span = cell.substr(i + ticks, end - i - ticks);
    if (ticks > 1 && span.size() >= 2 && span.front() == ' ' && span.back() == ' ')
      span = span.substr(1, span.size() - 2);
    spans.push_back(span);
    i = end + ticks;
  }
  return spans;
}

// The cells of a table row "| a | b | c |", split at the bars outside code
// spans.
inline std::vector<std::string> cells(const std::string& row) {
  std::vector<std::string> out;
  std::string cell;
  std::size_t fence = 0;  // ticks of the open code span, 0 outside one
  for (std::size_t i = 1; i < row.size(); ++i) {
    if (row[i] == '`') {
      const std::size_t n = row.find_first_not_of('`', i) == std::string::npos
                                ? row.size() - i
                                : row.find_first_not_of('`', i) - i;
      fence = fence == 0 ? n : fence == n ? 0 : fence;
      cell += row.substr(i, n);
      i += n - 1;
    } else if (row[i] == '|' && fence == 0) {
      out.push_back(cell);
      cell.clear();
    } else {
      cell += row[i];
    }
  }
  return out;
}

// Where an ERROR or WARNING message begins in a line: at its word, after
// the date and "<program>: " of a log line, or npos.
inline std::size_t message_start(const std::string& line) {
  std::size_t best = std::string::npos;
  for (const char* word : {"ERROR: ", "WARNING: "}) {
    const std::size_t p = line.find(word);
    if (p != std::string::npos && (p == 0 || (p >= 2 && line.compare(p - 2, 2, ": ") == 0)))
      best = std::min(best, p);
  }
  return best;
}

// Every quoted ERROR or WARNING line of the table's third column, each
// from its word on ("tqshow: WARNING: ..." quotes "WARNING: ...").
inline std::vector<Quoted> quoted_lines(const std::string& table) {
  std::vector<Quoted> out;
  std::istringstream in(table);
  int n = 0;
  for (std::string l; std::getline(in, l);) {
    ++n;
    if (l.rfind("| ", 0) != 0) continue;
    const std::vector<std::string> row = cells(l);
    if (row.size() < 4) continue;
    for (const std::string& span : code_spans(row[2])) {
      const std::size_t at = message_start(span);
      // "<program>: " or nothing before the word: a line, not a mention.
      if (at == std::string::npos || (at > 0 && span.find(' ') < at - 1)) continue;
      out.push_back({n, span.substr(at)});
    }
  }
  return out;
}

inline std::string table() {
  std::ifstream in(std::string(TQ_SOURCE_DIR) + "/docs/troubleshooting.md", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whether a quoted line stands for `message` whole: each "<...>" for some
// text, each "..." for any, the rest as it is.
inline bool stands_for(const std::string& quoted, const std::string& message) {
  static const std::regex special("<[^<>]+>|\\.\\.\\.|[.^$|()\\[\\]{}*+?\\\\]");
  std::string pattern;
  std::size_t last = 0;
  for (auto it = std::sregex_iterator(quoted.begin(), quoted.end(), special);
       it != std::sregex_iterator(); ++it) {
    pattern += quoted.substr(last, it->position() - last);
    const std::string m = it->str();
    pattern += m[0] == '<' ? "(.+)" : m == "..." ? "(.*)" : "\\" + m;
    last = it->position() + it->length();
  }
  pattern += quoted.substr(last);
  return std::regex_match(message, std::regex(pattern));
}

// Whether a quoted line names a message in particular: words of its own
// beside its ERROR or WARNING and its "<...>" ("ERROR: <reason>" stands for
// any line).
inline bool has_words(const std::string& quoted) {
  static const std::regex value("<[^<>]+>");
  const std::string rest = std::regex_replace(quoted.substr(quoted.find(": ") + 2), value, "");
  int letters = 0;
  for (char c : rest) letters += std::isalpha(static_cast<unsigned char>(c)) != 0;
  return letters >= 3;
}

// The quoted line of the table that stands for the message of `line` (a
// line as a program wrote it, dated or not), or "" when none does.
inline std::string row_for(const std::string& line) {
  const std::size_t at = message_start(line);
  if (at == std::string::npos) return "";
  std::string message = line.substr(at);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  for (const Quoted& q : quoted_lines(table()))
    if (has_words(q.text) && stands_for(q.text, message)) return q.text;
  return "";
}

}  // namespace troubleshooting
