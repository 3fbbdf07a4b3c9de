/*
 * Tests a scroll view against fixed 16-pixel bars, so that the expected sizes can be worked out by
 * hand. Each test starts with a fresh 200 x 100 view that counts its draws and erases and logs the
 * scroll codes it gets before passing them to the base class. Scrolls come in through bar actions,
 * wheel events or direct calls, and the tests then compare the scroll position, the bar values and
 * the pixels of the view's surface. Most tests set the scroll sizes first, since the bars, limits
 * and steps follow from them. The last one instead places a view in an MDI frame and checks the
 * frame's borders and layout.
 */
#include "framework/ScrollView.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QWheelEvent>
#include <vector>

#include "TestSupport.h"
#include "framework/WindowUtils.h"

namespace {

using namespace zylar::fw;

constexpr int kBar = 16;

// Scroll bars of 16 pixels whatever the style says.
struct FixedBars {
  FixedBars() {
    SetSystemMetricsProvider([](int i) { return (i == SM_CXVSCROLL || i == SM_CYHSCROLL) ? kBar : INT_MIN; });
  }
  // The provider outlives a single view, so it is taken back here and later tests do not inherit
  // the 16-pixel bars.
  ~FixedBars() { SetSystemMetricsProvider(nullptr); }
};

// Paints a checker of 8-pixel squares of the document area at the scroll
// position, and records what the scroll view asks of it.
struct CheckerView : CScrollView {
  std::vector<unsigned> codes;
  std::vector<int> positions;
  int draws = 0;
  int erases = 0;
  bool refuseScroll = false;

  // The colour depends on document coordinates, so a wrong scroll offset shows up as a wrong
  // colour: (3, 4) gives 0 + 0, even and dark, while (13, 4) gives 1 + 0, odd and light.
  static COLORREF At(int x, int y) { return ((x / 8 + y / 8) % 2) ? RGB(250, 250, 250) : RGB(10, 20, 30); }
  void OnDraw(Dc& dc) override {
    ++draws;
    const CPoint o = GetScrollPosition();
    const CRect c = GetClientRect();
    for (int y = c.top; y < c.bottom; ++y)
      for (int x = c.left; x < c.right; ++x) dc.SetPixel(x, y, At(x + o.x, y + o.y));
  }
  bool OnEraseBkgnd(Dc& dc) override {
    ++erases;
    return CScrollView::OnEraseBkgnd(dc);
  }
  bool OnScroll(unsigned code, int pos, bool doScroll) override {
    codes.push_back(code);
    positions.push_back(pos);
    // The call is logged before this check, so refused scrolls still appear in codes and
    // positions. The base class is not called then, and the position stays put.
    if (refuseScroll) return false;
    return CScrollView::OnScroll(code, pos, doScroll);
  }
};

// Rebuilds the colour with RGB so that it compares directly with what At returns; the alpha of the
// image is dropped.
COLORREF Pixel(const QImage& image, int x, int y) {
  const QRgb p = image.pixel(x, y);
  return RGB(qRed(p), qGreen(p), qBlue(p));
}

struct ScrollViewTest : ::testing::Test {
  // Member order matters: the application must exist before a widget is built, and bars comes
  // before view so that the fixed width is in force from the view's construction until after its
  // destruction.
  QApplication& app = zylar::fw::test::App();
  FixedBars bars;
  CheckerView view;
  ScrollViewTest() { view.resize(200, 100); }
};

TEST_F(ScrollViewTest, BarsShowOnlyWhenTheTotalDoesNotFitAndTakeRoomFromTheClientArea) {
  // For example, 250 x 80 needs a horizontal bar, and the 84 rows left still hold 80. At 250 x 90
  // they do not, so the vertical bar appears too and the client area shrinks to 184 x 84.
  struct Case {
    CSize total;
    bool h, v;
    CSize client;
  };
  // 200 x 100 window: a horizontal bar leaves 84 rows, a vertical one 184
  // columns, which may make the other bar needed too.
  const Case cases[] = {
      {{150, 80}, false, false, {200, 100}}, {{200, 100}, false, false, {200, 100}},
      {{250, 80}, true, false, {200, 84}},   {{250, 90}, true, true, {184, 84}},
      {{190, 150}, true, true, {184, 84}},   {{180, 150}, false, true, {184, 100}},
  };
  EXPECT_FALSE(view.ScrollSizesSet());
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.total.cx << " x " << c.total.cy);
    view.SetScrollSizes(MM_TEXT, c.total);
    EXPECT_TRUE(view.ScrollSizesSet());
    // The view is never shown in this test, so isVisible would be false for both bars; isHidden
    // tells whether a bar was switched off itself.
    EXPECT_EQ(!view.ScrollBar(SB_HORZ)->isHidden(), c.h);
    EXPECT_EQ(!view.ScrollBar(SB_VERT)->isHidden(), c.v);
    EXPECT_EQ(view.GetClientSize(), c.client);
    EXPECT_EQ(GetClientSize(&view), c.client);
    EXPECT_EQ(view.Surface().Image().size(), QSize(c.client.cx, c.client.cy));
    // The limit is the part of the total that does not fit: 250 - 200 = 50 with one bar, but 250 -
    // 184 = 66 once the vertical bar takes its columns.
    EXPECT_EQ(view.GetScrollLimit(SB_HORZ), c.h ? c.total.cx - c.client.cx : 0);
    EXPECT_EQ(view.GetScrollLimit(SB_VERT), c.v ? c.total.cy - c.client.cy : 0);
    if (c.h) {
      EXPECT_EQ(view.ScrollBar(SB_HORZ)->geometry(), QRect(0, c.client.cy, c.client.cx, kBar));
    }
    if (c.v) {
      EXPECT_EQ(view.ScrollBar(SB_VERT)->geometry(), QRect(c.client.cx, 0, kBar, c.client.cy));
    }
  }
  // Default page and line: a tenth and a hundredth of the total.
  view.SetScrollSizes(MM_TEXT, {1000, 500});
  EXPECT_EQ(view.GetPageSize(), (CSize{100, 50}));
  EXPECT_EQ(view.GetLineSize(), (CSize{10, 5}));
}

TEST_F(ScrollViewTest, BarActionsArriveAsWindowsScrollCodesAndMoveByLinePageOrThumb) {
  view.SetScrollSizes(MM_TEXT, {1000, 500}, {60, 30}, {7, 3});
  QScrollBar* h = view.ScrollBar(SB_HORZ);
  QScrollBar* v = view.ScrollBar(SB_VERT);
  struct Step {
    QScrollBar* bar;
    QAbstractSlider::SliderAction action;
    unsigned code;
    CPoint after;
  };
  // Fills the half of the scroll code that belongs to the axis that does not move.
  const unsigned n = kNoScroll;
  const Step steps[] = {
      {h, QAbstractSlider::SliderSingleStepAdd, MakeScrollCode(SB_LINERIGHT, n), {7, 0}},
      {h, QAbstractSlider::SliderPageStepAdd, MakeScrollCode(SB_PAGERIGHT, n), {67, 0}},
      {h, QAbstractSlider::SliderSingleStepSub, MakeScrollCode(SB_LINELEFT, n), {60, 0}},
      {v, QAbstractSlider::SliderPageStepAdd, MakeScrollCode(n, SB_PAGEDOWN), {60, 30}},
      {v, QAbstractSlider::SliderSingleStepAdd, MakeScrollCode(n, SB_LINEDOWN), {60, 33}},
      {v, QAbstractSlider::SliderPageStepSub, MakeScrollCode(n, SB_PAGEUP), {60, 3}},
      {v, QAbstractSlider::SliderPageStepSub, MakeScrollCode(n, SB_PAGEUP), {60, 0}},
      {h, QAbstractSlider::SliderToMaximum, MakeScrollCode(SB_RIGHT, n), {1000 - 184, 0}},
      {v, QAbstractSlider::SliderToMaximum, MakeScrollCode(n, SB_BOTTOM), {1000 - 184, 500 - 84}},
      {h, QAbstractSlider::SliderToMinimum, MakeScrollCode(SB_LEFT, n), {0, 500 - 84}},
  };
  // The steps build on each other, so their order counts: x goes 7, 67, 60 and y goes 30, 33, 3.
  // The second page up would reach -27 and stops at 0.
  for (const Step& s : steps) {
    SCOPED_TRACE(testing::Message() << "action " << s.action << " code " << s.code);
    view.codes.clear();
    s.bar->triggerAction(s.action);
    // Exactly one call per action; the assertion also guards the index below against an empty
    // list.
    ASSERT_EQ(view.codes.size(), 1u);
    EXPECT_EQ(view.codes[0], s.code);
    EXPECT_EQ(view.GetScrollPosition(), s.after);
    EXPECT_EQ(h->value(), s.after.x);
    EXPECT_EQ(v->value(), s.after.y);
  }
  // Dragging the thumb: track positions while it moves, then the thumb
  // position and the end of the scroll.
  view.codes.clear();
  // The loop above clears only codes, so positions still holds its entries and must be emptied
  // before index 0 can mean the drag.
  view.positions.clear();
  // With the slider marked as down, the position change that follows counts as a drag, and the
  // release sends the last two codes.
  h->setSliderDown(true);
  h->setSliderPosition(123);
  EXPECT_EQ(view.GetScrollPosition().x, 123);
  h->setSliderDown(false);
  ASSERT_EQ(view.codes.size(), 3u);
  EXPECT_EQ(view.codes[0], MakeScrollCode(SB_THUMBTRACK, n));
  EXPECT_EQ(view.positions[0], 123);
  EXPECT_EQ(view.codes[1], MakeScrollCode(SB_THUMBPOSITION, n));
  EXPECT_EQ(view.codes[2], MakeScrollCode(SB_ENDSCROLL, n));
  EXPECT_EQ(view.GetScrollPosition().x, 123);
}

TEST_F(ScrollViewTest, TheViewDecidesWhereTheBarGoes) {
  view.SetScrollSizes(MM_TEXT, {1000, 500}, {60, 30}, {7, 3});
  view.refuseScroll = true;
  view.ScrollBar(SB_VERT)->triggerAction(QAbstractSlider::SliderPageStepAdd);
  view.ScrollBar(SB_HORZ)->setSliderDown(true);
  view.ScrollBar(SB_HORZ)->setSliderPosition(300);
  view.ScrollBar(SB_HORZ)->setSliderDown(false);
  EXPECT_EQ(view.GetScrollPosition(), (CPoint{0, 0}));
  // The drag had moved the thumb to 300; after the refusal it must be back where the view is.
  EXPECT_EQ(view.ScrollBar(SB_HORZ)->sliderPosition(), 0);
  EXPECT_EQ(view.ScrollBar(SB_VERT)->value(), 0);
}

TEST_F(ScrollViewTest, ScrollByClampsToTheLimitsAndSkipsBarsThatAreOffOrDisabled) {
  view.SetScrollSizes(MM_TEXT, {1000, 500});
  EXPECT_TRUE(view.OnScrollBy({50, 40}));
  EXPECT_EQ(view.GetScrollPosition(), (CPoint{50, 40}));
  EXPECT_TRUE(view.OnScrollBy({-100, -100}, false));  // it would move, but does not
  EXPECT_EQ(view.GetScrollPosition(), (CPoint{50, 40}));
  // The extreme values also check that adding them to 50 and 40 does not wrap around: x ends at
  // its limit of 816 and y at 0.
  EXPECT_TRUE(view.OnScrollBy({INT32_MAX, INT32_MIN}));
  EXPECT_EQ(view.GetScrollPosition(), (CPoint{1000 - 184, 0}));
  EXPECT_FALSE(view.OnScrollBy({5, -5}));  // nothing changes at the limits
  view.ScrollBar(SB_VERT)->setEnabled(false);
  EXPECT_FALSE(view.OnScrollBy({0, 30}));
  // One axis that moves is enough for true. The disabled vertical bar ignores its 30, while x goes
  // from 816 to 800.
  EXPECT_TRUE(view.OnScrollBy({-16, 30}));
  EXPECT_EQ(view.GetScrollPosition(), (CPoint{1000 - 200, 0}));
  // Without a bar there is nothing to scroll.
  view.SetScrollSizes(MM_TEXT, {100, 50});
  EXPECT_EQ(view.GetScrollPosition(), (CPoint{0, 0}));
  EXPECT_FALSE(view.OnScrollBy({10, 10}));
  // A smaller total clamps the position at once.
  view.SetScrollSizes(MM_TEXT, {1000, 500});
  view.ScrollBar(SB_VERT)->setEnabled(true);
  view.ScrollToPosition({900, 450});
  EXPECT_EQ(view.GetScrollPosition(), (CPoint{1000 - 184, 500 - 84}));
  view.SetScrollSizes(MM_TEXT, {400, 300});
  EXPECT_EQ(view.GetScrollPosition(), (CPoint{400 - 184, 300 - 84}));
}

TEST_F(ScrollViewTest, PaintsDrawWhatWasInvalidatedAndOtherwiseOnlyShowTheSurface) {
  view.SetScrollSizes(MM_TEXT, {1000, 500});
  // Drops what setting the sizes may have left invalid, so that the counts below come from the
  // Invalidate call alone.
  view.ValidateRect();
  view.draws = view.erases = 0;
  view.Invalidate(true);
  view.UpdateWindow();
  EXPECT_EQ(view.draws, 1);
  EXPECT_EQ(view.erases, 1);
  view.UpdateWindow();  // nothing invalid: nothing drawn
  EXPECT_EQ(view.draws, 1);
  // Drawing through a context outside a paint changes the surface only.
  {
    Dc dc(view.Surface());
    dc.SetPixel(3, 4, RGB(1, 2, 3));
  }
  EXPECT_TRUE(view.InvalidRegion().isEmpty());
  EXPECT_EQ(view.Surface().Image().pixel(3, 4), qRgb(1, 2, 3));
  // A scroll draws again without erasing.
  EXPECT_TRUE(view.OnScroll(MakeScrollCode(SB_LINERIGHT, kNoScroll), 0, true));
  // The draw has happened by the time OnScroll returns, without a call to UpdateWindow.
  EXPECT_EQ(view.draws, 2);
  EXPECT_EQ(view.erases, 1);
  // The default line is 1000 / 100 = 10, so the pixel at (3, 4) now shows document point (13, 4),
  // and the colour set by hand above is painted over.
  const CPoint o = view.GetScrollPosition();
  EXPECT_EQ(Pixel(view.Surface().Image(), 3, 4), CheckerView::At(3 + o.x, 4 + o.y));
  // What is shown is the surface, bars and corner aside.
  view.show();
  QApplication::processEvents();
  // Images of different formats do not compare equal, so the grab is converted before the
  // comparison.
  const QImage shown = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
  const CSize c = view.GetClientSize();
  EXPECT_EQ(shown.copy(0, 0, c.cx, c.cy), view.Surface().Image());
}

TEST_F(ScrollViewTest, TheWheelScrollsTheVerticalBarByTheSystemsLines) {
  view.SetScrollSizes(MM_TEXT, {1000, 500}, {60, 30}, {7, 4});
  // Read from the system rather than assumed, so the expected values hold on any setting.
  const int lines = QApplication::wheelScrollLines();
  ASSERT_GT(lines, 0);
  auto wheel = [&](int delta) {
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(&view, &e);
  };
  wheel(-120);
  // One notch moves that many lines, but no more than a page: 3 lines of 4 give 12, while 10 lines
  // would give 40 and stop at 30.
  EXPECT_EQ(view.GetScrollPosition(), (CPoint{0, std::min(lines * 4, 30)}));
  wheel(120);
  EXPECT_EQ(view.GetScrollPosition(), (CPoint{0, 0}));
  // Without a vertical bar the wheel moves the horizontal one.
  view.SetScrollSizes(MM_TEXT, {1000, 50}, {60, 30}, {7, 4});
  wheel(-120);
  EXPECT_EQ(view.GetScrollPosition(), (CPoint{std::min(lines * 7, 60), 0}));
}

TEST_F(ScrollViewTest, AHiddenMdiFrameIsSizedAroundTheViewsWindowAndLaysItOutAtOnce) {
  QMdiArea area;
  area.resize(800, 600);
  auto* frame = new QMdiSubWindow;
  auto* v = new CheckerView;
  // The frame takes over the view and the area takes over the frame, so both are deleted with
  // area.
  frame->setWidget(v);
  area.addSubWindow(frame);
  CPoint lt, rb;
  MeasureFrameBorders(v, false, false, &lt, &rb);
  const QMargins m = frame->contentsMargins();
  EXPECT_EQ(lt, (CPoint{m.left(), m.top()}));
  EXPECT_EQ(rb, (CPoint{m.right(), m.bottom()}));
  CPoint lt2, rb2;
  MeasureFrameBorders(v, true, true, &lt2, &rb2);
  EXPECT_EQ(lt2, lt);
  // Bars add their 16 pixels only on the right and at the bottom; the left and top borders stay
  // the same.
  EXPECT_EQ(rb2, (CPoint{rb.x + kBar, rb.y + kBar}));
  ASSERT_TRUE(SizeFrameToClient(v, 300, 200, INT_MAX, INT_MAX));
  EXPECT_FALSE(frame->isVisible());
  EXPECT_EQ(frame->size(), QSize(300 + lt.x + rb.x, 200 + lt.y + rb.y));
  // Checked before any event is processed: the view has its size while the frame is still hidden,
  // and showing it below must not change that.
  EXPECT_EQ(v->size(), QSize(300, 200));
  area.show();
  frame->show();
  QApplication::processEvents();
  EXPECT_EQ(v->size(), QSize(300, 200));
  EXPECT_EQ(v->mapTo(frame, QPoint(0, 0)), QPoint(lt.x, lt.y));
  // A view without a frame has no borders.
  CheckerView alone;
  // lt and rb still hold the frame's borders from above, so the zeros prove that the call writes
  // them even without a frame.
  MeasureFrameBorders(&alone, false, false, &lt, &rb);
  EXPECT_EQ(lt, (CPoint{0, 0}));
  EXPECT_EQ(rb, (CPoint{0, 0}));
}

}  // namespace
