/*
 * Serves one graph request: checks it, builds an argument list, has the drawing program turn that
 * into a GIF and sends the result or an error image. build_graph drives the work. plan_request
 * validates the query and finds the page's record, then plan_for_record appends options, data and
 * elements, limit lines and the period to one list. The limit step must precede the period step,
 * which takes the maximum it returns. A planning error discards the partly filled list and leaves
 * a message, from which error_args makes another. librrd_args rewrites either list for librrd 1.7
 * before drawing.
 */
#include "show/graphs/graph.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/config/names.h"
#include "common/text/text.h"
#include "show/graphs/combined.h"
#include "show/graphs/draw_program.h"
#include "show/http.h"
#include "show/out.h"

namespace tq::show {
namespace graph {

namespace {

std::string num(long long v) { return std::to_string(v); }

std::string tagged(const char* tag, const ViewerSettings& s, ColourKey key) {
  return std::string(tag) + "#" + s.colour(key);
}

bool set(const std::string& v) { return !is_missing(v); }
// Zero counts as absent, so a maximum of 0 draws no line.
bool set(const std::optional<long long>& v) { return v && *v != 0; }

// The first of `words` that the record holds gives the element type.
const char* line_type(const PageRecord& rec, std::initializer_list<const char*> words) {
  // The order of `words` decides, not the order in the record: with areai and thicki both set,
  // {areai, thicki, thini} gives AREA.
  for (const char* w : words) {
    std::string_view sw = w;
    if (rec.has_option(sw)) {
      if (sw == "areai" || sw == "areao") return "AREA";
      if (sw == "thicki" || sw == "thicko") return "LINE3";
      return "LINE1";
    }
  }
  return "LINE2";
}

// "DEF:in=<rrd>:ds0:AVERAGE", or a raw series and its scaled form.
void add_data(const char* name, const char* ds, const std::string& rrd, int scale, Args& args) {
  std::string n = name;
  if (scale == 1) {
    args.push_back("DEF:" + n + "=" + rrd + ":" + ds + ":AVERAGE");
  } else {
    // Name "in" and scale 8 give in0 from the file and "CDEF:in=in0,8,*", so later elements can
    // use "in" whatever the scale.
    args.push_back("DEF:" + n + "0=" + rrd + ":" + ds + ":AVERAGE");
    args.push_back("CDEF:" + n + "=" + n + "0," + num(scale) + ",*");
  }
}

}  // namespace

std::string rrd_escape(std::string_view s) {
  std::string r;
  r.reserve(s.size() + 8);
  for (char c : s) {
    // Backslashes pass unchanged, so a text must be escaped once only: a second pass turns "a\:b"
    // into "a\\:b".
    if (c == ':') r += '\\';
    r += c;
  }
  return r;
}

void add_common_options(const PageRecord& rec, const ViewerSettings& s, Args& args) {
  args.insert(args.end(), {"-a", "GIF", "-w", num(s.gwidth), "-h", num(s.gheight)});
  args.insert(args.end(), {"-c", tagged("FONT", s, "gFont"), "-c", tagged("MGRID", s, "gMgrid"),
                           "-c", tagged("FRAME", s, "gFrame"), "-c", tagged("BACK", s, "gBG")});
  if (rec.has_option("noborder"))
    args.insert(args.end(), {"-c", tagged("SHADEA", s, "gBG"), "-c", tagged("SHADEB", s, "gBG")});
  args.insert(args.end(),
              {"-c", rec.has_option("noarrow") ? tagged("ARROW", s, "gBG") : tagged("ARROW", s, "gArrow")});
  args.push_back("-z");
  if (set(rec.title)) {
    std::string t = rec.title;
    if (t[0] >= 'a' && t[0] <= 'z') t[0] = static_cast<char>(t[0] - 'a' + 'A');
    args.insert(args.end(), {"-t", t});
  }
  if (!s.ygrid.empty())
    args.insert(args.end(), s.ygrid.begin(), s.ygrid.end());
  else if (set(rec.ygrid))
    for (std::string& w : blank_words(rec.ygrid)) args.push_back(std::move(w));
  if (set(rec.ylegend)) args.insert(args.end(), {"-v", rec.ylegend});
  // Must come after "-v", because librrd_args looks back for the label to add this unit to; it
  // drops an empty unit.
  if (rec.has_option("units")) args.insert(args.end(), {"-U", rec.shortlegend});
  if (rec.has_option("no_yscaling"))
    args.insert(args.end(), {"-X", "0"});
  else if (rec.kilo)
    args.insert(args.end(), {"-b", num(*rec.kilo)});
  else
    args.insert(args.end(), {"-b", "1000"});
}

// Chooses one of three layouts: a single series, two stacked areas, or separate elements for ds0
// and ds1 less a disabled one. Data definitions go in before the elements that name them.
std::optional<std::string> add_single_file_elements(const PageRecord& rec, const std::string& rrd,
                                                    int scale, const ViewerSettings& s,
                                                    Args& args) {
  const bool noi = rec.has_option("noi"), noo = rec.has_option("noo");
  if (noi && noo) return "Both INPUT and OUTPUT graphs are disabled";
  const std::string c1 = s.colour("gValue1"), c2 = s.colour("gValue2");
  const std::string l1 = rrd_escape(rec.legend1), l2 = rrd_escape(rec.legend2);
  // Here noi hides nothing: the series still comes from ds0, and noi only selects the second
  // colour and legend.
  if (rec.has_option("single_value")) {
    add_data("in", "ds0", rrd, scale, args);
    std::string type =
        line_type(rec, {"areai", "areao", "thicki", "thicko", "thini", "thino"});
    args.push_back(type + ":in#" + (noi ? c2 + ":" + l2 : c1 + ":" + l1));
    return std::nullopt;
  }
  if (rec.has_option("areai") && rec.has_option("areao")) {
    add_data("in", "ds0", rrd, scale, args);
    add_data("out", "ds1", rrd, scale, args);
    // STACK builds on the element before it, so the input area must come first for `out` to rest
    // on it.
    args.push_back("AREA:in#" + c1 + (set(rec.legend1) ? ":" + l1 : ""));
    args.push_back("STACK:out#" + c2 + (set(rec.legend2) ? ":" + l2 : ""));
    return std::nullopt;
  }
  if (!noi) add_data("in", "ds0", rrd, scale, args);
  if (!noo) add_data("out", "ds1", rrd, scale, args);
  if (!noi)
    args.push_back(std::string(line_type(rec, {"areai", "thicki", "thini"})) + ":in#" + c1 +
                   (set(rec.legend1) ? ":" + l1 : ""));
  if (!noo)
    args.push_back(std::string(line_type(rec, {"areao", "thicko", "thino"})) + ":out#" + c2 +
                   (set(rec.legend2) ? ":" + l2 : ""));
  return std::nullopt;
}

std::optional<std::string> add_combined_elements(const std::string& page, const std::string& host,
                                                 const std::string& service,
                                                 const ViewerSettings& s, Args& args) {
  const combined::Page* P = combined::find(page);
  if (!P) return "No multi-RRD support for page '" + page + "' provided";
  const std::string dir =
      P->database ? db_dir(s.tqstats, host, service) : host_dir(s.tqstats, host);
  // The order of P->data matters: a CDEF is copied as it stands and can use only variables defined
  // before it. A negative ds in an entry means the page's own.
  for (const combined::Data& d : P->data) {
    if (d.cdef) {
      args.push_back(std::string("CDEF:") + d.cdef);
      continue;
    }
    const int ds = d.ds < 0 ? P->ds : d.ds;
    args.push_back(std::string("DEF:") + d.var + "=" +
                   rrd_escape(rrd_path(dir, P->series[d.series].file)) + ":ds" + num(ds) +
                   ":AVERAGE");
  }
  for (const combined::Draw& e : P->draw) {
    const combined::Series& x = P->series[e.series];
    args.push_back(std::string(e.type) + ":" + x.var + "#" + s.colour(x.colour) + ":" +
                   rrd_escape(x.graph_label ? x.graph_label : x.label));
  }
  // `max` is a graph variable, so a page with line_at_100 must define it among its data.
  if (P->line_at_100) args.push_back("LINE2:max#" + s.colour("gMaxValue2"));
  return std::nullopt;
}

// Changes `rec`, so a second call would scale the limits twice. maxbytes fills only a side that
// has no value; a side given as 0 stays 0. With maxbytes 1000, maxbytes1 500 and scale 8, the
// limits become 4000 and 8000, and 8000 is returned. Scaling happens even without maxi or maxo,
// which only decide whether a line is drawn.
std::optional<long long> add_limit_lines(PageRecord& rec, int scale, const ViewerSettings& s,
                                         Args& args) {
  if (set(rec.maxbytes)) {
    if (!rec.maxbytes1) rec.maxbytes1 = rec.maxbytes;
    if (!rec.maxbytes2) rec.maxbytes2 = rec.maxbytes;
  }
  if (set(rec.maxbytes1)) {
    *rec.maxbytes1 *= scale;
    if (rec.has_option("maxi"))
      args.push_back("HRULE:" + num(*rec.maxbytes1) + "#" + s.colour("gMaxValue1"));
  }
  if (set(rec.maxbytes2)) {
    *rec.maxbytes2 *= scale;
    if (rec.has_option("maxo"))
      args.push_back("HRULE:" + num(*rec.maxbytes2) + "#" + s.colour("gMaxValue2"));
  }
  return rec.maxbytes1.value_or(0) > rec.maxbytes2.value_or(0) ? rec.maxbytes1 : rec.maxbytes2;
}

namespace {
// Row i of kAccepted holds the names for kPeriods[i], so both tables must keep the same order.
constexpr Period kPeriods[] = {
    {"daily", 'd', "now-33h"},
    {"weekly", 'w', "now-8d"},
    {"monthly", 'm', "now-36d"},
    {"yearly", 'y', "now-396d"},
};
constexpr const char* kAccepted[4][3] = {
    {"daily", "day", "d"}, {"weekly", "week", "w"}, {"monthly", "month", "m"}, {"yearly", "year", "y"}};

// Only `a` is lowered, so `b` must be lowercase already, as the words in kAccepted are.
bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The instant the local clock shows 00:00:00 on that date; the day may be 0
// or below (days before the 1st) and the month outside 0..11.
std::time_t local_midnight(int year, int mon, int mday) {
  // mktime normalises fields out of range: year 2024, month -1, day 1 becomes 1 December 2023.
  struct tm t {};
  t.tm_year = year - 1900;
  t.tm_mon = mon;
  t.tm_mday = mday;
  t.tm_isdst = -1;  // the daylight-saving state of that date, not of today
  return std::mktime(&t);
}
}  // namespace

const Period* find_period(std::string_view graph) {
  for (int i = 0; i < 4; ++i)
    for (const char* w : kAccepted[i])
      if (same_ignoring_case(graph, w)) return &kPeriods[i];
  return nullptr;
}

// Steps back by calendar fields rather than by 86400 seconds, since a day on which the clocks
// change is not 24 hours long.
std::pair<std::time_t, std::time_t> boundary_markers(const Period& p, std::time_t now) {
  struct tm t {};
  localtime_r(&now, &t);
  const int y = t.tm_year + 1900, m = t.tm_mon, d = t.tm_mday;
  switch (p.letter) {
    case 'd':
      return {local_midnight(y, m, d), local_midnight(y, m, d - 1)};
    case 'w': {
      // Days since Monday: tm_wday 1 (Monday) gives 0 and 0 (Sunday) gives 6. On Wednesday the 3rd
      // `back` is 2, so the markers are day 1 and day -6, which falls in the month before.
      int back = (t.tm_wday + 6) % 7;
      return {local_midnight(y, m, d - back), local_midnight(y, m, d - back - 7)};
    }
    case 'm':
      return {local_midnight(y, m, 1), local_midnight(y, m - 1, 1)};
    default:
      return {local_midnight(y, 0, 1), local_midnight(y - 1, 0, 1)};
  }
}

long period_refresh(const Period& p, const ViewerSettings& s) {
  switch (p.letter) {
    case 'd': return s.page_refresh2;  // polling interval × 60, 300 when not positive
    case 'w': return 1800;
    case 'm': return 7200;
    default: return 86400;
  }
}

bool add_period_part(std::string_view graph, const PageRecord& rec,
                     std::optional<long long> larger, const ViewerSettings& s, std::time_t now,
                     Args& args) {
  // Looked up before anything is appended, so an unknown value leaves `args` unchanged.
  const Period* p = find_period(graph);
  if (!p) return false;
  auto [newer, older] = boundary_markers(*p, now);
  const std::string vrule = s.colour("gVrule");
  args.insert(args.end(), {"-s", p->span, "VRULE:" + num(newer) + "#" + vrule,
                           "VRULE:" + num(older) + "#" + vrule});
  // Without a known maximum the value is empty, and librrd_args then removes "-u" together with
  // the "-r" directly after it, so these words must stay adjacent.
  if (rec.unscaled.find(p->letter) != std::string::npos)
    args.insert(args.end(), {"-u", larger ? num(*larger) : "", "-r"});
  // Grid lines every hour, major ones every 6 hours, an hour label every 2.
  if (p->letter == 'd') args.insert(args.end(), {"-x", "HOUR:1:HOUR:6:HOUR:2:0:%H"});
  return true;
}

Plan plan_for_record(const std::string& host, const std::string& service,
                     const std::string& page, const std::string& graph_value,
                     const std::optional<PageRecord>& found, const ViewerSettings& s,
                     std::time_t now) {
  Plan plan;
  PageRecord rec = found.value_or(PageRecord{});  // a copy: the limits are scaled in it
  Args& args = plan.args;
  add_common_options(rec, s, args);
  const int scale = value_scale(rec);
  std::optional<std::string> err;
  if (rec.multi_rrd) {
    err = add_combined_elements(page, host, service, s, args);
  } else {
    std::string dir = set(service) ? db_dir(s.tqstats, host, service) : host_dir(s.tqstats, host);
    err = add_single_file_elements(rec, rrd_escape(rrd_path(dir, page)), scale, s, args);
  }
  if (err) return Plan{{}, 3600, *err};
  std::optional<long long> larger = add_limit_lines(rec, scale, s, args);
  if (!add_period_part(graph_value, rec, larger, s, now, args))
    return Plan{{}, 3600, "Invalid graph type specified (" + graph_value + ")"};
  // find_period cannot return null here: add_period_part has just accepted the same value.
  plan.refresh = period_refresh(*find_period(graph_value), s);
  return plan;
}

// The order of checks matters: values pass clean_text before use, and the host is known to be
// configured before v.host looks it up. An absent service becomes an empty string, which selects
// the host's pages instead of the database pages.
Plan plan_request(const Request& req, const Viewer& v, std::time_t now) {
  for (const QueryKey* k : {&req.host, &req.service, &req.page, &req.graph})
    if (!clean_text(k->value)) return Plan{{}, 3600, "Invalid request"};
  const std::string& host = req.host.value;
  const std::string service = req.service.set ? req.service.value : "";
  const std::string& page = req.page.value;
  if (!v.host_configured(host)) return Plan{{}, 3600, "Unknown host"};
  if (!service.empty() && !v.service_configured(host, service))
    return Plan{{}, 3600, "Unknown database service"};
  std::optional<PageRecord> rec =
      service.empty() ? host_page_parameters(v.host(host), page) : db_page_parameters(page);
  // The page name becomes part of a file path in plan_for_record, so having a record is not
  // enough: it must pass valid_target too.
  if (!rec || !set(rec->title) || is_live_report_key(page) || !valid_target(page))
    return Plan{{}, 3600, "No graph for this page"};
  return plan_for_record(host, service, page, req.graph.value, rec, v.settings, now);
}

std::string clean_message(std::string_view message) {
  std::string t;
  std::size_t chars = 0;
  for (char ch : message) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) continue;
    // The limit is tested only at the first byte of a character, so the cut never splits one and
    // the 100th keeps all its bytes.
    if ((c & 0xC0) != 0x80) {  // a UTF-8 sequence counts once
      if (chars == 100) break;
      ++chars;
    }
    t += ch;
  }
  while (!t.empty() && t.back() == '\\') t.pop_back();
  // Escaping comes last, so added backslashes do not count towards the 100 characters and the cut
  // cannot part one from its colon.
  return rrd_escape(t);
}

Args error_args(std::string_view message, const ViewerSettings& s) {
  return {"-a",         "GIF",
          "-c",         tagged("FONT", s, "gError"),
          "-c",         tagged("FRAME", s, "gBG"),
          "-c",         tagged("BACK", s, "gBG"),
          "-c",         tagged("ARROW", s, "gBG"),
          "-t",         "ERROR MESSAGE",
          "-v",         "ERROR",
          "-x",         "none",
          "-y",         "none",
          "-w",         num(s.gwidth),
          "-h",         num(s.gheight),
          // librrd 1.7 draws nothing for a list without a graph element.
          "HRULE:0" + std::string("#") + s.colour("gBG"),
          "COMMENT:" + clean_message(message) + "\\c"};
}

// Copies word by word into `r`, advancing `i` past each value it consumes. An option that ends the
// list without its value is copied unchanged.
Args librrd_args(const Args& a) {
  Args r;
  r.reserve(a.size() + 2);
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::string& w = a[i];
    const bool has_value = i + 1 < a.size();
    if (w == "-a" && has_value) {
      r.insert(r.end(), {"-a", "PNG"});  // converted to GIF after drawing
      ++i;
    } else if (w == "-z") {
      // Lazy drawing compares with a file named "-"; an image in memory is always drawn.
    } else if (w == "-U" && has_value) {
      // No unit option in librrd 1.7: the unit joins the axis label unless
      // the label already names it.
      const std::string& unit = a[++i];
      if (unit.empty()) continue;
      // The search runs backwards, so the label after "-v" is at v - 1, and v == r.rbegin() means
      // that no label follows. "Traffic" with unit "B/s" becomes "Traffic (B/s)", while "Speed in
      // B/s" stays as it is.
      auto v = std::find(r.rbegin(), r.rend(), "-v");
      if (v == r.rend() || v == r.rbegin())
        r.insert(r.end(), {"-v", unit});
      else if (std::string& label = *(v - 1); label.find(unit) == std::string::npos)
        label += " (" + unit + ")";
    } else if (w == "-u" && has_value && a[i + 1].empty()) {
      ++i;
      if (i + 1 < a.size() && a[i + 1] == "-r") ++i;
    } else if (w == "-b" && has_value) {
      r.insert(r.end(), {"-b", a[i + 1] == "1024" ? "1024" : "1000"});
      ++i;
    } else if (w == "-c" && has_value && a[i + 1].rfind("FRAME#", 0) == 0) {
      r.insert(r.end(), {"-c", a[i + 1], "-c", "AXIS" + a[i + 1].substr(5)});
      ++i;
    } else {
      r.push_back(w);
    }
  }
  return r;
}

}  // namespace graph

namespace {

// Writes the header block and the image; nothing has been written before.
void send_image(const std::string& gif, long refresh, std::time_t now) {
  HeaderSpec h;
  h.type = ContentType::Gif;
  h.refresh = refresh;
  h.expires = refresh;
  out() << header_block(h, "", now);
  out().write_bytes(gif);
}

}  // namespace

// Tries up to three images: the planned one, librrd's error image, then one drawn in this process.
// A refused request is no failure here: its error image is the planned one, and the function
// returns normally once that is drawn. Headers go out only with the final image, so each path
// sends one response.
void build_graph(const Request& req) {
  const Viewer& v = viewer();
  const std::time_t now = std::time(nullptr);
  graph::Plan plan = graph::plan_request(req, v, now);
  const bool refused = !plan.error.empty();
  graph::Args args = refused ? graph::error_args(plan.error, v.settings) : plan.args;
  const long refresh = refused ? 3600 : plan.refresh;

  const std::string program = graph::draw_program_path();
  graph::Drawing d = graph::draw_with_program(program, graph::librrd_args(args));
  if (d.ok()) {
    send_image(d.gif, refresh, now);
    return;
  }
  // librrd's text names server paths: it goes to the error log only.
  error_log("ERROR: RRDs::graph() failed: " + d.error);
  graph::Drawing e;
  if (!d.broken)
    e = graph::draw_with_program(
        program, graph::librrd_args(graph::error_args("Graph could not be drawn", v.settings)));
  if (!e.ok()) e.gif = graph::plain_error_gif("Graph could not be drawn", v.settings);
  send_image(e.gif, 3600, now);
  // The status comes from the first drawing, not the fallback: errno 2 gives 2, while 0 or
  // anything above 255 gives 255, so a failed drawing never ends with 0.
  end_request(d.os_errno > 0 && d.os_errno < 256 ? d.os_errno : 255);
}

}  // namespace tq::show
