/*
 * Drives a real main frame with fake documents and checks what a user would notice: status panes,
 * toolbar, menus, commands, window placement and closing. Each test builds its own AppFixture, and
 * Start then creates the frame from whatever the registry holds, so stored settings have to be
 * written before Start. Commands run through ExecuteCommand, while their enabled state is asked of
 * the router with a CmdUI. Tests of timers install RecordedTimers before Start and fire them by
 * hand, so no test waits for real time. Pump lets pending events be handled before a result that
 * depends on them is read.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QRegularExpression>
#include <set>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>

#include "AppTestSupport.h"
#include "app/AppIds.h"
#include "app/CustomizeDialog.h"
#include "app/Resources.h"
#include "shell/Settings.h"

namespace {

using namespace apptest;
namespace cmd = zylar::app::cmd;
namespace pane = zylar::app::pane;
namespace row = zylar::app::row;

TEST(StatusPanes, TextsFollowTheValuesAndUnsetValuesAreEmpty) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  FakeDoc doc;
  doc.width = 640;
  doc.height = 480;
  doc.contrast = 1.25f;
  frame.SetStatusImageInfo(&doc, 100.0f);
  frame.SetStatusPixelInfo(12, 34, 1.5f, 2.0f, 3.25f, 4.5f);
  frame.UpdateStatusBar();
  EXPECT_EQ(frame.PaneText(pane::kContrast), "Contrast: 1.250");
  EXPECT_EQ(frame.PaneText(pane::kImageSize), "640x480");
  EXPECT_EQ(frame.PaneText(pane::kZoom), "100%");
  EXPECT_EQ(frame.PaneText(pane::kPosition), "(12, 34)");
  EXPECT_EQ(frame.PaneText(pane::kIntensity), "i:     1.500");
  EXPECT_EQ(frame.PaneText(pane::kColour), "r:     2.000, g:     3.250, b:     4.500");
  struct Case {
    int w, h;
    float zoom;
    const char* size;
    const char* zoomText;
  };
  // The cases sit around the limits of what the panes show. A side of 10 or of 32768 blanks the
  // size, while 16 and 32767 are still shown. A zoom of 3 or 2000 blanks the zoom, while 6.25 and
  // 1600 are shown. Zoom is rounded to a whole percent with halves going up: 6.25 gives 6% and
  // 12.5 gives 13%.
  for (const Case c : {Case{640, 480, 3.0f, "640x480", ""}, Case{640, 480, 2000.0f, "640x480", ""},
                       Case{10, 10, 6.25f, "", "6%"}, Case{32767, 16, 1600.0f, "32767x16", "1600%"},
                       Case{32768, 100, 12.5f, "", "13%"}}) {
    doc.width = c.w;
    doc.height = c.h;
    frame.SetStatusImageInfo(&doc, c.zoom);
    frame.UpdateStatusBar();
    EXPECT_EQ(frame.PaneText(pane::kImageSize), c.size) << c.w;
    EXPECT_EQ(frame.PaneText(pane::kZoom), c.zoomText) << c.zoom;
  }
  // Clearing the pane values empties what belongs to the pixel under the cursor but keeps the
  // contrast, which comes from the image; that goes only when the image is set to null below.
  frame.ClearStatusPaneValues(true);
  frame.UpdateStatusBar();
  EXPECT_EQ(frame.PaneText(pane::kPosition), "");
  EXPECT_EQ(frame.PaneText(pane::kColour), "");
  EXPECT_EQ(frame.PaneText(pane::kContrast), "Contrast: 1.250");
  frame.SetStatusImageInfo(nullptr, 100.0f);
  frame.UpdateStatusBar();
  EXPECT_EQ(frame.PaneText(pane::kContrast), "");
  frame.SetStatusTextId(28701);
  EXPECT_EQ(frame.GetStatusText(), "Opening file ");
}

// The stored word shows whether a save took place. A save would replace the 17 with the table's
// own inner radius, so its survival proves that an unchanged table is not written. SetSettingInt
// then marks the table as changed, and the next firing writes 12 and clears the mark.
TEST(Autosave, TheTenMinuteTimerSavesOnlyAfterAChange) {
  AppFixture f;
  RecordedTimers timers;
  f.Start();
  ASSERT_NE(timers.Find(CMainFrame::kSettingsTimerMs), nullptr);
  // Nothing changed: a value written behind the table's back stays.
  SetSettingsDirty(0);
  StoreSettingWord("ApplAppl_innr", 17);
  ASSERT_TRUE(timers.Fire(CMainFrame::kSettingsTimerMs));
  EXPECT_EQ(StoredSettingWord("ApplAppl_innr"), 17u);
  // The timer is set again after every attempt.
  ASSERT_NE(timers.Find(CMainFrame::kSettingsTimerMs), nullptr);
  SetSettingInt(row::kInnerRadius, 12);
  ASSERT_TRUE(timers.Fire(CMainFrame::kSettingsTimerMs));
  EXPECT_EQ(StoredSettingWord("ApplAppl_innr"), 12u);
  EXPECT_FALSE(TheSettings().Dirty());
}

TEST(AppTick, TicksTheActiveViewThenTheRegisteredDialog) {
  AppFixture f;
  RecordedTimers timers;
  CMainFrame& frame = f.Start();
  FakeDoc* doc = f.OpenFake("/d/a.fit");
  // A minimal tool dialog that records its ticks and idle calls. log has to be set before the
  // dialog is registered, because both handlers write through it unchecked.
  struct Dialog : ToolDialog {
    std::vector<std::string>* log;
    QWidget window;
    void OnTick() override { log->push_back("dialog tick"); }
    void OnDialogIdle() override { log->push_back("dialog idle"); }
    void OnViewEvent(ViewToolEvent) override {}
    void OnViewKey(bool, int, int, int) override {}
    void OnScreenStretchChanged(CZylarDoc*) override {}
    CZylarDoc* TargetDocument() const override { return nullptr; }
    int OperateOnDocument() const override { return 1; }
    int ToolLockType() const override { return 1; }
    QWidget* DialogWindow() override { return &window; }
  };
  std::vector<std::string> log;
  // other is never registered: its idle call must log nothing, and unregistering it must leave
  // dialog in place.
  Dialog dialog, other;
  dialog.log = &log;
  other.log = &log;
  frame.SetActiveViewNow(ViewOf(doc));
  frame.RegisterToolDialog(&dialog);
  ASSERT_TRUE(timers.Fire(CMainFrame::kAppTimerMs));
  EXPECT_EQ(ViewOf(doc)->ticks, 1);
  EXPECT_EQ(log, std::vector<std::string>{"dialog tick"});
  frame.OnEnterIdle(&other);
  frame.OnEnterIdle(&dialog);
  EXPECT_EQ(log.back(), "dialog idle");
  EXPECT_EQ(log.size(), 2u);
  frame.UnregisterToolDialog(&other);
  EXPECT_EQ(frame.RegisteredToolDialog(), &dialog);
  // This matters for lifetime too: dialog is declared after the fixture and so is destroyed before
  // it, and a frame that still held the pointer would be left with a dangling one.
  frame.UnregisterToolDialog(&dialog);
  EXPECT_EQ(frame.RegisteredToolDialog(), nullptr);
  // A view that is gone is no longer ticked.
  frame.SetActiveViewNow(ViewOf(doc));
  f.app->GetDocTemplate()->CloseDocument(doc);
  Pump();
  EXPECT_EQ(frame.GetActiveViewNow(), nullptr);
  // By now there is neither an active view nor a registered dialog, so the tick has to cope with
  // both being null.
  EXPECT_TRUE(timers.Fire(CMainFrame::kAppTimerMs));
}

// Follows one view through the whole cycle. Begin deactivates it, which is the 0 in activations,
// and remembers it as the tool target even after the active view becomes null. Locking the tools
// ends the prevented state but keeps the saved view. End then activates it again, which is the 1,
// and forgets it, so no tool target is left.
TEST(PreventViewActivation, TheSavedViewIsTheToolTargetAndComesBack) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  FakeDoc* a = f.OpenFake("/d/a.fit");
  frame.SetActiveViewNow(ViewOf(a));
  frame.BeginPreventViewActivation();
  EXPECT_TRUE(frame.IsPreventViewActivation());
  EXPECT_EQ(ViewOf(a)->activations, std::vector<int>{0});
  frame.SetActiveViewNow(nullptr);
  EXPECT_EQ(frame.GetToolTargetView(), ViewOf(a));
  QWidget dialog;
  frame.LockToolsByWindow(&dialog, 1);
  EXPECT_FALSE(frame.IsPreventViewActivation());
  EXPECT_EQ(frame.GetToolTargetView(), ViewOf(a));
  frame.EndPreventViewActivation();
  EXPECT_EQ(ViewOf(a)->activations, (std::vector<int>{0, 1}));
  EXPECT_EQ(frame.GetToolTargetView(), nullptr);
  frame.UnlockToolsByWindow(&dialog);
}

TEST(NightVision, RedColoursAreComputedOnceAndTheProgramsComeBackAtClose) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  FakeDoc* doc = f.OpenFake("/d/a.fit");
  frame.SetActiveViewNow(ViewOf(doc));
  const QPalette before = QApplication::palette();
  frame.ExecuteCommand(cmd::kNightVision);
  EXPECT_EQ(frame.GetNightVisionMode(), 1);
  const QColor window = QApplication::palette().color(QPalette::Active, QPalette::Window);
  const QColor was = before.color(QPalette::Active, QPalette::Window);
  // The night colour keeps the average of the three channels as red, in integer division, and
  // drops green and blue: (200, 100, 50) would become (116, 0, 0).
  EXPECT_EQ(window, QColor((was.red() + was.green() + was.blue()) / 3, 0, 0));
  EXPECT_EQ(doc->changes, std::vector<int>{4});
  EXPECT_EQ(ViewOf(doc)->nightModes, std::vector<int>{1});
  zf::CmdUI ui(cmd::kNightVision);
  frame.Router().Update(ui);
  EXPECT_EQ(ui.Check(), 1);
  frame.ExecuteCommand(cmd::kNightVision);
  EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Window), was);
  frame.ExecuteCommand(cmd::kNightVision);
  // Night vision has now been switched on twice, yet the count is still 1: the second time reuses
  // the colours worked out the first time.
  EXPECT_EQ(frame.NightColourComputations(), 1);
  // Passing -1 does not set a mode: the mode stays 1, and one posted request is on the count
  // afterwards.
  frame.SetNightVisionMode(-1);
  EXPECT_EQ(frame.GetNightVisionMode(), 1);
  EXPECT_EQ(frame.NightVisionRequestsPosted(), 1);
  // Closing happens with night vision still on. The palette belongs to the whole QApplication, so
  // without the restore the red colours would outlive this frame.
  EXPECT_TRUE(frame.close());
  EXPECT_EQ(QApplication::palette().color(QPalette::Active, QPalette::Window), was);
}

// Shrinking the window below the toolbar's length hides the toolbar;
// enlarging shows it again; the Toolbar command stops the automatic show.
TEST(ToolbarAutoHide, FollowsTheWindowUntilTheToolbarCommand) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  QToolBar* bar = frame.ToolBar();
  frame.showNormal();
  frame.resize(780, 560);
  Pump();
  ASSERT_TRUE(bar->isVisible());
  // The bar's full length is taken while it is shown. Half of it is then certainly too narrow for
  // the bar, and 40 pixels more than it is wide enough.
  const int full = bar->sizeHint().width();
  frame.resize(full / 2, 560);
  Pump();
  EXPECT_FALSE(bar->isVisible());
  EXPECT_TRUE(frame.IsToolbarAutoHidden());
  frame.resize(full + 40, 560);
  Pump();
  EXPECT_TRUE(bar->isVisible());
  EXPECT_FALSE(frame.IsToolbarAutoHidden());
  frame.ExecuteCommand(cmd::kViewToolbar);
  EXPECT_FALSE(bar->isVisible());
  frame.resize(full / 2, 560);
  Pump();
  frame.resize(780, 560);
  Pump();
  // The bar was visible at this same width at the start of the test, so only the Toolbar command
  // can be keeping it hidden now.
  EXPECT_FALSE(bar->isVisible());
}

TEST(Close, CancelKeepsBothImagesAndTheProgram) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  FakeDoc* a = f.OpenFake("/d/a.fit");
  FakeDoc* b = f.OpenFake("/d/b.fit");
  a->SetModifiedFlag(true);
  b->SetModifiedFlag(true);
  // The scripted answers are used in order, No for the first image and Cancel for the second. Both
  // documents must still be open afterwards, so no image may be closed until each question has
  // been answered; closing the first on its No would lose it although the user then cancelled.
  f.messages.Script({zp::IDNO, zp::IDCANCEL});
  EXPECT_FALSE(frame.close());
  EXPECT_TRUE(frame.isVisible());
  EXPECT_FALSE(frame.IsClosing());
  EXPECT_EQ(f.app->GetDocTemplate()->Documents().size(), 2u);
  EXPECT_EQ(f.messages.Count(), 2u);
  // A cancelled close must not leave an answer for all images behind, or the next close would not
  // ask again.
  EXPECT_EQ(TheSaveAllState().toAllAnswer, 0);
  f.messages.Script({zp::IDNO, zp::IDNO});
  EXPECT_TRUE(frame.close());
  EXPECT_TRUE(f.app->GetDocTemplate()->Documents().empty());
}

// Ends the fixture's program and starts it again over the same registry.
CMainFrame& Restart(AppFixture& f) {
  // The order matters: closing the frame stores its state, and the old program has to be gone
  // before Start builds a new one. Callers must go on with the returned frame and not use the
  // earlier reference again.
  EXPECT_TRUE(f.app->MainFrame()->close());
  f.app->ExitInstance();
  f.app.reset();
  return f.Start();
}

TEST(Placement, PlaceAndRadiiComeBackAtTheNextStart) {
  AppFixture f;
  CMainFrame& first = f.Start();
  first.showNormal();
  first.setGeometry(50, 40, 700, 500);
  Pump();
  // The placement is the window's frame, as a window manager keeps it.
  const QRect outer = first.frameGeometry();
  CMainFrame& frame = Restart(f);
  // Settings are stored as unsigned 32-bit words, so a coordinate is cast on the way in; a
  // negative one, as on a screen to the left of the primary, would wrap to a large value.
  EXPECT_EQ(StoredSettingWord("ApplAppl_left"), static_cast<std::uint32_t>(outer.left()));
  EXPECT_EQ(StoredSettingWord("ApplAppl_widt"), static_cast<std::uint32_t>(outer.width()));
  EXPECT_EQ(StoredSettingWord("ApplAppl_scmd"), 1u);
  // The outer frame is stored, yet the inner geometry has to come back exactly. Confusing the two
  // would shift or resize the window by its borders and title bar at each restart.
  EXPECT_EQ(frame.geometry(), QRect(50, 40, 700, 500));
  EXPECT_EQ(frame.InnerRadius(), 10);
  EXPECT_EQ(frame.RingGap(), 4);
  EXPECT_EQ(frame.RingWidth(), 8);
}

// The ring width is not stored but derived: outer radius less inner radius less gap, here 9 - 6 -
// 3 = 0. That is below one, so it becomes 2, and closing writes the matching outer radius back as
// 6 + 3 + 2 = 11.
TEST(Placement, ARingWidthBelowOneBecomesTwo) {
  AppFixture f;
  StoreSettingWord("ApplAppl_innr", 6);
  StoreSettingWord("ApplAppl_rgap", 3);
  StoreSettingWord("ApplAppl_outr", 9);
  CMainFrame& frame = f.Start();
  EXPECT_EQ(frame.RingWidth(), 2);
  EXPECT_TRUE(frame.close());
  EXPECT_EQ(GetSettingInt(row::kOuterRadius), 11);
}

TEST(Placement, AWindowOffEveryScreenComesBack) {
  AppFixture f;
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // At most a corner 11 pixels wide and 6 high is left on the primary screen. That counts as lost:
  // the window moves to the screen's top left corner and keeps its size.
  StoreSettingWord("ApplAppl_left", static_cast<std::uint32_t>(screen.right() - 10));
  StoreSettingWord("ApplAppl_topp", static_cast<std::uint32_t>(screen.bottom() - 5));
  StoreSettingWord("ApplAppl_widt", 400);
  StoreSettingWord("ApplAppl_heig", 300);
  CMainFrame& frame = f.Start();
  EXPECT_EQ(frame.frameGeometry().topLeft(), screen.topLeft());
  EXPECT_EQ(frame.frameGeometry().size(), QSize(400, 300));
}

TEST(BarState, ADamagedBlockLeavesTheDefaultLayout) {
  AppFixture f;
  zp::RegKey key = zp::kNoKey;
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_CURRENT_USER, zylar::app::BarStateKey(), &key), zp::ERROR_SUCCESS);
  const unsigned char junk[] = {0x00, 0x00, 0x00, 0xff, 0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde};
  zp::RegSetValue(key, zylar::app::kBarLayoutValue, zp::REG_BINARY, junk, sizeof junk);
  // Two of the three entries are real button ids, but one bad entry spoils the list: the default
  // buttons are used, not the two that could be read.
  zp::RegSetString(key, zylar::app::kBarButtonsValue, "57600,bogus,57601");
  zp::RegCloseKey(key);
  CMainFrame& frame = f.Start();
  EXPECT_TRUE(frame.ToolBar()->isVisible());
  EXPECT_EQ(frame.toolBarArea(frame.ToolBar()), Qt::TopToolBarArea);
  EXPECT_EQ(frame.ToolbarButtons(), zylar::app::DefaultToolbarButtons());
}

TEST(BarState, TheLayoutAndButtonsComeBack) {
  AppFixture f;
  CMainFrame& first = f.Start();
  first.SetToolbarButtons({cmd::kOpen, 0, cmd::kHelpFinder});
  // Adding a toolbar the window already has moves it to the new area, so this docks the existing
  // bar on the left and makes no second one.
  first.addToolBar(Qt::LeftToolBarArea, first.ToolBar());
  CMainFrame& frame = Restart(f);
  EXPECT_EQ(frame.ToolbarButtons(), (std::vector<int>{cmd::kOpen, 0, cmd::kHelpFinder}));
  // The 0 in the list is a separator, which Qt counts as an action of its own, so three entries
  // give three actions.
  EXPECT_EQ(frame.ToolBar()->actions().size(), 3);
  EXPECT_EQ(frame.toolBarArea(frame.ToolBar()), Qt::LeftToolBarArea);
}

// Parsing is all or nothing: one bad entry refuses the whole text and leaves the output empty. An
// empty text is valid and means no buttons, so callers have to look at the return value to tell
// the two apart. Spaces and empty entries are refused, and so are well-formed numbers such as
// 12345 that are not accepted as button ids.
TEST(ButtonLists, FormatAndParse) {
  using zylar::app::FormatButtonList;
  using zylar::app::ParseButtonList;
  std::vector<int> b;
  EXPECT_TRUE(ParseButtonList(FormatButtonList(zylar::app::DefaultToolbarButtons()), &b));
  EXPECT_EQ(b, zylar::app::DefaultToolbarButtons());
  EXPECT_TRUE(ParseButtonList("", &b));
  EXPECT_TRUE(b.empty());
  for (const char* bad : {"57600,", ",57600", "57600,,0", "abc", "33005", "12345", "57600 ,0", "-1"}) {
    EXPECT_FALSE(ParseButtonList(bad, &b)) << bad;
    EXPECT_TRUE(b.empty()) << bad;
  }
  // The shipped first-run layout holds the toolbar resource's buttons.
  const std::string_view layout = zylar::app::DefaultLayoutText();
  // Ties the shipped layout text to DefaultToolbarButtons: changing one without the other fails
  // here.
  EXPECT_NE(layout.find("\"Buttons\"=\"" + FormatButtonList(zylar::app::DefaultToolbarButtons()) + "\""),
            std::string_view::npos);
}

TEST(Commands, LastProcessingResultIsMinusOneBeforeAndZeroWhenRefused) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  // Neither path stores a 7 as the result, so seen tells whether the handler ran. The 5 set before
  // each command does the same for the result: it has to be replaced by -1 before a handler runs
  // and by 0 when the command is refused.
  int seen = 7;
  bool enabled = true;
  frame.OnCommand(40001, [&] { seen = GetLastProcessingResult(); });
  frame.OnUpdate(40001, [&](zf::CmdUI& ui) { ui.Enable(enabled); });
  SetLastProcessingResult(5);
  EXPECT_TRUE(frame.ExecuteCommand(40001));
  EXPECT_EQ(seen, -1);
  SetLastProcessingResult(5);
  EXPECT_FALSE(frame.ExecuteCommand(cmd::kCombine));  // no image, no driver
  EXPECT_EQ(GetLastProcessingResult(), 0);
  // By accelerator: the action was enabled when last refreshed, the command
  // is disabled when it comes.
  QAction* action = frame.Actions().Bind(40001, "Test\tCtrl+K");
  // A Qt shortcut works only once its action belongs to a widget, and by default only while that
  // widget's window is active, hence also the activateWindow call further down.
  frame.addAction(action);
  frame.Actions().Idle();
  ASSERT_TRUE(action->isEnabled());
  // The update handler reads this flag by reference, so the command is now refused although the
  // action still shows the enabled state of the last Idle. Another Idle here would disable the
  // action, and the key would no longer reach the command.
  enabled = false;
  seen = 7;
  SetLastProcessingResult(5);
  frame.activateWindow();
  QTest::keyClick(&frame, Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(seen, 7);
  EXPECT_EQ(GetLastProcessingResult(), 0);
}

TEST(Commands, UnregisteredProcessingCommandsAreDisabled) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  // With an image open, a missing document cannot be the reason why the commands below are
  // disabled.
  f.OpenFake("/d/a.fit");
  auto enabled = [&](int id) {
    zf::CmdUI ui(id);
    frame.Router().Update(ui);
    return ui.Enabled();
  };
  for (int id : {cmd::kBatchProcess, cmd::kSetupCalibrate, cmd::kCombineFromDisk, cmd::kCombine, cmd::kOpenAvi,
                 cmd::kSettings, cmd::kScreenStretchWindow, cmd::kFitsHeaderWindow, cmd::kCameraWindow,
                 cmd::kCreateMasterFrames, cmd::kFilter, cmd::kStretch, cmd::kCrop})
    EXPECT_FALSE(enabled(id)) << id;
  int runs = 0;
  TheProcessingRegistry().RegisterDialog(cmd::kBatchProcess, [&](CZylarDoc* target) {
    // This command is handed no target document, even though an image is open.
    EXPECT_EQ(target, nullptr);
    ++runs;
    return zp::IDOK;
  });
  EXPECT_TRUE(enabled(cmd::kBatchProcess));
  EXPECT_TRUE(frame.ExecuteCommand(cmd::kBatchProcess));
  EXPECT_EQ(runs, 1);
  QWidget holder;
  // The lock overrides the registration: while a window holds the tools, the command is disabled
  // although its handler is still there.
  frame.LockToolsByWindow(&holder, 0);
  EXPECT_FALSE(enabled(cmd::kBatchProcess));
  frame.UnlockToolsByWindow(&holder);
  // Commands with a handler of their own stay usable.
  for (int id : {cmd::kNew, cmd::kOpen, cmd::kNightVision, cmd::kCustomize, cmd::kViewToolbar, cmd::kHelpFinder})
    EXPECT_TRUE(enabled(id)) << id;
}

TEST(Commands, DocumentCommandsNeedAnActiveImage) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  auto enabled = [&](int id) {
    zf::CmdUI ui(id);
    frame.Router().Update(ui);
    return ui.Enabled();
  };
  EXPECT_FALSE(enabled(cmd::kSaveAll));
  EXPECT_FALSE(enabled(cmd::kCloseAll));
  FakeDoc* doc = f.OpenFake("/d/a.fit");
  // The document commands depend on the active image window, so the new one is made active
  // explicitly before they are asked.
  frame.MdiArea()->setActiveSubWindow(FrameOf(doc));
  EXPECT_TRUE(enabled(cmd::kSaveAll));
  EXPECT_TRUE(enabled(cmd::kCloseAll));
  EXPECT_TRUE(enabled(cmd::kNewWindow));
  QWidget holder;
  frame.LockToolsByWindow(&holder, 2);
  EXPECT_FALSE(enabled(cmd::kCloseAll));
  frame.UnlockToolsByWindow(&holder);
  EXPECT_TRUE(frame.ExecuteCommand(cmd::kNewWindow));
  // A new window is a second view of the same document, not a second document. Close All therefore
  // has to remove two image windows to leave the document list empty.
  EXPECT_EQ(doc->Views().size(), 2u);
  EXPECT_EQ(frame.MdiArea()->subWindowList().size(), 2);
  EXPECT_TRUE(frame.ExecuteCommand(cmd::kCloseAll));
  EXPECT_TRUE(f.app->GetDocTemplate()->Documents().empty());
}

TEST(WindowCommands, CascadeAndTilePlaceTheImageWindows) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  FakeDoc* a = f.OpenFake("/d/a.fit");
  FakeDoc* b = f.OpenFake("/d/b.fit");
  ViewOf(b)->placementFlag = false;
  frame.ExecuteCommand(cmd::kCascade);
  EXPECT_EQ(ViewOf(a)->placements, std::vector<int>{0});
  EXPECT_EQ(ViewOf(b)->placements, std::vector<int>{1});
  frame.ExecuteCommand(cmd::kTileVertically);
  EXPECT_FALSE(ViewOf(a)->placementFlag);
  const QRect ra = FrameOf(a)->geometry(), rb = FrameOf(b)->geometry();
  EXPECT_EQ(ra.top(), rb.top());
  // QRect::right() is the last column inside the rectangle, so right() + 1 is the first one after
  // it. Equality means the windows touch with no gap or overlap: a window at 0 that is 400 wide
  // ends at 399, and its neighbour starts at 400. The bottom() check below works the same way.
  EXPECT_EQ(ra.right() + 1, rb.left());
  frame.ExecuteCommand(cmd::kTileHorizontally);
  EXPECT_EQ(FrameOf(a)->geometry().left(), FrameOf(b)->geometry().left());
  EXPECT_EQ(FrameOf(a)->geometry().bottom() + 1, FrameOf(b)->geometry().top());
  FrameOf(a)->showMinimized();
  FrameOf(b)->showMinimized();
  frame.ExecuteCommand(cmd::kArrangeIcons);
  EXPECT_EQ(FrameOf(a)->geometry().right() + 1, FrameOf(b)->geometry().left());
  frame.ExecuteCommand(cmd::kRestoreAll);
  EXPECT_FALSE(FrameOf(a)->isMinimized());
  EXPECT_FALSE(FrameOf(b)->isMinimized());
}

TEST(Drops, FilesOpenAndEmptyNamesBeep) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  // An empty name earns one warning beep and is skipped; the valid name beside it still opens.
  frame.OpenDroppedFiles({"/d/dropped.fit", ""});
  EXPECT_EQ(OpenedPaths(), std::vector<std::string>{"/d/dropped.fit"});
  EXPECT_EQ(f.beeps.Beeps(), std::vector<int>{static_cast<int>(zp::MB_ICONWARNING)});
  EXPECT_TRUE(frame.acceptDrops());
}

TEST(Customize, AddsMovesAndResetsButtonsButNeverOffersTheZoomBox) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  CCustomizeDialog dialog({cmd::kNew, cmd::kOpen}, &frame);
  // DoModal does not return until the dialog ends, so the clicks are queued beforehand and run
  // inside its event loop.
  QTimer::singleShot(0, &dialog, [&] {
    for (int c = 0; c < dialog.GetCount(CCustomizeDialog::kCategories); ++c) {
      dialog.UserSelect(CCustomizeDialog::kCategories, c);
      for (int id : dialog.OfferedCommands()) EXPECT_NE(id, cmd::kZoom);
    }
    dialog.UserSelect(CCustomizeDialog::kCategories, 2);  // View
    dialog.UserSelect(CCustomizeDialog::kCommands, 3);    // Zoom In
    EXPECT_EQ(dialog.OfferedCommands()[3], cmd::kZoomIn);
    // New items go in after the selected button and become the selection themselves. From New,
    // Open with New selected, Add gives New, Zoom In, Open, and Separator gives New, Zoom In, 0,
    // Open. Moving entry 3 up then swaps the last two, giving New, Zoom In, Open, 0.
    dialog.UserSelect(CCustomizeDialog::kButtons, 0);
    dialog.Click(CCustomizeDialog::kAdd);
    dialog.Click(CCustomizeDialog::kSeparator);
    dialog.UserSelect(CCustomizeDialog::kButtons, 3);
    dialog.Click(CCustomizeDialog::kMoveUp);
    dialog.Click(zp::IDOK);
  });
  ASSERT_EQ(dialog.DoModal(), zp::IDOK);
  EXPECT_EQ(dialog.Buttons(), (std::vector<int>{cmd::kNew, cmd::kZoomIn, cmd::kOpen, 0}));
  frame.SetToolbarButtons(dialog.Buttons());
  EXPECT_EQ(frame.ToolBar()->actions().size(), 4);
  CCustomizeDialog reset({cmd::kNew}, &frame);
  QTimer::singleShot(0, &reset, [&] {
    reset.Click(CCustomizeDialog::kReset);
    reset.Click(zp::IDCANCEL);
  });
  EXPECT_EQ(reset.DoModal(), zp::IDCANCEL);
  // Buttons() returns the edited list even after Cancel, so a caller must check the result of
  // DoModal before applying it.
  EXPECT_EQ(reset.Buttons(), zylar::app::DefaultToolbarButtons());
}

// The customise dialog as the program opens it, by its command.
TEST(Customize, TheCommandOpensTheDialogAndItShows) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  bool seen = false;
  // The command stays inside the modal dialog, so the checks are queued first and find the dialog
  // as a child of the frame.
  QTimer::singleShot(0, &frame, [&] {
    auto* dialog = frame.findChild<CCustomizeDialog*>();
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(dialog->isVisible());
    const QImage shot = dialog->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/app-customize.png"));
    EXPECT_EQ(dialog->windowTitle(), "Customize");
    EXPECT_EQ(dialog->GetCount(CCustomizeDialog::kCategories), 6);
    EXPECT_EQ(dialog->GetCount(CCustomizeDialog::kButtons),
              static_cast<int>(zylar::app::DefaultToolbarButtons().size()));
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 3)
      for (int x = 0; x < shot.width(); x += 3) colours.insert(shot.pixel(x, y));
    // A dialog that was never painted would show hardly more than one flat colour. Sampling each
    // third pixel in both directions is enough to tell the difference.
    EXPECT_GT(colours.size(), 3u);
    seen = true;
    dialog->UserSelect(CCustomizeDialog::kButtons, 0);
    dialog->Click(CCustomizeDialog::kRemove);
    dialog->Click(zp::IDOK);
  });
  ASSERT_TRUE(frame.ExecuteCommand(cmd::kCustomize));
  // A failed ASSERT leaves only the lambda and not the test, so this flag confirms that the checks
  // inside were passed.
  EXPECT_TRUE(seen);
  std::vector<int> expected = zylar::app::DefaultToolbarButtons();
  expected.erase(expected.begin());
  EXPECT_EQ(frame.ToolbarButtons(), expected);
}

// The main window as it shows: menu bar, the "Standard" toolbar and seven
// status panes, each drawn.
TEST(MainWindowScreenshot, ShowsMenuBarToolbarAndSevenPanes) {
  AppFixture f;
  CMainFrame& frame = f.Start();
  frame.showNormal();
  frame.resize(1000, 700);
  FakeDoc* doc = f.OpenFake("/d/m42.fit");
  frame.MdiArea()->setActiveSubWindow(FrameOf(doc));
  frame.SetStatusImageInfo(doc, 100.0f);
  frame.SetStatusPixelInfo(10, 20, 5.0f, 1.0f, 2.0f, 3.0f);
  Pump();
  frame.UpdateStatusBar();
  const QImage shot = frame.grab().toImage();
  ASSERT_FALSE(shot.isNull());
  // The grabbed picture is in device pixels, so on a screen with a ratio of 2 the 1000 by 700
  // window gives 2000 by 1400.
  EXPECT_EQ(shot.size(), frame.size() * frame.devicePixelRatio());
  const std::string out = std::string(ZYLAR_TEST_TMP) + "/app-main-window.png";
  shot.save(QString::fromStdString(out));

  const QStringList menus = [&] {
    QStringList l;
    for (QAction* a : frame.menuBar()->actions()) l << a->text();
    return l;
  }();
  EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&View", "&Process", "&Window", "&Help"}));
  EXPECT_EQ(frame.ToolBar()->windowTitle(), "Standard");
  // The panes are found by object names that begin with "Pane"; a label named otherwise would not
  // be counted.
  const QList<QLabel*> panes = frame.statusBar()->findChildren<QLabel*>(QRegularExpression("^Pane"));
  EXPECT_EQ(panes.size(), 7);
  // Each bar is drawn: its area of the picture holds more than one colour.
  auto drawn = [&](QWidget* w) {
    const QRect r(w->mapTo(&frame, QPoint(0, 0)), w->size());
    const QImage part = shot.copy(r);
    std::set<QRgb> colours;
    for (int y = 0; y < part.height(); y += 2)
      for (int x = 0; x < part.width(); x += 2) colours.insert(part.pixel(x, y));
    // At least three different colours are needed among the sampled pixels, one in each two by two
    // block.
    return colours.size() > 2;
  };
  EXPECT_TRUE(drawn(frame.menuBar()));
  EXPECT_TRUE(drawn(frame.ToolBar()));
  int visible = 0;
  for (QLabel* p : panes) {
    EXPECT_TRUE(p->isVisible()) << p->objectName().toStdString();
    // A label squeezed to zero width still reports itself as visible, so the width is tested as
    // well.
    if (p->isVisible() && p->width() > 0) ++visible;
  }
  EXPECT_EQ(visible, 7);
  EXPECT_TRUE(drawn(panes.front()->parentWidget()));
  EXPECT_EQ(frame.PaneText(pane::kImageSize), "640x480");
  EXPECT_EQ(frame.TabBar()->count(), 1);
  EXPECT_TRUE(drawn(frame.TabBar()));
}

}  // namespace
