#include "docview/ImageBlit.h"

#include <QImage>
#include <algorithm>
#include <cmath>

namespace zf = zylar::fw;

namespace {

std::int64_t FloorToMultiple(std::int64_t v, std::int64_t k) {
  if (k <= 1) return v;
  const std::int64_t q = v / k;
  return (v % k != 0 && v < 0 ? q - 1 : q) * k;
}

std::int64_t CeilToMultiple(std::int64_t v, std::int64_t k) { return -FloorToMultiple(-v, k); }

int ToInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX)); }

}  // namespace

int ZoomToZoom64(float percent) {
  if (std::isnan(percent)) percent = 100.0f;
  percent = std::clamp(percent, kMinZoom, kMaxZoom);
  return static_cast<int>(static_cast<double>(percent) * kZoomSteps / 100.0 + 0.5);
}

bool ComputeImageBlit(float zoom, int zoom64, zf::CPoint scroll, zf::CRect client, const zf::CRect* rect, int width,
                      int height, ImageBlit* blit) {
  if (!blit || zoom <= 0.0f || zoom64 <= 0 || width <= 0 || height <= 0) return false;
  std::int64_t sx, sy, w, h, dx, dy;
  if (!rect) {
    sx = scroll.x;
    sy = scroll.y;
    w = client.right;
    h = client.bottom;
    dx = 0;
    dy = 0;
  } else {
    // Whole blocks of zoomed pixels above 100 %, so that a partial repaint
    // lines up with the full one; nothing left of or above the image.
    const std::int64_t k = zoom > 100.0f ? static_cast<std::int64_t>(zoom / 100.0f) : 1;
    sx = std::max<std::int64_t>(0, FloorToMultiple(rect->left, k));
    sy = std::max<std::int64_t>(0, FloorToMultiple(rect->top, k));
    w = static_cast<std::int64_t>(rect->right) - sx;
    h = static_cast<std::int64_t>(rect->bottom) - sy;
    dx = sx - scroll.x;
    dy = sy - scroll.y;
  }
  // f = 64 / zoom64 image pixels per zoomed pixel; below 0.333 (above about
  // 300 %) the blit covers whole multiples of 64 zoomed pixels.
  if (64 * 1000 < 333 * static_cast<std::int64_t>(zoom64)) {
    w = CeilToMultiple(w, 64);
    h = CeilToMultiple(h, 64);
  }
  if (w <= 0 || h <= 0 || sx < 0 || sy < 0) return false;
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
