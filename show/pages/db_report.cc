// The frame both database live reports share: the client command line, the
// port lock held while the client runs, the client run itself (argument
// vector, configured environment, time limit), the first-line check with its
// error block, and the sentence that opens both reports.
#include <cstring>

#include "common/config/dbclient.h"
#include "common/proc/proc.h"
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

std::string env_value(const std::vector<std::string>* env, const char* name) {
  if (!env) {
    const char* v = std::getenv(name);
    return v ? v : "";
  }
  const std::string prefix = std::string(name) + "=";
  std::string val;
  for (const auto& e : *env)
    if (e.starts_with(prefix)) val = e.substr(prefix.size());
  return val;
}

// After the table of a user list that the client cut short.
Html exit_error_line(const std::string& colour, const std::string& procname,
                     const RunResult& r) {
  Html h = html_text(procname);
  if (r.wait_err != 0)
    h += Html(": ") + html_text(r.end_text());
  else if (r.exited)
    h += Html(" ended with exit status <b>") + number(r.exit_code) + "</b>";
  else
    h += Html(" was ended by signal <b>") + number(r.signal) + "</b>";
  return error_line(colour, h);
}

// Reads the client's output line by line as it arrives (one line feed
// removed per line) and prints each part of the report the moment its line
// is there: the user list shows every connection as soon as it is read. The
// status report is printed from its record once the client has been ended.
class ReportReader {
 public:
  ReportReader(Kind kind, const ClientCommand& cmd, Html when, std::string dbdesc,
               std::string colour, const Emit& emit)
      : kind_(kind), cmd_(cmd), when_(std::move(when)), dbdesc_(std::move(dbdesc)),
        colour_(std::move(colour)), emit_(emit) {}

  void feed(std::string_view chunk) {
    // Past the cap nothing more is taken, and the client is ended: one that
    // floods, or prints one line without its end, costs no more than that.
    chunk = within_cap(fed_, chunk, dropped_);
    fed_ += chunk.size();
    for (;;) {
      const std::size_t e = chunk.find('\n');
      if (e == std::string_view::npos) break;
      partial_.append(chunk.substr(0, e));
      line(partial_);
      partial_.clear();
      chunk.remove_prefix(e + 1);
    }
    partial_.append(chunk);
  }

  // Nothing more of the client's output is wanted: the status report has
  // its record, the report has shown an error block, or the output passed
  // the cap.
  bool done() const { return state_ == State::Done || dropped_ > 0; }
  unsigned long long dropped() const { return dropped_; }

  // After the client's end: a last line without its line feed counts, and a
  // line that never came reads as the empty line.
  void finish(const RunResult& r, double time_limit) {
    if (r.timed_out) {
      if (state_ == State::Rows) emit_(Html("</table>\n\n"));
      emit_(client_error_block("PROGRESS error", cmd_.shown,
                               "timeout after " + Arg(time_limit).text() + " seconds"));
      return;
    }
    if (!partial_.empty()) line(partial_);
    while (state_ == State::First || state_ == State::Record || state_ == State::Uptime) line({});
    if (!status_.empty()) emit_(status_);
    if (state_ != State::Rows) return;
    Html end = Html("</table>\n\n");
    // A client ended at the cap has its cut line, not a status.
    if (!r.stopped && (!r.exited || r.exit_code != 0))
      end += exit_error_line(colour_, cmd_.procname, r);
    emit_(end);
  }

 private:
  enum class State { First, Record, Uptime, Rows, Done };

  void line(const std::string& l) {
    switch (state_) {
      case State::First:
        if (l == kWarningLine && !warned_) {
          warned_ = true;
          return;
        }
        if (!l.starts_with(kind_ == Kind::Info ? "report " : "report: ")) {
          emit_(client_error_block("PROGRESS error", cmd_.shown, l));
          state_ = State::Done;
          return;
        }
        state_ = kind_ == Kind::Info ? State::Record : State::Uptime;
        return;
      case State::Record: {
        // Printed once the client has ended and the lock is gone.
        const std::vector<std::string> fields = split_status_record(l);
        status_ = creation_sentence(" Database status report was created ", when_, dbdesc_,
                                    fields.size() > 2 ? fields[2] : std::string());
        const int count = status_field_count(l);
        status_ += count != kStatusFields ? field_count_error(colour_, cmd_.procname, count)
                                          : status_body(fields);
        state_ = State::Done;
        return;
      }
      case State::Uptime: {
        if (!l.starts_with("dbuptime: ")) {
          emit_(client_error_block("Error in PROGRESS procedure", cmd_.shown, l));
          state_ = State::Done;
          return;
        }
        const std::vector<std::string> words = leading_words(l, 2);
        emit_(creation_sentence(" Database user list was created ", when_, dbdesc_,
                                words.size() > 1 ? words[1] : std::string()));
        emit_(ulist_table_head());
        state_ = State::Rows;
        return;
      }
      case State::Rows:
        if (is_connection_line(l)) emit_(connection_row(l));
        return;
      case State::Done:
        return;
    }
  }

  Kind kind_;
  const ClientCommand& cmd_;
  Html when_;
  std::string dbdesc_, colour_;
  const Emit& emit_;
  State state_ = State::First;
  bool warned_ = false;
  std::string partial_;
  std::size_t fed_ = 0;
  unsigned long long dropped_ = 0;
  Html status_;
};

}  // namespace

std::vector<std::string> split_commas(const std::string& line, std::size_t most) {
  std::vector<std::string> f;
  std::size_t b = 0;
  while (f.size() < most) {
    const std::size_t e = line.find(',', b);
    f.push_back(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
    if (e == std::string::npos) break;
    b = e + 1;
  }
  return f;
}

ClientCommand client_command(Kind kind, const Config& ini, const std::string& host,
                             const std::string& service, const std::string& home,
                             const std::string& dlc) {
  const std::string section = host + ":" + service;
  ClientCommand c;
  c.progress = dlc + "/bin/_progres";
  // Keys written as lists read as the gatherers read them: the last element.
  c.procname = procedure_dir(ini, section, home) + (kind == Kind::Info ? "/dbinfox.p" : "/dbuserx.p");
  c.params_ok = client_argv(ini, host, service, c.progress, c.procname, "-", c.argv);
  c.shown = c.progress + " -db " + ini.get(section, "dbname") + " -H " + host + " -S " + service +
            " -N tcp -b -p " + c.procname + " -param - " +
            mask_password(ini.get(section, "dbparams")) + " 2>&1";
  return c;
}

Html client_error_block(Lit heading, const std::string& shown, const std::string& line) {
  return Html("<h1>") + heading + "</h1>\n<br>\n<pre>\n<b>" + html_text(shown) + "</b>\n\n" +
         html_text(line) + "\n\n</pre>\n";
}

Html error_line(const std::string& colour, const Html& message) {
  return Html("<br>\n<pre>\n<font color=\"#") + html_attr(colour) + "\"><b>ERROR:</b> " +
         message + "</font>\n</pre>\n";
}

Html creation_sentence(Lit opening, const Html& when, const std::string& dbdesc,
                       const std::string& uptime) {
  return Html("\n") + opening + when + ",<br>\n" +
         " at which time database <strong>" + html_text(dbdesc) + "</strong>\n" +
         " had been up for <b>" + Html::trusted(sec2timestring(Arg(uptime), 1)) + "</b>.\n" +
         "\n<hr>\n\n";
}

void run_report(Kind kind, const ReportRun& run, const Emit& emit) {
  Viewer& v = viewer();
  const std::string section = run.host + ":" + run.service;
  const ClientCommand cmd =
      client_command(kind, v.ini, run.host, run.service, v.home, env_value(run.env, "DLC"));
  if (!cmd.params_ok) {
    emit(client_error_block("PROGRESS error", cmd.shown, "dbparams: unterminated quote"));
    return;
  }
  ReportReader reader(kind, cmd, when_html(run.now), v.ini.get(section, "dbdesc"),
                      v.settings.colour("gError"), emit);
  lock_port(run.host, run.service);
  RunOptions opt;
  opt.stderr_to = ErrRoute::with_output();
  opt.timeout_s = run.time_limit;
  opt.env = run.env;
  // What follows the record (or an error block) is never read: the client
  // ends there instead of running on to the time limit.
  opt.output = OutputReader{.take = [&reader](std::string_view chunk) { reader.feed(chunk); },
                            .stop = [&reader] { return reader.done(); }};
  const RunResult r = run_command(cmd.argv, opt);
  // The lock goes with the client, also when it could not be started: a
  // lock left behind would make every probe take the database as up.
  unlock_port(run.host, run.service);
  const std::string who = run.host + ":" + run.service + " " + cmd.progress;
  if (r.left_ended > 0) error_log(left_running_warning(who, r.left_ended, run.time_limit));
  if (!r.started)
    stop_page("the PROGRESS client could not be started",
              "could not fork " + cmd.progress + ": " + std::strerror(r.err));
  reader.finish(r, run.time_limit);
  if (reader.dropped()) {
    log_output_cut(who);
    emit(output_cut_line());
  }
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
  dbreport::run_report(dbreport::Kind::Info,
                       {host, service, env, std::time(nullptr), viewer().settings.report_timeout},
                       emit_now);
}

void build_db_ulist_page(const std::string& host, const std::string& service,
                         const std::vector<std::string>* env) {
  dbreport::run_report(dbreport::Kind::Ulist,
                       {host, service, env, std::time(nullptr), viewer().settings.report_timeout},
                       emit_now);
}

}  // namespace tq::show
