// The Select Images dialog in both forms, its auto-scrolling list box, and
// the sigma-clip settings window.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QFontMetrics>
#include <QLineEdit>
#include <QScrollBar>

#include "AlignTestSupport.h"
#include "combine/DlgSubImageList.h"
#include "combine/SigmaClipConfig.h"
#include "framework/UpDown.h"

namespace {

using namespace aligntest;
using L = CDlgSubImageList;
using S = CDlgUtilSigmaClipConfig;

// Runs a modal dialog with script acting from inside its loop; Cancel closes
// it afterwards if the script left it open.
template <typename Dialog>
int RunWith(Dialog& dialog, std::function<void(Dialog&)> script) {
  // The hook can run on each idle pass, so done is set before the script starts: an idle call made
  // while the script is still at work cannot start it again. The lambda is mutable because done
  // lives inside it.
  dialog.SetIdleHook([&dialog, script, done = false]() mutable {
    if (done || dialog.IsEnding()) return;
    done = true;
    script(dialog);
    if (!dialog.IsEnding()) dialog.Click(zf::IDCANCEL);
  });
  return dialog.DoModal();
}

std::vector<std::string> Texts(const QListWidget* list) {
  std::vector<std::string> out;
  for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
  return out;
}

// Clears first, so the given rows are the whole selection afterwards. Each row must exist, since
// item() returns null past the end and the result is dereferenced.
void Select(QListWidget* list, std::initializer_list<int> rows) {
  list->clearSelection();
  for (int r : rows) list->item(r)->setSelected(true);
}

// The images are made in the order c, a, B, as members are initialised in declaration order. The
// expected list a, B, c therefore matches neither that order nor plain byte order, where the
// capital B would come first; it takes a sort that ignores case.
struct ListFixture : AlignFixture {
  CZylarDoc* c = Image("c.fit", 4, 4, [](int, int) { return 1.0f; });
  CZylarDoc* a = Image("a.fit", 4, 4, [](int, int) { return 1.0f; });
  CZylarDoc* b = Image("B.fit", 4, 4, [](int, int) { return 1.0f; });
};

TEST(SelectImages, OkWaitsForTwoAndTheSameImageTwiceIsListedTwice) {
  ListFixture f;
  L dialog;
  std::vector<bool> okStates;
  const int result = RunWith<L>(dialog, [&](L& d) {
    EXPECT_EQ(d.windowTitle(), "Select Images");
    EXPECT_EQ(Texts(d.AvailableBox()), (std::vector<std::string>{"a.fit", "B.fit", "c.fit"}));
    okStates.push_back(d.IsDlgItemEnabled(zf::IDOK));
    // Row 1 is B.fit in the sorted list, not the second image made.
    Select(d.AvailableBox(), {1});
    d.Click(L::kAdd);
    okStates.push_back(d.IsDlgItemEnabled(zf::IDOK));
    // Add drops the selection in the available list, which is why the row is selected again before
    // the second Add.
    EXPECT_TRUE(d.AvailableBox()->selectedItems().isEmpty());
    Select(d.AvailableBox(), {1});
    d.Click(L::kAdd);
    okStates.push_back(d.IsDlgItemEnabled(zf::IDOK));
    EXPECT_EQ(Texts(d.SelectedBox()), (std::vector<std::string>{"B.fit", "B.fit"}));
    EXPECT_EQ(d.AvailableBox()->count(), 3);  // the available list keeps its items
    d.Click(zf::IDOK);
  });
  EXPECT_EQ(result, zf::IDOK);
  // The states are for zero, one and two entries. The second entry is a duplicate, and it counts
  // towards the two that OK waits for.
  EXPECT_EQ(okStates, (std::vector<bool>{false, false, true}));
  EXPECT_EQ(dialog.SelectedImages, (std::vector<ImageHandle>{f.b->image, f.b->image}));
}

TEST(SelectImages, RemovingKeepsTheSelectionsPlaceAndRemoveAllEmpties) {
  ListFixture f;
  L dialog;
  RunWith<L>(dialog, [&](L& d) {
    d.Click(L::kAddAll);
    EXPECT_EQ(d.SelectedImages, (std::vector<ImageHandle>{f.a->image, f.b->image, f.c->image}));
    Select(d.SelectedBox(), {1});
    d.Click(L::kRemove);
    EXPECT_EQ(Texts(d.SelectedBox()), (std::vector<std::string>{"a.fit", "c.fit"}));
    // With row 1 of a, B, c gone, c.fit slides up into row 1 and stays selected, so the next
    // Remove click needs no new selection.
    EXPECT_EQ(d.SelectedBox()->currentRow(), 1);  // the same place
    d.Click(L::kRemove);                          // the last one: the selection moves up
    EXPECT_EQ(d.SelectedBox()->currentRow(), 0);
    EXPECT_EQ(d.SelectedImages, (std::vector<ImageHandle>{f.a->image}));
    EXPECT_FALSE(d.IsDlgItemEnabled(zf::IDOK));
    d.Click(L::kAddAll);
    d.Click(L::kRemoveAll);
    EXPECT_EQ(d.SelectedBox()->count(), 0);
    EXPECT_TRUE(d.SelectedImages.empty());
    EXPECT_FALSE(d.IsDlgItemEnabled(zf::IDOK));
  });
}

TEST(SelectImages, ThePickingFormReturnsHandlesAndNamesOneToOne) {
  ListFixture f;
  L dialog;
  dialog.PickMode = true;
  // One picked image is enough here, whereas the form with two lists waits for two.
  dialog.MinimumCount = 1;
  // The rectangles are copied out while the window is open and compared after it closes.
  // geometry() is relative to the parent and rect() starts at the dialog's own origin, so they can
  // be compared directly.
  QRect window, ok, cancel, list;
  RunWith<L>(dialog, [&](L& d) {
    window = d.rect();
    ok = d.GetDlgItem(zf::IDOK)->geometry();
    cancel = d.GetDlgItem(zf::IDCANCEL)->geometry();
    list = d.AvailableBox()->geometry();
    EXPECT_FALSE(d.SelectedBox()->isVisibleTo(&d));
    EXPECT_FALSE(d.IsDlgItemEnabled(zf::IDOK));
    // In this form the selection itself is the answer: no Add click is needed, and OK follows the
    // selected rows.
    Select(d.AvailableBox(), {0, 2});
    EXPECT_TRUE(d.IsDlgItemEnabled(zf::IDOK));
    d.Click(zf::IDOK);
  });
  EXPECT_EQ(dialog.SelectedImages, (std::vector<ImageHandle>{f.a->image, f.c->image}));
  // After OK the names cover only the picked rows, in the same order as the handles, so index i
  // means the same image in both lists.
  EXPECT_EQ(dialog.AvailableNames, (std::vector<std::string>{"a.fit", "c.fit"}));
  // The cut-down window: the list, and OK and Cancel under its two edges.
  EXPECT_TRUE(window.contains(list));
  EXPECT_TRUE(window.contains(ok));
  EXPECT_TRUE(window.contains(cancel));
  EXPECT_EQ(ok.left(), list.left());
  EXPECT_EQ(cancel.right(), list.right());
  // QRect's bottom() is the last row inside the rectangle, so a greater top means that the two do
  // not share a pixel row.
  EXPECT_GT(ok.top(), list.bottom());
}

TEST(SelectImages, TheListScrollsToItsWidestName) {
  AlignFixture f;
  CListBoxAutoHScroll box;
  box.resize(80, 60);
  box.show();
  const std::string wide(60, 'W');
  EXPECT_EQ(box.AddString("short"), 0);
  // Inserting at 0 puts the wide string ahead of "short", so it is the entry that DeleteString(0)
  // takes out below.
  EXPECT_EQ(box.InsertString(0, wide), 0);
  const int wideWidth = QFontMetrics(box.font()).horizontalAdvance(QString::fromStdString(wide));
  EXPECT_EQ(box.WidestText, wideWidth);
  EXPECT_EQ(box.HorizontalExtent(), wideWidth);
  EXPECT_GT(box.horizontalScrollBar()->maximum(), 0);
  // DeleteString returns the number of entries left, here one of two, and -1 for an index that
  // does not exist.
  EXPECT_EQ(box.DeleteString(0), 1);
  // Removing the widest entry has to bring the width down to that of the remaining ones; a maximum
  // that only grows would leave the scroll range behind.
  EXPECT_EQ(box.WidestText, QFontMetrics(box.font()).horizontalAdvance("short"));
  EXPECT_EQ(box.horizontalScrollBar()->maximum(), 0);
  EXPECT_EQ(box.DeleteString(5), -1);
}

// ---------------------------------------------------------------------------
// Sigma-clip settings

std::string Stored(const char* name) { return zf::ReadProfileValue(zf::DialogValueName(378, name), "-"); }

TEST(SigmaWindow, DefaultsAndTheEnablingOfNone) {
  AlignFixture f;
  S dialog;
  RunWith<S>(dialog, [&](S& d) {
    EXPECT_EQ(d.windowTitle(), "Sigma Clipping Configuration");
    EXPECT_EQ(d.GetDlgItemText(S::kSigmaEdit), "0.5");
    EXPECT_EQ(d.GetCurSel(S::kNormalizationList), 2);
    EXPECT_EQ(d.GetDlgItemInt(S::kAreaEdit), 50);
    EXPECT_EQ(d.IsDlgButtonChecked(S::kIgnoreBlackCheck), zf::BST_CHECKED);
    EXPECT_EQ(d.IsDlgButtonChecked(S::kIgnorePixelsOverCheck), zf::BST_UNCHECKED);
    EXPECT_FALSE(d.IsDlgItemEnabled(S::kUpperLimitEdit));
    EXPECT_FALSE(d.GetDlgItem(S::kPassesEdit)->isVisibleTo(&d));
    // Each spin click moves the factor by 0.1, never below 0.
    d.Item<zf::CUpDown>(S::kSigmaSpin)->Step(1);
    EXPECT_EQ(d.GetDlgItemText(S::kSigmaEdit), "0.60");
    // Six steps take 0.60 to 0.00, and the two further ones must leave it there.
    for (int i = 0; i < 8; ++i) d.Item<zf::CUpDown>(S::kSigmaSpin)->Step(-1);
    EXPECT_EQ(d.GetDlgItemText(S::kSigmaEdit), "0.00");
    d.UserSelect(S::kNormalizationList, 0);
    for (int id : {S::kAreaEdit, S::kIgnorePixelsOverCheck, S::kUpperLimitEdit})
      EXPECT_FALSE(d.IsDlgItemEnabled(id)) << id;
    d.UserSelect(S::kNormalizationList, 1);
    EXPECT_TRUE(d.IsDlgItemEnabled(S::kAreaEdit));
    // The limit's field needs both a normalization other than None and this box checked; choosing
    // 1 alone does not enable it.
    d.Click(S::kIgnorePixelsOverCheck);
    EXPECT_TRUE(d.IsDlgItemEnabled(S::kUpperLimitEdit));
  });
}

TEST(SigmaWindow, OkWritesWhatItsRulesNameAndDeltaLevelComesBack) {
  AlignFixture f;
  // The seeded 30 and 777 differ from the defaults 50 and 0 and from the 90 typed below, so the
  // checks can tell an untouched value from a rewritten one.
  zf::WriteProfileValue(zf::DialogValueName(378, "NormalizationArea"), "30");
  zf::WriteProfileValue(zf::DialogValueName(378, "UpperLimit"), "777");
  {
    S dialog;
    RunWith<S>(dialog, [&](S& d) {
      d.UserSelect(S::kNormalizationList, 0);
      d.UserType(S::kAreaEdit, "90");
      d.Click(zf::IDOK);
    });
  }
  EXPECT_EQ(Stored("Normalization"), "0");
  EXPECT_EQ(Stored("NormalizationArea"), "30");  // None leaves the area and the limit alone
  EXPECT_EQ(Stored("UpperLimit"), "777");
  // "-" is the fallback Stored passes, so it shows that OK wrote no such value at all.
  EXPECT_EQ(Stored("IgnorePixelsOver"), "-");
  {
    S dialog;
    RunWith<S>(dialog, [&](S& d) {
      d.UserSelect(S::kNormalizationList, 2);
      d.Click(zf::IDOK);
    });
  }
  S again;
  // Checked before the window opens: the stored 2 is already read when the object is made.
  EXPECT_EQ(again.Normalization, 2);
  RunWith<S>(again, [&](S& d) { EXPECT_EQ(d.GetCurSel(S::kNormalizationList), 2); });
}

TEST(SigmaWindow, CancelAndARefusedSigmaChangeNothing) {
  AlignFixture f;
  S dialog;
  bool open = false;
  RunWith<S>(dialog, [&](S& d) {
    d.UserType(S::kSigmaEdit, "12");
    d.Click(zf::IDOK);
    // Noted inside the script, because by the time RunWith returns the window has been closed
    // either way.
    open = !d.IsEnding();
    EXPECT_FLOAT_EQ(d.Sigma, 0.5f);
    // These edits would be acceptable to OK, so what keeps them out of the members and the stored
    // values is Cancel alone.
    d.UserSelect(S::kNormalizationList, 0);
    d.Click(S::kIgnorePixelsOverCheck);
    d.UserType(S::kSigmaEdit, "3");
    d.Click(zf::IDCANCEL);
  });
  EXPECT_TRUE(open);
  EXPECT_NE(f.messages.Last().text.find("Please enter"), std::string::npos) << f.messages.Last().text;
  EXPECT_EQ(Stored("Sigma"), "-");
  EXPECT_EQ(Stored("Normalization"), "-");
  EXPECT_FLOAT_EQ(dialog.Sigma, 0.5f);
  EXPECT_EQ(dialog.Normalization, 2);
  EXPECT_EQ(dialog.IgnorePixelsOver, 0);
}

TEST(SigmaWindow, TheAlignDialogShowsItAsSigmaClipSettings) {
  AlignFixture f;
  CZylarDoc* a = f.Image("a.fit", 8, 8, [](int, int) { return 1.0f; });
  CZylarDoc* b = f.Image("b.fit", 8, 8, [](int, int) { return 1.0f; });
  zf::WriteProfileValue(zf::DialogValueName(285, "OutputMode"), "3");
  std::string title;
  // Neither 0 nor 1, so the check below also fails if the callback never ran.
  int passesEditable = -1;
  f.Combine(AlignFixture::Images({a, b}), 2, [&](CDlgProcAlign& d) {
    // Queued before the click that opens the settings window, so that it is already waiting when
    // the window becomes visible and can press its OK.
    Later([&d] { return d.SigmaConfig && d.SigmaConfig->isVisible(); }, [&] {
      title = d.SigmaConfig->windowTitle().toStdString();
      passesEditable = d.SigmaConfig->PassesEditable;
      d.SigmaConfig->Click(zf::IDOK);
    });
    d.Click(CDlgProcAlign::kSigmaSettings);
  });
  EXPECT_EQ(title, "Sigma Clip Settings");
  EXPECT_EQ(passesEditable, 0);
  // Sigma is stored with six decimals, unlike the "0.5" its field shows.
  EXPECT_EQ(Stored("Sigma"), "0.500000");
}

}  // namespace
