// The Batch Process dialog's "Select Images..." through the Select Images
// dialog's picking form: the chosen open images become entries once each.

#include "combine/BatchImagePicker.h"

#include <gtest/gtest.h>

#include "AlignTestSupport.h"
#include "combine/DlgSubImageList.h"
#include "processing/DlgFileBatchConv.h"

namespace {

using namespace aligntest;

std::vector<std::string> Keys(CDlgFileBatchConv& d) {
  std::vector<std::string> keys;
  for (int i = 0; i < d.List()->count(); ++i) keys.push_back(d.List()->ItemAt(i)->key);
  return keys;
}

// Picks rows of the shown picking form from inside its loop, then OK.
void PickRows(std::vector<int> rows, bool* shown) {
  Later([] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (dynamic_cast<CDlgSubImageList*>(w) && w->isVisible()) return true;
    return false;
  }, [rows, shown] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = dynamic_cast<CDlgSubImageList*>(w);
      if (!d || !d->isVisible()) continue;
      *shown = d->PickMode && !d->SelectedBox()->isVisibleTo(d);
      d->AvailableBox()->clearSelection();
      for (int r : rows) d->AvailableBox()->item(r)->setSelected(true);
      d->Click(zylar::fw::IDOK);
    }
  });
}

TEST(BatchImagePicker, ChosenOpenImagesBecomeEntriesOnce) {
  AlignFixture f;
  CZylarDoc* c = f.Image("c.fit", 16, 16, [](int, int) { return 1.0f; });
  CZylarDoc* a = f.Image("a.fit", 16, 16, [](int, int) { return 2.0f; });
  combine::InstallBatchImagePicker();
  CDlgFileBatchConv d(f.frame);
  ASSERT_TRUE(d.Create());
  ASSERT_TRUE(d.IsDlgItemEnabled(CDlgFileBatchConv::kSelectImages));
  bool shown = false;
  PickRows({0, 1}, &shown);
  d.Click(CDlgFileBatchConv::kSelectImages);
  EXPECT_TRUE(shown);
  EXPECT_EQ(Keys(d), (std::vector<std::string>{" a.fit", " c.fit"}));
  EXPECT_EQ(d.List()->ItemAt(0)->image, a->image);
  EXPECT_EQ(d.List()->ItemAt(1)->image, c->image);
  // Chosen again: nothing new.
  PickRows({1}, &shown);
  d.Click(CDlgFileBatchConv::kSelectImages);
  EXPECT_EQ(Keys(d).size(), 2u);
  d.Click(zylar::fw::IDCANCEL);
  CDlgFileBatchConv::SetImagePicker(nullptr);
}

}  // namespace
