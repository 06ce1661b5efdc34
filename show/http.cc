/*
 * Builds a response's header block as one string; Date and Expires both come from the caller's
 * `now`, so they cannot disagree.
 */
#include "show/http.h"

namespace tq::show {

std::string http_date(std::time_t t) {
  struct tm tm {};
  gmtime_r(&t, &tm);
  char buf[64];
  std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

Html header_block(const HeaderSpec& spec, const std::string& charset, std::time_t now) {
  std::string h;
  if (spec.not_found) h += "Status: 404 Not Found\n";
  if (spec.server_error) h += "Status: 500 Internal Server Error\n";
  if (spec.type == ContentType::Gif)
    h += "Content-Type: image/gif\n";
  else
    h += "Content-Type: text/html; charset=" + header_value(charset) + "\n";
  if (spec.refresh) h += "Refresh: " + std::to_string(*spec.refresh) + "\n";
  h += "Pragma: no-cache\nCache-Control: no-cache\n";
  h += "Date: " + http_date(now) + "\n";
  // The second line feed ends the block, so a new header line must go above this one. With expires
  // 300, Expires is five minutes after Date.
  h += "Expires: " + http_date(now + spec.expires) + "\n\n";
  return Html::trusted(std::move(h));
}

}  // namespace tq::show
