/*
 * Shows an image document in a scrolling, zoomable window and draws shapes over it. A zoom change
 * sets the zoom, computes the zoomed image size, places or resizes the frame, and then scrolls to
 * a point; drawing uses the scroll position and client rectangle cached along the way. Three
 * coordinate systems meet here: client pixels, zoomed pixels (client plus scroll position) and
 * image pixels (zoomed divided by the zoom factor). Depth counters keep placement and activation
 * from re-entering themselves, since both cause events that lead back here.
 */
#include "docview/ZylarView.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "app/AppIds.h"
#include "app/MainFrame.h"
#include "app/ZylarApp.h"
#include "docview/ScreenStretchSeam.h"
#include "docview/ZylarDoc.h"
#include "framework/ProfileValues.h"
#include "framework/WindowUtils.h"

namespace zf = zylar::fw;
namespace cmd = zylar::app::cmd;

namespace {

constexpr const char* kDefaultZoomValue = "VIEW_DefaultZoom";
constexpr float kZoomInLimit = 1600.0f;  // table level 6
constexpr float kZoomOutLimit = 25.0f;   // table level 0

// An upper limit below the lower one is raised to it, because std::clamp needs ordered limits: a
// value of 5 with limits 0 and -3 gives 0. ScrollToImagePoint depends on this.
int ClampInt(std::int64_t v, int lo, int hi) {
  return static_cast<int>(std::clamp<std::int64_t>(v, lo, std::max(lo, hi)));
}

}  // namespace

// The step count is computed from m_zoom, so m_zoom must stay declared before it in the class.
// Adding 0.5 rounds to the nearest step.
CZylarView::CZylarView()
    : m_zoom(zf::ReadProfileValueFloat(kDefaultZoomValue, kMinZoom, kMaxZoom, 100.0f)),
      m_zoom64(static_cast<int>(static_cast<double>(m_zoom) / 100.0 * kZoomSteps + 0.5)) {
  // The selection shape: no type, held by this view, not shown.
  auto* selection = new CGlyph;
  selection->m_holder = this;
  // Slot 0 belongs to the selection for the whole life of the view. Added shapes use the slots
  // from 1 up.
  m_shapes[0] = selection;
  m_aperture.SetType(GLYPH_APERTURE);
  m_aperture.m_holder = this;
  CMainFrame* frame = Frame();
  if (frame) {
    m_aperture.m_radius = frame->InnerRadius();
    m_aperture.m_annulus = frame->RingWidth();
    m_aperture.m_gap = frame->RingGap();
  }
  // Must follow the filling of slot 0, since it colours the selection shape. Without a main frame
  // the day colour is used.
  SetNightVision(frame ? frame->GetNightVisionMode() : 0);
  LoadCursors();
  BindCommands();
}

CZylarView::~CZylarView() {
  // The contexts draw on this view's surface, so they go before the rest of the view.
  m_contexts.clear();
  // The view owns the shapes in all slots, the selection included. The aperture is a plain member
  // and needs no delete.
  for (CGlyph*& shape : m_shapes) {
    delete shape;
    shape = nullptr;
  }
}

// Null when there is no document or it is of another class, so callers have to test the result.
CZylarDoc* CZylarView::GetDocument() const { return dynamic_cast<CZylarDoc*>(zf::CView::GetDocument()); }

CMainFrame* CZylarView::Frame() const { return GetMainFrame(); }

void CZylarView::BindCommands() {
  // NoPoint keeps the remembered centre in the middle instead of moving to a given image point.
  OnCommand(cmd::kZoomIn, [this] { ZoomStep(true, NoPoint.x, NoPoint.y); });
  OnCommand(cmd::kZoomOut, [this] { ZoomStep(false, NoPoint.x, NoPoint.y); });
  OnCommand(cmd::kZoomInButton, [this] { ZoomStep(true, NoPoint.x, NoPoint.y); });
  OnCommand(cmd::kZoomOutButton, [this] { ZoomStep(false, NoPoint.x, NoPoint.y); });
  OnUpdate(cmd::kZoomIn, [this](zf::CmdUI& ui) { ui.Enable(m_zoom < kZoomInLimit); });
  OnUpdate(cmd::kZoomOut, [this](zf::CmdUI& ui) { ui.Enable(m_zoom > kZoomOutLimit); });
  // A view not yet placed counts as fitted: the toggle turns fitting off.
  OnCommand(cmd::kFitToImage, [this] { ApplyFit(m_fitMode == kKeepSize); });
  OnUpdate(cmd::kFitToImage, [this](zf::CmdUI& ui) { ui.SetCheck(m_fitMode == kFitToImage ? 1 : 0); });
  OnCommand(cmd::kPageSetup, [this] { OnPageSetup(); });
  OnCommand(cmd::kPrint, [this] { OnPagePrint(); });
  OnCommand(cmd::kPrintPreview, [this] { OnPagePrintPreview(); });
}

// ---------------------------------------------------------------------------
// Zoom

void CZylarView::SetZoom(float percent) {
  // Rounded to a whole step first and turned back into percent, so both fields describe exactly
  // the same zoom.
  m_zoom64 = ZoomToZoom64(percent);
  m_zoom = static_cast<float>(m_zoom64 * 100.0 / kZoomSteps);
}

// Applies the current zoom to sizes, status, frame and scroll state. Mode 2 keeps the present fit
// mode, and a view not yet placed is treated as fitted.
void CZylarView::RefreshZoom(int mode) {
  if (mode == 2) mode = m_fitMode;
  if (mode == kNotPlaced) mode = kFitToImage;
  CZylarDoc* doc = GetDocument();
  // Without an image, or with a document of size 0 by 0, the previous zoomed size stays in use.
  if (doc && doc->image && !(doc->width == 0 && doc->height == 0)) {
    const zf::CPoint z = ImageToClientPoint({doc->width, doc->height});
    m_zoomedSize = {z.x, z.y};
  }
  if (m_zoomedSize.cx == 0 || m_zoomedSize.cy == 0) return;
  ReportStatus();
  if (CMainFrame* frame = Frame()) frame->UpdateStatusBar();
  // The first placement cascades and fits the frame, whatever was asked.
  if (m_fitMode == kNotPlaced) PlaceViewWithinMF(true, false, false);
  else if (mode == kKeepSize) PlaceViewWithinMF(false, false, true);
  else if (mode == kFitToImage) PlaceViewWithinMF(false, false, false);
  // Stored only after the placement, which has to see kNotPlaced to recognise the first one.
  m_fitMode = mode;
  // The placement may have changed both values, and drawing and erasing read these copies.
  m_scrollPos = GetScrollPosition();
  m_clientRect = GetClientRect();
  // A fitted frame has no area beside the image to clear, so the background is erased only in the
  // other modes.
  Invalidate(m_fitMode != kFitToImage);
}

void CZylarView::ZoomTo(float percent, int mode, int x, int y) {
  // The order is fixed: RefreshZoom needs the new zoom to compute the zoomed size, and the scroll
  // that follows is limited by that size.
  SetZoom(percent);
  RefreshZoom(mode);
  ScrollToImagePoint(x, y);
  if (CMainFrame* frame = Frame(); frame && frame->IsToolLocked()) {
    frame->UpdateToolbarButtons();
    frame->UpdateStatusBar();
  }
}

void CZylarView::ZoomStep(bool up, int x, int y) {
  const float level = zf::NextZoomStep(m_zoom, up);
  // The same level coming back means the end of the table is reached, which gives a beep instead
  // of a redraw.
  if (level != m_zoom) ZoomTo(level, 2, x, y);
  else zf::AlertBeep(-2);
}

void CZylarView::ApplyFit(bool on) { RefreshZoom(on ? kFitToImage : kKeepSize); }

// ---------------------------------------------------------------------------
// Scrolling

bool CZylarView::OnScroll(unsigned code, int pos, bool doScroll) {
  const zf::CPoint cur = GetScrollPosition();
  const zf::CSize page = GetPageSize(), line = GetLineSize();
  // Computed in 64 bits, because a position near the limit plus a line or page would overflow an
  // int. ClampInt brings the movement back into range at the end.
  auto target = [pos](unsigned c, std::int64_t now, int lineSize, int pageSize) -> std::int64_t {
    switch (c) {
      case zf::SB_LINEUP: return now - lineSize;
      case zf::SB_LINEDOWN: return now + lineSize;
      case zf::SB_PAGEUP: return now - pageSize / 2;  // half a page, not a whole one
      case zf::SB_PAGEDOWN: return now + pageSize / 2;
      // The position passed in is used only while the thumb is dragged; the other codes work from
      // the current position.
      case zf::SB_THUMBTRACK: return pos;
      case zf::SB_TOP: return 0;
      case zf::SB_BOTTOM: return INT32_MAX;
      default: return now;  // thumb position, end of scroll, no request
    }
  };
  // The low byte of code is the horizontal request and the next byte the vertical one.
  std::int64_t x = target(code & 0xFF, cur.x, line.cx, page.cx);
  // Vertical codes from SB_ENDSCROLL up leave the position alone.
  std::int64_t y = ((code >> 8) & 0xFF) >= zf::SB_ENDSCROLL ? cur.y : target((code >> 8) & 0xFF, cur.y, line.cy, page.cy);
  // Every image pixel starts on a whole block of zoomed pixels.
  if (m_zoom > 100.0f) {
    // Whole factors only: 400% gives blocks of 4, so a target of 1023 becomes 1020, and 250% gives
    // blocks of 2.
    const auto k = static_cast<std::int64_t>(m_zoom / 100.0f);
    x = FloorToMultiple(x, k);
    y = FloorToMultiple(y, k);
  }
  return OnScrollBy({ClampInt(x - cur.x, INT32_MIN, INT32_MAX), ClampInt(y - cur.y, INT32_MIN, INT32_MAX)}, doScroll);
}

bool CZylarView::OnScrollBy(zf::CSize delta, bool doScroll) {
  const bool moved = CScrollView::OnScrollBy(delta, doScroll);
  // Refreshed only after a real move. With doScroll false the base class is merely asked whether a
  // move is possible.
  if (moved && doScroll) m_scrollPos = GetScrollPosition();
  return moved;
}

// Has two behaviours: NoPoint centres the remembered point, while a real point goes to the top
// left corner of the window.
void CZylarView::ScrollToImagePoint(int x, int y) {
  const zf::CSize total = GetTotalSize(), client = GetClientSize();
  const zf::CSize visible{std::min(total.cx, client.cx), std::min(total.cy, client.cy)};
  std::int64_t tx, ty;
  const bool noPoint = x == NoPoint.x && y == NoPoint.y;
  if (noPoint) {
    const zf::CPoint c = ImageToClientXY(m_centre.x, m_centre.y);
    // At 200% a centre of 100 lies at 200; with 150 visible pixels the target is 125, which the
    // block rule below lowers to 124.
    tx = static_cast<std::int64_t>(c.x) - visible.cx / 2;
    ty = static_cast<std::int64_t>(c.y) - visible.cy / 2;
    if (m_zoom > 100.0f) {
      const auto k = static_cast<std::int64_t>(m_zoom / 100.0f);
      tx = FloorToMultiple(tx, k);
      ty = FloorToMultiple(ty, k);
    }
  } else {
    const zf::CPoint c = ImageToClientXY(x, y);
    tx = c.x;
    ty = c.y;
  }
  // The furthest position is the zoomed size less the visible part. An image that fits completely
  // therefore stays at 0.
  ScrollToDevicePoint({ClampInt(tx, 0, m_zoomedSize.cx - visible.cx), ClampInt(ty, 0, m_zoomedSize.cy - visible.cy)});
  // After centring, the stored centre is left alone, so rounding here does not feed back into it.
  if (!noPoint) RememberCentre();
}

void CZylarView::ScrollToDevicePoint(zf::CPoint pt) {
  ScrollToPosition(pt);
  m_scrollPos = GetScrollPosition();
}

void CZylarView::RememberCentre() {
  const zf::CSize total = GetTotalSize(), client = GetClientSize();
  const zf::CPoint scroll = GetScrollPosition();
  // An image smaller than the window is measured by its own size, so its middle counts and not
  // that of the window. The scroll position is added because ClientToImagePoint expects zoomed
  // coordinates.
  const zf::CPoint c =
      ClientToImagePoint(std::min(total.cx, client.cx) / 2 + scroll.x, std::min(total.cy, client.cy) / 2 + scroll.y);
  const CZylarDoc* doc = GetDocument();
  const int w = doc ? doc->width : 0, h = doc ? doc->height : 0;
  m_centre = {std::clamp(c.x, 0, std::max(0, w)), std::clamp(c.y, 0, std::max(0, h))};
}

void CZylarView::UpdateScrollSizes() {
  const zf::CSize client = GetClientSize();
  // The page is never larger than the image. A line is a sixteenth of it: 800 visible pixels
  // scroll by 50.
  const zf::CSize page{std::min(client.cx, m_zoomedSize.cx), std::min(client.cy, m_zoomedSize.cy)};
  SetScrollSizes(zf::MM_TEXT, m_zoomedSize, page, {page.cx / 16, page.cy / 16});
}

// ---------------------------------------------------------------------------
// Coordinates

zf::CPoint CZylarView::ClientToZoomed(int x, int y) const {
  const zf::CPoint s = GetScrollPosition();
  // Added in 64 bits and limited, so extreme coordinates cannot overflow.
  return {ClampInt(static_cast<std::int64_t>(x) + s.x, INT32_MIN, INT32_MAX),
          ClampInt(static_cast<std::int64_t>(y) + s.y, INT32_MIN, INT32_MAX)};
}

zf::CPoint CZylarView::ClientToImagePoint(int x, int y) const {
  // Takes zoomed coordinates, with the scroll position already added, in spite of its name;
  // ClientToImage does both steps. A zoom of 0 counts as 100% to avoid dividing by it.
  const double f = m_zoom != 0.0f ? m_zoom / 100.0 : 1.0;
  return {ClampInt(static_cast<std::int64_t>(x / f), INT32_MIN, INT32_MAX),
          ClampInt(static_cast<std::int64_t>(y / f), INT32_MIN, INT32_MAX)};
}

zf::CPoint CZylarView::ClientToImage(int x, int y, bool* inside) const {
  const zf::CPoint z = ClientToZoomed(x, y);
  const zf::CPoint p = ClientToImagePoint(z.x, z.y);
  const CZylarDoc* doc = GetDocument();
  const int w = doc ? doc->width : 0, h = doc ? doc->height : 0;
  // Limited to the last pixel: in an image 100 wide, 120 becomes 99. Without a document the result
  // is (0, 0).
  const zf::CPoint c{std::clamp(p.x, 0, std::max(0, w - 1)), std::clamp(p.y, 0, std::max(0, h - 1))};
  // The point was inside exactly when the limiting changed nothing.
  if (inside) *inside = c == p;
  return c;
}

// ---------------------------------------------------------------------------
// Drawing

zf::DibView DocumentDisplayBitmap(const CZylarDoc* doc) {
  // The result borrows the document's memory and must not outlive it. Anything missing gives an
  // empty view, which DrawImage rejects.
  zf::DibView v;
  if (!doc || !doc->image || !doc->displayBits || !doc->displayInfo) return v;
  const BitmapInfoHeader& h = doc->displayInfo->bmiHeader;
  v.width = h.biWidth;
  // A bitmap stored from the top down has a negative height, which is why users of this value take
  // its absolute value.
  v.height = h.biHeight;
  v.bitCount = h.biBitCount;
  v.bits = doc->displayBits;
  if (v.bitCount == 8) {
    v.palette = reinterpret_cast<const std::uint32_t*>(doc->displayInfo->bmiColors.colors);
    // In a bitmap header 0 colours used means the full 256, and a count out of range is treated
    // the same way.
    v.paletteSize = h.biClrUsed > 0 && h.biClrUsed <= 256 ? static_cast<int>(h.biClrUsed) : 256;
  }
  // Rows the document's byte count does not cover are never read.
  if (doc->displayBytes > 0 &&
      static_cast<std::int64_t>(v.Stride()) * std::abs(static_cast<std::int64_t>(v.height)) > doc->displayBytes)
    return zf::DibView{};
  return v;
}

const std::array<std::uint32_t, 64>* ScreenPalette() {
  CZylarApp* app = GetApp();
  // Null means no palette mapping is needed, as on any display with more than 8 bits per pixel.
  if (!app || zf::GetDisplayBitsPerPixel() > 8) return nullptr;
  CMainFrame* frame = GetMainFrame();
  return frame && frame->GetNightVisionMode() != 0 ? &app->RedPalette() : &app->GreyPalette();
}

zf::DibView CZylarView::DisplayBitmap() const { return DocumentDisplayBitmap(GetDocument()); }

const std::array<std::uint32_t, 64>* CZylarView::RealisedPalette() const { return ScreenPalette(); }

// Draws the visible part of the image, or only what falls into rect, which is in zoomed
// coordinates. Without a dc it gets one and releases it at the end.
void CZylarView::DrawImage(zf::Dc* dc, const zf::CRect* rect) {
  zf::DibView dib = DisplayBitmap();
  if (!dib.Valid() || m_zoomedSize.cx == 0 || m_zoomedSize.cy == 0 || m_zoom <= 0.0f) return;
  // The palette as values (the bitmap's is a record of bytes).
  std::array<std::uint32_t, 256> palette{};
  if (dib.bitCount == 8) {
    // Entries past the palette's size stay 0. The copy is local, so the pointer set below holds
    // only during this call.
    std::memcpy(palette.data(), dib.palette, static_cast<std::size_t>(dib.paletteSize) * sizeof(std::uint32_t));
    dib.palette = palette.data();
  }
  ImageBlit b;
  // False means that nothing of the image falls into the area, so there is nothing to draw.
  if (!ComputeImageBlit(m_zoom, m_zoom64, m_scrollPos, m_clientRect, rect, dib.width, std::abs(dib.height), &b)) return;
  zf::Dc* target = dc ? dc : GetDC();
  if (!target) return;
  target->StretchDIBits(b.dx, b.dy, b.dw, b.dh, b.sx, b.sy, b.sw, b.sh, dib);
  // A palette display shows the realised palette's colours.
  if (const auto* realised = RealisedPalette()) {
    zf::CRect drawn(b.dx, b.dy, b.dx + b.dw, b.dy + b.dh);
    if (rect) {
      // Turned into client pixels with one extra at the right and bottom, like the clip in
      // RedrawRect: 10 to 20 at scroll position 4 becomes 6 to 17.
      const zf::CRect r(rect->left - m_scrollPos.x, rect->top - m_scrollPos.y, rect->right - m_scrollPos.x + 1,
                        rect->bottom - m_scrollPos.y + 1);
      drawn = zf::CRect::FromQRect(drawn.ToQRect() & r.ToQRect());
    }
    // Changes pixels already on the surface, so it must follow the stretch. The narrower rectangle
    // keeps it off pixels outside the area being redrawn.
    MapToPalette(Surface().Image(), drawn, *realised);
  }
  if (!dc) ReleaseDC(target);
}

void CZylarView::DrawGlyphs(zf::Dc* dc) {
  if (m_zoomedSize.cx == 0 || m_zoomedSize.cy == 0) return;
  zf::Dc* target = dc ? dc : GetDC();
  if (!target) return;
  int drawn = 0;
  for (CGlyph* shape : m_shapes) {
    if (!shape) continue;
    shape->Draw(target);
    // The extra 1 stands for the selection in slot 0: with three added shapes the loop ends after
    // the fourth drawing, without looking at the empty slots behind.
    if (++drawn >= m_shapeCount + 1) break;
  }
  if (!dc) ReleaseDC(target);
}

void CZylarView::OnPaint() {
  // Each paint records the centre that is on show, so the next zoom step without a point keeps
  // that spot in the middle.
  RememberCentre();
  CScrollView::OnPaint();
}

void CZylarView::OnDraw(zf::Dc& dc) {
  if (zf::GetDisplayBitsPerPixel() <= 8)
    if (CZylarApp* app = GetApp()) app->Set256ColorSeen(true);
  // The image goes first, since it would cover the shapes.
  DrawImage(&dc, nullptr);
  DrawGlyphs(&dc);
  ValidateRect();
  // The Screen Stretch window's next quick-stretch step may go.
  if (CMainFrame* frame = Frame())
    if (auto* stretch = dynamic_cast<ScreenStretchSeam*>(frame->ScreenStretchWindow())) stretch->ClearPaintPending();
}

bool CZylarView::OnEraseBkgnd(zf::Dc& dc) {
  // The area beside and below the image shows the workspace colour.
  QColor workspace = palette().color(QPalette::Dark);
  if (QMdiSubWindow* frame = GetParentFrame())
    if (QMdiArea* area = frame->mdiArea()) workspace = area->background().color();
  const zf::COLORREF colour = zf::ColorRefFromColor(workspace);
  const zf::CRect c = GetClientRect();
  // A client width of 800 with 500 zoomed pixels at scroll 0 gives 500, so the strip from 500 to
  // 800 is filled. The image area itself is left to DrawImage, which avoids flicker.
  const int imageRight = std::clamp(m_zoomedSize.cx - m_scrollPos.x, 0, c.right);
  const int imageBottom = std::clamp(m_zoomedSize.cy - m_scrollPos.y, 0, c.bottom);
  if (imageRight < c.right) dc.FillSolidRect(zf::CRect(imageRight, 0, c.right, c.bottom), colour);
  // Ends at the image's right edge, because the strip beside the image already reaches the bottom.
  if (imageBottom < c.bottom) dc.FillSolidRect(zf::CRect(0, imageBottom, imageRight, c.bottom), colour);
  return true;
}

void CZylarView::OnUpdate(zf::CView* sender, long hint, void* object) {
  ReportStatus();
  CScrollView::OnUpdate(sender, hint, object);
}

void CZylarView::OnInitialUpdate() {
  CMainFrame* frame = Frame();
  CZylarView* source = frame && frame->NewWindowSourceView() ? frame->NewWindowSourceView()->ZylarView() : nullptr;
  if (source && source != this) {
    // A new window of a document starts as the window it was made from.
    m_zoom = source->m_zoom;
    m_zoom64 = source->m_zoom64;
    m_centre = source->m_centre;
    RefreshZoom(source->m_fitMode);
    ScrollToImagePoint(NoPoint.x, NoPoint.y);
  } else {
    // No source window, or this view itself: the frame is fitted to the image at the default zoom.
    RefreshZoom(kFitToImage);
  }
}

void CZylarView::ReportStatus() {
  if (CMainFrame* frame = Frame()) frame->SetStatusImageInfo(GetDocument(), m_zoom);
}

// ---------------------------------------------------------------------------
// Shapes

CGlyph* CZylarView::AddGlyph() {
  // Slot 0 is taken by the selection, so one shape less than the number of slots can be added.
  // When all are in use the caller gets null.
  if (m_shapeCount >= kShapeSlots - 1) return nullptr;
  for (int slot = 1; slot < kShapeSlots; ++slot) {
    if (m_shapes[static_cast<std::size_t>(slot)]) continue;
    auto* shape = new CGlyph;
    ++m_shapeCount;
    shape->Reset();
    // The view keeps ownership; callers give a shape back through RemoveGlyph and must not delete
    // it.
    shape->m_holder = this;
    m_shapes[static_cast<std::size_t>(slot)] = shape;
    return shape;
  }
  return nullptr;
}

void CZylarView::RemoveGlyph(CGlyph* shape) {
  if (!shape) return;
  // Stops before slot 0, so the selection cannot be removed this way. A pointer that is not in the
  // table is ignored; one that is found is deleted and must not be used again.
  for (int slot = kShapeSlots - 1; slot >= 1; --slot) {
    CGlyph*& s = m_shapes[static_cast<std::size_t>(slot)];
    if (s != shape) continue;
    delete s;
    s = nullptr;
    --m_shapeCount;
    return;
  }
}

void CZylarView::SetNightVision(int mode) {
  // Only the selection changes colour: red for any night vision mode other than 0, white
  // otherwise.
  if (CGlyph* selection = m_shapes[0]) selection->m_colour = mode != 0 ? zf::RGB(255, 0, 0) : zf::RGB(255, 255, 255);
}

void CZylarView::RestartSelection(int x, int y) {
  CGlyph* s = m_shapes[0];
  if (!s) return;
  s->m_visible = true;
  s->m_xor = true;
  s->m_outline = false;
  // No type yet and an empty rectangle at the given point. ValidateSelection passes over such a
  // selection.
  s->SetType(GLYPH_NONE);
  s->m_rect = zf::CRect(x, y, x, y);
}

void CZylarView::ValidateSelection() {
  const CGlyph* s = m_shapes[0];
  if (!s || s->GetType() == GLYPH_NONE) return;
  const CZylarDoc* doc = GetDocument();
  // Without a document the image rectangle is empty, so any typed selection is restarted.
  const zf::CRect image(0, 0, doc ? doc->width : 0, doc ? doc->height : 0);
  if (!image.PtInRect({s->m_rect.left, s->m_rect.top}) || !image.PtInRect({s->m_rect.right, s->m_rect.bottom}))
    RestartSelection(0, 0);
}

bool CZylarView::RemoveLineShape(int tag) {
  for (int slot = 1; slot < kShapeSlots; ++slot) {
    CGlyph* s = m_shapes[static_cast<std::size_t>(slot)];
    if (s && s->GetType() == GLYPH_LINE && s->m_tag == tag) {
      // One line at most goes per call. The result says whether one was found, so a caller can
      // repeat the call to remove several with the same tag.
      RemoveGlyph(s);
      return true;
    }
  }
  return false;
}

// ---------------------------------------------------------------------------
// The shape holder

zf::CRect CZylarView::GetClipRect() { return zf::CRect(0, 0, m_zoomedSize.cx, m_zoomedSize.cy); }

// Repairs one part of the view, given in zoomed coordinates, by drawing the image and then all
// shapes through a clip. An empty rectangle does nothing.
void CZylarView::RedrawRect(zf::Dc* dc, zf::CRect rect) {
  if (rect.IsRectEmpty()) return;
  zf::Dc* target = dc ? dc : GetDC();
  if (!target) return;
  // The clip must not stay on a dc that belongs to the caller, so the state is saved here and
  // restored after drawing.
  const int saved = target->SaveDC();
  // In client pixels, one more at the right and bottom.
  target->SetClipRect(zf::CRect(rect.left - m_scrollPos.x, rect.top - m_scrollPos.y, rect.right - m_scrollPos.x + 1,
                                rect.bottom - m_scrollPos.y + 1));
  // The dc is passed on, so both calls draw under this clip instead of fetching their own context.
  DrawImage(target, &rect);
  DrawGlyphs(target);
  target->RestoreDC(saved);
  if (!dc) ReleaseDC(target);
}

zf::CRect CZylarView::ImageToClientRect(zf::CRect r) { return ScaleRectByZoom(r, m_zoom); }

zf::CPoint CZylarView::ImageToClientPoint(zf::CPoint p) { return ScalePointByZoom(p.x, p.y, m_zoom); }

zf::CPoint CZylarView::ImageToClientPointF(float x, float y) { return ScaleFloatPointByZoom(x, y, m_zoom); }

zf::CPoint CZylarView::ImageToClientXY(int x, int y) { return ImageToClientPoint({x, y}); }

int CZylarView::ImageToClientLength(int length) { return ScaleByZoom(length, m_zoom); }

zf::Dc* CZylarView::GetDC() {
  // No surface image yet means nothing to draw on, so callers must accept null.
  if (Surface().Image().isNull()) return nullptr;
  // Each context is its own allocation, so pointers handed out earlier stay good when the list
  // grows. Every successful GetDC needs its ReleaseDC, or the context stays until the view is
  // destroyed.
  m_contexts.push_back(std::make_unique<zf::Dc>(Surface()));
  return m_contexts.back().get();
}

void CZylarView::ReleaseDC(zf::Dc* dc) {
  auto it = std::find_if(m_contexts.begin(), m_contexts.end(), [dc](const auto& c) { return c.get() == dc; });
  // A pointer this view did not hand out is ignored.
  if (it != m_contexts.end()) m_contexts.erase(it);
}

// ---------------------------------------------------------------------------
// Activation

void CZylarView::OnActivateView(bool activate, CZylarView* activated, CZylarView* deactivated) {
  CMainFrame* frame = Frame();
  // While the main frame is closing, activation events are dropped. ActivateView does not make
  // this test.
  if (frame && frame->IsClosing()) return;
  DoActivateViewOnce(activate, activated, deactivated);
}

void CZylarView::ActivateView(bool on) {
  if (on) DoActivateViewOnce(true, this, nullptr);
  else DoActivateViewOnce(false, nullptr, this);
}

void CZylarView::DoActivateViewOnce(bool activate, CZylarView* activated, CZylarView* deactivated) {
  CMainFrame* frame = Frame();
  if (!frame) return;
  // A nested activation (one that an activation caused) does nothing.
  const int before = frame->viewActivationDepth++;
  if (before == 0) DoActivateView(activate, activated, deactivated);
  // Lowered for nested calls too, so the count returns to 0. It is kept in the main frame and so
  // covers all views together.
  --frame->viewActivationDepth;
}

// Call it through DoActivateViewOnce, which has checked the main frame that is used here without a
// test.
void CZylarView::DoActivateView(bool activate, CZylarView* activated, CZylarView* deactivated) {
  CMainFrame* frame = Frame();
  CZylarView* active = frame->GetActiveViewNow();
  CZylarView* registered = nullptr;
  if (activate) {
    if (active == this || frame->IsPreventViewActivation()) return;
    // The former view loses its system menu before this one gets it, while the frame still knows
    // which view that was.
    if (active) SetFrameSysMenu(active, false);
    SetFrameSysMenu(this, true);
    SetNightVision(frame->GetNightVisionMode());
    // Runs before SetActiveViewNow, while the main frame still has the former view registered.
    NotifyActiveDocument(GetDocument(), this);
    if (ToolDialog* dialog = frame->RegisteredToolDialog()) {
      ViewToolEvent event;
      event.type = ViewToolEvent::kViewSwitch;
      event.document = GetDocument();
      event.view = this;
      dialog->OnViewEvent(event);
    }
    ReportStatus();
    registered = this;
  } else {
    // Only the registered view may sign off. A late deactivation from a view that was already
    // replaced would otherwise wipe the new view's status values.
    if (activated == deactivated || !active || active != this) return;
    NotifyActiveDocument(nullptr, nullptr);
    frame->ClearStatusPaneValues(false);
  }
  frame->UpdateStatusBar();
  // On deactivation registered is still null, so the main frame is left with no active view.
  frame->SetActiveViewNow(registered);
  frame->activePreview = nullptr;
  frame->previousPreview = nullptr;
}

bool CZylarView::NotifyActiveDocument(CZylarDoc* doc, CZylarView*) {
  CMainFrame* frame = Frame();
  if (!frame) return false;
  // Moving between two windows of one document leaves the stretch and header windows as they are.
  // A null document is always passed on, which detaches them.
  if (doc && frame->GetActiveDocumentNow() == doc) return false;
  if (auto* stretch = dynamic_cast<ScreenStretchSeam*>(frame->ScreenStretchWindow())) stretch->SetDocument(doc, false);
  if (auto* header = dynamic_cast<FitsHeaderSeam*>(frame->FitsHeaderWindow())) header->SetDocument(doc);
  return true;
}

void CZylarView::SetFrameSysMenu(CZylarView* view, bool on) {
  QMdiSubWindow* frame = view ? view->GetParentFrame() : nullptr;
  if (!frame) return;
  Qt::WindowFlags flags = frame->windowFlags();
  flags.setFlag(Qt::WindowSystemMenuHint, on);
  // Without re-creating the sub-window: only its title bar changes.
  frame->overrideWindowFlags(flags);
  frame->update();
}

// ---------------------------------------------------------------------------
// Placement

void CZylarView::PlaceViewWithinMF(bool offset, bool, bool fixedSize) {
  ++m_placeDepth;
  // Sizing the frame raises size events that could ask for another placement. Only the outermost
  // call does the work, and OnSize reads the same counter.
  if (m_placeDepth == 1) DoPlaceViewWithinMF(offset, fixedSize);
  --m_placeDepth;
}

void CZylarView::PlaceViewWithOffset(bool fixedSize) { PlaceViewWithinMF(true, false, fixedSize); }

void CZylarView::DoPlaceViewWithinMF(bool offset, bool fixedSize) {
  // Brings the scroll range up to the new zoomed size first, since the size loop below looks at
  // the client area left by the bars.
  UpdateScrollSizes();
  CMainFrame* main = Frame();
  QMdiSubWindow* frame = GetParentFrame();
  if (main && frame && !main->isVisible()) {
    // Files of the command line open before the main window shows, when its
    // MDI area has no size yet: the placement waits for the view's showing.
    m_placementPending = true;
    // Several requests may arrive while waiting: a wish for the cascade sticks once made, while
    // the last fixed-size wish wins.
    m_pendingOffset = m_pendingOffset || offset;
    m_pendingFixedSize = fixedSize;
  } else if (main && frame) {
    // A maximized or minimized frame has to be normal before it can take a size of its own. This
    // applies with a fixed size too.
    if (frame->isMaximized() || frame->isMinimized()) frame->showNormal();
    const zf::CRect area = main->GetClientRectMainframe(true);
    const zf::CRect mdi(0, 0, area.Width(), area.Height());
    zf::CPoint lt, rb;
    if (!fixedSize) {
      // The frame's own borders as the style draws them, plus the bars
      // asked for: the client area becomes the zoomed image where it fits.
      const zf::CSize bars = zf::GetScrollBarSize();
      bool v = false, h = false;
      // The first pass sizes without bars; if the client area comes out too small, room for one
      // bar is added and the frame is measured again. Each flag can turn on only once, so three
      // passes are enough.
      for (int pass = 0; pass < 3; ++pass) {
        zf::MeasureFrameBorders(this, v, h, &lt, &rb);
        // The image size is the goal, but the frame with its borders may not exceed the MDI area.
        const int cx = std::min(mdi.Width() - lt.x - rb.x, m_zoomedSize.cx);
        const int cy = std::min(mdi.Height() - lt.y - rb.y, m_zoomedSize.cy);
        zf::SizeFrameToClient(this, cx + (v ? bars.cx : 0), cy + (h ? bars.cy : 0), INT_MAX, INT_MAX);
        UpdateBars();
        const zf::CSize client = GetClientSize();
        if (client.cx < m_zoomedSize.cx && !v) {
          v = true;
          continue;
        }
        if (client.cy < m_zoomedSize.cy && !h) {
          h = true;
          continue;
        }
        break;
      }
    }
    zf::CRect r = zf::CRect::FromQRect(frame->geometry());
    bool moved = false;
    zf::CPoint& cascade = main->CascadeOrigin();
    if (offset) {
      // Put at the cascade origin first; the tests below then show whether it fits there.
      r.OffsetRect(cascade.x - r.left, cascade.y - r.top);
      moved = true;
    }
    if (!fixedSize) {
      const zf::CPoint before{r.left, r.top};
      if (r.left < 0) r.OffsetRect(-r.left, 0);
      if (r.top < 0) r.OffsetRect(0, -r.top);
      // A right edge at 1050 in an area 1000 wide shifts the frame 50 to the left.
      if (r.right > mdi.right) r.OffsetRect(mdi.right - r.right, 0);
      if (r.bottom > mdi.bottom) r.OffsetRect(0, mdi.bottom - r.bottom);
      if (r.left != before.x || r.top != before.y) moved = true;
    }
    if (offset) {
      // A frame that had to be moved back inside restarts the cascade at
      // that edge; the next one goes down and right by a caption.
      if (r.left != cascade.x) {
        // With the cascade at 300 and a frame 800 wide in an area of 1000, the frame was pushed
        // back to 200. That differs from 300, so both frame and cascade go to 0. Each axis
        // restarts on its own.
        r.OffsetRect(-r.left, 0);
        cascade.x = 0;
      }
      if (r.top != cascade.y) {
        r.OffsetRect(0, -r.top);
        cascade.y = 0;
      }
      zf::MeasureFrameBorders(this, false, false, &lt, &rb);
      // The top border height serves for both directions, so the frames step down a diagonal: a
      // height of 30 gives a step of 27.
      cascade.x += lt.y - 3;
      cascade.y += lt.y - 3;
    }
    // A refit without an offset that stayed inside the area leaves the frame where the user put
    // it.
    if (moved) frame->move(r.left, r.top);
  }
  // Needed a second time, because the loop changed the client area and with it the page and line
  // sizes.
  UpdateScrollSizes();
  // What the size loop changed is the view's own doing, not the user's.
  m_sizeSeen = size();
  m_scrollPos = GetScrollPosition();
  m_clientRect = GetClientRect();
}

void CZylarView::showEvent(QShowEvent* event) {
  CScrollView::showEvent(event);
  CMainFrame* main = Frame();
  if (!m_placementPending || !main || !main->isVisible()) return;
  // Cleared before placing, so a show event raised by the placement does not start another one.
  m_placementPending = false;
  // The offset wish is used up here, so it does not carry over into a later waiting placement.
  PlaceViewWithinMF(std::exchange(m_pendingOffset, false), false, m_pendingFixedSize);
  Invalidate(m_fitMode != kFitToImage);
}

void CZylarView::OnSize(int, int) {
  // The placement records the size it produced, so size events that report this same size end
  // here.
  if (size() == m_sizeSeen) return;
  m_sizeSeen = size();
  // The drawing always follows the new client area (also while the main
  // frame arranges its windows, which leaves the fit mode alone).
  if (ScrollSizesSet() && m_placeDepth == 0) UpdateScrollSizes();
  m_scrollPos = GetScrollPosition();
  m_clientRect = GetClientRect();
  CMainFrame* frame = Frame();
  // Only a shown window is resized by the user (a hidden one gets the sizes
  // Qt held back at its showing).
  if (!ScrollSizesSet() || m_placeDepth > 0 || (frame && frame->IsArranging()) || !isVisible()) return;
  // The user resized the window: it keeps its size from now on.
  RememberCentre();
  // Takes the view out of fit mode. With a kept size, the placement only works out the scroll data
  // again and leaves the frame's size alone.
  RefreshZoom(kKeepSize);
}

void CZylarView::EnableOtherViewFrames(bool enable, CZylarView* exceptView) {
  if (CMainFrame* frame = Frame()) frame->EnableOtherViewFrames(enable, exceptView);
}
