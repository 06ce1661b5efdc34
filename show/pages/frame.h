// The frame every HTML page shares: body tag, footer and the not-found page.
#pragma once
#include <ctime>

#include "show/escape.h"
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

}  // namespace tq::show
