// Output escaping, one function per context. Markup that reaches the page
// is an Html value: built only from string literals, from the escaping
// functions, or by joining other Html values, so a raw configuration or query
// text cannot be printed by mistake.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tq::show {

// A string literal of the program's own markup. The consteval constructor
// refuses anything but a compile-time constant.
class Lit {
 public:
  template <std::size_t N>
  consteval Lit(const char (&s)[N]) : p_(s), n_(N - 1) {}  // NOLINT: implicit on purpose
  std::string_view view() const { return {p_, n_}; }

 private:
  const char* p_;
  std::size_t n_;
};

class Html {
 public:
  Html() = default;
  Html(Lit l) : s_(l.view()) {}  // NOLINT: implicit on purpose
  Html& operator+=(const Html& o) {
    s_ += o.s_;
    return *this;
  }
  Html& operator+=(Lit l) {
    s_ += l.view();
    return *this;
  }
  // `a` is returned by name, so that it moves: a chain of + builds one
  // string instead of copying what it has built at every step.
  friend Html operator+(Html a, const Html& b) {
    a += b;
    return a;
  }
  friend Html operator+(Html a, Lit b) {
    a += b;
    return a;
  }
  const std::string& str() const { return s_; }
  bool empty() const { return s_.empty(); }
  bool operator==(const Html& o) const = default;

  // Only for the escaping functions and for numbers the program formats.
  static Html trusted(std::string s) {
    Html h;
    h.s_ = std::move(s);
    return h;
  }

 private:
  std::string s_;
};

// Text between tags: & < > " ' become entities.
Html html_text(std::string_view s);
// A value inside a quoted attribute.
Html html_attr(std::string_view s);
// A value inside a URL (query argument, path part): percent-encoded; the
// unreserved characters, ":" and "@" stay (a mailto: address keeps its "@").
Html url_arg(std::string_view s);
// A number the program formats itself (never holds markup).
Html number(long long v);
// A header line value: control characters (CR and LF among them) removed.
std::string header_value(std::string_view s);

}  // namespace tq::show
