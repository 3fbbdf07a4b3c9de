/*
 * Compares zoom, rounding, bitmap and rectangle arithmetic with worked results, and checks window
 * placement, coordinates and message boxes on real widgets. Values that depend on the machine,
 * such as screen metrics, work area and colour depth, can be replaced by provider functions. Those
 * providers, like the message route and the error reporter, stay installed beyond the call that
 * set them, so each test that installs one passes nullptr before it ends. A Recorder stands in for
 * the message and beep sinks during the tests that need one.
 */
#include "framework/WindowUtils.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QScreen>
#include <QWidget>
#include <cmath>

#include "TestSupport.h"
#include "framework/Dialog.h"

namespace {

using namespace zylar::fw;
using zylar::fw::test::Recorder;

TEST(Zoom, TableLookupAndSnapping) {
  EXPECT_EQ(GetZoomTableValue(0), 25.f);
  EXPECT_EQ(GetZoomTableValue(6), 1600.f);
  EXPECT_EQ(GetZoomTableValue(7), FLT_MAX);
  EXPECT_EQ(GetZoomTableValue(-1), FLT_MAX);
  // -5 is none of the expected answers, so an output left unwritten would show up.
  int above = -5, nearest = -5;
  // A match need not be exact: 100.4 counts as the entry 100 at index 2, while 150 lies between
  // entries and gives -1.
  EXPECT_EQ(FindZoomTableIndex(100.4f, &above, &nearest), 2);
  EXPECT_EQ(FindZoomTableIndex(150.f, &above, &nearest), -1);
  EXPECT_EQ(above, 3);
  EXPECT_EQ(nearest, 2);  // 100 and 200 are both 50 away: the first wins
  // Above the last entry the index is 7, one past the end, for which GetZoomTableValue gives
  // FLT_MAX. A caller that does not need the nearest index may pass null.
  FindZoomTableIndex(3000.f, &above, nullptr);
  EXPECT_EQ(above, 7);
  EXPECT_EQ(SnapZoomToTable(100.4f), 100.f);
  // 37.5 is 12.5 away from both 25 and 50, and the tie again goes to the lower entry.
  EXPECT_EQ(SnapZoomToTable(37.5f), 25.f);
  EXPECT_EQ(SnapZoomToTable(5000.f), 1600.f);
}

TEST(Zoom, NextStepOnAndOffTheTable) {
  Recorder rec;
  struct Case { float zoom; bool up; float result; int beeps; };
  // Only a step outward from an end of the table beeps (1600 up, 25 down). Zooms already beyond
  // the ends, such as 2000 up or 20 down, come back unchanged and silent.
  const Case cases[] = {
      {1600.f, true, 1600.f, 1}, {25.f, false, 25.f, 1},  {100.f, true, 200.f, 0},
      {100.f, false, 50.f, 0},   {6.25f, false, 12.5f, 0}, {6.25f, true, 12.5f, 0},
      {150.f, true, 200.f, 0},   {150.f, false, 100.f, 0}, {2000.f, true, 2000.f, 0},
      {2000.f, false, 1600.f, 0}, {4000.f, true, 2000.f, 0}, {20.f, false, 20.f, 0},
      {20.f, true, 25.f, 0},
  };
  for (const Case& c : cases) {
    rec.beeps.clear();
    EXPECT_EQ(NextZoomStep(c.zoom, c.up), c.result) << c.zoom << (c.up ? " up" : " down");
    EXPECT_EQ(static_cast<int>(rec.beeps.size()), c.beeps) << c.zoom;
    if (c.beeps) {
      EXPECT_EQ(rec.beeps[0], -2);
    }
  }
}

TEST(ScreenLimits, FromInjectedMetrics) {
  SetSystemMetricsProvider([](int i) {
    switch (i) {
      case SM_CXSCREEN: return 640;
      case SM_CYSCREEN: return 480;
      case SM_CYCAPTION: return 18;
      default: return INT_MIN;
    }
  });
  int w, h, c, mw, mh;
  GetScreenSizeLimits(&w, &h, &c, &mw, &mh);
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
  EXPECT_EQ(c, 18);
  // The maximum leaves out three caption heights: 640 - 3 * 18 = 586, and likewise 480 - 54 = 426.
  EXPECT_EQ(mw, 586);
  EXPECT_EQ(mh, 426);
  SetSystemMetricsProvider([](int i) {
    switch (i) {
      case SM_CXSCREEN: return 8000;
      case SM_CYSCREEN: return 120;
      case SM_CYCAPTION: return 90;
      default: return INT_MIN;
    }
  });
  // The inputs now lie outside the limits: the width 8000 is cut to 4096 and the caption 90 to 50,
  // and the cut caption is the one used for the maximum height.
  GetScreenSizeLimits(&w, &h, &c, &mw, &mh);
  EXPECT_EQ(w, 4096);
  EXPECT_EQ(c, 50);
  EXPECT_EQ(h, 120);
  EXPECT_EQ(mh, 100);  // 120 - 150 clamped up
  SetSystemMetricsProvider(nullptr);
}

TEST(WorkArea, TheScreensAvailableAreaUnlessInjected) {
  zylar::fw::test::App();
  // Without a provider: the primary screen less its panels.
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect available = screen->availableGeometry();
  const CRect area = GetWorkArea();
  EXPECT_EQ(area.left, available.left());
  EXPECT_EQ(area.top, available.top());
  EXPECT_EQ(area.Width(), available.width());
  EXPECT_EQ(area.Height(), available.height());
  // A provider (a panel of 40 pixels along the top of a 1024 x 768 screen).
  SetWorkAreaProvider([] { return CRect(0, 40, 1024, 768); });
  EXPECT_EQ(GetWorkArea().top, 40);
  EXPECT_EQ(GetWorkArea().Height(), 728);
  // The provider changes the work area alone; a metrics provider left behind by an earlier test
  // would break this comparison.
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), screen->geometry().height());  // the screen metrics stay apart
  SetWorkAreaProvider(nullptr);
  EXPECT_EQ(GetWorkArea().Height(), available.height());
}

TEST(FrameMetrics, BordersFromSizingFrameMetrics) {
  SetSystemMetricsProvider([](int i) {
    switch (i) {
      case SM_CXFRAME: case SM_CYFRAME: return 4;
      case SM_CXEDGE: case SM_CYEDGE: return 2;
      case SM_CYCAPTION: return 18;
      case SM_CXVSCROLL: case SM_CYHSCROLL: return 16;
      case SM_CXDLGFRAME: case SM_CYDLGFRAME: return 3;
      default: return INT_MIN;
    }
  });
  CPoint lt, rb;
  GetFrameBorderMetrics(true, false, &lt, &rb);
  // The border is frame plus edge, 4 + 2 = 6, and the caption adds 18 at the top. The first flag
  // adds the vertical scroll bar on the right, 6 + 16 = 22; the second adds the horizontal one at
  // the bottom.
  EXPECT_EQ(lt, (CPoint{6, 24}));
  EXPECT_EQ(rb, (CPoint{22, 6}));
  GetFrameBorderMetrics(false, true, &lt, &rb);
  EXPECT_EQ(rb, (CPoint{6, 22}));
  GetDialogFrameMetrics(&lt, &rb);
  // A dialog uses the dialog frame width 3 without the edge, so the top is 3 + 18 = 21.
  EXPECT_EQ(lt, (CPoint{3, 21}));
  EXPECT_EQ(rb, (CPoint{3, 3}));
  EXPECT_EQ(GetScrollBarSize(), (CSize{16, 16}));
  SetSystemMetricsProvider(nullptr);
}

TEST(DisplayDepth, InjectedOrThePrimaryScreens) {
  zylar::fw::test::App();
  const int screen = GetDisplayBitsPerPixel();
  EXPECT_EQ(screen, QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->depth() : 24);
  SetDisplayDepthProvider([] { return 8; });
  EXPECT_EQ(GetDisplayBitsPerPixel(), 8);
  SetDisplayDepthProvider(nullptr);
  EXPECT_EQ(GetDisplayBitsPerPixel(), screen);
}

TEST(RoundSignificant, BothRoads) {
  EXPECT_EQ(RoundSignificant(0.0001f, 3), 0.f);
  EXPECT_FLOAT_EQ(RoundSignificant(0.000004f, 5), 0.000004f);
  // Five digits of 123456.7 end at the tens. The result 123460 is exact in a float and can be
  // compared with EXPECT_EQ, which 3.14 and -2.7 cannot.
  EXPECT_EQ(RoundSignificant(123456.7f, 5), 123460.f);
  EXPECT_FLOAT_EQ(RoundSignificant(3.14159f, 3), 3.14f);
  EXPECT_EQ(RoundSignificant(0.0000004f, 6), 0.f);  // below 0.5e-6
  EXPECT_FLOAT_EQ(RoundSignificant(-2.71828f, 2), -2.7f);
}

TEST(Dib, StrideAndBufferSizes) {
  // Three bytes a pixel, rounded up to a multiple of 4: width 1 needs 3 and takes 4, width 5 needs
  // 15 and takes 16.
  EXPECT_EQ(DibRowStride(1), 4);
  EXPECT_EQ(DibRowStride(4), 12);
  EXPECT_EQ(DibRowStride(5), 16);
  EXPECT_EQ(DibRowStride(0), 0);
  std::uint8_t* buf = nullptr;
  int size = -1, stride = -1;
  EXPECT_TRUE(AllocDibBuffer(5, 3, &buf, &size, &stride));
  EXPECT_EQ(stride, 16);
  EXPECT_EQ(size, 48);
  // SafeFree clears the pointer it is given, here the copy; buf keeps the freed address and must
  // not be read until it is set again.
  void* p = buf;
  SafeFree(&p);
  EXPECT_EQ(p, nullptr);
  EXPECT_FALSE(AllocDibBuffer(200000, 200000, &buf, &size, &stride));  // would overflow
  EXPECT_EQ(size, 0);
  BitmapInfoHeader h;
  // A nonzero value is planted so that the 0 checked below proves the header was reset.
  h.biClrUsed = 9;
  InitBitmapInfoHeader(176, 80, 24, &h);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biPlanes, 1);
  EXPECT_EQ(h.biBitCount, 24);
  EXPECT_EQ(h.biClrUsed, 0u);
}

TEST(Dib, HistogramBarsRiseFromTheBottom) {
  const std::int8_t values[3] = {100, 0, -5};
  std::uint8_t* buf = nullptr;
  int size = 0;
  ASSERT_TRUE(BuildHistogramBitmap(values, 3, 80, 1, &buf, &size));
  const int stride = DibRowStride(3);
  // Rows are 12 bytes apart (9 bytes of pixels, padded), and row 0 is the bottom of the picture.
  // Bytes are in blue, green, red order, so index 2 is red.
  auto px = [&](int col, int row) { return buf + row * stride + col * 3; };
  for (int row = 0; row < 80; ++row) {
    EXPECT_EQ(px(0, row)[2], 255) << row;  // red bar the whole height
    EXPECT_EQ(px(0, row)[0], 0);
  }
  EXPECT_EQ(px(1, 0)[2], 255);  // value 0: the bottom row only
  EXPECT_EQ(px(1, 1)[2], 0);
  EXPECT_EQ(px(2, 0)[2], 255);  // negative clamps to 0
  EXPECT_EQ(px(2, 1)[2], 0);
  void* p = buf;
  SafeFree(&p);
  int reported = 0;
  // The callback refers to the local counter, so it has to be removed before the test returns.
  SetImageErrorReporter([&](int code, int location) {
    EXPECT_EQ(code, -897);
    EXPECT_EQ(location, 2019);
    ++reported;
  });
  EXPECT_FALSE(BuildHistogramBitmap(values, 0, 80, 0, &buf, &size));
  EXPECT_EQ(reported, 1);
  SetImageErrorReporter(nullptr);
  std::uint8_t c[3];
  NightVisionBarColour(3, c);
  EXPECT_EQ(c[0], 31);
  NightVisionBarColour(9, c);
  // Three unsigned bytes add up to 0 only if each is 0, so the colour is black.
  EXPECT_EQ(c[0] + c[1] + c[2], 0);
}

TEST(ClampRectToImage, Modes) {
  CRect r(-5, -5, 15, 15);
  ClampRectToImage(&r, 10, 10, 1, nullptr);
  EXPECT_EQ(r, CRect(0, 0, 10, 10));
  r = CRect(8, 8, 20, 12);
  ClampRectToImage(&r, 10, 10, 1, nullptr);
  EXPECT_EQ(r, CRect(8, 8, 10, 10));
  const CSize min{4, 4};
  r = CRect(8, 8, 20, 12);
  // Clipping leaves 2 x 2 at the lower right corner; the minimum of 4 x 4 is then reached by
  // moving left and top back to 6.
  ClampRectToImage(&r, 10, 10, 1, &min);
  EXPECT_EQ(r, CRect(6, 6, 10, 10));
  r = CRect(8, 8, 28, 10);
  // Mode 0 keeps the size as far as the image allows: the width 20 is limited to 10 and fills 0 to
  // 10, where clipping would have left 6 to 10. The height 2 is raised to 4.
  ClampRectToImage(&r, 10, 10, 0, &min);
  EXPECT_EQ(r, CRect(0, 6, 10, 10));
}

TEST(MessageBoxText, NotShownBeepsTheError) {
  Recorder rec;
  // A route that answers 0 means that no box was shown.
  zylar::platform::SetMessageBoxRoute([](const std::string&, unsigned, int) { return 0; });
  EXPECT_EQ(MessageBoxText("hello", MB_OK, 0), 0);
  ASSERT_EQ(rec.beeps.size(), 1u);
  EXPECT_EQ(rec.beeps[0], MB_ICONERROR);
  zylar::platform::SetMessageBoxRoute(nullptr);
  // With the route gone the box reaches the Recorder, which hands out this answer once.
  rec.answers = {IDYES};
  EXPECT_EQ(MessageBoxId(28690, MB_YESNO, 0), IDYES);
  EXPECT_EQ(rec.boxes.back().text, "Copy %d of ");
  SetComErrorTextSource(nullptr);
  EXPECT_EQ(GetComErrorText(), "Could not load component");
  SetComErrorTextSource([] { return std::string("Camera busy"); });
  EXPECT_EQ(GetComErrorText(), "Camera busy");
  SetComErrorTextSource(nullptr);
}

// The framework once had a message box of its own that went to the sink
// without the help id, beside the shell's that kept it: the help id reaches
// the box whichever way it goes.
TEST(MessageBoxText, TheHelpIdReachesTheRouteAndTheSink) {
  Recorder rec;
  EXPECT_EQ(MessageBoxId(28690, MB_OK, 4711), IDOK);
  ASSERT_EQ(rec.boxes.size(), 1u);
  EXPECT_EQ(rec.boxes[0].helpId, 4711);
  int routedHelp = -1;
  zylar::platform::SetMessageBoxRoute([&](const std::string&, unsigned, int helpId) {
    routedHelp = helpId;
    return IDOK;
  });
  EXPECT_EQ(MessageBoxText("routed", MB_OK, 815), IDOK);
  zylar::platform::SetMessageBoxRoute(nullptr);
  EXPECT_EQ(routedHelp, 815);
  EXPECT_EQ(rec.boxes.size(), 1u);  // the route showed it, not the sink
}

TEST(Placement, NormalRectangleAndShowStateOfAHiddenWindow) {
  zylar::fw::test::App();
  QWidget w;
  w.setGeometry(10, 20, 300, 200);
  // SW_HIDE stores the new size without showing the window.
  EXPECT_TRUE(SetWindowPlacementSize(&w, 400, 250, SW_HIDE));
  EXPECT_TRUE(SetWindowPlacementPos(&w, 30, 40, SW_HIDE));
  EXPECT_FALSE(w.isVisible());
  EXPECT_EQ(GetWindowPlacementSize(&w), (CSize{400, 250}));
  CRect r = GetWindowPlacementRect(&w);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  w.showMaximized();
  EXPECT_EQ(GetWindowShowCmd(&w), SW_SHOWMAXIMIZED);
  EXPECT_EQ(GetWindowPlacementSize(&w), (CSize{400, 250}));  // the normal rectangle is kept
  // The return value is the show state before the call.
  EXPECT_EQ(SetFrameShowCmd(&w, SW_SHOWNORMAL), SW_SHOWMAXIMIZED);
  EXPECT_EQ(GetWindowShowCmd(&w), SW_SHOWNORMAL);
  EXPECT_EQ(GetWindowPlacementRect(nullptr), kUnsetRect);
}

TEST(Geometry, ChildRectanglesInParentClientCoordinates) {
  zylar::fw::test::App();
  QWidget parent;
  parent.resize(300, 300);
  // Declared after its parent so that it is destroyed first; a parent that went first would delete
  // this stack object.
  QWidget child(&parent);
  child.setGeometry(15, 25, 50, 40);
  EXPECT_EQ(GetWindowPosClient(&child, nullptr), CRect(15, 25, 65, 65));
  EXPECT_EQ(GetWindowTopLeftClient(&child), (CPoint{15, 25}));
  EXPECT_EQ(GetWindowPosClient(&parent, nullptr), kUnsetRect);  // no parent
  // A control inside a group box of a dialog: in the dialog's coordinates.
  CDialog dialog(142);
  dialog.resize(200, 200);
  QWidget* group = dialog.AddGroupBox(1000, "Size");
  group->setGeometry(10, 30, 150, 100);
  QWidget* edit = dialog.AddEdit(1001);
  edit->setParent(group);
  edit->setGeometry(4, 6, 60, 20);
  // The edit now belongs to the group, so the offsets add up: 10 + 4 = 14 and 30 + 6 = 36. It is
  // still found by its id.
  EXPECT_EQ(GetDlgItemPosClient(&dialog, 1001), CRect(14, 36, 74, 56));
  EXPECT_EQ(GetDlgItemPosClient(&dialog, 1002), kUnsetRect);
  EXPECT_EQ(GetDlgItemPosClient(nullptr, 1001), kUnsetRect);
  EXPECT_TRUE(SetWindowRectClient(&child, CRect(1, 2, 11, 22)));
  EXPECT_EQ(child.geometry(), QRect(1, 2, 10, 20));
  EXPECT_EQ(GetClientSize(&child), (CSize{10, 20}));
  EXPECT_EQ(GetClientSize(nullptr), kUnsetSize);
  // The frame is sized so that the view's client area becomes 100 x 80.
  QWidget frame;
  QWidget view(&frame);
  view.setGeometry(5, 20, 50, 50);
  frame.resize(70, 90);
  EXPECT_TRUE(SizeFrameToClient(&view, 100, 80, INT_MAX, INT_MAX));
  // The view leaves 70 - 55 = 15 on the right and 90 - 70 = 20 below; these margins and its offset
  // (5, 20) are added to the wanted client size.
  EXPECT_EQ(frame.size(), QSize(100 + 5 + 15, 80 + 20 + 20));
  // Shown, the top-level frame has a decoration around it (the offscreen
  // platform gives 2 pixels) that resize() does not include.
  frame.show();
  QApplication::processEvents();
  // Without a decoration the next check would prove nothing new, so the test stops here.
  ASSERT_NE(frame.frameGeometry(), frame.geometry());
  frame.resize(70, 90);
  EXPECT_TRUE(SizeFrameToClient(&view, 100, 80, INT_MAX, INT_MAX));
  EXPECT_EQ(frame.size(), QSize(100 + 5 + 15, 80 + 20 + 20));
  // A view without a frame is sized to the client size itself.
  QWidget alone;
  alone.resize(30, 30);
  alone.show();
  QApplication::processEvents();
  EXPECT_TRUE(SizeFrameToClient(&alone, 100, 80, 0, 0));
  EXPECT_EQ(alone.size(), QSize(100, 80));
}

}  // namespace
