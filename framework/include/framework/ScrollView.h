#pragma once

#include <QRegion>

#include "framework/DocView.h"
#include "framework/Export.h"
#include "framework/Gdi.h"

class QScrollBar;

namespace zylar::fw {

// Scroll-bar request codes with the Windows values.
enum ScrollCode : int {
  SB_LINEUP = 0, SB_LINELEFT = 0, SB_LINEDOWN = 1, SB_LINERIGHT = 1,
  SB_PAGEUP = 2, SB_PAGELEFT = 2, SB_PAGEDOWN = 3, SB_PAGERIGHT = 3,
  SB_THUMBPOSITION = 4, SB_THUMBTRACK = 5, SB_TOP = 6, SB_LEFT = 6,
  SB_BOTTOM = 7, SB_RIGHT = 7, SB_ENDSCROLL = 8,
};
// The bars.
enum ScrollBarId : int { SB_HORZ = 0, SB_VERT = 1 };
// OnScroll's code: the horizontal bar's request in the low byte, the vertical
// bar's in the high byte; kNoScroll leaves that bar alone.
inline constexpr unsigned kNoScroll = 0xFF;
constexpr unsigned MakeScrollCode(unsigned horizontal, unsigned vertical) {
  return (horizontal & 0xFF) | ((vertical & 0xFF) << 8);
}
// The one mapping mode of our scroll views: one logical unit is one pixel.
inline constexpr int MM_TEXT = 1;

// A view with scroll bars over a document area of a total size, all in
// device pixels. The bars are part of the view's window, at its right and
// bottom edges, and shown only while the total size does not fit: the
// client area is the window without the bars that are shown.
//
// The view draws into a persistent surface the size of its client area. A
// paint first redraws what was invalidated (OnEraseBkgnd, when asked, then
// OnDraw on a context over the surface) and then copies the surface to the
// screen; drawing outside a paint goes to the surface through a Dc, which
// updates only the changed rectangle. Invalidate therefore means "draw again",
// QWidget::update only "show the surface again".
//
// Scrolling: every bar action becomes OnScroll (code, position), which works
// out the new position and calls OnScrollBy (delta); derived views override
// both. The mouse wheel scrolls by lines as the system setting says.
// User-interface thread only.
class ZYLAR_FRAMEWORK_API CScrollView : public CView {
  Q_OBJECT
 public:
  explicit CScrollView(QWidget* parent = nullptr);
  ~CScrollView() override;

  // Sets the sizes and the mapping mode (MM_TEXT). A page or line size of 0
  // on an axis becomes a tenth (page) or a hundredth (line) of the total on
  // that axis. The position is clamped to the new limits and the bars are
  // brought in line at once.
  void SetScrollSizes(int mapMode, CSize total, CSize page = {}, CSize line = {});
  // False until SetScrollSizes was first called.
  bool ScrollSizesSet() const { return m_mapMode != 0; }
  int GetMapMode() const { return m_mapMode; }
  CSize GetTotalSize() const { return m_total; }
  CSize GetPageSize() const { return m_page; }
  CSize GetLineSize() const { return m_line; }

  // The scroll position in device pixels (0, 0 without a bar).
  CPoint GetScrollPosition() const;
  // The largest position of a bar: total minus client extent, 0 when the bar
  // is not shown.
  int GetScrollLimit(int bar) const;
  // Sets a bar's position (clamped to 0..limit) without scrolling anything;
  // the previous position.
  int SetScrollPos(int bar, int pos);
  // Clamps pt to the limits, sets both bars and invalidates the client area.
  void ScrollToPosition(CPoint pt);
  // Brings the bars and the client area in line with the window's size now;
  // resizes do it by themselves, but a hidden window is resized without
  // events.
  void UpdateBars();
  // The bar (always made; hidden while not needed).
  QScrollBar* ScrollBar(int bar) const;
  // A bar is shown and enabled.
  bool IsScrollBarActive(int bar) const;

  // The client area: (0, 0) to the window's size without the shown bars.
  CRect GetClientRect() const;
  CSize GetClientSize() const;

  // The view's surface (the client area's pixels).
  DrawingSurface& Surface() { return m_surface; }

  // Marks the client area (or rect of it) to be drawn again at the next
  // paint; erase: OnEraseBkgnd runs first.
  void Invalidate(bool erase = true);
  void InvalidateRect(const CRect& rect, bool erase = true);
  // Marks the whole client area as drawn (nothing left to draw).
  void ValidateRect();
  // The part of the client area still to be drawn.
  QRegion InvalidRegion() const { return m_invalid; }
  // Draws what is invalid now (OnPaint), without waiting for a paint event:
  // a hidden or off-screen view is brought up to date this way.
  void UpdateWindow();

  // Bar requests (see MakeScrollCode). The default moves by a line, a page,
  // to the thumb's position, to the top or the bottom, and calls OnScrollBy;
  // true when the view scrolled.
  virtual bool OnScroll(unsigned code, int pos, bool doScroll = true);
  // Moves by delta, each bar clamped to 0..limit; a bar that is not shown or
  // disabled does not move. False when nothing would change; with doScroll
  // false true without moving. The default sets the bars and invalidates the
  // client area.
  virtual bool OnScrollBy(CSize delta, bool doScroll = true);

  // The default is Invalidate (true).
  void OnUpdate(CView* sender, long hint, void* object) override;

 protected:
  // Draws the view into dc (a context over the surface, in client
  // coordinates, clipped to the part that is drawn again).
  virtual void OnDraw(Dc& dc) = 0;
  // Fills the background before OnDraw when the invalidation asked for it;
  // true when it did. The default fills the invalid part with the window
  // colour.
  virtual bool OnEraseBkgnd(Dc& dc);
  // A paint: draws the invalid part (the default: OnEraseBkgnd when asked,
  // then OnDraw, then ValidateRect). Derived views that paint in their own
  // order override it and call DrawInvalid themselves.
  virtual void OnPaint();
  void DrawInvalid();
  // Called after the window's size changed (after the bars were laid out);
  // cx, cy: the client size.
  virtual void OnSize(int cx, int cy);

  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void LayoutBars();
  void OnBarAction(int bar, int action);
  void OnBarReleased(int bar);

  int m_mapMode = 0;
  CSize m_total, m_page, m_line;
  QScrollBar* m_bars[2];
  bool m_inUpdateBars = false;
  bool m_erase = false;
  QRegion m_invalid;
  DrawingSurface m_surface;
};

}  // namespace zylar::fw
