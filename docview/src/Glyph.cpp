/*
 * Scales coordinates by a zoom percentage, and draws, erases, hit-tests and moves a line,
 * rectangle or aperture laid over an image. Shapes are kept in image coordinates and converted
 * through m_holder at each drawing. Draw prepares the device context and DrawOn paints; Erase
 * either draws again in XOR or has the holder repaint the area. HitTest returns a corner number,
 * or 0 for an edge, which MoveTo takes as its handle.
 */
#include "docview/Glyph.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zf = zylar::fw;

namespace {

// trunc (value), clamped to the int range first.
int TruncToInt(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it as for
  // values outside the int range.
  if (std::isnan(value)) return 0;
  if (value >= 2147483647.0) return 2147483647;
  if (value <= -2147483648.0) return -2147483647 - 1;
  return static_cast<int>(value);
}

// The stored coordinates of the corners 1..4: left-top, right-top,
// right-bottom, left-bottom.
struct Corner {
  // Pointers to members let a corner number select the coordinates to read or write: corner 3 is
  // right and bottom.
  std::int32_t zf::CRect::*x;
  std::int32_t zf::CRect::*y;
};
constexpr Corner kCorners[4] = {{&zf::CRect::left, &zf::CRect::top},
                                {&zf::CRect::right, &zf::CRect::top},
                                {&zf::CRect::right, &zf::CRect::bottom},
                                {&zf::CRect::left, &zf::CRect::bottom}};

}  // namespace

// Zoom is a percentage, and the result is cut toward zero: at 50, 150 gives 75 and -3 gives -1.
int ScaleByZoom(double value, float zoom) { return TruncToInt(value * static_cast<double>(zoom) / 100.0); }

zf::CPoint ScalePointByZoom(int x, int y, float zoom) { return {ScaleByZoom(x, zoom), ScaleByZoom(y, zoom)}; }

zf::CPoint ScaleFloatPointByZoom(float x, float y, float zoom) { return {ScaleByZoom(x, zoom), ScaleByZoom(y, zoom)}; }

zf::CRect ScaleRectByZoom(const zf::CRect& r, float zoom) {
  return zf::CRect(ScaleByZoom(r.left, zoom), ScaleByZoom(r.top, zoom), ScaleByZoom(r.right, zoom),
                   ScaleByZoom(r.bottom, zoom));
}

// Reverses ScaleByZoom up to truncation: at zoom 50, 5 scales to 2 and returns as 4. A zoom of
// zero or less gives 0 instead of a division.
int UnscaleSizeByZoom(double value, float zoom) {
  return zoom > 0 ? TruncToInt(value * 100.0 / static_cast<double>(zoom)) : 0;
}

// About half the size of an image pixel on screen, used to move shapes from a pixel's corner to
// its middle: 0 at zoom 100, 1 at 200, 2 at 400.
int GlyphHalfPixel(float zoom) { return TruncToInt(static_cast<double>(zoom) * 0.005 + 0.25); }

CGlyph::CGlyph() { Reset(); }

// Leaves the holder, visibility, pen width and colour alone.
void CGlyph::Reset() {
  m_type = GLYPH_NONE;
  m_xor = false;
  m_xorCapable = true;
  m_outline = false;
  m_rect = zf::CRect();
  m_point = zf::CPoint{0, 0};
  m_radius = 0;
  m_annulus = 0;
  m_gap = 0;
  m_tag = 0;
}

void CGlyph::SetType(int type) {
  m_type = type;
  m_xorCapable = true;
}

void CGlyph::Draw(zf::Dc* dc) {
  if (!m_holder || !m_visible || m_type == GLYPH_NONE) return;
  if (dc) {
    const int saved = dc->SaveDC();
    DrawOn(*dc);
    dc->RestoreDC(saved);
    return;
  }
  zf::Dc* own = m_holder->GetDC();
  if (!own) return;
  const int saved = own->SaveDC();
  // Only a context obtained here is clipped to the holder; with one passed in, clipping is the
  // caller's affair.
  own->SetClipRect(m_holder->GetClipRect());
  DrawOn(*own);
  own->RestoreDC(saved);
  m_holder->ReleaseDC(own);
}

void CGlyph::DrawOn(zf::Dc& dc) {
  m_drawZoom = m_holder->GetZoom();
  const int h = GlyphHalfPixel(m_drawZoom);
  const zf::CPoint origin = m_holder->GetOrigin();
  // Subtracting o takes away the origin and adds the half pixel: with origin 10 and h 2, client 50
  // is drawn at 42.
  const zf::CPoint o{origin.x - h, origin.y - h};
  // The layers: XOR draws the colour pen alone; copy mode puts the black
  // outline pen under it when asked.
  struct Layer {
    int width;
    zf::COLORREF colour;
  };
  std::vector<Layer> layers;
  if (m_xor) {
    // Drawing the same XOR pen twice restores the pixels, which is what Erase relies on.
    dc.SetROP2(zf::R2_XORPEN);
  } else {
    dc.SetROP2(zf::R2_COPYPEN);
    // Two units wider than the colour pen, so black shows on both sides of it. It goes in first
    // because later layers paint over earlier ones.
    if (m_outline) layers.push_back({ScaleByZoom(m_penWidth + 2, m_drawZoom), zf::RGB(0, 0, 0)});
  }
  layers.push_back({ScaleByZoom(m_penWidth, m_drawZoom), m_colour});
  // Without the hollow brush, Rectangle and Ellipse would fill their inside and cover the image.
  dc.SelectHollowBrush();

  switch (m_type) {
    case GLYPH_LINE: {
      zf::CRect r = m_holder->ImageToClientRect(m_rect);
      r.OffsetRect(-o.x, -o.y);
      for (const Layer& l : layers) {
        dc.SelectPen(l.width, l.colour);
        dc.MoveTo(r.left, r.top);
        dc.LineTo(r.right, r.bottom);
      }
      break;
    }
    case GLYPH_RECT: {
      zf::CRect r = m_holder->ImageToClientRect(m_rect);
      r.OffsetRect(-o.x, -o.y);
      r.NormalizeRect();
      // Rectangle leaves out its right and bottom edges, hence the extra pixel. The sides must be
      // in order first, or a reversed rectangle would grow on the wrong side.
      ++r.right;
      ++r.bottom;
      for (const Layer& l : layers) {
        dc.SelectPen(l.width, l.colour);
        dc.Rectangle(r.left, r.top, r.right, r.bottom);
      }
      break;
    }
    case GLYPH_APERTURE: {
      zf::CPoint c = m_holder->ImageToClientXY(m_point.x, m_point.y);
      c.x -= o.x;
      c.y -= o.y;
      // Radius 5, gap 2 and annulus 3 give circles of 5, 7 and 10. With no gap the middle circle
      // would repeat the first, so it is left out.
      std::vector<int> radii{m_holder->ImageToClientLength(m_radius)};
      if (m_gap != 0) radii.push_back(m_holder->ImageToClientLength(m_radius + m_gap));
      radii.push_back(m_holder->ImageToClientLength(m_radius + m_gap + m_annulus));
      for (const Layer& l : layers) {
        dc.SelectPen(l.width, l.colour);
        for (int r : radii) dc.Ellipse(c.x - r, c.y - r, c.x + 1 + r, c.y + 1 + r);
      }
      break;
    }
    default: break;
  }
}

void CGlyph::Erase(zf::Dc* dc) {
  if (!m_holder || !m_visible) return;
  // An XOR shape vanishes only if drawn exactly as before, so erase it before changing its
  // geometry, pen or zoom.
  if (m_xor) {
    m_drawZoom = m_holder->GetZoom();
    Draw(dc);
    return;
  }
  zf::CRect r;
  switch (m_type) {
    case GLYPH_LINE:
    case GLYPH_RECT:
      r = m_holder->ImageToClientRect(m_rect);
      r.NormalizeRect();
      break;
    case GLYPH_APERTURE: {
      const zf::CPoint c = m_holder->ImageToClientXY(m_point.x, m_point.y);
      const int big = m_holder->ImageToClientLength(m_radius + m_gap + m_annulus);
      r = zf::CRect(c.x - big, c.y - big, c.x + big, c.y + big);
      break;
    }
    case GLYPH_NONE: return;
    default: break;
  }
  // Half the pen lies outside the geometry, so the area grows by that much, counting the outline
  // when there is one.
  const int half = m_holder->ImageToClientLength(m_outline ? m_penWidth + 2 : m_penWidth) / 2;
  if (half > 0) r.InflateRect(half, half);
  const int h = GlyphHalfPixel(m_holder->GetZoom());
  r.OffsetRect(h, h);
  ++r.right;
  ++r.bottom;
  // The repaint draws the other shapes over the image, not this one.
  m_visible = false;
  m_holder->RedrawRect(dc, r);
  m_visible = true;
}

bool CGlyph::HitTest(int x, int y, int* handle) const {
  if (!m_visible || m_type < 1 || m_type > 9) return false;
  // Half the pen width, but at least 3, so that thin shapes can still be caught.
  const int tol = m_penWidth / 2 > 3 ? m_penWidth / 2 : 3;
  zf::CRect n = m_rect;
  n.NormalizeRect();
  // PtInRect excludes right and bottom, so the extra 1 makes the reach equal on all sides.
  const zf::CRect band(n.left - tol, n.top - tol, n.right + tol + 1, n.bottom + tol + 1);
  if (!band.PtInRect({x, y})) return false;
  auto near = [tol](int a, int b) { return std::abs(a - b) < tol; };
  // Corners as stored, so that their numbers follow the user's drawing.
  for (int i = 0; i < 4; ++i) {
    if (near(x, m_rect.*kCorners[i].x) && near(y, m_rect.*kCorners[i].y)) {
      if (handle) *handle = i + 1;
      return true;
    }
  }
  // Points well inside are no hit. For sides at 10 and 50 with tolerance 3, x from 14 to 46 is
  // interior while 13 and 47 still touch the edge. A small rectangle has no interior, so the whole
  // band counts.
  const zf::CRect interior(n.left + tol + 1, n.top + tol + 1, n.right - tol, n.bottom - tol);
  if (interior.PtInRect({x, y})) return false;
  if (handle) *handle = 0;
  return true;
}

// Handle 0 or less shifts the whole shape, bringing its stored left-top corner to the point.
// Handles 1 to 4 move one corner and may leave the sides reversed, which is why drawing and
// hit-testing normalize copies. Higher numbers do nothing.
void CGlyph::MoveTo(zf::CPoint point, int handle) {
  if (handle <= 0) {
    m_rect.OffsetRect(point.x - m_rect.left, point.y - m_rect.top);
  } else if (handle <= 4) {
    m_rect.*kCorners[handle - 1].x = point.x;
    m_rect.*kCorners[handle - 1].y = point.y;
  }
}

zf::CPoint CGlyph::GetAnchor() const {
  switch (m_type) {
    case GLYPH_NONE: return {0, 0};
    case GLYPH_LINE:
    case GLYPH_RECT: return {m_rect.left, m_rect.top};
    default: return m_point;
  }
}

// Returns the corner as stored, not normalized. {0, 0} also answers a handle the shape does not
// have, so it cannot be told from a corner at the origin.
zf::CPoint CGlyph::GetHandlePoint(int handle) const {
  // A line's ends are the rectangle's first and third corners.
  if (m_type == GLYPH_LINE && (handle == 1 || handle == 2)) handle = handle == 1 ? 1 : 3;
  else if (m_type != GLYPH_RECT || handle < 1 || handle > 4) return {0, 0};
  return {m_rect.*kCorners[handle - 1].x, m_rect.*kCorners[handle - 1].y};
}
