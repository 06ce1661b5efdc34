// The frame every HTML page shares: page head, navigation block,
// administrator contact, host-down banner, body tag, page end with the
// footer, and the not-found page. The host pages and the database pages
// print their frame through these pieces.
#pragma once
#include <ctime>
#include <initializer_list>
#include <optional>
#include <string>

#include "show/escape.h"
#include "show/graphs/readers.h"
#include "show/query.h"

namespace tq::show {

// "<body background=... bgcolor=... text=... alink=...>" from the settings.
Html body_tag();

// Tidies the administrator name in place and returns the footer markup.
Html page_footer(const Html& navigation);

// The administrator name without its first pair of quotes and outer blanks.
std::string tidy_admin_name(const std::string& name);

// The whole not-found response (header block included) at time `now`.
Html not_found_response(const Request& req, std::time_t now);

// Sends the not-found response and ends the program with status 0.
[[noreturn]] void error404(const Request& req);

// ---- Links -------------------------------------------------------------
// Every value is percent-encoded (a page key's "%" becomes "%25"); the
// viewer's own "?" and "&" separators stay.

// /trelvix?host=H
Html host_url(const std::string& host);
// /trelvix?host=H&page=P
Html host_page_url(const std::string& host, const std::string& page);
// /trelvix?host=H&service=S
Html db_url(const std::string& host, const std::string& service);
// /trelvix?host=H&service=S&page=P
Html db_page_url(const std::string& host, const std::string& service, const std::string& page);
// <a href="URL">TEXT</a>
Html link(const Html& url, const Html& text);
// <font color="#value">V</font>: a current value in the value colour.
Html value_text(const Html& v);
// <font color="#gError">text</font>
Html error_colour(const Html& text);

// ---- Page frame -----------------------------------------------------------

// The navigation block: the main icon, then the back icon to `back` when
// that is not empty. Printed in the head and handed to page_footer.
Html navigation_block(const Html& back = Html());

// The administrator contact of a host (or host:service) section: its MAIL
// "To" item, with the :default: fallback, replaces the start-up name and
// address when it holds an address in angle brackets; otherwise they stay.
void admin_contact_for(const std::string& section);

struct PageHead {
  long refresh = 300;               // Refresh header, REFRESH meta, Expires
  Html title;                       // the <title> text, escaped by the caller
  bool keywords = false;            // the main index's keywords meta
  bool maker = false;               // database pages: whole banner, maker link, copyright
  std::optional<Html> navigation;   // printed before </head> when given
};

// The header block, the HTML head and the body tag, at time `now`.
Html page_head(const PageHead& head, std::time_t now);
// The same at the current time, sent to the response.
void print_page_head(const PageHead& head);

// "<h4> WHAT for the host <link to its index> (desc)</h4><h3> TITLE</h3>"
// and a rule: the heading of a host statistic page and of a live report.
Html host_heading(Lit what, const std::string& host, const Html& title);

// " &nbsp; <warning icon> Host <b>H</b> is down" and a rule, for a status
// code of 0 or less; empty for 1 and 2.
Html host_down_banner(const std::string& host, int status);

// Each file in turn must exist: at the first one missing, its error block
// stands on the page, the footer follows with the navigation block, and the
// program ends with status 0.
void rrd_file_check(const Html& navigation, std::initializer_list<RrdFile> files);

// "The statistics were last updated ..." from the host's uptime file, or
// the block naming the file and librrd's error when it cannot be read.
Html last_update_line(const std::string& host);
// The same for any uptime file; `subject` stands between "at which time "
// and " had been up".
Html uptime_paragraph(const RrdFile& file, const Html& subject);

// The page end text, then the footer with the navigation block.
void print_page_end(const Html& end_text, const Html& navigation);

}  // namespace tq::show
