/*
 * Pins the exact output of each context's escaper, then has the compiler check that unescaped
 * strings cannot be printed.
 */
#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "show/escape.h"
#include "show/out.h"

namespace tq::show {
namespace {

using namespace std::string_literals;

TEST(Escape, PerContext) {
  EXPECT_EQ(html_text("<a&\"'>").str(), "&lt;a&amp;&quot;&#39;&gt;");
  EXPECT_EQ(html_attr("\" onload=\"x").str(), "&quot; onload=&quot;x");
  // The s suffix keeps the NUL and what follows; it comes out as U+FFFD, decimal 65533.
  EXPECT_EQ(html_text("a\0b"s).str(), "a&#65533;b");
  EXPECT_EQ(html_text("tab\there\nline").str(), "tab\there\nline");
  EXPECT_EQ(url_arg("fs%home").str(), "fs%25home");
  EXPECT_EQ(url_arg("a b&c=d/e:f~g.h-i_j").str(), "a%20b%26c%3Dd%2Fe:f~g.h-i_j");
  EXPECT_EQ(url_arg("\"><script>").str(), "%22%3E%3Cscript%3E");
  EXPECT_EQ(url_arg("ops@example.org?cc=x#y").str(), "ops@example.org%3Fcc%3Dx%23y");
  // CR, LF and NUL are dropped, not encoded, so a value cannot start another header line.
  EXPECT_EQ(header_value("a\r\nb\0c"s), "abc");
}

// The raw output path takes literals and built markup only.
template <typename T>
concept Printable = requires(Out& o, T v) { o << v; };
static_assert(Printable<Html>);
static_assert(!Printable<std::string>);
static_assert(!Printable<const char*>);
// Covers explicit construction too, so wrapping a string in Html cannot bypass the escapers.
static_assert(!std::is_constructible_v<Html, std::string>);

}  // namespace
}  // namespace tq::show
