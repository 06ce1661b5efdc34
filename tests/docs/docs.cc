#include "docs.h"

#include <fstream>
#include <regex>
#include <sstream>

namespace docs {

std::string source(const std::string& rel) {
  std::ifstream in(std::string(TQ_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

std::string unroff(std::string s) {
  for (std::size_t p = 0; (p = s.find("\\-", p)) != std::string::npos;) s.replace(p, 2, "-");
  for (std::size_t p = 0; (p = s.find("\\&", p)) != std::string::npos;) s.erase(p, 2);
  return s;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

std::string section_name(const std::string& line) {
  std::string s = line.substr(4);
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> manual_keys(const std::string& page) {
  std::vector<std::pair<std::string, std::string>> keys;
  bool in_keys = false, after_tp = false;
  std::string section;
  for (const std::string& l : lines(page)) {
    if (l.rfind(".SH ", 0) == 0) in_keys = section_name(l) == "KEYS";
    if (!in_keys) continue;
    if (l.rfind(".SS ", 0) == 0) section = section_name(l);
    if (after_tp && l.rfind(".B ", 0) == 0 && l.find(' ', 3) == std::string::npos)
      keys.emplace_back(section, unroff(l.substr(3)));
    after_tp = l == ".TP";
  }
  return keys;
}

std::vector<std::string> manual_options(const std::string& page) {
  std::vector<std::string> options;
  bool in_options = false, after_tp = false;
  for (const std::string& l : lines(page)) {
    if (l.rfind(".SH ", 0) == 0) in_options = section_name(l) == "OPTIONS";
    if (in_options && after_tp && (l.rfind(".B ", 0) == 0 || l.rfind(".BR ", 0) == 0)) {
      std::istringstream words(unroff(l.substr(l.find(' ') + 1)));
      for (std::string w; words >> w;) {
        if (w.front() == '"') w.erase(0, 1);
        while (!w.empty() && (w.back() == '"' || w.back() == ',')) w.pop_back();
        if (w.size() > 1 && w[0] == '-') options.push_back(w);
      }
    }
    after_tp = l == ".TP";
  }
  return options;
}

namespace {

std::size_t indent_of(const std::string& l) {
  const std::size_t n = l.find_first_not_of(' ');
  return n == std::string::npos ? l.size() : n;
}

}  // namespace

std::vector<CodeBlock> code_blocks(const std::string& text) {
  std::vector<CodeBlock> blocks;
  const std::vector<std::string> all = lines(text);
  bool blank_before = true;
  for (std::size_t i = 0; i < all.size();) {
    const bool blank = all[i].find_first_not_of(' ') == std::string::npos;
    if (blank || !blank_before || indent_of(all[i]) < 4) {
      blank_before = blank;
      ++i;
      continue;
    }
    const std::size_t indent = indent_of(all[i]);
    CodeBlock b{static_cast<int>(i + 1), {}};
    std::size_t kept = 0;  // lines up to the last one with text
    for (; i < all.size(); ++i) {
      const bool empty = all[i].find_first_not_of(' ') == std::string::npos;
      if (!empty && indent_of(all[i]) < indent) break;
      b.lines.push_back(empty ? "" : all[i].substr(indent));
      if (!empty) kept = b.lines.size();
    }
    blank_before = kept < b.lines.size();
    b.lines.resize(kept);
    blocks.push_back(b);
  }
  return blocks;
}

bool is_shell_block(const CodeBlock& block) {
  static const std::regex file_text(
      "^(\\[|# /|\\$HTTP|Host |[0-9*][-0-9*/,]* [-0-9*/,]+ [-0-9*/,]+ [-0-9*/,]+ [-0-9*/,]+ )");
  return !block.lines.empty() && !std::regex_search(block.lines[0], file_text);
}

std::vector<std::string> unclosed_here_documents(const std::vector<std::string>& block) {
  static const std::regex opens("<<(-?)[ \t]*(['\"]?)([A-Za-z_][A-Za-z0-9_]*)\\2");
  std::vector<std::string> unclosed;
  for (std::size_t i = 0; i < block.size(); ++i) {
    std::smatch m;
    std::string rest = block[i];
    // Several may open on one line; their bodies follow in turn.
    std::vector<std::pair<bool, std::string>> pending;
    while (std::regex_search(rest, m, opens)) {
      if (m.position(0) == 0 || rest[m.position(0) - 1] != '<')
        pending.emplace_back(m[1].length() > 0, m[3]);
      rest = m.suffix();
    }
    for (const auto& [tabs, word] : pending) {
      std::size_t j = i + 1;
      for (; j < block.size(); ++j) {
        const std::string l =
            tabs ? block[j].substr(std::min(block[j].find_first_not_of('\t'), block[j].size()))
                 : block[j];
        if (l == word) break;
      }
      if (j == block.size()) {
        unclosed.push_back(word);
        break;
      }
      i = j;
    }
  }
  return unclosed;
}

namespace {

// A string literal of the code and whether it stands right after a call
// that prefixes "ERROR: " to its argument.
struct Literal {
  std::string text;
  std::size_t statement;  // literals of one statement share the number
  bool error_call = false;
};

std::string unescape(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    out += c == 'n' ? '\n' : c == 't' ? '\t' : c;
  }
  return out;
}

std::vector<Literal> literals(const std::string& code) {
  static const std::regex error_call("(?:^|[^A-Za-z_.>])(?:error|fatal)\\(\\s*$");
  std::vector<Literal> out;
  std::size_t statement = 0;
  std::size_t i = 0;
  while (i < code.size()) {
    const char c = code[i];
    if (code.compare(i, 2, "//") == 0) {
      i = code.find('\n', i);
      if (i == std::string::npos) break;
    } else if (code.compare(i, 2, "/*") == 0) {
      i = code.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
    } else if (c == '\'') {
      i += code[i + 1] == '\\' ? 4 : 3;
    } else if (c == ';' || c == '{' || c == '}') {
      ++statement;
      ++i;
    } else if (c == '"') {
      std::size_t j = i + 1;
      while (j < code.size() && code[j] != '"') j += code[j] == '\\' ? 2 : 1;
      const std::string text = unescape(code.substr(i + 1, j - i - 1));
      // Adjacent literals are one.
      std::size_t before = i;
      while (before > 0 && std::isspace(static_cast<unsigned char>(code[before - 1]))) --before;
      if (!out.empty() && out.back().statement == statement && before > 0 &&
          code[before - 1] == '"') {
        out.back().text += text;
      } else {
        const std::size_t from = before > 40 ? before - 40 : 0;
        out.push_back({text, statement,
                       std::regex_search(code.substr(from, before - from), error_call)});
      }
      i = j + 1;
    } else {
      ++i;
    }
  }
  return out;
}

bool has_words(const std::string& s) {
  int letters = 0;
  for (char c : s) letters += std::isalpha(static_cast<unsigned char>(c)) != 0;
  return letters >= 3;
}

std::string trimmed(std::string s) {
  const std::string edge = " \n\t[]:;,(";
  s.erase(0, s.find_first_not_of(edge));
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

}  // namespace

std::vector<std::string> message_texts(const std::string& code) {
  std::vector<std::string> texts;
  const std::vector<Literal> all = literals(code);
  for (std::size_t k = 0; k < all.size(); ++k) {
    std::string text = all[k].text;
    std::size_t at = std::string::npos;
    for (const char* prefix : {"ERROR: ", "WARNING: "}) {
      const std::size_t p = text.find(prefix);
      if (p != std::string::npos && (p == 0 || (p >= 2 && text.compare(p - 2, 2, ": ") == 0)))
        at = p + std::string(prefix).size();
    }
    if (at != std::string::npos) {
      text = text.substr(at);
    } else if (!all[k].error_call) {
      continue;
    }
    // A message that begins with a value: its words are in the next
    // literal of the statement.
    for (std::size_t n = k + 1; !has_words(text) && n < all.size() &&
                                all[n].statement == all[k].statement;
         ++n)
      text = all[n].text;
    text = trimmed(text.substr(0, text.find('\n')));  // a message is one line
    if (has_words(text)) texts.push_back(text);
  }
  return texts;
}

}  // namespace docs
