/*
 * Turns status codes into icon markup through a table of image URLs. build_icon_table runs first;
 * the other routines only read its result, by at(), which throws when a key is absent. In the
 * three routines that switch on a code, an unlisted code gets the fail or down icon.
 */
#include "show/icons.h"

#include "common/config/config.h"
#include "common/text/text.h"
#include "show/viewer.h"

namespace tq::show {

// The null entry ends the list, because the extern declaration gives no size. The names match
// those in build_icon_table.
const char* const kIconFiles[] = {"ok-big.gif", "warning.gif", "fail-big.gif",
                                  "error.gif",  "svceup.gif",  "svcedown.gif",
                                  "ok.gif",     "fail.gif",    "mail.gif",
                                  nullptr};

IconTable build_icon_table(const std::string& g_error) {
  IconTable t = {
      {"OK", {"ok-big.gif", {}}},     {"Warning", {"warning.gif", {}}},
      {"Fail", {"fail-big.gif", {}}}, {"Error", {"error.gif", {}}},
      {"SvcUp", {"svceup.gif", {}}},  {"SvcDown", {"svcedown.gif", {}}},
      {"ProUp", {"ok.gif", {}}},      {"ProDown", {"fail.gif", {}}},
      {"Mail", {"mail.gif", {}}},
  };
  t["Error"].mesg = Html("\t&nbsp;status: <big><b><font color=\"#") +
                    html_attr(g_error) + "\">Error</font></b></big>";
  // A bare name gets the icon directory in front; one that already holds a slash stays as it is.
  for (auto& [key, e] : t)
    if (e.icon.find('/') == std::string::npos) e.icon = std::string(kIconDir) + "/" + e.icon;
  return t;
}

namespace {

Html img(const IconTable& t, const char* key, Lit alt) {
  return Html("<img border=0 src=\"") + html_attr(t.at(key).icon) + "\" alt=\"" + alt + "\">";
}

Html line(const IconTable& t, const char* key, Lit alt, const Html& link) {
  Html h("\t");
  // One flag decides both the opening and the closing tag, so the anchor stays balanced.
  bool linked = !is_missing(link.str());
  if (linked) h += Html("<a href=\"") + link + "\">";
  h += img(t, key, alt);
  if (linked) h += "</a>";
  return h + "\n";
}

}  // namespace

Html host_status_icon(const IconTable& t, int code, const Html& link) {
  switch (code) {
    case -1: return line(t, "Error", "[ ERROR ]", Html());
    // Only this icon takes the caller's link; the other codes pass an empty one.
    case 2: return line(t, "OK", "[ OK ]", link);
    case 1: return line(t, "Warning", "[ WARNING ]", Html());
    default: return line(t, "Fail", "[ FAIL ]", Html());
  }
}

Html service_status_icon(const IconTable& t, int code) {
  switch (code) {
    case -1: return line(t, "Error", "[ ERROR ]", Html());
    case 1: return line(t, "SvcUp", "[ UP ]", Html());
    default: return line(t, "SvcDown", "[ DOWN ]", Html());
  }
}

Html pro_status_icon(const IconTable& t, int code, const Html& link) {
  switch (code) {
    case -1: return line(t, "Error", "[ ERROR ]", Html());
    case 1: return line(t, "ProUp", "[ UP ]", link);
    default: return line(t, "ProDown", "[ DOWN ]", Html());
  }
}

Html host_status_text(const IconTable& t, int code) {
  // The text exists for code -1 alone; every other code gives empty markup.
  return code == -1 ? t.at("Error").mesg : Html();
}

Html warning_icon(const IconTable& t) { return img(t, "Warning", "[ DOWN ]") + "\n"; }

Html email_icon(const IconTable& t) {
  return Html("\t") + img(t, "Mail", "[ NOTIFY ]") + "\n";
}

}  // namespace tq::show
