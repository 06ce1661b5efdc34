// The request's parameters: read once from the CGI environment (or, outside
// a web server, from the command line), decoded, and handed to the pages as
// a typed Request.
#pragma once
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tq::show {

// The environment as the viewer reads it; a fake in tests.
class Env {
 public:
  virtual ~Env() = default;
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  // Present, not empty and not "0".
  bool is_set(const std::string& name) const;
};

class ProcessEnv : public Env {
 public:
  std::optional<std::string> get(const std::string& name) const override;
};

class MapEnv : public Env {
 public:
  MapEnv() = default;
  MapEnv(std::map<std::string, std::string> v) : vars(std::move(v)) {}
  std::optional<std::string> get(const std::string& name) const override;
  std::map<std::string, std::string> vars;
};

// Names in order of first appearance, each with its values in arrival order.
class QueryMap {
 public:
  void add(const std::string& name, std::string value);
  // All values joined with NUL; nothing when the name is absent.
  std::optional<std::string> lookup(const std::string& name) const;
  bool present(const std::string& name) const { return values_.count(name) > 0; }
  // Neither absent nor empty nor "0".
  bool is_set(const std::string& name) const;
  const std::vector<std::string>& names() const { return order_; }
  bool empty() const { return order_.empty(); }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::string>> values_;
};

// "+" to blank, %XX to the byte, %uXXXX to UTF-8; any other "%" stays.
std::string url_decode(const std::string& s);
QueryMap parse_query_string(const std::string& qs);
// One multipart/form-data body; `content_type` carries the boundary.
QueryMap parse_multipart(const std::string& body, const std::string& content_type);

// A POST body is read up to this many bytes.
constexpr std::size_t kMaxPostBody = 64 * 1024;

// Reads the body from `fd` for POST. With REQUEST_METHOD set the command line
// is never looked at.
QueryMap read_query(const Env& env, const std::vector<std::string>& args, int fd);

// One query key as the router and the pages see it.
struct QueryKey {
  bool present = false;
  bool set = false;       // not empty and not "0"
  std::string value;      // the lookup result ("" when absent)
};

struct Request {
  QueryMap params;
  QueryKey host, service, page, graph;
};

Request make_request(QueryMap params);

}  // namespace tq::show
