#include "docview/ImageBlit.h"

#include <gtest/gtest.h>

#include <QImage>
#include <random>
#include <vector>

namespace {

using zylar::fw::CPoint;
using zylar::fw::CRect;

TEST(ZoomQuantisation, StepsOfOneSixtyFourth) {
  struct Case {
    float percent;
    int zoom64;
  };
  const Case cases[] = {{33.0f, 21}, {5.0f, 4}, {6.25f, 4}, {2000.0f, 1024}, {1600.0f, 1024},
                        {100.0f, 64}, {150.0f, 96}, {0.0f, 4}, {-5.0f, 4}, {1.0e30f, 1024}};
  for (const Case& c : cases) EXPECT_EQ(ZoomToZoom64(c.percent), c.zoom64) << c.percent;
  EXPECT_EQ(ZoomToZoom64(std::nanf("")), 64);
}

TEST(ImageBlit, TheWholeClientAreaAtTableZooms) {
  struct Case {
    const char* name;
    float zoom;
    CPoint scroll;
    CRect client;
    int width, height;
    ImageBlit expected;
  };
  const Case cases[] = {
      // 7 x 5 in a larger client: the source is cut at the image, the
      // destination with it.
      {"50 %", 50.0f, {0, 0}, CRect(0, 0, 120, 80), 7, 5, {0, 0, 3, 2, 0, 0, 7, 5}},
      // A client of exactly the zoomed image takes 6 x 4 source pixels.
      {"50 %, client of the zoomed size", 50.0f, {0, 0}, CRect(0, 0, 3, 2), 7, 5, {0, 0, 3, 2, 0, 1, 6, 4}},
      {"100 %", 100.0f, {0, 0}, CRect(0, 0, 120, 80), 7, 5, {0, 0, 7, 5, 0, 0, 7, 5}},
      {"200 %", 200.0f, {0, 0}, CRect(0, 0, 120, 80), 7, 5, {0, 0, 14, 10, 0, 0, 7, 5}},
      // 300 %: no rounding to 64, but to whole image pixels of 3 zoomed ones.
      {"300 %", 300.0f, {0, 0}, CRect(0, 0, 20, 14), 7, 5, {0, 0, 21, 15, 0, 0, 7, 5}},
      // 200 % scrolled to an odd position (the end of the bar): the blit
      // starts half an image pixel left of the client area.
      {"200 % at an odd position", 200.0f, {7, 0}, CRect(0, 0, 13, 10), 20, 5, {-1, 0, 14, 10, 3, 0, 7, 5}},
      {"1600 %", 1600.0f, {0, 0}, CRect(0, 0, 120, 80), 7, 5, {0, 0, 112, 80, 0, 0, 7, 5}},
      // A large image scrolled: 1000 x 800 at 400 %, client 300 x 200 at
      // (400, 800): the size rounded up to 320 x 256, source 80 x 64 from
      // column 100 and row 200 (from the top): 800 - 200 - 64 from the bottom.
      {"400 % scrolled", 400.0f, {400, 800}, CRect(0, 0, 300, 200), 1000, 800, {0, 0, 320, 256, 100, 536, 80, 64}},
      // At the right edge the source is cut and the destination shrinks.
      {"400 % at the edge", 400.0f, {3800, 0}, CRect(0, 0, 300, 200), 1000, 800, {0, 0, 200, 256, 950, 736, 50, 64}},
      {"6.25 %", 6.25f, {0, 0}, CRect(0, 0, 1920, 1080), 8192, 8192, {0, 0, 512, 512, 0, 0, 8192, 8192}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBlit b;
    ASSERT_TRUE(ComputeImageBlit(c.zoom, ZoomToZoom64(c.zoom), c.scroll, c.client, nullptr, c.width, c.height, &b));
    const ImageBlit& e = c.expected;
    EXPECT_EQ((std::vector<int>{b.dx, b.dy, b.dw, b.dh, b.sx, b.sy, b.sw, b.sh}),
              (std::vector<int>{e.dx, e.dy, e.dw, e.dh, e.sx, e.sy, e.sw, e.sh}));
  }
}

TEST(ImageBlit, PartialRectanglesStartOnWholeImagePixelBlocks) {
  // 400 %, scrolled to (40, 20): rect (45, 27)-(51, 30) starts at (44, 24),
  // 64 x 64 zoomed pixels, drawn at (4, 4) of the client.
  ImageBlit b;
  const CRect rect(45, 27, 51, 30);
  ASSERT_TRUE(ComputeImageBlit(400.0f, 256, {40, 20}, CRect(0, 0, 300, 200), &rect, 100, 80, &b));
  EXPECT_EQ((std::vector<int>{b.dx, b.dy, b.dw, b.dh, b.sx, b.sy, b.sw, b.sh}),
            (std::vector<int>{4, 4, 64, 64, 11, 80 - 6 - 16, 16, 16}));
  // A rectangle left of and above the image starts at its edge.
  const CRect outside(-3, -2, 10, 10);
  ASSERT_TRUE(ComputeImageBlit(100.0f, 64, {0, 0}, CRect(0, 0, 50, 50), &outside, 20, 20, &b));
  EXPECT_EQ((std::vector<int>{b.dx, b.dy, b.dw, b.dh, b.sx, b.sy, b.sw, b.sh}),
            (std::vector<int>{0, 0, 10, 10, 0, 10, 10, 10}));
  // Nothing of the image: nothing to draw.
  const CRect beyond(30, 0, 40, 10);
  EXPECT_FALSE(ComputeImageBlit(100.0f, 64, {0, 0}, CRect(0, 0, 50, 50), &beyond, 20, 20, &b));
  EXPECT_FALSE(ComputeImageBlit(0.0f, 0, {0, 0}, CRect(0, 0, 50, 50), nullptr, 20, 20, &b));
  EXPECT_FALSE(ComputeImageBlit(100.0f, 64, {0, 0}, CRect(0, 0, 50, 50), nullptr, 0, 20, &b));
}

// The framework refuses a source rectangle outside the bitmap instead of
// clipping it: at every zoom the view can take, for every scroll position and
// many partial rectangles, the blit must stay inside and be accepted.
TEST(ImageBlit, NoZoomEverAsksForASourceOutsideTheBitmap) {
  std::mt19937 rng(7);
  std::vector<std::uint8_t> bits;
  std::vector<std::uint32_t> palette(256, 0x808080);
  QImage surface(400, 300, QImage::Format_RGB32);
  const int sizes[][2] = {{7, 5}, {1000, 600}, {333, 777}};
  std::vector<int> zoom64s = {16, 32, 64, 128, 256, 512, 1024, 4, 5, 21, 63, 65, 97, 191, 192, 193, 255, 257, 1023};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    bits.assign(static_cast<std::size_t>((w + 3) / 4 * 4) * h, 7);
    zylar::fw::DibView dib;
    dib.width = w;
    dib.height = h;
    dib.bitCount = 8;
    dib.bits = bits.data();
    dib.palette = palette.data();
    dib.paletteSize = 256;
    for (int z64 : zoom64s) {
      const float zoom = static_cast<float>(z64 * 100.0 / 64.0);
      const int zw = static_cast<int>(w * zoom / 100.0), zh = static_cast<int>(h * zoom / 100.0);
      if (zw == 0 || zh == 0) continue;
      const CRect client(0, 0, std::min(400, zw), std::min(300, zh));
      const int k = zoom > 100.0f ? static_cast<int>(zoom / 100.0f) : 1;
      std::uniform_int_distribution<int> sxd(0, std::max(0, zw - client.right)), syd(0, std::max(0, zh - client.bottom));
      for (int trial = 0; trial < 25; ++trial) {
        CPoint scroll{sxd(rng) / k * k, syd(rng) / k * k};
        if (trial == 0) scroll = {std::max(0, zw - client.right), std::max(0, zh - client.bottom)};
        std::uniform_int_distribution<int> rx(scroll.x - 5, scroll.x + client.right), ry(scroll.y - 5, scroll.y + client.bottom);
        const int l = rx(rng), t = ry(rng);
        const CRect rect(l, t, l + 1 + static_cast<int>(rng() % 80), t + 1 + static_cast<int>(rng() % 80));
        for (const CRect* r : {static_cast<const CRect*>(nullptr), &rect}) {
          ImageBlit b;
          if (!ComputeImageBlit(zoom, z64, scroll, client, r, w, h, &b)) {
            // Only a rectangle that misses the image draws nothing.
            ASSERT_TRUE(r != nullptr) << "zoom64 " << z64;
            continue;
          }
          SCOPED_TRACE(testing::Message() << w << " x " << h << " zoom64 " << z64 << " scroll " << scroll.x << ", "
                                          << scroll.y << (r ? " partial" : " full"));
          ASSERT_GE(b.sx, 0);
          ASSERT_GE(b.sy, 0);
          ASSERT_LE(b.sx + b.sw, w);
          ASSERT_LE(b.sy + b.sh, h);
          zylar::fw::Dc dc(surface);
          ASSERT_EQ(dc.StretchDIBits(b.dx, b.dy, b.dw, b.dh, b.sx, b.sy, b.sw, b.sh, dib), b.dh);
        }
      }
    }
  }
}

// Which image column each client column shows, for one blit.
std::vector<int> ColumnsShown(const ImageBlit& b, int clientWidth) {
  std::vector<int> shown(static_cast<std::size_t>(clientWidth), -1);
  const std::vector<int> map = zylar::fw::StretchSourceMap(b.sw, b.dw);
  for (int i = 0; i < b.dw; ++i) {
    const int x = b.dx + i;
    if (x >= 0 && x < clientWidth) shown[static_cast<std::size_t>(x)] = b.sx + map[static_cast<std::size_t>(i)];
  }
  return shown;
}

// A shape erased at the table's zooms (and 6.25 % and 300 %) must leave the
// picture as the full repaint drew it: each client column shows the same
// image column in both, and from 100 % up exactly the column under it, also
// at a scroll position that is no whole image pixel (the end of the bar).
TEST(ImageBlit, PartialAndFullRepaintsShowTheSameImageColumns) {
  const int width = 500, clientWidth = 300;
  for (int z64 : {4, 16, 32, 64, 128, 192, 256, 512, 1024}) {
    const float zoom = static_cast<float>(z64 * 100.0 / 64.0);
    const int zoomed = static_cast<int>(static_cast<std::int64_t>(width) * z64 / 64);
    for (int scroll : {0, 1, 3, 7, zoomed - clientWidth}) {
      if (scroll < 0 || scroll > zoomed - clientWidth) continue;
      SCOPED_TRACE(testing::Message() << "zoom64 " << z64 << " scroll " << scroll);
      ImageBlit full;
      ASSERT_TRUE(ComputeImageBlit(zoom, z64, {scroll, 0}, CRect(0, 0, clientWidth, 50), nullptr, width, 10, &full));
      const std::vector<int> all = ColumnsShown(full, clientWidth);
      for (int left = scroll; left < scroll + clientWidth; left += 37) {
        const CRect part(left, 0, left + 1 + left % 23, 5);
        ImageBlit b;
        if (!ComputeImageBlit(zoom, z64, {scroll, 0}, CRect(0, 0, clientWidth, 50), &part, width, 10, &b)) continue;
        const std::vector<int> some = ColumnsShown(b, clientWidth);
        for (int x = part.left - scroll; x < part.right - scroll && x < clientWidth; ++x)
          ASSERT_EQ(some[static_cast<std::size_t>(x)], all[static_cast<std::size_t>(x)]) << "client column " << x;
      }
      if (z64 % 64 == 0) {
        for (int x = 0; x < clientWidth; ++x) {
          if (all[static_cast<std::size_t>(x)] < 0) continue;
          ASSERT_EQ(all[static_cast<std::size_t>(x)], (x + scroll) / (z64 / 64)) << "client column " << x;
        }
      }
    }
  }
}

TEST(PaletteDisplay, ColoursBecomeTheNearestPaletteEntry) {
  std::array<std::uint32_t, 64> grey{}, red{};
  for (std::uint32_t i = 0; i < 64; ++i) {
    grey[i] = (4 * i) << 16 | (4 * i) << 8 | 4 * i;
    red[i] = (4 * i) << 16;
  }
  EXPECT_EQ(NearestPaletteColour(0x000000, grey), 0x000000u);
  EXPECT_EQ(NearestPaletteColour(0xFFFFFF, grey), 0xFCFCFCu);
  EXPECT_EQ(NearestPaletteColour(0x0A0A0A, grey), 0x080808u);  // 8 and 12 tie: the first
  EXPECT_EQ(NearestPaletteColour(0x0B0B0B, grey), 0x0C0C0Cu);
  EXPECT_EQ(NearestPaletteColour(0x30C050, grey), 0x6C6C6Cu);  // mean 106.7
  EXPECT_EQ(NearestPaletteColour(0x808080, red), 0x800000u);
  QImage img(4, 2, QImage::Format_RGB32);
  img.fill(qRgb(0x0B, 0x0B, 0x0B));
  MapToPalette(img, CRect(1, 0, 3, 1), grey);
  EXPECT_EQ(img.pixel(0, 0) & 0xFFFFFF, 0x0B0B0Bu);
  EXPECT_EQ(img.pixel(1, 0) & 0xFFFFFF, 0x0C0C0Cu);
  EXPECT_EQ(img.pixel(2, 0) & 0xFFFFFF, 0x0C0C0Cu);
  EXPECT_EQ(img.pixel(3, 0) & 0xFFFFFF, 0x0B0B0Bu);
  EXPECT_EQ(img.pixel(1, 1) & 0xFFFFFF, 0x0B0B0Bu);
}

}  // namespace
