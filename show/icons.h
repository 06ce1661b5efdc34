// Status icons of the index pages: a table built once from the error colour
// and the icon directory, and the routines that turn a status code into one
// line of markup.
#pragma once
#include <map>
#include <string>

#include "show/escape.h"

namespace tq::show {

struct IconEntry {
  std::string icon;  // URL of the image
  Html mesg;         // Error only
};

using IconTable = std::map<std::string, IconEntry>;

IconTable build_icon_table(const std::string& g_error);

// The icon file names the pages use, for the icon generator and its tests.
extern const char* const kIconFiles[];

// Each returns the one line that the page prints.
Html host_status_icon(const IconTable& t, int code, const Html& link);
Html service_status_icon(const IconTable& t, int code);
Html pro_status_icon(const IconTable& t, int code, const Html& link);
Html host_status_text(const IconTable& t, int code);
Html warning_icon(const IconTable& t);
Html email_icon(const IconTable& t);

}  // namespace tq::show
