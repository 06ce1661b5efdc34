/*
 * Pins the date text and the CGI header block by comparing whole strings, so a changed order, line
 * end or blank fails. The header cases share one fixed clock, which makes the Date and Expires
 * lines exact.
 */
#include <gtest/gtest.h>

#include "show/http.h"

namespace tq::show {
namespace {

TEST(HttpDate, TwoDigitDayInUtc) {
  // A zone far from UTC makes a mistaken use of local time visible: 14:03 UTC on 5 March is
  // already the next day in Auckland. tzset() applies each change of TZ.
  setenv("TZ", "Pacific/Auckland", 1);
  tzset();
  EXPECT_EQ(http_date(1299333787), "Sat, 05 Mar 2011 14:03:07 GMT");
  EXPECT_EQ(http_date(1300197787), "Tue, 15 Mar 2011 14:03:07 GMT");
  EXPECT_EQ(http_date(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  unsetenv("TZ");
  tzset();
}

TEST(HeaderBlock, Shapes) {
  const std::time_t now = 1299333787;
  struct Case {
    const char* name;
    HeaderSpec spec;
    const char* charset;
    const char* want;
  };
  // The second number gives Refresh, and nullopt drops that line; the third is added to the clock
  // for Expires, so 300 turns 14:03:07 into 14:08:07.
  const Case cases[] = {
      {"host page", {ContentType::Html, 300, 300, false}, "iso-8859-1",
       "Content-Type: text/html; charset=iso-8859-1\nRefresh: 300\nPragma: no-cache\n"
       "Cache-Control: no-cache\nDate: Sat, 05 Mar 2011 14:03:07 GMT\n"
       "Expires: Sat, 05 Mar 2011 14:08:07 GMT\n\n"},
      {"not found", {ContentType::Html, std::nullopt, 300, true}, "utf-8",
       "Status: 404 Not Found\nContent-Type: text/html; charset=utf-8\nPragma: no-cache\n"
       "Cache-Control: no-cache\nDate: Sat, 05 Mar 2011 14:03:07 GMT\n"
       "Expires: Sat, 05 Mar 2011 14:08:07 GMT\n\n"},
      {"error image", {ContentType::Gif, 3600, 3600, false}, "iso-8859-1",
       "Content-Type: image/gif\nRefresh: 3600\nPragma: no-cache\nCache-Control: no-cache\n"
       "Date: Sat, 05 Mar 2011 14:03:07 GMT\nExpires: Sat, 05 Mar 2011 15:03:07 GMT\n\n"},
      // A configured character set cannot add header lines.
      {"charset injection", {ContentType::Html, 30, 30, false}, "x\r\nSet-Cookie: a=b",
       "Content-Type: text/html; charset=xSet-Cookie: a=b\nRefresh: 30\nPragma: no-cache\n"
       "Cache-Control: no-cache\nDate: Sat, 05 Mar 2011 14:03:07 GMT\n"
       "Expires: Sat, 05 Mar 2011 14:03:37 GMT\n\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(header_block(c.spec, c.charset, now).str(), c.want) << c.name;
}

}  // namespace
}  // namespace tq::show
