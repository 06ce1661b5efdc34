// The reports' command tables and the pure cutting of command output.
#include <cctype>

#include "common/text/text.h"
#include "show/pages/host_reports.h"

namespace tq::show::report {

namespace {
// Not tq::is_space, on purpose: a vertical tab stays inside a field of a `w` or `who` line.
bool field_gap(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// Words must not be empty, as the first one becomes the name. With name_is_line the name is the
// whole line, such as "/bin/df -k"; otherwise it is the program path alone. The name is read from
// c.words because words has been moved from.
Command command(std::vector<std::string> words, bool name_is_line) {
  Command c;
  c.words = std::move(words);
  c.name = c.words.front();
  if (name_is_line)
    for (std::size_t i = 1; i < c.words.size(); ++i) c.name += " " + c.words[i];
  return c;
}

// Removes one newline at most and leaves a carriage return in place.
std::string_view chomp(std::string_view s) {
  if (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}
}  // namespace

// The switches below name every type, so that the compiler points at each
// one a new type has to fill.
bool info_commands(Os os, InfoCommands& cmds) {
  // On false, cmds is left as it was, so the caller must test the result before running anything.
  switch (os) {
    case Os::kLinux:
      // procps 4 top refuses the old "n3 d1 b" form.
      cmds = {command({"/bin/df", "-k"}, true), command({"/bin/netstat", "-i"}, true),
              command({"/usr/bin/top", "-b", "-n", "3", "-d", "1"}, true)};
      return true;
    case Os::kUnixware:
    case Os::kSolaris:
    case Os::kAix:
      // The three systems share one set of commands except for the df switch, which is -v on AIX
      // and -k on the other two.
      cmds = {command({"/usr/bin/df", os == Os::kAix ? "-v" : "-k"}, true),
              command({"/usr/bin/netstat", "-i"}, true),
              command({"/usr/local/bin/top", "-n", "-d", "3", "-s", "1"}, true)};
      return true;
    case Os::kNone:
      break;
  }
  return false;
}

// Keeps the contract of info_commands: false means cmd was not filled.
bool ps_command(Os os, Command& cmd) {
  switch (os) {
    case Os::kLinux:
      cmd = command(
          {"/bin/ps", "-eo",
           "uid,pid,ppid,c,f,s,pri,ni,cpu,pcpu,addr,sz,vsz,pmem,wchan,stime,tty8,time,cmd"},
          true);
      return true;
    case Os::kUnixware:
    case Os::kSolaris:
    case Os::kAix:
      cmd = command({"/usr/bin/ps", "-el"}, true);
      return true;
    case Os::kNone:
      break;
  }
  return false;
}

// Drops everything before the third line that contains "load average", in any letter case, and
// keeps that line and all after it. On Linux top is asked for three rounds, so only the last is
// shown. Output with fewer than three such lines gives an empty string.
std::string top_filter(std::string_view top_output) {
  static constexpr std::string_view kMark = "load average";
  std::string shown;
  int seen = 0;
  for (std::string_view line : lines_with_ends(top_output)) {
    if (seen < 3) {
      // The first two matches raise seen to 1 and 2 and are skipped. The third raises it to 3 and
      // falls through, so that line is kept too.
      if (ascii_lower(line).find(kMark) == std::string::npos || ++seen < 3) continue;
    }
    shown += line;
  }
  return shown;
}

std::string_view cut(std::string_view s, std::size_t pos, std::size_t n) {
  // A string_view's substr throws when the start lies past the end, so a short line is caught here
  // and gives an empty piece. A count that runs past the end is simply shortened.
  if (pos >= s.size()) return {};
  return s.substr(pos, n);
}

std::string_view rest(std::string_view s, std::size_t pos) {
  if (pos >= s.size()) return {};
  return s.substr(pos);
}

// Fields are counted from 1, and runs of blanks count as one gap: field 2 of "  a  bb" is "bb". A
// number beyond the last field gives an empty string, and so does 0.
std::string field(std::string_view s, std::size_t n) {
  std::size_t i = 0, k = 0;
  while (i < s.size()) {
    while (i < s.size() && field_gap(s[i])) ++i;
    if (i >= s.size()) break;
    std::size_t b = i;
    while (i < s.size() && !field_gap(s[i])) ++i;
    if (++k == n) return std::string(s.substr(b, i - b));
  }
  return "";
}

// The pieces point into s, so they are valid only as long as its text is.
std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> f;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && field_gap(s[i])) ++i;
    if (i >= s.size()) break;
    std::size_t b = i;
    while (i < s.size() && !field_gap(s[i])) ++i;
    f.push_back(s.substr(b, i - b));
  }
  return f;
}

// Removes gaps everywhere, not just at the ends, and on request parentheses too: "(a b)" becomes
// "ab".
std::string without_space(std::string_view s, bool parentheses) {
  std::string o;
  for (char c : s)
    if (!field_gap(c) && !(parentheses && (c == '(' || c == ')'))) o += c;
  return o;
}

// The numbers are the ones ulist_store tests as its which argument, so they must change together.
// On Solaris and AIX a single command supplies both the host and the login time.
std::vector<MapCommand> ulist_map_commands(Os os) {
  switch (os) {
    case Os::kUnixware:
      return {{command({"/usr/bin/who", "-uT"}, false), 0},
              {command({"/usr/bin/finger", "-fsw"}, false), 1}};
    case Os::kSolaris:
      return {{command({"/usr/bin/who", "-uT"}, false), 0}};
    case Os::kAix:
      return {{command({"/usr/bin/who"}, false), 0}};
    case Os::kLinux:
      return {{command({"/usr/bin/w", "-hsfu"}, false), 0},
              {command({"/usr/bin/who"}, false), 1}};
    case Os::kNone:
      break;
  }
  return {};
}

// Adds one output line to the maps, keyed by terminal. A later line for the same terminal replaces
// the earlier entry. ulist_row looks the entries up by the terminal it reads itself, so both must
// arrive at the same spelling; that is why padding is stripped from the key.
void ulist_store(Os os, int which, std::string_view line, UserMaps& m) {
  switch (os) {
    case Os::kUnixware:
      if (which == 0)
        m.login[without_space(cut(line, 11, 10))] = cut(line, 24, 12);
      else
        m.from_host[field(line, 2)] = rest(line, 39);
      break;
    case Os::kSolaris: {
      std::string tty = without_space(cut(line, 11, 10));
      m.from_host[tty] = without_space(rest(line, 51), true);
      m.login[tty] = cut(line, 24, 12);
      break;
    }
    case Os::kAix: {
      std::string tty = without_space(cut(line, 12, 10));
      m.from_host[tty] = without_space(rest(line, 40), true);
      m.login[tty] = cut(line, 23, 15);
      break;
    }
    case Os::kLinux: {
      // One split per line: a long line costs its length once, not once per
      // field.
      const std::vector<std::string_view> f = fields(line);
      // Counts from 1 like field, and gives an empty piece for a missing field instead of reading
      // past the vector.
      auto at = [&f](std::size_t n) { return n <= f.size() ? f[n - 1] : std::string_view(); };
      if (which == 0) {
        std::string cmd;
        // The command starts at field 4 and is put together again with single spaces, so longer
        // gaps inside it are not kept.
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
      break;
    }
    case Os::kNone:
      break;
  }
}

namespace {
// Where a w that prints fixed columns puts each value: user and terminal in
// the first `who` bytes, the three times `width` bytes each.
struct WColumns {
  // On Solaris, for example, idle covers bytes 29 to 35, jcpu 36 to 42 and pcpu 43 to 49; byte 50
  // is skipped and the command runs from 51 to the end.
  std::size_t who, idle, jcpu, pcpu, width, command;
};
}  // namespace

UserRow ulist_row(Os os, std::string_view line, const UserMaps& m) {
  // The fixed layouts take the command up to the end of the line, so a newline left here would end
  // up in it.
  line = chomp(line);
  UserRow r;
  auto fixed = [&](const WColumns& w) {
    std::string_view head = cut(line, 0, w.who);
    r.user = field(head, 1);
    r.tty = field(head, 2);
    r.idle = cut(line, w.idle, w.width);
    r.jcpu = cut(line, w.jcpu, w.width);
    r.pcpu = cut(line, w.pcpu, w.width);
    r.command = rest(line, w.command);
  };
  switch (os) {
    case Os::kUnixware:
      fixed({.who = 30, .idle = 30, .jcpu = 38, .pcpu = 46, .width = 7, .command = 54});
      break;
    case Os::kSolaris:
      fixed({.who = 29, .idle = 29, .jcpu = 36, .pcpu = 43, .width = 7, .command = 51});
      break;
    case Os::kAix:
      fixed({.who = 29, .idle = 30, .jcpu = 40, .pcpu = 50, .width = 10, .command = 60});
      break;
    case Os::kLinux:
      r.user = field(line, 1), r.tty = field(line, 2);
      r.idle = field(line, 5), r.jcpu = field(line, 6), r.pcpu = field(line, 7);
      // The Linux command comes from the map that ulist_store filled, not from this line; with no
      // entry for the terminal it stays empty.
      if (auto it = m.proc_cmd.find(r.tty); it != m.proc_cmd.end()) r.command = it->second;
      break;
    case Os::kNone:
      return r;
  }
  // A terminal without an entry is normal: the row keeps its empty value. Using find instead of
  // the index operator also leaves the maps unchanged.
  if (auto it = m.from_host.find(r.tty); it != m.from_host.end()) r.from = it->second;
  if (auto it = m.login.find(r.tty); it != m.login.end()) r.login = it->second;
  return r;
}

}  // namespace tq::show::report
