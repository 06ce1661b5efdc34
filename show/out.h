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
    if (unbuffered_) flush();
    return *this;
  }
  Out& operator<<(Lit l) {
    buf_ += l.view();
    if (unbuffered_) flush();
    return *this;
  }
  // While set, every write goes out at once (a live report shows its lines
  // as the client prints them). Switching on sends what is buffered.
  void set_unbuffered(bool on) {
    if (on) flush();
    unbuffered_ = on;
  }
  // Writes what is buffered to standard output.
  void flush();
  // Whether what was sent or buffered so far ends a line (true before the
  // first byte).
  bool at_line_start() const {
    return buf_.empty() ? last_ == '\n' : buf_.back() == '\n';
  }
  // Bytes that must go out unchanged (image data), after a flush.
  void write_bytes(std::string_view bytes);
  // Tests read the buffered response instead of standard output.
  std::string take();
  // The errno of the write that failed (EPIPE, ENOSPC, ...; 0: none did).
  // What comes after it is not written.
  int write_error() const { return err_; }

 private:
  void write_all(std::string_view s);
  std::string buf_;
  int err_ = 0;
  bool unbuffered_ = false;
  char last_ = '\n';  // the last byte written to standard output
};

Out& out();

}  // namespace tq::show
