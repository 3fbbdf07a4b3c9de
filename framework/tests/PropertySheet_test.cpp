/*
 * Checks the order in which a property sheet makes, activates, leaves, applies, cancels and
 * destroys its pages. LogPage and LogSheet write each call they receive into one shared log, and
 * the tests compare that log exactly, so a missing, repeated or reordered call fails. Sheet3
 * bundles a sheet with pages A, B and C, and Take hands over the entries since the last look. User
 * input is imitated through UserType, Click, the key helpers and ClickTab, while test::App() has
 * to come before the first widget.
 */
#include "framework/PropertySheet.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace zylar::fw;
using zylar::fw::test::Recorder;
using Log = std::vector<std::string>;

// A page of the kind the program writes: numbered controls, data exchange
// with a range check (so that leaving the page can be refused), a changed
// state that follows the controls against the values last applied.
class LogPage : public CPropertyPage {
 public:
  // The handlers only compare and mark. The values themselves move later, in DoDataExchange, when
  // the page is left.
  LogPage(std::string name, Log* log) : CPropertyPage(300, name), m_name(std::move(name)), m_log(log) {
    auto* form = new QFormLayout(this);
    form->addRow("Value", AddEdit(1001));
    form->addRow(AddCheckBox(1002, "Option"));
    form->addRow(AddButton(1003, "Reset"));
    OnControl(1001, EN_CHANGE, [this] { UpdateModified(); });
    OnClicked(1002, [this] { UpdateModified(); });
    OnClicked(1003, [this] {
      Write("reset");
      SetDlgItemInt(1001, 0);
    });
  }
  // The values a test reads and sets from outside; the flags below make the page refuse at one
  // chosen point.
  int value = 10;
  int option = 0;
  bool refuseLeave = false;
  bool refuseApply = false;
  bool activateOnRefusal = false;

 protected:
  bool OnInitDialog() override {
    Write("init");
    // The applied copies are set before the base call, so a comparison made while the controls are
    // being filled does not see the initial zeros and mark the page as changed.
    m_appliedValue = value;
    m_appliedOption = option;
    return CPropertyPage::OnInitDialog();
  }
  bool OnSetActive() override {
    Write("set");
    return CPropertyPage::OnSetActive();
  }
  bool OnKillActive() override {
    // With refuseLeave set, the base call is skipped, so no values are taken from the controls and
    // no message box can appear. Otherwise the base decides, and a failed range check refuses.
    const bool ok = !refuseLeave && CPropertyPage::OnKillActive();
    Write(ok ? "kill" : "kill refused");
    return ok;
  }
  bool OnApply() override {
    if (!refuseApply) return CPropertyPage::OnApply();
    Write("apply refused");
    // As a settings page does: it shows itself to name the problem.
    if (activateOnRefusal && GetSheet()->GetActivePage() != this) GetSheet()->SetActivePage(this);
    return false;
  }
  // Reads the members and not the controls: a page's values were already taken when it was left,
  // and the sheet leaves the active page before it applies. They become the new reference for
  // UpdateModified.
  void OnOK() override {
    Write("ok");
    m_appliedValue = value;
    m_appliedOption = option;
  }
  void OnCancel() override { Write("cancel"); }
  void OnDestroy() override { Write("destroy"); }
  // The range check follows the transfer because it tests the number just read. With 250 in the
  // edit it fails for 0 to 100, and the page cannot be left.
  void DoDataExchange(DataExchange& dx) override {
    DDX_Text(dx, 1001, value);
    DDV_MinMaxInt(dx, value, 0, 100);
    DDX_Check(dx, 1002, option);
  }

 private:
  void UpdateModified() {
    // The texts are compared, not the numbers, so an empty or unreadable edit needs no conversion.
    // With 10 applied, typing "010" counts as a change, and typing "10" again takes the mark back.
    SetModified(GetDlgItemText(1001) != std::to_string(m_appliedValue) || IsDlgButtonChecked(1002) != m_appliedOption);
  }
  void Write(const std::string& what) { m_log->push_back(m_name + " " + what); }
  std::string m_name;
  Log* m_log;
  int m_appliedValue = 0;
  int m_appliedOption = 0;
};

class LogSheet : public CPropertySheet {
 public:
  LogSheet(Log* log, int selectPage = 0) : CPropertySheet("Settings", nullptr, selectPage), m_log(log) {}
  // For sheets made with new only, since it makes the sheet delete itself.
  bool deleteWhenGone = false;
  bool logActivation = false;  // real window activations come when they come

 protected:
  void OnDestroy() override {
    m_log->push_back("sheet destroy");
    CPropertySheet::OnDestroy();
  }
  void PostNcDestroy() override {
    m_log->push_back("sheet gone");
    // The sheet's own functions are still on the call stack here, so the deletion is left to the
    // event queue.
    if (deleteWhenGone) deleteLater();
  }
  void OnActivate(bool active) override {
    if (logActivation) m_log->push_back(active ? "sheet active" : "sheet inactive");
  }

 private:
  Log* m_log;
};

// The user's click on a tab, as the mouse delivers it.
void ClickTab(CPropertySheet& sheet, int index) {
  // Both events go to the tab bar itself, so the page change takes the path of a real click
  // instead of a call to the sheet. The position comes from the tab's rectangle, and the release
  // reports no button as still held.
  QTabBar* bar = sheet.GetTabControl()->tabBar();
  const QPointF p = bar->tabRect(index).center();
  const QPointF g = bar->mapToGlobal(p);
  QMouseEvent press(QEvent::MouseButtonPress, p, g, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, p, g, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(bar, &release);
}

// The page the tab widget shows, as an index of the sheet.
int ShownPage(const CPropertySheet& sheet) {
  QTabWidget* tabs = sheet.GetTabControl();
  // The tab widget and the sheet number the pages separately. This check makes sure they agree
  // before the index is compared with a test's expectation.
  EXPECT_EQ(tabs->currentIndex(), sheet.GetPageIndex(qobject_cast<CPropertyPage*>(tabs->currentWidget())));
  return tabs->currentIndex();
}

// Members in this order: the pages go before the sheet, so none is left for
// the sheet's Qt children to delete twice.
struct Sheet3 {
  explicit Sheet3(int selectPage = 0) : sheet(&log, selectPage), a("A", &log), b("B", &log), c("C", &log) {
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    sheet.AddPage(&c);
  }
  ~Sheet3() {
    // Destroying the window here, in the destructor body, happens while the pages still exist and
    // can receive their last calls.
    if (sheet.IsCreated()) sheet.DestroyWindow();
  }
  Log Take() {
    Log out;
    // The swap empties the log, so the next expectation covers only what came after.
    out.swap(log);
    return out;
  }
  // Declared first because the sheet and the pages hold a pointer to it and may still write to it
  // while they are being destroyed.
  Log log;
  LogSheet sheet;
  LogPage a, b, c;
};

TEST(PropertySheet, EveryShowOfAPageActivatesIt) {
  zylar::fw::test::App();
  Sheet3 s;
  ASSERT_TRUE(s.sheet.Create());
  EXPECT_EQ(s.Take(), (Log{"A init", "A set"}));
  EXPECT_EQ(s.sheet.GetActiveIndex(), 0);
  // Pages get their windows when they are first shown, not when the sheet opens.
  EXPECT_FALSE(s.b.HasWindow());

  ClickTab(s.sheet, 1);
  // The old page is left before the new one is made, so a refusal costs nothing: the new page has
  // no window yet.
  EXPECT_EQ(s.Take(), (Log{"A kill", "B init", "B set"}));
  EXPECT_EQ(s.sheet.GetActiveIndex(), 1);
  EXPECT_EQ(ShownPage(s.sheet), 1);

  ClickTab(s.sheet, 0);  // shown before: activated again, not made again
  EXPECT_EQ(s.Take(), (Log{"B kill", "A set"}));
  ClickTab(s.sheet, 0);  // a click on the shown tab changes nothing
  EXPECT_TRUE(s.Take().empty());

  EXPECT_TRUE(s.sheet.SetActivePage(2));
  EXPECT_EQ(s.Take(), (Log{"A kill", "C init", "C set"}));
  EXPECT_EQ(s.sheet.GetActivePage(), &s.c);
  EXPECT_EQ(ShownPage(s.sheet), 2);

  EXPECT_TRUE(s.sheet.SetActivePage(&s.c));  // the active page activates itself again
  EXPECT_EQ(s.Take(), (Log{"C kill", "C set"}));

  // An index outside the pages is turned down before the active page is asked to leave, so the log
  // stays empty.
  EXPECT_FALSE(s.sheet.SetActivePage(3));
  EXPECT_FALSE(s.sheet.SetActivePage(-1));
  EXPECT_TRUE(s.Take().empty());
  EXPECT_EQ(s.sheet.GetActiveIndex(), 2);
}

TEST(PropertySheet, LaterActivationShowsTheValuesAgain) {
  zylar::fw::test::App();
  Sheet3 s;
  ASSERT_TRUE(s.sheet.Create());
  EXPECT_EQ(s.a.GetDlgItemText(1001), "10");
  s.a.UserType(1001, "42");
  ASSERT_TRUE(s.sheet.SetActivePage(1));
  EXPECT_EQ(s.a.value, 42);  // leaving took the values
  s.a.value = 7;             // the program changes the value while the page is hidden
  // Coming back writes the members to the controls again, so the 7 replaces the 42 still standing
  // in the edit.
  ASSERT_TRUE(s.sheet.SetActivePage(0));
  EXPECT_EQ(s.a.GetDlgItemText(1001), "7");
}

TEST(PropertySheet, RefusedPageChangeRestoresThePage) {
  zylar::fw::test::App();
  // Both routes must end the same way. The click is the harder one, as the tab bar must not be
  // left on a page that was refused.
  struct Case {
    const char* how;
    std::function<bool(Sheet3&)> change;  // asks for page C; true when C is active then
  };
  const std::vector<Case> cases = {
      {"user tab click",
       [](Sheet3& s) {
         ClickTab(s.sheet, 2);
         return s.sheet.GetActiveIndex() == 2;
       }},
      {"program", [](Sheet3& s) { return s.sheet.SetActivePage(2); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    Recorder rec;
    Sheet3 s;
    ASSERT_TRUE(s.sheet.Create());
    ASSERT_TRUE(s.sheet.SetActivePage(1));
    s.Take();

    s.b.UserType(1001, "250");  // outside 0..100: leaving is refused
    EXPECT_FALSE(c.change(s));
    EXPECT_EQ(s.Take(), (Log{"B kill refused"}));
    EXPECT_EQ(s.sheet.GetActiveIndex(), 1);
    EXPECT_EQ(ShownPage(s.sheet), 1);
    EXPECT_TRUE(s.b.isVisible());
    EXPECT_FALSE(s.c.HasWindow());
    ASSERT_EQ(rec.boxes.size(), 1u);
    EXPECT_EQ(rec.boxes[0].text, "Please enter an integer between 0 and 100.");
    EXPECT_EQ(s.b.GetDlgItemText(1001), "250");  // the user's text stays to be corrected

    s.b.refuseLeave = true;  // a page may refuse for reasons of its own
    // 50 is within the range, so only the flag refuses now. The number of message boxes therefore
    // stays at one to the end.
    s.b.UserType(1001, "50");
    EXPECT_FALSE(c.change(s));
    EXPECT_EQ(s.Take(), (Log{"B kill refused"}));
    EXPECT_EQ(ShownPage(s.sheet), 1);

    s.b.refuseLeave = false;
    EXPECT_TRUE(c.change(s));
    EXPECT_EQ(s.Take(), (Log{"B kill", "C init", "C set"}));
    EXPECT_EQ(ShownPage(s.sheet), 2);
    EXPECT_TRUE(s.c.isVisible());
    EXPECT_FALSE(s.b.isVisible());
    EXPECT_EQ(s.b.value, 50);
    EXPECT_EQ(rec.boxes.size(), 1u);
  }
}

TEST(PropertySheet, ApplyFollowsTheChangedPages) {
  zylar::fw::test::App();
  Sheet3 s;
  ASSERT_TRUE(s.sheet.Create());
  // The steps build on each other: each starts from the state the one before it left. Apply is
  // enabled as long as at least one page is marked, so unmarking A changes nothing while B is
  // still marked.
  struct Step {
    const char* what;
    std::function<void(Sheet3&)> act;
    bool applyEnabled;
  };
  const std::vector<Step> steps = {
      {"nothing changed yet", [](Sheet3&) {}, false},
      {"user types on A", [](Sheet3& s) { s.a.UserType(1001, "11"); }, true},
      {"user types the shown value back", [](Sheet3& s) { s.a.UserType(1001, "10"); }, false},
      {"user ticks the option", [](Sheet3& s) { s.a.Click(1002); }, true},
      {"a page without a window cannot change", [](Sheet3& s) { s.c.SetModified(true); }, true},
      {"B shown and changed", [](Sheet3& s) { s.sheet.SetActivePage(1); s.b.SetModified(true); }, true},
      {"A unchanged, B still changed", [](Sheet3& s) { s.a.SetModified(false); }, true},
      {"B unchanged too", [](Sheet3& s) { s.b.SetModified(false); }, false},
      {"program marks A", [](Sheet3& s) { s.a.SetModified(); }, true},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.what);
    st.act(s);
    EXPECT_EQ(s.sheet.IsApplyEnabled(), st.applyEnabled);
  }
  // In the step for C the button was enabled because of A, so C's own mark is checked separately
  // here.
  EXPECT_FALSE(s.c.IsModified());
  s.Take();
  s.a.SetModified(false);
  s.sheet.Click(ID_APPLY_NOW);  // a disabled Apply does nothing
  EXPECT_TRUE(s.Take().empty());
}

TEST(PropertySheet, ApplyRunsTheChangedPagesAndClearsThem) {
  zylar::fw::test::App();
  Sheet3 s;
  ASSERT_TRUE(s.sheet.Create());
  // These calls give all three pages a window and end on B. C is never marked, which is why no "C
  // ok" appears below.
  s.sheet.SetActivePage(1);
  s.sheet.SetActivePage(2);
  s.sheet.SetActivePage(1);
  s.a.SetModified();
  s.b.UserType(1001, "33");
  s.Take();

  s.sheet.Click(ID_APPLY_NOW);
  // B, the active page, is left first, which takes its 33. Then the marked pages are applied in
  // sheet order, and B is activated again because the sheet stays open.
  EXPECT_EQ(s.Take(), (Log{"B kill", "A ok", "B ok", "B set"}));
  EXPECT_EQ(s.b.value, 33);
  EXPECT_FALSE(s.a.IsModified());
  EXPECT_FALSE(s.b.IsModified());
  EXPECT_FALSE(s.sheet.IsApplyEnabled());
  EXPECT_TRUE(s.sheet.isVisible());
  EXPECT_EQ(s.sheet.GetActiveIndex(), 1);

  // A refusal stops the run; the refusing page and those after it stay changed.
  s.a.SetModified();
  s.b.UserType(1001, "44");
  s.a.refuseApply = true;
  EXPECT_FALSE(s.sheet.Apply());
  // A comes before B and refuses, so B is not applied at all, yet it is activated again because it
  // had already been left.
  EXPECT_EQ(s.Take(), (Log{"B kill", "A apply refused", "B set"}));
  EXPECT_TRUE(s.a.IsModified());
  EXPECT_TRUE(s.b.IsModified());
  EXPECT_TRUE(s.sheet.IsApplyEnabled());

  // Leaving the active page refused: nothing is applied.
  s.a.refuseApply = false;
  s.b.refuseLeave = true;
  EXPECT_FALSE(s.sheet.Apply());
  EXPECT_EQ(s.Take(), (Log{"B kill refused"}));
  EXPECT_TRUE(s.a.IsModified());
}

TEST(PropertySheet, RefusingPageShowsItselfDuringApply) {
  zylar::fw::test::App();
  Sheet3 s;
  ASSERT_TRUE(s.sheet.Create());
  s.sheet.SetActivePage(1);
  s.a.SetModified();
  s.a.refuseApply = true;
  // Elsewhere a refused Apply ends by activating the page that was left. Here A has made itself
  // active in the meantime, so B must not be brought back.
  s.a.activateOnRefusal = true;
  s.Take();
  s.sheet.Click(IDOK);
  // B left once only; A becomes the active page, activated once; the sheet stays.
  EXPECT_EQ(s.Take(), (Log{"B kill", "A apply refused", "A set"}));
  EXPECT_EQ(s.sheet.GetActiveIndex(), 0);
  EXPECT_EQ(ShownPage(s.sheet), 0);
  EXPECT_TRUE(s.sheet.IsCreated());
  EXPECT_TRUE(s.sheet.isVisible());
}

TEST(PropertySheet, OkAppliesThenEndsAndDestroysTheModelessSheet) {
  zylar::fw::test::App();
  Sheet3 s;
  ASSERT_TRUE(s.sheet.Create());
  s.sheet.SetActivePage(1);
  s.a.SetModified();
  s.Take();
  s.sheet.Click(IDOK);
  // B is left but not applied, as only A was marked. The sheet hears of the destruction before its
  // pages, and C is absent because it never had a window.
  EXPECT_EQ(s.Take(), (Log{"B kill", "A ok", "sheet destroy", "A destroy", "B destroy", "sheet gone"}));
  EXPECT_EQ(s.sheet.Result(), IDOK);
  EXPECT_FALSE(s.sheet.IsCreated());
  EXPECT_FALSE(s.sheet.isVisible());
  EXPECT_FALSE(s.a.HasWindow());
  EXPECT_FALSE(s.a.IsModified());
  EXPECT_FALSE(s.sheet.IsApplyEnabled());
}

TEST(PropertySheet, OkStaysOpenWhenLeavingOrApplyingIsRefused) {
  zylar::fw::test::App();
  Sheet3 s;
  ASSERT_TRUE(s.sheet.Create());
  // No page is marked, so this shows that OK asks the active page to leave even when there is
  // nothing to apply.
  s.a.refuseLeave = true;
  s.Take();
  s.sheet.PressEnter();  // Enter is OK
  EXPECT_EQ(s.Take(), (Log{"A kill refused"}));
  EXPECT_TRUE(s.sheet.IsCreated());

  s.a.refuseLeave = false;
  s.a.refuseApply = true;
  s.a.SetModified();
  s.sheet.Click(IDOK);
  // The page was left before it refused, so it is activated again and the user can go on working
  // in it.
  EXPECT_EQ(s.Take(), (Log{"A kill", "A apply refused", "A set"}));
  EXPECT_TRUE(s.sheet.IsCreated());
  EXPECT_TRUE(s.sheet.isVisible());
}

TEST(PropertySheet, CancelReachesThePagesWithWindows) {
  zylar::fw::test::App();
  struct Case {
    const char* how;
    std::function<void(Sheet3&)> cancel;
  };
  const std::vector<Case> cases = {
      {"Cancel button", [](Sheet3& s) { s.sheet.Click(IDCANCEL); }},
      {"Esc on the sheet", [](Sheet3& s) { s.sheet.PressEscape(); }},
      {"Esc inside a page", [](Sheet3& s) { s.b.PressEscape(); }},
      {"close box", [](Sheet3& s) { s.sheet.close(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    // Each route destroys the window, so every case needs a sheet of its own.
    Sheet3 s;
    ASSERT_TRUE(s.sheet.Create());
    s.sheet.SetActivePage(1);
    // The mark shows that cancelling drops a pending change: no "B ok" may appear.
    s.b.SetModified();
    s.Take();
    c.cancel(s);
    // No page leaves or applies; C never had a window.
    EXPECT_EQ(s.Take(), (Log{"A cancel", "B cancel", "sheet destroy", "A destroy", "B destroy", "sheet gone"}));
    EXPECT_EQ(s.sheet.Result(), IDCANCEL);
    EXPECT_FALSE(s.sheet.IsCreated());
  }
}

TEST(PropertySheet, EnterInsideAPageIsTheSheetsOk) {
  zylar::fw::test::App();
  Sheet3 s;
  ASSERT_TRUE(s.sheet.Create());
  s.a.UserType(1001, "64");
  s.Take();
  s.a.PressEnter();
  // Typing 64 marked the page, which is why "A ok" appears. The number reached the member one step
  // earlier, when the page was left.
  EXPECT_EQ(s.Take(), (Log{"A kill", "A ok", "sheet destroy", "A destroy", "sheet gone"}));
  EXPECT_EQ(s.a.value, 64);
  EXPECT_EQ(s.sheet.Result(), IDOK);
}

TEST(PropertySheet, ModelessCreateAndDestroyWithoutBlocking) {
  zylar::fw::test::App();
  Sheet3 s(2);
  EXPECT_EQ(s.sheet.GetActiveIndex(), 2);  // before the window: the page to open with
  EXPECT_TRUE(s.sheet.SetActivePage(1));   // chooses another, activates nothing
  EXPECT_EQ(s.sheet.GetActiveIndex(), 1);
  EXPECT_TRUE(s.Take().empty());

  ASSERT_TRUE(s.sheet.Create());  // returns at once, nothing modal
  EXPECT_TRUE(s.sheet.isVisible());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  EXPECT_EQ(s.Take(), (Log{"B init", "B set"}));
  EXPECT_EQ(ShownPage(s.sheet), 1);
  EXPECT_EQ(s.sheet.GetTitle(), "Settings");
  EXPECT_EQ(s.sheet.GetTabControl()->tabText(2).toStdString(), "C");

  s.b.SetModified();
  s.sheet.DestroyWindow();
  // Destroying the window directly is neither OK nor Cancel, so the page sees only its
  // destruction. The pending mark goes with the window, and Apply is disabled.
  EXPECT_EQ(s.Take(), (Log{"sheet destroy", "B destroy", "sheet gone"}));
  EXPECT_FALSE(s.sheet.isVisible());
  EXPECT_FALSE(s.sheet.IsApplyEnabled());
  s.sheet.DestroyWindow();  // a second time does nothing
  EXPECT_TRUE(s.Take().empty());

  ASSERT_TRUE(s.sheet.Create());  // a new window makes its pages again
  EXPECT_EQ(s.Take(), (Log{"B init", "B set"}));
  EXPECT_FALSE(s.b.IsModified());
}

TEST(PropertySheet, ModelessSheetMayFreeItselfWhenGone) {
  zylar::fw::test::App();
  Log log;
  // Made with new because the sheet deletes itself through PostNcDestroy; the test must not delete
  // it as well.
  auto* sheet = new LogSheet(&log);
  sheet->deleteWhenGone = true;
  auto* a = new LogPage("A", &log);  // owned by the sheet from AddPage on
  sheet->AddPage(a);
  QPointer<LogSheet> watch(sheet);
  QPointer<LogPage> page(a);
  ASSERT_TRUE(sheet->Create());
  sheet->Click(IDOK);
  // OK leaves the page but does not apply it, as nothing was marked.
  EXPECT_EQ(log, (Log{"A init", "A set", "A kill", "sheet destroy", "A destroy", "sheet gone"}));
  // No event loop runs in this test, so the posted deletion has to be delivered by hand. The two
  // QPointers then turn null, the page having gone as a child of the sheet.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watch.isNull());
  EXPECT_TRUE(page.isNull());
}

TEST(PropertySheet, ModalActingRunLeavesOtherWindowsUsable) {
  zylar::fw::test::App();
  Sheet3 s;
  QWidget view;
  view.show();
  bool viewUsable = false;
  // Starts as a non-null pointer, so the expected nullptr further down proves that the timer's
  // function really ran.
  QWidget* modal = &view;
  // RunModalLoop blocks, so the user's actions are queued beforehand and run once its event loop
  // starts.
  QTimer::singleShot(0, &s.sheet, [&] {
    viewUsable = view.isEnabled();
    modal = QApplication::activeModalWidget();
    s.a.UserType(1001, "77");
    ClickTab(s.sheet, 1);
    s.b.Click(1002);
    s.sheet.Click(IDOK);
  });
  EXPECT_EQ(s.sheet.RunModalLoop(), IDOK);
  EXPECT_TRUE(viewUsable);
  EXPECT_EQ(modal, nullptr);
  EXPECT_EQ(s.a.value, 77);
  EXPECT_EQ(s.b.option, 1);
  // Unlike a modeless sheet, one that ran a loop ends without "sheet gone".
  EXPECT_EQ(s.Take(), (Log{"A init", "A set", "A kill", "B init", "B set", "B kill", "A ok", "B ok",
                           "sheet destroy", "A destroy", "B destroy"}));
  EXPECT_FALSE(s.sheet.isVisible());
  EXPECT_FALSE(s.a.HasWindow());

  // The same sheet runs again, application-modal this time, and is cancelled.
  QTimer::singleShot(0, &s.sheet, [&] {
    modal = QApplication::activeModalWidget();
    s.sheet.PressEscape();
  });
  EXPECT_EQ(s.sheet.DoModal(), IDCANCEL);
  EXPECT_EQ(modal, &s.sheet);
  // This run opens on A again although the first ended on B, and B gets no window this time.
  EXPECT_EQ(s.Take(), (Log{"A init", "A set", "A cancel", "sheet destroy", "A destroy"}));
}

TEST(PropertySheet, PageDrivenByControlIds) {
  zylar::fw::test::App();
  Log log;
  LogSheet sheet(&log);

  // A page built by ids alone, with a choice list and its own button.
  class ChoicePage : public CPropertyPage {
   public:
    ChoicePage() : CPropertyPage(247, "Choice") {
      auto* form = new QFormLayout(this);
      form->addRow("Kind", AddComboBox(2448));
      form->addRow(AddRadio(2353, "Unsigned", true));
      form->addRow(AddRadio(2354, "Offset"));
      form->addRow(AddButton(1926, "Browse..."));
      OnControl(2448, CBN_SELCHANGE, [this] { Changed(); });
      OnClicked(2353, [this] { Changed(); });
      OnClicked(2354, [this] { Changed(); });
      OnClicked(1926, [this] { ++browsed; });
    }
    int kind = 1, radio = 0, browsed = 0, applied = 0;

   protected:
    bool OnInitDialog() override {
      // The items have to exist before the base call transfers the data, since kind 1 can only
      // select "Real" in a filled list.
      for (const char* s : {"Integer", "Real", "String", "Logical"}) AddString(2448, s);
      return CPropertyPage::OnInitDialog();
    }
    void DoDataExchange(DataExchange& dx) override {
      DDX_CBIndex(dx, 2448, kind);
      DDX_Radio(dx, 2353, radio);
    }
    void OnOK() override {
      UpdateData(true);
      ++applied;
    }

   private:
    // The radio value counts from the first button, whereas the getter returns a control id. With
    // radio 1 the ids compared are 2354 and 2353 + 1, so the page counts as unchanged.
    void Changed() { SetModified(GetCurSel(2448) != kind || GetCheckedRadioButton(2353, 2354) != 2353 + radio); }
  };
  ChoicePage page;
  sheet.AddPage(&page);
  ASSERT_TRUE(sheet.Create());

  EXPECT_EQ(page.GetDlgItemText(2448), "Real");
  EXPECT_EQ(page.IsDlgButtonChecked(2353), BST_CHECKED);
  // SetCurSel raises no CBN_SELCHANGE, so Changed does not run even though 3 differs from kind.
  // UserSelect below does raise it.
  page.SetCurSel(2448, 3);  // the program's selection is no user choice
  EXPECT_FALSE(sheet.IsApplyEnabled());
  page.SetCurSel(2448, 1);
  page.UserSelect(2448, 2);
  EXPECT_TRUE(sheet.IsApplyEnabled());
  page.Click(2354);
  page.Click(1926);
  EXPECT_EQ(page.browsed, 1);
  EXPECT_TRUE(sheet.IsCreated());  // a page's own button is not the sheet's

  sheet.Click(ID_APPLY_NOW);
  EXPECT_EQ(page.applied, 1);
  // Applying took both choices from the controls: item 2 and the second radio button. They are now
  // what Changed compares with.
  EXPECT_EQ(page.kind, 2);
  EXPECT_EQ(page.radio, 1);
  EXPECT_FALSE(sheet.IsApplyEnabled());
  EXPECT_TRUE(sheet.isVisible());
  page.UserSelect(2448, 2);  // the applied choice again: nothing changed
  EXPECT_FALSE(sheet.IsApplyEnabled());
  sheet.DestroyWindow();
}

TEST(PropertySheet, WindowActivationReachesTheSheet) {
  zylar::fw::test::App();
  Sheet3 s;
  ASSERT_TRUE(s.sheet.Create());
  s.sheet.logActivation = true;
  s.Take();
  // The events are sent straight to the sheet, so the result does not depend on whether the window
  // system really activates the window.
  QEvent on(QEvent::WindowActivate);
  QApplication::sendEvent(&s.sheet, &on);
  QEvent off(QEvent::WindowDeactivate);
  QApplication::sendEvent(&s.sheet, &off);
  EXPECT_EQ(s.Take(), (Log{"sheet active", "sheet inactive"}));
}

TEST(PropertySheet, PagesAddedAndDeletedWhileOpen) {
  zylar::fw::test::App();
  Log log;
  LogSheet sheet(&log);
  ASSERT_TRUE(sheet.Create());  // a sheet may open without pages
  EXPECT_EQ(sheet.GetActiveIndex(), -1);
  EXPECT_EQ(sheet.GetActivePage(), nullptr);
  // Apply on a sheet without pages must do nothing; the log checked below starts with A's first
  // entry.
  sheet.Click(ID_APPLY_NOW);

  auto a = std::make_unique<LogPage>("A", &log);
  auto b = std::make_unique<LogPage>("B", &log);
  sheet.AddPage(a.get());  // the first page added to an open sheet is shown
  sheet.AddPage(b.get());
  sheet.AddPage(b.get());  // once only
  EXPECT_EQ(sheet.GetPageCount(), 2);
  EXPECT_EQ(log, (Log{"A init", "A set"}));
  EXPECT_EQ(ShownPage(sheet), 0);
  log.clear();

  a->SetModified();
  EXPECT_TRUE(sheet.IsApplyEnabled());
  // Deleting the page object takes it out of the open sheet. A gets no further calls, its mark no
  // longer enables Apply, and B moves from index 1 to 0, getting its window only now.
  a.reset();  // the active, changed page goes: its neighbour takes over
  EXPECT_EQ(log, (Log{"B init", "B set"}));
  EXPECT_EQ(sheet.GetPageCount(), 1);
  EXPECT_EQ(sheet.GetActivePage(), b.get());
  EXPECT_EQ(ShownPage(sheet), 0);
  EXPECT_FALSE(sheet.IsApplyEnabled());
  // The window goes while B still exists; B itself is freed afterwards, before the sheet, because
  // it was declared later.
  sheet.DestroyWindow();
}

}  // namespace
