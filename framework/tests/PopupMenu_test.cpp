/*
 * Checks the two ways a list of menu entries is run: as a real QMenu built from the entries, and
 * through a scripted runner that answers from a list of texts. Both tests use kEntries, and
 * callers get the chosen entry's id, or 0 for no choice.
 */
#include "framework/PopupMenu.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <memory>
#include <QWidget>

#include "TestSupport.h"

namespace zf = zylar::fw;

namespace {
// The entry with id 0 and no text becomes the separator, and the last one is disabled.
const std::vector<zf::PopupMenuEntry> kEntries = {
    {5000, "Output File...", true}, {0, "", true}, {5001, "Video Capture Filter...", true},
    {5002, "Video Capture Pin...", false}};

}  // namespace

TEST(PopupMenu, TheQtMenuHoldsTheEntriesWithTheirIds) {
  zf::test::App();
  QWidget owner;
  // The menu has a Qt parent and a unique_ptr. Declared after the owner, it is deleted first and
  // so leaves the owner's child list before the owner goes.
  const std::unique_ptr<QMenu> menu(zf::QtPopupMenuRunner::BuildMenu(kEntries, &owner));
  EXPECT_EQ(menu->parentWidget(), &owner);
  QStringList seen;
  QList<int> ids;
  for (QAction* a : menu->actions()) {
    seen.push_back(a->isSeparator() ? "-" : a->text() + (a->isEnabled() ? "" : " (off)"));
    ids.push_back(a->data().toInt());
  }
  EXPECT_EQ(seen, (QStringList{"Output File...", "-", "Video Capture Filter...", "Video Capture Pin... (off)"}));
  EXPECT_EQ(ids, (QList<int>{5000, 0, 5001, 5002}));
}

TEST(PopupMenu, TheScriptedRunnerPicksByTextAndTheInjectedOneIsUsed) {
  zf::ScriptedPopupMenuRunner scripted;
  // Each Track call uses up one pick, so the fourth finds none and returns 0 as for a cancelled
  // menu.
  scripted.picks = {"Output File...", "Video Capture Pin...", "No Such Entry"};
  zf::SetPopupMenuRunner(&scripted);
  zf::PopupMenuRunner& runner = zf::CurrentPopupMenuRunner();
  EXPECT_EQ(runner.Track(kEntries, nullptr, QPoint(3, 4)), 5000);
  EXPECT_EQ(runner.Track(kEntries, nullptr, QPoint(3, 4)), 0);  // disabled
  EXPECT_EQ(runner.Track(kEntries, nullptr, QPoint(3, 4)), 0);
  EXPECT_EQ(runner.Track(kEntries, nullptr, QPoint(3, 4)), 0);  // no picks left
  ASSERT_EQ(scripted.shown.size(), 4u);
  EXPECT_EQ(scripted.shown[0].globalPos, QPoint(3, 4));
  EXPECT_EQ(scripted.shown[0].entries.size(), 4u);
  // The scripted runner is a local object, so it must be taken out before the test returns.
  // Passing null brings the Qt runner back.
  zf::SetPopupMenuRunner(nullptr);
  EXPECT_NE(dynamic_cast<zf::QtPopupMenuRunner*>(&zf::CurrentPopupMenuRunner()), nullptr);
}
