// The response writer. Everything a printer sends goes through here: markup
// as Html (literals or escaped text), never a raw std::string.
#pragma once
#include <string>
#include <string_view>

#include "show/escape.h"

namespace tq::show {

class Out {
 public:
  Out& operator<<(const Html& h) {
    buf_ += h.str();
    return *this;
  }
  Out& operator<<(Lit l) {
    buf_ += l.view();
    return *this;
  }
  // Writes what is buffered to standard output.
  void flush();
  // Bytes that must go out unchanged (image data), after a flush.
  void write_bytes(std::string_view bytes);
  // Tests read the buffered response instead of standard output.
  std::string take();

 private:
  std::string buf_;
};

Out& out();

}  // namespace tq::show
