/*
 * Drives the program's image views inside a real main window and checks their zoom, scrolling,
 * drawing, placement, activation, shapes and mouse handling. The fixtures build on one another:
 * one starts the main frame with a recording screen stretch window, the next adds a 100 x 80
 * document, a recording tool dialog and a simulated pointer. Input goes in as commands, scroll
 * codes or Qt events, and results are read from the view's state, its drawing surface, the status
 * panes and the recorders. Factories, loaders and camera entries set by a test are shared by the
 * process, so they have to be installed before the window or view that uses them and reset
 * afterwards.
 */
#include "docview/ZylarView.h"

#include <gtest/gtest.h>

#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <optional>

#include "DocTestSupport.h"
#include "app/AppIds.h"
#include "docview/ChildFrame.h"
#include "app/CameraBinding.h"
#include "docview/ScreenStretchSeam.h"
#include "docview/ViewCursors.h"
#include "docview/ViewHist.h"
#include "docview/ZylarDoc.h"
#include "framework/ProfileValues.h"
#include "framework/WindowUtils.h"

namespace {

using namespace doctest;
namespace cmd = zylar::app::cmd;
namespace pane = zylar::app::pane;
using zf::CPoint;
using zf::CRect;
using zf::CSize;

// Gives the document's first view, or null for a null document, one without views, or a first view
// of another class. Tests that open a second window on a document have to fetch that view
// themselves.
CZylarView* ViewOfDoc(const zf::CDocument* doc) {
  return doc && !doc->Views().empty() ? dynamic_cast<CZylarView*>(doc->Views().front()) : nullptr;
}

QMdiSubWindow* FrameOfDoc(const zf::CDocument* doc) {
  CZylarView* v = ViewOfDoc(doc);
  return v ? v->GetParentFrame() : nullptr;
}

// A sky of noise around 1000 with a few bright stars: the screen stretch
// shows it in many greys.
float Sky(int plane, int x, int y) {
  // The noise is a hash of the position, so it is the same in each run; the unsigned products wrap
  // around by definition. The remainder by 200 adds 0 to 199, and about one pixel in 97 becomes a
  // star. At the origin the hash is 0, so the pixel is 1000 + 0 + 20000 = 21000.
  const unsigned h = static_cast<unsigned>(x) * 73856093u ^ static_cast<unsigned>(y) * 19349663u ^
                     static_cast<unsigned>(plane) * 83492791u;
  float v = 1000.0f + static_cast<float>(h % 200);
  if (h % 97 == 0) v += 20000.0f;
  // A slight slope from the top left to the bottom right keeps neighbouring areas from looking
  // alike, which helps to notice a shifted image.
  return v + static_cast<float>(x + y);
}

// Drops the alpha byte and yields the colour type that the bitmap helper and the workspace colour
// use, so the results can be compared directly.
zf::COLORREF PixelOf(const QImage& image, int x, int y) {
  const QRgb p = image.pixel(x, y);
  return zf::RGB(qRed(p), qGreen(p), qBlue(p));
}

// The Screen Stretch window as the view sees it.
class FakeStretchWindow : public QWidget, public ScreenStretchSeam {
 public:
  // The documents the window was told to follow, in order. A null entry means it was told that no
  // view is active, so the list also shows how often it was told anything.
  std::vector<CZylarDoc*> followed;
  int paintsSeen = 0;
  void SetDocument(CZylarDoc* document, bool) override { followed.push_back(document); }
  void ClearPaintPending() override { ++paintsSeen; }
  struct Step {
    int x, y;
    bool begin, end;
  };
  std::vector<Step> quickStretch;
  void QuickStretch(int x, int y, bool begin, bool end) override { quickStretch.push_back({x, y, begin, end}); }
};

class FakeToolDialog : public ToolDialog {
 public:
  // Holds the events in the order of arrival. The tests compare whole sequences, so an extra event
  // counts as a failure just as a missing one does.
  std::vector<ViewToolEvent> events;
  QWidget window;
  void OnTick() override {}
  void OnDialogIdle() override {}
  void OnViewEvent(ViewToolEvent event) override { events.push_back(event); }
  struct Key {
    bool down;
    int key, repeat, flags;
  };
  std::vector<Key> keys;
  void OnViewKey(bool down, int key, int repeat, int flags) override { keys.push_back({down, key, repeat, flags}); }
  void OnScreenStretchChanged(CZylarDoc*) override {}
  CZylarDoc* TargetDocument() const override { return nullptr; }
  int OperateOnDocument() const override { return 0; }
  int ToolLockType() const override { return 0; }
  QWidget* DialogWindow() override { return &window; }
};

// The program's own documents, frames and views in a main frame of a known
// size, with a fake Screen Stretch window.
struct ViewFixture : DocFixture {
  FakeStretchWindow* stretch = nullptr;
  CMainFrame* frame = nullptr;

  ViewFixture() : DocFixture(false) {
    // The factory has to be in place before Start creates the main frame, because that is when it
    // is called and when the stretch pointer gets its value. It captures this fixture.
    CMainFrame::SetToolWindowFactories(
        [this](CMainFrame&) {
          stretch = new FakeStretchWindow;
          return static_cast<QWidget*>(stretch);
        },
        nullptr);
    frame = &Start();
    // The size is fixed because placement, cascading and the choice between small and large images
    // all depend on the room in the MDI area.
    frame->resize(1000, 800);
    Pump();
  }
  // The factories are static and the installed one refers to this object, so it must not outlive
  // the fixture.
  ~ViewFixture() { CMainFrame::SetToolWindowFactories(nullptr, nullptr); }

  CZylarDoc* Doc(int width, int height, bool colour = false) {
    // The image uses the star field, and the events are pumped before returning, so callers find
    // the new window placed and its view at its final size.
    CZylarDoc* doc = DocOf(width, height, colour, Sky);
    Pump();
    return doc;
  }
  QSize Mdi() const { return frame->MdiArea()->size(); }
};

// ---------------------------------------------------------------------------
// Zoom

TEST(ViewZoom, SetZoomQuantisesToSixtyFourthsWithinTheLimits) {
  ViewFixture f;
  CZylarView* v = ViewOfDoc(f.Doc(64, 48));
  ASSERT_TRUE(v);
  struct Case {
    float asked;
    int zoom64;
    float zoom;
  };
  // A zoom is kept as a whole number of sixty-fourths. 33 % is 21.12 of them and becomes 21, which
  // is 32.8125 %. 5 % would be 3 and is raised to the minimum of 4, 6.25 %; 2000 % would be 1280
  // and is cut to 1024, 1600 %. 150 % is exactly 96 and stays as asked.
  const Case cases[] = {{33.0f, 21, 32.8125f}, {5.0f, 4, 6.25f}, {2000.0f, 1024, 1600.0f}, {150.0f, 96, 150.0f},
                        {100.0f, 64, 100.0f}};
  for (const Case& c : cases) {
    v->SetZoom(c.asked);
    EXPECT_EQ(v->GetZoom64(), c.zoom64) << c.asked;
    EXPECT_FLOAT_EQ(v->GetZoomPercent(), c.zoom) << c.asked;
  }
}

TEST(ViewZoom, TheDefaultZoomIsTakenAsItIsWhileTheBlitUsesItsSixtyFourths) {
  ViewFixture f;
  // The default is read when a view is created, so it has to be written before the document is
  // made.
  zf::WriteProfileValueFloat("VIEW_DefaultZoom", 33.0f);
  CZylarView* v = ViewOfDoc(f.Doc(300, 200));
  ASSERT_TRUE(v);
  EXPECT_FLOAT_EQ(v->GetZoomPercent(), 33.0f);
  EXPECT_EQ(v->GetZoom64(), 21);
  // The size follows from the percentage as it stands. With 21 sixty-fourths it would be 98 x 65
  // instead of 99 x 66.
  EXPECT_EQ(v->GetZoomedSize(), (CSize{99, 66}));  // 300 x 0.33, 200 x 0.33
  // The next step up from 33 % is the table's 50 %.
  v->ZoomStep(true, NoPoint.x, NoPoint.y);
  EXPECT_FLOAT_EQ(v->GetZoomPercent(), 50.0f);
}

TEST(ViewZoom, CommandsFollowTheTableAndBeepAtItsEnds) {
  ViewFixture f;
  CZylarView* v = ViewOfDoc(f.Doc(40, 30));
  ASSERT_TRUE(v);
  // Asks the way a menu does, through the main frame's command router, so the answer comes from
  // the active view's update handler.
  auto enabled = [&](int id) {
    zf::CmdUI ui(id);
    f.frame->Router().Update(ui);
    return ui.Enabled();
  };
  EXPECT_TRUE(enabled(cmd::kZoomIn));
  EXPECT_TRUE(enabled(cmd::kZoomOut));
  EXPECT_TRUE(f.Run(cmd::kZoomIn));
  EXPECT_FLOAT_EQ(v->GetZoomPercent(), 200.0f);
  // Two steps down from 200 % lead through 100 % to 50 %. The toolbar button and the menu command
  // have separate ids but walk the same table.
  EXPECT_TRUE(f.Run(cmd::kZoomOutButton));
  EXPECT_TRUE(f.Run(cmd::kZoomOut));
  EXPECT_FLOAT_EQ(v->GetZoomPercent(), 50.0f);
  v->ZoomTo(1600.0f, 2, NoPoint.x, NoPoint.y);
  EXPECT_FALSE(enabled(cmd::kZoomIn));
  EXPECT_TRUE(enabled(cmd::kZoomOut));
  // For the zoom commands the table ends at 25 %, although SetZoom by itself accepts values down
  // to 6.25 %.
  v->ZoomTo(25.0f, 2, NoPoint.x, NoPoint.y);
  EXPECT_TRUE(enabled(cmd::kZoomIn));
  EXPECT_FALSE(enabled(cmd::kZoomOut));
  // The buttons have no update of their own: a step past the end beeps.
  const std::size_t beeps = f.beeps.Beeps().size();
  EXPECT_TRUE(f.Run(cmd::kZoomOutButton));
  EXPECT_FLOAT_EQ(v->GetZoomPercent(), 25.0f);
  ASSERT_GT(f.beeps.Beeps().size(), beeps);
  EXPECT_EQ(f.beeps.Beeps().back(), -2);
  // Fit To Image toggles, checked while fitting.
  zf::CmdUI fit(cmd::kFitToImage);
  f.frame->Router().Update(fit);
  EXPECT_EQ(fit.Check(), 1);
  EXPECT_TRUE(f.Run(cmd::kFitToImage));
  EXPECT_EQ(v->GetFitMode(), CZylarView::kKeepSize);
  zf::CmdUI kept(cmd::kFitToImage);
  f.frame->Router().Update(kept);
  EXPECT_EQ(kept.Check(), 0);
}

TEST(ViewZoom, PageUpInTheRunningWindowStepsTheZoomPane) {
  ViewFixture f;
  CZylarView* v = ViewOfDoc(f.Doc(120, 90));
  ASSERT_TRUE(v);
  f.frame->UpdateStatusBar();
  EXPECT_EQ(f.frame->PaneText(pane::kZoom), "100%");
  f.frame->Actions().Idle();
  f.frame->activateWindow();
  QTest::keyClick(f.frame, Qt::Key_PageUp);
  Pump();
  f.frame->UpdateStatusBar();
  EXPECT_FLOAT_EQ(v->GetZoomPercent(), 200.0f);
  EXPECT_EQ(f.frame->PaneText(pane::kZoom), "200%");
  f.frame->Actions().Idle();
  // From 200 % the two key strokes go through 100 % to 50 %, which the zoom pane then shows.
  QTest::keyClick(f.frame, Qt::Key_PageDown);
  QTest::keyClick(f.frame, Qt::Key_PageDown);
  Pump();
  f.frame->UpdateStatusBar();
  EXPECT_EQ(f.frame->PaneText(pane::kZoom), "50%");
}

TEST(ViewZoom, ANewWindowStartsAsTheWindowItWasMadeFrom) {
  ViewFixture f;
  CZylarDoc* doc = f.Doc(1500, 1200);
  CZylarView* first = ViewOfDoc(doc);
  // At 200 % the image measures 3000 x 2400 and is larger than the main frame, so the view has a
  // real scroll position and a centre that the second window could get wrong.
  first->ZoomTo(200.0f, 2, 900, 700);
  const CPoint centre = first->GetCentre();
  EXPECT_TRUE(f.Run(cmd::kNewWindow));
  Pump();
  ASSERT_EQ(doc->Views().size(), 2u);
  auto* second = dynamic_cast<CZylarView*>(doc->Views().back());
  ASSERT_TRUE(second);
  EXPECT_FLOAT_EQ(second->GetZoomPercent(), 200.0f);
  EXPECT_EQ(second->GetZoom64(), 128);
  EXPECT_EQ(second->GetFitMode(), first->GetFitMode());
  // The remembered centre is in the middle of what the new window shows
  // (each paint takes it again from the scroll position, to a pixel).
  const CPoint o = second->GetScrollPosition();
  const CSize c = second->GetClientSize();
  // The scroll position counts zoomed pixels. Half the client size is added to reach the middle of
  // the view, and the division by 2 turns it back into image pixels at 200 %.
  EXPECT_NEAR((o.x + c.cx / 2) / 2, centre.x, 1);
  EXPECT_NEAR((o.y + c.cy / 2) / 2, centre.y, 1);
}

// ---------------------------------------------------------------------------
// Scrolling

TEST(ViewScroll, APageIsHalfAPageAndPositionsSnapToImagePixelBlocks) {
  ViewFixture f;
  CZylarView* v = ViewOfDoc(f.Doc(3000, 2000));
  ASSERT_TRUE(v);
  const CSize page = v->GetPageSize();
  ASSERT_GT(page.cy, 100);
  // One code carries a part for each axis, the horizontal first, and kNoScroll leaves that axis
  // alone. The return value tells whether the view took the request.
  EXPECT_TRUE(v->OnScroll(zf::MakeScrollCode(zf::kNoScroll, zf::SB_PAGEDOWN), 0));
  EXPECT_EQ(v->GetScrollPosition(), (CPoint{0, page.cy / 2}));
  EXPECT_EQ(v->GetScrollPos(), v->GetScrollPosition());
  v->ScrollBar(zf::SB_HORZ)->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(v->GetScrollPosition(), (CPoint{page.cx / 2, page.cy / 2}));
  v->ScrollBar(zf::SB_VERT)->triggerAction(QAbstractSlider::SliderSingleStepSub);
  // A line step is a sixteenth of the page, while a page step is half of it. Going up one line
  // from half a page gives page / 2 - page / 16.
  EXPECT_EQ(v->GetScrollPosition().y, page.cy / 2 - page.cy / 16);
  // A vertical code of 8 or more leaves the vertical bar alone.
  EXPECT_FALSE(v->OnScroll(zf::MakeScrollCode(zf::kNoScroll, zf::SB_ENDSCROLL), 0));
  // The final thumb position is refused as well. The view follows the thumb by its track code,
  // which is accepted further down.
  EXPECT_FALSE(v->OnScroll(zf::MakeScrollCode(zf::SB_THUMBPOSITION, zf::kNoScroll), 5));
  // At 400 % a thumb dragged to 7 scrolls to 4.
  v->ZoomTo(400.0f, 2, 0, 0);
  EXPECT_EQ(v->GetScrollPosition(), (CPoint{0, 0}));
  QScrollBar* h = v->ScrollBar(zf::SB_HORZ);
  // Pressing, moving and letting go of the slider is what a user's drag looks like to the scroll
  // bar. The position 7 is cut to 7 / 4 * 4 = 4, because one image pixel covers a 4 x 4 block at
  // 400 %; in the same way 13 gives 12.
  h->setSliderDown(true);
  h->setSliderPosition(7);
  h->setSliderDown(false);
  EXPECT_EQ(v->GetScrollPosition().x, 4);
  EXPECT_TRUE(v->OnScroll(zf::MakeScrollCode(zf::SB_THUMBTRACK, zf::kNoScroll), 13));
  EXPECT_EQ(v->GetScrollPosition().x, 12);
  EXPECT_TRUE(v->OnScroll(zf::MakeScrollCode(zf::kNoScroll, zf::SB_BOTTOM), 0));
  // Even the far end is rounded down to a whole block, so the bottom may lie up to 3 pixels short
  // of the scroll limit.
  EXPECT_EQ(v->GetScrollPosition().y, v->GetScrollLimit(zf::SB_VERT) / 4 * 4);
}

TEST(ViewScroll, AZoomInAfterPanningToTheRightEdgeKeepsTheRightPartInView) {
  ViewFixture f;
  CZylarDoc* doc = f.Doc(1000, 600);
  CZylarView* v = ViewOfDoc(doc);
  ASSERT_TRUE(v);
  v->ZoomTo(50.0f, 1, NoPoint.x, NoPoint.y);
  // The user makes the window narrow (and as much higher as the bar needs):
  // 200 client pixels show 400 image pixels.
  QMdiSubWindow* frame = FrameOfDoc(doc);
  // The frame is narrowed by the difference between the present client width and 200. It also
  // grows by the height of a scroll bar, so that the horizontal bar which now appears takes
  // nothing from the client height.
  frame->resize(frame->width() - v->GetClientSize().cx + 200, frame->height() + zf::GetScrollBarSize().cy);
  Pump();
  ASSERT_EQ(v->GetClientSize().cx, 200);
  ASSERT_EQ(v->GetFitMode(), CZylarView::kKeepSize);
  v->ScrollToImagePoint(999, 0);  // as far right as it goes
  // At 50 % the image is 500 pixels wide and the view 200, so the scroll position stops at 300.
  // The middle of the view is then zoomed pixel 400, which is image pixel 800.
  EXPECT_EQ(v->GetScrollPosition().x, 300);
  EXPECT_EQ(v->GetCentre().x, 800);
  v->ZoomStep(true, NoPoint.x, NoPoint.y);
  EXPECT_FLOAT_EQ(v->GetZoomPercent(), 100.0f);
  // 600..1000 was shown; now the part around the same centre (the window
  // kept its size and now has a vertical bar as well).
  EXPECT_EQ(v->GetScrollPosition().x, 800 - v->GetClientSize().cx / 2);
  EXPECT_GT(v->GetScrollPosition().x, 600);
  // The centre never leaves the image.
  v->ScrollToImagePoint(5000, 0);
  v->RememberCentre();
  EXPECT_LE(v->GetCentre().x, 1000);
}

// ---------------------------------------------------------------------------
// Drawing

// A 7 x 5 bitmap in both depths at the table's zooms: every client pixel of
// the image is the source pixel that a colour-on-colour stretch picks, and
// the rest shows the workspace colour.
TEST(ViewDraw, SmallBitmapsAtEveryZoomShowTheSourcePixelsOfTheStretchRule) {
  ViewFixture f;
  for (bool colour : {false, true}) {
    // Both depths are needed because they are different bitmaps: mono images are shown through an
    // 8-bit bitmap with a colour table and colour images through a 24-bit one. The width of 7 also
    // makes the row padding count.
    CZylarDoc* doc = f.Doc(7, 5, colour);
    CZylarView* v = ViewOfDoc(doc);
    ASSERT_TRUE(v);
    ASSERT_EQ(doc->displayInfo->bmiHeader.biBitCount, colour ? 24 : 8);
    const zf::COLORREF workspace = zf::ColorRefFromColor(f.frame->MdiArea()->background().color());
    // Fitted, the client area is the zoomed image; the source rectangle is
    // then 6 x 4 at 50 % (3 x 2 zoomed pixels) and the whole bitmap above.
    struct Case {
      float zoom;
      int sw, sh, dw, dh;
    };
    // At 50 % the zoomed size is cut to whole pixels: 7 becomes 3 and 5 becomes 2. These 3 x 2
    // pixels stand for 6 x 4 source pixels, so the last column and row are not shown. From 100 %
    // up the whole bitmap is the source.
    const Case cases[] = {{50.0f, 6, 4, 3, 2}, {100.0f, 7, 5, 7, 5}, {200.0f, 7, 5, 14, 10},
                          {300.0f, 7, 5, 21, 15}, {1600.0f, 7, 5, 112, 80}};
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << (colour ? "colour " : "mono ") << c.zoom << " %");
      v->ZoomTo(c.zoom, 1, NoPoint.x, NoPoint.y);
      v->UpdateWindow();
      // This is a reference to the live surface and not a copy, so the checks after the resize see
      // what was drawn by then.
      const QImage& s = v->Surface().Image();
      ASSERT_EQ(v->GetClientSize(), (CSize{c.dw, c.dh}));
      // Rows: the top sh rows of the bitmap (its bottom-up offset is 5 - sh).
      const std::vector<int> xs = zf::StretchSourceMap(c.sw, c.dw), ys = zf::StretchSourceMap(c.sh, c.dh);
      for (int y = 0; y < s.height(); ++y)
        for (int x = 0; x < s.width(); ++x)
          ASSERT_EQ(PixelOf(s, x, y), DibPixel(doc, xs[static_cast<std::size_t>(x)], ys[static_cast<std::size_t>(y)]))
              << x << ", " << y;
      // A window made larger shows the workspace colour beside the image.
      QMdiSubWindow* frame = FrameOfDoc(doc);
      // Growing the frame by 9 and 4 pixels leaves a strip of that size beside and below the
      // image. One pixel is taken from each strip, away from the image's edge.
      frame->resize(frame->width() + 9, frame->height() + 4);
      Pump();
      v->UpdateWindow();
      ASSERT_EQ(v->GetClientSize(), (CSize{c.dw + 9, c.dh + 4}));
      EXPECT_EQ(PixelOf(s, c.dw + 4, 1), workspace);
      EXPECT_EQ(PixelOf(s, 1, c.dh + 2), workspace);
      EXPECT_EQ(PixelOf(s, c.dw - 1, c.dh - 1), PixelOf(s, c.dw - 1, c.dh - 1));
      EXPECT_GT(f.stretch->paintsSeen, 0);
    }
  }
}

TEST(ViewDraw, APartialRepaintAt400PercentEqualsTheFullRepaint) {
  ViewFixture f;
  CZylarDoc* doc = f.Doc(300, 250);
  CZylarView* v = ViewOfDoc(doc);
  ASSERT_TRUE(v);
  v->ZoomTo(400.0f, 1, 123, 77);
  v->Invalidate(true);
  v->UpdateWindow();
  // A copy is kept for comparison, because the surface itself is painted over for each rectangle
  // below.
  const QImage full = v->Surface().Image().copy();
  const CPoint o = v->GetScrollPosition();
  ASSERT_GT(o.x, 0);
  // The rectangles are in zoomed image coordinates, hence the scroll position in each. The 1 x 1
  // rectangle does not line up with the 4 x 4 blocks, and the last begins 10 pixels left of and
  // above the visible area, so clipping and alignment are both covered.
  const CRect rects[] = {CRect(o.x + 5, o.y + 7, o.x + 40, o.y + 33), CRect(o.x + 1, o.y + 1, o.x + 2, o.y + 2),
                         CRect(o.x + 250, o.y + 300, o.x + 420, o.y + 500),
                         CRect(o.x - 10, o.y - 10, o.x + 70, o.y + 3)};
  for (const CRect& r : rects) {
    SCOPED_TRACE(testing::Message() << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom);
    {
      // The surface is filled with magenta, a colour the grey image does not contain, so whatever
      // the partial repaint leaves out stays visible.
      zf::Dc scribble(v->Surface().Image());
      scribble.FillSolidRect(v->GetClientRect(), zf::RGB(255, 0, 255));
    }
    v->RedrawRect(nullptr, r);
    // The rectangle is moved into client coordinates, widened by the one extra pixel that is drawn
    // at the right and bottom, and cut to the client area. The first one becomes 36 x 27 pixels at
    // (5, 7).
    const QRect inside = QRect(r.left - o.x, r.top - o.y, r.Width() + 1, r.Height() + 1) & v->GetClientRect().ToQRect();
    ASSERT_FALSE(inside.isEmpty());
    EXPECT_EQ(v->Surface().Image().copy(inside), full.copy(inside));
    // Only the rectangle (and its extra pixel) was drawn.
    EXPECT_EQ(PixelOf(v->Surface().Image(), v->GetClientSize().cx - 1, v->GetClientSize().cy - 1),
              zf::RGB(255, 0, 255));
  }
}

TEST(ViewDraw, NoDisplayBitsDrawNothingAndTheShownViewIsItsSurface) {
  ViewFixture f;
  CZylarDoc* doc = f.Doc(500, 400, true);
  CZylarView* v = ViewOfDoc(doc);
  ASSERT_TRUE(v);
  // The pointer is taken away and later given back; the bits still belong to the document and are
  // neither copied nor freed here.
  std::uint8_t* bits = doc->displayBits;
  doc->displayBits = nullptr;
  {
    zf::Dc dc(v->Surface().Image());
    dc.FillSolidRect(v->GetClientRect(), zf::RGB(1, 2, 3));
  }
  const QImage before = v->Surface().Image().copy();
  // The full and the partial drawing have to check for missing bits separately, so both are
  // called. The surface must keep the filled colour in either case.
  v->DrawImage(nullptr, nullptr);
  const CRect part(10, 10, 60, 60);
  v->DrawImage(nullptr, &part);
  EXPECT_EQ(v->Surface().Image(), before);
  doc->displayBits = bits;
  // What the screen shows is the surface.
  v->Invalidate(true);
  Pump();
  // The grab shows what the widget paints on the screen. It is converted to the surface's pixel
  // format, since images of different formats would not compare equal.
  const QImage shown = v->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const CSize c = v->GetClientSize();
  EXPECT_EQ(shown.copy(0, 0, c.cx, c.cy), v->Surface().Image());
  EXPECT_NE(v->Surface().Image(), before);
}

TEST(ViewDraw, APaletteDisplayShowsTheGreyOrRedPaletteAndIsNoted) {
  ViewFixture f;
  CZylarDoc* doc = f.Doc(60, 40, true);
  CZylarView* v = ViewOfDoc(doc);
  ASSERT_TRUE(v);
  EXPECT_FALSE(f.app->Is256ColorSeen());
  // Makes the program believe in an 8-bit display. The provider is global, so it is reset at the
  // end of the test.
  zf::SetDisplayDepthProvider([] { return 8; });
  v->Invalidate(true);
  v->UpdateWindow();
  EXPECT_TRUE(f.app->Is256ColorSeen());
  // Goes over the image area and requires each component to be a multiple of 4, which leaves at
  // most 64 levels. The three parts are equal for the grey palette, and green and blue are 0 for
  // the red one.
  auto check = [&](bool red) {
    const QImage& s = v->Surface().Image();
    int distinct = 0;
    QRgb last = 0;
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 60; ++x) {
        const QRgb p = s.pixel(x, y);
        ASSERT_EQ(qRed(p) % 4, 0);
        if (red) {
          ASSERT_EQ(qGreen(p), 0);
          ASSERT_EQ(qBlue(p), 0);
        } else {
          ASSERT_EQ(qGreen(p), qRed(p));
          ASSERT_EQ(qBlue(p), qRed(p));
        }
        // Counts the changes from one pixel to the next, not the number of different colours. More
        // than 10 is enough to rule out an image drawn in one flat colour.
        distinct += p != last;
        last = p;
      }
    EXPECT_GT(distinct, 10);
  };
  check(false);
  f.frame->SetNightVisionMode(1);
  v->Invalidate(true);
  v->UpdateWindow();
  check(true);
  zf::SetDisplayDepthProvider(nullptr);
  f.frame->SetNightVisionMode(0);
}

// ---------------------------------------------------------------------------
// Placement

TEST(ViewPlacement, ASmallImageGetsExactlyItsZoomedClientAreaAndALargeOneFillsTheArea) {
  ViewFixture f;
  CZylarDoc* small = f.Doc(200, 150);
  CZylarView* v = ViewOfDoc(small);
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetFitMode(), CZylarView::kFitToImage);
  EXPECT_EQ(v->GetClientSize(), (CSize{200, 150}));
  EXPECT_TRUE(v->ScrollBar(zf::SB_HORZ)->isHidden());
  EXPECT_TRUE(v->ScrollBar(zf::SB_VERT)->isHidden());
  // The frame follows the zoom while the view is in fit mode: 200 x 150 at 200 % needs 400 x 300,
  // which still fits into the area, so no bars are needed.
  v->ZoomTo(200.0f, 2, NoPoint.x, NoPoint.y);
  EXPECT_EQ(v->GetClientSize(), (CSize{400, 300}));
  // Wider than the area, not higher: the frame fills the width and makes
  // room for the horizontal bar below the whole image height.
  CZylarDoc* wide = f.Doc(3000, 300);
  CZylarView* w = ViewOfDoc(wide);
  QMdiSubWindow* wf = FrameOfDoc(wide);
  EXPECT_EQ(wf->width(), f.Mdi().width());
  EXPECT_FALSE(w->ScrollBar(zf::SB_HORZ)->isHidden());
  EXPECT_TRUE(w->ScrollBar(zf::SB_VERT)->isHidden());
  // The client height is still the full 300 although a horizontal bar is shown, so the frame must
  // have grown by the bar's height instead of letting it cover the last rows.
  EXPECT_EQ(w->GetClientSize().cy, 300);
  CZylarDoc* large = f.Doc(3000, 2000);
  QMdiSubWindow* lf = FrameOfDoc(large);
  CZylarView* l = ViewOfDoc(large);
  EXPECT_EQ(lf->geometry(), QRect(QPoint(0, 0), f.Mdi()));
  EXPECT_FALSE(l->ScrollBar(zf::SB_HORZ)->isHidden());
  EXPECT_FALSE(l->ScrollBar(zf::SB_VERT)->isHidden());
  EXPECT_EQ(l->GetPageSize(), l->GetClientSize());
  EXPECT_EQ(l->GetLineSize(), (CSize{l->GetClientSize().cx / 16, l->GetClientSize().cy / 16}));
}

TEST(ViewPlacement, NewWindowsCascadeByTheCaptionLessThreeAndRestartAtTheEdge) {
  ViewFixture f;
  // Measure the frame's borders with a first window, then pick a height that
  // lets four frames step down and sends the fifth back to the top.
  CZylarDoc* first = f.Doc(100, 80);
  CPoint lt, rb;
  zf::MeasureFrameBorders(ViewOfDoc(first), false, false, &lt, &rb);
  // The step is the frame's top border with its caption, less three pixels. It is measured and not
  // written as a number because it depends on the style.
  const int step = lt.y - 3;
  ASSERT_GT(step, 0);
  ASSERT_EQ(FrameOfDoc(first)->pos(), QPoint(0, 0));
  ASSERT_EQ(f.frame->CascadeOrigin(), (CPoint{step, step}));
  // The first window has already moved the origin one step on. It is put back so that the five
  // windows start in the corner.
  f.frame->CascadeOrigin() = CPoint{0, 0};
  // The height leaves room for three steps and a half. The fourth frame, three steps down, fits
  // with half a step to spare. The fifth would stick out by half a step, so it goes back to the
  // top, while its left edge moves on to the fourth step.
  const int frameHeight = f.Mdi().height() - 3 * step - step / 2;
  const int imageHeight = frameHeight - lt.y - rb.y;
  std::vector<QPoint> at;
  for (int i = 0; i < 5; ++i) at.push_back(FrameOfDoc(f.Doc(300, imageHeight))->pos());
  const std::vector<QPoint> expected = {{0, 0}, {step, step}, {2 * step, 2 * step}, {3 * step, 3 * step}, {4 * step, 0}};
  EXPECT_EQ(at, expected);
  EXPECT_EQ(f.frame->CascadeOrigin(), (CPoint{5 * step, step}));
  // The Cascade command starts again at the corner and keeps each fit: the
  // first window, then the five.
  f.Template().CloseDocument(first);
  Pump();
  EXPECT_TRUE(f.Run(cmd::kCascade));
  std::vector<QPoint> again;
  for (zf::CDocument* d : f.Template().Documents()) {
    again.push_back(FrameOfDoc(d)->pos());
    EXPECT_EQ(ViewOfDoc(d)->GetFitMode(), CZylarView::kFitToImage);
  }
  EXPECT_EQ(again, expected);
}

TEST(ViewPlacement, AUserResizeTurnsFitOffAndAnArrangementDoesNot) {
  ViewFixture f;
  CZylarDoc* doc = f.Doc(400, 300);
  CZylarView* v = ViewOfDoc(doc);
  QMdiSubWindow* frame = FrameOfDoc(doc);
  ASSERT_EQ(v->GetFitMode(), CZylarView::kFitToImage);
  EXPECT_TRUE(f.Run(cmd::kCascade));
  EXPECT_EQ(v->GetFitMode(), CZylarView::kFitToImage);
  // A resize from outside the view's own placement is taken as the user's. The 400 x 300 client
  // area shrinks to 300 x 250, which is too small in both directions, so both bars appear and take
  // their width from it.
  frame->resize(frame->width() - 100, frame->height() - 50);
  Pump();
  EXPECT_EQ(v->GetFitMode(), CZylarView::kKeepSize);
  // Both bars came; the view draws its new client area to its last pixel.
  EXPECT_FALSE(v->ScrollBar(zf::SB_HORZ)->isHidden());
  EXPECT_FALSE(v->ScrollBar(zf::SB_VERT)->isHidden());
  EXPECT_EQ(v->GetClientSize().cx, 300 - zf::GetScrollBarSize().cx);
  v->UpdateWindow();
  // The view is scrolled to the origin at 100 %, so a client pixel is the image pixel of the same
  // coordinates. The last column before the bar is the one a stale drawing surface would miss.
  EXPECT_EQ(PixelOf(v->Surface().Image(), v->GetClientSize().cx - 1, 0), DibPixel(doc, v->GetClientSize().cx - 1, 0));
  // A zoom keeps the size now.
  const QSize kept = frame->size();
  v->ZoomTo(50.0f, 2, NoPoint.x, NoPoint.y);
  EXPECT_EQ(frame->size(), kept);
  // Fit To Image fits again.
  EXPECT_TRUE(f.Run(cmd::kFitToImage));
  EXPECT_EQ(v->GetClientSize(), (CSize{200, 150}));
}

// ---------------------------------------------------------------------------
// Activation

TEST(ViewActivation, TheActiveViewIsRegisteredOnceAndTheToolDialogHearsTheSwitch) {
  ViewFixture f;
  CZylarDoc* a = f.Doc(100, 80);
  CZylarDoc* b = f.Doc(120, 90);
  CZylarView* va = ViewOfDoc(a);
  CZylarView* vb = ViewOfDoc(b);
  ASSERT_EQ(f.frame->GetActiveViewNow(), vb);
  ASSERT_FALSE(f.stretch->followed.empty());
  EXPECT_EQ(f.stretch->followed.back(), b);
  EXPECT_TRUE(FrameOfDoc(b)->windowFlags().testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(FrameOfDoc(a)->windowFlags().testFlag(Qt::WindowSystemMenuHint));
  // Activating the active view again changes nothing.
  const std::size_t told = f.stretch->followed.size();
  vb->ActivateView(true);
  EXPECT_EQ(f.stretch->followed.size(), told);
  EXPECT_EQ(f.frame->GetActiveViewNow(), vb);
  // While activation is prevented, nothing is activated.
  f.frame->BeginPreventViewActivation();
  EXPECT_EQ(f.frame->GetActiveViewNow(), nullptr);
  EXPECT_EQ(f.stretch->followed.back(), nullptr);
  const std::size_t toldPrevented = f.stretch->followed.size();
  // Activation is tried from both sides, by calling the view and by having the MDI area switch its
  // window. Neither may get through while it is prevented.
  va->ActivateView(true);
  f.frame->MdiArea()->setActiveSubWindow(FrameOfDoc(a));
  Pump();
  EXPECT_EQ(f.frame->GetActiveViewNow(), nullptr);
  EXPECT_EQ(f.stretch->followed.size(), toldPrevented);
  f.frame->EndPreventViewActivation();
  // Ending the prevention brings back the view that was active when it began, and not the window
  // that was tried in between.
  EXPECT_EQ(f.frame->GetActiveViewNow(), vb);
  // A switch to another window reaches the registered tool dialog.
  FakeToolDialog dialog;
  f.frame->RegisterToolDialog(&dialog);
  // The MDI area is first moved to the other window, because it may still regard this one as
  // current from the attempt above. Without a real change there would be no switch to report.
  f.frame->MdiArea()->setActiveSubWindow(FrameOfDoc(b));
  Pump();
  f.frame->MdiArea()->setActiveSubWindow(FrameOfDoc(a));
  Pump();
  EXPECT_EQ(f.frame->GetActiveViewNow(), va);
  ASSERT_FALSE(dialog.events.empty());
  const ViewToolEvent& e = dialog.events.back();
  EXPECT_EQ(e.type, ViewToolEvent::kViewSwitch);
  EXPECT_EQ(e.document, a);
  EXPECT_EQ(e.view, va);
  // A switch has no pointer position, which is expressed by INT_MAX in both coordinates. The
  // aperture sizes and the other numbers are 0, so a dialog must look at the type before it uses
  // them.
  EXPECT_EQ(e.x, INT_MAX);
  EXPECT_EQ(e.y, INT_MAX);
  EXPECT_EQ(e.radius + e.annulus + e.gap + e.inside + e.slot + e.last, 0);
  EXPECT_TRUE(FrameOfDoc(a)->windowFlags().testFlag(Qt::WindowSystemMenuHint));
  EXPECT_FALSE(FrameOfDoc(b)->windowFlags().testFlag(Qt::WindowSystemMenuHint));
  f.frame->UnregisterToolDialog(&dialog);
  // The deactivation the main frame asks for clears the status values.
  va->ActivateView(false);
  EXPECT_EQ(f.frame->GetActiveViewNow(), nullptr);
  f.frame->UpdateStatusBar();
  EXPECT_EQ(f.frame->PaneText(pane::kZoom), "");
}

TEST(ViewActivation, AFrameTheToolLockDisabledIsNotActivated) {
  ViewFixture f;
  CZylarDoc* a = f.Doc(100, 80);
  CZylarDoc* b = f.Doc(120, 90);
  FakeToolDialog dialog;
  // This kind of lock disables the child frames themselves. Asking the MDI area for a disabled one
  // must neither change the active view nor tell the stretch window anything.
  f.frame->LockTools(&dialog, ToolLock::kAllViewsDisabled);
  ASSERT_FALSE(FrameOfDoc(a)->isEnabled());
  const std::size_t told = f.stretch->followed.size();
  f.frame->MdiArea()->setActiveSubWindow(FrameOfDoc(a));
  Pump();
  EXPECT_EQ(f.frame->GetActiveViewNow(), ViewOfDoc(b));
  EXPECT_EQ(f.stretch->followed.size(), told);
  f.frame->UnlockTools(&dialog);
}

// ---------------------------------------------------------------------------
// Shapes in the view

TEST(ViewShapes, TheTableHoldsTwoHundredAndFiftyFiveShapesBesideTheSelection) {
  ViewFixture f;
  CZylarView* v = ViewOfDoc(f.Doc(50, 40));
  ASSERT_TRUE(v);
  ASSERT_TRUE(v->GetSelectionGlyph());
  // A shape has to know the view that holds it in order to draw and erase itself. The selection
  // gets this at creation, and added shapes get it from AddGlyph.
  EXPECT_EQ(v->GetSelectionGlyph()->m_holder, v);
  EXPECT_EQ(v->GetAperture().GetType(), GLYPH_APERTURE);
  EXPECT_EQ(v->GetAperture().m_radius, f.frame->InnerRadius());
  EXPECT_EQ(v->GetAperture().m_annulus, f.frame->RingWidth());
  EXPECT_EQ(v->GetAperture().m_gap, f.frame->RingGap());
  std::vector<CGlyph*> added;
  for (int i = 0; i < 255; ++i) {
    CGlyph* g = v->AddGlyph();
    ASSERT_TRUE(g) << i;
    EXPECT_EQ(g->m_holder, v);
    // Index 0 is not handed out by AddGlyph: the first added shape has index 1 and the last one
    // 255. The attempt after that returns null and the count stays at 255.
    EXPECT_EQ(g, v->GetGlyph(i + 1));
    added.push_back(g);
  }
  EXPECT_EQ(v->GetShapeCount(), 255);
  EXPECT_EQ(v->AddGlyph(), nullptr);  // the 256th
  CGlyph* selection = v->GetSelectionGlyph();
  // Removing the selection, a shape that is not in the table, or null must change nothing. The
  // foreign shape lives on the stack here, so the table must not try to free it.
  v->RemoveGlyph(selection);
  CGlyph foreign;
  v->RemoveGlyph(&foreign);
  v->RemoveGlyph(nullptr);
  EXPECT_EQ(v->GetShapeCount(), 255);
  EXPECT_EQ(v->GetSelectionGlyph(), selection);
  v->RemoveGlyph(added[9]);
  EXPECT_EQ(v->GetShapeCount(), 254);
  EXPECT_EQ(v->GetGlyph(10), nullptr);
  // The removed pointer is taken out of the list, because the list is used below to remove the
  // rest. Element 9 was the shape with index 10.
  added.erase(added.begin() + 9);
  CGlyph* again = v->AddGlyph();
  EXPECT_EQ(again, v->GetGlyph(10));  // the first free slot again
  // The document finds its guide lines by tag.
  for (CGlyph* g : added) v->RemoveGlyph(g);
  CGlyph* line = v->AddGlyph();
  line->SetType(GLYPH_LINE);
  line->m_tag = 3;
  // A line is looked up by type and tag together. A tag nobody has returns false and removes
  // nothing, which the count below would show.
  EXPECT_FALSE(v->RemoveLineShape(2));
  EXPECT_TRUE(v->RemoveLineShape(3));
  EXPECT_EQ(v->ShapeCount(), 1);  // the shape the 10th slot took
}

TEST(ViewShapes, XorShapesVanishWhenDrawnAgainAndCopyShapesAreErasedByTheRepaint) {
  ViewFixture f;
  CZylarDoc* doc = f.Doc(300, 200);
  CZylarView* v = ViewOfDoc(doc);
  ASSERT_TRUE(v);
  for (float zoom : {100.0f, 400.0f}) {
    SCOPED_TRACE(zoom);
    v->ZoomTo(zoom, 2, 20, 10);
    v->Invalidate(true);
    v->UpdateWindow();
    const QImage clean = v->Surface().Image().copy();
    CGlyph* g = v->AddGlyph();
    g->SetType(GLYPH_RECT);
    g->m_rect = CRect(30, 20, 60, 45);
    g->m_visible = true;
    // In this mode the pen inverts what lies under it, so drawing the same shape a second time
    // restores the pixels. That works only if both passes touch exactly the same pixels, which is
    // why it is tried at two zooms.
    g->m_xor = true;
    g->m_penWidth = 2;
    g->Draw(nullptr);
    EXPECT_NE(v->Surface().Image(), clean);
    g->Erase(nullptr);
    EXPECT_EQ(v->Surface().Image(), clean);
    // In copy mode over its outline; the erase repaints the image under it.
    g->m_xor = false;
    // The shape now replaces the pixels under it, so drawing it again cannot remove it. The erase
    // has to repaint the image under the shape, including the outline around it.
    g->m_outline = true;
    g->Draw(nullptr);
    EXPECT_NE(v->Surface().Image(), clean);
    g->Erase(nullptr);
    EXPECT_EQ(v->Surface().Image(), clean);
    // A full repaint draws the shapes of the table.
    v->Invalidate(false);
    v->UpdateWindow();
    EXPECT_NE(v->Surface().Image(), clean);
    // The shape is removed before the next zoom, otherwise that pass would take its clean picture
    // with the shape already in it.
    v->RemoveGlyph(g);
  }
  // Night vision colours the selection.
  v->SetNightVision(2);
  EXPECT_EQ(v->GetSelectionGlyph()->m_colour, zf::RGB(255, 0, 0));
  v->SetNightVision(0);
  EXPECT_EQ(v->GetSelectionGlyph()->m_colour, zf::RGB(255, 255, 255));
}

TEST(ViewShapes, ASelectionLeftOutsideTheImageIsRestarted) {
  ViewFixture f;
  CZylarView* v = ViewOfDoc(f.Doc(50, 40));
  CGlyph* s = v->GetSelectionGlyph();
  s->SetType(GLYPH_RECT);
  s->m_visible = true;
  // On a 50 x 40 image the last valid coordinates are 49 and 39, so this rectangle just fits. A
  // right edge of 50 is one too far, and the whole selection is reset instead of being cut to
  // size.
  s->m_rect = CRect(5, 5, 49, 39);
  v->ValidateSelection();
  EXPECT_EQ(s->GetType(), GLYPH_RECT);
  s->m_rect = CRect(5, 5, 50, 39);
  v->ValidateSelection();
  EXPECT_EQ(s->GetType(), GLYPH_NONE);
  EXPECT_EQ(s->m_rect, CRect(0, 0, 0, 0));
  EXPECT_TRUE(s->m_xor);
}

// ---------------------------------------------------------------------------
// The child frame

// The centre of a title-bar button of an MDI sub-window, as the style lays
// the title bar out.
QPoint TitleBarButton(QMdiSubWindow* w, QStyle::SubControl control) {
  // Rebuilds the option the sub-window uses to paint its title bar and asks the style where the
  // button is. Flags and state have to be the window's own, since they decide which buttons exist
  // and where they stand.
  QStyleOptionTitleBar option;
  option.initFrom(w);
  option.subControls = QStyle::SC_All;
  option.titleBarFlags = w->windowFlags();
  option.titleBarState = w->windowState();
  const int border = w->contentsMargins().left();
  // The title bar lies inside the frame's border. Its height is the top margin without that
  // border, and its width is the window's without the border on both sides.
  option.rect = QRect(border, border, w->width() - 2 * border, w->contentsMargins().top() - border);
  return w->style()->subControlRect(QStyle::CC_TitleBar, &option, control, w).center();
}

void ClickTitleBar(QMdiSubWindow* w, QStyle::SubControl control) {
  const QPoint at = TitleBarButton(w, control);
  QTest::mouseMove(w, at);
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, at);
  Pump();
}

QAction* SystemMenuAction(QMdiSubWindow* w, const QString& textStart) {
  // The ampersand that marks the keyboard letter is removed, and just the beginning is compared,
  // so that text after the name does not matter. The result is null when no action matches, and
  // the callers use it directly.
  for (QAction* a : w->systemMenu()->actions())
    if (a->text().remove('&').startsWith(textStart)) return a;
  return nullptr;
}

TEST(ChildFrame, EveryCloseBeepsAndKeepsTheWindowWhileLockedOrOnARawColourFrame) {
  ViewFixture f;
  CZylarDoc* doc = f.Doc(200, 150);
  // The document is unmodified, so no question about saving can come up and be mistaken for the
  // refusal under test.
  doc->SetModifiedFlag(false);
  QMdiSubWindow* frame = FrameOfDoc(doc);
  ASSERT_TRUE(dynamic_cast<CChildFrame*>(frame));
  f.frame->activateWindow();
  // Each way of closing reaches the frame by another road: a mouse click on the title bar, a key
  // sent to the inner widget, a menu action and a direct call. The refusal has to sit where they
  // meet.
  const std::vector<std::pair<const char*, std::function<void()>>> closes = {
      {"close button", [&] { ClickTitleBar(frame, QStyle::SC_TitleBarCloseButton); }},
      {"Ctrl+F4", [&] { QTest::keyClick(frame->widget(), Qt::Key_F4, Qt::ControlModifier); Pump(); }},
      {"system menu", [&] { SystemMenuAction(frame, "Close")->trigger(); Pump(); }},
      {"close()", [&] { frame->close(); Pump(); }},
  };
  FakeToolDialog dialog;
  for (int reason = 0; reason < 2; ++reason) {
    if (reason == 0) f.frame->LockTools(&dialog, ToolLock::kViewsEnabled);
    else doc->rawColorFrame = 1;
    for (const auto& [name, close] : closes) {
      SCOPED_TRACE(testing::Message() << (reason == 0 ? "locked, " : "raw colour frame, ") << name);
      const std::size_t beeps = f.beeps.Beeps().size();
      close();
      // Exactly one beep is expected, so a close that passes the check twice would be noticed as
      // well.
      ASSERT_EQ(f.beeps.Beeps().size(), beeps + 1);
      EXPECT_EQ(f.beeps.Beeps().back(), -2);
      EXPECT_TRUE(DocumentExists(doc));
      EXPECT_TRUE(frame->isVisible());
    }
    if (reason == 0) f.frame->UnlockTools(&dialog);
  }
  // Free again, the close button closes the window and its document.
  doc->rawColorFrame = 0;
  ClickTitleBar(frame, QStyle::SC_TitleBarCloseButton);
  EXPECT_FALSE(DocumentExists(doc));
}

TEST(ChildFrame, EveryEnlargeFitsTheViewAndKeepsTheFramesSize) {
  ViewFixture f;
  CZylarDoc* doc = f.Doc(400, 300);
  CZylarView* v = ViewOfDoc(doc);
  QMdiSubWindow* frame = FrameOfDoc(doc);
  const std::vector<std::pair<const char*, std::function<void()>>> enlarges = {
      {"enlarge button", [&] { ClickTitleBar(frame, QStyle::SC_TitleBarMaxButton); }},
      {"double click on the title",
       [&] {
         // The point lies a third of the way along the title bar and halfway up, clear of the
         // buttons at its ends.
         const QPoint at(frame->width() / 3, frame->contentsMargins().top() / 2);
         QTest::mouseMove(frame, at);
         QTest::mouseDClick(frame, Qt::LeftButton, Qt::NoModifier, at);
         Pump();
       }},
      {"system menu", [&] { SystemMenuAction(frame, "Maximize")->trigger(); Pump(); }},
      {"showMaximized", [&] { frame->showMaximized(); Pump(); }},
  };
  for (const auto& [name, enlarge] : enlarges) {
    SCOPED_TRACE(name);
    // A frame the user made smaller: the view keeps that size.
    frame->resize(300, 200);
    Pump();
    ASSERT_EQ(v->GetFitMode(), CZylarView::kKeepSize);
    enlarge();
    EXPECT_FALSE(frame->isMaximized());
    EXPECT_EQ(v->GetFitMode(), CZylarView::kFitToImage);
    // The client area is back at the image's 400 x 300. The frame is neither maximised nor as wide
    // as the area, so enlarging an image window means fitting it to the image.
    EXPECT_EQ(v->GetClientSize(), (CSize{400, 300}));
    EXPECT_LT(frame->width(), f.Mdi().width());
  }
  // A frame without an image view is enlarged as usual.
  auto* plain = new CChildFrame;
  plain->setWidget(new QWidget);
  f.frame->MdiArea()->addSubWindow(plain);
  plain->show();
  plain->showMaximized();
  Pump();
  EXPECT_TRUE(plain->isMaximized());
  EXPECT_EQ(plain->size(), f.Mdi());
  // The plain frame is not a document's window, so no document closes it and the test deletes it
  // itself.
  delete plain;
}

// ---------------------------------------------------------------------------
// The running program

// File > Open of the program shows the image in a new window: its picture is
// saved beside the tests for a look and checked against the view's surface.
TEST(ProgramView, OpeningAFileShowsItsImageInAWindowOfItsOwn) {
  ViewFixture f;
  const std::string path = WriteImageFile(f.Path("orion.fit"), 320, 240, Sky, kImageFormatFits);
  ASSERT_FALSE(path.empty());
  f.chooser->answers.push_back({path});
  EXPECT_TRUE(f.Run(cmd::kOpen));
  Pump();
  ASSERT_EQ(f.Template().Documents().size(), 1u);
  CZylarDoc* doc = dynamic_cast<CZylarDoc*>(f.Template().Documents().front());
  CZylarView* v = ViewOfDoc(doc);
  ASSERT_TRUE(v);
  EXPECT_EQ(f.frame->GetActiveViewNow(), v);
  EXPECT_EQ(v->GetClientSize(), (CSize{320, 240}));
  const QImage window = f.frame->grab().toImage();
  window.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/zylar-view-screenshot.png"));
  const QImage shown = v->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_EQ(shown.copy(0, 0, 320, 240), v->Surface().Image());
  // The picture is the image: many greys, drawn from its display bitmap.
  for (int y = 0; y < 240; y += 17)
    for (int x = 0; x < 320; x += 13) ASSERT_EQ(PixelOf(v->Surface().Image(), x, y), DibPixel(doc, x, y));
}

// A file of the command line opens before the main window shows, when its
// MDI area has no size yet: its window is placed and fitted when it shows.
TEST(ProgramView, AFileOfTheCommandLineIsPlacedWhenTheMainWindowShows) {
  DocFixture f(false);
  const std::string path = WriteImageFile(f.Path("ngc 7000.fit"), 400, 300, Sky, kImageFormatFits);
  // The program is made but not started yet, so that InitInstance can receive the path as it would
  // from the command line. The file has to be written before that.
  f.Make();
  ASSERT_TRUE(f.app->InitInstance({path}));
  Pump();
  ASSERT_EQ(f.Template().Documents().size(), 1u);
  CZylarView* v = ViewOfDoc(f.Template().Documents().front());
  ASSERT_TRUE(v);
  EXPECT_EQ(v->GetFitMode(), CZylarView::kFitToImage);
  EXPECT_EQ(v->GetClientSize(), (CSize{400, 300}));
  EXPECT_EQ(v->GetParentFrame()->pos(), QPoint(0, 0));
  EXPECT_EQ(f.app->MainFrame()->GetActiveViewNow(), v);
}

}  // namespace

// ---------------------------------------------------------------------------
// Mouse tools, modes and keys

namespace {

// The left button and the pointer as the window system gives them to a
// widget: moves carry the button while it is held.
struct Pointer {
  QWidget* w;
  // The state of the button belongs to the pointer, so that moves between a press and a release
  // report it as held.
  bool held = false;
  void Send(QEvent::Type type, QPoint at, Qt::KeyboardModifiers keys) {
    // Qt gives a move no button of its own, but lists the held ones separately. A press or release
    // names the left button, and a release no longer lists it as held, which is why Release clears
    // the flag before sending.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), button, held ? Qt::LeftButton : Qt::NoButton,
                  keys);
    QCoreApplication::sendEvent(w, &e);
  }
  void Press(QPoint at, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    held = true;
    Send(QEvent::MouseButtonPress, at, keys);
  }
  void Move(QPoint at, Qt::KeyboardModifiers keys = Qt::NoModifier) { Send(QEvent::MouseMove, at, keys); }
  void Release(QPoint at, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    held = false;
    Send(QEvent::MouseButtonRelease, at, keys);
  }
  void DoubleClick(QPoint at) {
    Press(at);
    Release(at);
    // A double click arrives as press, release, double click, release. The third event takes the
    // place of the second press, so the button counts as held from there to the last release.
    held = true;
    Send(QEvent::MouseButtonDblClick, at, Qt::NoModifier);
    Release(at);
  }
  void Click(QPoint at) {
    Press(at);
    Release(at);
  }
  void Drag(QPoint from, QPoint to) {
    Press(from);
    Move(to);
    Release(to);
  }
};

// Which of the view's cursors c is: the system's by shape, ours by hot spot.
std::string CursorName(const QCursor& c) {
  // The system cursors are told by their shape. The program's own are bitmaps without a name, so
  // their hot spots, which differ from one another, identify them.
  if (c.shape() == Qt::ArrowCursor) return "arrow";
  if (c.shape() == Qt::SizeAllCursor) return "four-way";
  if (c.shape() != Qt::BitmapCursor) return "other";
  const QPoint h = c.hotSpot();
  if (h == QPoint(8, 8)) return "open hand";
  if (h == QPoint(15, 16)) return "crosshair";
  if (h == QPoint(0, 0)) return "arrow with sign";
  if (h == QPoint(6, 6)) return "closed hand";
  return "bitmap";
}

std::vector<int> Kinds(const FakeToolDialog& d) {
  std::vector<int> kinds;
  for (const ViewToolEvent& e : d.events) kinds.push_back(e.type);
  return kinds;
}

// A view of a 100 x 80 image at 100 %: client points are image points.
struct MouseFixture : ViewFixture {
  CZylarDoc* doc = nullptr;
  CZylarView* v = nullptr;
  FakeToolDialog dialog;
  std::unique_ptr<Pointer> p;
  MouseFixture() {
    doc = Doc(100, 80);
    v = ViewOfDoc(doc);
    p = std::make_unique<Pointer>(Pointer{v});
  }
  // The destructor body runs while the dialog member still exists, so the main frame gives up its
  // pointer before the dialog is destroyed.
  ~MouseFixture() { frame->UnregisterToolDialog(&dialog); }
  // Registering is a separate step, so a test can also run without a tool dialog listening.
  void Register() { frame->RegisterToolDialog(&dialog); }
  CGlyph* Selection() const { return v->GetSelectionGlyph(); }
};

TEST(ViewMouse, TheOwnCursorsHaveTheirHotSpots) {
  // The application object has to exist first, because Qt cannot create pixmaps and cursors
  // without it.
  App();
  const struct {
    int id;
    QPoint hot;
  } cases[] = {{kCursorPan, {8, 8}}, {kCursorCross, {15, 16}}, {kCursorMove, {0, 0}}, {kCursorGrab, {6, 6}}};
  for (const auto& c : cases) {
    const std::optional<QCursor> cursor = LoadViewCursor(c.id);
    ASSERT_TRUE(cursor) << c.id;
    EXPECT_EQ(cursor->hotSpot(), c.hot) << c.id;
    EXPECT_EQ(cursor->pixmap().size(), QSize(32, 32)) << c.id;
    // Drawn, with a transparent surround.
    const QImage image = cursor->pixmap().toImage();
    // The top right corner is empty in the cursors' drawings, so it has to be transparent. The
    // count of more than 20 opaque pixels rules out the opposite case, a cursor with nothing on
    // it.
    EXPECT_EQ(qAlpha(image.pixel(31, 0)), 0) << c.id;
    int opaque = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) opaque += qAlpha(image.pixel(x, y)) > 0 ? 1 : 0;
    EXPECT_GT(opaque, 20) << c.id;
  }
  EXPECT_FALSE(LoadViewCursor(111));
}

TEST(ViewMouse, AClickLeavesNoSelectionADragAnOutlinedRectangleAndEventsArriveInOrder) {
  MouseFixture f;
  f.Register();
  CGlyph* s = f.Selection();
  // A press and release at the same point must not leave an empty rectangle behind, so the
  // selection has neither a type nor visibility afterwards.
  f.p->Click({20, 20});
  EXPECT_FALSE(s->m_visible);
  EXPECT_EQ(s->GetType(), GLYPH_NONE);
  EXPECT_FALSE(f.v->IsButtonDown());
  f.p->Press({10, 10});
  EXPECT_TRUE(f.v->IsButtonDown());
  f.p->Move({30, 25});
  // During the drag the rectangle is drawn inverting, so that it can be moved without repainting
  // the image. At the release it changes to plain drawing with an outline.
  EXPECT_TRUE(s->m_xor);
  EXPECT_EQ(s->GetType(), GLYPH_RECT);
  f.p->Move({50, 40});
  f.p->Release({50, 40});
  EXPECT_TRUE(s->m_visible);
  EXPECT_EQ(s->m_rect, CRect(10, 10, 50, 40));
  EXPECT_FALSE(s->m_xor);
  EXPECT_TRUE(s->m_outline);
  // On the screen in copy mode: white over its black outline.
  const QImage& shown = f.v->Surface().Image();
  // The top edge of the rectangle is at y = 10 and the outline one pixel above it at 9. On the
  // right the edge is at 50 and the outline at 51.
  EXPECT_EQ(PixelOf(shown, 30, 10), zf::RGB(255, 255, 255));
  EXPECT_EQ(PixelOf(shown, 30, 9), zf::RGB(0, 0, 0));
  EXPECT_EQ(PixelOf(shown, 51, 25), zf::RGB(0, 0, 0));
  // The click gives a press and a release, and the drag gives a press, two moves and a release.
  // The points below belong to these six events in the same order.
  const std::vector<int> expected = {ViewToolEvent::kClick, ViewToolEvent::kButtonUp, ViewToolEvent::kClick,
                                     ViewToolEvent::kDrag,  ViewToolEvent::kDrag,     ViewToolEvent::kButtonUp};
  EXPECT_EQ(Kinds(f.dialog), expected);
  const CPoint points[] = {{20, 20}, {20, 20}, {10, 10}, {30, 25}, {50, 40}, {50, 40}};
  for (std::size_t i = 0; i < f.dialog.events.size(); ++i) {
    const ViewToolEvent& e = f.dialog.events[i];
    EXPECT_EQ((CPoint{e.x, e.y}), points[i]) << i;
    EXPECT_EQ(e.radius, f.frame->InnerRadius());
    EXPECT_EQ(e.annulus, f.frame->RingWidth());
    EXPECT_EQ(e.gap, f.frame->RingGap());
    EXPECT_EQ(e.document, f.doc);
    EXPECT_EQ(e.view, f.v);
    EXPECT_EQ(e.inside, 1);
    EXPECT_EQ(e.slot + e.last, 0);
  }
  // The second click of a double click is ignored.
  f.dialog.events.clear();
  f.p->DoubleClick({70, 60});
  // The double click yields a single pair. The second press and its release are dropped together,
  // so a dialog does not see a release without a press.
  EXPECT_EQ(Kinds(f.dialog), (std::vector<int>{ViewToolEvent::kClick, ViewToolEvent::kButtonUp}));
  EXPECT_FALSE(f.v->IsButtonDown());
  // A drag beyond the image reports the clamped point as not inside.
  f.dialog.events.clear();
  f.p->Press({5, 5});
  f.p->Move({150, 120});
  f.p->Release({150, 120});
  ASSERT_EQ(f.dialog.events.size(), 3u);
  // The pointer at (150, 120) is cut to the last pixel of the 100 x 80 image, (99, 79). The event
  // says that it was not inside, so that a dialog can tell a clamped point from a real one.
  EXPECT_EQ((CPoint{f.dialog.events[1].x, f.dialog.events[1].y}), (CPoint{99, 79}));
  EXPECT_EQ(f.dialog.events[1].inside, 0);
  EXPECT_EQ(s->m_rect, CRect(5, 5, 99, 79));
  // The status bar shows the pixel under the pointer.
  f.p->Move({7, 3});
  f.frame->UpdateStatusBar();
  EXPECT_NE(f.frame->PaneText(pane::kPosition).find('7'), std::string::npos) << f.frame->PaneText(pane::kPosition);
  EXPECT_EQ(f.dialog.events.back().type, ViewToolEvent::kHover);
}

TEST(ViewMouse, EndingAShapeDragFromOutsideGivesTheModesBackAndTheRestOfThePressDoesNothing) {
  // Whether the dialog asks for the crosshair to go while the drag is on.
  for (bool crosshairOffDuringDrag : {false, true}) {
    // The selection spans 10..40 by 10..30, so the press at (10, 20) is on its left border and
    // picks it up for moving. With no drag under way EndShapeEdit has nothing to end and returns
    // false.
    MouseFixture f;
    f.Register();
    CGlyph* s = f.Selection();
    f.p->Drag({10, 10}, {40, 30});
    f.v->SetCrosshairCursor(true, true);
    f.v->SetPointerTracking(true, NoPoint);
    EXPECT_FALSE(f.v->EndShapeEdit());
    f.p->Press({10, 20});
    f.p->Move({14, 20});
    ASSERT_TRUE(f.v->IsShapeDragging());
    // The drag switches the crosshair off for its duration. The request that may follow therefore
    // meets a mode that is already off and has to be remembered for the end.
    EXPECT_FALSE(f.v->IsCrosshairMode());
    if (crosshairOffDuringDrag) f.v->SetCrosshairCursor(false, true);
    f.dialog.events.clear();
    EXPECT_TRUE(f.v->EndShapeEdit());
    EXPECT_FALSE(f.v->IsShapeDragging());
    EXPECT_FALSE(f.v->IsButtonDown());
    EXPECT_FALSE(f.v->IsHoveringShape());
    EXPECT_FALSE(s->m_xor);
    // The drag went 4 pixels to the right before it was ended, so the rectangle stays at 14..44.
    // The position reached is kept and not taken back.
    EXPECT_EQ(s->m_rect, CRect(14, 10, 44, 30));
    EXPECT_EQ(f.v->IsCrosshairMode(), !crosshairOffDuringDrag);
    EXPECT_TRUE(f.v->IsPointerTracking());
    EXPECT_EQ(CursorName(f.v->cursor()), crosshairOffDuringDrag ? "arrow" : "crosshair");
    // The button still held moves nothing and its release ends no gesture.
    f.p->Move({60, 50});
    f.p->Release({60, 50});
    EXPECT_EQ(s->m_rect, CRect(14, 10, 44, 30));
    // The move with the button still held counts as plain hovering, since the gesture is over, and
    // the release adds no event.
    EXPECT_EQ(Kinds(f.dialog), std::vector<int>{ViewToolEvent::kHover});
  }
}

TEST(ViewMouse, ShapesAreMovedByTheBorderAndResizedByACornerWithTheirCursorsAndTexts) {
  MouseFixture f;
  f.Register();
  CGlyph* s = f.Selection();
  f.p->Drag({10, 10}, {40, 30});
  ASSERT_EQ(s->m_rect, CRect(10, 10, 40, 30));
  // Over the border: the closed hand and its text.
  f.p->Move({10, 20});
  EXPECT_TRUE(f.v->IsHoveringShape());
  EXPECT_EQ(CursorName(f.v->cursor()), "closed hand");
  EXPECT_EQ(f.frame->GetStatusText(), "Click and drag to move shape");
  EXPECT_EQ(f.dialog.events.back().type, ViewToolEvent::kHover);
  // A body drag stops with the right edge at width - 1.
  f.dialog.events.clear();
  f.p->Press({10, 20});
  EXPECT_TRUE(f.v->IsShapeDragging());
  EXPECT_TRUE(s->m_xor);
  f.p->Move({300, 20});
  // The rectangle is 30 wide and its right edge stops at 99, so the left edge ends at 69. It is
  // pushed back as a whole and keeps its size, unlike in the corner drag further down.
  EXPECT_EQ(s->m_rect, CRect(69, 10, 99, 30));
  ASSERT_EQ(Kinds(f.dialog), (std::vector<int>{ViewToolEvent::kShapeMoved}));
  EXPECT_EQ((CPoint{f.dialog.events[0].x, f.dialog.events[0].y}), (CPoint{99, 20}));
  EXPECT_EQ(f.dialog.events[0].inside, 0);
  f.p->Release({300, 20});
  EXPECT_FALSE(s->m_xor);
  EXPECT_EQ(f.dialog.events.size(), 1u);  // no event at the end of a shape drag
  // A corner: the arrow with its sign; a drag beyond the image stops it at the edge.
  f.p->Move({99, 30});
  EXPECT_EQ(CursorName(f.v->cursor()), "arrow with sign");
  EXPECT_EQ(f.frame->GetStatusText(), "Click and drag to resize shape");
  f.p->Press({99, 30});
  // The corner follows the pointer up to the last pixel of the image, so the bottom goes from 30
  // to 79. The right edge was at its limit already and the opposite corner stays where it is.
  f.p->Move({400, 400});
  f.p->Release({400, 400});
  EXPECT_EQ(s->m_rect, CRect(69, 10, 99, 79));
  // Leaving the shape puts the help text back.
  f.p->Move({30, 50});
  EXPECT_FALSE(f.v->IsHoveringShape());
  EXPECT_EQ(CursorName(f.v->cursor()), "arrow");
  EXPECT_EQ(f.frame->GetStatusText(), "For Help, press F1");
  // Other shapes are not held on the image.
  CGlyph* g = f.v->AddGlyph();
  g->SetType(GLYPH_RECT);
  g->m_rect = CRect(20, 40, 30, 50);
  g->m_visible = true;
  f.p->Move({20, 45});
  EXPECT_TRUE(f.v->IsHoveringShape());
  f.p->Press({20, 45});
  f.p->Move({200, 45});
  f.p->Release({200, 45});
  // The pointer went 180 pixels to the right and the shape went with it, beyond the 100 pixel wide
  // image. Holding at the edge applies to the selection and not to added shapes.
  EXPECT_EQ(g->m_rect, CRect(200, 40, 210, 50));
  // A shape that may not be picked is passed over.
  g->m_rect = CRect(20, 40, 30, 50);
  g->m_pickable = false;
  f.p->Move({20, 45});
  EXPECT_FALSE(f.v->IsHoveringShape());
}

TEST(ViewMouse, ShiftWithOrWithoutCtrlIsAQuickStretchAndCtrlAlonePans) {
  MouseFixture f;
  f.Register();
  // Shift decides even when Ctrl is held as well. Testing Ctrl first in the view would turn the
  // second case into a pan.
  for (Qt::KeyboardModifiers keys : {Qt::KeyboardModifiers(Qt::ShiftModifier), Qt::ShiftModifier | Qt::ControlModifier}) {
    f.stretch->quickStretch.clear();
    f.p->Press({20, 30}, keys);
    EXPECT_TRUE(f.v->IsQuickStretching());
    EXPECT_FALSE(f.v->IsPanning());
    EXPECT_EQ(CursorName(f.v->cursor()), "four-way");
    f.p->Move({25, 40}, keys);
    f.p->Release({25, 40}, keys);
    EXPECT_FALSE(f.v->IsQuickStretching());
    // The stretch window gets three calls: one that begins, one in between with neither flag, and
    // one that ends. It needs the first as the reference point for the later ones.
    ASSERT_EQ(f.stretch->quickStretch.size(), 3u);
    EXPECT_TRUE(f.stretch->quickStretch[0].begin);
    EXPECT_EQ(f.stretch->quickStretch[0].x, 20);
    EXPECT_EQ(f.stretch->quickStretch[1].y, 40);
    EXPECT_FALSE(f.stretch->quickStretch[1].begin || f.stretch->quickStretch[1].end);
    EXPECT_TRUE(f.stretch->quickStretch[2].end);
    EXPECT_EQ(CursorName(f.v->cursor()), "arrow");
  }
  // Neither gesture belongs to the tool dialog, and neither may start a selection.
  EXPECT_TRUE(f.dialog.events.empty());
  EXPECT_FALSE(f.Selection()->m_visible);
  // A pan at 400 % moves the image under the pointer by whole image pixels.
  CZylarDoc* big = f.Doc(600, 400);
  CZylarView* v = ViewOfDoc(big);
  v->ZoomTo(400.0f, 2, 100, 50);
  const CPoint start = v->GetScrollPos();
  // The scroll position counts zoomed pixels, so image point (100, 50) at 400 % gives (400, 200).
  ASSERT_EQ(start, (CPoint{400, 200}));
  Pointer p{v};
  p.Press({200, 200}, Qt::ControlModifier);
  EXPECT_TRUE(v->IsPanning());
  EXPECT_EQ(CursorName(v->cursor()), "open hand");
  p.Move({160, 180}, Qt::ControlModifier);
  // The image follows the pointer: 40 to the left and 20 up raise the scroll position by the same
  // amounts. Both are multiples of 4, that is 10 and 5 whole image pixels.
  EXPECT_EQ(v->GetScrollPos(), (CPoint{440, 220}));
  p.Release({160, 180}, Qt::ControlModifier);
  EXPECT_FALSE(v->IsPanning());
  EXPECT_EQ(CursorName(v->cursor()), "arrow");
}

TEST(ViewMouse, AQuickStretchDragInAViewStretchesThroughTheScreenStretchWindow) {
  DocFixture f(false);
  // This test uses the program's real stretch window in place of the recorder, so its factory is
  // installed before the main frame starts.
  CDlgViewHist::InstallInMainFrame();
  CMainFrame& frame = f.Start();
  frame.resize(900, 700);
  CZylarDoc* doc = f.DocOf(120, 90, false, Sky);
  Pump();
  CZylarView* v = ViewOfDoc(doc);
  ASSERT_TRUE(v);
  doc->stretch.mode = CDlgViewHist::kManual;
  doc->stretch.low = 0.0f;
  doc->stretch.high = 1000.0f;
  auto* window = dynamic_cast<CDlgViewHist*>(frame.ScreenStretchWindow());
  ASSERT_TRUE(window);
  window->SetDocument(doc, false);
  window->ClearPaintPending();
  Pointer p{v};
  p.Press({10, 10}, Qt::ShiftModifier);
  p.Move({10, 110}, Qt::ShiftModifier);
  p.Release({10, 110}, Qt::ShiftModifier);
  // The drag goes 100 pixels straight down. That moves both limits up by 500, half the range of
  // 1000, and leaves their distance as it was. A sideways part would have mixed in a second
  // change, so x stays the same.
  EXPECT_FLOAT_EQ(doc->stretch.low, 500.0f);
  EXPECT_FLOAT_EQ(doc->stretch.high, 1500.0f);
  EXPECT_EQ(doc->stretch.mode, CDlgViewHist::kManual);
  CMainFrame::SetToolWindowFactories(nullptr, nullptr);
}

TEST(ViewMouse, AViewThatIsNotActiveShowsOnlyTheArrow) {
  MouseFixture f;
  f.Register();
  CZylarDoc* other = f.Doc(60, 50);
  // The newer document's view is the active one, so the fixture's own view is now in the
  // background while the pointer moves over it.
  ASSERT_EQ(f.frame->GetActiveViewNow(), ViewOfDoc(other));
  f.v->ApplyCrosshairCursor(true, true);
  EXPECT_EQ(CursorName(f.v->cursor()), "crosshair");
  f.Selection()->SetType(GLYPH_RECT);
  f.Selection()->m_visible = true;
  f.Selection()->m_rect = CRect(10, 10, 40, 30);
  // The panes are cleared and the position text is noted, so that the comparison at the end shows
  // whether the move wrote anything into them.
  f.frame->ClearStatusPaneValues(true);
  f.frame->UpdateStatusBar();
  const std::string position = f.frame->PaneText(pane::kPosition);
  f.dialog.events.clear();
  // The point lies on the border of a visible shape. In an active view this would give the hover,
  // the closed hand and an event for the dialog.
  f.p->Move({10, 20});
  EXPECT_EQ(CursorName(f.v->cursor()), "arrow");
  EXPECT_FALSE(f.v->IsHoveringShape());
  EXPECT_TRUE(f.dialog.events.empty());
  f.frame->UpdateStatusBar();
  EXPECT_EQ(f.frame->PaneText(pane::kPosition), position);
}

TEST(ViewMouse, ACursorThatCannotBeLoadedWarnsAtCreationAndBeepsWhenShown) {
  ViewFixture f;
  // The loader fails for the move cursor alone and passes the other ids on. It has to be in place
  // before the view exists, since the cursors are loaded at its creation, and it is reset as soon
  // as the document is made.
  SetViewCursorLoader([](int id) { return id == kCursorMove ? std::nullopt : LoadViewCursor(id); });
  f.beeps.Clear();
  CZylarDoc* doc = f.Doc(100, 80);
  SetViewCursorLoader(nullptr);
  CZylarView* v = ViewOfDoc(doc);
  const std::vector<int> warned = f.beeps.Beeps();
  // One missing cursor gives one warning. The other beeps, if there are some, are not counted.
  EXPECT_EQ(std::count(warned.begin(), warned.end(), static_cast<int>(zp::MB_ICONWARNING)), 1);
  Pointer p{v};
  p.Drag({10, 10}, {40, 30});
  f.beeps.Clear();
  // The left border uses the grab cursor, which was loaded, so nothing beeps. The corner asks for
  // the missing one and beeps, but its help text still appears.
  p.Move({10, 20});
  EXPECT_TRUE(f.beeps.Beeps().empty());
  p.Move({40, 30});  // the corner's cursor is missing
  EXPECT_EQ(f.beeps.Beeps(), (std::vector<int>{zp::kBeepRefused}));
  EXPECT_EQ(f.frame->GetStatusText(), "Click and drag to resize shape");
}

std::vector<CCDRect>& SubframesSent() {
  static std::vector<CCDRect> sent;
  return sent;
}
// The camera entry is a plain function pointer and cannot carry a captured list, so the rectangles
// are kept in a function's static variable. The test empties it before each part that counts them.
void RecordSubframe(CCDRect r) { SubframesSent().push_back(r); }

TEST(ViewMouse, TheSelectionOnACameraFrameBecomesTheSubframeInSensorPixels) {
  MouseFixture f;
  auto& entry = CameraBinding().entry;
  SubframesSent().clear();
  // Unbound: nothing is sent.
  f.doc->cameraBinning[0] = f.doc->cameraBinning[1] = 2;
  f.doc->cameraSubframe = {100, 50};
  f.p->Drag({10, 10}, {20, 30});
  EXPECT_TRUE(SubframesSent().empty());
  entry.CCDSubframeAdjust = RecordSubframe;
  // Resets the selection, because the next press at (10, 10) would otherwise take hold of the old
  // rectangle's corner instead of starting a new one.
  f.v->UpdateSelectionGlyph(0, 0, 0);  // nothing to pick at the next press
  f.p->Drag({10, 10}, {20, 30});
  ASSERT_FALSE(SubframesSent().empty());
  const CCDRect r = SubframesSent().back();
  // Image pixels become sensor pixels by adding the frame's origin and multiplying by the binning.
  // Left is (10 + 100) * 2 = 220, top (10 + 50) * 2 = 120, right (20 + 100) * 2 = 240 and bottom
  // (30 + 50) * 2 = 160.
  EXPECT_EQ((CRect{r.left, r.top, r.right, r.bottom}), CRect(220, 120, 240, 160));
  // Drawn backwards it is normalised; the right is cut at width - 1, the bottom at height.
  f.v->UpdateSelectionGlyph(0, 0, 0);
  f.p->Drag({99, 79}, {60, 70});
  const CCDRect back = SubframesSent().back();
  // The drag went up and to the left, so the corners are put in order first. Then left is (60 +
  // 100) * 2 = 320, top (70 + 50) * 2 = 240, right (99 + 100) * 2 = 398 and bottom (79 + 50) * 2 =
  // 258.
  EXPECT_EQ((CRect{back.left, back.top, back.right, back.bottom}), CRect(320, 240, 398, 258));
  // Moving the selection hands each position over.
  const std::size_t before = SubframesSent().size();
  // The press is on the left border of the selection, between its top at 70 and its bottom at 79,
  // so it moves the rectangle 10 pixels to the left.
  f.p->Press({60, 75});
  f.p->Move({50, 75});
  f.p->Release({50, 75});
  EXPECT_GT(SubframesSent().size(), before);
  EXPECT_EQ(SubframesSent().back().left, (50 + 100) * 2);
  // A document that is no camera frame sends nothing.
  SubframesSent().clear();
  // A binning of 0 in one direction is enough for the document not to count as a camera frame,
  // even though the entry is still bound.
  f.doc->cameraBinning[1] = 0;
  f.v->UpdateSelectionGlyph(0, 0, 0);
  f.p->Drag({10, 10}, {20, 30});
  EXPECT_TRUE(SubframesSent().empty());
  entry.CCDSubframeAdjust = nullptr;
}

TEST(ViewMouse, ACropThatLeavesTheSelectionOutsideTheImageRemovesIt) {
  MouseFixture f;
  f.p->Drag({50, 40}, {90, 70});
  ASSERT_EQ(f.Selection()->GetType(), GLYPH_RECT);
  const ImageRect keep{0, 0, 60, 50};
  f.doc->SaveUndo();
  ASSERT_EQ(IPR_CropImage(f.doc->image, &keep, 1), IPR_OK);
  // The crop changes the image in the library only. The document takes over the new size first,
  // and the change notice after it lets the view check its selection against 60 x 50. The old one
  // reached to (90, 70).
  f.doc->SetDocumentSize(60, 50);
  f.doc->ImageChanged(10, 2, 0, true);
  Pump();
  EXPECT_EQ(f.Selection()->GetType(), GLYPH_NONE);
  EXPECT_EQ(f.Selection()->m_rect, CRect(0, 0, 0, 0));
}

// A request to switch a mode off while a gesture or the hover has switched
// both off for its duration: it is kept, and at the end the requested mode
// stays off while the other one comes back.
TEST(ViewMouse, ModeRequestsDuringAGestureOrTheHoverWaitForItsEnd) {
  enum Gesture { kQuickStretch, kPan, kClick, kDrag, kShapeDrag, kHover, kNone };
  struct Case {
    const char* name;
    Gesture gesture;
    bool crosshairRequest;  // else tracking
    // A plain drag leaves the crosshair on and suspends tracking, while the pan, the quick
    // stretch, the shape drag and the hover suspend both. A request that meets a suspended mode
    // changes nothing visible, and one made with nothing under way takes effect at once.
    bool crosshairDuring, trackingDuring;  // the modes while it lasts, after the request
  };
  const Case cases[] = {
      {"quick stretch, crosshair", kQuickStretch, true, false, false},
      {"quick stretch, tracking", kQuickStretch, false, false, false},
      {"pan, crosshair", kPan, true, false, false},
      {"pan, tracking", kPan, false, false, false},
      {"click not moved, crosshair", kClick, true, true, true},
      {"click not moved, tracking", kClick, false, true, false},
      {"plain drag, crosshair", kDrag, true, true, false},
      {"plain drag, tracking", kDrag, false, true, false},
      {"shape drag, crosshair", kShapeDrag, true, false, false},
      {"shape drag, tracking", kShapeDrag, false, false, false},
      {"hover, crosshair", kHover, true, false, false},
      {"hover, tracking", kHover, false, false, false},
      {"nothing under way, crosshair", kNone, true, false, true},
      {"nothing under way, tracking", kNone, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MouseFixture f;
    // The selection covers 60..90 by 10..30. The point (20, 20) is therefore free for the
    // gestures, (60, 20) is on its left border for the drag and the hover, and (20, 70) is well
    // away from it.
    f.p->Drag({60, 10}, {90, 30});  // a selection to hover over and drag
    f.v->SetCrosshairCursor(true, true);
    f.v->SetPointerTracking(true, NoPoint);
    ASSERT_TRUE(f.v->IsCrosshairMode() && f.v->IsPointerTracking());
    switch (c.gesture) {
      case kQuickStretch: f.p->Press({20, 20}, Qt::ShiftModifier); break;
      case kPan: f.p->Press({20, 20}, Qt::ControlModifier); break;
      case kClick: f.p->Press({20, 20}); break;
      case kDrag:
        f.p->Press({20, 20});
        f.p->Move({30, 40});
        break;
      case kShapeDrag: f.p->Press({60, 20}); break;
      case kHover: f.p->Move({60, 20}); break;
      case kNone: break;
    }
    if (c.crosshairRequest) f.v->SetCrosshairCursor(false, true);
    else f.v->SetPointerTracking(false, NoPoint);
    EXPECT_EQ(f.v->IsCrosshairMode(), c.crosshairDuring);
    EXPECT_EQ(f.v->IsPointerTracking(), c.trackingDuring);
    switch (c.gesture) {
      case kQuickStretch:
      case kPan: f.p->Release({20, 20}, c.gesture == kPan ? Qt::ControlModifier : Qt::ShiftModifier); break;
      case kClick: f.p->Release({20, 20}); break;
      case kDrag: f.p->Release({30, 40}); break;
      case kShapeDrag:
        // The end of a shape drag leads into the hover, because the pointer is still on the
        // border. The modes stay suspended until the pointer leaves the shape, so the request has
        // to outlast two phases.
        f.p->Release({60, 20});
        EXPECT_TRUE(f.v->IsHoveringShape());
        EXPECT_FALSE(f.v->IsCrosshairMode() || f.v->IsPointerTracking());  // still over the shape
        f.p->Move({20, 70});
        break;
      case kHover: f.p->Move({20, 70}); break;
      case kNone: break;
    }
    EXPECT_FALSE(f.v->IsHoveringShape());
    // The mode that was asked to go stays off and the other one returns. With a crosshair request
    // this means no crosshair but tracking, and with a tracking request the reverse.
    EXPECT_EQ(f.v->IsCrosshairMode(), !c.crosshairRequest);
    EXPECT_EQ(f.v->IsPointerTracking(), c.crosshairRequest);
    EXPECT_EQ(CursorName(f.v->cursor()), c.crosshairRequest ? "arrow" : "crosshair");
  }
}

TEST(ViewMouse, KeysGoToTheDialogOnlyOnceItIsOpenAndTheFocusedViewAloneKeepsTracking) {
  MouseFixture f;
  f.Register();
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Left, Qt::NoModifier);
  // The dialog is registered, but the frame does not regard it as open yet, so the key must not
  // reach it.
  QCoreApplication::sendEvent(f.v, &down);
  EXPECT_TRUE(f.dialog.keys.empty());
  f.frame->SetProcessingDialogOpen(true);
  // An automatic repeat of the held key. It must arrive with the flag that says the key was
  // already down, so that a dialog can tell it from a new key stroke.
  QKeyEvent repeated(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier, QString(), true, 1);
  for (QKeyEvent* e : {&down, &repeated, &up}) QCoreApplication::sendEvent(f.v, e);
  ASSERT_EQ(f.dialog.keys.size(), 3u);
  EXPECT_TRUE(f.dialog.keys[0].down);
  EXPECT_EQ(f.dialog.keys[0].key, Qt::Key_Left);
  EXPECT_EQ(f.dialog.keys[0].repeat, 1);
  EXPECT_EQ(f.dialog.keys[0].flags, 0);
  EXPECT_EQ(f.dialog.keys[1].flags, CZylarView::kKeyWasDown);
  EXPECT_FALSE(f.dialog.keys[2].down);
  f.frame->SetProcessingDialogOpen(false);
  // Focus: every other view gives up tracking.
  CZylarView* other = ViewOfDoc(f.Doc(60, 50));
  f.v->SetPointerTracking(true, NoPoint);
  other->SetPointerTracking(true, NoPoint);
  // The focus event is sent directly, so the outcome does not depend on whether the window system
  // really gives the window the focus.
  QFocusEvent focus(QEvent::FocusIn);
  QCoreApplication::sendEvent(f.v, &focus);
  EXPECT_TRUE(f.v->IsPointerTracking());
  EXPECT_FALSE(other->IsPointerTracking());
}

TEST(ViewMouse, TheTickFindingThePointerGoneEndsTheHoverAndClearsThePixelValues) {
  MouseFixture f;
  f.p->Drag({60, 10}, {90, 30});
  f.v->SetCrosshairCursor(true, true);
  f.v->SetPointerTracking(true, NoPoint);
  // The real pointer is placed as well as the simulated move sent, because the tick looks at where
  // the pointer actually is and no event tells it.
  QCursor::setPos(f.v->mapToGlobal(QPoint(60, 20)));
  f.p->Move({60, 20});
  ASSERT_TRUE(f.v->IsHoveringShape());
  f.v->OnTick();  // still inside
  EXPECT_TRUE(f.v->IsHoveringShape());
  f.frame->UpdateStatusBar();
  EXPECT_NE(f.frame->PaneText(pane::kPosition), "");
  QCursor::setPos(f.v->mapToGlobal(QPoint(-500, -500)));
  // This time the tick comes through the main frame, the way it does in the running program, and
  // has to reach the view from there.
  f.frame->OnAppTick();
  EXPECT_FALSE(f.v->IsHoveringShape());
  EXPECT_TRUE(f.v->IsCrosshairMode());
  EXPECT_TRUE(f.v->IsPointerTracking());
  // The crosshair mode is on again after the hover, but the cursor itself stays the arrow while
  // the pointer is outside the view.
  EXPECT_EQ(CursorName(f.v->cursor()), "arrow");
  EXPECT_EQ(f.frame->PaneText(pane::kPosition), "");
  EXPECT_NE(f.frame->PaneText(pane::kZoom), "");  // the image information stays
}

}  // namespace
