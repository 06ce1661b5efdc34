// The process list: the host's ps output, passed on as it comes.
#include "show/pages/host_reports.h"

namespace tq::show {

void build_host_ps_page(const std::string& host) {
  using namespace report;
  Context c = begin(host);
  Preamble p = gather_preamble(c);
  Command ps;
  const Html head = preamble_html(p, host, "\n List of UNIX processes was created ", "\n");
  if (!ps_command(c.os, ps)) {
    send(head + unknown_os_note(c.ostype_text));
    return;
  }
  send(head + "<p>\n<b>ps</b><br>\n<pre>\n");
  // Escaping goes byte by byte, so a piece may end inside a line.
  run_piped(
      c, ps, [](std::string_view piece) { send(html_text(piece)); }, Html("</pre>\n</p>\n"));
  send(cut_note(c) + "</pre>\n</p>\n");
}

}  // namespace tq::show
