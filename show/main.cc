// tqshow: the viewer, run by the web server once per request.
#include <cstdio>
#include <string>
#include <vector>

#include "common/log/log.h"
#include "common/net/probe.h"
#include "common/proc/proc.h"
#include "show/out.h"
#include "show/pages/pages.h"
#include "show/probes.h"
#include "show/query.h"
#include "show/route.h"
#include "show/viewer.h"

int main(int argc, char** argv) {
  const unsigned closed = tq::set_start_signals(tq::BrokenPipe::Handled);
  tq::set_start_umask();
  using namespace tq::show;
  // A web server that stops, reloads or gives up on a request sends SIGTERM;
  // a reader that goes away closes our output (SIGPIPE). Either way the
  // running report command and a database report's port lock go with us.
  tq::end_children_on_signals(&remove_port_lock_on_signal, true);
  tq::Log::get().program = kName;
  name_request({}, {});
  if (closed & tq::kOutputWasClosed) answer_unwritable("standard output is closed");
  // One lookup per name and request, shared by every probe and check.
  remember_page_names();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : argc), argv + argc);
  ProcessEnv env;
  Viewer& v = viewer();
  StartupOutcome st = startup(v, args, env);
  if (st.kind == StartupOutcome::Help) {
    out().write_bytes(st.text);
    end_request();
  }
  Request req = make_request(read_query(env, v.cgi ? std::vector<std::string>{} : args, 0));
  name_request(req.host.value, req.page.value);
  if (!st.warnings.empty()) {
    // Inside a web server a warning must not stand ahead of the headers: it
    // goes to the server's log, one dated line each. On the command line it
    // stands ahead of the page, one line each as the log's "-" has them,
    // and goes to standard error as well, where a caller that keeps no page
    // still has it.
    if (!v.cgi)
      for (const auto& w : st.warnings) out().write_bytes(tq::Log::get().undated_line(w));
    bool reached = true;
    for (const auto& w : st.warnings) reached = error_log(w) && reached;
    warnings_written(st, reached);
  }
  if (st.kind == StartupOutcome::Fatal) {
    // A web server answers a CGI program that ends without a word with a
    // bare 500: the user gets a page (or image) that points at the log.
    if (v.cgi) refused_start(req, st.error);
    fatal(st.error);
  }

  dispatch(req);
  end_request();
}
