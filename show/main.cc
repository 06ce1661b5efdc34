// tqshow: the viewer, run by the web server once per request.
#include <cstdio>
#include <string>
#include <vector>

#include "common/log.h"
#include "common/proc.h"
#include "show/out.h"
#include "show/probes.h"
#include "show/query.h"
#include "show/route.h"
#include "show/viewer.h"

int main(int argc, char** argv) {
  using namespace tq::show;
  tq::Log::get().program = kName;
  std::vector<std::string> args(argv + (argc > 0 ? 1 : argc), argv + argc);
  ProcessEnv env;
  Viewer& v = viewer();
  StartupOutcome st = startup(v, args, env);
  if (!st.warnings.empty()) {
    // Inside a web server a warning must not stand ahead of the headers.
    std::FILE* to = v.cgi ? stderr : stdout;
    std::fwrite(st.warnings.data(), 1, st.warnings.size(), to);
    std::fflush(to);
  }
  if (st.kind == StartupOutcome::Help) {
    std::fwrite(st.text.data(), 1, st.text.size(), stdout);
    return 0;
  }
  if (st.kind == StartupOutcome::Fatal) fatal(st.text);

  // A web server that stops, reloads or gives up on a request sends SIGTERM:
  // the running report command and a database report's port lock go with us.
  tq::end_children_on_signals(&remove_port_lock_on_signal);
  Request req = make_request(read_query(env, v.cgi ? std::vector<std::string>{} : args, 0));
  dispatch(req);
  out().flush();
  return 0;
}
