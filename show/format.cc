#include "show/format.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>

#include "common/config.h"

namespace tq::show {

std::string Arg::num_text(double v) {
  char buf[64];
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 1e15)
    std::snprintf(buf, sizeof buf, "%.0f", v);
  else
    std::snprintf(buf, sizeof buf, "%.15g", v);
  return buf;
}

Arg::Arg(const std::string& t)
    : given_(!t.empty() && t != "0"), num_(leading_number(t)), text_(t) {}

namespace {

// A step or factor that is 0 as a number takes its default.
double positive_or(const Arg& a, double dflt) {
  return (a.given() && a.num() != 0) ? a.num() : dflt;
}

// Only one floating conversion ("%.Nf", "%.Ng", "%.Ne") is ever applied.
std::string apply_format(const std::string& fmt, double v) {
  bool ok = fmt.size() >= 2 && fmt[0] == '%';
  std::size_t i = 1;
  if (ok && i < fmt.size() && fmt[i] == '.') {
    ++i;
    std::size_t d = i;
    while (i < fmt.size() && std::isdigit(static_cast<unsigned char>(fmt[i]))) ++i;
    ok = i > d && i - d <= 2;
  }
  ok = ok && i + 1 == fmt.size() && (fmt[i] == 'f' || fmt[i] == 'g' || fmt[i] == 'e');
  char buf[512];
  std::snprintf(buf, sizeof buf, ok ? fmt.c_str() : "%.1f", v);
  return buf;
}

}  // namespace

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
  if (nv >= lim) return n + u;
  if (nv >= 101) return kmg(val, k, "%.0f", factor);
  if (nv >= 11) return n + u;
  return kmg(val, k, "%.2f", factor);
}

std::string round_ival(const Arg& ival, const Arg& kilo, const Arg& limit) {
  double lim = positive_or(limit, 1280);
  if (ival.num() < lim) return apply_format("%.0f", ival.num());
  return round_val(ival, kilo, limit);
}

std::string value_in_K(const Arg& blocks, const Arg& blocksize) {
  double k = blocks.num() * blocksize.num();
  std::string out = Arg(k).text() + " k";
  std::string m = apply_format("%.0f", k / 1024);
  if (m != "0") out += " = " + m + " M";
  return out;
}

std::string sec2timestring(const Arg& sec, const Arg& fullform) {
  double s = sec.num();
  long long t = std::isfinite(s) ? static_cast<long long>(s) : 0;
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

Html S(const Arg& var, Lit singular, Lit plural) {
  Html h = Html("<b>") + html_text(var.present() ? var.text() : "") + "</b> ";
  return var.num() == 1 ? h + singular : h + plural;
}

std::string yes(const Arg& var) {
  const std::string& t = var.text();
  std::size_t b = t.find_first_not_of(" \t\r\n\f\v");
  std::size_t e = t.find_last_not_of(" \t\r\n\f\v");
  if (b == std::string::npos) return "";
  std::string w = t.substr(b, e - b + 1);
  for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return w == "yes" ? "Yes" : "";
}

std::string yesno(const Arg& var) { return var.given() ? "Yes" : "No"; }

std::string none(const Arg& var) {
  return (var.given() && var.text() != "?") ? var.text() : "None";
}

Uptime parse_unix_uptime(const std::string& text) {
  static const std::regex line(R"(\sup\s+(.*),\s+(\d+)\suser)");
  static const std::regex p1(R"(^(\d+)\s+min)");
  static const std::regex p2(R"(^(\d+):(\d\d))");
  static const std::regex p3(R"(^(\d+)\sday.*\s+(\d+)\s+min)");
  static const std::regex p4(R"(^(\d+)\sday.*\s+(\d+):(\d\d))");
  Uptime u;
  std::smatch m;
  if (!std::regex_search(text, m, line)) return u;
  u.users = m[2].str();
  const std::string period = m[1].str();
  auto n = [](const std::ssub_match& s) { return std::strtoll(s.str().c_str(), nullptr, 10); };
  std::smatch q;
  if (std::regex_search(period, q, p1))
    u.uptime = n(q[1]) * 60;
  else if (std::regex_search(period, q, p2))
    u.uptime = n(q[1]) * 3600 + n(q[2]) * 60;
  else if (std::regex_search(period, q, p3))
    u.uptime = n(q[1]) * 86400 + n(q[2]) * 60;
  else if (std::regex_search(period, q, p4))
    u.uptime = n(q[1]) * 86400 + n(q[2]) * 3600 + n(q[3]) * 60;
  return u;
}

}  // namespace tq::show
