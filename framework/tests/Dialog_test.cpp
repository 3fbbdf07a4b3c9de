/*
 * Covers dialogs driven by control ids: notifications, data exchange, modal loops, spins and track
 * bars. SampleDialog ties its fields to controls in DoDataExchange and logs its handlers in an
 * events list, which the tests compare with the expected order. Data flows from fields to controls
 * while the dialog is created, and back when OK is pressed. Modal tests queue their user actions
 * with a zero timer before entering the loop, since the call blocks until the dialog ends. App()
 * has to come first in a test, before a widget is made.
 */
#include "framework/Dialog.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QTimer>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace zylar::fw;
using zylar::fw::test::Recorder;

// A small dialog of the kind the program writes: numbered controls, data
// exchange with a range check, handlers by id.
class SampleDialog : public CDialog {
 public:
  // The controls and handlers exist before the fields are loaded, so loading width already fires
  // the edit's change handler and leaves "change 256" in the log.
  SampleDialog() : CDialog(142) {
    AddEdit(1001);
    AddCheckBox(1002, "Auto");
    // The true flag starts a radio group: 1010 and 1011 belong together, and 1020 opens the next
    // group. Adding a radio between them changes the groups and the index kept in colour.
    AddRadio(1010, "Mono", true);
    AddRadio(1011, "Colour");
    AddRadio(1020, "Other group", true);
    AddComboBox(1030);
    AddListBox(1040);
    AddButton(IDOK, "OK");
    AddButton(IDCANCEL, "Cancel");
    AddButton(1050, "Apply");
    OnControl(1001, EN_CHANGE, [this] { events.push_back("change " + GetDlgItemText(1001)); });
    OnControl(1030, CBN_SELCHANGE, [this] { events.push_back("combo " + std::to_string(GetCurSel(1030))); });
    OnControl(1040, LBN_SELCHANGE, [this] { events.push_back("list " + std::to_string(GetCurSel(1040))); });
    OnClicked(1050, [this] { events.push_back("apply"); });
    OnClicked(1002, [this] { events.push_back("auto"); });
  }
  int width = 256;
  int autoFlag = 1;
  int colour = 1;
  int initCalls = 0;
  bool endInInit = false;
  std::vector<std::string> events;

 protected:
  bool OnInitDialog() override {
    ++initCalls;
    for (const char* s : {"one", "two", "three"}) AddString(1030, s);
    for (const char* s : {"a", "b"}) AddString(1040, s);
    CDialog::OnInitDialog();
    // Ending here, before the dialog is visible, makes DoModal return 77 without showing it and
    // Create return false.
    if (endInInit) EndDialog(77);
    return true;
  }
  // One function serves both directions, chosen by the DataExchange passed in. The order matters
  // when saving: after a failure the remaining calls do nothing, so a bad width leaves autoFlag
  // and colour as they were.
  void DoDataExchange(DataExchange& dx) override {
    DDX_Text(dx, 1001, width);
    // Takes the value and no control id, so it has to follow the exchange that stored width.
    DDV_MinMaxInt(dx, width, 16, 32767);
    DDX_Check(dx, 1002, autoFlag);
    DDX_Radio(dx, 1010, colour);
  }
  // The base call doesn't close the dialog at once; the code after it still runs. "after ok" is
  // logged on a refused OK as well, since nothing here tests the outcome.
  void OnOK() override {
    events.push_back("ok");
    CDialog::OnOK();
    events.push_back("after ok");  // runs before the dialog closes
  }
};

TEST(Dialog, EditChangeFiresOnEveryProgrammaticSet) {
  zylar::fw::test::App();
  SampleDialog d;
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.events, std::vector<std::string>{"change 256"});
  d.events.clear();
  d.SetDlgItemText(1001, "512");
  d.SetDlgItemText(1001, "512");  // the same text still notifies
  d.UserType(1001, "7");
  EXPECT_EQ(d.events, (std::vector<std::string>{"change 512", "change 512", "change 7"}));
  d.DestroyWindow();
}

TEST(Dialog, SelectionChangeOnlyOnUserChoice) {
  zylar::fw::test::App();
  SampleDialog d;
  ASSERT_TRUE(d.Create());
  d.events.clear();
  EXPECT_EQ(d.GetCurSel(1030), CB_ERR);  // no selection until one is set
  // Selecting from code is silent, unlike setting an edit's text; only the UserSelect calls below
  // notify.
  d.SetCurSel(1030, 2);
  d.SetCurSel(1040, 1);
  EXPECT_TRUE(d.events.empty());
  d.UserSelect(1030, 1);
  d.UserSelect(1040, 0);
  EXPECT_EQ(d.events, (std::vector<std::string>{"combo 1", "list 0"}));
  EXPECT_EQ(d.GetLBText(1030, 2), "three");
  EXPECT_EQ(d.GetCount(1040), 2);
  d.ResetContent(1030);
  EXPECT_EQ(d.GetCount(1030), 0);
  d.DestroyWindow();
}

TEST(Dialog, ModalDrivenByControlIdsEndsAfterTheHandler) {
  zylar::fw::test::App();
  Recorder rec;
  SampleDialog d;
  // Queued before DoModal, it runs once the modal loop handles events.
  QTimer::singleShot(0, &d, [&] {
    d.SetDlgItemText(1001, "1024");
    // autoFlag starts at 1, so one click clears it and the exchange on OK stores 0.
    d.Click(1002);     // user unticks Auto
    d.Click(1010);     // user picks Mono
    d.Click(1050);
    d.PressEnter();    // Enter runs OK
  });
  EXPECT_EQ(d.DoModal(), IDOK);
  EXPECT_EQ(d.width, 1024);
  EXPECT_EQ(d.autoFlag, 0);
  EXPECT_EQ(d.colour, 0);
  EXPECT_FALSE(d.isVisible());
  ASSERT_GE(d.events.size(), 3u);
  EXPECT_EQ(d.events[d.events.size() - 2], "ok");
  EXPECT_EQ(d.events.back(), "after ok");
  EXPECT_TRUE(rec.boxes.empty());
}

TEST(Dialog, RangeCheckKeepsTheDialogOpenWithTheFrameworkMessage) {
  zylar::fw::test::App();
  Recorder rec;
  SampleDialog d;
  QTimer::singleShot(0, &d, [&] {
    d.SetDlgItemText(1001, "5");
    d.Click(IDOK);
    EXPECT_TRUE(d.isVisible());
    // "12x" isn't an integer, so the exchange fails before storing and width keeps the 5 from the
    // first attempt.
    d.SetDlgItemText(1001, "12x");
    d.Click(IDOK);
    EXPECT_TRUE(d.isVisible());
    // Esc leaves without validating: the text is still "12x", yet no third box appears.
    d.PressEscape();
  });
  EXPECT_EQ(d.DoModal(), IDCANCEL);
  ASSERT_EQ(rec.boxes.size(), 2u);
  EXPECT_EQ(rec.boxes[0].text, "Please enter an integer between 16 and 32767.");
  EXPECT_EQ(rec.boxes[0].style & MB_ICONMASK, MB_ICONWARNING);
  EXPECT_EQ(rec.boxes[1].text, "Please enter an integer.");
  EXPECT_EQ(d.width, 5);  // the exchange stored it; the range check refused it
}

// Keys as the user gives them, delivered to the control that has the focus:
// Enter from an edit or a check box runs the default command (OK), Enter on a
// focused push button runs that button, Esc runs Cancel.
TEST(Dialog, EnterAndEscapeFromTheFocusedControl) {
  zylar::fw::test::App();
  Recorder rec;
  struct Case {
    int focus;
    int key;
    const char* event;
  };
  const Case cases[] = {
      {1001, Qt::Key_Return, "ok"}, {1001, Qt::Key_Enter, "ok"},   {1002, Qt::Key_Return, "ok"},
      {1050, Qt::Key_Return, "apply"}, {1001, Qt::Key_Escape, "cancel"}, {1030, Qt::Key_Escape, "cancel"},
  };
  for (const Case& c : cases) {
    SampleDialog d;
    // Replaces the usual Cancel handling to log the event, and so has to end the dialog itself for
    // the IsEnding check.
    d.OnClicked(IDCANCEL, [&d] {
      d.events.push_back("cancel");
      d.EndDialog(IDCANCEL);
    });
    ASSERT_TRUE(d.Create());
    // Qt gives keyboard focus only inside the active window. The assertion below stops the test if
    // the focus didn't arrive, as the key would then prove nothing about this control.
    d.activateWindow();
    d.GetDlgItem(c.focus)->setFocus();
    QApplication::processEvents();
    ASSERT_EQ(QApplication::focusWidget(), d.GetDlgItem(c.focus)) << c.focus;
    // Drops the "change 256" from loading, so that front() is the event the key caused.
    d.events.clear();
    QKeyEvent press(QEvent::KeyPress, c.key, Qt::NoModifier);
    QApplication::sendEvent(d.GetDlgItem(c.focus), &press);
    ASSERT_FALSE(d.events.empty()) << c.focus << " key " << c.key;
    EXPECT_EQ(d.events.front(), c.event) << c.focus << " key " << c.key;
    // Only Apply leaves the dialog open; OK and Cancel have marked it as ending by the time
    // sendEvent returns.
    EXPECT_EQ(d.IsEnding(), std::string(c.event) != "apply") << c.focus;
    d.DestroyWindow();
  }
  EXPECT_TRUE(rec.boxes.empty());
}

TEST(Dialog, EndDialogInInitialisationNeverShows) {
  zylar::fw::test::App();
  SampleDialog d;
  d.endInInit = true;
  EXPECT_EQ(d.DoModal(), 77);
  EXPECT_FALSE(d.isVisible());
  SampleDialog m;
  m.endInInit = true;
  EXPECT_FALSE(m.Create());
}

TEST(Dialog, RadioGroupsAreSeparateAndMayHaveNoneChecked) {
  zylar::fw::test::App();
  SampleDialog d;
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.IsDlgButtonChecked(1011), BST_CHECKED);  // colour 1 loaded
  d.Click(1020);
  EXPECT_EQ(d.IsDlgButtonChecked(1011), BST_CHECKED);  // other group untouched
  d.Click(1010);
  EXPECT_EQ(d.IsDlgButtonChecked(1011), BST_UNCHECKED);
  d.Click(1010);  // clicking the checked radio keeps it checked
  EXPECT_EQ(d.IsDlgButtonChecked(1010), BST_CHECKED);
  // 0 is no button of the group, so the call unchecks them all.
  d.CheckRadioButton(1010, 1011, 0);
  EXPECT_EQ(d.GetCheckedRadioButton(1010, 1011), 0);
  DataExchange dx(&d, true);
  int v = 5;
  DDX_Radio(dx, 1010, v);
  // With nothing checked, DDX_Radio stores -1, overwriting the 5.
  EXPECT_EQ(v, -1);
  EXPECT_EQ(d.RadioGroupOf(1011), (std::vector<int>{1010, 1011}));
  d.DestroyWindow();
}

TEST(Dialog, FloatExchangeAndMissingControls) {
  zylar::fw::test::App();
  Recorder rec;
  CDialog d(1);
  d.AddEdit(5);
  float f = 0.1f;
  double g = 2.5;
  {
    DataExchange dx(&d, false);
    DDX_Text(dx, 5, f);
  }
  // The float 0.1f is written in its short form, without the digits that appear when it is widened
  // to double.
  EXPECT_EQ(d.GetDlgItemText(5), "0.1");
  d.SetDlgItemText(5, " 1e39 ");
  {
    DataExchange dx(&d, true);
    DDX_Text(dx, 5, f);
    EXPECT_TRUE(dx.Failed());
    // A double could hold 1e39, so g staying at 2.5 shows that the call was skipped and not that
    // the text was refused again.
    DDX_Text(dx, 5, g);  // after a failure the pass does nothing
  }
  EXPECT_EQ(g, 2.5);
  EXPECT_EQ(rec.boxes.at(0).text, "Please enter a number.");
  EXPECT_EQ(d.GetDlgItem(99), nullptr);
  EXPECT_FALSE(d.SetDlgItemText(99, "x"));
  EXPECT_EQ(d.GetDlgItemText(99), "");
  bool ok = true;
  d.GetDlgItemInt(99, &ok);
  EXPECT_FALSE(ok);
  int i = 0;
  EXPECT_TRUE(ParseIntText(" -12 ", &i));
  EXPECT_EQ(i, -12);
  // 3000000000 is above the int maximum of 2147483647 and is refused, not wrapped.
  EXPECT_FALSE(ParseIntText("3000000000", &i));
  EXPECT_FALSE(ParseIntText("", &i));
}

TEST(Dialog, UnsignedExchangeTakesDigitsOnly) {
  zylar::fw::test::App();
  Recorder rec;
  CDialog d(1);
  d.AddEdit(5);
  struct Case {
    const char* text;
    bool ok;
    unsigned value;
  };
  // 4294967295 is the largest 32-bit unsigned value; one more fails instead of wrapping to 0.
  // Blanks around the number and a leading plus are accepted, a blank between digits isn't.
  const Case cases[] = {
      {" 42 ", true, 42},  {"+7", true, 7},         {"4294967295", true, 4294967295u},
      {"1.5", false, 0},   {"1e3", false, 0},       {"-1", false, 0},
      {"4294967296", false, 0}, {"", false, 0},     {"12 3", false, 0},
  };
  for (const Case& c : cases) {
    d.SetDlgItemText(5, c.text);
    // 99 shows whether the variable was touched: a failed exchange must leave it alone. The
    // exchange object is made anew for each text because its failed state would block the
    // following ones.
    unsigned v = 99;
    DataExchange dx(&d, true);
    DDX_Text(dx, 5, v);
    EXPECT_EQ(dx.Failed(), !c.ok) << c.text;
    EXPECT_EQ(v, c.ok ? c.value : 99u) << c.text;
  }
  ASSERT_FALSE(rec.boxes.empty());
  EXPECT_EQ(rec.boxes.back().text, "Please enter an integer.");
}

TEST(Dialog, UpDownDeltaCanVetoTheStep) {
  zylar::fw::test::App();
  CDialog d(2);
  QLineEdit* buddy = d.AddEdit(10);
  CUpDown* spin = d.AddUpDown(11, 10);
  spin->SetBuddyInt(true);
  spin->SetRange32(-5, 5);
  spin->SetPos32(4);
  EXPECT_EQ(buddy->text(), "4");
  std::vector<int> deltas;
  bool veto = false;
  // Runs before the position changes; returning true cancels the step.
  d.OnDeltaPos(11, [&](NmUpDown& nm) {
    deltas.push_back(nm.iDelta);
    return veto;
  });
  EXPECT_TRUE(spin->Step(+1));
  EXPECT_EQ(spin->GetPos32(), 5);
  EXPECT_FALSE(spin->Step(+1));  // at the bound
  veto = true;
  EXPECT_FALSE(spin->Step(-1));
  EXPECT_EQ(spin->GetPos32(), 5);
  EXPECT_EQ(buddy->text(), "5");
  // Three entries for three steps: the handler was also asked at the upper bound, where the
  // position then stayed at 5.
  EXPECT_EQ(deltas, (std::vector<int>{1, 1, -1}));
  // The Windows default range 100..0 reverses the direction.
  CUpDown plain;
  plain.SetPos32(50);
  NmUpDown seen;
  plain.SetDeltaHandler([&](NmUpDown& nm) { seen = nm; return false; });
  // With 100 as lower and 0 as upper bound, the step of +1 arrives as -1 and moves 50 to 49.
  plain.Step(+1);
  EXPECT_EQ(seen.iDelta, -1);
  EXPECT_EQ(plain.GetPos32(), 49);
}

TEST(UpDown, HoldingAcceleratesWithTheInjectedClock) {
  zylar::fw::test::App();
  CUpDown spin(nullptr);
  // The lower bound is below the upper one here, so +1 counts upwards.
  spin.SetRange32(INT32_MIN, INT32_MAX);
  std::int64_t now = 1000;
  // The test moves the clock itself, so the long hold needs no waiting and the step sizes are
  // exact.
  spin.SetClock([&] { return now; });
  // The press steps at once, from 0 to 1. Later ticks add an amount that depends on the time held:
  // 1 after 500, 5 after 2500 (2 + 5 = 7) and 20 after 6000 (7 + 20 = 27).
  spin.Press(+1);
  EXPECT_EQ(spin.GetPos32(), 1);
  now += 500;
  spin.RepeatTick();
  EXPECT_EQ(spin.GetPos32(), 2);
  now = 1000 + 2500;
  spin.RepeatTick();
  EXPECT_EQ(spin.GetPos32(), 7);
  now = 1000 + 6000;
  spin.RepeatTick();
  EXPECT_EQ(spin.GetPos32(), 27);
  spin.Release();
  // After the release a late tick has no effect.
  spin.RepeatTick();
  EXPECT_EQ(spin.GetPos32(), 27);
  EXPECT_EQ(CUpDown::AccelerationFor(1999), 1);
  EXPECT_EQ(CUpDown::AccelerationFor(2000), 5);
  EXPECT_EQ(CUpDown::AccelerationFor(5000), 20);
  spin.SetPos32(INT32_MAX - 1);
  spin.Press(+1);
  spin.Release();
  EXPECT_EQ(spin.GetPos32(), INT32_MAX);  // 32-bit range without overflow
}

TEST(ModalActing, LocalLoopLeavesOtherWindowsUsableAndRunsTheIdleHook) {
  zylar::fw::test::App();
  QMainWindow main;
  main.show();
  CDialog d(3, &main);
  d.AddButton(IDOK, "OK");
  int idles = 0;
  d.SetIdleHook([&] { ++idles; });
  bool mainUsable = false;
  QTimer::singleShot(0, &d, [&] {
    // Sampled inside the loop, because after it ends the main window would be usable anyway. No
    // active modal widget means that Qt itself isn't blocking other windows.
    mainUsable = main.isEnabled() && QApplication::activeModalWidget() == nullptr;
    // Disabling the main window leaves its dialog usable.
    EnableOwnerWindow(&main, false);
    EXPECT_FALSE(main.isEnabled());
    EXPECT_TRUE(d.isEnabled());
    EnableOwnerWindow(&main, true);
    d.Click(IDOK);
  });
  EXPECT_EQ(d.RunModalLoop(), IDOK);
  EXPECT_TRUE(mainUsable);
  EXPECT_GT(idles, 0);
  EXPECT_TRUE(main.isEnabled());
  EXPECT_TRUE(d.isEnabled());
}

TEST(ModalActing, QtAloneWouldDisableTheOwnedDialog) {
  // Guards the reason EnableOwnerWindow exists.
  zylar::fw::test::App();
  QMainWindow main;
  CDialog d(4, &main);
  main.setEnabled(false);
  EXPECT_FALSE(d.isEnabled());
  main.setEnabled(true);
}

TEST(Dialog, TrackBarReportsTheUsersMovesWithTheirCodesAndSetPosIsQuiet) {
  zylar::fw::test::App();
  CDialog d(3);
  CTrackBar* bar = d.AddTrackBar(20);
  EXPECT_EQ(d.KindOf(20), ControlKind::TrackBar);
  EXPECT_EQ(d.Item<CTrackBar>(20), bar);
  bar->SetRange(0, 63);
  std::vector<std::pair<int, int>> seen;
  d.OnScroll(20, [&](int code, int pos) { seen.emplace_back(code, pos); });
  // 70 is above the range and becomes 63.
  bar->SetPos(70);  // clamped, no notification
  EXPECT_EQ(bar->GetPos(), 63);
  bar->SetPos(10);
  EXPECT_TRUE(seen.empty());
  // The positions build on each other from 10: a line moves by 1, a page by 5, and the last two
  // jump to the ends. Reordering the rows changes the expected numbers.
  struct Step {
    int code, pos;
  } steps[] = {{TB_LINEDOWN, 11}, {TB_LINEUP, 10}, {TB_PAGEDOWN, 15}, {TB_PAGEUP, 10}, {TB_BOTTOM, 63}, {TB_TOP, 0}};
  for (const Step& s : steps) {
    seen.clear();
    bar->UserStep(s.code);
    ASSERT_EQ(seen.size(), 1u) << s.code;
    EXPECT_EQ(seen[0], std::make_pair(s.code, s.pos));
  }
  seen.clear();
  // One drag gives three notifications with the same position: tracking, final position and end.
  bar->UserDrag(42);
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{TB_THUMBTRACK, 42}, {TB_THUMBPOSITION, 42}, {TB_ENDTRACK, 42}}));
  seen.clear();
  // The drag left the bar at 42, so this is a real move to 0 and notifies once.
  bar->UserStep(TB_TOP);
  bar->UserStep(TB_LINEUP);  // at the bound: no move, no notification
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{TB_TOP, 0}}));
  // A handler may end the dialog; it closes after the handler returns.
  d.OnScroll(20, [&](int, int) { d.EndDialog(IDOK); });
  // The bar stands at 0, so this step moves it; a step that didn't move would never reach the
  // handler that ends the dialog.
  bar->UserStep(TB_LINEDOWN);
  EXPECT_EQ(d.Result(), IDOK);
}

}  // namespace
