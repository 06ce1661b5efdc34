// tqbar: draws one status bar as a GIF for the viewer's index pages.
// A CGI program: the query keys width, height, val, refresh, border, fg and
// bg give the size, the filled length and the colours. Sizes are clamped
// (width 1-2000, height 1-200, val 0-width; a wider bar is drawn 2000 wide
// with its filled length scaled alike); a colour is six hex digits
// with or without a leading "#". A value that cannot be read takes its
// default, so every query gets a picture, never an error. Run by hand
// (no REQUEST_METHOD), -help prints its usage.
#include <gd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/proc/start_signals.h"
#include "common/text/commit_line.h"
#include "common/text/text.h"
#include "common/text/version.h"

namespace {

constexpr long kMaxWidth = 2000;
// Widths up to this are read as asked, so that the filled length can be
// scaled to the drawn width; beyond it the bar is full-width anyway.
constexpr long kReadWidth = 1000000000;

struct BarQuery {
  long width = 202, height = 9, val = 0, refresh = 300;
  int border = 0x000000, fg = 0x0000ff, bg = 0x8fffff;
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hex_digit(s[i + 1]) >= 0 &&
               hex_digit(s[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(s[i + 1]) * 16 + hex_digit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A whole decimal number, clamped; anything else keeps the default. The
// digits are read without overflow: a long run simply clamps to hi.
void read_number(const std::string& v, long lo, long hi, long& into) {
  std::size_t i = 0;
  bool neg = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) neg = v[i++] == '-';
  if (i == v.size()) return;
  long n = 0;
  for (; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return;
    if (n <= hi) n = n * 10 + (v[i] - '0');
  }
  if (neg) n = -n;
  into = n < lo ? lo : n > hi ? hi : n;
}

void read_colour(const std::string& v, int& into) {
  std::string_view s = v;
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  if (s.size() != 6) return;
  int c = 0;
  for (char ch : s) {
    int d = hex_digit(ch);
    if (d < 0) return;
    c = c * 16 + d;
  }
  into = c;
}

BarQuery parse(std::string_view q) {
  BarQuery b;
  std::string val;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view item = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string key = decode(item.substr(0, eq));
    const std::string value = decode(item.substr(eq + 1));
    if (key == "width") read_number(value, 1, kReadWidth, b.width);
    else if (key == "height") read_number(value, 1, 200, b.height);
    else if (key == "val") val = value;
    else if (key == "refresh") read_number(value, 0, 86400, b.refresh);
    else if (key == "border") read_colour(value, b.border);
    else if (key == "fg") read_colour(value, b.fg);
    else if (key == "bg") read_colour(value, b.bg);
  }
  // The filled length is clamped to the width the query finally gave, and
  // keeps its share of the bar when that width is cut to the drawn one.
  read_number(val, 0, b.width, b.val);
  if (b.val > b.width) b.val = b.width;
  if (b.width > kMaxWidth) {
    b.val = (b.val * kMaxWidth + b.width / 2) / b.width;
    b.width = kMaxWidth;
  }
  return b;
}

int colour(gdImagePtr im, int c) {
  return gdImageColorAllocate(im, (c >> 16) & 255, (c >> 8) & 255, c & 255);
}

}  // namespace

int main(int argc, char** argv) {
  // Standard output closed: the bar would go nowhere.
  if (tq::set_start_signals() & tq::kOutputWasClosed) return 1;
  tq::set_start_umask();
  // Inside a web server the command line is no request of the administrator.
  if (!std::getenv("REQUEST_METHOD") && argc > 1 && tq::is_help_word(argv[1])) {
    std::printf("\n %s\n %s\n %s\n %s\n\n tqbar: CGI program that draws one status bar as a GIF image\n"
                "\n Usage: tqbar (as a CGI program; query keys width, height, val, refresh,\n"
                "              border, fg, bg)\n"
                "        tqbar -help\n\n",
                tq::kProductLine, tq::kNotice, tq::kReleaseLine, tq::kCommitLine);
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  const char* qs = std::getenv("QUERY_STRING");
  const BarQuery b = parse(qs ? qs : "");
  gdImagePtr im = gdImageCreate(static_cast<int>(b.width), static_cast<int>(b.height));
  if (!im) return 1;
  const int bg = colour(im, b.bg), fg = colour(im, b.fg), border = colour(im, b.border);
  const int w = static_cast<int>(b.width), h = static_cast<int>(b.height);
  gdImageFilledRectangle(im, 0, 0, w - 1, h - 1, bg);
  if (b.val > 0) gdImageFilledRectangle(im, 0, 0, static_cast<int>(b.val) - 1, h - 1, fg);
  gdImageRectangle(im, 0, 0, w - 1, h - 1, border);
  int size = 0;
  void* gif = gdImageGifPtr(im, &size);
  gdImageDestroy(im);
  if (!gif) return 1;
  // The page reloads every refresh seconds; the bar may be kept that long.
  std::printf("Content-Type: image/gif\nContent-Length: %d\nCache-Control: max-age=%ld\n\n", size,
              b.refresh);
  std::fwrite(gif, 1, static_cast<std::size_t>(size), stdout);
  gdFree(gif);
  return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
}
