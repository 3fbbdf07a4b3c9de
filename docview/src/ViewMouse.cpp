// The image view's mouse tools, modes, keys and the events it sends to the
// registered processing dialog.

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cfloat>
#include <cstdint>

#include "app/AppIds.h"
#include "app/CameraBinding.h"
#include "app/MainFrame.h"
#include "docview/ScreenStretchSeam.h"
#include "docview/ViewCursors.h"
#include "docview/ZylarDoc.h"
#include "docview/ZylarView.h"
#include "framework/WindowUtils.h"
#include "shell/ErrorReport.h"

namespace zf = zylar::fw;

namespace {

constexpr const char* kMoveShapeText = "Click and drag to move shape";
constexpr const char* kResizeShapeText = "Click and drag to resize shape";

// v limited to lo..hi; lo wins when the range is empty (a shape wider than
// the image stays at its left edge).
int Limit(int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); }

// Qt lists in buttons() the buttons still held after the event, so a left release comes through
// without kMkLButton. Of the handlers here, OnLButtonDown alone reads the flags, to choose between
// stretch, pan and click.
unsigned FlagsOf(const QMouseEvent* event) {
  unsigned flags = 0;
  if (event->buttons() & Qt::LeftButton) flags |= CZylarView::kMkLButton;
  if (event->modifiers() & Qt::ShiftModifier) flags |= CZylarView::kMkShift;
  if (event->modifiers() & Qt::ControlModifier) flags |= CZylarView::kMkControl;
  return flags;
}

}  // namespace

// ---------------------------------------------------------------------------
// Cursors

void CZylarView::LoadCursors() {
  m_cursorPan = LoadViewCursorThroughLoader(kCursorPan);
  m_cursorCross = LoadViewCursorThroughLoader(kCursorCross);
  m_cursorMove = LoadViewCursorThroughLoader(kCursorMove);
  m_cursorGrab = LoadViewCursorThroughLoader(kCursorGrab);
  m_cursorArrow = QCursor(Qt::ArrowCursor);
  m_cursorStretch = QCursor(Qt::SizeAllCursor);
  // A cursor that fails to load stays empty and is reported here; loading goes on, and the
  // remaining setup still runs.
  for (const auto* c : {&m_cursorPan, &m_cursorCross, &m_cursorMove, &m_cursorGrab}) CheckOrBeep(c->has_value());
  // m_cursor points at one of this view's cursor members and is the resting cursor, the one to go
  // back to when a gesture or hover ends. Cursors shown during a gesture do not change it.
  m_cursor = CursorOf(m_cursorArrow);
  // Without tracking, Qt delivers moves only while a button is held, and the hover branch of
  // OnMouseMove would not run.
  setMouseTracking(true);
  setFocusPolicy(Qt::StrongFocus);
}

void CZylarView::ShowCursor(const QCursor* cursor) { zf::SetCursorOrBeep(this, cursor); }

// ---------------------------------------------------------------------------
// Modes

void CZylarView::SetCrosshairCursor(bool on, bool apply) {
  // While a gesture or hover has the modes switched off, a request is written into the value that
  // will be restored at its end. The order matters: a shape drag also has m_buttonDown set, so it
  // must be tested before the plain click.
  if (m_quickStretch || m_panning) m_gestureCrosshair = on;
  else if (m_shapeDrag) m_hoverCrosshair = on;
  // A plain gesture leaves the modes alone; the request waits for its end
  // so that the gesture's own cursor is not replaced under it.
  else if (m_buttonDown) m_clickCrosshair = on;
  else if (m_hoverShape) m_hoverCrosshair = on;
  else ApplyCrosshairCursor(on, apply);
}

void CZylarView::SetPointerTracking(bool on, zf::CPoint point) {
  // Same routing as SetCrosshairCursor, except that the plain click splits in two on
  // m_clickPending, because the tracking mode is saved at the first move and not at the press.
  if (m_quickStretch || m_panning) m_gestureTracking = on;
  else if (m_shapeDrag) m_hoverTracking = on;
  // Before its first move a plain gesture has not switched tracking off
  // yet: the request holds at once (the first move saves it).
  else if (m_buttonDown && !m_clickPending) m_clickTracking = on;
  else if (m_buttonDown) ApplyPointerTracking(on, point);
  else if (m_hoverShape) m_hoverTracking = on;
  else ApplyPointerTracking(on, point);
}

void CZylarView::ApplyCrosshairCursor(bool on, bool apply) {
  // An unchanged mode returns before the cursor is touched, even with apply set. With apply false
  // only m_cursor changes, and the caller has to call ShowCursor itself.
  if (m_crosshairMode == on) return;
  m_crosshairMode = on;
  m_cursor = on ? CursorOf(m_cursorCross) : CursorOf(m_cursorArrow);
  if (apply) ShowCursor(m_cursor);
}

void CZylarView::ApplyPointerTracking(bool on, zf::CPoint) {
  if (m_trackingMode != on) m_trackingMode = on;
}

void CZylarView::SaveGestureModes() {
  // Used by quick stretch and panning. Both modes must be copied before they are switched off;
  // OnLButtonUp puts the copies back. Callers show their own cursor afterwards, since switching
  // the crosshair off can show the arrow.
  m_gestureCrosshair = m_crosshairMode;
  m_gestureTracking = m_trackingMode;
  ApplyPointerTracking(false, NoPoint);
  ApplyCrosshairCursor(false, true);
}

void CZylarView::EnterHover() {
  // Runs on every move over a shape and again at the press. A second pass would save the modes
  // already switched off and lose the real ones, hence the early return.
  if (m_hoverShape) return;
  m_hoverCrosshair = m_crosshairMode;
  m_hoverTracking = m_trackingMode;
  ApplyPointerTracking(false, NoPoint);
  ApplyCrosshairCursor(false, false);
  m_hoverShape = true;
}

// ---------------------------------------------------------------------------
// The selection

void CZylarView::DrawSelectionGlyph() {
  // Slot 0 of m_shapes belongs to the selection and may be empty.
  if (CGlyph* s = m_shapes[0]) s->Draw(nullptr);
}

void CZylarView::EraseSelectionGlyph() {
  if (CGlyph* s = m_shapes[0]) s->Erase(nullptr);
}

void CZylarView::UpdateSelectionGlyph(int event, int x, int y) {
  // The event number picks the phase: 0 to 2 restarts the selection at the point, 7 to 9 pulls its
  // free corner, 4 to 6 finishes it. The handlers here pass 0, 7 and 4, each between an erase and
  // a draw, so the old outline is removed with the old geometry.
  CGlyph* s = m_shapes[0];
  if (!s) return;
  if (event >= 0 && event <= 2) {
    RestartSelection(x, y);
  } else if (event >= 7 && event <= 9) {
    s->m_xor = true;
    s->m_outline = false;
    // The glyph becomes a rectangle only once the corner really moves. Left and top stay at the
    // starting point, so pulling up or left gives a rectangle with negative width or height.
    if (x != s->m_rect.right || y != s->m_rect.bottom) {
      s->SetType(GLYPH_RECT);
      s->m_rect.right = x;
      s->m_rect.bottom = y;
    }
  } else if (event >= 4 && event <= 6) {
    s->m_xor = false;
    s->m_outline = true;
    // Released on its starting corner, the selection is hidden: pressed at (10, 10) and released
    // at (10, 10) it disappears, released at (11, 10) it stays.
    if (x == s->m_rect.left && y == s->m_rect.top) s->m_visible = false;
  }
}

void CZylarView::AdjustCameraSubframe(CZylarDoc* doc) {
  if (!doc) doc = GetDocument();
  const auto adjust = CameraBinding().entry.CCDSubframeAdjust;
  const CGlyph* s = m_shapes[0];
  // Nothing is sent unless the camera library offers the entry, there is a document and a
  // selection, and both binning factors are nonzero.
  if (!adjust || !doc || !s || doc->cameraBinning[0] == 0 || doc->cameraBinning[1] == 0) return;
  zf::CRect r = s->m_rect;
  // The copy is normalized, not the glyph, whose corners may be in either order while it is being
  // dragged.
  r.NormalizeRect();
  // Cut to (0, 0, width - 1, height); nothing in common gives the empty
  // rectangle at the origin.
  r = zf::CRect(std::max(r.left, 0), std::max(r.top, 0), std::min(r.right, doc->width - 1),
                std::min(r.bottom, doc->height));
  if (r.IsRectEmpty()) r = zf::CRect();
  // In 64 bits: the origin is the camera library's number.
  const auto sensor = [](std::int64_t v, std::int64_t origin, std::int64_t binning) {
    // Image pixels become sensor pixels by adding the subframe origin and multiplying by the
    // binning: column 100 with origin 20 and binning 2 gives (100 + 20) * 2 = 240. The clamp keeps
    // the result within the 32-bit fields of CCDRect.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>((v + origin) * binning, INT32_MIN, INT32_MAX));
  };
  const zf::CPoint o = doc->cameraSubframe;
  const int bx = doc->cameraBinning[0], by = doc->cameraBinning[1];
  adjust(CCDRect{sensor(r.left, o.x, bx), sensor(r.top, o.y, by), sensor(r.right, o.x, bx), sensor(r.bottom, o.y, by)});
}

// ---------------------------------------------------------------------------
// Events for the registered dialog

void CZylarView::SendEvent(int type, zf::CPoint point, bool inside) {
  CMainFrame* frame = Frame();
  ToolDialog* dialog = frame ? frame->RegisteredToolDialog() : nullptr;
  // With no dialog registered the event is dropped; callers need not check first.
  if (!dialog) return;
  ViewToolEvent event;
  event.type = type;
  event.x = point.x;
  event.y = point.y;
  // The current aperture sizes travel with each event, whatever its type.
  event.radius = m_aperture.m_radius;
  event.annulus = m_aperture.m_annulus;
  event.gap = m_aperture.m_gap;
  event.document = GetDocument();
  event.view = this;
  event.inside = inside ? 1 : 0;
  event.slot = 0;
  dialog->OnViewEvent(event);
}

bool CZylarView::PickShape(zf::CPoint pt, int* slot, int* handle) const {
  // The lowest slot that is hit wins, so the selection in slot 0 goes before the other shapes.
  // slot and handle are written only on a hit.
  int seen = 0;
  for (int i = 0; i < kShapeSlots; ++i) {
    const CGlyph* shape = m_shapes[static_cast<std::size_t>(i)];
    if (!shape) continue;
    int h = 0;
    if (shape->m_pickable && shape->HitTest(pt.x, pt.y, &h)) {
      *slot = i;
      *handle = h;
      return true;
    }
    // Empty slots are not counted. The extra one allows for the selection: with m_shapeCount at 2,
    // the search ends after three occupied slots.
    if (++seen >= m_shapeCount + 1) break;
  }
  return false;
}

// ---------------------------------------------------------------------------
// The handlers

void CZylarView::OnLButtonDown(unsigned flags, int x, int y) {
  // Capture keeps the moves and the release coming when the pointer leaves the view in
  // mid-gesture.
  zf::DoSetCapture(this);
  m_buttonDown = true;
  // Shift is tested first, so Shift and Control together start a stretch, not a pan.
  if (flags & kMkShift) {
    m_quickStretch = true;
    SaveGestureModes();
    ShowCursor(CursorOf(m_cursorStretch));
    if (CMainFrame* frame = Frame())
      if (auto* stretch = dynamic_cast<ScreenStretchSeam*>(frame->ScreenStretchWindow()))
        stretch->QuickStretch(x, y, true, false);
    return;
  }
  if (flags & kMkControl) {
    m_panning = true;
    m_downPoint = {x, y};
    const zf::CPoint scroll = GetScrollPosition();
    // The pan keeps its starting scroll position in image units; OnMouseMove subtracts the
    // pointer's whole travel from it.
    m_panStart = ClientToImagePoint(scroll.x, scroll.y);
    SaveGestureModes();
    ShowCursor(CursorOf(m_cursorPan));
    return;
  }
  bool inside = false;
  const zf::CPoint pt = ClientToImage(x, y, &inside);
  int slot = 0, handle = 0;
  if (PickShape(pt, &slot, &handle)) {
    CGlyph* shape = m_shapes[static_cast<std::size_t>(slot)];
    // A press may come without a hover move before it, so the modes are saved here too. DragShape
    // and the drag's end rely on that.
    EnterHover();
    if (handle == 0) {
      ShowCursor(CursorOf(m_cursorGrab));
      m_dragHandle = false;
      m_handle = 0;
      // Handle 0 is the body of the shape and any other number a grip. The anchor is where the
      // grabbed part was at the press, and it stays fixed for the whole drag.
      m_dragAnchor = shape->GetAnchor();
    } else {
      ShowCursor(CursorOf(m_cursorMove));
      m_dragHandle = true;
      m_handle = handle;
      m_dragAnchor = shape->GetHandlePoint(handle);
    }
    m_downPoint = {x, y};
    m_shapeDrag = true;
    m_dragSlot = slot;
    // Remembered so that the end of the drag takes out of XOR only a shape that was not in it
    // before.
    m_dragWasXor = shape->m_xor;
    // It is dragged in XOR: each step removes the last drawing exactly.
    if (shape->m_xorCapable && !shape->m_xor) {
      // Erased while still in its old drawing mode; after the switch the erase would no longer
      // match what is on the screen.
      shape->Erase(nullptr);
      shape->m_xor = true;
      shape->Draw(nullptr);
    }
    if (slot == 0) AdjustCameraSubframe(nullptr);
    return;
  }
  // Stays set until the first move, which tells OnLButtonUp whether the tracking mode was ever
  // saved.
  m_clickPending = true;
  EraseSelectionGlyph();
  UpdateSelectionGlyph(0, pt.x, pt.y);
  DrawSelectionGlyph();
  SendEvent(ViewToolEvent::kClick, pt, inside);
}

void CZylarView::DragShape(int x, int y) {
  CGlyph* s = m_shapes[static_cast<std::size_t>(m_dragSlot)];
  if (!s) return;
  s->Erase(nullptr);
  // The offset is the whole travel since the press, applied to the fixed anchor, so rounding at
  // each step does not add up.
  zf::CPoint d = ClientToImagePoint(x - m_downPoint.x, y - m_downPoint.y);
  if (m_dragSlot == 0) {
    // The selection stays on the image.
    const CZylarDoc* doc = GetDocument();
    const int w = doc ? doc->width : 0, h = doc ? doc->height : 0;
    const zf::CPoint a = m_dragAnchor;
    if (m_dragHandle) {
      // The grip stays on a pixel of the image: with width 100 and the anchor at 90, d.x is held
      // to -90..9, giving columns 0..99.
      d.x = Limit(d.x, -a.x, w - 1 - a.x);
      d.y = Limit(d.y, -a.y, h - 1 - a.y);
    } else {
      const int rw = s->m_rect.right - s->m_rect.left, rh = s->m_rect.bottom - s->m_rect.top;
      // Both edges must stay inside. With width 100, left edge 20 and rw 30, d.x runs from -20 to
      // 49. A selection drawn right to left has negative rw, so its right field is the leftmost
      // edge and the limits swap: anchor 50 with rw -30 gives -20..49 as well.
      d.x = rw >= 0 ? Limit(d.x, -a.x, w - (a.x + rw) - 1) : Limit(d.x, -(a.x + rw), w - a.x - 1);
      d.y = rh >= 0 ? Limit(d.y, -a.y, h - (a.y + rh) - 1) : Limit(d.y, -(a.y + rh), h - a.y - 1);
    }
  }
  s->MoveTo({m_dragAnchor.x + d.x, m_dragAnchor.y + d.y}, m_handle);
  s->Draw(nullptr);
  // Other shapes move without limits, events or camera updates; only the selection has them.
  if (m_dragSlot == 0) {
    bool inside = false;
    const zf::CPoint pt = ClientToImage(x, y, &inside);
    SendEvent(ViewToolEvent::kShapeMoved, pt, inside);
    AdjustCameraSubframe(nullptr);
  }
}

bool CZylarView::EndShapeEdit() {
  // Ends a shape drag without waiting for the button release, and returns false if none was under
  // way. The shape is erased and not redrawn here.
  if (!m_shapeDrag) return false;
  if (CGlyph* s = m_shapes[static_cast<std::size_t>(m_dragSlot)]) {
    s->Erase(nullptr);
    if (s->m_xorCapable && !m_dragWasXor) s->m_xor = false;
  }
  m_shapeDrag = false;
  m_dragSlot = 0;
  m_dragWasXor = false;
  m_dragHandle = false;
  m_handle = 0;
  // The capture may already have gone elsewhere, so it is released only if this view still holds
  // it.
  if (QWidget::mouseGrabber() == this) releaseMouse();
  // With this cleared, the button release that may still follow is ignored by OnLButtonUp.
  m_buttonDown = false;
  m_clickPending = false;
  m_clickCrosshair.reset();
  if (m_hoverShape) {
    ApplyPointerTracking(m_hoverTracking, NoPoint);
    ApplyCrosshairCursor(m_hoverCrosshair, false);
    m_hoverShape = false;
  }
  ShowCursor(m_cursor);
  return true;
}

void CZylarView::OnMouseMove(unsigned, int x, int y) {
  CMainFrame* frame = Frame();
  if (!frame) return;
  // An inactive view shows the plain arrow and sends no events.
  if (frame->GetActiveViewNow() != this) {
    ShowCursor(CursorOf(m_cursorArrow));
    return;
  }
  if (m_quickStretch) {
    if (auto* stretch = dynamic_cast<ScreenStretchSeam*>(frame->ScreenStretchWindow()))
      stretch->QuickStretch(x, y, false, false);
    return;
  }
  if (m_panning) {
    const zf::CPoint d = ClientToImagePoint(x - m_downPoint.x, y - m_downPoint.y);
    // Subtracting makes the image follow the pointer: starting at 50, a drag of 10 image pixels to
    // the right scrolls to 40.
    ScrollToImagePoint(m_panStart.x - d.x, m_panStart.y - d.y);
    return;
  }
  if (m_shapeDrag) {
    DragShape(x, y);
    return;
  }
  bool inside = false;
  const zf::CPoint pt = ClientToImage(x, y, &inside);
  float value = FLT_MAX, rgb[3] = {FLT_MAX, FLT_MAX, FLT_MAX};
  if (const CZylarDoc* doc = GetDocument()) doc->GetPixelValue(pt.x, pt.y, &value, rgb);
  frame->SetStatusPixelInfo(pt.x, pt.y, value, rgb[0], rgb[1], rgb[2]);
  if (frame->RegisteredToolDialog()) frame->UpdateStatusBar();
  if (m_buttonDown) {
    if (m_clickPending) {
      // First move of a plain click: tracking is saved and switched off once, for OnLButtonUp to
      // restore.
      m_clickTracking = m_trackingMode;
      ApplyPointerTracking(false, NoPoint);
      m_clickPending = false;
    }
    EraseSelectionGlyph();
    UpdateSelectionGlyph(7, pt.x, pt.y);
    DrawSelectionGlyph();
    AdjustCameraSubframe(nullptr);
    SendEvent(ViewToolEvent::kDrag, pt, inside);
    return;
  }
  const CGlyph* selection = m_shapes[0];
  int slot = 0, handle = 0;
  // The hit test is skipped when there are no other shapes and the selection is missing or of type
  // GLYPH_NONE.
  if ((m_shapeCount > 0 || (selection && selection->GetType() != GLYPH_NONE)) && PickShape(pt, &slot, &handle)) {
    EnterHover();
    if (handle == 0) {
      ShowCursor(CursorOf(m_cursorGrab));
      frame->SetStatusText(kMoveShapeText);
    } else {
      ShowCursor(CursorOf(m_cursorMove));
      frame->SetStatusText(kResizeShapeText);
    }
  } else {
    // The pointer has just left a shape, so the saved modes return. This must come before
    // ShowCursor, because restoring the crosshair mode changes m_cursor.
    if (m_hoverShape) {
      ApplyPointerTracking(m_hoverTracking, NoPoint);
      ApplyCrosshairCursor(m_hoverCrosshair, false);
      m_hoverShape = false;
      frame->SetStatusTextId(zylar::app::text::kIdleMessage);
    }
    ShowCursor(m_cursor);
  }
  // Arms OnTick, which notices when the pointer has left the view.
  m_mouseInside = true;
  SendEvent(ViewToolEvent::kHover, pt, inside);
}

void CZylarView::OnLButtonUp(unsigned, int x, int y) {
  // A release without a matching press, such as one after EndShapeEdit, does nothing.
  if (!m_buttonDown) return;
  zf::DoReleaseCapture();
  m_buttonDown = false;
  bool inside = false;
  const zf::CPoint pt = ClientToImage(x, y, &inside);
  if (m_quickStretch || m_panning) {
    // The gesture flags are still set here, so SetCrosshairCursor and SetPointerTracking would
    // only store the values again; the Apply functions really switch the modes.
    ApplyCrosshairCursor(m_gestureCrosshair, false);
    ApplyPointerTracking(m_gestureTracking, NoPoint);
    ShowCursor(m_cursor);
    if (m_quickStretch) {
      m_quickStretch = false;
      if (CMainFrame* frame = Frame())
        if (auto* stretch = dynamic_cast<ScreenStretchSeam*>(frame->ScreenStretchWindow()))
          stretch->QuickStretch(x, y, false, true);
    }
    m_panning = false;
  } else if (m_shapeDrag) {
    CGlyph* s = m_shapes[static_cast<std::size_t>(m_dragSlot)];
    if (s && s->m_xorCapable && !m_dragWasXor) {
      // Erased in XOR and drawn again normally, in that order, so no trace of the drag remains.
      // Hover mode stays on until the pointer leaves the shape.
      s->Erase(nullptr);
      s->m_xor = false;
      s->Draw(nullptr);
    }
    m_shapeDrag = false;
    m_dragSlot = 0;
    m_dragWasXor = false;
    m_dragHandle = false;
    m_handle = 0;
  } else {
    EraseSelectionGlyph();
    UpdateSelectionGlyph(4, pt.x, pt.y);
    DrawSelectionGlyph();
    // After a click without movement m_clickTracking was not saved and holds an old value, so it
    // must not be applied.
    if (!m_clickPending) ApplyPointerTracking(m_clickTracking, NoPoint);
    // Holds a value only if the crosshair was requested during the click.
    if (m_clickCrosshair) ApplyCrosshairCursor(*m_clickCrosshair, true);
    SendEvent(ViewToolEvent::kButtonUp, pt, inside);
  }
  m_clickCrosshair.reset();
  m_clickPending = false;
  if (CMainFrame* frame = Frame()) frame->UpdateStatusBar();
}

bool CZylarView::PassKey(bool down, int key, int repeat, int flags) {
  CMainFrame* frame = Frame();
  ToolDialog* dialog = frame ? frame->RegisteredToolDialog() : nullptr;
  // False sends the key on to Qt's default handling; it is taken only when a dialog is registered
  // and a processing dialog is open.
  if (!dialog || !frame->IsProcessingDialogOpen()) return false;
  dialog->OnViewKey(down, key, repeat, flags);
  return true;
}

bool CZylarView::OnKeyDown(int key, int repeat, int flags) { return PassKey(true, key, repeat, flags); }

bool CZylarView::OnKeyUp(int key, int repeat, int flags) { return PassKey(false, key, repeat, flags); }

// Taking the focus switches pointer tracking off in the other image views of all open documents.
void CZylarView::OnSetFocus(QWidget*) {
  for (CZylarDoc* doc : OpenImageDocuments())
    for (zf::CView* v : doc->Views()) {
      auto* view = dynamic_cast<CZylarView*>(v);
      if (view && view != this && view->m_trackingMode) view->SetPointerTracking(false, NoPoint);
    }
}

bool CZylarView::PointerInside() const {
  const QPoint global = QCursor::pos();
  // widgetAt excludes a view hidden under another widget at that spot; the rectangle test then
  // limits the answer to the client area.
  return QApplication::widgetAt(global) == this && GetClientRect().ToQRect().contains(mapFromGlobal(global));
}

void CZylarView::OnTick() {
  // Clearing m_mouseInside makes the rest run once per departure; the next hover move sets it
  // again.
  if (!m_mouseInside || PointerInside()) return;
  m_mouseInside = false;
  // The hover ends with the pointer gone: the modes it switched off come
  // back (a shape drag under way keeps them off until its end).
  if (m_hoverShape && !m_shapeDrag) {
    ApplyPointerTracking(m_hoverTracking, NoPoint);
    ApplyCrosshairCursor(m_hoverCrosshair, false);
    m_hoverShape = false;
  }
  // Only the displayed cursor changes. m_cursor remains the crosshair, which returns with the next
  // hover move.
  if (m_crosshairMode && !m_buttonDown) ShowCursor(CursorOf(m_cursorArrow));
  if (CMainFrame* frame = Frame()) {
    frame->ClearStatusPaneValues(true);
    frame->UpdateStatusBar();
  }
}

// ---------------------------------------------------------------------------
// Qt's events

void CZylarView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return CScrollView::mousePressEvent(event);
  const QPoint p = event->position().toPoint();
  OnLButtonDown(FlagsOf(event), p.x(), p.y());
}

void CZylarView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  OnMouseMove(FlagsOf(event), p.x(), p.y());
}

void CZylarView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return CScrollView::mouseReleaseEvent(event);
  const QPoint p = event->position().toPoint();
  OnLButtonUp(FlagsOf(event), p.x(), p.y());
}

void CZylarView::mouseDoubleClickEvent(QMouseEvent* event) {
  // Qt's default would take the second click as a new button-down.
  if (event->button() != Qt::LeftButton) return CScrollView::mouseDoubleClickEvent(event);
  const QPoint p = event->position().toPoint();
  OnLButtonDblClk(FlagsOf(event), p.x(), p.y());
}

void CZylarView::keyPressEvent(QKeyEvent* event) {
  // The repeat count passed on is at least 1.
  const int repeat = std::max(1, event->count());
  if (!OnKeyDown(event->key(), repeat, event->isAutoRepeat() ? kKeyWasDown : 0)) CScrollView::keyPressEvent(event);
}

void CZylarView::keyReleaseEvent(QKeyEvent* event) {
  const int repeat = std::max(1, event->count());
  if (!OnKeyUp(event->key(), repeat, kKeyWasDown | kKeyReleased)) CScrollView::keyReleaseEvent(event);
}

void CZylarView::focusInEvent(QFocusEvent* event) {
  CScrollView::focusInEvent(event);
  OnSetFocus(nullptr);
}
