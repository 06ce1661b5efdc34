// The line with which the documents have a remote shell's wrapper leave a
// helper running, as tests take it from them: what the documents give is
// what the tests run.
#pragma once
#include <regex>
#include <sstream>
#include <string>

namespace tqtest {

// Whether a text is a line that leaves a helper running: it holds the
// word "helper" and ends in "&".
inline bool leaves_a_helper(const std::string& text) {
  static const std::regex word("(^|[^A-Za-z_-])helper([^A-Za-z_-]|$)");
  const std::size_t end = text.find_last_not_of(' ');
  return end != std::string::npos && text[end] == '&' && std::regex_search(text, word);
}

// Of a Markdown text, from the first line that begins with `start` on,
// the first code span that leaves a helper running; "" where none does.
// A span that runs over a line end reads it as a blank.
inline std::string helper_form_in_markdown(const std::string& text, const std::string& start) {
  const std::size_t from = text.find("\n" + start);
  if (from == std::string::npos) return {};
  static const std::regex span("`([^`]+)`");
  const std::string rest = text.substr(from);
  for (auto it = std::sregex_iterator(rest.begin(), rest.end(), span);
       it != std::sregex_iterator(); ++it) {
    std::string s = (*it)[1];
    for (char& c : s)
      if (c == '\n') c = ' ';
    if (leaves_a_helper(s)) return s;
  }
  return {};
}

// Of a manual page, from the entry `.B <key>` on, the first ".B" line
// whose text (one quoted argument, or the words) leaves a helper
// running, with roff's "\-" read as "-"; "" where none does.
inline std::string helper_form_in_manual(const std::string& page, const std::string& key) {
  std::istringstream in(page);
  bool after = false;
  for (std::string line; std::getline(in, line);) {
    after = after || line == ".B " + key;
    if (!after || line.rfind(".B ", 0) != 0) continue;
    std::string s = line.substr(3);
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
    for (std::size_t p = 0; (p = s.find("\\-", p)) != std::string::npos;) s.erase(p, 1);
    if (leaves_a_helper(s)) return s;
  }
  return {};
}

}  // namespace tqtest
