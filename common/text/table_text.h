// Text held inside a constant table's rows. Every program is started per
// pass or request as a position-independent executable: each pointer in its
// tables is relocated at start, and each page that holds one is written,
// whether the table is read or not. Text held inline leaves the table in
// the file's read-only pages until something reads it.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tq {

// At most N bytes, from a string literal; empty by default.
template <std::size_t N>
class TableText {
  static_assert(N < 256, "a table field of at most 255 bytes");

 public:
  constexpr TableText() = default;
  template <std::size_t M>
  consteval TableText(const char (&text)[M]) : size_(M - 1) {
    static_assert(M - 1 <= N, "text longer than its table field");
    for (std::size_t i = 0; i + 1 < M; ++i) chars_[i] = text[i];
  }

  constexpr std::string_view view() const { return {chars_, size_}; }
  constexpr operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  constexpr bool empty() const { return size_ == 0; }

 private:
  char chars_[N] = {};
  unsigned char size_ = 0;
};

}  // namespace tq
