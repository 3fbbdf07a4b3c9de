#pragma once

// CGlyph: a shape drawn over an image in a window that holds shapes (a
// CGlyphHolder: the image view, the processing dialogs' preview). Shapes
// are kept in image pixels and drawn through their holder, which scales them
// by its zoom and shifts them by its scroll origin. A shape is drawn either
// with the XOR raster operation, so that drawing it again removes it (while
// it is drawn or dragged), or in copy mode, optionally over a black outline;
// removing a copy-mode shape means asking the holder to repaint the image
// under it. Whoever makes a shape owns it. User-interface thread only.

#include "app/Seams.h"
#include "framework/Gdi.h"

// Shape types (0: none, nothing is drawn or hit).
inline constexpr int GLYPH_NONE = 0;
inline constexpr int GLYPH_LINE = 2;
inline constexpr int GLYPH_RECT = 3;
inline constexpr int GLYPH_APERTURE = 9;

class CGlyph {
 public:
  CGlyph();
  virtual ~CGlyph() = default;

  // Type none, copy drawing allowed in XOR, no outline, empty rectangle,
  // point (0, 0), radius, annulus, gap and tag 0. Holder, visibility,
  // pickability, pen width and colour stay as they are.
  void Reset();
  int GetType() const { return m_type; }
  // Also allows XOR drawing again; the geometry is kept.
  void SetType(int type);

  // Draws the shape (nothing without a holder, while invisible or of no
  // type). dc null: the holder's context, clipped to the holder's clip
  // rectangle, released afterwards; a holder without a context draws
  // nothing. dc's pens, brush and raster operation are kept.
  void Draw(zylar::fw::Dc* dc);
  // Removes the shape from the screen: an XOR shape is drawn again; a
  // copy-mode shape asks the holder to repaint its bounding rectangle (grown
  // by half the widest pen and one pixel at the right and bottom) without
  // it, and stays marked visible.
  void Erase(zylar::fw::Dc* dc);
  // Whether the image point (x, y) touches the shape's border band or a
  // corner; handle (may be null) receives 0 for the band, 1..4 for corners
  // (left-top, right-top, right-bottom, left-bottom of the rectangle as
  // stored). The tolerance is half the pen width, at least 3 image pixels.
  bool HitTest(int x, int y, int* handle) const;
  // Handle 0 or below moves the rectangle so that its first corner is at
  // point; 1..4 move that corner; other handles do nothing.
  void MoveTo(zylar::fw::CPoint point, int handle);
  // The point a move offsets: the rectangle's first corner for lines and
  // rectangles, the centre for an aperture, (0, 0) for no type.
  zylar::fw::CPoint GetAnchor() const;
  // A rectangle's corner 1..4 or a line's end 1..2; (0, 0) otherwise.
  zylar::fw::CPoint GetHandlePoint(int handle) const;

  // ---- fields (owners set them directly) ----
  CGlyphHolder* m_holder = nullptr;  // null: the shape cannot be drawn
  float m_drawZoom = 0.0f;           // holder's zoom (percent) at the last drawing
  bool m_visible = false;
  bool m_xorCapable = true;          // the shape may be drawn in XOR
  bool m_xor = false;                // draw and erase in XOR now
  bool m_outline = false;            // copy mode: a black outline under the colour
  bool m_pickable = true;            // the view may pick, move and resize it
  zylar::fw::CRect m_rect;           // lines and rectangles: first and second point, not normalised
  zylar::fw::CPoint m_point;         // centre of an aperture
  int m_radius = 0;                  // aperture radius, image pixels
  int m_annulus = 0;                 // width of the outer ring
  int m_gap = 0;                     // width of the gap between aperture and ring
  int m_tag = 0;                     // owner's tag
  int m_penWidth = 1;                // image pixels
  zylar::fw::COLORREF m_colour = zylar::fw::RGB(255, 255, 255);
  int m_type = GLYPH_NONE;

 private:
  void DrawOn(zylar::fw::Dc& dc);
};

// value x zoom / 100 in floating point, truncated toward zero (clamped to
// the int range): how holders scale image coordinates to zoomed ones.
int ScaleByZoom(double value, float zoom);
// The same for a point, a float point, a rectangle; UnscaleSizeByZoom divides
// by zoom / 100 instead (truncated toward zero).
zylar::fw::CPoint ScalePointByZoom(int x, int y, float zoom);
zylar::fw::CPoint ScaleFloatPointByZoom(float x, float y, float zoom);
zylar::fw::CRect ScaleRectByZoom(const zylar::fw::CRect& rect, float zoom);
int UnscaleSizeByZoom(double value, float zoom);

// About half a zoomed pixel at zoom percent (0 at 100 %, 1 at 200 %, 8 at
// 1600 %): shapes are shifted by it so that lines run through the centres of
// the zoomed pixels.
int GlyphHalfPixel(float zoom);
