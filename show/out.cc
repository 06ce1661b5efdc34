#include "show/out.h"

#include <unistd.h>

#include <cerrno>

namespace tq::show {

void Out::write_all(std::string_view s) {
  // Once a write has failed, the rest of the answer could not follow it.
  while (!s.empty() && err_ == 0) {
    ssize_t n = ::write(1, s.data(), s.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err_ = n < 0 ? errno : EIO;
      return;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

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
