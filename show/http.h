// The HTTP header block that opens every response: no status line (the
// not-found page and a refused start-up alone carry a Status header), line
// feeds only.
#pragma once
#include <ctime>
#include <optional>
#include <string>

#include "show/escape.h"

namespace tq::show {

enum class ContentType { Html, Gif };

struct HeaderSpec {
  ContentType type = ContentType::Html;
  std::optional<long> refresh;  // seconds; none: no Refresh line
  long expires = 300;           // seconds after Date
  bool not_found = false;       // "Status: 404 Not Found" first
  bool server_error = false;    // "Status: 500 Internal Server Error" first
};

// "%a, %d %b %Y %H:%M:%S GMT" of t in UTC, C locale names.
std::string http_date(std::time_t t);

// The block for `spec` at time `now`; `charset` is the configured one.
Html header_block(const HeaderSpec& spec, const std::string& charset, std::time_t now);

}  // namespace tq::show
