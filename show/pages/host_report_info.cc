// The host status report: file systems, interfaces and a top snapshot.
#include <cstdio>

#include "show/pages/host_reports.h"
#include "show/viewer.h"

namespace tq::show {

void build_host_info_page(const std::string& host) {
  using namespace report;
  Context c = begin(host);
  Preamble p = gather_preamble(c);
  const Html head = preamble_html(p, host, "\n Host status report was created ", "\n");
  InfoCommands cmds;
  if (!info_commands(c.os, cmds)) {
    send(head + unknown_os_note(c.ostype_text));
    return;
  }
  std::string df = run_whole(c, cmds.df, true);
  std::string netstat = run_whole(c, cmds.netstat, true);
  std::string top = run_whole(c, cmds.top, false);
  if (top.empty()) {
    // Not fatal: the section stays empty, the log says why.
    error_log("WARNING: " + c.prefix.text + " " + cmds.top.name + ": no output");
  }
  send(head + "<p>\n<b>df -k</b><br>\n<pre>\n" + html_text(df) +
       "</pre>\n</p>\n\n<br>\n<hr>\n\n<p>\n<b>netstat -i</b><br>\n<pre>\n" + html_text(netstat) +
       "</pre>\n</p>\n\n<br>\n<hr>\n\n<p>\n<b>top</b><br>\n<pre>\n" + html_text(top_filter(top)) +
       "</pre>\n</p>\n" + cut_note(c));
}

}  // namespace tq::show
