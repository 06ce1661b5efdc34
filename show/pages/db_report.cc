// The frame both database live reports share: the client command line, the
// port lock held while the client runs, the client run itself (argument
// vector, configured environment, time limit), the first-line check with its
// error block, and the sentence that opens both reports.
#include <cstring>

#include "common/proc.h"
#include "show/format.h"
#include "show/out.h"
#include "show/pages/db_reports.h"
#include "show/probes.h"
#include "show/viewer.h"

namespace tq::show {
namespace dbreport {

namespace {

constexpr char kWarningLine[] =
    "Incorrectly built binary which accesses errno, h_errno or _res directly. Needs to be fixed.";

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

// Where each word of a parameter text begins and ends, quotes and
// backslashes read as split_words reads them.
std::vector<std::pair<std::size_t, std::size_t>> word_spans(const std::string& t) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t i = 0, n = t.size();
  while (i < n) {
    while (i < n && blank(t[i])) ++i;
    if (i >= n) break;
    std::size_t b = i;
    while (i < n && !blank(t[i])) {
      if (t[i] == '\'') {
        std::size_t e = t.find('\'', i + 1);
        i = e == std::string::npos ? n : e + 1;
      } else if (t[i] == '"') {
        ++i;
        while (i < n && t[i] != '"') i += (t[i] == '\\' && i + 1 < n) ? 2 : 1;
        if (i < n) ++i;
      } else if (t[i] == '\\') {
        i = std::min(n, i + 2);
      } else {
        ++i;
      }
    }
    spans.emplace_back(b, i);
  }
  return spans;
}

// Lines of the client's output: one line feed removed per line; past the
// end a read gives the empty line.
class Lines {
 public:
  explicit Lines(const std::string& text) : t_(text) {}
  bool ended() const { return pos_ >= t_.size(); }
  std::string next() {
    if (ended()) return {};
    std::size_t e = t_.find('\n', pos_);
    if (e == std::string::npos) e = t_.size();
    std::string line = t_.substr(pos_, e - pos_);
    pos_ = e + 1;
    return line;
  }

 private:
  const std::string& t_;
  std::size_t pos_ = 0;
};

bool begins(const std::string& s, const char* prefix) {
  return s.compare(0, std::strlen(prefix), prefix) == 0;
}

std::string env_value(const std::vector<std::string>* env, const char* name) {
  if (!env) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }
  const std::string prefix = std::string(name) + "=";
  std::string val;
  for (const auto& e : *env)
    if (begins(e, prefix.c_str())) val = e.substr(prefix.size());
  return val;
}

std::string seconds_text(double s) { return Arg(s).text(); }

// After the table of a user list that the client cut short.
Html exit_error_line(const std::string& colour, const std::string& procname,
                     const RunResult& r) {
  Html h = Html("<br>\n<pre>\n<font color=\"#") + html_attr(colour) +
           "\"><b>ERROR:</b> " + html_text(procname);
  if (r.exited)
    h += Html(" ended with exit status <b>") + number(r.exit_code) + "</b>";
  else
    h += Html(" was ended by signal <b>") + number(r.signal) + "</b>";
  return h + "</font>\n</pre>\n";
}

void status_report(Lines& lines, const ClientCommand& cmd, const std::string& time_text,
                   const std::string& dbdesc, const std::string& colour, const Emit& emit) {
  const std::string record = lines.next();
  const std::vector<std::string> fields = split_status_record(record);
  emit(creation_sentence(" Database status report was created ", time_text, dbdesc,
                         fields.size() > 2 ? fields[2] : std::string()));
  const int count = status_field_count(record);
  if (count != kStatusFields) {
    emit(field_count_error(colour, cmd.procname, count));
    return;
  }
  emit(status_body(fields));
}

void user_list(Lines& lines, const ClientCommand& cmd, const std::string& time_text,
               const std::string& dbdesc, const std::string& colour, const RunResult& r,
               const Emit& emit) {
  const std::string up = lines.next();
  if (!begins(up, "dbuptime: ")) {
    emit(client_error_block("Error in PROGRESS procedure", cmd.shown, up));
    return;
  }
  std::vector<std::string> words;
  std::size_t i = 0;
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
  while (i < up.size() && words.size() < 2) {
    while (i < up.size() && space(up[i])) ++i;
    std::size_t b = i;
    while (i < up.size() && !space(up[i])) ++i;
    if (i > b) words.push_back(up.substr(b, i - b));
  }
  emit(creation_sentence(" Database user list was created ", time_text, dbdesc,
                         words.size() > 1 ? words[1] : std::string()));
  Html table = ulist_table_head();
  while (!lines.ended()) {
    std::string line = lines.next();
    if (is_connection_line(line)) table += connection_row(line);
  }
  table += "</table>\n\n";
  if (!r.exited || r.exit_code != 0) table += exit_error_line(colour, cmd.procname, r);
  emit(table);
}

}  // namespace

std::string section_text(const Config& ini, const std::string& section, const std::string& key) {
  const Value* v = ini.lookup(section, key);
  if (!v) return {};
  if (!v->is_list) return v->text;
  std::string joined;
  for (const auto& e : v->list) joined += (joined.empty() ? "" : " ") + e;
  return joined;
}

std::string mask_password(const std::string& params) {
  const auto spans = word_spans(params);
  std::string out;
  std::size_t done = 0;
  for (std::size_t k = 0; k + 1 < spans.size(); ++k) {
    std::vector<std::string> w;
    const auto [b, e] = spans[k];
    if (!split_words(params.substr(b, e - b), w) || w.size() != 1 || w[0] != "-P") continue;
    const auto [pb, pe] = spans[k + 1];
    out += params.substr(done, pb - done) + "****";
    done = pe;
    ++k;
  }
  return out + params.substr(done);
}

ClientCommand client_command(Kind kind, const Config& ini, const std::string& host,
                             const std::string& service, const std::string& home,
                             const std::string& dlc) {
  const std::string section = host + ":" + service;
  ClientCommand c;
  c.progress = dlc + "/bin/_progres";
  std::string procdir = section_text(ini, section, "dbprocdir");
  if (procdir.empty() || procdir == "0") procdir = home + "/pro";
  c.procname = procdir + (kind == Kind::Info ? "/dbinfox.p" : "/dbuserx.p");
  const std::string dbname = section_text(ini, section, "dbname");
  const std::string params = section_text(ini, section, "dbparams");
  c.shown = c.progress + " -db " + dbname + " -H " + host + " -S " + service +
            " -N tcp -b -p " + c.procname + " -param - " + mask_password(params) + " 2>&1";
  c.argv = {c.progress, "-db", dbname, "-H", host, "-S", service, "-N", "tcp", "-b",
            "-p", c.procname, "-param", "-"};
  std::vector<std::string> words;
  c.params_ok = split_words(params, words);
  c.argv.insert(c.argv.end(), words.begin(), words.end());
  return c;
}

Html client_error_block(Lit heading, const std::string& shown, const std::string& line) {
  return Html("<h1>") + heading + "</h1>\n<br>\n<pre>\n<b>" + html_text(shown) + "</b>\n\n" +
         html_text(line) + "\n\n</pre>\n";
}

std::string report_time(std::time_t now) {
  struct tm tm {};
  localtime_r(&now, &tm);
  char buf[128];
  std::size_t n = std::strftime(buf, sizeof buf, "<b>%A, %d %B %Y</b> at <b>%H:%M</b>", &tm);
  return std::string(buf, n);
}

Html creation_sentence(Lit opening, const std::string& time_text, const std::string& dbdesc,
                       const std::string& uptime) {
  return Html("\n") + opening + Html::trusted(time_text) + ",<br>\n" +
         " at which time database <strong>" + html_text(dbdesc) + "</strong>\n" +
         " had been up for <b>" + Html::trusted(sec2timestring(Arg(uptime), 1)) + "</b>.\n" +
         "\n<hr>\n\n";
}

void run_report(Kind kind, const ReportRun& run, const Emit& emit) {
  Viewer& v = viewer();
  const std::string section = run.host + ":" + run.service;
  const std::string time_text = report_time(run.now);
  const ClientCommand cmd =
      client_command(kind, v.ini, run.host, run.service, v.home, env_value(run.env, "DLC"));
  if (!cmd.params_ok) {
    emit(client_error_block("PROGRESS error", cmd.shown, "dbparams: unterminated quote"));
    return;
  }
  lock_port(run.host, run.service);
  RunOptions opt;
  opt.merge_stderr = true;
  opt.timeout_s = run.time_limit;
  opt.env = run.env;
  const RunResult r = run_command(cmd.argv, opt);
  // The lock goes with the client, also when it could not be started: a
  // lock left behind would make every probe take the database as up.
  unlock_port(run.host, run.service);
  if (!r.started) fatal("could not fork " + cmd.progress + ": " + std::strerror(r.err));
  if (r.timed_out) {
    emit(client_error_block("PROGRESS error", cmd.shown,
                            "timeout after " + seconds_text(run.time_limit) + " seconds"));
    return;
  }
  Lines lines(r.output);
  std::string first = lines.next();
  if (first == kWarningLine) first = lines.next();
  if (!begins(first, kind == Kind::Info ? "report " : "report: ")) {
    emit(client_error_block("PROGRESS error", cmd.shown, first));
    return;
  }
  const std::string dbdesc = section_text(v.ini, section, "dbdesc");
  const std::string& colour = v.settings.color["gError"];
  if (kind == Kind::Info)
    status_report(lines, cmd, time_text, dbdesc, colour, emit);
  else
    user_list(lines, cmd, time_text, dbdesc, colour, r, emit);
}

}  // namespace dbreport

namespace {
void emit_now(const Html& h) {
  out() << h;
  out().flush();
}
}  // namespace

void build_db_info_page(const std::string& host, const std::string& service,
                        const std::vector<std::string>* env) {
  dbreport::run_report(dbreport::Kind::Info, {host, service, env, std::time(nullptr)}, emit_now);
}

void build_db_ulist_page(const std::string& host, const std::string& service,
                         const std::vector<std::string>* env) {
  dbreport::run_report(dbreport::Kind::Ulist, {host, service, env, std::time(nullptr)}, emit_now);
}

}  // namespace tq::show
