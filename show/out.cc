#include "show/out.h"

#include <unistd.h>

#include <cerrno>

namespace tq::show {

namespace {
void write_all(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(1, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // failed writes to a CGI client cannot be reported
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}
}  // namespace

void Out::flush() {
  if (!buf_.empty()) last_ = buf_.back();
  write_all(buf_);
  buf_.clear();
}

void Out::write_bytes(std::string_view bytes) {
  flush();
  if (!bytes.empty()) last_ = bytes.back();
  write_all(bytes);
}

std::string Out::take() {
  std::string s;
  s.swap(buf_);
  return s;
}

Out& out() {
  static Out o;
  return o;
}

}  // namespace tq::show
