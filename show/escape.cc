/*
 * Turns raw text into output for one context by copying it byte by byte and replacing or dropping
 * what that context reserves. Text and attribute values share one entity table, so quotes are
 * replaced in both. Everything but a header value comes back as Html, ready to be joined with
 * markup.
 */
#include "show/escape.h"

#include <cstdio>

namespace tq::show {

namespace {
std::string entities(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        // Control bytes (NUL from repeated keys among them) show as U+FFFD.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') ||
            c == 0x7f)
          out += "&#65533;";
        else
          out += c;
    }
  }
  return out;
}
}  // namespace

Html html_text(std::string_view s) { return Html::trusted(entities(s)); }

Html html_attr(std::string_view s) { return Html::trusted(entities(s)); }

Html url_arg(std::string_view s) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size() * 3);
  for (unsigned char c : s) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                c == '~' || c == ':' || c == '@';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The unsigned byte keeps both indexes within 0 to 15: 0xE9 gives hex[14] and hex[9], so
      // "%E9".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return Html::trusted(std::move(out));
}

Html number(long long v) { return Html::trusted(std::to_string(v)); }

std::string header_value(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // Dropped bytes leave no gap, and a tab goes too; bytes from 0x80 up pass.
  for (unsigned char c : s)
    if (c >= 0x20 && c != 0x7f) out += static_cast<char>(c);
  return out;
}

}  // namespace tq::show
