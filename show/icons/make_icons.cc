// Draws the viewer's icons, logo, page icon and background into a
// directory: small flat pictures, made at build time so that nothing has to
// be fetched.
#include <gd.h>
#include <gdfontt.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

namespace {

// The extension of `file` picks the output format in main; `draw` gets an image whose white is
// already allocated.
struct Icon {
  const char* file;
  int w, h;
  std::function<void(gdImagePtr)> draw;
};

// Splits 0xRRGGBB: 0x20b020 gives 32, 176, 32. The top byte is not masked, so c must not exceed
// 0xffffff. On a palette image each call takes one of 256 entries, so call it before a loop, not
// inside.
int rgb(gdImagePtr im, int c) { return gdImageColorAllocate(im, c >> 16, (c >> 8) & 255, c & 255); }

void disc(gdImagePtr im, int fill, int ring) {
  int w = gdImageSX(im), h = gdImageSY(im);
  gdImageFilledEllipse(im, w / 2, h / 2, w - 2, h - 2, rgb(im, fill));
  gdImageEllipse(im, w / 2, h / 2, w - 2, h - 2, rgb(im, ring));
}

// Two strokes that share their lowest point: at 24 by 24 they run (6,12) to (10,17) to (18,6), 3
// pixels thick.
void check(gdImagePtr im, int color) {
  int w = gdImageSX(im), h = gdImageSY(im);
  gdImageSetThickness(im, std::max(2, w / 8));
  int c = rgb(im, color);
  gdImageLine(im, w / 4, h / 2, w * 4 / 9, h * 3 / 4 - 1, c);
  gdImageLine(im, w * 4 / 9, h * 3 / 4 - 1, w * 3 / 4, h / 4, c);
  // Thickness is state of the image, so it is put back for whatever is drawn next.
  gdImageSetThickness(im, 1);
}

void cross(gdImagePtr im, int color) {
  int w = gdImageSX(im), h = gdImageSY(im);
  gdImageSetThickness(im, std::max(2, w / 8));
  int c = rgb(im, color);
  gdImageLine(im, w / 3, h / 3, w * 2 / 3, h * 2 / 3, c);
  gdImageLine(im, w * 2 / 3, h / 3, w / 3, h * 2 / 3, c);
  gdImageSetThickness(im, 1);
}

// Fill, outline, then the exclamation mark, since later drawing covers earlier. At 24 by 24 the
// mark's bar spans rows 8 to 16 and its dot rows 18 and 19.
void triangle(gdImagePtr im, int fill, int mark) {
  int w = gdImageSX(im), h = gdImageSY(im);
  gdPoint p[3] = {{w / 2, 1}, {w - 2, h - 2}, {1, h - 2}};
  gdImageFilledPolygon(im, p, 3, rgb(im, fill));
  gdImagePolygon(im, p, 3, rgb(im, 0x806000));
  int c = rgb(im, mark);
  gdImageFilledRectangle(im, w / 2 - 1, h / 3, w / 2, h * 2 / 3, c);
  gdImageFilledRectangle(im, w / 2 - 1, h * 3 / 4, w / 2, h * 3 / 4 + 1, c);
}

void square(gdImagePtr im, int fill) {
  int w = gdImageSX(im), h = gdImageSY(im);
  gdImageFilledRectangle(im, 2, 2, w - 3, h - 3, rgb(im, fill));
  gdImageRectangle(im, 2, 2, w - 3, h - 3, rgb(im, 0x303030));
}

void envelope(gdImagePtr im) {
  int w = gdImageSX(im), h = gdImageSY(im);
  int line = rgb(im, 0x404040);
  gdImageFilledRectangle(im, 1, h / 4, w - 2, h * 3 / 4, rgb(im, 0xfafae0));
  gdImageRectangle(im, 1, h / 4, w - 2, h * 3 / 4, line);
  // Both flap lines end at the same point, just below the middle: (10,9) at 20 by 16.
  gdImageLine(im, 1, h / 4, w / 2, h / 2 + 1, line);
  gdImageLine(im, w - 2, h / 4, w / 2, h / 2 + 1, line);
}

void house(gdImagePtr im) {
  int w = gdImageSX(im), h = gdImageSY(im);
  gdPoint roof[3] = {{w / 2, 1}, {w - 2, h / 2}, {1, h / 2}};
  gdImageFilledPolygon(im, roof, 3, rgb(im, 0xb03020));
  gdImageFilledRectangle(im, w / 5, h / 2, w * 4 / 5, h - 2, rgb(im, 0xe0d0a0));
  gdImageFilledRectangle(im, w / 2 - 2, h * 2 / 3, w / 2 + 2, h - 2, rgb(im, 0x604020));
}

void arrow_left(gdImagePtr im) {
  int w = gdImageSX(im), h = gdImageSY(im);
  // The outline starts at the tip and goes round once: the head takes the left half, the shaft the
  // middle third of the height.
  gdPoint p[7] = {{1, h / 2},         {w / 2, 2},     {w / 2, h / 3}, {w - 2, h / 3},
                  {w - 2, h * 2 / 3}, {w / 2, h * 2 / 3}, {w / 2, h - 3}};
  gdImageFilledPolygon(im, p, 7, rgb(im, 0x3060c0));
  gdImagePolygon(im, p, 7, rgb(im, 0x102040));
}

void logo(gdImagePtr im) {
  int w = gdImageSX(im), h = gdImageSY(im);
  gdImageFilledRectangle(im, 0, 0, w - 1, h - 1, rgb(im, 0x203860));
  int grid = rgb(im, 0x4060a0);
  // The step is h / 4, so a height from 1 to 3 would loop for ever; 32 gives lines at 8, 16 and
  // 24.
  for (int y = h / 4; y < h; y += h / 4) gdImageLine(im, 2, y, w - 3, y, grid);
  int c = rgb(im, 0x40e040);
  gdImageSetThickness(im, 2);
  int px = 2, py = h * 3 / 4;
  for (int x = 2; x < w - 2; x += 3) {
    // A sine wave on a rising slope: y grows downwards, so subtracting the last term lifts the
    // curve to the right. At 32 by 32, x = 2 gives 12, and the first segment climbs there from row
    // 24.
    int y = static_cast<int>(h / 2 - std::sin(x * 0.45) * h / 4 - (x - w / 2) * 0.2);
    gdImageLine(im, px, py, x, y, c);
    px = x;
    py = y;
  }
  gdImageSetThickness(im, 1);
  gdImageString(im, gdFontGetTiny(), 3, 2, reinterpret_cast<unsigned char*>(const_cast<char*>("Tq")),
                rgb(im, 0xffffff));
}

void paper(gdImagePtr im) {
  int w = gdImageSX(im), h = gdImageSY(im);
  gdImageFilledRectangle(im, 0, 0, w - 1, h - 1, rgb(im, 0xfff6f0));
  int dot = rgb(im, 0xf6ece4);
  // Every second row of dots is shifted by 2: row 0 starts at x = 0, row 4 at 2, row 8 at 0 again.
  for (int y = 0; y < h; y += 4)
    for (int x = (y / 4) % 2 * 2; x < w; x += 4) gdImageSetPixel(im, x, y, dot);
}

// Within an entry the order matters: the disc or square goes first, or it would cover the check or
// cross.
const Icon kIcons[] = {
    {"ok-big.gif", 24, 24, [](gdImagePtr im) { disc(im, 0x20b020, 0x106010); check(im, 0xffffff); }},
    {"fail-big.gif", 24, 24, [](gdImagePtr im) { disc(im, 0xd02020, 0x701010); cross(im, 0xffffff); }},
    {"warning.gif", 24, 24, [](gdImagePtr im) { triangle(im, 0xffd020, 0x000000); }},
    {"error.gif", 24, 24, [](gdImagePtr im) { square(im, 0xff0220); cross(im, 0xffff00); }},
    {"svceup.gif", 14, 14, [](gdImagePtr im) { square(im, 0x20c020); }},
    {"svcedown.gif", 14, 14, [](gdImagePtr im) { square(im, 0xd02020); }},
    {"ok.gif", 16, 16, [](gdImagePtr im) { disc(im, 0x20b020, 0x106010); check(im, 0xffffff); }},
    {"fail.gif", 16, 16, [](gdImagePtr im) { disc(im, 0xd02020, 0x701010); cross(im, 0xffffff); }},
    {"mail.gif", 20, 16, [](gdImagePtr im) { envelope(im); }},
    {"main.gif", 24, 24, [](gdImagePtr im) { house(im); }},
    {"back.gif", 24, 24, [](gdImagePtr im) { arrow_left(im); }},
    {"tqlogo.gif", 32, 32, [](gdImagePtr im) { logo(im); }},
    {"favicon.png", 16, 16, [](gdImagePtr im) { logo(im); }},
    {"bg.jpg", 64, 64, [](gdImagePtr im) { paper(im); }},
};

bool ends_with(const std::string& s, const char* e) {
  std::string t(e);
  // The size test comes first because the unsigned subtraction would wrap for a name shorter than
  // the ending.
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
    return 2;
  }
  for (const Icon& icon : kIcons) {
    bool jpeg = ends_with(icon.file, ".jpg");
    // A true-colour image starts black and the allocation below does not paint it, so a JPEG's
    // draw function must fill the whole canvas, as paper does.
    gdImagePtr im = jpeg ? gdImageCreateTrueColor(icon.w, icon.h) : gdImageCreate(icon.w, icon.h);
    // In a palette image the first colour allocated becomes the background, so this must precede
    // draw. The white of a check mark is a separate entry and stays opaque when this one is made
    // transparent.
    int bg = gdImageColorAllocate(im, 255, 255, 255);
    if (!jpeg) gdImageColorTransparent(im, bg);
    icon.draw(im);
    std::string path = std::string(argv[1]) + "/" + icon.file;
    // The directory must exist already. The first file that cannot be opened ends the run with 1,
    // and the pictures written before it remain.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
      std::perror(path.c_str());
      return 1;
    }
    if (jpeg)
      gdImageJpeg(im, f, 85);
    else if (ends_with(icon.file, ".png"))
      gdImagePng(im, f);
    else
      gdImageGif(im, f);
    std::fclose(f);
    gdImageDestroy(im);
  }
  return 0;
}
