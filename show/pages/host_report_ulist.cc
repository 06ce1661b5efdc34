// The user list: one row per line of the host's w output, completed from
// who (and finger, or w in its short form) by terminal.
#include "show/pages/host_reports.h"

#include "common/text/text.h"

namespace tq::show {

void build_host_ulist_page(const std::string& host) {
  using namespace report;
  Context c = begin(host);
  Preamble p = gather_preamble(c);
  const Html head = preamble_html(p, host, "\n List of UNIX users was created ", "<br>\n\n");
  // Tested only after the preamble's commands have run, so an unknown type still gets the opening
  // block above its note.
  if (c.os == Os::kNone) {
    send(head + unknown_os_note(c.ostype_text));
    return;
  }
  UserMaps maps;
  for (const MapCommand& m : ulist_map_commands(c.os)) {
    // Empty output is accepted here: a silent map command just adds nothing to the maps.
    const std::string text = run_whole(c, m.cmd, false, true);
    for (std::string_view line : lines_with_ends(text)) ulist_store(c.os, m.which, line, maps);
  }
  // Fetched before any markup is sent, because run_whole closes no open table when it fails.
  const std::string w = run_whole(c, {{"/usr/bin/w"}, "/usr/bin/w"}, true);

  Html table = head + "<table border=0 width=96%>\n <tr>\n";
  for (Lit label : {Lit("usr"), Lit("tty"), Lit("from"), Lit("login at"), Lit("idle"), Lit("jCPU"),
                    Lit("pCPU"), Lit("command")})
    table += Html("   <th align=\"left\"><b>") + label + "</b>\n";
  table += " </tr>\n\n";
  send(table);
  // The lines are views into `w`, which must outlive the loop.
  std::vector<std::string_view> lines = lines_with_ends(w);
  // Rows begin at the third line, after w's uptime and heading lines; with two lines or fewer the
  // table keeps only its headings.
  for (std::size_t i = 2; i < lines.size(); ++i) {
    UserRow r = ulist_row(c.os, lines[i], maps);
    send(Html(" <tr>\n   <td>") + html_text(r.user) + " <td>" + html_text(r.tty) + " <td>" +
         html_text(r.from) + " <td>" + html_text(r.login) + "\n   <td>" + html_text(r.idle) +
         " <td>" + html_text(r.jcpu) + " <td>" + html_text(r.pcpu) + " <td>" +
         html_text(r.command) + "\n </tr>\n");
  }
  send(Html("</table>\n") + cut_note(c));
}

}  // namespace tq::show
