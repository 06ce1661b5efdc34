/*
 * Builds the HTML that surrounds a page's own content: the head, body tag, navigation, links,
 * headings, status sentences and footer, and the complete 404 answer. Most functions return Html
 * for the caller to place, while a few write straight to out(). A page starts with page_head,
 * which stops after the body tag, and ends with page_footer, which closes body and html. Colours,
 * titles and the administrator's contact come from the shared viewer().settings; admin_contact_for
 * changes that contact, so it has to run before the footer is built.
 */
#include "show/pages/frame.h"

#include <algorithm>
#include <cstdlib>

#include "common/log/log.h"
#include "common/text/numbers.h"
#include "show/format.h"
#include "show/http.h"
#include "show/icons.h"
#include "show/out.h"
#include "show/viewer.h"

namespace tq::show {

// The # is added here, so the colours in the settings are bare digits without it. The background
// value stands without quotes and therefore must not contain white space after url_arg.
Html body_tag() {
  const ViewerSettings& s = viewer().settings;
  return Html("<body background=/tqicons/") + url_arg(s.background_file) + " bgcolor=\"#" +
         html_attr(s.colour("bg")) + "\" text=\"#" + html_attr(s.colour("text")) +
         "\" alink=\"#" + html_attr(s.colour("alink")) + "\">";
}

// Takes one double quote off either side of the first run of unquoted text, then trims white
// space: a quoted "Site Admin" with a blank behind it becomes plain Site Admin. Quotes further
// along stay. A name made of quotes alone is returned unchanged, and one of white space alone
// becomes empty.
std::string tidy_admin_name(const std::string& name) {
  std::string s = name;
  std::size_t r = s.find_first_not_of('"');
  if (r != std::string::npos) {
    std::size_t e = s.find('"', r);
    if (e == std::string::npos) e = s.size();
    // b steps back over one quote before the run and end steps over one behind it, so joining the
    // three pieces leaves out just those two characters.
    std::size_t b = (r > 0 && s[r - 1] == '"') ? r - 1 : r;
    std::size_t end = (e < s.size() && s[e] == '"') ? e + 1 : e;
    s = s.substr(0, b) + s.substr(r, e - r) + s.substr(end);
  }
  const char* ws = " \t\r\n\f\v";
  std::size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

Html page_footer(const Html& navigation) {
  ViewerSettings& s = viewer().settings;
  // The tidied name is stored back in the shared settings, which is why s is not const here and
  // later readers see the cleaned form.
  s.to_whom = tidy_admin_name(s.to_whom);
  Html h("\n<!-- Footer -->\n\n &nbsp; Administrator:\n");
  h += Html("  <a href=\"mailto:") + url_arg(s.to_where) + "\">" + html_text(s.to_whom) +
       "</a>\n";
  h += "<br>\n<hr>\n";
  h += navigation;
  h += "\n\n<table border=0 width=100%>\n  <tr>\n    <td width=8> &nbsp;\n"
       "    <td width=32 height=32>\n"
       "\t  <img border=0 src=\"/tqicons/tqlogo.gif\" alt=\"[ Trelvix logo ]\">\n"
       "    <td width=8> &nbsp;\n    <td align=\"left\">\n"
       "\t<b>Trelvix</b> Web-based system performance monitor, version " TRELVIX_VERSION ".<br>\n"
       "  </tr>\n</table>\n\n</body>\n</html>\n";
  return h;
}

namespace {

struct Missing {
  Lit object;  // as printed in the sentence
  Lit title;   // with a capital letter
};

}  // namespace

// Names the most specific parameter that is set, page before service before host. Without a host
// it speaks of the URL and lists the parameters instead, even if a page or service was given. The
// one time passed in serves both the header block and the printed date.
Html not_found_response(const Request& req, std::time_t now) {
  const ViewerSettings& s = viewer().settings;
  Missing what{"URL", "URL"};
  Html desc;
  if (req.host.set) {
    desc = Html("Host: <b>") + html_text(req.host.value) + "</b>";
    if (req.service.set)
      desc += Html("\n    Service: <b>") + html_text(req.service.value) + "</b>";
    if (req.page.set) desc += Html("\n    Page: <b>") + html_text(req.page.value) + "</b>";
    if (req.page.set)
      what = {"page", "Page"};
    else if (req.service.set)
      what = {"service", "Service"};
    else
      what = {"host", "Host"};
  } else {
    std::vector<std::string> names = req.params.names();
    // Sorting makes the list the same whatever order names() returns.
    std::sort(names.begin(), names.end());
    for (const auto& n : names)
      desc += html_text(n) + "='" + html_text(req.params.lookup(n).value_or("")) + "' ";
  }
  const Html nav = navigation_block();

  HeaderSpec spec;
  spec.not_found = true;
  spec.expires = 300;
  Html h = header_block(spec, s.page_charset, now);
  h += "<html>\n<!-- ";
  h += Lit(kBanner);
  h += " -->\n\n<head>\n<title>Trelvix - ";
  h += what.title;
  h += " not found!</title>\n"
       "<link rel=\"shortcut icon\" href=\"/tqicons/favicon.png\" type=\"image/png\">\n"
       "<meta name=\"description\" content=\"";
  h += Lit(kDescription);
  h += "\">\n<meta name=\"version\" content=\"";
  h += Lit(kVersionText);
  h += "\">\n<meta http-equiv=\"Content-Type\" content=\"text/html; charset=";
  h += html_attr(s.page_charset) + "\">\n";
  h += nav;
  h += "\n</head>\n\n";
  h += body_tag();
  h += "\n\n<h3>";
  h += html_text(s.page_title);
  h += "</h3>\n\n<hr>\n\n<h2>Error 404 - Object not found!</h2>\n\n<pre>\n    The requested ";
  h += what.object;
  h += " was not found.\n"
       "    If you entered the URL manually please check your spelling and try again.\n"
       "    If you think this is a server error, please contact the system administrator.\n\n"
       "    ";
  h += desc;
  h += "\n\n    <i>";
  h += html_text(ctime_text(static_cast<long>(now)));
  h += "</i>\n\n</pre>\n\n<hr>\n";
  h += page_footer(nav);
  return h;
}

Html host_url(const std::string& host) {
  return Html("/trelvix?host=") + url_arg(host);
}

Html host_page_url(const std::string& host, const std::string& page) {
  return host_url(host) + "&page=" + url_arg(page);
}

Html db_url(const std::string& host, const std::string& service) {
  return host_url(host) + "&service=" + url_arg(service);
}

Html db_page_url(const std::string& host, const std::string& service, const std::string& page) {
  return db_url(host, service) + "&page=" + url_arg(page);
}

// Adds no escaping of its own: both arguments must already be fit for HTML, as in host_heading,
// which passes the host through html_text.
Html link(const Html& url, const Html& text) {
  return Html("<a href=\"") + url + "\">" + text + "</a>";
}

Html value_text(const Html& v) {
  return Html("<font color=\"#") + html_attr(viewer().settings.colour("value")) + "\">" + v +
         "</font>";
}

Html error_colour(const Html& text) {
  return Html("<font color=\"#") + html_attr(viewer().settings.colour("gError")) + "\">" +
         text + "</font>";
}

// With an empty back address only the main icon is written. Both images are aligned right, so the
// first in the markup, main, takes the outer edge and back lands to its left.
Html navigation_block(const Html& back) {
  Html h(
      "\n<!-- navigation section -->\n<a href=\"/trelvix\"><img align=\"right\" border=0 "
      "src=\"/tqicons/main.gif\" alt=\"[ main ]\"></a>\n");
  if (!back.empty())
    h += Html("<a href=\"") + back +
         "\"><img align=\"right\" border=0 src=\"/tqicons/back.gif\" alt=\"[ back ]\"></a>\n";
  return h + "<!-- end of navigation -->\n";
}

// Replaces name and address together or not at all: a section without a "To" entry leaves the
// current contact in place.
void admin_contact_for(const std::string& section) {
  ViewerSettings& s = viewer().settings;
  auto mail = viewer().hash(section, "MAIL");
  auto it = mail.find("To");
  if (it == mail.end()) return;
  auto [name, address] = parse_admin(it->second);
  // A match always has an address; anything else keeps the start-up contact.
  if (address.empty()) return;
  s.to_whom = name;
  s.to_where = address;
}

Html page_head(const PageHead& head, std::time_t now) {
  const ViewerSettings& s = viewer().settings;
  HeaderSpec spec;
  spec.refresh = head.refresh;
  // The page expires when its reload is due: a refresh of 300 sets both header values to 300, and
  // the REFRESH tag below repeats it.
  spec.expires = head.refresh;
  Html h = header_block(spec, s.page_charset, now);
  if (head.maker) {
    h += "<html>\n<!-- ";
    h += Lit(kBanner);
    h += " -->\n\n<head>\n<title>";
  } else {
    h += "<html>\n<!-- \n ";
    h += Lit(kProductLine);
    h += "\n\n -->\n\n<head>\n<title>";
  }
  h += head.title;
  h += "</title>\n";
  if (head.maker) h += "<link rev=\"made\" href=\"mailto:maintainers@trelvix.example\">\n";
  h += "<link rel=\"shortcut icon\" href=\"/tqicons/favicon.png\" type=\"image/png\">\n"
       "<meta name=\"description\" content=\"";
  h += Lit(kDescription);
  h += "\">\n<meta name=\"version\" content=\"";
  h += Lit(kVersionText);
  h += "\">\n";
  if (head.maker) {
    h += "<meta name=\"copyright\" content=\"";
    h += Lit(kNotice);
    h += "\">\n";
  }
  if (head.keywords)
    h += "<meta name=\"keywords\" content=\"trelvix, system monitor, trelvix monitor, "
         "performance monitor, system performance, unix, linux, system statistics, server "
         "statistics, progress, database statistics\">\n";
  h += "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=";
  h += html_attr(s.page_charset);
  h += "\">\n<meta http-equiv=\"REFRESH\" content=\"";
  h += number(head.refresh);
  h += "\">\n";
  if (head.navigation) h += *head.navigation + "\n";
  h += "</head>\n\n";
  h += body_tag();
  h += "\n\n";
  return h;
}

void print_page_head(const PageHead& head) { out() << page_head(head, std::time(nullptr)); }

Html host_heading(Lit what, const std::string& host, const Html& title) {
  return Html("\n<h4>\n ") + what + " for the host " + link(host_url(host), html_text(host)) +
         "\n (" + html_text(viewer().ini.get(host, "desc")) + ")\n</h4><h3>\n " + title +
         "\n</h3>\n\n<hr>\n\n";
}

// Only a status above zero counts as up; zero and negative values both produce the banner.
Html host_down_banner(const std::string& host, int status) {
  if (status > 0) return Html();
  return Html(" &nbsp; ") + warning_icon(viewer().status_icons()) + " Host <b>" + html_text(host) +
         "</b> is " + error_colour(Html("down")) + "\n\n<br>\n<hr>\n";
}

// Expects the page head to be out already, since for a missing file it writes just the footer
// before ending the request. No break follows end_request(), so the loop counts on it not to come
// back; otherwise a second missing file would add a second footer.
void rrd_file_check(const Html& navigation, std::initializer_list<RrdFile> files) {
  for (const RrdFile& f : files) {
    if (rrd_exists(f)) continue;
    out() << page_footer(navigation);
    end_request();
  }
}

Html last_update_line(const std::string& host) {
  return uptime_paragraph(stat_file(host, "", "uptime"),
                          Html("server <strong>") + html_text(host) + "</strong>");
}

Html uptime_paragraph(const RrdFile& file, const Html& subject) {
  const ValuePair v = rrd_getval(file, "LAST", "end-1d");
  // Read before rrd_lastupdate is called, so that the error belongs to rrd_getval.
  const std::string err = rrd_error();
  if (!err.empty())
    return Html("<br>\n<pre>\n <b>ERROR:</b> unable to get last value from <b>") +
           html_text(file.path()) + "</b>:\n " + html_text(err) + "\n</pre>\n";
  // When there is no error but also no value, the uptime is shown as that of 0 seconds.
  const std::string secs = fmt_fixed(v.in.value_or(0), 0);
  return Html("\n The statistics were last updated ") + rrd_lastupdate(file).value_or(Html()) +
         ",<br>\n at which time " + subject + " had been up for <b>" +
         html_text(sec2timestring(secs, 1)) + "</b>.\n\n";
}

void print_page_end(const Html& end_text, const Html& navigation) {
  out() << end_text << page_footer(navigation);
}

void error404(const Request& req) {
  out() << not_found_response(req, std::time(nullptr));
  end_request();
}

}  // namespace tq::show
