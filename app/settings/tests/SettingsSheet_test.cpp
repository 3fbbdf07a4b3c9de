// The Settings sheet as the running program opens it (command 32847 and its
// menu entry), driven by control ids: one sheet, the General page's checks
// and what its OK applies, the FITS Header page's key list and what reaches
// the image engine.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QMenuBar>
#include <QTabWidget>
#include <QTreeWidget>
#include <cstdlib>
#include <filesystem>

#include "AppTestSupport.h"
#include "app/AppIds.h"
#include "app/CameraBinding.h"
#include "engine/FitsFile.h"
#include "engine/FitsHeader.h"
#include "engine/Utilities.h"
#include "folders/SelectFolderDlg.h"
#include "framework/ProfileValues.h"
#include "platform/TempFile.h"
#include "settingsheet/DlgFileSetup.h"
#include "shell/DefaultExtensions.h"

namespace {

namespace zf = zylar::fw;
using namespace settings_id;

// Looks at the direct entries of each top-level menu and not into submenus. The text must match
// whole, with its ampersand, so "Settings..." would not find "S&ettings..."; a null answer means
// no entry matched.
QAction* MenuAction(QMenuBar* bar, const QString& text) {
  for (QAction* top : bar->actions())
    if (QMenu* menu = top->menu())
      for (QAction* a : menu->actions())
        if (a->text() == text) return a;
  return nullptr;
}

// Starts a complete program for each test and ends it with nothing left over for the next one.
// Tests act on controls by id through Open and HeaderPage, then compare the profile, the shell's
// table and the engine with what was typed.
class SettingsSheet : public ::testing::Test, public apptest::AppFixture {
 protected:
  void SetUp() override {
    // Installed before InitInstance because the answer is taken at start-up. The lambda reads
    // cameraLoaded when it is called, so a test can change the flag and start the program again.
    SetCameraLibraryBinder([this](QWidget*, CMainFrame*, CVCallback*) { return cameraLoaded; });
    Make();
    InstallSettingsSheet(*app);
    ASSERT_TRUE(app->InitInstance({}));
    apptest::Pump();
    frame = app->MainFrame();
    SetForcePositive(0);
    for (int i = 0; i < 5; ++i) SetDefaultExtension(i, std::string(kDefaults[i]));
  }
  // The sheet goes first, while the program it belongs to still runs. The two callbacks are then
  // cleared because they can hold references to this fixture or to locals of the finished test.
  void TearDown() override {
    if (CDlgFileSetup* s = GetSettingsSheet()) s->DestroyWindow();
    apptest::Pump();
    CDlgFileSettings::SetFolderRunner({});
    SetCameraLibraryBinder({});
    // Takes the keywords of this test away from the engine, so that they do not turn up in headers
    // made by a later test.
    IPR_SetDefaultKeywords(nullptr, 0, 1, 0);
  }
  // The sheet through the program's command.
  CDlgFileSetup& Open() {
    EXPECT_TRUE(frame->ExecuteCommand(zylar::app::cmd::kSettings));
    apptest::Pump();
    CDlgFileSetup* s = GetSettingsSheet();
    EXPECT_NE(s, nullptr);
    return *s;
  }
  // Needs a sheet opened with the camera library present: without it Header() is null and there is
  // no page 1.
  CDlgFileSetupHeader& HeaderPage(CDlgFileSetup& s) {
    s.SetActivePage(1);
    return *s.Header();
  }
  // The key comes first because it decides whether the type and value boxes are enabled. A
  // disabled box is left alone, so for a built-in key such as TELESCOP the typeIndex has no
  // effect. Index 0 is an integer, 1 a floating point number, 2 a text and 3 YES or NO.
  static void SetKey(CDlgFileSetupHeader& h, const std::string& key, int typeIndex, const std::string& value) {
    h.UserType(kKey, key);
    if (h.IsDlgItemEnabled(kType)) h.UserSelect(kType, typeIndex);
    if (h.IsDlgItemEnabled(kValue)) h.UserType(kValue, value);
    h.Click(kSet);
  }
  // Gives the rows in list order as "key=value"; a key without a value ends in the equals sign, as
  // in "OBJECT=".
  static std::vector<std::string> Rows(CDlgFileSetupHeader& h) {
    std::vector<std::string> out;
    auto* list = h.Item<QTreeWidget>(kKeyList);
    for (int r = 0; r < list->topLevelItemCount(); ++r)
      out.push_back(list->topLevelItem(r)->text(0).toStdString() + "=" + list->topLevelItem(r)->text(1).toStdString());
    return out;
  }
  static std::string Setting(const char* name) { return zf::ReadProfileValue(zf::DialogValueName(247, name), "<none>"); }

  // In the order of the format index: entry 0 is stored under the FITS name, 1 under TIFF, 2 under
  // JPEG and 3 under PNG.
  static constexpr const char* kDefaults[5] = {"fit", "tiff", "jpg", "png", "bmp"};
  bool cameraLoaded = true;
  CMainFrame* frame = nullptr;
};

// Compares sheet pointers across two commands: the same pointer after the second one shows that
// the sheet was reused, and a null pointer after Cancel that it was destroyed and not just hidden.
TEST_F(SettingsSheet, MenuOpensOneSheetWithBothPagesAndASecondCommandBringsItToTheFront) {
  QAction* settings = MenuAction(frame->menuBar(), "S&ettings...");
  ASSERT_NE(settings, nullptr);
  settings->trigger();
  apptest::Pump();
  CDlgFileSetup* first = GetSettingsSheet();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->windowTitle().toStdString(), "Settings");
  ASSERT_EQ(first->GetPageCount(), 2);
  EXPECT_EQ(first->GetTabControl()->tabText(0).toStdString(), "General");
  EXPECT_EQ(first->GetTabControl()->tabText(1).toStdString(), "FITS Header");
  // Hidden but still alive, so the second command has to show this sheet again for isVisible to
  // hold.
  first->hide();
  settings->trigger();
  apptest::Pump();
  EXPECT_EQ(GetSettingsSheet(), first);
  EXPECT_TRUE(first->isVisible());
  // Cancel ends it; the next command makes a new one.
  first->Click(zf::IDCANCEL);
  apptest::Pump();
  EXPECT_EQ(GetSettingsSheet(), nullptr);
}

// The sheet is left open on purpose. It is checked to exist first, so that the null pointer at the
// end can come from nothing but the end of the main frame.
TEST_F(SettingsSheet, TheSheetGoesWithTheMainFrame) {
  Open();
  ASSERT_NE(GetSettingsSheet(), nullptr);
  app->MainFrame()->DestroyWindow();
  app->DestroyMainFrame();
  apptest::Pump();
  EXPECT_EQ(GetSettingsSheet(), nullptr);
}

TEST_F(SettingsSheet, WithoutTheCameraLibraryOnlyTheGeneralPage) {
  // The binder answers at start-up; restart without the library.
  app->MainFrame()->DestroyWindow();
  app->ExitInstance();
  app.reset();
  // Must change before InitInstance below, which is when the binder is asked again.
  cameraLoaded = false;
  Make();
  InstallSettingsSheet(*app);
  ASSERT_TRUE(app->InitInstance({}));
  // The frame from SetUp went with the first program; Open would otherwise send its command to a
  // destroyed window.
  frame = app->MainFrame();
  CDlgFileSetup& s = Open();
  EXPECT_EQ(s.GetPageCount(), 1);
  EXPECT_EQ(s.Header(), nullptr);
}

// A stored zoom is a whole number of 64ths: 33 % is 21.12 of them, which becomes 21, and 21 / 64
// is 32.8125 %. The other inputs are already whole, 6.25 % being 4, 100 % being 64 and 1600 %
// being 1024 of them, so they come back unchanged.
TEST_F(SettingsSheet, ZoomSnapsToSixtyFourthsOfTheImage) {
  const struct {
    const char* typed;
    float stored;
  } cases[] = {{"33", 32.8125f}, {"100", 100.f}, {"6.25", 6.25f}, {"1600", 1600.f}};
  {
    // Nothing stored yet: 100 with two decimals, and the spin steps by 25.
    CDlgFileSetup& s = Open();
    EXPECT_EQ(s.General()->GetDlgItemText(kZoomEdit), "100.00");
    zf::NmUpDown up{};
    // One step of the spin, which takes the shown 100.00 to 125.00. Cancel then drops the change,
    // so the cases below start with no zoom stored.
    up.iDelta = 1;
    s.General()->SpinBuddyStep(s.General()->Item<zf::CUpDown>(kZoomSpin), up);
    EXPECT_EQ(s.General()->GetDlgItemText(kZoomEdit), "125.00");
    s.Click(zf::IDCANCEL);
    apptest::Pump();
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    CDlgFileSetup& s = Open();
    s.General()->UserType(kZoomEdit, c.typed);
    s.Click(zf::IDOK);
    apptest::Pump();
    EXPECT_EQ(GetSettingsSheet(), nullptr);
    // None of the cases stores -1, so this default cannot be taken for a stored zoom.
    EXPECT_FLOAT_EQ(zf::ReadProfileValueFloat("VIEW_DefaultZoom", 0.f, 5000.f, -1.f), c.stored);
  }
  EXPECT_TRUE(messages.Shown().empty());
}

// Each row spoils one field and presses OK from the other page. The sheet must stay, go to the
// General page and show exactly one warning. The zoom limits 6.25 and 1600 appear in the text with
// two significant digits, as 6.2 and 1.6e+03.
TEST_F(SettingsSheet, RefusedValuesKeepTheSheetOpenAndApplyNothing) {
  const std::string missing = folder + "/no such folder";
  const struct {
    const char* what;
    std::function<void(CDlgFileSettings&)> edit;
    std::string message;
  } cases[] = {
      {"zoom", [](CDlgFileSettings& g) { g.UserType(kZoomEdit, "5000"); }, "Please enter a value between 6.2 and 1.6e+03"},
      {"zoom no number", [](CDlgFileSettings& g) { g.UserType(kZoomEdit, "abc"); },
       "Please enter a value between 6.2 and 1.6e+03"},
      {"zoom empty", [](CDlgFileSettings& g) { g.UserType(kZoomEdit, ""); }, "Please enter a value between 6.2 and 1.6e+03"},
      {"folder", [&](CDlgFileSettings& g) { g.UserType(kTempFolder, missing); },
       "The specified directory for temporary files is invalid."},
      {"extension",
       [](CDlgFileSettings& g) { g.Item<QTreeWidget>(kExtensions)->topLevelItem(0)->setText(1, "fi.t"); },
       "The file extension \"fi.t\" is invalid."},
  };
  // The extension row has to stay last in the table: its OK may already have stored the
  // force-positive value, and the rows before it expect that value to be missing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the warning of the previous case, since the list of texts is compared as a whole.
    messages.Clear();
    CDlgFileSetup& s = Open();
    c.edit(*s.General());
    // From the other page, the General page comes to the front with the warning.
    s.SetActivePage(1);
    s.Click(zf::IDOK);
    apptest::Pump();
    EXPECT_EQ(GetSettingsSheet(), &s);
    EXPECT_EQ(s.GetActiveIndex(), 0);
    EXPECT_EQ(Texts(), std::vector<std::string>{c.message});
    EXPECT_EQ(GetDefaultExtension(0), "fit");
    EXPECT_EQ(zf::ReadProfileValue("D142_DefExtFITS", "<none>"), "<none>");
    // The extension is checked last: the values before it are applied.
    if (std::string(c.what) != "extension") {
      EXPECT_EQ(zf::ReadProfileValue("D142_ForcePositive", "<none>"), "<none>");
    }
    s.Click(zf::IDCANCEL);
    apptest::Pump();
  }
}

// Two blanks count as empty. The profile then holds the path of the system's folder and not an
// empty text.
TEST_F(SettingsSheet, AnEmptyTemporaryFolderIsStoredAsTheSystemsOne) {
  CDlgFileSetup& s = Open();
  s.General()->UserType(kTempFolder, "  ");
  s.Click(zf::IDOK);
  apptest::Pump();
  EXPECT_EQ(GetSettingsSheet(), nullptr);
  EXPECT_EQ(zf::ReadProfileValue("VIEW_TempDir", "<none>"), zylar::platform::SystemTempFolder());
}

// The runner stands in for the user: it picks the folder and answers OK while the click is still
// being handled. The accented letter checks that the path survives as UTF-8, and the result gains
// a slash at its end both in the box and in the profile.
TEST_F(SettingsSheet, BrowseTakesTheFolderChosenInTheSelectFolderDialog) {
  const std::string chosen = folder + "/frames é";
  std::filesystem::create_directories(chosen);
  std::string startedWith;
  CDlgFileSettings::SetFolderRunner([&](zylar::folders::CSelectFolderDlg& d) {
    startedWith = d.PathMember();
    EXPECT_TRUE(d.CheckPath(chosen));
    return static_cast<int>(zf::IDOK);
  });
  CDlgFileSetup& s = Open();
  s.General()->Click(kBrowse);
  EXPECT_EQ(s.General()->GetDlgItemText(kTempFolder), chosen + "/");
  EXPECT_TRUE(s.IsApplyEnabled());
  s.Click(zf::ID_APPLY_NOW);
  EXPECT_EQ(zf::ReadProfileValue("VIEW_TempDir", "<none>"), chosen + "/");
  EXPECT_FALSE(s.IsApplyEnabled());
}

// These controls mark the page as changed, so Apply goes on and off again, yet the flag, the
// extensions and the profile stay as they were. The check box belongs to row 3, which is why the
// PNG extension is the one looked at.
TEST_F(SettingsSheet, NightVisionAndTheReservedBoxEnableApplyButApplyNothing) {
  const struct {
    const char* what;
    std::function<void(CDlgFileSettings&)> edit;
  } cases[] = {
      {"night vision", [](CDlgFileSettings& g) { g.UserSelect(kNightVision, 2); }},
      {"N/A box", [](CDlgFileSettings& g) { g.Click(kNotApplicable); }},
      {"extension check box",
       [](CDlgFileSettings& g) { g.Item<QTreeWidget>(kExtensions)->topLevelItem(3)->setCheckState(0, Qt::Checked); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CDlgFileSetup& s = Open();
    EXPECT_EQ(s.General()->GetDlgItemText(kNotApplicable), "N/A");
    EXPECT_FALSE(s.IsApplyEnabled());
    // Kept for comparison after Apply, because what counts is that the edit adds nothing to this
    // number, whatever it was before.
    const int changes = chooser->destroyed;
    c.edit(*s.General());
    EXPECT_TRUE(s.IsApplyEnabled());
    s.Click(zf::ID_APPLY_NOW);
    EXPECT_FALSE(s.IsApplyEnabled());
    EXPECT_EQ(GetForcePositive(), 0);
    EXPECT_EQ(GetDefaultExtension(3), "png");
    EXPECT_EQ(zf::ReadProfileValue("D142_DefExtPNG", "<none>"), "<none>");
    EXPECT_EQ(chooser->destroyed, changes);
    s.Click(zf::IDCANCEL);
    apptest::Pump();
  }
  EXPECT_TRUE(messages.Shown().empty());
}

// Follows one OK through three places: the engine's flag, the shell's table and the profile. TIFF
// goes from "tiff" to "tif" and is stored; JPEG falls back to its own "jpg", so nothing is written
// for it.
TEST_F(SettingsSheet, ForcePositiveAndExtensionsReachTheShellAndTheEngine) {
  CDlgFileSetup& s = Open();
  s.General()->Click(kAddOffset);
  auto* list = s.General()->Item<QTreeWidget>(kExtensions);
  ASSERT_EQ(list->topLevelItemCount(), 5);
  EXPECT_EQ(list->topLevelItem(1)->text(0).toStdString(), "TIFF");
  EXPECT_EQ(list->topLevelItem(1)->text(1).toStdString(), "tiff");
  list->topLevelItem(1)->setText(1, "tif");
  list->topLevelItem(2)->setText(1, "");  // an emptied text is the format's own again
  EXPECT_EQ(list->topLevelItem(2)->text(1).toStdString(), "jpg");
  s.Click(zf::IDOK);
  apptest::Pump();
  EXPECT_EQ(GetSettingsSheet(), nullptr);
  EXPECT_EQ(IPR_GetFitsForcePositive(), 1);
  EXPECT_EQ(zf::ReadProfileValue("D142_ForcePositive", "<none>"), "1");
  EXPECT_EQ(GetDefaultExtension(1), "tif");
  // The engine holds no copy set by this test: it gets the extension from the shell's table
  // through the hook that SetDefaultExtension installs.
  EXPECT_EQ(IPR_DefaultExtension(1), "tif");
  EXPECT_EQ(zf::ReadProfileValue("D142_DefExtTIFF", "<none>"), "tif");
  EXPECT_EQ(zf::ReadProfileValue("D142_DefExtJPEG", "<none>"), "<none>");
}

// Row 0, "Classic", stands for no skin, which the skin manager calls -1. Rows are therefore one
// ahead of skin indexes: skin 0 is row 1, and choosing row 0 gives -1.
TEST_F(SettingsSheet, SkinChoiceIsAppliedAndRemembered) {
  CDlgFileSetup& s = Open();
  CDlgFileSettings& g = *s.General();
  ASSERT_GE(g.GetCount(kSkin), 2);
  EXPECT_EQ(g.GetLBText(kSkin, 0), "Classic");
  EXPECT_EQ(g.GetLBText(kSkin, 1), "Parvo Flat");
  EXPECT_EQ(g.GetCurSel(kSkin), app->Skins()->GetActiveSkin() + 1);
  g.UserSelect(kSkin, 0);
  s.Click(zf::IDOK);
  apptest::Pump();
  EXPECT_EQ(app->Skins()->GetActiveSkin(), -1);
  EXPECT_EQ(zf::ReadProfileValue("D142_ActiveSkin", "<none>"), "Classic");
}

// The list has 8 rows but KeyCount is 7, the five built-in keys plus SEEING and GAIN, because
// TIME-OBS is stored as a flag of its own. It takes no AddKey number either, so SEEING is AddKey1.
// The number in "SEEING/1/Red" is the stored type, 1 for text and 2 for integer, and not the index
// in the type box.
TEST_F(SettingsSheet, TimeObsAndTwoKeysAreStoredAndReachTheEngine) {
  CDlgFileSetup& s = Open();
  CDlgFileSetupHeader& h = HeaderPage(s);
  EXPECT_EQ(Rows(h), (std::vector<std::string>{"OBJECT=", "TELESCOP=", "INSTRUME=", "OBSERVER=", "NOTES="}));
  EXPECT_EQ(h.GetLBText(kKey, 5), "TIME-OBS");
  SetKey(h, "OBJECT", 2, "M 31");
  SetKey(h, "TIME-OBS", 2, "");
  SetKey(h, "SEEING", 2, "Red");
  SetKey(h, "GAIN", 0, "120");
  EXPECT_EQ(Rows(h), (std::vector<std::string>{"OBJECT=M 31", "TELESCOP=", "INSTRUME=", "OBSERVER=", "NOTES=",
                                               "TIME-OBS=hh:mm:ss [DATE-OBS contains date only]", "SEEING=Red",
                                               "GAIN=120"}));
  EXPECT_TRUE(s.IsApplyEnabled());
  s.Click(zf::IDOK);
  apptest::Pump();
  EXPECT_EQ(GetSettingsSheet(), nullptr);
  EXPECT_EQ(Setting("KeyCount"), "7");
  EXPECT_EQ(Setting("UseTimeObs"), "1");
  EXPECT_EQ(Setting("AddKey1"), "SEEING/1/Red");
  EXPECT_EQ(Setting("AddKey2"), "GAIN/2/120");
  EXPECT_EQ(Setting("Object"), "M 31");
  EXPECT_TRUE(IPR_DefaultKeywordsHaveTimeObs());
  // A fresh header takes over the engine's keywords, which shows that OK passed them on and did
  // not just store them. GAIN is read as a number to prove that its type arrived too.
  CFitsHeader header;
  header.ApplyDefaultKeywords();
  const char* text = nullptr;
  ASSERT_EQ(IPR_GetKeywordString(&header, "SEEING", &text), 1);
  EXPECT_STREQ(text, "Red");
  int gain = 0;
  ASSERT_EQ(IPR_GetKeywordInt(&header, "GAIN", &gain), 1);
  EXPECT_EQ(gain, 120);

  // A new sheet reads the list back as it was stored.
  CDlgFileSetup& again = Open();
  CDlgFileSetupHeader& h2 = HeaderPage(again);
  // Five built-in rows, then TIME-OBS at index 5, SEEING at 6 and GAIN at 7.
  EXPECT_EQ(Rows(h2).size(), 8u);
  EXPECT_EQ(Rows(h2)[6], "SEEING=Red");
}

// Looks at the Set button without pressing it. YES and NO must be in capitals; an integer must fit
// 32 bits, so 2147483647 passes and 2147483648 does not, and nothing may follow its digits, not
// even a blank. A comma is no decimal point. A null status leaves the message unchecked for that
// row.
TEST_F(SettingsSheet, ValuesAreCheckedByType) {
  CDlgFileSetup& s = Open();
  CDlgFileSetupHeader& h = HeaderPage(s);
  h.UserType(kKey, "NEWKEY");
  const struct {
    int typeIndex;
    const char* value;
    bool passes;
    const char* status;
  } cases[] = {
      {3, "YES", true, "Edit list of FITS keys and values added to new exposures"},
      {3, "NO", true, nullptr},
      {3, "yes", false, "The value for this FITS key must be YES or NO."},
      {3, "no", false, nullptr},
      {0, "-2147483648", true, nullptr},
      {0, "2147483647", true, nullptr},
      {0, "2147483648", false, "The value for this FITS key must be a valid integer."},
      {0, "12 ", false, nullptr},
      {0, "12x", false, nullptr},
      {1, "1.5e3", true, nullptr},
      {1, "1,5", false, "The value for this FITS key must be a valid floating point number."},
      {2, "anything at all", true, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The type is chosen before the value is typed, because the same text can pass for one type
    // and fail for another.
    h.UserSelect(kType, c.typeIndex);
    h.UserType(kValue, c.value);
    EXPECT_EQ(h.IsDlgItemEnabled(kSet), c.passes);
    if (c.status) {
      EXPECT_EQ(h.StatusText(), c.status);
    }
  }
}

// Three kinds of key behave differently: a malformed name and a reserved one such as EXPTIME block
// both the value and Set, while a built-in one such as TELESCOP lets its value be edited but
// neither its type changed nor the key removed.
TEST_F(SettingsSheet, KeyNamesAndKeysThatCannotBeAdded) {
  CDlgFileSetup& s = Open();
  CDlgFileSetupHeader& h = HeaderPage(s);
  h.UserType(kKey, "TOOLONGKEY");
  EXPECT_FALSE(h.IsDlgItemEnabled(kSet));
  EXPECT_FALSE(h.IsDlgItemEnabled(kValue));
  EXPECT_EQ(h.StatusText(), "FITS key name too long or contains invalid characters.");
  h.UserType(kKey, "EXPTIME");
  EXPECT_FALSE(h.IsDlgItemEnabled(kSet));
  EXPECT_FALSE(h.IsDlgItemEnabled(kValue));
  EXPECT_EQ(h.StatusText(), "This FITS key cannot be automatically added.");
  h.UserType(kKey, "TELESCOP");
  EXPECT_TRUE(h.IsDlgItemEnabled(kValue));
  EXPECT_FALSE(h.IsDlgItemEnabled(kUnset));
  EXPECT_FALSE(h.IsDlgItemEnabled(kType));
  // A key in lower case is the same key.
  SetKey(h, "object", 2, "M 42");
  SetKey(h, "seeing", 2, "2.5");
  EXPECT_EQ(Rows(h), (std::vector<std::string>{"OBJECT=M 42", "TELESCOP=", "INSTRUME=", "OBSERVER=", "NOTES=",
                                               "SEEING=2.5"}));
  // Eight characters is the limit: ABCDEFGH passes and ABCDEFGHI, with nine, fails. Underscore and
  // hyphen are allowed; a blank, a slash, an accented letter and an empty name are not.
  for (const char* name : {"A", "DATE_OBS", "X-1", "ABCDEFGH"}) EXPECT_TRUE(IsValidKeyName(name)) << name;
  for (const char* name : {"", "ABCDEFGHI", "A B", "A/B", "É"}) EXPECT_FALSE(IsValidKeyName(name)) << name;
}

// Unset on the built-in OBJECT must leave the rows as they were. After SEEING is removed the key
// box is empty, but the name can still be picked from its list.
TEST_F(SettingsSheet, UnsetRemovesOnlyAddedKeys) {
  CDlgFileSetup& s = Open();
  CDlgFileSetupHeader& h = HeaderPage(s);
  SetKey(h, "SEEING", 2, "Red");
  const auto before = Rows(h);
  h.UserType(kKey, "OBJECT");
  h.Click(kUnset);
  EXPECT_EQ(Rows(h), before);
  h.UserType(kKey, "SEEING");
  EXPECT_TRUE(h.IsDlgItemEnabled(kUnset));
  h.Click(kUnset);
  EXPECT_EQ(Rows(h).size(), 5u);
  EXPECT_EQ(h.GetDlgItemText(kKey), "");
  EXPECT_NE(h.Item<QComboBox>(kKey)->findText("SEEING"), -1);
  // The key was added and taken away again, so there is no difference left to apply.
  EXPECT_FALSE(s.IsApplyEnabled());
}

// KeyCount 11 announces the five built-in keys and six added ones. Four of the six are dropped,
// for a missing slash, the type 7, blanks in the name and a missing value; the rest move up
// without a gap, which leaves 7.
TEST_F(SettingsSheet, MalformedStoredKeysAreSkipped) {
  auto store = [](const char* name, const char* value) { zf::WriteProfileValue(zf::DialogValueName(247, name), value); };
  store("KeyCount", "11");
  store("AddKey1", "SEEING/1/Red");
  store("AddKey2", "NOSLASH");
  store("AddKey3", "BAD/7/x");
  store("AddKey4", "NAME WITH BLANKS/1/x");
  store("AddKey5", "SHORT/1");
  store("AddKey6", "GAIN/2/5");
  CDlgFileSetup& s = Open();
  CDlgFileSetupHeader& h = HeaderPage(s);
  EXPECT_EQ(Rows(h), (std::vector<std::string>{"OBJECT=", "TELESCOP=", "INSTRUME=", "OBSERVER=", "NOTES=",
                                               "SEEING=Red", "GAIN=5"}));
  EXPECT_EQ(h.KeyCount(), 7);
}

TEST_F(SettingsSheet, TwoAppliesEachHandTheEngineAListOfItsOwn) {
  // The engine frees the list it held when it takes the next one: a second
  // Apply that handed over the same list again would leave it a freed one.
  CDlgFileSetup& s = Open();
  CDlgFileSetupHeader& h = HeaderPage(s);
  SetKey(h, "SEEING", 2, "Red");
  s.Click(zf::ID_APPLY_NOW);
  // Changes a flag and leaves the keys alone, so the second Apply hands over a list with the same
  // content. SEEING must still be readable from a header filled afterwards.
  h.Click(kImageTypIraf);
  EXPECT_TRUE(s.IsApplyEnabled());
  s.Click(zf::ID_APPLY_NOW);
  EXPECT_EQ(IPR_ImagetypConventionFlag(), 1);
  EXPECT_EQ(Setting("ImageTypIRAF"), "1");
  CFitsHeader header;
  header.ApplyDefaultKeywords();
  const char* text = nullptr;
  ASSERT_EQ(IPR_GetKeywordString(&header, "SEEING", &text), 1);
  EXPECT_STREQ(text, "Red");
  h.Click(kSetObject);
  s.Click(zf::ID_APPLY_NOW);
  EXPECT_EQ(zf::ReadProfileValue("D361_SetOBJECT", "<none>"), "1");
}

// A known text is set before the sheet opens, to show that leaving the page brings back what stood
// there and does not just clear the line.
TEST_F(SettingsSheet, TheHeaderPageShowsItsStatusTextWhileActive) {
  frame->SetStatusText("Ready");
  CDlgFileSetup& s = Open();
  s.SetActivePage(1);
  EXPECT_EQ(frame->GetStatusText(), "Edit list of FITS keys and values added to new exposures");
  s.SetActivePage(0);
  EXPECT_EQ(frame->GetStatusText(), "Ready");
}

// Writes settings-page-0.png and settings-page-1.png to the folder in ZYLAR_SHOT_DIR or, when that
// is not set, to the test's own folder. The least width and height catch a page that was drawn
// collapsed.
TEST_F(SettingsSheet, ScreenshotsOfBothPages) {
  CDlgFileSetup& s = Open();
  const char* dir = std::getenv("ZYLAR_SHOT_DIR");
  const std::string out = dir ? dir : std::string(ZYLAR_TEST_TMP);
  for (int page : {0, 1}) {
    s.SetActivePage(page);
    apptest::Pump();
    const QImage shot = s.grab().toImage();
    EXPECT_GT(shot.width(), 300);
    EXPECT_GT(shot.height(), 250);
    EXPECT_TRUE(shot.save(QString::fromStdString(out + "/settings-page-" + std::to_string(page) + ".png")));
  }
}

}  // namespace
