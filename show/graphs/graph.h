// The graph image service: one request, one GIF image of a statistic over
// one period, or the error image. The argument list is built as data first
// (testable without drawing); drawing happens in memory before any header.
#pragma once
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "show/query.h"
#include "show/registry.h"
#include "show/viewer.h"

namespace tq::show {

void build_graph(const Request& req);

namespace graph {

using Args = std::vector<std::string>;

// ":" written as "\:", so that a path or a text is one field of a graph
// element whatever it holds.
std::string rrd_escape(std::string_view s);

// What one request comes to: either an argument list with its refresh time,
// or the message of the error image.
struct Plan {
  Args args;          // the list as the graph language of the 1.0 series reads it
  long refresh = 0;   // seconds
  std::string error;  // not empty: send the error image with this message
};

// --- The steps of a request, each appending to the list -------------------

// "-a GIF", size, colours, title, y grid, axis label, unit and base.
void add_common_options(const PageRecord& rec, const ViewerSettings& s, Args& args);
// The elements of a page drawn from one file (`rrd` already escaped). An
// error message when the page hides both series.
std::optional<std::string> add_single_file_elements(const PageRecord& rec, const std::string& rrd,
                                                    int scale, const ViewerSettings& s,
                                                    Args& args);
// The fixed elements of a combined page; an error message for a key
// without them.
std::optional<std::string> add_combined_elements(const std::string& page, const std::string& host,
                                                 const std::string& service,
                                                 const ViewerSettings& s, Args& args);
// Fills in and scales the record's maxima, appends the limit lines and
// returns the larger maximum.
std::optional<long long> add_limit_lines(PageRecord& rec, int scale, const ViewerSettings& s,
                                         Args& args);

struct Period {
  const char* word;   // daily, weekly, monthly, yearly
  char letter;        // of `unscaled`
  const char* span;   // "now-33h" ...
};
// The period a `graph` value names (any letter case), if any.
const Period* find_period(std::string_view graph);
// Local midnight at the start of the current and of the previous period.
std::pair<std::time_t, std::time_t> boundary_markers(const Period& p, std::time_t now);
// Seconds after which the browser fetches the image again.
long period_refresh(const Period& p, const ViewerSettings& s);
// Appends the period part; false when the value names no period.
bool add_period_part(std::string_view graph, const PageRecord& rec,
                     std::optional<long long> larger, const ViewerSettings& s, std::time_t now,
                     Args& args);

// The whole list for a record (none: an empty record) at time `now`.
Plan plan_for_record(const std::string& host, const std::string& service,
                     const std::string& page, const std::string& graph_value,
                     const std::optional<PageRecord>& rec, const ViewerSettings& s,
                     std::time_t now);

// The request as the viewer serves it: refused unless the host (and
// service) is configured and the page is a titled graph page of its
// registry; query values repeated or holding control characters refused.
Plan plan_request(const Request& req, const Viewer& v, std::time_t now);

// The error image's list for a message; the message is cleaned first.
Args error_args(std::string_view message, const ViewerSettings& s);
// Control characters out, cut to 100 characters, ":" escaped, no trailing
// backslash (which would join the centring mark).
std::string clean_message(std::string_view message);

// The list librrd 1.7 accepts: PNG in place of GIF; "-z" and an empty "-u"
// (with its "-r") left out; the "-U" unit added to the axis label; a "-b"
// other than 1000 or 1024 becomes 1000; the axis takes the frame colour.
Args librrd_args(const Args& args);

}  // namespace graph
}  // namespace tq::show
