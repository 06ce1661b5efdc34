// The guide's command blocks as tests take them: from the documents
// themselves (README.md, docs/*.md), so that the text and what the tests
// check cannot part.
#pragma once
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e_util.h"

namespace readme {

// The indented block of the document `doc` (relative to the source
// directory) whose first line begins with `first`, unindented; with a
// `heading`, the first such block after that line.
inline std::vector<std::string> block(const std::string& doc, const std::string& first,
                                      const std::string& heading = "") {
  std::vector<std::string> lines;
  bool after = heading.empty();
  for (const std::string& line :
       e2e::lines_of(e2e::slurp(std::string(TQ_SOURCE_DIR) + "/" + doc))) {
    after = after || line == heading;
    if (lines.empty() && (!after || line.rfind("    " + first, 0) != 0)) continue;
    if (line.rfind("    ", 0) != 0) break;
    lines.push_back(line.substr(4));
  }
  return lines;
}

// Every whole word `from` (between blanks, ":" or the line's ends, or
// before a ";") of each line becomes `to`; returns how many.
inline int replace_words(std::vector<std::string>& lines, const std::string& from,
                         const std::string& to) {
  const std::regex word("(^|[\\s:])" + from + "(?=[\\s:;]|$)");
  int count = 0;
  for (std::string& l : lines) {
    for (auto it = std::sregex_iterator(l.begin(), l.end(), word); it != std::sregex_iterator();
         ++it)
      ++count;
    l = std::regex_replace(l, word, "$1" + to);
  }
  return count;
}

// Every `from` within each line becomes `to`; returns how many.
inline int replace_text(std::vector<std::string>& lines, const std::string& from,
                        const std::string& to) {
  int count = 0;
  for (std::string& l : lines)
    for (std::size_t p = 0; (p = l.find(from, p)) != std::string::npos; p += to.size(), ++count)
      l.replace(p, from.size(), to);
  return count;
}

// One line of a file in /etc/cron.d: five time fields, the user, the
// command (the rest of the line, as cron hands it to /bin/sh).
struct CronLine {
  std::string when, user, command;
  bool ok = false;
};
inline CronLine cron_line(const std::string& line) {
  CronLine c;
  std::istringstream in(line);
  std::string field;
  for (int i = 0; i < 5 && in >> field; ++i) c.when += (i ? " " : "") + field;
  if (!(in >> c.user)) return c;
  std::getline(in >> std::ws, c.command);
  c.ok = !c.command.empty();
  return c;
}

}  // namespace readme
