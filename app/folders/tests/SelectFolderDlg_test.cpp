// The Select Folder and New Folder dialogs, driven by their control ids on a
// temporary folder tree: placement memory, history, CheckPath, Go, Refresh,
// New Folder and its errors, the shortened folder, and pictures of both.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QSet>
#include <climits>
#include <cstring>
#include <filesystem>
#include <unistd.h>

#include "FolderTestSupport.h"
#include "LockedFolder.h"
#include "folders/HistoryCombo.h"
#include "folders/SelectFolderDlg.h"
#include "folders/ShellFolderTree.h"
#include "framework/DialogItems.h"
#include "framework/WindowUtils.h"
#include "platform/MessageSink.h"
#include "platform/Registry.h"
#include "platform/TestRegistry.h"

namespace zylar::folders {
namespace {

namespace reg = zylar::platform;
using test::Child;
using test::TempTree;

// Read and written directly by the history tests, so the stored bytes are checked without going
// through the combo's own encoding.
constexpr const char* kHistoryKey = "Software\\Halvane\\Zylar QX 4\\HistoryCombo";

// Every test gets a fresh registry, folder tree and recording sinks, so what a dialog stores or
// reports can be checked without traces of another test. Tests either call Create, drive the
// controls and call DestroyWindow, or run DoModal and act from an idle hook. Placement and history
// are written when the window ends, so stored values are checked after that.
class SelectFolder : public ::testing::Test {
 protected:
  SelectFolder() : sinks(messages, beeps) {
    // Several tests rely on these exact names: data holds darks and images, other holds sub, and
    // .hidden shows whether hidden folders are listed. A folder added here also changes the child
    // lists expected after Refresh.
    tmp.Make("fixed/data/images");
    tmp.Make("fixed/data/darks");
    tmp.Make("fixed/other/sub");
    tmp.Make("fixed/.hidden/inner");
  }
  // The provider is set through a free function, not held by the fixture, so one installed by a
  // placement test would go on answering in later tests.
  ~SelectFolder() override { zylar::fw::SetSystemMetricsProvider({}); }

  // The relative name takes no leading slash. A trailing one is kept on purpose, because the tests
  // tell "data" from "data/".
  std::string F(const std::string& relative) const { return tmp.Path("fixed/" + relative); }

  // The dialog stores its placement only when this key exists, so a test of storing must call this
  // first. A failed ASSERT here leaves only the helper; the test itself runs on.
  static void MakePlacementKey() {
    reg::RegKey key = reg::kNoKey;
    ASSERT_EQ(reg::RegCreateKey(reg::HKEY_CURRENT_USER, CSelectFolderDlg::kPlacementKey, &key), reg::ERROR_SUCCESS);
    reg::RegCloseKey(key);
  }
  // Opens the key and does not create it, since creating it would make the answer true.
  static bool PlacementKeyExists() {
    reg::RegKey key = reg::kNoKey;
    if (reg::RegOpenKey(reg::HKEY_CURRENT_USER, CSelectFolderDlg::kPlacementKey, &key) != reg::ERROR_SUCCESS)
      return false;
    reg::RegCloseKey(key);
    return true;
  }
  // The bytes are stored exactly as given, with no terminator added. A caller storing a text
  // counts its final NUL in size, and the damaged-history test passes broken bytes on purpose.
  static void SetValue(const char* key, const char* name, std::uint32_t type, const void* data, std::size_t size) {
    reg::RegKey k = reg::kNoKey;
    ASSERT_EQ(reg::RegCreateKey(reg::HKEY_CURRENT_USER, key, &k), reg::ERROR_SUCCESS);
    reg::RegSetValue(k, name, type, data, static_cast<std::uint32_t>(size));
    reg::RegCloseKey(k);
  }
  // A stored value as the registry holds it (type, bytes), or type 0.
  static std::pair<std::uint32_t, std::string> Value(const char* key, const char* name) {
    reg::RegKey k = reg::kNoKey;
    if (reg::RegOpenKey(reg::HKEY_CURRENT_USER, key, &k) != reg::ERROR_SUCCESS) return {0, {}};
    std::uint32_t type = 0, size = 0;
    std::string bytes;
    // The first query has no buffer and only asks for the size; the second fills the string
    // resized to it.
    if (reg::RegQueryValue(k, name, &type, nullptr, &size) == reg::ERROR_SUCCESS) {
      bytes.resize(size);
      reg::RegQueryValue(k, name, &type, bytes.data(), &size);
    } else {
      // Drops whatever the failed query left in type, so a missing value reads as type 0.
      type = 0;
    }
    reg::RegCloseKey(k);
    return {type, bytes};
  }
  // Gives a runner that takes the place of the plain modal run: it opens the dialog, types name
  // and presses OK. The name is captured by value because the runner is called after this function
  // has returned; shown is only a pointer, so its string must outlive the run.
  static std::function<int(CNewFolderDlg&)> TypeName(std::string name, std::string* shown = nullptr) {
    return [name, shown](CNewFolderDlg& d) {
      bool done = false;
      // DoModal blocks until the dialog ends, so the typing has to happen from inside its loop.
      // The done flag keeps a further idle call from typing and clicking again. Capturing it by
      // reference is sound because DoModal returns before the flag goes out of scope.
      d.SetIdleHook([&] {
        if (done) return;
        done = true;
        if (shown) *shown = d.Folder();
        d.UserType(CNewFolderDlg::kNameEdit, name);
        d.Click(zylar::fw::IDOK);
      });
      return d.DoModal();
    };
  }
  // Runs New Folder with name on folder (after meanwhile) and gives the text
  // of the one message it shows; the selection stays where it was.
  std::string NewFolderMessage(const std::string& folder, const std::string& name,
                               zylar::fw::TextTable texts = zylar::fw::TextTable::Main,
                               const std::function<void()>& meanwhile = {}) {
    // Lets the count below cover this run alone when one test calls the helper several times.
    messages.Clear();
    CSelectFolderDlg d(nullptr, folder, texts);
    EXPECT_TRUE(d.Create());
    // Runs after Create, when the folder is already selected, so a test can remove it between the
    // selection and the click on New Folder.
    if (meanwhile) meanwhile();
    d.SetNewFolderRunner(TypeName(name));
    d.Click(CSelectFolderDlg::kNewFolder);
    EXPECT_EQ(Selected(d), folder);
    d.DestroyWindow();
    // Leaves before Last() is read when there may be no message. The empty text returned also
    // fails the caller's comparison.
    if (messages.Count() != 1) {
      ADD_FAILURE() << messages.Count() << " messages";
      return {};
    }
    EXPECT_EQ(messages.Last().style, reg::MB_OK);
    EXPECT_EQ(messages.Last().owner, &d);
    return messages.Last().text;
  }
  // Reads the tree item and not the combo's text, because the two can differ: for a link the item
  // keeps the link's path while the combo shows the target.
  static std::string Selected(const CSelectFolderDlg& d) {
    return CShellFolderTree::GetItemPath(d.Tree()->SelectedItem());
  }

  // The declaration order matters: sinks is built from messages and beeps, so it must come after
  // them, and it is then destroyed before them.
  reg::ScopedTestRegistry registry;
  TempTree tmp;
  reg::RecordingMessageSink messages;
  reg::RecordingBeepSink beeps;
  reg::ScopedSinks sinks;
};

// The expected values are written as margins from the window's edges. At 267 x 348 the tree is 249
// x 267 and OK stands at 267 - 163 = 104, 348 - 33 = 315. At 500 x 600 the tree grows to 482 x
// 519, the combo widens, and the buttons keep their size of margin to the edges they follow.
TEST_F(SelectFolder, TheTemplateLaysOutTheControlsAndResizingFollowsIt) {
  CSelectFolderDlg d(nullptr, F("data"));
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.windowTitle(), "Select Folder");
  EXPECT_EQ(d.size(), QSize(267, 348));
  // This is 265 x 200, the same lower limit that a stored size is raised to in the placement test.
  EXPECT_EQ(d.minimumSize(), QSize(3 * 75 + 40, 200));
  EXPECT_EQ(d.GetDlgItem(CSelectFolderDlg::kTree)->geometry(), QRect(9, 39, 267 - 18, 348 - 42 - 39));
  EXPECT_EQ(d.GetDlgItem(zylar::fw::IDOK)->geometry(), QRect(104, 315, 75, 23));
  d.resize(500, 600);
  // Lets pending resize and layout events be handled before the geometry is read.
  QCoreApplication::processEvents();
  EXPECT_EQ(d.GetDlgItem(CSelectFolderDlg::kTree)->geometry(), QRect(9, 39, 500 - 18, 600 - 42 - 39));
  EXPECT_EQ(d.GetDlgItem(CSelectFolderDlg::kHistoryCombo)->geometry().width(), 500 - 52 - 9);
  EXPECT_EQ(d.GetDlgItem(zylar::fw::IDOK)->pos(), QPoint(500 - 163, 600 - 33));
  EXPECT_EQ(d.GetDlgItem(zylar::fw::IDCANCEL)->pos(), QPoint(500 - 82, 600 - 33));
  EXPECT_EQ(d.GetDlgItem(CSelectFolderDlg::kRefresh)->pos(), QPoint(9, 600 - 33));
  d.DestroyWindow();
}

// The start folder is given with a trailing slash. The tree and the combo show it without one,
// while GetPath still returns the text as it was passed in.
TEST_F(SelectFolder, TheStartFolderIsSelectedAndShown) {
  CSelectFolderDlg d(nullptr, F("data/images/"));
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(Selected(d), F("data/images"));
  EXPECT_EQ(d.GetDlgItemText(CSelectFolderDlg::kHistoryCombo), F("data/images"));
  EXPECT_TRUE(d.IsDlgItemEnabled(zylar::fw::IDOK));
  EXPECT_EQ(d.GetPath(), F("data/images/"));
  // The tree was filled with hidden folders.
  EXPECT_NE(Child(d.Tree()->SelectedItem()->parent()->parent(), ".hidden"), nullptr);
  d.DestroyWindow();
}

// CheckPath keeps the text in the path member with one trailing slash taken off, except for the
// root. So "data/" becomes "data", "data//" becomes "data/", and "/" stays. A file, a missing path
// and an empty text are refused, but the member is still set.
TEST_F(SelectFolder, CheckPathEnablesOkForFoldersOnly) {
  tmp.File("fixed/file.txt");
  CSelectFolderDlg d(nullptr, std::string());
  ASSERT_TRUE(d.Create());
  struct Case {
    std::string text;
    std::string member;
    bool valid;
  } cases[] = {
      {F("data/"), F("data"), true},   {F("data"), F("data"), true},       {"/", "/", true},
      {F("missing"), F("missing"), false}, {F("file.txt"), F("file.txt"), false}, {"", "", false},
      {F("data//"), F("data/"), true},
  };
  // All cases run on one dialog, so the last one also shows that OK comes back on after refused
  // paths.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(d.CheckPath(c.text), c.valid);
    EXPECT_EQ(d.PathMember(), c.member);
    EXPECT_EQ(d.IsDlgItemEnabled(zylar::fw::IDOK), c.valid);
  }
  d.DestroyWindow();
}

// Unlike CheckPath, Go reduces every doubled slash: "fixed//data//images" becomes
// "fixed/data/images". Afterwards the combo and GetPath carry a trailing slash, while the tree
// item's path has none.
TEST_F(SelectFolder, GoReducesDoubledSlashesAndSelectsTheFolder) {
  CSelectFolderDlg d(nullptr, std::string());
  ASSERT_TRUE(d.Create());
  const std::string typed = tmp.Path("fixed") + "//data//images";
  d.UserType(CSelectFolderDlg::kHistoryCombo, typed);
  d.Click(CSelectFolderDlg::kGo);
  EXPECT_EQ(Selected(d), F("data/images"));
  EXPECT_EQ(d.GetDlgItemText(CSelectFolderDlg::kHistoryCombo), F("data/images/"));
  EXPECT_EQ(d.GetPath(), F("data/images/"));
  d.DestroyWindow();
}

// Go finds no item for the typed path and clears the selection. OK then returns the typed text
// with a slash added, not the start folder, and the folder need not exist.
TEST_F(SelectFolder, ATypedFolderThatDoesNotExistComesBackAsTyped) {
  CSelectFolderDlg d(nullptr, F("data"));
  bool done = false;
  d.SetIdleHook([&] {
    if (done) return;
    done = true;
    d.UserType(CSelectFolderDlg::kHistoryCombo, F("data/new one"));
    d.Click(CSelectFolderDlg::kGo);
    EXPECT_EQ(d.Tree()->SelectedItem(), nullptr);
    d.Click(zylar::fw::IDOK);
  });
  EXPECT_EQ(d.DoModal(), zylar::fw::IDOK);
  EXPECT_EQ(d.GetPath(), F("data/new one/"));
}

// The selection is changed in the tree alone, so the result must come from there. GetPath is read
// after the window has ended, which it has to survive.
TEST_F(SelectFolder, OkGivesTheSelectedFolderWithATrailingSlash) {
  CSelectFolderDlg d(nullptr, F("data"));
  bool done = false;
  d.SetIdleHook([&] {
    if (done) return;
    done = true;
    d.Tree()->SelectPath(F("other/sub"));
    d.Click(zylar::fw::IDOK);
  });
  EXPECT_EQ(d.DoModal(), zylar::fw::IDOK);
  EXPECT_EQ(d.GetPath(), F("other/sub/"));
  // The window's end emptied the tree.
  EXPECT_EQ(d.Tree()->topLevelItemCount(), 0);
}

TEST_F(SelectFolder, ALinkShowsItsTarget) {
  // The target is relative to the folder that holds the link, so it resolves to data/images under
  // fixed. The link is made before the dialog fills its tree.
  std::filesystem::create_directory_symlink("data/images", F("pictures"));
  CSelectFolderDlg d(nullptr, std::string());
  ASSERT_TRUE(d.Create());
  d.Tree()->SelectPath(F("pictures"));
  EXPECT_EQ(Selected(d), F("pictures"));
  EXPECT_EQ(d.GetDlgItemText(CSelectFolderDlg::kHistoryCombo), F("data/images"));
  EXPECT_TRUE(d.IsDlgItemEnabled(zylar::fw::IDOK));
  d.DestroyWindow();
}

TEST_F(SelectFolder, RefreshRefillsTheExpandedFoldersRestoresTheSelectionAndHidesHiddenFolders) {
  tmp.Make("fixed/third/x");
  CSelectFolderDlg d(nullptr, F("data/images"));
  ASSERT_TRUE(d.Create());
  CShellFolderTree* tree = d.Tree();
  QTreeWidgetItem* fixed = test::TopLevel(tree, "Fixed");
  // Expanding fills the item from disk. The folders added below come later, so they can only
  // appear if Refresh reads the disk again.
  ASSERT_TRUE(tree->ExpandItem(Child(fixed, "other")));
  // Expanded once and collapsed again: filled again, not opened.
  ASSERT_TRUE(tree->ExpandItem(Child(fixed, "third")));
  Child(fixed, "third")->setExpanded(false);
  ASSERT_NE(Child(fixed, ".hidden"), nullptr);
  tmp.Make("fixed/other/added");
  tmp.Make("fixed/data/added");

  d.Click(CSelectFolderDlg::kRefresh);
  // Looked up again because Refresh refills the tree, and the items held from before must not be
  // used afterwards.
  fixed = test::TopLevel(tree, "Fixed");
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(Child(fixed, ".hidden"), nullptr);
  EXPECT_EQ(Selected(d), F("data/images"));
  EXPECT_EQ(test::ChildTexts(Child(fixed, "other")), (std::vector<std::string>{"added", "sub"}));
  EXPECT_EQ(test::ChildTexts(Child(fixed, "data")), (std::vector<std::string>{"added", "darks", "images"}));
  EXPECT_TRUE(Child(fixed, "data")->isExpanded());
  EXPECT_TRUE(Child(fixed, "other")->isExpanded());
  // Having been filled and being open are separate states: the child x is there although the item
  // stays collapsed.
  EXPECT_EQ(test::ChildTexts(Child(fixed, "third")), std::vector<std::string>{"x"});
  EXPECT_FALSE(Child(fixed, "third")->isExpanded());
  d.DestroyWindow();
}

TEST_F(SelectFolder, NewFolderIsMadeAndSelected) {
  CSelectFolderDlg d(nullptr, F("data"));
  ASSERT_TRUE(d.Create());
  std::string shown;
  // The runner is handed a dialog for the selected folder, whose Folder() ends in a slash, here
  // "data/".
  d.SetNewFolderRunner(TypeName("flats 2", &shown));
  d.Click(CSelectFolderDlg::kNewFolder);
  EXPECT_EQ(shown, F("data/"));
  EXPECT_TRUE(std::filesystem::is_directory(F("data/flats 2")));
  EXPECT_EQ(Selected(d), F("data/flats 2"));
  EXPECT_EQ(messages.Count(), 0u);

  // In a folder without subfolders (no button): its parent is filled again.
  d.Tree()->SelectPath(F("data/darks"));
  // The typed name is fixed inside the runner, so a second name needs a second runner.
  d.SetNewFolderRunner(TypeName("bias"));
  d.Click(CSelectFolderDlg::kNewFolder);
  EXPECT_EQ(Selected(d), F("data/darks/bias"));
  d.DestroyWindow();
}

// An empty name and ".." lead to data itself and to its parent, which both exist, so they get the
// same message as "images". A name with a slash is refused as an invalid argument, which keeps
// "../escape" from leaving the folder. The 300-character name exceeds the usual limit of 255 bytes
// for one file name.
TEST_F(SelectFolder, NewFolderErrors) {
  const std::string longName(300, 'n');
  struct Case {
    std::string name;
    std::string message;
  } cases[] = {
      {"images", "Subfolder \"images\" already exists within this folder"},
      {"", "Subfolder \"\" already exists within this folder"},
      {"..", "Subfolder \"..\" already exists within this folder"},
      {"a/b", "Cannot create \"" + F("data/a/b") + "\":\nInvalid argument"},
      {"../escape", "Cannot create \"" + F("data/../escape") + "\":\nInvalid argument"},
      {longName, "Cannot create \"" + F("data/" + longName) + "\":\nFile name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NewFolderMessage(F("data"), c.name), c.message);
  }
  // The message alone would not prove that nothing was made. The first path is where "../escape"
  // would land, the second is the first part of "a/b".
  EXPECT_FALSE(std::filesystem::exists(F("escape")));
  EXPECT_FALSE(std::filesystem::exists(F("data/a")));
}

TEST_F(SelectFolder, NewFolderInAFolderThatWentAwayGivesTheSystemsReason) {
  tmp.Make("fixed/gone");
  // The folder is removed after it was selected, so the error comes from creating "x", not from
  // the selection. This run also uses the Camera text table, and the message has the same form as
  // with Main.
  EXPECT_EQ(NewFolderMessage(F("gone"), "x", zylar::fw::TextTable::Camera, [this] { std::filesystem::remove(F("gone")); }),
            "Cannot create \"" + F("gone/x") + "\":\nNo such file or directory");
}

TEST_F(SelectFolder, NewFolderInAReadOnlyFolder) {
  tmp.Make("fixed/locked");
  LockedFolder locked(F("locked"));
  if (locked.error == 0) GTEST_SKIP() << "root here, and this file system has no immutable flag to lock a folder";
  // The reason depends on how the folder could be locked, so the expected text is built from the
  // error number the lock reports, not from a fixed string.
  EXPECT_EQ(NewFolderMessage(F("locked"), "x"),
            "Cannot create \"" + F("locked/x") + "\":\n" + ::strerrordesc_np(locked.error));
}

// Without a start folder nothing is selected, so the click must not even open the New Folder
// dialog; the runner counts its calls to show it.
TEST_F(SelectFolder, NewFolderNeedsASelection) {
  CSelectFolderDlg d(nullptr, std::string());
  ASSERT_TRUE(d.Create());
  int runs = 0;
  d.SetNewFolderRunner([&](CNewFolderDlg&) { return ++runs, zylar::fw::IDOK; });
  d.Click(CSelectFolderDlg::kNewFolder);
  EXPECT_EQ(runs, 0);
  d.DestroyWindow();
}

// The screen is 1920 x 1080; the window stands at 33,44 before its placement.
TEST_F(SelectFolder, PlacementIsReadWithItsClamps) {
  zylar::fw::SetSystemMetricsProvider([](int index) {
    return index == zylar::fw::SM_CXSCREEN ? 1920 : index == zylar::fw::SM_CYSCREEN ? 1080 : INT_MIN;
  });
  // A null entry leaves that value unstored. A position above the screen size less 100 moves to
  // the screen size less 200: 1821 becomes 1920 - 200 = 1720, while 1820 stays. Negative positions
  // become 0, and sizes are raised to at least 265 x 200. Parsing takes leading digits, so "12abc"
  // gives 12; a text without a number, one out of range or the overlong run of zeros is ignored,
  // leaving 33,44 or the template's 267 x 348.
  struct Case {
    const char* x;
    const char* y;
    const char* w;
    const char* h;
    QRect expected;
  } cases[] = {
      {"5000", "3000", "400", "300", QRect(1720, 880, 400, 300)},
      {"1821", "981", "400", "300", QRect(1720, 880, 400, 300)},
      {"1820", "980", "400", "300", QRect(1820, 980, 400, 300)},
      {"10", "20", "50", "60", QRect(10, 20, 265, 200)},
      {"-30", "-40", nullptr, nullptr, QRect(0, 0, 267, 348)},
      {"abc", "99999999999", "-5", "-7", QRect(33, 44, 265, 200)},
      {"12abc", " 34", "500x", "+400", QRect(12, 34, 500, 400)},
      {"", "0000000000000000000000000000000000012", nullptr, "-99999999999", QRect(33, 44, 267, 348)},
      {nullptr, nullptr, nullptr, nullptr, QRect(33, 44, 267, 348)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.x ? c.x : "-") + " " + (c.y ? c.y : "-"));
    // Values of the case before would otherwise remain and be read where this case stores none.
    reg::RegDeleteTree(reg::HKEY_CURRENT_USER, "Software\\Halvane");
    MakePlacementKey();
    const char* names[] = {"SetPathPosX", "SetPathPosY", "SetPathSizeW", "SetPathSizeH"};
    const char* values[] = {c.x, c.y, c.w, c.h};
    for (int i = 0; i < 4; ++i)
      if (values[i]) SetValue(CSelectFolderDlg::kPlacementKey, names[i], reg::REG_SZ, values[i], std::strlen(values[i]) + 1);
    CSelectFolderDlg d(nullptr, std::string());
    // Must come before Create, which reads the placement; an ignored value then shows up as 33 or
    // 44.
    d.move(33, 44);
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(QRect(d.pos(), d.size()), c.expected);
    d.DestroyWindow();
  }
}

// Each value is judged on its own: the DWORD 500 is passed over and x stays 33, while the text
// beside it still sets y to 77. Its size of 3 counts the final NUL.
TEST_F(SelectFolder, APlacementValueOfAnotherTypeIsIgnored) {
  MakePlacementKey();
  const std::uint32_t dword = 500;
  SetValue(CSelectFolderDlg::kPlacementKey, "SetPathPosX", reg::REG_DWORD, &dword, sizeof dword);
  SetValue(CSelectFolderDlg::kPlacementKey, "SetPathPosY", reg::REG_SZ, "77", 3);
  CSelectFolderDlg d(nullptr, std::string());
  d.move(33, 44);
  ASSERT_TRUE(d.Create());
  EXPECT_EQ(d.pos(), QPoint(33, 77));
  d.DestroyWindow();
}

// Ending a dialog without the key must not create it. With the key there, each number is stored as
// a decimal REG_SZ text whose bytes include the final NUL.
TEST_F(SelectFolder, PlacementIsStoredAsTextsOnlyWhenTheKeyExists) {
  {
    CSelectFolderDlg d(nullptr, F("data"));
    ASSERT_TRUE(d.Create());
    d.DestroyWindow();
  }
  EXPECT_FALSE(PlacementKeyExists());

  MakePlacementKey();
  CSelectFolderDlg d(nullptr, F("data"));
  d.move(120, 130);
  ASSERT_TRUE(d.Create());
  d.resize(400, 410);
  QCoreApplication::processEvents();
  d.DestroyWindow();
  const std::pair<const char*, const char*> expected[] = {
      {"SetPathPosX", "120"}, {"SetPathPosY", "130"}, {"SetPathSizeW", "400"}, {"SetPathSizeH", "410"}};
  for (const auto& [name, text] : expected) {
    const auto [type, bytes] = Value(CSelectFolderDlg::kPlacementKey, name);
    EXPECT_EQ(type, reg::REG_SZ) << name;
    EXPECT_EQ(bytes, std::string(text) + '\0') << name;
  }

  // Cancel stores it as well.
  CSelectFolderDlg cancelled(nullptr, F("data"));
  // No done flag is needed here, since repeating the move and the Cancel click changes nothing.
  // The move to 140 tells this dialog's value from the 120 stored before.
  cancelled.SetIdleHook([&] {
    cancelled.move(140, 150);
    cancelled.Click(zylar::fw::IDCANCEL);
  });
  EXPECT_EQ(cancelled.DoModal(), zylar::fw::IDCANCEL);
  EXPECT_EQ(Value(CSelectFolderDlg::kPlacementKey, "SetPathPosX").second, std::string("140") + '\0');
}

// The folder enters the stored history when the window ends, even without a click on OK. The
// second dialog therefore lists only data while it shows other, and other goes to the front once
// it ends.
TEST_F(SelectFolder, TheHistoryRemembersChosenFolders) {
  {
    CSelectFolderDlg d(nullptr, F("data"));
    ASSERT_TRUE(d.Create());
    d.DestroyWindow();
  }
  {
    CSelectFolderDlg d(nullptr, F("other"));
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(d.HistoryCombo()->History(), std::vector<std::string>{F("data")});
    EXPECT_EQ(d.GetDlgItemText(CSelectFolderDlg::kHistoryCombo), F("other"));
    d.DestroyWindow();
  }
  const auto [type, bytes] = Value(kHistoryKey, "Current Folder");
  EXPECT_EQ(type, CHistoryCombo::REG_MULTI_SZ);
  // Newest first, each entry closed by its own NUL and the list by one more.
  EXPECT_EQ(bytes, F("other") + '\0' + F("data") + '\0' + '\0');
}

// A wrong registry type gives an empty history, even if its bytes would make a good list. In the
// second case the invalid UTF-8 entry, the repeated "/a" and the empty entries are skipped, and
// "/b" is read although no NUL ends it. An entry of 5000 bytes is dropped without losing "/c"
// after it, but a value one byte over 1 MiB is dropped whole.
TEST_F(SelectFolder, ADamagedHistoryIsReadAsFarAsItIsSound) {
  struct Case {
    std::uint32_t type;
    std::string bytes;
    std::vector<std::string> history;
  } cases[] = {
      {reg::REG_SZ, std::string("/data\0", 6), {}},
      {CHistoryCombo::REG_MULTI_SZ, std::string("/a\0\xff\xfe\0/a\0\0\0/b", 13), {"/a", "/b"}},
      {CHistoryCombo::REG_MULTI_SZ, std::string(), {}},
      {CHistoryCombo::REG_MULTI_SZ, std::string(5000, 'x') + '\0' + "/c" + '\0', {"/c"}},
      {CHistoryCombo::REG_MULTI_SZ, std::string(1024 * 1024 + 1, 'x'), {}},
      {reg::REG_BINARY, std::string("/d\0\0", 4), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 20));
    // Stored again for each case, because the dialog of the case before wrote its own history over
    // the value when it ended.
    SetValue(kHistoryKey, "Current Folder", c.type, c.bytes.data(), c.bytes.size());
    CSelectFolderDlg d(nullptr, F("data"));
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(d.HistoryCombo()->History(), c.history);
    EXPECT_EQ(d.GetDlgItemText(CSelectFolderDlg::kHistoryCombo), F("data"));
    d.DestroyWindow();
  }
  std::vector<std::string> many;
  // The count must be no less than kMaxHistory, or the end iterator used below would lie past the
  // end of the vector.
  for (int i = 0; i < 15; ++i) many.push_back("/f" + std::to_string(i));
  const std::vector<char> bytes = CHistoryCombo::EncodeHistory(many);
  EXPECT_EQ(CHistoryCombo::DecodeHistory(bytes),
            std::vector<std::string>(many.begin(), many.begin() + CHistoryCombo::kMaxHistory));
}

TEST_F(SelectFolder, TheNewFolderDialogShortensALongFolder) {
  const std::string deep = "/very long folder name number one/very long folder name number two/"
                           "very long folder name number three/last/";
  CNewFolderDlg d(deep);
  bool done = false;
  std::string shown;
  int room = 0, width = 0;
  // The label is measured while the dialog runs, when it has its real width and font. The text's
  // width is compared with that room after the dialog has ended.
  d.SetIdleHook([&] {
    if (done) return;
    done = true;
    shown = d.GetDlgItemText(CNewFolderDlg::kFolderDisplay);
    auto* label = d.Item<QLabel>(CNewFolderDlg::kFolderDisplay);
    room = label->width();
    width = QFontMetrics(label->font()).horizontalAdvance(label->text());
    d.UserType(CNewFolderDlg::kNameEdit, "lights");
    d.Click(zylar::fw::IDOK);
  });
  EXPECT_EQ(d.DoModal(), zylar::fw::IDOK);
  EXPECT_EQ(d.windowTitle(), "New Folder");
  // Searching backwards from position 0 can only match at the start, so this checks the prefix.
  // The front of the path is cut away and its last folder stays readable.
  EXPECT_EQ(shown.rfind(".../", 0), 0u) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 5), "last/");
  EXPECT_LE(width, room);
  // The shortening is for display only; the full path is still built from the whole folder.
  EXPECT_EQ(d.FullPath(), deep + "lights");

  CNewFolderDlg shortOne("/data");
  shortOne.SetIdleHook([&] { shortOne.Click(zylar::fw::IDCANCEL); });
  EXPECT_EQ(shortOne.DoModal(), zylar::fw::IDCANCEL);
  // A folder given without a trailing slash gets one, and a path that fits is shown uncut.
  EXPECT_EQ(shortOne.DisplayText(), "/data/");
  EXPECT_EQ(shortOne.Folder(), "/data/");
}

// Distinct colours in a picture: a blank grab has one or two.
int Colours(const QImage& image) {
  // Samples every second pixel in both directions, which is a quarter of the picture and enough to
  // tell drawn controls from a blank one.
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2)
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  return static_cast<int>(colours.size());
}

TEST_F(SelectFolder, Pictures) {
  CSelectFolderDlg d(nullptr, F("data/images"));
  ASSERT_TRUE(d.Create());
  const QImage picture = d.grab().toImage();
  EXPECT_EQ(picture.size(), d.size());
  EXPECT_GT(Colours(picture), 8);
  // Saved outside the temporary tree, so that the picture can be looked at after the run.
  EXPECT_TRUE(picture.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/select-folder-dialog.png")));
  d.DestroyWindow();

  CNewFolderDlg n(F("data/images"));
  QImage newFolder;
  n.SetIdleHook([&] {
    // Keeps the first grab if the hook is called more than once.
    if (newFolder.isNull()) newFolder = n.grab().toImage();
    n.Click(zylar::fw::IDCANCEL);
  });
  n.DoModal();
  // A null image has size 0 x 0, so this also fails if the hook never took a picture.
  EXPECT_EQ(newFolder.size(), QSize(398, 94));
  EXPECT_GT(Colours(newFolder), 4);
  EXPECT_TRUE(newFolder.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/new-folder-dialog.png")));
}

}  // namespace
}  // namespace zylar::folders
