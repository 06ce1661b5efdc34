/*
 * Writes one database's row to the given stream, from the caller's opening markup to the closing
 * table tag; the probe state picks the icon and decides whether the description is a link.
 */
#include "show/pages/index_rows.h"

#include "show/graphs/readers.h"
#include "show/icons.h"
#include "show/pages/frame.h"
#include "show/viewer.h"

namespace tq::show {

void print_db_row(const std::string& host, const std::string& service, int state,
                  const Html& opening, bool mail_icon, Out& o) {
  const Viewer& v = viewer();
  o << opening;
  o << pro_status_icon(v.status_icons(), state, db_page_url(host, service, "dbuptime"));
  if (mail_icon) o << email_icon(v.status_icons());
  const Html desc = html_text(v.ini.get(host + ":" + service, "dbdesc"));
  if (state == -1)
    o << Lit("\t") << error_colour(desc) << Lit("\n");
  else
    o << Lit("\t<a href=\"") << db_url(host, service) << Lit("\"><b>") << desc
      << Lit("</b></a>\n");
  // Closes the row and the table, so `opening` must have started both.
  o << short_db_info(state, host, service) << Lit("  </tr>\n</table>\n");
}

}  // namespace tq::show
