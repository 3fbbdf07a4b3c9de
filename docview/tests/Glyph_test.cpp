/*
 * Checks how a CGlyph draws, erases, hit-tests and moves itself, using an image in memory in place
 * of a window. ImageHolder plays the holder: the glyph asks it for zoom, origin and a context,
 * draws, and hands the context back. Drawing is judged pixel by pixel or against a second image
 * painted with direct Dc calls. Erasing takes two paths: an XOR shape is drawn again, while a
 * copy-mode shape asks the holder to repaint its bounds. Tests set the glyph's fields directly,
 * and its type must be set for it to draw, erase or be hit.
 */
#include "docview/Glyph.h"

#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <memory>
#include <vector>

namespace {

using zylar::fw::CPoint;
using zylar::fw::CRect;
using zylar::fw::Dc;
using zylar::fw::RGB;

// Also the colour a new CGlyph starts with, so shapes that set none are expected in white.
constexpr zylar::fw::COLORREF kWhite = RGB(255, 255, 255);

// A holder over an image: its zoom and scroll origin are set by the test, its
// context draws straight into the image and its repaint requests are kept.
struct ImageHolder : CGlyphHolder {
  // RGB32 leaves the top byte of a pixel without colour meaning, which is why the tests mask with
  // 0xFFFFFF before comparing values.
  QImage image{240, 200, QImage::Format_RGB32};
  float zoom = 100.0f;
  CPoint origin{0, 0};
  // False makes GetDC return null, the case of a holder that has no context to give.
  bool giveContext = true;
  std::unique_ptr<Dc> context;
  // Counts only contexts that came from GetDC, so one Draw without a caller's context must raise
  // it by exactly 1.
  int released = 0;
  std::vector<CRect> redraws;
  // One entry for each repaint request, taken while the request runs; afterwards the flag is
  // already restored and would show nothing.
  std::vector<bool> visibleWhileRedrawn;
  const CGlyph* watched = nullptr;

  // A new QImage has undefined pixels, so it is filled before anything is compared.
  ImageHolder() { image.fill(Qt::black); }
  int S(int v) const { return ScaleByZoom(v, zoom); }
  float GetZoom() override { return zoom; }
  CRect GetClipRect() override { return CRect(0, 0, image.width(), image.height()); }
  CPoint GetOrigin() override { return origin; }
  // Records the request and paints nothing, so a copy-mode erase leaves the pixels as they were
  // and is judged by its rectangle.
  void RedrawRect(Dc*, CRect rect) override {
    redraws.push_back(rect);
    if (watched) visibleWhileRedrawn.push_back(watched->m_visible);
  }
  // The conversions here scale but do not subtract the scroll origin; the glyph does that itself.
  // At 400 % with origin 16, x = 10 becomes 40 here, and the glyph then draws at 40 - 16 + 2 = 26.
  CRect ImageToClientRect(CRect r) override { return CRect(S(r.left), S(r.top), S(r.right), S(r.bottom)); }
  CPoint ImageToClientPoint(CPoint p) override { return {S(p.x), S(p.y)}; }
  // Scales the fractional coordinate as it is; converting it to int first would lose up to one
  // zoomed pixel.
  CPoint ImageToClientPointF(float x, float y) override { return {ScaleByZoom(x, zoom), ScaleByZoom(y, zoom)}; }
  CPoint ImageToClientXY(int x, int y) override { return {S(x), S(y)}; }
  int ImageToClientLength(int n) override { return S(n); }
  // The holder owns the context and lends a bare pointer, valid until ReleaseDC or the next GetDC.
  Dc* GetDC() override {
    if (!giveContext) return nullptr;
    context = std::make_unique<Dc>(image);
    return context.get();
  }
  // A context the holder did not lend is ignored, so the count stays true when a caller brings its
  // own.
  void ReleaseDC(Dc* dc) override {
    if (dc == context.get()) {
      context.reset();
      ++released;
    }
  }
};

// The glyph keeps a pointer to the holder, so the holder must outlive it. Geometry, pen and mode
// stay at their defaults for the test to set.
CGlyph Shape(ImageHolder& holder, int type) {
  CGlyph g;
  g.m_holder = &holder;
  g.m_visible = true;
  g.SetType(type);
  return g;
}

// Same size and format as the image under test, since QImage's comparison needs both to match
// before it looks at pixels.
QImage Blank(const QImage& like) {
  QImage i(like.size(), QImage::Format_RGB32);
  i.fill(Qt::black);
  return i;
}

// An uneven background, so that a restore that merely filled in one colour would be noticed. Blue
// wraps at 256: at (40, 0) it is 280 & 255 = 24.
void Gradient(QImage& image) {
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x, y, (x * 7 + y * 3) & 0xFF));
}

TEST(GlyphDraw, AOnePixelRectangleAt100PercentCoversExactlyItsBorderPixels) {
  ImageHolder holder;
  CGlyph g = Shape(holder, GLYPH_RECT);
  g.m_rect = CRect(10, 10, 20, 20);
  g.Draw(nullptr);
  // The context was borrowed for this one call and has to be returned.
  EXPECT_EQ(holder.released, 1);
  EXPECT_FLOAT_EQ(g.m_drawZoom, 100.0f);
  // The right and bottom edges belong to the shape, so 10 to 20 covers 11 pixels each way. The
  // scan goes beyond the rectangle to catch stray pixels and also covers the inside, which must
  // stay black.
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const bool inside = x >= 10 && x <= 20 && y >= 10 && y <= 20;
      const bool border = inside && (x == 10 || x == 20 || y == 10 || y == 20);
      EXPECT_EQ(holder.image.pixel(x, y) & 0xFFFFFF, border ? 0xFFFFFFu : 0u) << x << ", " << y;
    }
}

TEST(GlyphDraw, AtTwoHundredPercentThePathRunsThroughThePixelCentres) {
  // Pen width 0 is the thinnest pen at any zoom: pixel by pixel.
  ImageHolder holder;
  holder.zoom = 200.0f;
  CGlyph g = Shape(holder, GLYPH_RECT);
  g.m_rect = CRect(10, 10, 20, 20);
  g.m_penWidth = 0;
  g.Draw(nullptr);
  // The half-pixel shift is 1 at this zoom: 10 * 2 + 1 = 21 and 20 * 2 + 1 = 41.
  for (int y = 15; y < 50; ++y)
    for (int x = 15; x < 50; ++x) {
      const bool inside = x >= 21 && x <= 41 && y >= 21 && y <= 41;
      const bool border = inside && (x == 21 || x == 41 || y == 21 || y == 41);
      EXPECT_EQ(holder.image.pixel(x, y) & 0xFFFFFF, border ? 0xFFFFFFu : 0u) << x << ", " << y;
    }
  // Pen width 1 becomes a 2-pixel pen (wider pens are the framework's round
  // ones): the same path, (21, 21) to (41, 41).
  ImageHolder wide;
  wide.zoom = 200.0f;
  CGlyph w = Shape(wide, GLYPH_RECT);
  w.m_rect = CRect(10, 10, 20, 20);
  w.Draw(nullptr);
  QImage reference = Blank(wide.image);
  Dc dc(reference);
  dc.SelectPen(2, kWhite);
  dc.SelectHollowBrush();
  // Rectangle leaves out its right and bottom edge, so 42 is passed for a path that ends at 41.
  dc.Rectangle(21, 21, 42, 42);
  EXPECT_EQ(wide.image, reference);
}

// Each shape against the framework calls it must make: the path and pens
// from zoom, origin and half-pixel shift.
TEST(GlyphDraw, PathsAndPensFollowZoomOriginAndLayers) {
  // setUp prepares the glyph and expected paints the same picture through the context alone; zoom
  // and origin go to the holder, not to the glyph.
  struct Case {
    const char* name;
    float zoom;
    CPoint origin;
    std::function<void(CGlyph&)> setUp;
    std::function<void(Dc&)> expected;
  };
  // The hollow brush keeps the inside untouched; a filled shape would cover the rings or outlines
  // drawn before it.
  auto pen = [](Dc& dc, int width, zylar::fw::COLORREF c) {
    dc.SelectPen(width, c);
    dc.SelectHollowBrush();
  };
  // Scaled coordinates lose the origin and gain the half-pixel shift. The reversed rectangle shows
  // the order of steps: 50, 40, 20, 10 is sorted first, then moved by 3 and 4 to 17, 6, 47, 36,
  // and the exclusive edges make that 48 and 37.
  const Case cases[] = {
      {"line at 100 %", 100.0f, {0, 0},
       [](CGlyph& g) { g.SetType(GLYPH_LINE); g.m_rect = CRect(2, 3, 30, 20); },
       [&](Dc& dc) { pen(dc, 1, kWhite); dc.MoveTo(2, 3); dc.LineTo(30, 20); }},
      {"line at 400 % scrolled", 400.0f, {16, 8},
       [](CGlyph& g) { g.SetType(GLYPH_LINE); g.m_rect = CRect(10, 5, 40, 30); g.m_penWidth = 0; },
       // h = 2: 40 - 16 + 2, 20 - 8 + 2 to 160 - 16 + 2, 120 - 8 + 2
       [&](Dc& dc) { pen(dc, 1, kWhite); dc.MoveTo(26, 14); dc.LineTo(146, 114); }},
      {"rectangle stored right to left", 100.0f, {3, 4},
       [](CGlyph& g) { g.SetType(GLYPH_RECT); g.m_rect = CRect(50, 40, 20, 10); },
       [&](Dc& dc) { pen(dc, 1, kWhite); dc.Rectangle(17, 6, 48, 37); }},
      {"rectangle in copy mode over its outline", 100.0f, {0, 0},
       [](CGlyph& g) {
         g.SetType(GLYPH_RECT); g.m_rect = CRect(20, 20, 60, 50); g.m_outline = true; g.m_colour = RGB(255, 0, 0);
       },
       [&](Dc& dc) {
         // The outline pen is the pen width plus 2. It goes first, so that the coloured line lies
         // on top and one black pixel shows on each side.
         pen(dc, 3, RGB(0, 0, 0)); dc.Rectangle(20, 20, 61, 51);
         pen(dc, 1, RGB(255, 0, 0)); dc.Rectangle(20, 20, 61, 51);
       }},
      {"outline at 50 %: pens of trunc ((w + 2) / 2) and the thinnest", 50.0f, {0, 0},
       [](CGlyph& g) { g.SetType(GLYPH_RECT); g.m_rect = CRect(20, 20, 60, 50); g.m_outline = true; },
       [&](Dc& dc) {
         // (1 + 2) / 2 is 1.5 and becomes 1, while the coloured pen of 0.5 becomes 0, which still
         // draws the thinnest line.
         pen(dc, 1, RGB(0, 0, 0)); dc.Rectangle(10, 10, 31, 26);
         pen(dc, 0, kWhite); dc.Rectangle(10, 10, 31, 26);
       }},
      {"aperture without a gap: two circles", 100.0f, {0, 0},
       [](CGlyph& g) { g.SetType(GLYPH_APERTURE); g.m_point = {60, 50}; g.m_radius = 8; g.m_annulus = 5; },
       [&](Dc& dc) { pen(dc, 1, kWhite); dc.Ellipse(52, 42, 69, 59); dc.Ellipse(47, 37, 74, 64); }},
      // In XOR a circle drawn twice would vanish: exactly two are drawn.
      {"aperture without a gap in XOR", 100.0f, {0, 0},
       [](CGlyph& g) {
         // The outer radius is 8 + 0 + 5 = 13. With no gap the middle circle would coincide with
         // the inner one.
         g.SetType(GLYPH_APERTURE); g.m_point = {60, 50}; g.m_radius = 8; g.m_annulus = 5; g.m_xor = true;
       },
       [&](Dc& dc) {
         dc.SetROP2(zylar::fw::R2_XORPEN);
         // Around centre (60, 50) the outer circle spans 47 to 73 and 37 to 63, plus one for each
         // exclusive edge.
         pen(dc, 1, kWhite); dc.Ellipse(52, 42, 69, 59); dc.Ellipse(47, 37, 74, 64);
       }},
      {"aperture with a gap of 3 in XOR", 100.0f, {0, 0},
       [](CGlyph& g) {
         // The radii add up outward: 8, then 8 + 3 = 11, then 11 + 5 = 16.
         g.SetType(GLYPH_APERTURE); g.m_point = {60, 50}; g.m_radius = 8; g.m_gap = 3; g.m_annulus = 5;
         g.m_xor = true;
       },
       [&](Dc& dc) {
         dc.SetROP2(zylar::fw::R2_XORPEN);
         pen(dc, 1, kWhite); dc.Ellipse(52, 42, 69, 59); dc.Ellipse(49, 39, 72, 62); dc.Ellipse(44, 34, 77, 67);
       }},
      {"aperture with a gap of 3: three circles, outlines first", 200.0f, {0, 0},
       [](CGlyph& g) {
         g.SetType(GLYPH_APERTURE); g.m_point = {40, 30}; g.m_radius = 5; g.m_gap = 3; g.m_annulus = 4;
         g.m_outline = true;
       },
       // h = 1: centre (81, 61); radii 10, 16, 24; pens 6 and 2.
       [&](Dc& dc) {
         // All three outlines come before any coloured ring. The 6-pixel outlines around radii 10
         // and 16 touch, so drawing ring by ring could let a later outline eat into an earlier
         // colour.
         pen(dc, 6, RGB(0, 0, 0));
         dc.Ellipse(71, 51, 92, 72); dc.Ellipse(65, 45, 98, 78); dc.Ellipse(57, 37, 106, 86);
         pen(dc, 2, kWhite);
         dc.Ellipse(71, 51, 92, 72); dc.Ellipse(65, 45, 98, 78); dc.Ellipse(57, 37, 106, 86);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageHolder holder;
    holder.zoom = c.zoom;
    holder.origin = c.origin;
    CGlyph g = Shape(holder, GLYPH_NONE);
    c.setUp(g);
    g.Draw(nullptr);
    QImage reference = Blank(holder.image);
    Dc dc(reference);
    c.expected(dc);
    EXPECT_EQ(holder.image, reference);
  }
}

TEST(GlyphDraw, XorDrawnTwiceRestoresTheImage) {
  // At 50 % a pen of 1 becomes the thinnest pen and at 400 % it is 4 wide, so thin and wide pens
  // both have to undo themselves exactly.
  for (float zoom : {50.0f, 100.0f, 200.0f, 400.0f}) {
    for (int width : {1, 3}) {
      for (int type : {GLYPH_LINE, GLYPH_RECT, GLYPH_APERTURE}) {
        SCOPED_TRACE(testing::Message() << "zoom " << zoom << " width " << width << " type " << type);
        ImageHolder holder;
        holder.zoom = zoom;
        holder.origin = {4, 6};
        Gradient(holder.image);
        // Taken before the first draw, as the state that the second draw must bring back.
        const QImage before = holder.image.copy();
        CGlyph g = Shape(holder, type);
        g.m_xor = true;
        g.m_penWidth = width;
        // Stored right to left and bottom to top, so the sorting of corners has to give the same
        // path both times.
        g.m_rect = CRect(30, 25, 12, 8);
        g.m_point = {25, 20};
        g.m_radius = 5;
        g.m_gap = 2;
        g.m_annulus = 3;
        // Every channel has at least one bit set, and XOR with a nonzero value changes whatever
        // pixel it hits.
        g.m_colour = RGB(255, 128, 1);
        g.Draw(nullptr);
        // Without this check, a glyph that drew nothing would pass the restore test below.
        EXPECT_NE(holder.image, before);
        g.Erase(nullptr);  // XOR: drawn again
        EXPECT_EQ(holder.image, before);
        // The redraw alone removed the shape, so the holder is not asked to repaint and the glyph
        // keeps its visible flag.
        EXPECT_TRUE(holder.redraws.empty());
        EXPECT_TRUE(g.m_visible);
      }
    }
  }
}

TEST(GlyphDraw, NothingIsDrawnWithoutHolderContextVisibilityOrType) {
  ImageHolder holder;
  const QImage before = holder.image.copy();
  CGlyph g = Shape(holder, GLYPH_RECT);
  g.m_rect = CRect(1, 1, 9, 9);
  holder.giveContext = false;
  g.Draw(nullptr);
  // The zoom is recorded only by a draw that takes place; with no context it keeps its initial 0.
  EXPECT_FLOAT_EQ(g.m_drawZoom, 0.0f);
  g.m_xor = true;
  g.Erase(nullptr);
  EXPECT_EQ(holder.image, before);
  holder.giveContext = true;
  g.m_visible = false;
  g.Draw(nullptr);
  g.m_visible = true;
  g.SetType(GLYPH_NONE);
  g.Draw(nullptr);
  g.SetType(GLYPH_RECT);
  g.m_holder = nullptr;
  g.Draw(nullptr);
  g.Erase(nullptr);
  EXPECT_EQ(holder.image, before);
  // In the later cases a context was on offer, so 0 shows that the glyph gives up before it asks
  // for one.
  EXPECT_EQ(holder.released, 0);
}

TEST(GlyphDraw, AGivenContextKeepsItsPensBrushAndRasterOperation) {
  ImageHolder holder;
  CGlyph g = Shape(holder, GLYPH_RECT);
  g.m_rect = CRect(10, 10, 20, 20);
  // XOR makes Draw change the raster operation as well, so there is something to put back.
  g.m_xor = true;
  Dc dc(holder.image);
  dc.SelectPen(1, RGB(0, 255, 0));
  dc.SelectSolidBrush(RGB(0, 0, 255));
  g.Draw(&dc);
  // SetROP2 returns the mode that was in force, so this call reads the restored state.
  EXPECT_EQ(dc.SetROP2(zylar::fw::R2_COPYPEN), zylar::fw::R2_COPYPEN);
  // A fresh rectangle reveals the selected tools: its edge takes the pen colour and its inside the
  // brush colour.
  dc.Rectangle(100, 100, 104, 104);
  EXPECT_EQ(dc.GetPixel(100, 100), RGB(0, 255, 0));
  EXPECT_EQ(dc.GetPixel(101, 101), RGB(0, 0, 255));
  EXPECT_EQ(holder.released, 0);  // the caller's context is not the holder's
}

TEST(GlyphErase, CopyModeShapesAskTheHolderToRepaintTheirBoundsWithoutThem) {
  struct Case {
    const char* name;
    float zoom;
    int type;
    CRect rect;
    bool outline;
    int penWidth;
    // The right and bottom values are exclusive, so they lie one past the last pixel the shape may
    // touch.
    CRect expected;
  };
  // The wide line, traced: its corners sort to (10, 5) and (40, 30), half of pen 6 is 3, so the
  // bounds run from 10 - 3 = 7 and 5 - 3 = 2 to 40 + 3 + 1 = 44 and 30 + 3 + 1 = 34.
  const Case cases[] = {
      // half the outline pen (3 / 2 = 1) and one more at the right and bottom
      {"outline at 100 %", 100.0f, GLYPH_RECT, CRect(10, 10, 20, 20), true, 1, CRect(9, 9, 22, 22)},
      // zoomed (20, 20, 40, 40), half of 6, moved by h = 1, one more
      {"outline at 200 %", 200.0f, GLYPH_RECT, CRect(10, 10, 20, 20), true, 1, CRect(18, 18, 45, 45)},
      {"no outline, half of 1 is 0", 100.0f, GLYPH_RECT, CRect(10, 10, 20, 20), false, 1, CRect(10, 10, 21, 21)},
      {"stored right to left", 100.0f, GLYPH_RECT, CRect(20, 20, 10, 10), true, 1, CRect(9, 9, 22, 22)},
      {"a wide line", 100.0f, GLYPH_LINE, CRect(40, 5, 10, 30), false, 6, CRect(7, 2, 44, 34)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageHolder holder;
    holder.zoom = c.zoom;
    CGlyph g = Shape(holder, c.type);
    g.m_rect = c.rect;
    g.m_outline = c.outline;
    g.m_penWidth = c.penWidth;
    holder.watched = &g;
    g.Erase(nullptr);
    ASSERT_EQ(holder.redraws.size(), 1u);
    EXPECT_EQ(holder.redraws[0], c.expected);
    // The glyph hides itself during the request. A holder that repaints at once and draws its
    // visible glyphs would otherwise put the shape straight back.
    EXPECT_EQ(holder.visibleWhileRedrawn, std::vector<bool>{false});
    EXPECT_TRUE(g.m_visible);
  }
  // An aperture repaints the square of its outer ring.
  ImageHolder holder;
  CGlyph a = Shape(holder, GLYPH_APERTURE);
  a.m_point = {50, 50};
  a.m_radius = 5;
  a.m_gap = 2;
  a.m_annulus = 3;
  a.Erase(nullptr);
  ASSERT_EQ(holder.redraws.size(), 1u);
  // The outer radius is 5 + 2 + 3 = 10, giving 40 to 60 around 50, plus one at the exclusive
  // edges.
  EXPECT_EQ(holder.redraws[0], CRect(40, 40, 61, 61));
  // Invisible or typeless shapes ask for nothing.
  CGlyph none = Shape(holder, GLYPH_NONE);
  none.Erase(nullptr);
  a.m_visible = false;
  a.Erase(nullptr);
  // Still the single request from the aperture above.
  EXPECT_EQ(holder.redraws.size(), 1u);
}

TEST(GlyphHitTest, BandCornersAndInterior) {
  ImageHolder holder;
  struct Case {
    CRect rect;
    int penWidth;
    int x, y;
    bool hit;
    int handle;
  };
  // Handle 0 is the edge, 1 to 4 are the corners and -1 means no hit. With pen 1 the band reaches
  // 3 pixels from the edge, so 23 still hits the bottom edge at 20 and 24 does not. Corners win
  // over edges: (14, 44) is 4 pixels from corner (10, 40) each way and gives 1, while (15, 44)
  // gives 0.
  const Case cases[] = {
      {CRect(10, 10, 20, 20), 1, 10, 12, true, 1},
      {CRect(10, 10, 20, 20), 1, 15, 10, true, 0},
      {CRect(10, 10, 20, 20), 1, 15, 15, false, -1},
      {CRect(10, 10, 20, 20), 1, 22, 19, true, 3},
      {CRect(10, 10, 20, 20), 1, 12, 21, true, 4},
      {CRect(10, 10, 20, 20), 1, 15, 23, true, 0},   // right at the tolerance
      {CRect(10, 10, 20, 20), 1, 15, 24, false, -1}, // beyond it
      {CRect(10, 10, 20, 20), 1, 6, 15, false, -1},
      {CRect(10, 10, 20, 20), 1, 7, 15, true, 0},
      // Pen width 10: tolerance 5, the corner zone 4 pixels each side.
      {CRect(10, 40, 60, 90), 10, 14, 44, true, 1},
      {CRect(10, 40, 60, 90), 10, 15, 44, true, 0},
      {CRect(10, 40, 60, 90), 10, 56, 86, true, 3},
      {CRect(10, 40, 60, 90), 10, 30, 55, false, -1},
      {CRect(10, 40, 60, 90), 10, 30, 46, false, -1},
      {CRect(10, 40, 60, 90), 10, 30, 45, true, 0},
      // Stored right to left: tested normalised, corners numbered as stored.
      {CRect(20, 10, 10, 20), 1, 20, 10, true, 1},
      {CRect(20, 10, 10, 20), 1, 10, 10, true, 2},
      {CRect(20, 10, 10, 20), 1, 11, 20, true, 3},
      {CRect(20, 10, 10, 20), 1, 15, 15, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << ", " << c.y << ") pen " << c.penWidth);
    CGlyph g = Shape(holder, GLYPH_RECT);
    g.m_rect = c.rect;
    g.m_penWidth = c.penWidth;
    // Starts as "no handle", so a miss passes whether HitTest writes -1 or leaves the value alone.
    int handle = -1;
    EXPECT_EQ(g.HitTest(c.x, c.y, &handle), c.hit);
    EXPECT_EQ(handle, c.handle);
  }
  CGlyph hidden = Shape(holder, GLYPH_RECT);
  hidden.m_rect = CRect(10, 10, 20, 20);
  hidden.m_visible = false;
  // The handle pointer may be null when the caller wants only the yes or no.
  EXPECT_FALSE(hidden.HitTest(10, 10, nullptr));
  CGlyph none = Shape(holder, GLYPH_NONE);
  none.m_rect = CRect(10, 10, 20, 20);
  EXPECT_FALSE(none.HitTest(10, 10, nullptr));
}

TEST(GlyphGeometry, MovesAnchorsHandlesAndReset) {
  CGlyph g;
  EXPECT_EQ(g.GetType(), GLYPH_NONE);
  EXPECT_TRUE(g.m_xorCapable);
  EXPECT_EQ(g.m_penWidth, 1);
  EXPECT_EQ(g.m_colour, kWhite);
  EXPECT_EQ(g.GetAnchor(), (CPoint{0, 0}));
  g.SetType(GLYPH_RECT);
  // Left lies right of right here: handles and anchor must follow the stored values and not a
  // sorted rectangle.
  g.m_rect = CRect(30, 20, 10, 40);
  EXPECT_EQ(g.GetAnchor(), (CPoint{30, 20}));
  EXPECT_EQ(g.GetHandlePoint(1), (CPoint{30, 20}));
  EXPECT_EQ(g.GetHandlePoint(2), (CPoint{10, 20}));
  EXPECT_EQ(g.GetHandlePoint(3), (CPoint{10, 40}));
  EXPECT_EQ(g.GetHandlePoint(4), (CPoint{30, 40}));
  // A rectangle has handles 1 to 4; other numbers give the origin.
  EXPECT_EQ(g.GetHandlePoint(5), (CPoint{0, 0}));
  g.MoveTo({50, 60}, 0);  // the whole rectangle, its size kept
  // The stored extent is -20 by 20, so the far corner lands at 50 - 20 = 30 and 60 + 20 = 80.
  EXPECT_EQ(g.m_rect, CRect(50, 60, 30, 80));
  g.MoveTo({1, 2}, 2);
  // A corner handle moves only the two sides that meet there: handle 2 sets right and top, handle
  // 4 below sets left and bottom.
  EXPECT_EQ(g.m_rect, CRect(50, 2, 1, 80));
  g.MoveTo({7, 8}, 4);
  EXPECT_EQ(g.m_rect, CRect(7, 2, 1, 8));
  g.MoveTo({9, 9}, 5);  // no such handle
  EXPECT_EQ(g.m_rect, CRect(7, 2, 1, 8));
  g.SetType(GLYPH_LINE);
  // A line has two ends, so its handle 2 is the right and bottom point, where a rectangle's handle
  // 2 is right and top.
  EXPECT_EQ(g.GetHandlePoint(2), (CPoint{1, 8}));
  EXPECT_EQ(g.GetHandlePoint(3), (CPoint{0, 0}));
  g.SetType(GLYPH_APERTURE);
  g.m_point = {11, 12};
  EXPECT_EQ(g.GetAnchor(), (CPoint{11, 12}));
  // Reset keeps holder, visibility, pickability, pen width and colour.
  ImageHolder holder;
  g.m_holder = &holder;
  g.m_visible = true;
  g.m_pickable = false;
  g.m_penWidth = 4;
  g.m_colour = RGB(1, 2, 3);
  g.m_xor = true;
  g.m_xorCapable = false;
  g.m_outline = true;
  // Every value is made nonzero first, so the zeros after Reset cannot be leftovers.
  g.m_radius = g.m_gap = g.m_annulus = g.m_tag = 5;
  g.Reset();
  EXPECT_EQ(g.GetType(), GLYPH_NONE);
  EXPECT_FALSE(g.m_xor);
  EXPECT_TRUE(g.m_xorCapable);
  EXPECT_FALSE(g.m_outline);
  EXPECT_EQ(g.m_rect, CRect());
  EXPECT_EQ(g.m_point, (CPoint{0, 0}));
  EXPECT_EQ(g.m_radius + g.m_gap + g.m_annulus + g.m_tag, 0);
  EXPECT_EQ(g.m_holder, &holder);
  EXPECT_TRUE(g.m_visible);
  EXPECT_FALSE(g.m_pickable);
  EXPECT_EQ(g.m_penWidth, 4);
  EXPECT_EQ(g.m_colour, RGB(1, 2, 3));
  // SetType turns this flag on again by itself, without a Reset.
  g.m_xorCapable = false;
  g.SetType(GLYPH_RECT);
  EXPECT_TRUE(g.m_xorCapable);
}

TEST(GlyphHalfPixel, AboutHalfAZoomedPixel) {
  // The values fit zoom / 200 cut to a whole number: 100 gives 0.5 and so 0, and 1600 gives 8.
  EXPECT_EQ(GlyphHalfPixel(100.0f), 0);
  EXPECT_EQ(GlyphHalfPixel(200.0f), 1);
  EXPECT_EQ(GlyphHalfPixel(400.0f), 2);
  EXPECT_EQ(GlyphHalfPixel(1600.0f), 8);
  EXPECT_EQ(GlyphHalfPixel(6.25f), 0);
  EXPECT_EQ(ScaleByZoom(7, 32.8125f), 2);    // 2.296875
  // Rounding down would give -3 here and shift points left of or above zero by one pixel against
  // those on the other side.
  EXPECT_EQ(ScaleByZoom(-7, 32.8125f), -2);  // toward zero
}

}  // namespace
