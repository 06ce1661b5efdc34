/*
 * Turns a web request, or a command line outside a web server, into named parameters. read_query
 * picks the source by REQUEST_METHOD, and the text then goes through parse_query_string or, for a
 * form body in parts, through parse_multipart. Both fill a QueryMap, which keeps every value of a
 * repeated name. make_request takes the finished map and lays out four of its keys as present, set
 * and value. A POST body is consumed from the descriptor as it is read, so read_query has to be
 * called once and its result passed on.
 */
#include "show/query.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "common/text/text.h"

namespace tq::show {

bool Env::is_set(const std::string& name) const {
  auto v = get(name);
  return v && !is_missing(*v);
}

std::optional<std::string> ProcessEnv::get(const std::string& name) const {
  const char* v = std::getenv(name.c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> MapEnv::get(const std::string& name) const {
  auto it = vars.find(name);
  if (it == vars.end()) return std::nullopt;
  return it->second;
}

// A name enters order_ only with its first value, so order_ and the keys of values_ hold the same
// names, each of them once.
void QueryMap::add(const std::string& name, std::string value) {
  auto it = values_.find(name);
  if (it == values_.end()) {
    order_.push_back(name);
    values_[name].push_back(std::move(value));
  } else {
    it->second.push_back(std::move(value));
  }
}

std::optional<std::string> QueryMap::lookup(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < it->second.size(); ++i) {
    // The values of "a=1&a=2" come back as "1", a NUL and "2"; a single value comes back
    // unchanged.
    if (i) out += '\0';
    out += it->second[i];
  }
  return out;
}

bool QueryMap::is_set(const std::string& name) const {
  auto v = lookup(name);
  return v && !is_missing(*v);
}

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits reach at most 0xFFFF, so three bytes are enough here. 0x20AC becomes E2 82 AC.
void put_utf8(std::string& out, unsigned cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string url_decode(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() &&
               hexval(s[i + 1]) >= 0 && hexval(s[i + 2]) >= 0) {
      // "%41" gives 4 * 16 + 1 = 65, the letter A. A "%4" at the very end fails the length test
      // above and is copied as it stands.
      out += static_cast<char>(hexval(s[i + 1]) * 16 + hexval(s[i + 2]));
      i += 2;
    } else if (c == '%' && i + 5 < s.size() && s[i + 1] == 'u' &&
               hexval(s[i + 2]) >= 0 && hexval(s[i + 3]) >= 0 &&
               hexval(s[i + 4]) >= 0 && hexval(s[i + 5]) >= 0) {
      unsigned cp = 0;
      for (int k = 2; k <= 5; ++k) cp = cp * 16 + hexval(s[i + k]);
      put_utf8(out, cp);
      i += 5;
    } else {
      out += c;
    }
  }
  return out;
}

QueryMap parse_query_string(const std::string& qs) {
  QueryMap m;
  if (qs.empty()) return m;
  // Without one of these signs the text is a list of words and not of pairs: "foo+bar" gives two
  // values of "keywords", foo and bar.
  if (qs.find_first_of("&=;") == std::string::npos) {
    std::string text = url_decode(qs);
    for (char& c : text)
      if (c == '+') c = ' ';
    std::size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && is_space(text[i])) ++i;
      std::size_t j = i;
      while (j < text.size() && !is_space(text[j])) ++j;
      if (j > i) m.add("keywords", text.substr(i, j - i));
      i = j;
    }
    return m;
  }
  std::size_t i = 0;
  // After a trailing separator i equals the size: the piece is then empty and skipped, and the
  // next step to size + 1 ends the loop.
  while (i <= qs.size()) {
    std::size_t j = qs.find_first_of("&;", i);
    if (j == std::string::npos) j = qs.size();
    std::string piece = qs.substr(i, j - i);
    if (!piece.empty()) {
      // Only the first "=" parts name from value. The text is split before it is decoded, so that
      // a "%26" or "%3D" stays inside its value.
      std::size_t eq = piece.find('=');
      if (eq == std::string::npos)
        m.add(url_decode(piece), "");
      else
        m.add(url_decode(piece.substr(0, eq)), url_decode(piece.substr(eq + 1)));
    }
    i = j + 1;
  }
  return m;
}

// Walks from delimiter to delimiter. Values are taken byte for byte, with no URL decoding; a
// missing or empty boundary gives an empty map.
QueryMap parse_multipart(const std::string& body, const std::string& content_type) {
  QueryMap m;
  auto b = content_type.find("boundary=");
  if (b == std::string::npos) return m;
  std::string boundary = content_type.substr(b + 9);
  if (auto semi = boundary.find(';'); semi != std::string::npos) boundary.resize(semi);
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  if (boundary.empty()) return m;
  const std::string delim = "--" + boundary;
  std::size_t pos = body.find(delim);
  while (pos != std::string::npos) {
    std::size_t start = pos + delim.size();
    if (body.compare(start, 2, "--") == 0) break;
    std::size_t next = body.find(delim, start);
    // A part counts only when another delimiter follows it, so the last part of a body cut at
    // kMaxPostBody is dropped and not taken short.
    if (next == std::string::npos) break;
    std::string part = body.substr(start, next - start);
    std::size_t hdr_end = part.find("\r\n\r\n");
    std::size_t skip = 4;
    if (hdr_end == std::string::npos) {
      hdr_end = part.find("\n\n");
      skip = 2;
    }
    if (hdr_end != std::string::npos) {
      std::string headers = part.substr(0, hdr_end);
      std::string value = part.substr(hdr_end + skip);
      // The line end in front of a delimiter is not part of the value. Just one is removed, so a
      // newline that the value itself ends with stays.
      if (value.size() >= 2 && value.compare(value.size() - 2, 2, "\r\n") == 0)
        value.resize(value.size() - 2);
      else if (!value.empty() && value.back() == '\n')
        value.pop_back();
      auto n = headers.find("name=\"");
      if (n != std::string::npos) {
        auto e = headers.find('"', n + 6);
        if (e != std::string::npos) m.add(headers.substr(n + 6, e - n - 6), value);
      }
    }
    pos = next;
  }
  return m;
}

namespace {

std::string read_body(int fd, std::size_t want) {
  std::string body;
  body.resize(want);
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = ::read(fd, body.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    // End of input and a read error are treated alike: the bytes got so far are kept, and the
    // string is cut to them below.
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  body.resize(got);
  return body;
}

// Joins with "&" when some argument holds a plain "=", otherwise with "+", so that
// parse_query_string sees pairs or keywords. The arguments host=a and page=b give "host=a&page=b".
std::string args_to_query(const std::vector<std::string>& args) {
  bool any_eq = false;
  std::vector<std::string> fixed;
  for (const auto& a : args) {
    std::string f;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] == '\\' && i + 1 < a.size() && a[i + 1] == '=') {
        // Written in percent form, the escaped sign does not count in the test for "=" below, and
        // url_decode brings it back later.
        f += "%3D";
        ++i;
      } else if (a[i] == '\\' && i + 1 < a.size() && a[i + 1] == '&') {
        f += "%26";
        ++i;
      } else {
        f += a[i];
      }
    }
    if (f.find('=') != std::string::npos) any_eq = true;
    fixed.push_back(std::move(f));
  }
  std::string q;
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    if (i) q += any_eq ? '&' : '+';
    q += fixed[i];
  }
  return q;
}

}  // namespace

QueryMap read_query(const Env& env, const std::vector<std::string>& args, int fd) {
  auto method = env.get("REQUEST_METHOD");
  if (!method) return parse_query_string(args_to_query(args));
  if (*method == "GET" || *method == "HEAD") {
    // A QUERY_STRING that is absent, empty or "0" gives way to the redirected one. Without that
    // one either, QUERY_STRING is still parsed, so a "0" becomes a keyword.
    if (!env.is_set("QUERY_STRING")) {
      if (auto r = env.get("REDIRECT_QUERY_STRING")) return parse_query_string(*r);
    }
    return parse_query_string(env.get("QUERY_STRING").value_or(""));
  }
  if (*method == "POST") {
    double len = 0;
    if (auto cl = env.get("CONTENT_LENGTH")) len = std::strtod(cl->c_str(), nullptr);
    // Clamped before it is converted: "inf" or "1e30" fit no size_t.
    const std::size_t want = !(len > 0)                                 ? 0
                             : len >= static_cast<double>(kMaxPostBody) ? kMaxPostBody
                                                                        : static_cast<std::size_t>(len);
    std::string body = read_body(fd, want);
    std::string ct = env.get("CONTENT_TYPE").value_or("");
    if (ct.rfind("multipart/form-data", 0) == 0) return parse_multipart(body, ct);
    return parse_query_string(body);
  }
  // A web server with another method: the command line is not the request.
  return QueryMap{};
}

Request make_request(QueryMap params) {
  Request r;
  auto fill = [&](QueryKey& k, const char* name) {
    auto v = params.lookup(name);
    k.present = v.has_value();
    k.value = v.value_or("");
    k.set = k.present && !is_missing(k.value);
  };
  // The keys are filled before params is moved into the request, as the lookups need the map
  // intact.
  fill(r.host, "host");
  fill(r.service, "service");
  fill(r.page, "page");
  fill(r.graph, "graph");
  r.params = std::move(params);
  return r;
}

}  // namespace tq::show
