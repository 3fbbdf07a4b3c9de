#include "docview/ImageBlit.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace zf = zylar::fw;

namespace {

std::int64_t CeilToMultiple(std::int64_t v, std::int64_t k) { return -FloorToMultiple(-v, k); }

int ToInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

std::int64_t FloorToMultiple(std::int64_t v, std::int64_t k) {
  if (k <= 1) return v;
  const std::int64_t q = v / k;
  return (v % k != 0 && v < 0 ? q - 1 : q) * k;
}

int ZoomToZoom64(float percent) {
  if (std::isnan(percent)) percent = 100.0f;
  percent = std::clamp(percent, kMinZoom, kMaxZoom);
  return static_cast<int>(static_cast<double>(percent) * kZoomSteps / 100.0 + 0.5);
}

bool ComputeImageBlit(float zoom, int zoom64, zf::CPoint scroll, zf::CRect client, const zf::CRect* rect, int width,
                      int height, ImageBlit* blit) {
  if (!blit || zoom <= 0.0f || zoom64 <= 0 || width <= 0 || height <= 0) return false;
  // The zoomed pixels of one block of whole image pixels: 64 / g image
  // pixels are zoom64 / g zoomed ones. Above 100 % at the table's zooms a
  // block is one image pixel, trunc (zoom / 100) zoomed pixels.
  const std::int64_t g = std::gcd(zoom64, kZoomSteps);
  const std::int64_t block = zoom64 / g;
  // The whole client area is the rectangle the scroll position starts.
  const zf::CRect whole(scroll.x, scroll.y, scroll.x + client.right, scroll.y + client.bottom);
  const zf::CRect& r = rect ? *rect : whole;
  // A blit starts and ends on block edges, so that every image pixel covers
  // the same zoomed pixels in a partial repaint as in the full one; nothing
  // left of or above the image.
  const std::int64_t sx = std::max<std::int64_t>(0, FloorToMultiple(r.left, block));
  const std::int64_t sy = std::max<std::int64_t>(0, FloorToMultiple(r.top, block));
  std::int64_t w = static_cast<std::int64_t>(r.right) - sx;
  std::int64_t h = static_cast<std::int64_t>(r.bottom) - sy;
  const std::int64_t dx = sx - scroll.x;
  const std::int64_t dy = sy - scroll.y;
  if (w <= 0 || h <= 0) return false;
  // Above about 300 % (64 / zoom64 below 0.333) the blit covers multiples
  // of 64 zoomed pixels.
  if (64 * 1000 < 333 * static_cast<std::int64_t>(zoom64)) {
    w = CeilToMultiple(w, 64);
    h = CeilToMultiple(h, 64);
  }
  w = CeilToMultiple(w, block);
  h = CeilToMultiple(h, block);
  // Exact fractions: 64 / zoom64 image pixels per zoomed pixel.
  const std::int64_t srcX = sx * kZoomSteps / zoom64;
  const std::int64_t srcTop = sy * kZoomSteps / zoom64;
  std::int64_t srcW = w * kZoomSteps / zoom64;
  std::int64_t srcH = h * kZoomSteps / zoom64;
  // Cut at the image's edges; the destination shrinks with the source.
  if (srcX + srcW > width) {
    srcW = width - srcX;
    w = srcW * zoom64 / kZoomSteps;
  }
  if (srcTop + srcH > height) {
    srcH = height - srcTop;
    h = srcH * zoom64 / kZoomSteps;
  }
  if (srcW <= 0 || srcH <= 0 || w <= 0 || h <= 0) return false;
  blit->dx = ToInt(dx);
  blit->dy = ToInt(dy);
  blit->dw = ToInt(w);
  blit->dh = ToInt(h);
  blit->sx = ToInt(srcX);
  blit->sy = ToInt(height - srcTop - srcH);
  blit->sw = ToInt(srcW);
  blit->sh = ToInt(srcH);
  return true;
}

std::uint32_t NearestPaletteColour(std::uint32_t colour, const std::array<std::uint32_t, 64>& palette) {
  const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
  std::uint32_t best = palette[0] & 0xFFFFFF;
  int bestDistance = INT32_MAX;
  for (std::uint32_t e : palette) {
    const int dr = r - static_cast<int>((e >> 16) & 0xFF);
    const int dg = g - static_cast<int>((e >> 8) & 0xFF);
    const int db = b - static_cast<int>(e & 0xFF);
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestDistance) {
      bestDistance = d;
      best = e & 0xFFFFFF;
    }
  }
  return best;
}

void MapToPalette(QImage& image, const zf::CRect& rect, const std::array<std::uint32_t, 64>& palette) {
  const QRect r = rect.ToQRect() & image.rect();
  // Pictures come in runs of equal colours: the last answer is kept.
  std::uint32_t lastIn = 0xFFFFFFFFu, lastOut = 0;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = r.left(); x <= r.right(); ++x) {
      const std::uint32_t c = row[x] & 0xFFFFFF;
      if (c != lastIn) {
        lastIn = c;
        lastOut = NearestPaletteColour(c, palette);
      }
      row[x] = 0xFF000000u | lastOut;
    }
  }
}
