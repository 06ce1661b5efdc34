/*
 * Formats numbers, sizes, durations and words for pages, and reads an up-time out of command
 * output. The formatters take Arg values, which carry a number, a text and whether they were
 * given, so an optional argument can fall back to its default. Scaling goes through one chain:
 * round_ival hands large values to round_val, which calls kmg to divide and apply_format to print.
 * parse_unix_uptime finds the period and the user count in the text, then period_seconds turns the
 * period into seconds.
 */
#include "show/format.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <initializer_list>

#include "common/config/config.h"
#include "common/text/rounding.h"
#include "common/text/text.h"

namespace tq::show {

std::string Arg::num_text(double v) {
  char buf[64];
  // Whole numbers below 1e15 print without point or exponent; the rest get 15 significant digits,
  // so 0.1 stays "0.1" and 1e15 becomes "1e+15".
  if (std::isfinite(v) && v == whole_below(v) && std::fabs(v) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else
    std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

Arg::Arg(const std::string& t)
    : given_(!is_missing(t)), num_(leading_number(t)), text_(t) {}

namespace {

// A step or factor that is 0 as a number takes its default.
double positive_or(const Arg& a, double dflt) {
  return (a.given() && a.num() != 0) ? a.num() : dflt;
}

// Only one floating conversion ("%.Nf", "%.Ng", "%.Ne") is ever applied.
std::string apply_format(const std::string& fmt, double v) {
  // Accepts "%", an optional point with one or two digits, and a final f, g or e, as in "%.2f";
  // anything else falls back to "%.1f", so a text with other conversions never reaches snprintf.
  bool ok = fmt.size() >= 2 && fmt[0] == '%';
  std::size_t i = 1;
  if (ok && i < fmt.size() && fmt[i] == '.') {
    ++i;
    std::size_t d = i;
    while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) ++i;
    ok = i > d && i - d <= 2;
  }
  ok = ok && i + 1 == fmt.size() && (fmt[i] == 'f' || fmt[i] == 'g' || fmt[i] == 'e');
  // The longest result fits: a double has at most 309 digits before the point, and two precision
  // digits allow 99 behind it.
  char buf[512];
  std::snprintf(buf, sizeof buf, ok ? fmt.c_str() : "%.1f", v);
  return buf;
}

}  // namespace

// Divides by k while the value is at least k * f, three times at most, and the number of steps
// picks the letter: 2500000 becomes 2.5 after two steps, so "2.5m". A larger factor puts each step
// off.
std::string kmg(const Arg& val, const Arg& kilo, const Arg& format, const Arg& factor) {
  double k = positive_or(kilo, 1000);
  double f = positive_or(factor, 1);
  std::string fmt = format.given() ? format.text() : "%.1f";
  const char* letters = k == 1024 ? "KMG" : "kmg";
  double v = val.num();
  int div = 0;
  while (div < 3 && v >= k * f) {
    v /= k;
    ++div;
  }
  std::string out = apply_format(fmt, v);
  if (div) out += letters[div - 1];
  return out;
}

// Prints once with one decimal to learn the scaled size, then picks the decimals from it: two
// below 11, one below 101, none from there to the limit. With the defaults 5300 gives "5.3k" and
// then "5.30k", 45678 stays "45.7k" and 1234 gives "1234", since the factor 1.28 holds back the
// first division until 1280.
std::string round_val(const Arg& val, const Arg& kilo, const Arg& limit) {
  double k = positive_or(kilo, 1000);
  double lim = positive_or(limit, 1280);
  double factor = lim / k;
  std::string first = kmg(val, k, "%.1f", factor);
  // N: the first run of digits, point, digits; U: a unit letter behind it.
  std::size_t i = 0;
  std::string n, u;
  while (i < first.size()) {
    if (!std::isdigit(static_cast<unsigned char>(first[i]))) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < first.size() && std::isdigit(static_cast<unsigned char>(first[j]))) ++j;
    if (j + 1 < first.size() && first[j] == '.' &&
        std::isdigit(static_cast<unsigned char>(first[j + 1]))) {
      std::size_t e = j + 1;
      while (e < first.size() && std::isdigit(static_cast<unsigned char>(first[e]))) ++e;
      n = first.substr(i, e - i);
      if (e < first.size() && std::string("kmgKMG").find(first[e]) != std::string::npos)
        u = first.substr(e, 1);
      break;
    }
    i = j;
  }
  double nv = std::strtod(n.c_str(), nullptr);
  // The number is still at the limit when kmg has used up its three steps, as 5e12 does with
  // "5000.0g", or when rounding lifted it there.
  if (nv >= lim) return n + u;
  if (nv >= 101) return kmg(val, k, "%.0f", factor);
  if (nv >= 11) return n + u;
  return kmg(val, k, "%.2f", factor);
}

std::string round_ival(const Arg& ival, const Arg& kilo, const Arg& limit) {
  double lim = positive_or(limit, 1280);
  // Counts below the limit stay whole: 5 gives "5", where round_val would give "5.00".
  if (ival.num() < lim) return apply_format("%.0f", ival.num());
  return round_val(ival, kilo, limit);
}

std::string value_in_K(const Arg& blocks, const Arg& blocksize) {
  double k = blocks.num() * blocksize.num();
  std::string out = Arg(k).text() + " k";
  // The M part is left out when it rounds to 0: 400 k stands alone, 16384 k becomes "16384 k = 16
  // M".
  std::string m = apply_format("%.0f", k / 1024);
  if (m != "0") out += " = " + m + " M";
  return out;
}

std::string sec2timestring(const Arg& sec, const Arg& fullform) {
  double s = sec.num();
  // Beyond what a whole count of seconds can hold the value is no duration.
  long long t = std::isfinite(s) && std::fabs(s) < 9e18 ? static_cast<long long>(s) : 0;
  // 93784 s splits into 1 day, 2 h, 3 min and 4 s: "1d02:03:04" in the short form, "1 day, 2 hours
  // 3 minutes" in the long one, which leaves the seconds out.
  long long ss = t % 60, mm = (t / 60) % 60, hh = (t / 3600) % 24, dd = t / 86400;
  if (fullform.given()) {
    std::string out;
    if (dd == 1)
      out += "1 day, ";
    else if (dd > 0)
      out += std::to_string(dd) + " days, ";
    if (hh == 1)
      out += "1 hour ";
    else if (hh > 0)
      out += std::to_string(hh) + " hours ";
    else if (dd > 0)
      out += "0 hours ";
    out += std::to_string(mm) + (mm == 1 ? " minute" : " minutes");
    return out;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", hh, mm, ss);
  return dd ? std::to_string(dd) + "d" + buf : std::string(buf);
}

std::string local_time_text(const char* format, std::time_t t) {
  struct tm tm {};
  localtime_r(&t, &tm);
  char buf[128];
  // strftime returns 0 when the text does not fit, which makes the result empty.
  return std::string(buf, std::strftime(buf, sizeof buf, format, &tm));
}

Html when_html(std::time_t t) {
  return Html::trusted(local_time_text("<b>%A, %d %B %Y</b> at <b>%H:%M</b>", t));
}

Html S(const Arg& var, Lit singular, Lit plural) {
  Html h = Html("<b>") + html_text(var.present() ? var.text() : "") + "</b> ";
  return var.num() == 1 ? h + singular : h + plural;
}

std::string yes(const Arg& var) {
  const std::string& t = var.text();
  std::size_t b = t.find_first_not_of(" \t\r\n\f\v");
  std::size_t e = t.find_last_not_of(" \t\r\n\f\v");
  // A blank text has no first character to keep, and substr would throw on npos.
  if (b == std::string::npos) return "";
  return iequals(std::string_view(t).substr(b, e - b + 1), "yes") ? "Yes" : "";
}

std::string yesno(const Arg& var) { return var.given() ? "Yes" : "No"; }

std::string none(const Arg& var) {
  return (var.given() && var.text() != "?") ? var.text() : "None";
}

namespace {

// The uptime patterns are matched by hand: a recursive regex engine runs out
// of stack on one long line of command output.

bool dig(char c) { return c >= '0' && c <= '9'; }
bool line_end(char c) { return c == '\n' || c == '\r'; }
// Reads the digits in [b, e). strtoll stops at LLONG_MAX for a number too long to hold, which
// seconds_of takes as overflow.
long long num(const std::string& s, std::size_t b, std::size_t e) {
  return std::strtoll(s.substr(b, e - b).c_str(), nullptr, 10);
}

// Sums of counts times their unit in seconds; a sum that a long long
// cannot hold is no up-time (0), never a wrapped value.
long long seconds_of(std::initializer_list<std::pair<long long, long long>> parts) {
  long long total = 0;
  for (auto [count, unit] : parts) {
    long long x;
    if (count == LLONG_MAX || __builtin_mul_overflow(count, unit, &x) ||
        __builtin_add_overflow(total, x, &total))
      return 0;
  }
  return total;
}

// ",\s+(\d+)\suser" at `i`: the end of the digits, or npos.
std::size_t users_tail(const std::string& t, std::size_t i, std::size_t& digits) {
  const std::size_t n = t.size();
  if (i >= n || t[i] != ',') return std::string::npos;
  std::size_t j = i + 1;
  if (j >= n || !is_space(t[j])) return std::string::npos;
  while (j < n && is_space(t[j])) ++j;
  digits = j;
  while (j < n && dig(t[j])) ++j;
  if (j == digits || j >= n || !is_space(t[j]) || t.compare(j + 1, 4, "user") != 0)
    return std::string::npos;
  return j;
}

// "^(\d+)\sday" at the start of `p`: the position after "day", or npos.
std::size_t days_prefix(const std::string& p, long long& days) {
  std::size_t j = 0;
  while (j < p.size() && dig(p[j])) ++j;
  if (j == 0 || j >= p.size() || !is_space(p[j]) || p.compare(j + 1, 3, "day") != 0)
    return std::string::npos;
  days = num(p, 0, j);
  return j + 4;
}

// Tries "45 min" (2700), then "3:07" (11220), then a day count followed by minutes or by hours and
// minutes: "12 days, 3:07" gives 12 * 86400 + 11220 = 1048020. A text that fits none gives 0.
long long period_seconds(const std::string& p) {
  const std::size_t n = p.size();
  std::size_t d = 0;
  while (d < n && dig(p[d])) ++d;
  if (d > 0) {
    std::size_t j = d;
    if (j < n && is_space(p[j])) {  // ^(\d+)\s+min
      while (j < n && is_space(p[j])) ++j;
      if (p.compare(j, 3, "min") == 0) return seconds_of({{num(p, 0, d), 60}});
    }
    if (d + 2 < n && p[d] == ':' && dig(p[d + 1]) && dig(p[d + 2]))  // ^(\d+):(\d\d)
      return seconds_of({{num(p, 0, d), 3600}, {num(p, d + 1, d + 3), 60}});
  }
  long long days = 0;
  std::size_t after = days_prefix(p, days);
  if (after == std::string::npos) return 0;
  // .*\s+(\d+)\s+min and .*\s+(\d+):(\d\d): the last such item behind "day".
  for (int form = 0; form < 2; ++form) {
    // Walks back from the end so that the last item wins; after is at least 5 here, so p[e - 1]
    // exists.
    for (std::size_t e = n; e-- > after;) {
      if (!dig(p[e]) || !is_space(p[e - 1])) continue;  // digits that follow white space
      std::size_t j = e;
      while (j < n && dig(p[j])) ++j;
      if (form == 0) {
        std::size_t k = j;
        if (k >= n || !is_space(p[k])) continue;
        while (k < n && is_space(p[k])) ++k;
        if (p.compare(k, 3, "min") == 0) return seconds_of({{days, 86400}, {num(p, e, j), 60}});
      } else if (j + 2 < n && p[j] == ':' && dig(p[j + 1]) && dig(p[j + 2])) {
        return seconds_of({{days, 86400}, {num(p, e, j), 3600}, {num(p, j + 1, j + 3), 60}});
      }
    }
  }
  return 0;
}

}  // namespace

Uptime parse_unix_uptime(const std::string& text) {
  // "\sup\s+(.*),\s+(\d+)\suser": the first place it matches; there the
  // period runs to the last fitting comma of its line.
  Uptime u;
  const std::size_t n = text.size();
  // The last fitting comma of the line searched last is remembered, so a further " up " on that
  // line costs no new search.
  std::size_t memo_line = std::string::npos, memo_comma = std::string::npos, memo_digits = 0;
  // The start of the line at `scanned`, carried forward: each line is
  // walked once, however many " up " it holds.
  std::size_t scanned = 0, line_start = 0;
  for (std::size_t i = 0; i + 3 < n; ++i) {
    if (!is_space(text[i]) || text.compare(i + 1, 2, "up") != 0 || !is_space(text[i + 3])) continue;
    std::size_t k = i + 3;
    while (k < n && is_space(text[k])) ++k;
    // White space behind "up" may cross line breaks, so the line that counts is that of k, not of
    // i.
    for (; scanned < k; ++scanned)
      if (line_end(text[scanned])) line_start = scanned + 1;
    std::size_t b = line_start;  // start of k's line
    if (b != memo_line) {
      memo_line = b;
      memo_comma = std::string::npos;
      std::size_t e = b;
      while (e < n && !line_end(text[e])) ++e;
      for (std::size_t c = e; c-- > b;) {
        std::size_t digits = 0;
        if (users_tail(text, c, digits) != std::string::npos) {
          memo_comma = c;
          memo_digits = digits;
          break;
        }
      }
    }
    // The comma must not lie before the period; if it does, a later "up" is tried.
    if (memo_comma == std::string::npos || memo_comma < k) continue;
    std::size_t d_end = memo_digits;
    while (d_end < n && dig(text[d_end])) ++d_end;
    // users is set even when period_seconds cannot read the period and gives 0.
    u.users = text.substr(memo_digits, d_end - memo_digits);
    u.uptime = period_seconds(text.substr(k, memo_comma - k));
    return u;
  }
  return u;
}

}  // namespace tq::show
