#include "docs.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <set>
#include <regex>
#include <sstream>

#include "common/compiler_bugs.h"

namespace docs {

std::string source(const std::string& rel) {
  std::ifstream in(std::string(TQ_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

namespace {

std::string unroff(std::string s) {
  TQ_GCC_PR105329_BEGIN
  for (std::size_t p = 0; (p = s.find("\\-", p)) != std::string::npos;) s.replace(p, 2, "-");
  TQ_GCC_PR105329_END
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

// A token of C++ source: a string literal (adjacent ones joined, escapes
// read), a name with its qualifiers and members (`std::to_string`,
// `s->who`), or anything else, one character of punctuation at a time.
struct Token {
  enum Kind { literal, name, other } kind;
  std::string text;
  int line;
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

bool name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::vector<Token> tokens(const std::string& code) {
  std::vector<Token> out;
  int line = 1;
  auto skip_to = [&](std::size_t from, std::size_t to) {
    line += static_cast<int>(std::count(code.begin() + from, code.begin() + to, '\n'));
    return to;
  };
  bool line_start = true;
  for (std::size_t i = 0; i < code.size();) {
    const char c = code[i];
    if (c == '\n') {
      ++line;
      ++i;
      line_start = true;
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    const bool at_line_start = line_start;
    line_start = false;
    if (code.compare(i, 2, "//") == 0 || (c == '#' && at_line_start)) {
      // A comment, or a preprocessor line (an #include's "name" is no text).
      std::size_t end = code.find('\n', i);
      while (c == '#' && end != std::string::npos && end > 0 && code[end - 1] == '\\')
        end = code.find('\n', end + 1);
      i = skip_to(i, end == std::string::npos ? code.size() : end);
    } else if (code.compare(i, 2, "/*") == 0) {
      const std::size_t end = code.find("*/", i + 2);
      i = skip_to(i, end == std::string::npos ? code.size() : end + 2);
    } else if (c == '\'') {
      std::size_t j = i + 1;
      while (j < code.size() && code[j] != '\'') j += code[j] == '\\' ? 2 : 1;
      i = j + 1;
    } else if (c == '"') {
      std::size_t j = i + 1;
      while (j < code.size() && code[j] != '"') j += code[j] == '\\' ? 2 : 1;
      const std::string text = unescape(code.substr(i + 1, j - i - 1));
      if (!out.empty() && out.back().kind == Token::literal)
        out.back().text += text;
      else
        out.push_back({Token::literal, text, line});
      i = skip_to(i, std::min(j + 1, code.size()));
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      std::size_t j = i;
      for (;;) {
        while (j < code.size() && name_char(code[j])) ++j;
        std::size_t sep = code.compare(j, 2, "::") == 0 || code.compare(j, 2, "->") == 0 ? 2
                          : j < code.size() && code[j] == '.'                             ? 1
                                                                                          : 0;
        if (sep == 0 || j + sep >= code.size() ||
            !(std::isalpha(static_cast<unsigned char>(code[j + sep])) || code[j + sep] == '_'))
          break;
        j += sep;
      }
      out.push_back({Token::name, code.substr(i, j - i), line});
      i = j;
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      std::size_t j = i;
      while (j < code.size() && (name_char(code[j]) || code[j] == '.' || code[j] == '\'')) ++j;
      out.push_back({Token::other, code.substr(i, j - i), line});
      i = j;
    } else {
      out.push_back({Token::other, std::string(1, c), line});
      ++i;
    }
  }
  return out;
}

using Forms = std::vector<std::string>;

const std::size_t kMostForms = 64;

Forms gap() { return {std::string(1, kGap)}; }

Forms concat(const Forms& a, const Forms& b) {
  Forms out;
  for (const std::string& x : a)
    for (const std::string& y : b) {
      if (out.size() == kMostForms) return out;
      // Two values side by side are one gap.
      out.push_back(!x.empty() && !y.empty() && x.back() == kGap && y.front() == kGap
                        ? x + y.substr(1)
                        : x + y);
    }
  return out;
}

Forms either(Forms a, const Forms& b) {
  for (const std::string& y : b)
    if (a.size() < kMostForms && std::find(a.begin(), a.end(), y) == a.end()) a.push_back(y);
  return a;
}

bool is_member(const std::string& name) {
  return name.find('.') != std::string::npos || name.find("->") != std::string::npos;
}

// The last component of a name: "error" of "dbrrd::error".
std::string last_part(const std::string& name) {
  std::size_t at = name.find_last_of(":.>");
  return at == std::string::npos ? name : name.substr(at + 1);
}

// Calls whose value is their argument's text.
bool passes_text_on(const std::string& name) {
  static const std::set<std::string> through = {"std::string", "std::string_view", "Lit", "Html",
                                                "html_text"};
  return through.count(name) > 0;
}

// The texts an expression of string literals and values may give, a value
// standing as kGap: the one place that reads the code's expressions.
struct Expressions {
  const std::vector<Token>& t;
  // A named text: the constants of the other files, then the declarations
  // of this file before the place where it is used.
  const Constants& elsewhere;
  std::vector<std::pair<std::size_t, std::pair<std::string, Forms>>> declared;
  std::size_t i = 0;

  bool at(const char* punct) const {
    return i < t.size() && t[i].kind == Token::other && t[i].text == punct;
  }
  bool at_operator() const {
    return i < t.size() && t[i].kind == Token::other && t[i].text.size() == 1 &&
           std::strchr("=<>!&|-*/%^", t[i].text[0]) != nullptr;
  }

  // Past the bracket that closes the one at i.
  void skip_group() {
    int depth = 0;
    for (; i < t.size(); ++i) {
      if (t[i].kind != Token::other) continue;
      const char c = t[i].text[0];
      if (c == '(' || c == '[' || c == '{') ++depth;
      if ((c == ')' || c == ']' || c == '}') && --depth == 0) {
        ++i;
        return;
      }
    }
  }
  void close(const char* punct) {
    int depth = 0;
    for (; i < t.size(); ++i) {
      if (t[i].kind != Token::other) continue;
      const char c = t[i].text[0];
      if (depth == 0 && t[i].text == punct) {
        ++i;
        return;
      }
      if (c == '(' || c == '[' || c == '{') ++depth;
      if (c == ')' || c == ']' || c == '}') --depth;
      if (depth < 0) return;
    }
  }

  const Forms* named(const std::string& name, std::size_t before) const {
    const Forms* found = nullptr;
    for (const auto& [at, d] : declared)
      if (at < before && d.first == name) found = &d.second;
    if (found) return found;
    auto it = elsewhere.find(name);
    return it == elsewhere.end() ? nullptr : &it->second;
  }

  Forms term() {
    if (i >= t.size()) return gap();
    const Token& k = t[i];
    if (k.kind == Token::literal) {
      ++i;
      return {k.text};
    }
    if (at("(")) {
      ++i;
      Forms v = choice();
      close(")");
      return v;
    }
    if (k.kind != Token::name) {
      ++i;
      if (k.text == "!" || k.text == "-" || k.text == "*" || k.text == "&") term();
      return gap();
    }
    const std::size_t used = i++;
    Forms inner;
    int calls = 0;
    bool through = false;
    while (i < t.size()) {
      if (at("(")) {
        if (calls == 0 && passes_text_on(k.text)) {
          ++i;
          inner = choice();
          close(")");
          through = true;
        } else {
          skip_group();
        }
        ++calls;
      } else if (at("[")) {
        skip_group();
        ++calls;
      } else if (at(".") && i + 1 < t.size() && t[i + 1].kind == Token::name) {
        i += 2;
        ++calls;
      } else {
        break;
      }
    }
    if (through && calls == 1) return inner;
    if (calls == 0)
      if (const Forms* f = named(k.text, used)) return *f;
    return gap();
  }

  // Terms joined by + (or <<); any other operator gives a value that is no
  // text (a condition's).
  Forms sum(Forms v) {
    while (i < t.size()) {
      if (at("+") || (at("<") && i + 1 < t.size() && t[i + 1].text == "<")) {
        i += at("+") ? 1 : 2;
        v = concat(v, term());
      } else if (at_operator()) {
        while (at_operator()) ++i;
        term();
        v = gap();
      } else {
        break;
      }
    }
    return v;
  }

  // A sum, or a condition with the texts of its two branches.
  Forms choice() {
    Forms v = sum(term());
    if (!at("?")) return v;
    ++i;
    Forms a = choice();
    if (at(":")) ++i;
    return either(a, choice());
  }

  // Whether the token at `at` stands inside a brace list, as the items of
  // Log::message({...}) do.
  bool in_brace_list(std::size_t at) const {
    int depth = 0;
    for (std::size_t k = at; k-- > 0;) {
      if (t[k].kind != Token::other) continue;
      const char c = t[k].text[0];
      if (c == ')' || c == '}' || c == ']') ++depth;
      if (c == '(' || c == '[' || c == '{') {
        if (depth == 0) return c == '{' && k > 0 && t[k - 1].text == "(";
        --depth;
      }
      if (depth == 0 && c == ';') return false;
    }
    return false;
  }

  // The message whose first text is `first`, from the token after it on:
  // the rest of its expression, and of its brace list's items.
  Forms message_from(const std::string& first, std::size_t start) {
    Forms v = {first};
    i = start + 1;
    // std::string("WARNING: ") + ...: the wrapper is one term.
    if (start >= 2 && t[start - 1].text == "(" && passes_text_on(t[start - 2].text) && at(")")) ++i;
    v = sum(v);
    if (in_brace_list(start))
      while (at(",")) {
        ++i;
        v = concat(v, choice());
      }
    return v;
  }

  // Whether the message that begins at `start` is the first value of a
  // name (`out = "ERROR: ..." + x;`) that its block goes on to add to
  // (`out += why;`): then more text follows it.
  bool added_to_later(std::size_t start) const {
    std::size_t k = start;
    int depth = 0;
    std::string name;
    while (k-- > 0) {
      const std::string& s = t[k].text;
      if (t[k].kind != Token::other) continue;
      if (s == ")" || s == "]") ++depth;
      if (s == "(" || s == "[") {
        if (depth == 0) return false;
        --depth;
      }
      if (depth > 0) continue;
      if (s == ";" || s == "{" || s == "}") return false;
      if (s == "=" && k > 0 && t[k - 1].kind == Token::name && t[k - 1].text.find('(') == std::string::npos) {
        name = t[k - 1].text;
        break;
      }
    }
    if (name.empty()) return false;
    depth = 0;
    for (std::size_t j = start; j + 2 < t.size(); ++j) {
      if (t[j].text == "{") ++depth;
      if (t[j].text == "}" && --depth < 0) return false;
      if (t[j].kind == Token::name && t[j].text == name && t[j + 1].text == "+" && t[j + 2].text == "=")
        return true;
    }
    return false;
  }

  // Every declaration `<type> name = <value>;` (or `name[] = ...`) of this
  // source, in order, as its later uses see it.
  void read_declarations() {
    for (std::size_t d = 1; d + 1 < t.size(); ++d) {
      if (t[d].kind != Token::name || is_member(t[d].text)) continue;
      if (!(t[d - 1].kind == Token::name || t[d - 1].text == "*" || t[d - 1].text == "&")) continue;
      std::size_t eq = d + 1;
      if (t[eq].text == "[" && eq + 1 < t.size() && t[eq + 1].text == "]") eq += 2;
      if (eq + 1 >= t.size() || t[eq].text != "=" || t[eq + 1].text == "=") continue;
      i = eq + 1;
      // One without a text too: it hides an earlier one of its name.
      declared.push_back({d, {t[d].text, choice()}});
    }
  }
};

// A message is one line, without the blanks at its end.
std::string one_line(std::string form) {
  form = form.substr(0, form.find('\n'));
  while (!form.empty() && (form.back() == ' ' || form.back() == '\t')) form.pop_back();
  return form;
}

}  // namespace

Constants constants(const std::string& code) {
  const std::vector<Token> t = tokens(code);
  Constants none;
  Expressions e{t, none, {}};
  e.read_declarations();
  Constants out;
  for (const auto& [at, d] : e.declared)
    if (d.first.size() > 1 && d.first[0] == 'k' && std::isupper(static_cast<unsigned char>(d.first[1])))
      out[d.first] = d.second;
  return out;
}

std::vector<Message> messages(const std::string& code, const Constants& elsewhere) {
  const std::vector<Token> t = tokens(code);
  Expressions e{t, elsewhere, {}};
  e.read_declarations();
  std::vector<Message> out;
  auto add = [&](int line, const Forms& forms) {
    Message m{line, {}};
    for (const std::string& f : forms) {
      const std::string form = one_line(f);
      if (std::find(m.forms.begin(), m.forms.end(), form) == m.forms.end()) m.forms.push_back(form);
    }
    out.push_back(m);
  };
  for (std::size_t k = 0; k < t.size(); ++k) {
    const Token& tok = t[k];
    if (tok.kind == Token::literal) {
      std::size_t at = std::string::npos;
      for (const char* word : {"ERROR: ", "WARNING: "}) {
        const std::size_t p = tok.text.find(word);
        if (p != std::string::npos && (p == 0 || (p >= 2 && tok.text.compare(p - 2, 2, ": ") == 0)))
          at = std::min(at, p);
      }
      if (at == std::string::npos) continue;
      Forms forms = e.message_from(tok.text.substr(at), k);
      add(tok.line, e.added_to_later(k) ? concat(forms, gap()) : forms);
      continue;
    }
    if (tok.kind != Token::name || k + 1 >= t.size() || t[k + 1].text != "(") continue;
    if (is_member(tok.text) || (k > 0 && (t[k - 1].text == "." || t[k - 1].text == ">"))) continue;
    const std::string called = last_part(tok.text);
    std::size_t arg = k + 2;
    if (called == "fail") {
      // The viewer's start-up failure, fail(outcome, text).
      if (!(arg + 2 < t.size() && t[arg].kind == Token::name && !is_member(t[arg].text) &&
            t[arg + 1].text == "," && t[arg + 2].kind == Token::literal))
        continue;
      arg += 2;
    } else if (called != "error" && called != "fatal") {
      continue;
    }
    // These put "ERROR: " in front of their argument.
    e.i = arg;
    add(tok.line, concat({"ERROR: "}, e.choice()));
  }
  return out;
}

bool stands_for(const std::string& quoted, const std::string& form) {
  // The quoted line's "<...>" and "..." as marks of their own.
  constexpr int kValue = -1, kElided = -2;
  std::vector<int> q;
  static const std::regex mark("<[^<>]+>|\\.\\.\\.");
  std::size_t last = 0;
  for (auto it = std::sregex_iterator(quoted.begin(), quoted.end(), mark);
       it != std::sregex_iterator(); ++it) {
    for (std::size_t c = last; c < static_cast<std::size_t>(it->position()); ++c)
      q.push_back(static_cast<unsigned char>(quoted[c]));
    q.push_back(it->str()[0] == '<' ? kValue : kElided);
    last = it->position() + it->length();
  }
  for (std::size_t c = last; c < quoted.size(); ++c) q.push_back(static_cast<unsigned char>(quoted[c]));
  // Quick no: an ERROR for a WARNING.
  if (form.compare(0, 5, quoted, 0, 5) != 0) return false;
  // The message's longest run of words (the piece between two values with
  // the most letters, less the brackets, quotes and "/" a value may bring
  // along) stands in the line as it is: "ERROR: <reason>" quotes no message
  // in particular, and "refusing flag directory <dir>" not the viewer's
  // "refusing flag directory: <dir>".
  std::string words;
  std::size_t most = 0;
  for (std::size_t from = form.find(": ") + 2; from < form.size();) {
    std::size_t to = form.find(kGap, from);
    if (to == std::string::npos) to = form.size();
    std::string piece = form.substr(from, to - from);
    const std::size_t letters = std::count_if(piece.begin(), piece.end(), [](char c) {
      return std::isalpha(static_cast<unsigned char>(c)) != 0;
    });
    if (letters > most) {
      const char* brought = "[]()/'\"";
      piece.erase(0, piece.find_first_not_of(brought));
      piece.erase(piece.find_last_not_of(brought) + 1);
      words = piece;
      most = letters;
    }
    from = to + 1;
  }
  if (most >= 3 && quoted.find(words) == std::string::npos) return false;
  // ok[i][j]: the form from i on stands for the line from j on; inside[i][j]
  // the same, with the "<...>" at j already standing for some of the form.
  // A value of the form takes any text and "<...>" of the line; a "<...>"
  // of the line takes any part of the form, a value in it or not ("<file>"
  // for "<dir>/tqgather.run", "<reason>" for "not a regular file"); "..."
  // takes any part, or none. The rest is the same character on both sides.
  const std::size_t n = form.size(), m = q.size();
  std::vector<std::vector<char>> ok(n + 1, std::vector<char>(m + 1, 0)), inside = ok;
  for (std::size_t i = n + 1; i-- > 0;)
    for (std::size_t j = m + 1; j-- > 0;) {
      if (j < m && q[j] == kValue)
        inside[i][j] = ok[i][j + 1] || (i < n && inside[i + 1][j]);
      if (i == n && j == m) {
        ok[i][j] = 1;
        continue;
      }
      bool v = false;
      if (i < n && form[i] == kGap) v = ok[i + 1][j] || (j < m && q[j] != kElided && ok[i][j + 1]);
      if (!v && j < m && q[j] == kElided) v = ok[i][j + 1] || (i < n && ok[i + 1][j]);
      if (!v && j < m && q[j] == kValue) v = i < n && inside[i + 1][j];
      if (!v && i < n && j < m && form[i] != kGap && q[j] >= 0)
        v = static_cast<unsigned char>(form[i]) == q[j] && ok[i + 1][j + 1];
      ok[i][j] = v;
    }
  return ok[0][0];
}

std::string shown(const std::string& form) {
  std::string out;
  for (char c : form) out += c == kGap ? std::string("<>") : std::string(1, c);
  return out;
}

}  // namespace docs
