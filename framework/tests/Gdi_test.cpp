/*
 * Compares the GDI-style drawing layer on QImage with the pixel rules of Windows GDI: exclusive
 * right and bottom edges, bottom-up bitmaps, nearest-pixel stretching, raster operations and
 * coordinate mapping. Most cases draw through a Dc into a small image and compare pixels.
 * StretchSourceMap is checked on its own first and then serves as the reference for bitmap
 * stretches under a clip. The rest of a Dc's state, such as pen, brush, clip, raster mode and
 * changed rectangle, is checked by what it does to later drawing.
 */
#include "framework/Gdi.h"

#include <gtest/gtest.h>

#include <QImage>
#include <vector>

namespace {

using namespace zylar::fw;

// 10 * 3 / 4 is 7.5 and gives 8, and -7 * 2 / 4 is -3.5 and gives -4. A zero divisor and a result
// beyond 32 bits give -1, which is also a proper result: -1 * 1 / 2 rounds to it. The product
// 100000 * 100000 exceeds 32 bits, so it has to be held in a wider type.
TEST(MulDiv, RoundsHalfAwayFromZeroAndFlagsFailures) {
  struct Case { int a, b, c, r; };
  const Case cases[] = {
      {10, 3, 4, 8},   {1, 1, 2, 1},       {-1, 1, 2, -1},     {3, 1, -2, -2},
      {5, 5, 0, -1},   {INT32_MAX, 2, 2, INT32_MAX}, {INT32_MAX, 4, 1, -1},
      {-7, 2, 4, -4},  {100000, 100000, 100000, 100000},
  };
  for (const Case& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.r) << c.a << "*" << c.b << "/" << c.c;
}

TEST(ColorRef, ConvertsBothWays) {
  // Red sits in the lowest byte and blue in the third, the reverse of Qt's QRgb, so values must be
  // converted between the two.
  EXPECT_EQ(RGB(1, 2, 3), 0x030201u);
  EXPECT_EQ(ColorFromColorRef(0x0000FF), QColor(255, 0, 0));
  EXPECT_EQ(ColorRefFromColor(QColor(0, 255, 255)), 0xFFFF00u);
}

// Entry i names the source pixel shown at destination pixel i. This is not a plain floor of i *
// source / destination: from 3 to 2 that would give {0, 1}, while the expected map is {0, 2}.
TEST(StretchSourceMap, PicksTheSourcePixelsOfAColourOnColourStretch) {
  EXPECT_EQ(StretchSourceMap(4, 4), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(StretchSourceMap(3, 6), (std::vector<int>{0, 0, 1, 1, 2, 2}));
  EXPECT_EQ(StretchSourceMap(4, 2), (std::vector<int>{0, 2}));
  EXPECT_EQ(StretchSourceMap(2, 3), (std::vector<int>{0, 0, 1}));
  EXPECT_EQ(StretchSourceMap(3, 2), (std::vector<int>{0, 2}));
  EXPECT_EQ(StretchSourceMap(4, 1), (std::vector<int>{0}));
  EXPECT_TRUE(StretchSourceMap(0, 3).empty());
  // Every map is monotonic and inside the source.
  for (int s = 1; s < 40; ++s)
    for (int d = 1; d < 40; ++d) {
      // Small sizes are tried in full, since an index outside the source would read beyond the
      // bitmap's row.
      auto m = StretchSourceMap(s, d);
      ASSERT_EQ(static_cast<int>(m.size()), d);
      for (int i = 0; i < d; ++i) {
        ASSERT_GE(m[i], 0);
        ASSERT_LT(m[i], s);
        if (i) {
          ASSERT_GE(m[i], m[i - 1]);
        }
      }
    }
}

// A 4 x 2 paletted bitmap, bottom-up: the first stored row is the bottom row.
struct SmallDib {
  std::vector<std::uint8_t> bits = {
      4, 5, 6, 7,  // bottom row (image row 1)
      0, 1, 2, 3,  // top row (image row 0)
  };
  // Palette entry n has the red value n * 0x11, so the upper four bits of red give back the index.
  std::vector<std::uint32_t> palette = {0x000000, 0x110000, 0x220000, 0x330000,
                                        0x440000, 0x550000, 0x660000, 0x770000};
  // The view only points into the vectors of this struct, so the struct has to outlive it.
  DibView View() {
    DibView v;
    v.width = 4;
    v.height = 2;
    v.bitCount = 8;
    v.bits = bits.data();
    v.palette = palette.data();
    v.paletteSize = 8;
    return v;
  }
};

// Lists the upper four bits of red from the top row down, which turns a drawn picture back into
// the palette indices it came from.
std::vector<int> RedPlane(const QImage& img) {
  std::vector<int> out;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) out.push_back(qRed(img.pixel(x, y)) >> 4);
  return out;
}

TEST(StretchDIBits, PalettedBitmapAt100And200And50Percent) {
  SmallDib d;
  {
    QImage img(4, 2, QImage::Format_RGB32);
    img.fill(Qt::black);
    Dc dc(img);
    // The return value is the number of rows, not of pixels.
    EXPECT_EQ(dc.StretchDIBits(0, 0, 4, 2, 0, 0, 4, 2, d.View()), 2);
    EXPECT_EQ(RedPlane(img), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  }
  {
    QImage img(8, 4, QImage::Format_RGB32);
    Dc dc(img);
    dc.StretchDIBits(0, 0, 8, 4, 0, 0, 4, 2, d.View());
    EXPECT_EQ(RedPlane(img), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3,
                                               4, 4, 5, 5, 6, 6, 7, 7, 4, 4, 5, 5, 6, 6, 7, 7}));
  }
  {
    QImage img(2, 1, QImage::Format_RGB32);
    Dc dc(img);
    dc.StretchDIBits(0, 0, 2, 1, 0, 0, 4, 2, d.View());
    // Halving takes columns 0 and 2 of the top image row; pixels are dropped, not averaged.
    EXPECT_EQ(RedPlane(img), (std::vector<int>{0, 2}));
  }
  {
    // The bottom-up source offset: sy 1 with height 1 is the top image row.
    QImage img(2, 1, QImage::Format_RGB32);
    Dc dc(img);
    dc.StretchDIBits(0, 0, 2, 1, 1, 1, 2, 1, d.View());
    EXPECT_EQ(RedPlane(img), (std::vector<int>{1, 2}));
    dc.StretchDIBits(0, 0, 2, 1, 1, 0, 2, 1, d.View());
    EXPECT_EQ(RedPlane(img), (std::vector<int>{5, 6}));
  }
}

// The copy works on whole runs of rows and columns: a destination that
// leaves the surface on every side, under a clip, in both depths and both
// row orders, against the pixel-by-pixel rule.
TEST(StretchDIBits, ClippedAndOffSurfaceDestinationsPickThePixelsOfTheRule) {
  const int h = 9;
  // 13 pixels leave pad bytes in a 24-bit row, 12 leave none.
  for (int w : {13, 12}) {
    for (int bitCount : {8, 24}) {
      for (int rowsDown : {1, -1}) {
        SCOPED_TRACE(testing::Message() << w << " wide, " << bitCount << " bits, height " << rowsDown * h);
        // Rows are padded to a multiple of four bytes. 13 pixels of 24 bits are 39 bytes in a row
        // of 40, and 12 pixels fill their 36 bytes exactly.
        const int stride = ((w * bitCount + 31) / 32) * 4;
        std::vector<std::uint8_t> bits(static_cast<std::size_t>(stride) * h);
        // 37 is odd, so 256 successive bytes all differ, and a wrong column or row is likely to
        // show up as a wrong colour.
        for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(i * 37 + 11);
        // Shorter than the 256 possible indices on purpose: indices from 200 up have no entry and
        // must come out black.
        std::vector<std::uint32_t> palette(200);
        for (std::size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<std::uint32_t>(i * 0x010203u);
        DibView v;
        v.width = w;
        // A negative height marks rows stored from the top down.
        v.height = rowsDown * h;
        v.bitCount = bitCount;
        v.bits = bits.data();
        v.palette = palette.data();
        v.paletteSize = static_cast<int>(palette.size());
        // The pixel of source column sx + i, row (top-down) top + j.
        auto source = [&](int col, int topRow) -> QRgb {
          // In a bottom-up bitmap the top row is the last in memory, so row 0 is found at memory
          // row 8.
          const int memRow = rowsDown > 0 ? h - 1 - topRow : topRow;
          const std::uint8_t* p = bits.data() + static_cast<std::size_t>(memRow) * stride;
          if (bitCount == 8) {
            const int idx = p[col];
            return 0xFF000000u | (idx < v.paletteSize ? palette[static_cast<std::size_t>(idx)] & 0xFFFFFF : 0);
          }
          p += col * 3;
          // The bytes lie in the order blue, green, red, so the third one is red.
          return qRgb(p[2], p[1], p[0]);
        };
        struct Call {
          int dx, dy, dw, dh, sx, sy, sw, sh;
          CRect clip;
        };
        const Call calls[] = {
            {-7, -5, 60, 40, 2, 1, 9, 6, CRect(3, 2, 25, 17)},  // enlarged, leaves every side
            {4, 3, 5, 4, 0, 0, w, 9, CRect(0, 0, 30, 20)},      // shrunk
            {-2, 6, 31, 9, 1, 3, 11, 5, CRect(0, 7, 30, 12)},   // uneven, clipped rows
            {1, 2, w, 7, 0, 2, w, 7, CRect(0, 0, 30, 20)},      // column for column, to the row's end
        };
        for (const Call& c : calls) {
          QImage img(30, 20, QImage::Format_RGB32);
          // A colour other than black, so that a pixel wrongly left alone differs from one painted
          // black.
          img.fill(qRgb(1, 2, 3));
          QImage expected = img.copy();
          const std::vector<int> xmap = StretchSourceMap(c.sw, c.dw);
          const std::vector<int> ymap = StretchSourceMap(c.sh, c.dh);
          // For bottom-up rows sy counts from the bottom: with sy 1 and height 6 the topmost
          // source row is 9 - 1 - 6 = 2. For top-down rows sy is already that row.
          const int top = rowsDown > 0 ? h - c.sy - c.sh : c.sy;
          for (int j = 0; j < c.dh; ++j)
            for (int i = 0; i < c.dw; ++i) {
              const int x = c.dx + i, y = c.dy + j;
              // Clipping drops pixels but does not shift the map: i and j still count from the
              // unclipped destination corner.
              if (!c.clip.PtInRect({x, y}) || !expected.rect().contains(x, y)) continue;
              expected.setPixel(x, y, source(c.sx + xmap[static_cast<std::size_t>(i)],
                                             top + ymap[static_cast<std::size_t>(j)]));
            }
          Dc dc(img);
          dc.SetClipRect(c.clip);
          // The full destination height is returned even when rows were clipped away.
          EXPECT_EQ(dc.StretchDIBits(c.dx, c.dy, c.dw, c.dh, c.sx, c.sy, c.sw, c.sh, v), c.dh);
          EXPECT_EQ(img, expected);
        }
      }
    }
  }
}

TEST(StretchDIBits, TwentyFourBitBgrAndRefusals) {
  // One 2-pixel row of blue, green, red bytes, padded to 8 bytes.
  std::vector<std::uint8_t> bits = {255, 0, 0, 0, 0, 255, 0, 0};
  DibView v;
  v.width = 2;
  v.height = 1;
  v.bitCount = 24;
  v.bits = bits.data();
  QImage img(2, 1, QImage::Format_RGB32);
  img.fill(Qt::white);
  Dc dc(img);
  EXPECT_EQ(dc.StretchDIBits(0, 0, 2, 1, 0, 0, 2, 1, v), 1);
  EXPECT_EQ(QColor(img.pixel(0, 0)), QColor(0, 0, 255));
  EXPECT_EQ(QColor(img.pixel(1, 0)), QColor(255, 0, 0));
  // Columns 1 and 2 are asked for, but the bitmap ends at column 1. Such a source is refused
  // whole, not cut down.
  EXPECT_EQ(dc.StretchDIBits(0, 0, 2, 1, 1, 0, 2, 1, v), 0);  // source beyond the bitmap
  EXPECT_EQ(dc.StretchDIBits(0, 0, 0, 1, 0, 0, 2, 1, v), 0);
  v.bits = nullptr;
  EXPECT_EQ(dc.StretchDIBits(0, 0, 2, 1, 0, 0, 2, 1, v), 0);
}

int CountNonBlack(const QImage& img) {
  int n = 0;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) n += (img.pixel(x, y) & 0xFFFFFF) != 0;
  return n;
}

TEST(Dc, LineOmitsItsLastPixel) {
  QImage img(10, 10, QImage::Format_RGB32);
  img.fill(Qt::black);
  Dc dc(img);
  dc.SelectPen(1, RGB(255, 255, 255));
  dc.MoveTo(1, 1);
  dc.LineTo(5, 1);
  // Pixels 1 to 4 are painted, and the end point 5 is left for the next line to start on.
  EXPECT_EQ(CountNonBlack(img), 4);
  EXPECT_NE(img.pixel(4, 1) & 0xFFFFFF, 0u);
  EXPECT_EQ(img.pixel(5, 1) & 0xFFFFFF, 0u);
  dc.MoveTo(0, 0);
  dc.LineTo(0, 0);  // a line of no length draws nothing
  EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, 0u);
}

TEST(Dc, RectangleAndEllipseExcludeRightAndBottom) {
  QImage img(12, 12, QImage::Format_RGB32);
  img.fill(Qt::black);
  Dc dc(img);
  dc.SelectPen(1, RGB(255, 255, 255));
  dc.SelectHollowBrush();
  // The frame covers columns 2 to 5 and rows 2 to 4: two full rows of 4, and two side pixels in
  // the row between.
  dc.Rectangle(2, 2, 6, 5);
  EXPECT_EQ(CountNonBlack(img), 2 * 4 + 2 * 1);  // 4 wide, 3 high frame
  EXPECT_NE(img.pixel(5, 4) & 0xFFFFFF, 0u);
  EXPECT_EQ(img.pixel(6, 4) & 0xFFFFFF, 0u);
  EXPECT_EQ(img.pixel(5, 5) & 0xFFFFFF, 0u);
  img.fill(Qt::black);
  // The same edge rule as for the rectangle gives columns 1 to 9 and rows 1 to 7.
  dc.Ellipse(1, 1, 10, 8);
  int minX = 99, maxX = -1, minY = 99, maxY = -1;
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      if (img.pixel(x, y) & 0xFFFFFF) {
        minX = std::min(minX, x); maxX = std::max(maxX, x);
        minY = std::min(minY, y); maxY = std::max(maxY, y);
      }
  EXPECT_EQ(minX, 1);
  EXPECT_EQ(maxX, 9);
  EXPECT_EQ(minY, 1);
  EXPECT_EQ(maxY, 7);
}

// Drawing with XOR a second time flips the same pixels back, which is how a rubber band is removed
// without saving what lay beneath. It holds only if both passes touch exactly the same pixels.
TEST(Dc, XorDrawnTwiceRestoresTheSurface) {
  DrawingSurface surface(nullptr, QSize(40, 30));
  QImage& img = surface.Image();
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) img.setPixel(x, y, qRgb(x * 6, y * 8, (x ^ y) & 0xFF));
  const QImage before = img.copy();
  for (int width : {1, 3, 4}) {
    for (int pass = 0; pass < 2; ++pass) {
      // Each pass sets up a new Dc, so the second cannot depend on state left by the first.
      Dc dc(surface);
      dc.SetROP2(R2_XORPEN);
      dc.SelectPen(width, RGB(255, 255, 255));
      dc.SelectHollowBrush();
      dc.MoveTo(2, 3);
      dc.LineTo(30, 20);
      dc.LineTo(5, 25);
      dc.Rectangle(10, 10, 20, 16);
      dc.Ellipse(3, 3, 25, 20);
      // Without this check, shapes that draw nothing would pass as restored.
      if (pass == 0) {
        EXPECT_NE(img, before);
      }
    }
    EXPECT_EQ(img, before) << "pen width " << width;
  }
}

TEST(Dc, ChangedRectangleCoversTheDrawing) {
  QImage img(20, 20, QImage::Format_RGB32);
  img.fill(Qt::black);
  Dc dc(img);
  dc.SelectPen(1, RGB(255, 0, 0));
  dc.MoveTo(3, 4);
  dc.LineTo(9, 4);
  // The right edge is 9 because the line stops before its end point, and the bottom is one past
  // row 4.
  EXPECT_EQ(dc.Changed(), CRect(3, 4, 9, 5));
  dc.SetClipRect(CRect(0, 0, 5, 5));
  dc.MoveTo(0, 10);
  dc.LineTo(10, 10);
  EXPECT_EQ(dc.Changed(), CRect(3, 4, 9, 5));  // clipped out entirely
}

// SaveDC returns the depth of the stack, starting at 1. RestoreDC takes -1 for the latest state or
// a depth from SaveDC, and a restored state leaves the stack.
TEST(Dc, SavedStatesComeBackInOrder) {
  QImage img(20, 20, QImage::Format_RGB32);
  img.fill(Qt::black);
  Dc dc(img);
  EXPECT_FALSE(dc.RestoreDC(-1));  // nothing saved
  dc.SelectPen(1, RGB(255, 0, 0));
  dc.SelectSolidBrush(RGB(0, 0, 255));
  const int first = dc.SaveDC();
  EXPECT_EQ(first, 1);
  dc.SetROP2(R2_XORPEN);
  dc.SelectPen(3, RGB(0, 255, 0));
  dc.SelectHollowBrush();
  dc.SetClipRect(CRect(0, 0, 2, 2));
  dc.MoveTo(7, 7);
  EXPECT_EQ(dc.SaveDC(), 2);
  dc.SelectPen(1, RGB(9, 9, 9));
  EXPECT_TRUE(dc.RestoreDC(-1));  // the second: the green XOR pen, clipped
  // SetROP2 returns the mode it replaces, so this both reads the restored mode and changes it. The
  // next restore has to undo that change too.
  EXPECT_EQ(dc.SetROP2(R2_COPYPEN), R2_XORPEN);
  EXPECT_TRUE(dc.RestoreDC(first));
  EXPECT_FALSE(dc.RestoreDC(1));  // taken back already
  // The first state: red copy pen, blue brush, no clip.
  dc.Rectangle(4, 4, 8, 8);
  EXPECT_EQ(dc.GetPixel(4, 4), RGB(255, 0, 0));
  EXPECT_EQ(dc.GetPixel(5, 5), RGB(0, 0, 255));
  EXPECT_EQ(dc.GetPixel(3, 3), RGB(0, 0, 0));
}

// The histogram picture of the Screen Stretch window is stretched from one
// surface into another: the same source pixels as a bitmap stretch.
TEST(StretchBltRect, PicksTheSamePixelsAsTheBitmapStretch) {
  QImage src(4, 2, QImage::Format_RGB32);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) src.setPixel(x, y, qRgb((y * 4 + x) << 4, 0, 0));
  // Source pixels are numbered 0 to 7 in the upper bits of red, as in the palette bitmap, so
  // RedPlane reads them alike.
  Dc source(src);
  {
    QImage img(8, 4, QImage::Format_RGB32);
    img.fill(Qt::black);
    Dc dc(img);
    StretchBltRect(dc, CRect(0, 0, 8, 4), source, CRect(0, 0, 4, 2));
    EXPECT_EQ(RedPlane(img), (std::vector<int>{0, 0, 1, 1, 2, 2, 3, 3, 0, 0, 1, 1, 2, 2, 3, 3,
                                               4, 4, 5, 5, 6, 6, 7, 7, 4, 4, 5, 5, 6, 6, 7, 7}));
    EXPECT_EQ(dc.Changed(), CRect(0, 0, 8, 4));
  }
  {
    QImage img(3, 1, QImage::Format_RGB32);
    img.fill(Qt::black);
    Dc dc(img);
    StretchBltRect(dc, CRect(1, 0, 3, 1), source, CRect(0, 1, 4, 2));  // 50 % of the lower row
    // Pixel 0 lies left of the destination and stays black; the other two are columns 0 and 2 of
    // the lower row.
    EXPECT_EQ(RedPlane(img), (std::vector<int>{0, 4, 6}));
    EXPECT_FALSE(dc.StretchBlt(CRect(0, 0, 2, 1), src, CRect(2, 0, 5, 1)));  // leaves the source
    EXPECT_FALSE(dc.StretchBlt(CRect(0, 0, 0, 1), src, CRect(0, 0, 1, 1)));
    EXPECT_EQ(RedPlane(img), (std::vector<int>{0, 4, 6}));
  }
  {
    // Within one image: the source is read before it is overwritten.
    QImage img = src.copy();
    Dc dc(img);
    // Source and destination overlap by two pixels. A copy going left to right in place would
    // smear the first pixel and give 0, 0, 0, 0 in the top row instead of 0, 0, 1, 2.
    EXPECT_TRUE(dc.StretchBlt(CRect(1, 0, 4, 1), img, CRect(0, 0, 3, 1)));
    EXPECT_EQ(RedPlane(img), (std::vector<int>{0, 0, 1, 2, 4, 5, 6, 7}));
  }
}

TEST(PatBltRect, OperationsCoverLeftToRightMinusOne) {
  QImage img(6, 4, QImage::Format_RGB32);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) img.setPixel(x, y, qRgb(x * 40, y * 60, 7));
  const QImage before = img.copy();
  Dc dc(img);
  // Red and blue are equal in this colour, so its value is the same in COLORREF and QRgb order and
  // can be used directly in the XOR below.
  dc.SelectSolidBrush(RGB(255, 0, 255));
  PatBltRect(dc, CRect(1, 1, 4, 3), PATINVERT);
  // The mask leaves out the alpha byte, which is no part of the colour compared.
  EXPECT_EQ(img.pixel(1, 1) & 0xFFFFFF, (before.pixel(1, 1) ^ 0xFF00FFu) & 0xFFFFFF);
  EXPECT_EQ(img.pixel(3, 2) & 0xFFFFFF, (before.pixel(3, 2) ^ 0xFF00FFu) & 0xFFFFFF);
  EXPECT_EQ(img.pixel(4, 2), before.pixel(4, 2));  // right edge excluded
  EXPECT_EQ(img.pixel(3, 3), before.pixel(3, 3));  // bottom edge excluded
  PatBltRect(dc, CRect(1, 1, 4, 3), PATINVERT);
  EXPECT_EQ(img, before);  // inverted twice
  PatBltRect(dc, CRect(0, 0, 2, 1), DSTINVERT);
  EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, ~before.pixel(0, 0) & 0xFFFFFF);
  PatBltRect(dc, CRect(0, 0, 2, 1), DSTINVERT);
  EXPECT_EQ(img, before);
  PatBltRect(dc, CRect(0, 3, 6, 4), PATCOPY);
  EXPECT_EQ(img.pixel(5, 3) & 0xFFFFFF, 0xFF00FFu);
  PatBltRect(dc, CRect(0, 3, 1, 4), BLACKNESS);
  EXPECT_EQ(img.pixel(0, 3) & 0xFFFFFF, 0u);
  PatBltRect(dc, CRect(1, 3, 2, 4), WHITENESS);
  EXPECT_EQ(img.pixel(1, 3) & 0xFFFFFF, 0xFFFFFFu);
  const QImage filled = img.copy();
  dc.SelectHollowBrush();
  PatBltRect(dc, CRect(0, 0, 6, 4), PATCOPY);  // no brush, no paint
  // An operation outside the pattern set is refused and leaves the image unchanged.
  EXPECT_FALSE(dc.PatBlt(CRect(0, 0, 6, 4), 0x00CC0020));  // SRCCOPY is no pattern operation
  EXPECT_EQ(img, filled);
  // The hollow brush is still selected, so the fill must use its own colour and not the brush.
  EXPECT_TRUE(FillSolidRect(dc, CRect(2, 0, 3, 1), RGB(1, 2, 3)));
  EXPECT_EQ(dc.GetPixel(2, 0), RGB(1, 2, 3));
  EXPECT_EQ(dc.GetPixel(3, 0), RGB(qRed(filled.pixel(3, 0)), qGreen(filled.pixel(3, 0)), qBlue(filled.pixel(3, 0))));
}

// The viewport asks for 400 by -200 to show 100 by 100 units. The smaller size wins on both axes
// and the sign stays, so one unit is 2 pixels wide and 2 high, with y going up.
TEST(Mapping, IsotropicKeepsOneUnitEqualOnBothAxes) {
  Mapping m;
  m.SetMapMode(Mapping::kIsotropic);
  m.SetWindowExt(100, 100);
  m.SetViewportExt(400, -200);
  EXPECT_EQ(m.ViewportExt(), (CSize{200, -200}));
  m.SetViewportOrg(10, 300);
  // x is 50 * 200 / 100 + 10 = 110, and y is 50 * -200 / 100 + 300 = 200. The way back must give
  // the same point.
  EXPECT_EQ(m.LPtoDP({50, 50}), (CPoint{110, 200}));
  EXPECT_EQ(m.DPtoLP({110, 200}), (CPoint{50, 50}));
  // A new mapping takes one unit as one pixel and only adds the viewport origin.
  Mapping t;
  t.SetViewportOrg(5, 6);
  EXPECT_EQ(t.LPtoDP({1, 1}), (CPoint{6, 7}));
}

}  // namespace
