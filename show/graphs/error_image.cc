// The last-resort error image, drawn and written here: libgd's image code
// needs the maths library, which every request would then load. The bytes
// are those libgd wrote for the same image (a test draws both): its small
// font, a palette of two colours and its GIF writer's LZW coding.
#include <gdfonts.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "show/graphs/graph_draw.h"

namespace tq::show::graph {

namespace {

// A colour setting of six hex digits, else `fallback`, as 0xRRGGBB.
unsigned colour_value(const ViewerSettings& s, ColourKey key, unsigned fallback) {
  const std::string& c = s.colour(key);
  if (c.size() == 6) {
    char* end = nullptr;
    unsigned long x = std::strtoul(c.c_str(), &end, 16);
    if (end && *end == '\0') return static_cast<unsigned>(x);
  }
  return fallback;
}

// A GIF image's LZW data as libgd writes it: codes from 3 bits up to 12,
// the table found through libgd's hash (whose quirks decide which strings
// it holds), cleared when full, in sub-blocks of at most 254 bytes.
class LzwWriter {
 public:
  explicit LzwWriter(std::string& out) : out_(out) { clear_table(); }

  void write(const std::vector<unsigned char>& pixels) {
    int ent = pixels[0];
    put(kClear);
    for (std::size_t at = 1; at < pixels.size(); ++at) {
      const int c = pixels[at];
      const long fcode = (static_cast<long>(c) << kMaxBits) + ent;
      int i = (c << kHashShift) ^ ent;
      if (hash_[i] == fcode) {
        ent = code_[i];
        continue;
      }
      bool found = false;
      if (hash_[i] >= 0) {
        // Secondary probes; an entry of 0 ends them as an empty slot would.
        const int disp = i == 0 ? 1 : kHashSize - i;
        do {
          if ((i -= disp) < 0) i += kHashSize;
          found = hash_[i] == fcode;
        } while (!found && hash_[i] > 0);
      }
      if (found) {
        ent = code_[i];
        continue;
      }
      put(ent);
      ent = c;
      if (free_ < kTableSize) {
        code_[i] = static_cast<unsigned short>(free_++);
        hash_[i] = fcode;
      } else {
        clear_table();
        clearing_ = true;
        put(kClear);
      }
    }
    put(ent);
    put(kEnd);
  }

 private:
  static constexpr int kInitBits = 3;  // two colours: a code size of 2, plus 1
  static constexpr int kMaxBits = 12;
  static constexpr int kTableSize = 1 << kMaxBits;
  static constexpr int kHashSize = 5003;
  static constexpr int kHashShift = 4;
  static constexpr int kClear = 1 << (kInitBits - 1), kEnd = kClear + 1;

  void clear_table() {
    hash_.assign(kHashSize, -1);
    free_ = kClear + 2;
  }

  void put(int code) {
    accum_ &= (1ul << bits_) - 1;
    accum_ = bits_ > 0 ? accum_ | (static_cast<unsigned long>(code) << bits_) : code;
    bits_ += n_bits_;
    while (bits_ >= 8) byte(), bits_ -= 8;
    if (free_ > max_code_ || clearing_) {
      if (clearing_) {
        n_bits_ = kInitBits;
        clearing_ = false;
      } else {
        ++n_bits_;
      }
      max_code_ = n_bits_ == kMaxBits ? kTableSize : (1 << n_bits_) - 1;
    }
    if (code == kEnd) {
      for (; bits_ > 0; bits_ -= 8) byte();
      flush();
    }
  }

  void byte() {
    block_[count_++] = static_cast<char>(accum_ & 0xff);
    accum_ >>= 8;
    if (count_ >= 254) flush();
  }

  void flush() {
    if (count_ == 0) return;
    out_ += static_cast<char>(count_);
    out_.append(block_.data(), count_);
    count_ = 0;
  }

  std::string& out_;
  std::vector<long> hash_;
  std::array<unsigned short, kHashSize> code_{};
  int free_ = 0;
  bool clearing_ = false;
  int n_bits_ = kInitBits, max_code_ = (1 << kInitBits) - 1;
  unsigned long accum_ = 0;
  int bits_ = 0;
  std::array<char, 256> block_{};
  std::size_t count_ = 0;
};

void put_word(std::string& out, int v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
}

// A GIF87a of a palette image of two colours.
std::string two_colour_gif(int w, int h, const std::array<unsigned, 2>& colours,
                           const std::vector<unsigned char>& pixels) {
  std::string out = "GIF87a";
  put_word(out, w);
  put_word(out, h);
  out += {'\x80', '\0', '\0'};  // a global colour table of 2 entries
  for (unsigned c : colours)
    out += {static_cast<char>((c >> 16) & 255), static_cast<char>((c >> 8) & 255),
            static_cast<char>(c & 255)};
  out += ',';
  put_word(out, 0);
  put_word(out, 0);
  put_word(out, w);
  put_word(out, h);
  out += {'\0', '\2'};  // not interlaced; a code size of 2
  LzwWriter(out).write(pixels);
  out += {'\0', ';'};
  return out;
}

}  // namespace

std::string plain_error_gif(std::string_view message, const ViewerSettings& s) {
  const int w = static_cast<int>(s.width), h = static_cast<int>(s.height);
  if (w <= 0 || h <= 0) return {};
  // Index 0 is the background.
  const std::array<unsigned, 2> colours = {colour_value(s, "gBG", 0xf5f5f5),
                                           colour_value(s, "gError", 0xff0220)};
  std::vector<unsigned char> pixels(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  const gdFont& f = *gdFontGetSmall();
  auto centred = [&](std::string text, int y) {
    const std::size_t fit = static_cast<std::size_t>(w / f.w);
    if (text.size() > fit) text.resize(fit);
    int x = (w - static_cast<int>(text.size()) * f.w) / 2;
    for (char ch : text) {
      unsigned char c = static_cast<unsigned char>(ch);
      if (c < 0x20 || c >= 0x7f) c = '?';
      if (c < f.offset || c >= f.offset + f.nchars) {
        x += f.w;
        continue;
      }
      const char* glyph = f.data + (c - f.offset) * f.w * f.h;
      for (int gy = 0; gy < f.h; ++gy)
        for (int gx = 0; gx < f.w; ++gx)
          if (glyph[gy * f.w + gx] && x + gx >= 0 && x + gx < w && y + gy >= 0 && y + gy < h)
            pixels[static_cast<std::size_t>(y + gy) * w + (x + gx)] = 1;
      x += f.w;
    }
  };
  centred("ERROR MESSAGE", 4);
  centred(std::string(message), h - f.h - 6);
  return two_colour_gif(w, h, colours, pixels);
}

}  // namespace tq::show::graph
