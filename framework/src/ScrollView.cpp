/*
 * Gives a view scroll bars and a client area that is drawn into an off-screen surface.
 * InvalidateRect gathers what needs drawing, DrawInvalid brings the surface up to date through
 * OnEraseBkgnd and OnDraw, and paintEvent copies the surface to the screen. UpdateBars decides
 * which bars are needed and fits the surface to the room left. Bar actions go through OnScroll to
 * OnScrollBy, wheel turns directly to OnScrollBy, which clamps the target and moves the bars. The
 * scroll position lives in the bars themselves, and a hidden bar counts as 0.
 */
#include "framework/ScrollView.h"

#include <QApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cstdint>

#include "framework/WindowUtils.h"

namespace zylar::fw {

namespace {

constexpr int kWheelDelta = 120;

int Clamp64(std::int64_t v, int lo, int hi) {
  // std::clamp needs lo <= hi, so an upper bound below lo is raised to it.
  return static_cast<int>(std::clamp<std::int64_t>(v, lo, std::max(lo, hi)));
}

// The new position of one bar for one request (MFC's rules: a page is the
// page size, a line the line size).
std::int64_t ScrollTarget(unsigned code, int pos, std::int64_t current, int line, int page) {
  switch (code) {
    case SB_TOP: return 0;
    // Stands for "as far as it goes"; OnScrollBy cuts it to the bar's limit.
    case SB_BOTTOM: return INT32_MAX;
    case SB_LINEUP: return current - line;
    case SB_LINEDOWN: return current + line;
    case SB_PAGEUP: return current - page;
    case SB_PAGEDOWN: return current + page;
    case SB_THUMBTRACK: return pos;
    // Codes without a case, such as those sent when the slider is released, leave the position
    // alone.
    default: return current;
  }
}

}  // namespace

CScrollView::CScrollView(QWidget* parent) : CView(parent), m_surface(this, QSize(0, 0)) {
  for (int bar = SB_HORZ; bar <= SB_VERT; ++bar) {
    auto* b = new QScrollBar(bar == SB_HORZ ? Qt::Horizontal : Qt::Vertical, this);
    b->setRange(0, 0);
    b->hide();
    connect(b, &QAbstractSlider::actionTriggered, this, [this, bar](int action) { OnBarAction(bar, action); });
    connect(b, &QAbstractSlider::sliderReleased, this, [this, bar] { OnBarReleased(bar); });
    m_bars[bar] = b;
  }
  // Qt needn't clear the background first, since paintEvent covers the client area, the bars'
  // corner and whatever else isn't a bar.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

CScrollView::~CScrollView() = default;

void CScrollView::SetScrollSizes(int mapMode, CSize total, CSize page, CSize line) {
  m_mapMode = mapMode;
  m_total = {std::max(0, total.cx), std::max(0, total.cy)};
  // A page or line size of 0 or less gets a default from the total: a width of 2000 gives a page
  // of 200 and a line of 20.
  m_page = {page.cx > 0 ? page.cx : m_total.cx / 10, page.cy > 0 ? page.cy : m_total.cy / 10};
  m_line = {line.cx > 0 ? line.cx : m_total.cx / 100, line.cy > 0 ? line.cy : m_total.cy / 100};
  UpdateBars();
}

CPoint CScrollView::GetScrollPosition() const {
  // isHidden rather than isVisible: a bar in a view that isn't on screen yet isn't visible, but
  // its position still counts.
  return {m_bars[SB_HORZ]->isHidden() ? 0 : m_bars[SB_HORZ]->value(),
          m_bars[SB_VERT]->isHidden() ? 0 : m_bars[SB_VERT]->value()};
}

int CScrollView::GetScrollLimit(int bar) const {
  if (bar != SB_HORZ && bar != SB_VERT) return 0;
  return m_bars[bar]->isHidden() ? 0 : m_bars[bar]->maximum();
}

int CScrollView::SetScrollPos(int bar, int pos) {
  if (bar != SB_HORZ && bar != SB_VERT) return 0;
  QScrollBar* b = m_bars[bar];
  const int old = b->value();
  // Moves the bar without asking for a redraw, so the caller has to invalidate. The result is the
  // position before the move.
  b->setValue(std::clamp(pos, 0, GetScrollLimit(bar)));
  return old;
}

void CScrollView::ScrollToPosition(CPoint pt) {
  SetScrollPos(SB_HORZ, pt.x);
  SetScrollPos(SB_VERT, pt.y);
  Invalidate(false);
}

QScrollBar* CScrollView::ScrollBar(int bar) const {
  return (bar == SB_HORZ || bar == SB_VERT) ? m_bars[bar] : nullptr;
}

bool CScrollView::IsScrollBarActive(int bar) const {
  QScrollBar* b = ScrollBar(bar);
  // A disabled bar may be shown and hold a position, yet scrolling in its direction is ignored.
  return b && !b->isHidden() && b->isEnabled();
}

CSize CScrollView::GetClientSize() const {
  const CSize sb = GetScrollBarSize();
  const int w = width() - (m_bars[SB_VERT]->isHidden() ? 0 : sb.cx);
  const int h = height() - (m_bars[SB_HORZ]->isHidden() ? 0 : sb.cy);
  return {std::max(0, w), std::max(0, h)};
}

CRect CScrollView::GetClientRect() const {
  const CSize s = GetClientSize();
  return CRect(0, 0, s.cx, s.cy);
}

void CScrollView::UpdateBars() {
  // Showing, hiding or moving bars may lead back here; the flag stops the nested call.
  if (m_inUpdateBars) return;
  m_inUpdateBars = true;
  const CSize sb = GetScrollBarSize();
  const int w = width(), h = height();
  bool needH = false, needV = false;
  if (m_mapMode != 0) {
    // A bar that is needed takes room from the other direction, which may
    // then need its bar too.
    needH = m_total.cx > w;
    needV = m_total.cy > h;
    // In a view of 200 by 100 with bars 16 thick, a total of 190 by 120 needs the vertical bar.
    // That leaves a width of 184, less than 190, so the horizontal one is needed too.
    if (needH && !needV) needV = m_total.cy > h - sb.cy;
    if (needV && !needH) needH = m_total.cx > w - sb.cx;
  }
  const CSize client{std::max(0, w - (needV ? sb.cx : 0)), std::max(0, h - (needH ? sb.cy : 0))};
  // Taken before the ranges change, as a smaller range or a hidden bar can move the position.
  const CPoint before = GetScrollPosition();
  const bool need[2] = {needH, needV};
  const int extent[2] = {client.cx, client.cy};
  const int total[2] = {m_total.cx, m_total.cy};
  const int line[2] = {m_line.cx, m_line.cy};
  for (int bar = SB_HORZ; bar <= SB_VERT; ++bar) {
    QScrollBar* b = m_bars[bar];
    if (need[bar]) {
      // The limit is what doesn't fit: a total of 120 in a client height of 84 scrolls from 0 to
      // 36.
      b->setRange(0, std::max(0, total[bar] - extent[bar]));
      b->setPageStep(std::max(1, extent[bar]));
      b->setSingleStep(std::max(1, line[bar]));
      b->show();
    } else {
      b->setValue(0);
      b->setRange(0, 0);
      b->hide();
    }
  }
  // Has to follow the showing and hiding above, since the client size depends on which bars are
  // hidden.
  LayoutBars();
  m_inUpdateBars = false;
  // A new client size needs a new surface and a full redraw with erasing; at the same size, just a
  // moved position calls for drawing.
  if (m_surface.Image().size() != QSize(client.cx, client.cy)) {
    m_surface.Resize(QSize(client.cx, client.cy));
    Invalidate(true);
  } else if (!(GetScrollPosition() == before)) {
    Invalidate(false);
  }
}

void CScrollView::LayoutBars() {
  const CSize c = GetClientSize();
  const CSize sb = GetScrollBarSize();
  m_bars[SB_HORZ]->setGeometry(0, c.cy, c.cx, sb.cy);
  m_bars[SB_VERT]->setGeometry(c.cx, 0, sb.cx, c.cy);
}

void CScrollView::Invalidate(bool erase) { InvalidateRect(GetClientRect(), erase); }

void CScrollView::InvalidateRect(const CRect& rect, bool erase) {
  CRect r = rect;
  r.NormalizeRect();
  // Clipped to the client area, so a rectangle wholly outside it changes nothing.
  const QRect q = r.ToQRect() & GetClientRect().ToQRect();
  if (q.isEmpty()) return;
  m_invalid += q;
  // Once one request asks for erasing, it holds for the whole gathered region until that is drawn
  // or validated.
  m_erase = m_erase || erase;
  update(q);
}

void CScrollView::ValidateRect() {
  m_invalid = QRegion();
  m_erase = false;
}

void CScrollView::UpdateWindow() {
  // Draws into the surface at once; the screen follows with the paint that update() has queued.
  if (!m_invalid.isEmpty()) OnPaint();
}

void CScrollView::DrawInvalid() {
  if (m_invalid.isEmpty()) return;
  Dc dc(m_surface.Image());
  // Drawing is clipped to the bounding box, which can cover more than the invalid region.
  // OnEraseBkgnd fills the same box, so the region must stay until both have run.
  dc.SetClipRect(CRect::FromQRect(m_invalid.boundingRect()));
  if (m_erase) OnEraseBkgnd(dc);
  m_erase = false;
  OnDraw(dc);
  ValidateRect();
}

void CScrollView::OnPaint() { DrawInvalid(); }

bool CScrollView::OnEraseBkgnd(Dc& dc) {
  dc.FillSolidRect(CRect::FromQRect(m_invalid.boundingRect()), ColorRefFromColor(palette().color(QPalette::Window)));
  return true;
}

void CScrollView::OnSize(int, int) {}

void CScrollView::OnUpdate(CView*, long, void*) { Invalidate(true); }

bool CScrollView::OnScroll(unsigned code, int pos, bool doScroll) {
  const CPoint cur = GetScrollPosition();
  // The low byte of code carries the horizontal request and the next byte the vertical one, so one
  // call can scroll both ways.
  const std::int64_t x = ScrollTarget(code & 0xFF, pos, cur.x, m_line.cx, m_page.cx);
  const std::int64_t y = ScrollTarget((code >> 8) & 0xFF, pos, cur.y, m_line.cy, m_page.cy);
  const CSize delta{Clamp64(x - cur.x, INT32_MIN, INT32_MAX), Clamp64(y - cur.y, INT32_MIN, INT32_MAX)};
  const bool scrolled = OnScrollBy(delta, doScroll);
  if (scrolled && doScroll) UpdateWindow();
  return scrolled;
}

bool CScrollView::OnScrollBy(CSize delta, bool doScroll) {
  if (!IsScrollBarActive(SB_HORZ)) delta.cx = 0;
  if (!IsScrollBarActive(SB_VERT)) delta.cy = 0;
  const CPoint cur = GetScrollPosition();
  // The sum is taken in 64 bits so that a huge delta can't overflow: position 30 plus 20 with a
  // limit of 36 ends at 36.
  const int x = Clamp64(static_cast<std::int64_t>(cur.x) + delta.cx, 0, GetScrollLimit(SB_HORZ));
  const int y = Clamp64(static_cast<std::int64_t>(cur.y) + delta.cy, 0, GetScrollLimit(SB_VERT));
  if (x == cur.x && y == cur.y) return false;
  // With doScroll false the call just tells whether the view would move.
  if (!doScroll) return true;
  SetScrollPos(SB_HORZ, x);
  SetScrollPos(SB_VERT, y);
  Invalidate(false);
  return true;
}

void CScrollView::OnBarAction(int bar, int action) {
  QScrollBar* b = m_bars[bar];
  unsigned code;
  switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: code = SB_LINEDOWN; break;
    case QAbstractSlider::SliderSingleStepSub: code = SB_LINEUP; break;
    case QAbstractSlider::SliderPageStepAdd: code = SB_PAGEDOWN; break;
    case QAbstractSlider::SliderPageStepSub: code = SB_PAGEUP; break;
    case QAbstractSlider::SliderToMinimum: code = SB_TOP; break;
    case QAbstractSlider::SliderToMaximum: code = SB_BOTTOM; break;
    case QAbstractSlider::SliderMove: code = SB_THUMBTRACK; break;
    default: return;
  }
  // The bar has already moved its slider for the action; the view decides
  // where it goes, so the slider goes back until OnScroll has spoken.
  const int pos = b->sliderPosition();
  b->setSliderPosition(b->value());
  OnScroll(bar == SB_HORZ ? MakeScrollCode(code, kNoScroll) : MakeScrollCode(kNoScroll, code), pos, true);
}

void CScrollView::OnBarReleased(int bar) {
  QScrollBar* b = m_bars[bar];
  const int pos = b->sliderPosition();
  // ScrollTarget has no case for either code, so nothing moves here; the drag itself has come in
  // as SB_THUMBTRACK.
  for (unsigned code : {unsigned(SB_THUMBPOSITION), unsigned(SB_ENDSCROLL)})
    OnScroll(bar == SB_HORZ ? MakeScrollCode(code, kNoScroll) : MakeScrollCode(kNoScroll, code), pos, true);
}

void CScrollView::paintEvent(QPaintEvent* event) {
  // Brings the surface up to date before it is copied to the screen.
  OnPaint();
  QPainter p(this);
  const QRect client = GetClientRect().ToQRect();
  m_surface.Paint(p, event->rect() & client);
  // The corner between two shown bars belongs to neither.
  const QRegion rest = QRegion(event->rect()) - client - m_bars[SB_HORZ]->geometry() - m_bars[SB_VERT]->geometry();
  for (const QRect& r : rest) p.fillRect(r, palette().color(QPalette::Window));
}

void CScrollView::resizeEvent(QResizeEvent* event) {
  CView::resizeEvent(event);
  // Comes first, so that the invalidation and OnSize below work with the new client size.
  UpdateBars();
  // The whole client area is drawn again after every change of size.
  Invalidate(true);
  const CSize c = GetClientSize();
  OnSize(c.cx, c.cy);
}

void CScrollView::wheelEvent(QWheelEvent* event) {
  // A sideways turn counts when there is no vertical one, and the vertical bar is preferred when
  // both are active.
  const int delta = event->angleDelta().y() != 0 ? event->angleDelta().y() : event->angleDelta().x();
  const bool vertical = IsScrollBarActive(SB_VERT);
  const bool horizontal = IsScrollBarActive(SB_HORZ);
  if (delta == 0 || (!vertical && !horizontal)) {
    // Left unaccepted so that a parent widget may use the wheel.
    event->ignore();
    return;
  }
  // The system's lines per notch (none: a page per notch), at most a page.
  const int lines = QApplication::wheelScrollLines();
  const int page = vertical ? m_page.cy : m_page.cx;
  const int line = vertical ? m_line.cy : m_line.cx;
  // Turning away from the user gives a positive delta and scrolls up, hence the minus signs. One
  // notch down is -120: with 3 lines of 20 that makes 60, cut to 50 if the page is 50.
  const int displacement = lines <= 0 ? (delta > 0 ? -page : page)
                                      : std::clamp(MulDiv(-delta, lines, kWheelDelta) * line, -page, page);
  const bool scrolled = OnScrollBy(vertical ? CSize{0, displacement} : CSize{displacement, 0}, true);
  if (scrolled) UpdateWindow();
  // Accepted even at the end of the range, so a parent doesn't start scrolling there.
  event->accept();
}

}  // namespace zylar::fw
