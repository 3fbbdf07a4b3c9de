#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <climits>
#include <cstdint>
#include <vector>

#include "framework/Export.h"

class QWidget;
class QPainter;

namespace zylar::fw {

// Rectangles are left, top, right, bottom with right and bottom exclusive,
// as the drawing rules below use them.
struct ZYLAR_FRAMEWORK_API CPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const CPoint&, const CPoint&) = default;
};

struct ZYLAR_FRAMEWORK_API CSize {
  std::int32_t cx = 0;
  std::int32_t cy = 0;
  friend bool operator==(const CSize&, const CSize&) = default;
};

struct ZYLAR_FRAMEWORK_API CRect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;

  constexpr CRect() = default;
  constexpr CRect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b)
      : left(l), top(t), right(r), bottom(b) {}
  std::int32_t Width() const { return right - left; }
  std::int32_t Height() const { return bottom - top; }
  bool IsRectEmpty() const { return right <= left || bottom <= top; }
  void NormalizeRect();
  void OffsetRect(std::int32_t dx, std::int32_t dy);
  void InflateRect(std::int32_t dx, std::int32_t dy);
  bool PtInRect(CPoint p) const { return p.x >= left && p.x < right && p.y >= top && p.y < bottom; }
  QRect ToQRect() const { return QRect(left, top, right - left, bottom - top); }
  static CRect FromQRect(const QRect& r) { return CRect(r.left(), r.top(), r.left() + r.width(), r.top() + r.height()); }
  friend bool operator==(const CRect&, const CRect&) = default;
};

// A Windows colour value: red in the low byte, then green, then blue.
using COLORREF = std::uint32_t;
constexpr COLORREF RGB(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }
ZYLAR_FRAMEWORK_API QColor ColorFromColorRef(COLORREF c);
ZYLAR_FRAMEWORK_API COLORREF ColorRefFromColor(const QColor& c);

// a * b / c computed in 64 bits and rounded half away from zero; -1 when c is 0
// or the result does not fit in 32 bits (the Windows convention callers test).
ZYLAR_FRAMEWORK_API std::int32_t MulDiv(std::int32_t a, std::int32_t b, std::int32_t c);

// The source index that a stretch copy in colour-on-colour mode takes for
// each of dstLen destination pixels from srcLen source pixels (both > 0):
// enlarging repeats the source pixel under each destination pixel's centre;
// shrinking keeps the first source pixel of each run that falls into one
// destination pixel and drops the others. Empty for lengths below 1.
ZYLAR_FRAMEWORK_API std::vector<int> StretchSourceMap(int srcLen, int dstLen);

// A device-independent bitmap in memory as the engine renders it: 8 bits per
// pixel with a palette of 0x00RRGGBB entries, or 24 bits per pixel in blue,
// green, red byte order; rows padded to 4 bytes; bottom-up when height > 0,
// top-down when height < 0. Nothing is owned.
struct ZYLAR_FRAMEWORK_API DibView {
  int width = 0;
  int height = 0;
  int bitCount = 8;
  const std::uint8_t* bits = nullptr;
  const std::uint32_t* palette = nullptr;
  int paletteSize = 0;
  int Stride() const { return ((width * bitCount + 31) / 32) * 4; }
  bool Valid() const;
};

// Raster operations of pens (the values of the Windows constants).
enum Rop2 : int { R2_BLACK = 1, R2_NOT = 6, R2_XORPEN = 7, R2_NOP = 11, R2_COPYPEN = 13, R2_WHITE = 16 };

// Raster operations of pattern fills (the values of the Windows constants).
inline constexpr std::uint32_t PATCOPY = 0x00F00021;
inline constexpr std::uint32_t PATINVERT = 0x005A0049;
inline constexpr std::uint32_t DSTINVERT = 0x00550009;
inline constexpr std::uint32_t BLACKNESS = 0x00000042;
inline constexpr std::uint32_t WHITENESS = 0x00FF0062;

// A persistent drawing surface: the pixels of one window, kept between paints
// so that drawing outside a paint (XOR shapes, partial redraws) goes to the
// surface and then asks the window to repaint only the changed rectangle.
class ZYLAR_FRAMEWORK_API DrawingSurface {
 public:
  // window may be null (an off-window surface, for tests and printing).
  explicit DrawingSurface(QWidget* window = nullptr, QSize size = QSize());
  QImage& Image() { return m_image; }
  const QImage& Image() const { return m_image; }
  QWidget* Window() const { return m_window; }
  // Resizes, keeping the pixels that still fit; new pixels are black.
  void Resize(QSize size);
  // Asks the window to repaint rect (no-op without a window or for an empty rect).
  void Update(const CRect& rect);
  // Copies the part rect of the surface onto painter (in a paint event).
  void Paint(QPainter& painter, const QRect& rect) const;

 private:
  QWidget* m_window;
  QImage m_image;
};

// A device context over a surface: GDI's drawing calls with GDI's pixel
// coverage. A line omits its last pixel; rectangles and ellipses cover
// left..right-1 and top..bottom-1. Every pixel a call touches is changed once,
// so an XOR drawing done twice restores the surface. The changed rectangle is
// collected and given to the surface's Update when the context ends.
class ZYLAR_FRAMEWORK_API Dc {
 public:
  explicit Dc(DrawingSurface& surface);
  explicit Dc(QImage& image);
  ~Dc();
  Dc(const Dc&) = delete;
  Dc& operator=(const Dc&) = delete;

  int SetROP2(int rop);
  // A solid pen; width below 1 counts as 1 (the thinnest pen).
  void SelectPen(int width, COLORREF colour);
  // Fill of the closed figures: hollow (none) or a solid colour.
  void SelectHollowBrush();
  void SelectSolidBrush(COLORREF colour);
  void SetClipRect(const CRect& rect);  // clip in device pixels
  void ClearClip();
  // Saves the drawing state (raster operation, pen, brush, clip, current
  // position) and returns its number (1 for the first one kept). RestoreDC
  // takes back state n and drops it and every state saved after it; a
  // negative n counts back from the last one (-1: the last). False when there
  // is no such state.
  int SaveDC();
  bool RestoreDC(int saved = -1);

  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  void Rectangle(int left, int top, int right, int bottom);
  void Ellipse(int left, int top, int right, int bottom);
  void FillSolidRect(const CRect& rect, COLORREF colour);
  void SetPixel(int x, int y, COLORREF colour);
  COLORREF GetPixel(int x, int y) const;

  // Stretch copy of a bitmap, the Windows call's geometry: the destination
  // rectangle (dx, dy, dw, dh) receives the source rectangle (sx, sy, sw, sh),
  // where for a bottom-up bitmap sy counts from the bottom row, as Windows
  // counts it. Pixels are picked with StretchSourceMap; the destination is
  // clipped, the mapping is not. Returns the number of rows the call covered,
  // 0 when nothing was drawn (invalid bitmap, empty or negative sizes, a
  // source rectangle outside the bitmap).
  int StretchDIBits(int dx, int dy, int dw, int dh, int sx, int sy, int sw, int sh,
                    const DibView& dib);

  // Pattern fill of rect (clipped) with the selected brush: PATCOPY the brush
  // colour, PATINVERT the brush colour XOR the pixel, DSTINVERT the inverted
  // pixel, BLACKNESS and WHITENESS. A hollow brush paints nothing for the two
  // brush operations. False for an empty rectangle or another operation.
  bool PatBlt(const CRect& rect, std::uint32_t rop);
  // Stretch copy (SRCCOPY) of srcRect of src into dstRect, picking the source
  // pixels with StretchSourceMap as StretchDIBits does; src may be this
  // context's own image. False, drawing nothing, when either rectangle is
  // empty or srcRect leaves src.
  bool StretchBlt(const CRect& dstRect, const QImage& src, const CRect& srcRect);
  const QImage& Image() const { return *m_image; }

  CRect Changed() const { return m_changed; }

 private:
  void Plot(std::vector<std::uint8_t>& mask, const CRect& box, int x, int y) const;
  void StampPen(std::vector<std::uint8_t>& mask, const CRect& box, int x, int y) const;
  void ApplyMask(const std::vector<std::uint8_t>& mask, const CRect& box, COLORREF colour, int rop);
  void Touch(const CRect& r);
  bool InClip(int x, int y) const;

  struct State {
    int rop = R2_COPYPEN;
    int penWidth = 1;
    COLORREF penColour = 0;
    bool brushHollow = false;
    COLORREF brushColour = RGB(255, 255, 255);
    bool clipped = false;
    CRect clip;
    CPoint pos;
  };

  DrawingSurface* m_surface = nullptr;
  QImage* m_image;
  State m_state;
  std::vector<State> m_saved;
  CRect m_changed;
};

// The free forms the windows' drawing code calls.
// Stretch copy of one rectangle of src into one of dst (Dc::StretchBlt).
ZYLAR_FRAMEWORK_API void StretchBltRect(Dc& dst, const CRect& dstRect, const Dc& src, const CRect& srcRect);
// Pattern fill of the rectangle with the operation (Dc::PatBlt).
ZYLAR_FRAMEWORK_API void PatBltRect(Dc& dc, const CRect& rect, std::uint32_t rop);
// Opaque fill of the rectangle with the colour; true (a colour can always be
// set on our surfaces).
ZYLAR_FRAMEWORK_API bool FillSolidRect(Dc& dc, const CRect& rect, COLORREF colour);

// Logical-to-device mapping of the printing code: MM_TEXT (identity plus
// origins) or MM_ISOTROPIC, in which the viewport extent is shrunk on one
// axis so that one logical unit is equally long on both (signs kept).
class ZYLAR_FRAMEWORK_API Mapping {
 public:
  enum Mode { kText = 1, kIsotropic = 7 };
  void SetMapMode(Mode mode) { m_mode = mode; Adjust(); }
  void SetWindowOrg(int x, int y) { m_windowOrg = {x, y}; }
  void SetViewportOrg(int x, int y) { m_viewportOrg = {x, y}; }
  void SetWindowExt(int cx, int cy) { m_windowExt = {cx, cy}; Adjust(); }
  void SetViewportExt(int cx, int cy) { m_viewportExtAsked = {cx, cy}; Adjust(); }
  CSize ViewportExt() const { return m_viewportExt; }
  CPoint LPtoDP(CPoint p) const;
  CPoint DPtoLP(CPoint p) const;

 private:
  void Adjust();
  Mode m_mode = kText;
  CPoint m_windowOrg, m_viewportOrg;
  CSize m_windowExt{1, 1}, m_viewportExtAsked{1, 1}, m_viewportExt{1, 1};
};

}  // namespace zylar::fw
