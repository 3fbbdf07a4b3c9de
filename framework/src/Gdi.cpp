/*
 * Draws in software on 32-bit QImage pixels through GDI-style calls. Lines, rectangles and
 * ellipses first mark bytes in a mask over their bounding box; ApplyMask then combines each marked
 * pixel with the image once, so overlapping pen stamps do not cancel each other under XOR. Solid
 * fills, single pixels and bitmap copies write directly and ignore the raster operation in the
 * state. All these paths grow one changed rectangle through Touch, and the destructor of the Dc
 * hands it to the surface, which asks its window to repaint.
 */
#include "framework/Gdi.h"

#include <QPainter>
#include <QtEndian>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zylar::fw {

// Swaps each axis on its own: (10, 5, 2, 8) becomes (2, 5, 10, 8). The drawing code needs ordered
// edges for its loops and mask sizes.
void CRect::NormalizeRect() {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
}

void CRect::OffsetRect(std::int32_t dx, std::int32_t dy) {
  left += dx;
  right += dx;
  top += dy;
  bottom += dy;
}

// Both sides move by the full amount, so the width grows by 2 * dx. Negative amounts shrink the
// rectangle and can push its edges past each other.
void CRect::InflateRect(std::int32_t dx, std::int32_t dy) {
  left -= dx;
  right += dx;
  top -= dy;
  bottom += dy;
}

QColor ColorFromColorRef(COLORREF c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }

COLORREF ColorRefFromColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// Computes a * b / c with a 64-bit product and rounds halves away from zero: 5 * 1 / 2 gives 3 and
// -5 * 1 / 2 gives -3. A zero divisor or a result outside 32 bits returns -1, which a caller
// cannot tell from a real -1.
std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c) {
  if (c == 0) return -1;
  std::int64_t p = static_cast<std::int64_t>(a) * b;
  bool negative = (p < 0) != (c < 0);
  // Magnitudes are unsigned so that adding half the divisor rounds both signs alike. Adding one
  // before negating keeps even the lowest 64-bit value in range.
  std::uint64_t up = p < 0 ? static_cast<std::uint64_t>(-(p + 1)) + 1 : static_cast<std::uint64_t>(p);
  std::uint64_t uc = c < 0 ? static_cast<std::uint64_t>(-(static_cast<std::int64_t>(c))) : static_cast<std::uint64_t>(c);
  std::uint64_t q = (up + uc / 2) / uc;
  if (negative) {
    // The negative side reaches one further than the positive one, so a magnitude of 2147483648 is
    // still allowed here.
    if (q > static_cast<std::uint64_t>(INT32_MAX) + 1) return -1;
    return static_cast<std::int32_t>(-static_cast<std::int64_t>(q));
  }
  if (q > static_cast<std::uint64_t>(INT32_MAX)) return -1;
  return static_cast<std::int32_t>(q);
}

// Returns, for each destination pixel, the index of the source pixel it copies; there is no
// blending. Enlarging 2 to 3 gives 0, 0, 1 and shrinking 4 to 2 gives 0, 2. Equal lengths give the
// identity, which StretchDIBits relies on. A length below 1 gives an empty map.
std::vector<int> StretchSourceMap(int srcLen, int dstLen) {
  std::vector<int> map;
  if (srcLen < 1 || dstLen < 1) return map;
  map.resize(static_cast<std::size_t>(dstLen));
  // Midpoint stepping along the line from (0, 0) to (srcLen, dstLen): the
  // decision variable says whether the next pixel centre of the longer axis
  // still lies on the same pixel of the shorter one.
  const std::int64_t s = srcLen;
  const std::int64_t d = dstLen;
  if (dstLen >= srcLen) {
    std::int64_t err = 3 * s - 2 * d;
    int src = 0;
    for (int i = 0; i < dstLen; ++i) {
      // The clamp keeps the index inside the source even if the stepping has moved past its last
      // pixel.
      map[static_cast<std::size_t>(i)] = std::min(src, srcLen - 1);
      if (err > 0) {
        ++src;
        err += 2 * s - 2 * d;
      } else {
        err += 2 * s;
      }
    }
  } else {
    std::int64_t err = 3 * d - 2 * s;
    int dst = 0;
    bool first = true;
    for (int i = 0; i < srcLen && dst < dstLen; ++i) {
      // When shrinking, several source pixels fall on one destination pixel; the first of them is
      // kept and the rest are dropped.
      if (first) map[static_cast<std::size_t>(dst)] = i;
      if (err > 0) {
        ++dst;
        first = true;
        err += 2 * d - 2 * s;
      } else {
        first = false;
        err += 2 * d;
      }
    }
  }
  return map;
}

// A negative height is allowed because its sign gives the row order. Only 8-bit images with a
// palette and 24-bit images pass. The length of the pixel buffer is not checked here, so it has to
// match the size the view claims.
bool DibView::Valid() const {
  if (!bits || width <= 0 || height == 0) return false;
  if (bitCount == 8) return palette != nullptr && paletteSize > 0 && paletteSize <= 256;
  return bitCount == 24;
}

// An invalid size falls back to the size of the window and, without a window, to 0 by 0, which
// leaves a null image.
DrawingSurface::DrawingSurface(QWidget* window, QSize size) : m_window(window) {
  if (!size.isValid() && window) size = window->size();
  if (!size.isValid()) size = QSize(0, 0);
  // The pixel code of Dc casts scan lines to QRgb, so the image must keep four bytes per pixel.
  m_image = QImage(size, QImage::Format_RGB32);
  m_image.fill(Qt::black);
}

// Keeps the old picture at the top left; added area is black and whatever no longer fits is lost.
void DrawingSurface::Resize(QSize size) {
  if (size == m_image.size()) return;
  QImage next(size, QImage::Format_RGB32);
  if (!next.isNull() && !m_image.isNull()) {
    next.fill(Qt::black);
    // The painter has to end with this block, before the image it draws on is moved away.
    QPainter p(&next);
    p.drawImage(0, 0, m_image);
  } else if (!next.isNull()) {
    next.fill(Qt::black);
  }
  m_image = std::move(next);
}

// Only asks for a repaint; Qt delivers the paint event later and may merge several requests.
// Without a window nothing happens.
void DrawingSurface::Update(const CRect& rect) {
  if (m_window && !rect.IsRectEmpty()) m_window->update(rect.ToQRect());
}

// Image and painter share one coordinate system, so the same rectangle serves as source and
// target.
void DrawingSurface::Paint(QPainter& painter, const QRect& rect) const {
  painter.drawImage(rect.topLeft(), m_image, rect);
}

Dc::Dc(DrawingSurface& surface) : m_surface(&surface), m_image(&surface.Image()) {}

Dc::Dc(QImage& image) : m_image(&image) {}

// One repaint request covers everything drawn during the life of this object. The surface is used
// here, so it must outlive the Dc.
Dc::~Dc() {
  if (m_surface) m_surface->Update(m_changed);
}

// Returns the previous operation so that the caller can put it back. The code is not checked;
// ApplyMask treats one it does not list as a plain copy.
int Dc::SetROP2(int rop) {
  int old = m_state.rop;
  m_state.rop = rop;
  return old;
}

void Dc::SelectPen(int width, COLORREF colour) {
  m_state.penWidth = std::max(1, width);
  m_state.penColour = colour;
}

// The brush colour stays stored. While the brush is hollow, shapes draw only their outline.
void Dc::SelectHollowBrush() { m_state.brushHollow = true; }

void Dc::SelectSolidBrush(COLORREF colour) {
  m_state.brushHollow = false;
  m_state.brushColour = colour;
}

// The clip is stored with ordered edges because the fill and copy code intersects with it by plain
// minimum and maximum.
void Dc::SetClipRect(const CRect& rect) {
  m_state.clipped = true;
  m_state.clip = rect;
  m_state.clip.NormalizeRect();
}

void Dc::ClearClip() { m_state.clipped = false; }

// Returns the number of the saved level, counted from 1, in the form RestoreDC accepts.
int Dc::SaveDC() {
  m_saved.push_back(m_state);
  return static_cast<int>(m_saved.size());
}

// A positive number names a level and a negative one counts back from the newest: with three
// saved, -1 means 3 and -2 means 2. The chosen level and those above it are dropped. The changed
// rectangle is not part of the state, so drawing done before a restore is still repainted.
bool Dc::RestoreDC(int saved) {
  const int count = static_cast<int>(m_saved.size());
  const int n = saved < 0 ? count + saved + 1 : saved;
  if (saved == 0 || n < 1 || n > count) return false;
  m_state = m_saved[static_cast<std::size_t>(n - 1)];
  m_saved.resize(static_cast<std::size_t>(n - 1));
  return true;
}

// The image bounds are tested even without a clip, because callers compute pixel addresses from
// coordinates that pass.
bool Dc::InClip(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_image->width() || y >= m_image->height()) return false;
  return !m_state.clipped || m_state.clip.PtInRect({x, y});
}

void Dc::Touch(const CRect& r) {
  if (r.IsRectEmpty()) return;
  // The first area replaces the empty rectangle; merging with it would pull its corner into the
  // result. Later areas extend the bounding box, which may cover pixels that never changed.
  if (m_changed.IsRectEmpty()) {
    m_changed = r;
    return;
  }
  m_changed.left = std::min(m_changed.left, r.left);
  m_changed.top = std::min(m_changed.top, r.top);
  m_changed.right = std::max(m_changed.right, r.right);
  m_changed.bottom = std::max(m_changed.bottom, r.bottom);
}

// The mask is stored row by row with the width of box, so both must come from the same rectangle.
// Points outside the box are dropped.
void Dc::Plot(std::vector<std::uint8_t>& mask, const CRect& box, int x, int y) const {
  if (x < box.left || y < box.top || x >= box.right || y >= box.bottom) return;
  mask[static_cast<std::size_t>(y - box.top) * static_cast<std::size_t>(box.Width()) +
       static_cast<std::size_t>(x - box.left)] = 1;
}

// A pen wider than one pixel is a round nib centred on the path pixel.
void Dc::StampPen(std::vector<std::uint8_t>& mask, const CRect& box, int x, int y) const {
  if (m_state.penWidth <= 1) {
    Plot(mask, box, x, y);
    return;
  }
  const int w = m_state.penWidth;
  // An even nib has no middle pixel and reaches one further to the left and top: width 4 covers -2
  // to 1 around the centre -0.5. Its corners lie at squared distance 4.5, beyond the limit of 4,
  // and drop out. With width 3 the corners are at 2, within 2.25, so the full square is drawn.
  const int lo = -(w / 2);
  const int hi = lo + w - 1;
  const double c = (lo + hi) / 2.0;
  const double r2 = (w / 2.0) * (w / 2.0);
  for (int dy = lo; dy <= hi; ++dy)
    for (int dx = lo; dx <= hi; ++dx) {
      double ex = dx - c, ey = dy - c;
      if (ex * ex + ey * ey <= r2) Plot(mask, box, x + dx, y + dy);
    }
}

// Expects one mask byte for each pixel of box. The box may hang over the image or the clip, since
// each marked pixel is tested before it is written.
void Dc::ApplyMask(const std::vector<std::uint8_t>& mask, const CRect& box, COLORREF colour, int rop) {
  const QRgb pen = qRgb(GetRValue(colour), GetGValue(colour), GetBValue(colour));
  CRect touched;
  bool any = false;
  for (int y = box.top; y < box.bottom; ++y) {
    for (int x = box.left; x < box.right; ++x) {
      if (!mask[static_cast<std::size_t>(y - box.top) * static_cast<std::size_t>(box.Width()) +
                static_cast<std::size_t>(x - box.left)])
        continue;
      if (!InClip(x, y)) continue;
      QRgb* px = reinterpret_cast<QRgb*>(m_image->scanLine(y)) + x;
      // The operations work on the 24 colour bits alone; the top byte is set to opaque again on
      // writing, so NOT and XOR cannot disturb it.
      QRgb old = *px & 0xFFFFFF;
      QRgb next = old;
      switch (rop) {
        case R2_XORPEN: next = old ^ (pen & 0xFFFFFF); break;
        case R2_NOT: next = ~old & 0xFFFFFF; break;
        case R2_BLACK: next = 0; break;
        case R2_WHITE: next = 0xFFFFFF; break;
        case R2_NOP: next = old; break;
        default: next = pen & 0xFFFFFF; break;
      }
      *px = 0xFF000000u | next;
      if (!any) {
        touched = CRect(x, y, x + 1, y + 1);
        any = true;
      } else {
        touched.left = std::min(touched.left, x);
        touched.top = std::min(touched.top, y);
        touched.right = std::max(touched.right, x + 1);
        touched.bottom = std::max(touched.bottom, y + 1);
      }
    }
  }
  if (any) Touch(touched);
}

void Dc::MoveTo(int x, int y) { m_state.pos = {x, y}; }

// The end point is left out but becomes the new position, so with a one-pixel pen a chain of lines
// does not draw its joints twice, which XOR would undo. From (0, 0) to (4, 2) the pixels are (0,
// 0), (1, 0), (2, 1) and (3, 1). A line of zero length draws nothing.
void Dc::LineTo(int x, int y) {
  const int x0 = m_state.pos.x, y0 = m_state.pos.y;
  m_state.pos = {x, y};
  // The nib reaches about half its width from the path, so a margin of the full width holds every
  // stamp.
  const int pad = m_state.penWidth;
  CRect box(std::min(x0, x) - pad, std::min(y0, y) - pad, std::max(x0, x) + pad + 1,
            std::max(y0, y) + pad + 1);
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(box.Width()) * static_cast<std::size_t>(box.Height()));
  // Bresenham from the first point up to, not including, the last one.
  int dx = std::abs(x - x0), dy = std::abs(y - y0);
  int sx = x0 < x ? 1 : -1, sy = y0 < y ? 1 : -1;
  int cx = x0, cy = y0;
  if (dx >= dy) {
    // The error term decides when the shorter axis steps along; the longer axis steps on each
    // pass, so the line has no gaps.
    int err = 2 * dy - dx;
    for (int i = 0; i < dx; ++i) {
      StampPen(mask, box, cx, cy);
      if (err > 0) {
        cy += sy;
        err -= 2 * dx;
      }
      err += 2 * dy;
      cx += sx;
    }
  } else {
    int err = 2 * dx - dy;
    for (int i = 0; i < dy; ++i) {
      StampPen(mask, box, cx, cy);
      if (err > 0) {
        cx += sx;
        err -= 2 * dy;
      }
      err += 2 * dx;
      cy += sy;
    }
  }
  ApplyMask(mask, box, m_state.penColour, m_state.rop);
}

// Right and bottom are exclusive, so the outline runs along right - 1 and bottom - 1. A wide pen
// is centred on that path and also paints outside the rectangle.
void Dc::Rectangle(int left, int top, int right, int bottom) {
  CRect r(left, top, right, bottom);
  r.NormalizeRect();
  if (r.IsRectEmpty()) return;
  const int pad = m_state.penWidth;
  CRect box(r.left - pad, r.top - pad, r.right + pad, r.bottom + pad);
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(box.Width()) * static_cast<std::size_t>(box.Height()));
  for (int x = r.left; x < r.right; ++x) {
    StampPen(frame, box, x, r.top);
    StampPen(frame, box, x, r.bottom - 1);
  }
  for (int y = r.top; y < r.bottom; ++y) {
    StampPen(frame, box, r.left, y);
    StampPen(frame, box, r.right - 1, y);
  }
  // The fill skips pixels the frame has marked. Each pixel thus gets either brush or pen, which
  // matters for operations such as XOR that depend on the old colour.
  if (!m_state.brushHollow) {
    std::vector<std::uint8_t> fill(frame.size());
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (!frame[static_cast<std::size_t>(y - box.top) * static_cast<std::size_t>(box.Width()) +
                   static_cast<std::size_t>(x - box.left)])
          Plot(fill, box, x, y);
    ApplyMask(fill, box, m_state.brushColour, m_state.rop);
  }
  ApplyMask(frame, box, m_state.penColour, m_state.rop);
}

void Dc::Ellipse(int left, int top, int right, int bottom) {
  CRect r(left, top, right, bottom);
  r.NormalizeRect();
  if (r.IsRectEmpty()) return;
  const int pad = m_state.penWidth;
  CRect box(r.left - pad, r.top - pad, r.right + pad, r.bottom + pad);
  const std::size_t n = static_cast<std::size_t>(box.Width()) * static_cast<std::size_t>(box.Height());
  // Inside test of the pixel centres against the ellipse inscribed in the
  // pixels left..right-1, top..bottom-1; the outline is the inside pixels
  // with a 4-neighbour outside, so it touches all four sides of the box.
  const double cx = (r.left + r.right - 1) / 2.0, cy = (r.top + r.bottom - 1) / 2.0;
  const double ax = r.Width() / 2.0, ay = r.Height() / 2.0;
  auto inside = [&](int x, int y) {
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return false;
    double ex = (x - cx) / ax, ey = (y - cy) / ay;
    // The small allowance keeps pixels that lie exactly on the curve from dropping out through
    // rounding.
    return ex * ex + ey * ey <= 1.0 + 1e-9;
  };
  std::vector<std::uint8_t> frame(n), fill(n);
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) {
      if (!inside(x, y)) continue;
      bool edge = !inside(x - 1, y) || !inside(x + 1, y) || !inside(x, y - 1) || !inside(x, y + 1);
      if (edge) StampPen(frame, box, x, y);
    }
  // As in Rectangle, frame pixels are left out of the fill so that brush and pen never meet on one
  // pixel.
  if (!m_state.brushHollow) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x)
        if (inside(x, y) && !frame[static_cast<std::size_t>(y - box.top) * static_cast<std::size_t>(box.Width()) +
                                   static_cast<std::size_t>(x - box.left)])
          Plot(fill, box, x, y);
    ApplyMask(fill, box, m_state.brushColour, m_state.rop);
  }
  ApplyMask(frame, box, m_state.penColour, m_state.rop);
}

// Writes the colour directly, whatever brush or raster operation is selected; only the clip
// applies.
void Dc::FillSolidRect(const CRect& rect, COLORREF colour) {
  CRect r = rect;
  r.NormalizeRect();
  // Whole rows of the part that the surface and the clip let through.
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, m_image->width());
  r.bottom = std::min(r.bottom, m_image->height());
  if (m_state.clipped) {
    r.left = std::max(r.left, m_state.clip.left);
    r.top = std::max(r.top, m_state.clip.top);
    r.right = std::min(r.right, m_state.clip.right);
    r.bottom = std::min(r.bottom, m_state.clip.bottom);
  }
  // Areas that do not overlap leave left at or past right, or top at or past bottom. This has to
  // be caught before the width is used as a fill count.
  if (r.IsRectEmpty()) return;
  // Plain stores: the pixels stay in the cache for the drawing that follows
  // a fill (a fill that writes past the cache makes that drawing slower).
  const QRgb pixel = qRgb(GetRValue(colour), GetGValue(colour), GetBValue(colour));
  for (int y = r.top; y < r.bottom; ++y)
    std::fill_n(reinterpret_cast<QRgb*>(m_image->scanLine(y)) + r.left, r.Width(), pixel);
  Touch(r);
}

void Dc::SetPixel(int x, int y, COLORREF colour) {
  if (!InClip(x, y)) return;
  reinterpret_cast<QRgb*>(m_image->scanLine(y))[x] =
      qRgb(GetRValue(colour), GetGValue(colour), GetBValue(colour));
  Touch(CRect(x, y, x + 1, y + 1));
}

// Reading ignores the clip. Outside the image the result has all 32 bits set, which no 24-bit
// colour can equal.
COLORREF Dc::GetPixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= m_image->width() || y >= m_image->height()) return 0xFFFFFFFFu;
  QRgb p = reinterpret_cast<const QRgb*>(m_image->constScanLine(y))[x];
  return RGB(qRed(p), qGreen(p), qBlue(p));
}

// Returns 0 when the bitmap or the rectangles are refused, otherwise dh, even if clipping leaves
// nothing to draw. The source rectangle must lie fully inside the bitmap, while the destination
// may hang over the image.
int Dc::StretchDIBits(int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                      const DibView& dib) {
  if (!dib.Valid() || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return 0;
  const int bmH = std::abs(dib.height);
  // The sums are made in 64 bits so that large offsets cannot wrap around and pass the test.
  if (sx < 0 || sy < 0 || static_cast<std::int64_t>(sx) + sw > dib.width ||
      static_cast<std::int64_t>(sy) + sh > bmH)
    return 0;
  // The destination pixels that can change: the rectangle, the image and the
  // clip, all at once.
  std::int64_t x0 = std::max<std::int64_t>(dx, 0), y0 = std::max<std::int64_t>(dy, 0);
  std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(dx) + dw, m_image->width());
  std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(dy) + dh, m_image->height());
  if (m_state.clipped) {
    x0 = std::max<std::int64_t>(x0, m_state.clip.left);
    y0 = std::max<std::int64_t>(y0, m_state.clip.top);
    x1 = std::min<std::int64_t>(x1, m_state.clip.right);
    y1 = std::min<std::int64_t>(y1, m_state.clip.bottom);
  }
  if (x0 >= x1 || y0 >= y1) return dh;
  const bool bottomUp = dib.height > 0;
  // Source rows top-down: a bottom-up bitmap counts sy from its bottom row.
  const int srcTop = bottomUp ? bmH - sy - sh : sy;
  // The maps cover the whole requested rectangle, not just the visible part, so a clipped draw
  // picks the same source pixels as a full one.
  const std::vector<int> xmap = StretchSourceMap(sw, dw);
  const std::vector<int> ymap = StretchSourceMap(sh, dh);
  const std::size_t stride = static_cast<std::size_t>(dib.Stride());
  const int bytes = dib.bitCount == 8 ? 1 : 3;
  // Byte offsets of the source pixel of every destination column.
  std::vector<std::size_t> columns(static_cast<std::size_t>(x1 - x0));
  // The map is indexed from the left edge of the full rectangle: with dx -3 and x0 0, the first
  // visible column uses entry 3.
  for (std::size_t i = 0; i < columns.size(); ++i)
    columns[i] = static_cast<std::size_t>(sx + xmap[static_cast<std::size_t>(x0 - dx) + i]) * bytes;
  // All 256 entries are filled, black beyond the palette, so any index byte in the bitmap has an
  // entry.
  std::uint32_t lut[256];
  if (dib.bitCount == 8)
    for (int i = 0; i < 256; ++i) lut[i] = 0xFF000000u | (i < dib.paletteSize ? dib.palette[i] & 0xFFFFFF : 0);
  const std::size_t count = columns.size();
  const bool sameWidth = sw == dw;
  // No source row is negative, so the first row is always converted.
  int previousRow = -1;
  const QRgb* previousOut = nullptr;
  for (std::int64_t y = y0; y < y1; ++y) {
    const int srcRow = srcTop + ymap[static_cast<std::size_t>(y - dy)];
    QRgb* out = reinterpret_cast<QRgb*>(m_image->scanLine(static_cast<int>(y))) + x0;
    // An enlarged row repeats the one above it.
    if (srcRow == previousRow) {
      // The finished output row is copied, which saves converting the same source pixels again.
      std::memcpy(out, previousOut, count * sizeof(QRgb));
      continue;
    }
    const int memRow = bottomUp ? bmH - 1 - srcRow : srcRow;
    const std::uint8_t* row = dib.bits + static_cast<std::size_t>(memRow) * stride;
    if (dib.bitCount == 8) {
      if (sameWidth) {
        // Column for column: the source is read in order.
        const std::uint8_t* p = row + columns[0];
        for (std::size_t i = 0; i < count; ++i) out[i] = lut[p[i]];
      } else {
        for (std::size_t i = 0; i < count; ++i) out[i] = lut[row[columns[i]]];
      }
    } else {
      // Blue, green, red read as one little-endian word where the row has
      // a byte to spare after the pixel: 0x..RRGGBB.
      for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = sameWidth ? columns[0] + 3 * i : columns[i];
        const std::uint8_t* p = row + at;
        // The last pixel of an unpadded row has no spare byte: with a stride of 12 the pixel at 9
        // would need bytes 9 to 12, so it is read byte by byte.
        if (at + 4 <= stride) {
          std::uint32_t word;
          std::memcpy(&word, p, sizeof word);
          out[i] = 0xFF000000u | (qFromLittleEndian(word) & 0xFFFFFFu);
        } else {
          out[i] = 0xFF000000u | (static_cast<QRgb>(p[2]) << 16) | (static_cast<QRgb>(p[1]) << 8) | p[0];
        }
      }
    }
    previousRow = srcRow;
    previousOut = out;
  }
  Touch(CRect(static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(x1), static_cast<int>(y1)));
  return dh;
}

// The code passed in selects the operation, and the one in the state is not used. An empty
// rectangle or an unlisted code returns false.
bool Dc::PatBlt(const CRect& rect, std::uint32_t rop) {
  CRect r = rect;
  r.NormalizeRect();
  if (r.IsRectEmpty()) return false;
  int rop2;
  COLORREF colour = m_state.brushColour;
  switch (rop) {
    case PATCOPY: rop2 = R2_COPYPEN; break;
    case PATINVERT: rop2 = R2_XORPEN; break;
    case DSTINVERT: rop2 = R2_NOT; break;
    case BLACKNESS: rop2 = R2_BLACK; break;
    case WHITENESS: rop2 = R2_WHITE; break;
    default: return false;
  }
  // A hollow brush has nothing to paint, which counts as success. The other operations do not use
  // the brush and go on.
  if (m_state.brushHollow && (rop == PATCOPY || rop == PATINVERT)) return true;
  // Every byte is set, so ApplyMask treats the whole rectangle and does the clipping.
  std::vector<std::uint8_t> mask(static_cast<std::size_t>(r.Width()) * static_cast<std::size_t>(r.Height()), 1);
  ApplyMask(mask, r, colour, rop2);
  return true;
}

// The source rectangle must lie inside src, or nothing is drawn. The destination may be partly
// outside: rows and pixels that miss the image or the clip are skipped.
bool Dc::StretchBlt(const CRect& dstRect, const QImage& src, const CRect& srcRect) {
  if (dstRect.IsRectEmpty() || srcRect.IsRectEmpty()) return false;
  if (srcRect.left < 0 || srcRect.top < 0 || srcRect.right > src.width() || srcRect.bottom > src.height())
    return false;
  // The source part is read from a copy, so that src may be this image.
  const QImage part = src.copy(srcRect.ToQRect()).convertToFormat(QImage::Format_RGB32);
  const std::vector<int> xmap = StretchSourceMap(srcRect.Width(), dstRect.Width());
  const std::vector<int> ymap = StretchSourceMap(srcRect.Height(), dstRect.Height());
  CRect touched;
  bool any = false;
  for (int j = 0; j < dstRect.Height(); ++j) {
    const int y = dstRect.top + j;
    // The row has to be checked before its scan line is requested; InClip below comes too late for
    // that.
    if (y < 0 || y >= m_image->height()) continue;
    const QRgb* in = reinterpret_cast<const QRgb*>(part.constScanLine(ymap[static_cast<std::size_t>(j)]));
    QRgb* out = reinterpret_cast<QRgb*>(m_image->scanLine(y));
    for (int i = 0; i < dstRect.Width(); ++i) {
      const int x = dstRect.left + i;
      if (!InClip(x, y)) continue;
      out[x] = 0xFF000000u | (in[xmap[static_cast<std::size_t>(i)]] & 0xFFFFFF);
      if (!any) {
        touched = CRect(x, y, x + 1, y + 1);
        any = true;
      } else {
        touched.left = std::min(touched.left, x);
        touched.top = std::min(touched.top, y);
        touched.right = std::max(touched.right, x + 1);
        touched.bottom = std::max(touched.bottom, y + 1);
      }
    }
  }
  if (any) Touch(touched);
  return true;
}

void StretchBltRect(Dc& dst, const CRect& dstRect, const Dc& src, const CRect& srcRect) {
  dst.StretchBlt(dstRect, src.Image(), srcRect);
}

void PatBltRect(Dc& dc, const CRect& rect, std::uint32_t rop) { dc.PatBlt(rect, rop); }

bool FillSolidRect(Dc& dc, const CRect& rect, COLORREF colour) {
  dc.FillSolidRect(rect, colour);
  return true;
}

// Starts again from the requested extent, so repeated calls do not shrink the result further. For
// a window of 100 by 100 and a requested viewport of 200 by 100 the scales are 2 and 1, and the
// viewport becomes 100 by 100. A zero window extent leaves the request unchanged, which avoids
// dividing by it.
void Mapping::Adjust() {
  m_viewportExt = m_viewportExtAsked;
  if (m_mode != kIsotropic || m_windowExt.cx == 0 || m_windowExt.cy == 0) return;
  // Keep the smaller scale on both axes, each with its own sign.
  const double sx = std::fabs(static_cast<double>(m_viewportExtAsked.cx) / m_windowExt.cx);
  const double sy = std::fabs(static_cast<double>(m_viewportExtAsked.cy) / m_windowExt.cy);
  if (sx > sy) {
    int v = MulDiv(std::abs(m_windowExt.cx), std::abs(m_viewportExtAsked.cy), std::abs(m_windowExt.cy));
    m_viewportExt.cx = m_viewportExtAsked.cx < 0 ? -v : v;
  } else if (sy > sx) {
    int v = MulDiv(std::abs(m_windowExt.cy), std::abs(m_viewportExtAsked.cx), std::abs(m_windowExt.cx));
    m_viewportExt.cy = m_viewportExtAsked.cy < 0 ? -v : v;
  }
}

// Moves the point to the window origin, scales it, then adds the viewport origin; text mode only
// shifts. With window origin 10 and extent 100, viewport origin 5 and extent 200, x 30 becomes 20
// * 200 / 100 + 5 = 45.
CPoint Mapping::LPtoDP(CPoint p) const {
  if (m_mode == kText) return {p.x - m_windowOrg.x + m_viewportOrg.x, p.y - m_windowOrg.y + m_viewportOrg.y};
  return {MulDiv(p.x - m_windowOrg.x, m_viewportExt.cx, m_windowExt.cx) + m_viewportOrg.x,
          MulDiv(p.y - m_windowOrg.y, m_viewportExt.cy, m_windowExt.cy) + m_viewportOrg.y};
}

// Undoes the steps of LPtoDP in reverse order, so 45 in its example returns to 30. Both directions
// round, so a round trip through a coarser scale can be off.
CPoint Mapping::DPtoLP(CPoint p) const {
  if (m_mode == kText) return {p.x - m_viewportOrg.x + m_windowOrg.x, p.y - m_viewportOrg.y + m_windowOrg.y};
  return {MulDiv(p.x - m_viewportOrg.x, m_windowExt.cx, m_viewportExt.cx) + m_windowOrg.x,
          MulDiv(p.y - m_viewportOrg.y, m_windowExt.cy, m_viewportExt.cy) + m_windowOrg.y};
}

}  // namespace zylar::fw
