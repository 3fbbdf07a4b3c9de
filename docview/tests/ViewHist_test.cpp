/*
 * Drives the Screen Stretch window in the program's main frame and checks its histogram picture,
 * level markers, presets, typed levels and quick-stretch drag. The state in question is the
 * stretch member of the followed document: tests set it through ApplyStretch, the window's
 * controls or synthetic mouse events, then read back the levels and their bins. HistFixture
 * installs the window before it starts the frame, and the tests with a document begin from one
 * small image of known values. Refused input shows up in the fixture's list of beeps, which tests
 * clear just before the action they examine.
 */
#include "docview/ViewHist.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <cfloat>

#include "DocTestSupport.h"
#include "app/AppIds.h"
#include "docview/ZylarDoc.h"
#include "engine/Histogram.h"
#include "framework/Commands.h"
#include "framework/DialogItems.h"

using namespace doctest;

namespace {

// Values spread over 0 to 999, repeating by the modulo: pixel (119, 89) gives 833 + 1157 = 1990,
// so 990.
float Ramp(int, int x, int y) { return static_cast<float>((x * 7 + y * 13) % 1000); }

// The program's documents and views with the program's own Screen Stretch
// window in the main frame.
struct HistFixture : DocFixture {
  // Both pointers refer to objects of the running program; doc stays null when the fixture is
  // built without a document.
  CMainFrame* frame = nullptr;
  CZylarDoc* doc = nullptr;

  // The window is installed ahead of Start(), so that the frame already finds it when it is set
  // up.
  explicit HistFixture(bool withDocument = true) : DocFixture(false) {
    CDlgViewHist::InstallInMainFrame();
    frame = &Start();
    frame->resize(900, 700);
    if (withDocument) {
      doc = DocOf(120, 90, false, Ramp);
      Pump();
    }
  }
  // The factories are static and would otherwise carry over into tests with a different fixture.
  ~HistFixture() { CMainFrame::SetToolWindowFactories(nullptr, nullptr); }

  // Null if the frame has no such window or one of another type.
  CDlgViewHist* Window() const { return dynamic_cast<CDlgViewHist*>(frame->ScreenStretchWindow()); }
  CDlgViewHist* Shown() {
    // The command toggles, so it must not run when the window is already showing, or it would hide
    // it.
    if (!frame->IsScreenStretchVisible()) Run(zylar::app::cmd::kScreenStretchWindow);
    Pump();
    return Window();
  }
  void Mouse(QEvent::Type type, QPoint at, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    // Qt reports the buttons still held after the event, so a release carries none while a press
    // or move carries the left one.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), QPointF(Window()->mapToGlobal(at)), Qt::LeftButton, held, keys);
    // sendEvent delivers before it returns. That allows an event on the stack, and the tests can
    // read the result at once.
    QCoreApplication::sendEvent(Window(), &e);
  }
  // Sets manual levels on the followed document through the window's edits.
  void Levels(float low, float high) {
    // Mode and levels must be in the document before the call, which applies what it finds there.
    // Tests rely on lowBin and highBin matching the new levels afterwards.
    doc->stretch.mode = CDlgViewHist::kManual;
    doc->stretch.low = low;
    doc->stretch.high = high;
    CDlgViewHist::ApplyStretch(kStretchOpSetLevels, doc);
  }
};

TEST(ScreenStretchWindow, TheProgramsCommandShowsItAndItsGrabHasTheMarkersAndBars) {
  HistFixture f;
  ASSERT_TRUE(f.Window());
  // The program starts with the window as it was left; the command toggles it.
  if (f.Window()->isVisible()) f.Run(zylar::app::cmd::kScreenStretchWindow);
  ASSERT_FALSE(f.Window()->isVisible());
  // The menu's action with its Ctrl+H shortcut.
  QAction* action = nullptr;
  // Other actions may carry the same command number, so the one with a shortcut is picked.
  for (QAction* a : f.frame->findChildren<QAction*>())
    if (a->data().toInt() == zylar::app::cmd::kScreenStretchWindow && !a->shortcut().isEmpty()) action = a;
  ASSERT_TRUE(action);
  EXPECT_EQ(action->shortcut(), QKeySequence(QStringLiteral("Ctrl+H")));
  // The menu refreshes its actions as the event loop waits, then the key runs it.
  if (auto* actions = f.frame->findChild<zf::CommandActions*>()) actions->Idle();
  EXPECT_TRUE(action->isEnabled());
  action->trigger();
  Pump();
  CDlgViewHist* w = f.Window();
  ASSERT_TRUE(w->isVisible());
  EXPECT_EQ(w->windowTitle(), QStringLiteral("Screen Stretch"));
  EXPECT_EQ(w->Document(), f.doc);
  ASSERT_FALSE(f.doc->histogramPicture.isNull());
  EXPECT_EQ(f.doc->histogramPicture.size(), QSize(176, 80));
  // The engine's presets were given the window's percentiles.
  EXPECT_FLOAT_EQ(StretchLowPercent[1], 43.2505989f);
  EXPECT_FLOAT_EQ(StretchHighPercent[0], 99.9968033f);

  f.Levels(100.0f, 800.0f);
  const ScreenStretchState& st = f.doc->stretch;
  // With both markers in one bin the two colour checks below could not be told apart.
  ASSERT_NE(st.lowBin, st.highBin);
  const QImage grab = w->grab().toImage();
  const zf::CRect pic = w->PictureRect();
  // A row beneath the bars, where the markers show against no histogram column. The low marker is
  // sampled 2 pixels to its left in red, the high one 2 pixels to its right in green.
  const int below = pic.bottom + 4;
  EXPECT_EQ(grab.pixel(w->MarkerColumn(st.lowBin) - 2, below), qRgb(255, 0, 0));
  EXPECT_EQ(grab.pixel(w->MarkerColumn(st.highBin) + 2, below), qRgb(0, 255, 0));
  // The bars: each picture column's bottom row is the histogram picture's,
  // for a histogram with both empty and filled bins.
  int filled = 0, empty = 0;
  // The stored picture has 176 columns and 80 rows, so row 79 is its bottom. Column c is looked up
  // at left + c * width / 176, which allows for a picture area of another width on screen.
  for (int c = 0; c < 176; ++c) {
    const QRgb source = f.doc->histogramPicture.pixel(c, 79);
    const int x = pic.left + (c * pic.Width()) / 176;
    if (qGray(source) > 0) ++filled; else ++empty;
    EXPECT_EQ(grab.pixel(x, pic.bottom - 1), source) << c;
  }
  EXPECT_GT(filled, 0);
  ASSERT_TRUE(grab.save(QString::fromStdString(f.Path("screen-stretch.png"))));
}

TEST(ScreenStretchWindow, HidingFreesEveryPictureAndShowingRebuildsTheFollowedOne) {
  HistFixture f;
  CZylarDoc* other = f.DocOf(40, 30, false, Ramp);
  Pump();
  CDlgViewHist* w = f.Shown();
  // Gives this document a picture whichever document the window follows, so that there is more
  // than one to free.
  CDlgViewHist::RefreshHistogram(other);
  EXPECT_FALSE(other->histogramPicture.isNull());
  f.Run(zylar::app::cmd::kScreenStretchWindow);
  EXPECT_FALSE(w->isVisible());
  EXPECT_TRUE(other->histogramPicture.isNull());
  for (CZylarDoc* d : OpenImageDocuments()) EXPECT_TRUE(d->histogramPicture.isNull());
  f.Shown();
  // Asks the window for its document instead of assuming which of the two it follows.
  EXPECT_FALSE(w->Document()->histogramPicture.isNull());
}

TEST(ScreenStretchWindow, ClosingHidesThroughTheCommandAndEscOnlyBeeps) {
  HistFixture f;
  CDlgViewHist* w = f.Shown();
  // Cleared after the window is shown, so the list holds just what Esc causes.
  f.beeps.Clear();
  w->PressEscape();
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(f.beeps.Beeps(), std::vector<int>{-2});
  w->close();
  Pump();
  EXPECT_FALSE(w->isVisible());
  // The frame's own record must agree with the widget, or the next toggle would go the wrong way.
  EXPECT_FALSE(f.frame->IsScreenStretchVisible());
}

TEST(ScreenStretchMarkers, APressSelectsManualAndANineUnitPressGrabsNothingButTheClickMovesIt) {
  HistFixture f;
  CDlgViewHist* w = f.Shown();
  f.doc->stretch.mode = kStretchLow;
  CDlgViewHist::ApplyStretch(kStretchOpApply, f.doc);
  f.Levels(100.0f, 800.0f);
  // Sets the mode alone, without applying it: the bins stay those of the manual levels, and the
  // press below has a mode to change back to manual.
  f.doc->stretch.mode = kStretchLow;
  const int black = f.doc->stretch.lowBin;
  const int white = f.doc->stretch.highBin;
  // Keeps the white marker far away, so a press 9 units left of the black one cannot concern it.
  ASSERT_GT(white - black, 30);
  const int y = w->PictureRect().top + 10;
  // Nine units left of the black marker: a drag moves nothing.
  const int target = black - 9;
  ASSERT_GE(target, 0);
  const QPoint at(w->MarkerColumn(target), y);
  f.Mouse(QEvent::MouseButtonPress, at);
  EXPECT_EQ(f.doc->stretch.mode, CDlgViewHist::kManual);
  // No marker was grabbed, so this movement changes nothing. It also keeps the following release
  // from counting as a click.
  f.Mouse(QEvent::MouseMove, at + QPoint(3, 0));
  EXPECT_EQ(f.doc->stretch.lowBin, black);
  f.Mouse(QEvent::MouseButtonRelease, at + QPoint(3, 0));
  EXPECT_EQ(f.doc->stretch.lowBin, black);
  // A press released without movement is a click: the marker jumps there.
  f.Mouse(QEvent::MouseButtonPress, at);
  f.Mouse(QEvent::MouseButtonRelease, at);
  EXPECT_EQ(f.doc->stretch.lowBin, target);
  EXPECT_EQ(f.doc->stretch.highBin, white);
}

TEST(ScreenStretchMarkers, ShiftMovesBothAndCtrlMovesTheOtherOppositely) {
  struct Case {
    Qt::KeyboardModifiers keys;
    int whiteDelta;
  };
  // The black marker is dragged by +10 bins in each case; whiteDelta is what the white one does
  // meanwhile: stays, follows, or goes the opposite way.
  const Case cases[] = {{Qt::NoModifier, 0}, {Qt::ShiftModifier, 10}, {Qt::ControlModifier, -10}};
  for (const Case& c : cases) {
    // A new fixture per case, so the levels moved by one drag do not become the start of the next.
    HistFixture f;
    CDlgViewHist* w = f.Shown();
    f.Levels(200.0f, 800.0f);
    const int black = f.doc->stretch.lowBin, white = f.doc->stretch.highBin;
    const int y = w->PictureRect().top + 10;
    // The press is exactly on the black marker, which grabs it. MarkerColumn turns bins into
    // window columns, so the drag is 10 bins at any window width.
    f.Mouse(QEvent::MouseButtonPress, QPoint(w->MarkerColumn(black), y), c.keys);
    f.Mouse(QEvent::MouseMove, QPoint(w->MarkerColumn(black + 10), y), c.keys);
    f.Mouse(QEvent::MouseButtonRelease, QPoint(w->MarkerColumn(black + 10), y), c.keys);
    EXPECT_EQ(f.doc->stretch.lowBin, black + 10) << c.whiteDelta;
    EXPECT_EQ(f.doc->stretch.highBin, white + c.whiteDelta) << c.whiteDelta;
  }
}

TEST(ScreenStretchPresets, LowThenManualBringsTheManualLevelsBack) {
  HistFixture f;
  CDlgViewHist* w = f.Shown();
  f.Levels(123.0f, 456.0f);
  w->UserSelect(CDlgViewHist::kPresets, kStretchLow);
  EXPECT_EQ(f.doc->stretch.mode, kStretchLow);
  // Shows that the preset really replaced the level; otherwise finding 123 again below would prove
  // nothing.
  EXPECT_NE(f.doc->stretch.low, 123.0f);
  w->UserSelect(CDlgViewHist::kPresets, CDlgViewHist::kManual);
  EXPECT_EQ(f.doc->stretch.mode, CDlgViewHist::kManual);
  EXPECT_FLOAT_EQ(f.doc->stretch.low, 123.0f);
  EXPECT_FLOAT_EQ(f.doc->stretch.high, 456.0f);
  EXPECT_EQ(w->GetDlgItemText(CDlgViewHist::kMinimum), "123");
}

TEST(ScreenStretchLevels, TypedLevelsApplyAndBadTextBeepsKeepingTheLevels) {
  HistFixture f;
  CDlgViewHist* w = f.Shown();
  f.Levels(100.0f, 800.0f);
  f.beeps.Clear();
  w->PressEnter();  // nothing typed
  EXPECT_EQ(f.beeps.Beeps(), std::vector<int>{-2});
  // Three ways to fail: text that is no number, a number beyond the float range of about 3.4e38,
  // and a word that number parsers may accept but that is no usable level.
  for (const char* bad : {"abc", "1e39", "nan"}) {
    f.beeps.Clear();
    w->UserType(CDlgViewHist::kMaximum, bad);
    EXPECT_TRUE(w->Edited()) << bad;
    w->Click(CDlgViewHist::kUpdate);
    EXPECT_EQ(f.beeps.Beeps(), std::vector<int>{-2}) << bad;
    EXPECT_FLOAT_EQ(f.doc->stretch.high, 800.0f) << bad;
  }
  // Valid text after the refused ones: it applies and ends the edited state.
  w->UserType(CDlgViewHist::kMaximum, "650");
  w->PressEnter();
  EXPECT_FLOAT_EQ(f.doc->stretch.high, 650.0f);
  EXPECT_FALSE(w->Edited());
}

TEST(ScreenStretchQuick, AHundredPixelDragDownFromZeroAndThousandAddsFiveHundred) {
  HistFixture f;
  CDlgViewHist* w = f.Shown();
  f.Levels(0.0f, 1000.0f);
  // The third argument begins a drag and the fourth ends it. A drag moves both levels by range *
  // rows / 200, here 1000 * 100 / 200 = 500, so the range itself stays 1000.
  w->QuickStretch(10, 10, true, false);
  w->QuickStretch(10, 110, false, false);
  EXPECT_FLOAT_EQ(f.doc->stretch.low, 500.0f);
  EXPECT_FLOAT_EQ(f.doc->stretch.high, 1500.0f);
  w->QuickStretch(10, 110, false, true);
  EXPECT_EQ(f.doc->stretch.mode, CDlgViewHist::kManual);
}

TEST(ScreenStretchQuick, NoStepBeforeAPaintAndNoMovementLost) {
  HistFixture f;
  CDlgViewHist* w = f.Shown();
  f.Levels(0.0f, 1000.0f);
  w->QuickStretch(0, 0, true, false);
  w->QuickStretch(0, 10, false, false);  // +50
  EXPECT_TRUE(w->PaintPending());
  // While a paint is pending the step is skipped, and its rows stay owed rather than being
  // dropped.
  w->QuickStretch(0, 30, false, false);  // held back
  EXPECT_FLOAT_EQ(f.doc->stretch.low, 50.0f);
  w->ClearPaintPending();
  // Measured from row 10, the last step taken: 40 - 10 = 30 rows give 150, and 50 + 150 = 200.
  // Counting from the skipped row 30 would give only 100.
  w->QuickStretch(0, 40, false, false);  // 30 rows since the last step
  EXPECT_FLOAT_EQ(f.doc->stretch.low, 200.0f);
}

TEST(ScreenStretchQuick, AWideRangeAndALongDragStayWithinTheFloatLevels) {
  HistFixture f;
  CDlgViewHist* w = f.Shown();
  // The range is 2e38, so 100 rows add 1e38. Twenty such steps would bring the high level to
  // 2.1e39, far past the largest float, if nothing limited it.
  f.Levels(-1.0e38f, 1.0e38f);
  w->QuickStretch(0, 0, true, false);
  for (int y = 100; y <= 2000; y += 100) {
    // Without this the steps after the first would be held back and the limit might not be
    // reached.
    w->ClearPaintPending();
    w->QuickStretch(0, y, false, false);
  }
  EXPECT_LE(f.doc->stretch.high, zf::kUnsetFloatLimit);
  EXPECT_LE(f.doc->stretch.low, zf::kUnsetFloatLimit);
  EXPECT_FALSE(std::isinf(f.doc->stretch.high));
}

TEST(ScreenStretchWindow, WithoutADocumentTheControlsAreEmptyAndDisabled) {
  // There is no document here, so f.doc is null and Levels must not be called.
  HistFixture f(false);
  CDlgViewHist* w = f.Shown();
  EXPECT_FALSE(w->HasActiveStretch());
  EXPECT_FALSE(w->IsDlgItemEnabled(CDlgViewHist::kUpdate));
  EXPECT_FALSE(w->IsDlgItemEnabled(CDlgViewHist::kPresets));
  EXPECT_EQ(w->GetDlgItemText(CDlgViewHist::kMinimum), "");
  const QImage grab = w->grab().toImage();
  // With no histogram to draw, a point inside the picture area is plain black.
  EXPECT_EQ(grab.pixel(w->PictureRect().left + 5, w->PictureRect().top + 5), qRgb(0, 0, 0));
}

}  // namespace
