// The reports' command tables and the pure cutting of command output.
#include <cctype>

#include "common/text.h"
#include "show/pages/host_reports.h"

namespace tq::show::report {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

Command command(std::vector<std::string> words, bool name_is_line) {
  Command c;
  c.words = std::move(words);
  c.name = c.words.front();
  if (name_is_line)
    for (std::size_t i = 1; i < c.words.size(); ++i) c.name += " " + c.words[i];
  return c;
}

std::string_view chomp(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}
}  // namespace

bool info_commands(const std::string& os, InfoCommands& cmds) {
  if (os == "linux") {
    // procps 4 top refuses the old "n3 d1 b" form.
    cmds = {command({"/bin/df", "-k"}, true), command({"/bin/netstat", "-i"}, true),
            command({"/usr/bin/top", "-b", "-n", "3", "-d", "1"}, true)};
    return true;
  }
  if (os == "unixware" || os == "solaris" || os == "aix") {
    cmds = {command({"/usr/bin/df", os == "aix" ? "-v" : "-k"}, true),
            command({"/usr/bin/netstat", "-i"}, true),
            command({"/usr/local/bin/top", "-n", "-d", "3", "-s", "1"}, true)};
    return true;
  }
  return false;
}

bool ps_command(const std::string& os, Command& cmd) {
  if (os == "linux") {
    cmd = command({"/bin/ps", "-eo",
                   "uid,pid,ppid,c,f,s,pri,ni,cpu,pcpu,addr,sz,vsz,pmem,wchan,stime,tty8,time,cmd"},
                  true);
    return true;
  }
  if (os == "unixware" || os == "solaris" || os == "aix") {
    cmd = command({"/usr/bin/ps", "-el"}, true);
    return true;
  }
  return false;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t e = text.find('\n');
    std::size_t n = e == std::string_view::npos ? text.size() : e + 1;
    lines.push_back(text.substr(0, n));
    text.remove_prefix(n);
  }
  return lines;
}

std::string top_filter(std::string_view top_output) {
  static constexpr std::string_view kMark = "load average";
  std::string shown;
  int seen = 0;
  for (std::string_view line : split_lines(top_output)) {
    if (seen < 3) {
      if (ascii_lower(line).find(kMark) == std::string::npos || ++seen < 3) continue;
    }
    shown += line;
  }
  return shown;
}

std::string_view cut(std::string_view s, std::size_t pos, std::size_t n) {
  if (pos >= s.size()) return {};
  return s.substr(pos, n);
}

std::string_view rest(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return {};
  return s.substr(pos);
}

std::string field(std::string_view s, std::size_t n) {
  std::size_t i = 0, k = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size()) break;
    std::size_t b = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    if (++k == n) return std::string(s.substr(b, i - b));
  }
  return "";
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> f;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size()) break;
    std::size_t b = i;
    while (i < s.size() && !is_space(s[i])) ++i;
    f.push_back(s.substr(b, i - b));
  }
  return f;
}

std::string without_space(std::string_view s, bool parentheses) {
  std::string o;
  for (char c : s)
    if (!is_space(c) && !(parentheses && (c == '(' || c == ')'))) o += c;
  return o;
}

std::vector<MapCommand> ulist_map_commands(const std::string& os) {
  if (os == "unixware")
    return {{command({"/usr/bin/who", "-uT"}, false), 0},
            {command({"/usr/bin/finger", "-fsw"}, false), 1}};
  if (os == "solaris") return {{command({"/usr/bin/who", "-uT"}, false), 0}};
  if (os == "aix") return {{command({"/usr/bin/who"}, false), 0}};
  if (os == "linux")
    return {{command({"/usr/bin/w", "-hsfu"}, false), 0}, {command({"/usr/bin/who"}, false), 1}};
  return {};
}

void ulist_store(const std::string& os, int which, std::string_view line, UserMaps& m) {
  if (os == "unixware" && which == 0) {
    m.login[without_space(cut(line, 11, 10))] = cut(line, 24, 12);
  } else if (os == "unixware") {
    m.from_host[field(line, 2)] = rest(line, 39);
  } else if (os == "solaris") {
    std::string tty = without_space(cut(line, 11, 10));
    m.from_host[tty] = without_space(rest(line, 51), true);
    m.login[tty] = cut(line, 24, 12);
  } else if (os == "aix") {
    std::string tty = without_space(cut(line, 12, 10));
    m.from_host[tty] = without_space(rest(line, 40), true);
    m.login[tty] = cut(line, 23, 15);
  } else if (os == "linux") {
    // One split per line: a long line costs its length once, not once per
    // field.
    const std::vector<std::string_view> f = fields(line);
    auto at = [&f](std::size_t n) { return n <= f.size() ? f[n - 1] : std::string_view(); };
    if (which == 0) {
      std::string cmd;
      for (std::size_t i = 4; i <= f.size(); ++i) {
        if (i > 4) cmd += ' ';
        cmd += f[i - 1];
      }
      m.proc_cmd[std::string(at(2))] = cmd;
    } else {
      std::string tty(at(2));
      m.from_host[tty] = without_space(at(6), true);
      m.login[tty] = std::string(at(3)) + " " + std::string(at(4)) + " " + std::string(at(5));
    }
  }
}

UserRow ulist_row(const std::string& os, std::string_view line, const UserMaps& m) {
  line = chomp(line);
  UserRow r;
  auto who = [&](std::size_t width) {
    std::string_view head = cut(line, 0, width);
    r.user = field(head, 1);
    r.tty = field(head, 2);
  };
  if (os == "unixware") {
    who(30);
    r.idle = cut(line, 30, 7), r.jcpu = cut(line, 38, 7), r.pcpu = cut(line, 46, 7);
    r.command = rest(line, 54);
  } else if (os == "solaris") {
    who(29);
    r.idle = cut(line, 29, 7), r.jcpu = cut(line, 36, 7), r.pcpu = cut(line, 43, 7);
    r.command = rest(line, 51);
  } else if (os == "aix") {
    who(29);
    r.idle = cut(line, 30, 10), r.jcpu = cut(line, 40, 10), r.pcpu = cut(line, 50, 10);
    r.command = rest(line, 60);
  } else if (os == "linux") {
    r.user = field(line, 1), r.tty = field(line, 2);
    r.idle = field(line, 5), r.jcpu = field(line, 6), r.pcpu = field(line, 7);
    if (auto it = m.proc_cmd.find(r.tty); it != m.proc_cmd.end()) r.command = it->second;
  } else {
    return r;
  }
  if (auto it = m.from_host.find(r.tty); it != m.from_host.end()) r.from = it->second;
  if (auto it = m.login.find(r.tty); it != m.login.end()) r.login = it->second;
  return r;
}

}  // namespace tq::show::report
