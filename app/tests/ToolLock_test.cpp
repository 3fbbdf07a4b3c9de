/*
 * Checks a lock that a window can take on the main frame: while it is held, commands are disabled
 * and, depending on the lock type, document frames too. The first test works on a bare ToolLock
 * stack; the others go through CMainFrame, with LockFixture opening three fake documents a, b and
 * c. They compare the enabled flags of frames and buttons and the recorded beeps around each lock
 * and unlock. Holders stack up, and the newest one decides what is enabled.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QToolBar>

#include "AppTestSupport.h"
#include "app/AppIds.h"
#include "app/ToolLock.h"

namespace {

using namespace apptest;
namespace cmd = zylar::app::cmd;

const int kWarning = static_cast<int>(zp::MB_ICONWARNING);

// Which toolbar buttons are usable (by command id).
std::vector<int> UsableButtons(CMainFrame& frame) {
  // The enabled flags are read after this update, so that they show the lock as it is now.
  frame.UpdateToolbarButtons();
  std::vector<int> ids;
  for (int id : frame.ToolbarButtons())
    if (id && frame.ToolbarAction(id)->isEnabled()) ids.push_back(id);
  return ids;
}

// Element i belongs to docs[i], so {false, true, false} means that b alone is enabled.
std::vector<bool> FramesEnabled(const std::vector<FakeDoc*>& docs) {
  std::vector<bool> out;
  for (FakeDoc* d : docs) out.push_back(FrameOf(d)->isEnabled());
  return out;
}

struct LockFixture : AppFixture {
  CMainFrame* frame = nullptr;
  std::vector<FakeDoc*> docs;
  LockFixture() {
    frame = &Start();
    for (const char* p : {"/d/a.fit", "/d/b.fit", "/d/c.fit"}) docs.push_back(OpenFake(p));
    Pump();
  }
};

TEST(ToolLock, TheStackHoldsThreeAndOnlyTheNewestUnlocks) {
  // Qt needs an application object before the first QWidget is made, so App() comes before the
  // widgets.
  App();
  ToolLock lock;
  QWidget a, b, c, d;
  EXPECT_FALSE(lock.IsLocked());
  EXPECT_TRUE(lock.Push(&a, 0));
  EXPECT_TRUE(lock.Push(&b, 1));
  EXPECT_TRUE(lock.Push(&c, 2));
  // Three entries fill the stack. Type 0 was good enough for a, so d is refused for lack of room.
  EXPECT_FALSE(lock.Push(&d, 0));
  EXPECT_FALSE(lock.Push(nullptr, 0));
  // Index 0 is the newest entry: c, pushed last, is Holder(0), and a, pushed first with type 0, is
  // at index 2.
  EXPECT_EQ(lock.Holder(0), &c);
  EXPECT_EQ(lock.Type(2), 0);
  EXPECT_FALSE(lock.Pop(&b));
  EXPECT_EQ(lock.Depth(), 3);
  EXPECT_TRUE(lock.Pop(&c));
  EXPECT_EQ(lock.Holder(0), &b);
  EXPECT_EQ(lock.Type(0), 1);
  // Two entries are left, so index 2 lies past the end and gives -1, which no pushed type used.
  EXPECT_EQ(lock.Type(2), -1);
}

// The Batch Process dialog (type 0) opens its file dialog (type 1): two
// entries; closing the file dialog applies the batch dialog's lock again;
// closing that unlocks everything.
TEST(ToolLock, BatchWithItsFileDialogNested) {
  LockFixture f;
  QWidget batch, fileDialog;
  // Taken before the first lock, as the state that the last unlock must bring back.
  const std::vector<int> all = UsableButtons(*f.frame);
  f.frame->LockToolsByWindow(&batch, ToolLock::kAllViewsDisabled);
  EXPECT_TRUE(f.frame->IsToolLocked());
  EXPECT_TRUE(IsToolLocked());
  EXPECT_EQ(UsableButtons(*f.frame), std::vector<int>{cmd::kHelpFinder});
  EXPECT_EQ(FramesEnabled(f.docs), (std::vector<bool>{false, false, false}));
  // b becomes the active view before the type 1 lock, which makes it the target that stays
  // enabled.
  f.app->MainFrame()->SetActiveViewNow(ViewOf(f.docs[1]));
  f.frame->LockToolsByWindow(&fileDialog, ToolLock::kTargetViewEnabled);
  EXPECT_EQ(f.frame->GetToolLock().Depth(), 2);
  EXPECT_EQ(FramesEnabled(f.docs), (std::vector<bool>{false, true, false}));
  f.frame->UnlockToolsByWindow(&fileDialog);
  EXPECT_EQ(f.frame->GetToolLock().Holder(0), &batch);
  EXPECT_EQ(FramesEnabled(f.docs), (std::vector<bool>{false, false, false}));
  EXPECT_EQ(UsableButtons(*f.frame), std::vector<int>{cmd::kHelpFinder});
  f.frame->UnlockToolsByWindow(&batch);
  EXPECT_FALSE(f.frame->IsToolLocked());
  EXPECT_EQ(FramesEnabled(f.docs), (std::vector<bool>{true, true, true}));
  EXPECT_EQ(UsableButtons(*f.frame), all);
  EXPECT_TRUE(f.beeps.Beeps().empty());
  // The application's file commands wait for the lock to end.
  f.frame->LockToolsByWindow(&batch, ToolLock::kViewsEnabled);
  for (int id : {cmd::kNew, cmd::kOpen}) {
    zf::CmdUI ui(id);
    f.frame->Router().Update(ui);
    EXPECT_FALSE(ui.Enabled()) << id;
  }
  EXPECT_EQ(FramesEnabled(f.docs), (std::vector<bool>{true, true, true}));
}

TEST(ToolLock, AFourthHolderAndAWrongUnlockerBeep) {
  LockFixture f;
  QWidget h[4];
  for (int i = 0; i < 3; ++i) f.frame->LockToolsByWindow(&h[i], 2);
  EXPECT_TRUE(f.beeps.Beeps().empty());
  f.frame->LockToolsByWindow(&h[3], 2);
  // The refused fourth holder beeps once and leaves h[2] as the newest.
  EXPECT_EQ(f.beeps.Beeps(), std::vector<int>{kWarning});
  EXPECT_EQ(f.frame->GetToolLock().Holder(0), &h[2]);
  f.beeps.Clear();
  // h[1] is in the stack but not the newest, and h[3] never got in; each unlock beeps and the
  // depth stays 3.
  f.frame->UnlockToolsByWindow(&h[1]);
  f.frame->UnlockToolsByWindow(&h[3]);
  EXPECT_EQ(f.beeps.Beeps(), (std::vector<int>{kWarning, kWarning}));
  EXPECT_EQ(f.frame->GetToolLock().Depth(), 3);
  EXPECT_EQ(f.frame->GetToolLock().Holder(1), &h[1]);
}

TEST(ToolLock, TypeOneLeavesTheTargetWindowUsableAndOthersRefuseActivation) {
  LockFixture f;
  QMdiArea* area = f.frame->MdiArea();
  area->setActiveSubWindow(FrameOf(f.docs[0]));
  f.frame->SetActiveViewNow(ViewOf(f.docs[0]));
  QWidget dialog;
  f.frame->LockToolsByWindow(&dialog, ToolLock::kTargetViewEnabled);
  EXPECT_EQ(FramesEnabled(f.docs), (std::vector<bool>{true, false, false}));
  // A click, the tabs and the next-window keys all leave the target active.
  area->setActiveSubWindow(FrameOf(f.docs[2]));
  Pump();
  EXPECT_EQ(area->activeSubWindow(), FrameOf(f.docs[0]));
  f.frame->TabBar()->setCurrentIndex(f.frame->TabBar()->IndexOf(FrameOf(f.docs[1])));
  Pump();
  EXPECT_EQ(area->activeSubWindow(), FrameOf(f.docs[0]));
  EXPECT_EQ(f.frame->TabBar()->currentIndex(), f.frame->TabBar()->IndexOf(FrameOf(f.docs[0])));
  f.frame->ExecuteCommand(cmd::kNextWindow);
  f.frame->ExecuteCommand(cmd::kPreviousWindow);
  EXPECT_EQ(area->activeSubWindow(), FrameOf(f.docs[0]));
  f.frame->UnlockToolsByWindow(&dialog);
  // The command that left the target active under the lock now moves from a to b, so the refusals
  // came from the lock.
  f.frame->ExecuteCommand(cmd::kPreviousWindow);
  EXPECT_EQ(area->activeSubWindow(), FrameOf(f.docs[1]));
}

TEST(ToolLock, CloseBeepsWhileLockedAndOwnedDialogsStayUsable) {
  LockFixture f;
  QDialog owned(f.frame);
  owned.show();
  QWidget holder;
  f.frame->LockToolsByWindow(&holder, ToolLock::kAllViewsDisabled);
  EXPECT_TRUE(f.frame->isEnabled());
  EXPECT_TRUE(owned.isEnabled());
  EXPECT_FALSE(f.frame->close());
  EXPECT_TRUE(f.frame->isVisible());
  EXPECT_EQ(f.beeps.Beeps(), std::vector<int>{-2});
  EXPECT_EQ(f.app->GetDocTemplate()->Documents().size(), 3u);
  // While the images are offered for saving at close, the frame is disabled
  // but the box and the dialogs it owns are not.
  f.frame->UnlockToolsByWindow(&holder);
  // A modified document makes close() ask about saving; Probe answers IDCANCEL, so the frame stays
  // open.
  f.docs[0]->SetModifiedFlag(true);
  // Both start as the opposite of what is expected, so the test also fails if the box is never
  // shown.
  bool frameEnabled = true, ownedEnabled = false;
  // A local struct cannot use the test's local variables, hence the pointers set below.
  struct Probe : zp::MessageSink {
    QWidget* frame;
    QWidget* owned;
    bool* frameEnabled;
    bool* ownedEnabled;
    int Show(const zp::MessageBoxRequest&) override {
      *frameEnabled = frame->isEnabled();
      *ownedEnabled = owned->isEnabled();
      return zp::IDCANCEL;
    }
  } probe;
  probe.frame = f.frame;
  probe.owned = &owned;
  probe.frameEnabled = &frameEnabled;
  probe.ownedEnabled = &ownedEnabled;
  zp::ScopedSinks sinks(probe, f.beeps);
  EXPECT_FALSE(f.frame->close());
  EXPECT_FALSE(frameEnabled);
  EXPECT_TRUE(ownedEnabled);
  EXPECT_TRUE(f.frame->isEnabled());
}

// A holder destroyed without unlocking is dropped from the stack: the
// program is never left locked by a dialog that is gone.
TEST(ToolLock, AHolderThatDiesUnlocks) {
  LockFixture f;
  QWidget outer;
  // Made on the heap so that it can be deleted while it still holds the lock.
  auto* inner = new QWidget;
  f.frame->LockToolsByWindow(&outer, ToolLock::kViewsEnabled);
  f.frame->LockToolsByWindow(inner, ToolLock::kAllViewsDisabled);
  EXPECT_EQ(FramesEnabled(f.docs), (std::vector<bool>{false, false, false}));
  delete inner;
  EXPECT_EQ(f.frame->GetToolLock().Depth(), 1);
  EXPECT_EQ(f.frame->GetToolLock().Holder(0), &outer);
  // With inner gone, outer is the newest again and its kViewsEnabled type enables the frames
  // without any unlock call.
  EXPECT_EQ(FramesEnabled(f.docs), (std::vector<bool>{true, true, true}));
  f.frame->UnlockToolsByWindow(&outer);
  EXPECT_FALSE(f.frame->IsToolLocked());
  EXPECT_TRUE(f.beeps.Beeps().empty());
}

}  // namespace
