// The New Image dialog and the save confirmation, driven by their control
// ids, with a look at each.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPushButton>

#include "FileDialogTestSupport.h"
#include "filedlg/FileNewDlg.h"
#include "filedlg/SaveConfirmationDlg.h"

namespace filedlgtest {
namespace {

// Drives the New Image dialog and the save confirmation as modal dialogs: a Script is attached to
// a dialog built on the stack, the dialog runs, and what the steps noted is checked afterwards.
// Input goes in through the dialog's public fields before it runs, and the answer comes back in
// the return value and the same fields. The confirmations share TheSaveAllState(), which carries
// the number of documents left and a "to all" answer from one dialog to the next.
class FileMenu : public ::testing::Test, public DialogsFixture {
 protected:
  void SetUp() override { StartWithDialogs(); }
  // A "to all" answer left behind would answer the next test's confirmation without showing it.
  void TearDown() override { TheSaveAllState() = SaveAllState{}; }
};

TEST_F(FileMenu, NewImageShowsTheSizeTakesTheLockAndGivesTheChoice) {
  CMainFrame& frame = *app->MainFrame();
  CDlgFileNew d(&frame);
  // Set before Run, which brings these values into the controls. After OK the same fields hold the
  // choice.
  d.width = 640;
  d.height = 480;
  d.colour = 0;
  std::string shownWidth, shownHeight;
  int lockType = -1, lower = 0, upper = 0;
  QImage shot;
  Script script(d, {[&] {
    shownWidth = d.GetDlgItemText(CDlgFileNew::kWidth);
    shownHeight = d.GetDlgItemText(CDlgFileNew::kHeight);
    lockType = frame.GetToolLock().Type(0);
    // The range comes from the spin control itself and is the one the refusal message of the next
    // test names.
    d.Item<zf::CUpDown>(CDlgFileNew::kWidthSpin)->GetRange32(&lower, &upper);
    shot = d.grab().toImage();
    d.UserType(CDlgFileNew::kWidth, "1024");
    // Turns the colour box from off to on, so colour goes from 0 to 1.
    d.Click(CDlgFileNew::kColour);
    d.Click(CDlgFileNew::kOk);
    return true;
  }});
  EXPECT_EQ(d.Run(), zf::IDOK);
  EXPECT_EQ(shownWidth, "640");
  EXPECT_EQ(shownHeight, "480");
  EXPECT_EQ(lockType, 0);
  EXPECT_EQ(lower, 16);
  EXPECT_EQ(upper, 32767);
  EXPECT_EQ(d.width, 1024);
  EXPECT_EQ(d.colour, 1);
  EXPECT_FALSE(IsToolLocked());
  EXPECT_GT(shot.width(), 100);
  EXPECT_TRUE(shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/new-image-dialog.png")));
}

TEST_F(FileMenu, NewImageRefusesSizesOutsideItsRangeAndClampsOnCancel) {
  CDlgFileNew d(app->MainFrame());
  d.width = 5;  // as a stored value could be
  d.height = 256;
  Script script(d, {[&] {
    // Above the upper limit of 32767. OK answers with a message and the dialog stays, so the
    // Cancel after it still finds the dialog running.
    d.UserType(CDlgFileNew::kWidth, "40000");
    d.Click(CDlgFileNew::kOk);  // refused: the dialog stays
    d.Click(zf::IDCANCEL);
    return true;
  }});
  EXPECT_EQ(d.Run(), zf::IDCANCEL);
  ASSERT_EQ(messages.Count(), 1u);
  EXPECT_EQ(messages.Last().text, "Please enter an integer between 16 and 32767.");
  // The refused text was taken; the end brings it into the range.
  EXPECT_EQ(d.width, 32767);
  EXPECT_EQ(d.height, 256);
}

TEST_F(FileMenu, ALongNameWidensTheQuestionAndItsButtonsStayCentred) {
  // The second number is the count of documents left. Three enable the "to all" buttons, and the
  // No below brings it down to 2.
  TheSaveAllState() = SaveAllState{1, 3};
  CDlgFileSaveConfirmation d(app->MainFrame());
  d.documentName = "a rather long name of an image taken over a whole night of M 31 " + std::string(40, 'x') + ".fit";
  QImage shot;
  QRect label, yes, cancel;
  bool toAll = false;
  int width = 0;
  Script script(d, {[&] {
    shot = d.grab().toImage();
    label = d.GetDlgItem(CDlgFileSaveConfirmation::kLabel)->geometry();
    // The outer buttons are enough to check the centring. QRect::right() is the last pixel inside,
    // hence the width - 1 in the comparison.
    yes = d.GetDlgItem(CDlgFileSaveConfirmation::kYes)->geometry();
    cancel = d.GetDlgItem(CDlgFileSaveConfirmation::kCancel)->geometry();
    toAll = d.IsDlgItemEnabled(CDlgFileSaveConfirmation::kYesToAll);
    width = d.width();
    d.Click(CDlgFileSaveConfirmation::kNo);
    return true;
  }});
  // The result is the number of the answer: 7 is No, 6 is Yes and 2 is Cancel.
  EXPECT_EQ(d.DoModal(), 7);
  const QString text = static_cast<QLabel*>(d.GetDlgItem(CDlgFileSaveConfirmation::kLabel))->text();
  EXPECT_EQ(text.toStdString(), "Save changes to " + d.documentName + "?");
  // The whole label lies inside the dialog and is as wide as its text.
  EXPECT_GE(label.width(), QFontMetrics(d.GetDlgItem(CDlgFileSaveConfirmation::kLabel)->font()).horizontalAdvance(text));
  EXPECT_LE(label.right(), width);
  EXPECT_GT(width, 420);
  // Dialog units round to pixels one way or the other: a pixel either side.
  EXPECT_NEAR(yes.left(), width - 1 - cancel.right(), 1);
  EXPECT_TRUE(toAll);
  EXPECT_EQ(TheSaveAllState().remaining, 2);
  EXPECT_EQ(shot.width(), width);
  EXPECT_TRUE(shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/save-confirmation.png")));
}

TEST_F(FileMenu, OneDocumentLeftHasNoToAllAndYesToAllAnswersTheRest) {
  struct Case {
    int remaining;
    bool toAll;
  } cases[] = {{1, false}, {2, true}};
  for (const Case& c : cases) {
    TheSaveAllState() = SaveAllState{1, c.remaining};
    CDlgFileSaveConfirmation d(app->MainFrame());
    d.documentName = "m31.fit";
    // Starts as the opposite of what is expected, so a step that did not run fails the case.
    bool enabled = !c.toAll;
    Script script(d, {[&] {
      enabled = d.IsDlgItemEnabled(CDlgFileSaveConfirmation::kYesToAll) &&
                d.IsDlgItemEnabled(CDlgFileSaveConfirmation::kNoToAll);
      d.Click(CDlgFileSaveConfirmation::kCancel);
      return true;
    }});
    EXPECT_EQ(d.DoModal(), 2);
    EXPECT_EQ(enabled, c.toAll) << c.remaining;
  }
  // Yes to All: this one is saved, and the later ones are not asked.
  TheSaveAllState() = SaveAllState{1, 3};
  // Counts the dialogs that really ran their step.
  int shown = 0;
  {
    CDlgFileSaveConfirmation d(app->MainFrame());
    Script script(d, {[&] {
      ++shown;
      d.Click(CDlgFileSaveConfirmation::kYesToAll);
      return true;
    }});
    EXPECT_EQ(d.DoModal(), 6);
  }
  // These scripts would answer No, which is 7. The result 6 and the unchanged count show that the
  // stored answer was given without a dialog.
  for (int i = 0; i < 2; ++i) {
    CDlgFileSaveConfirmation d(app->MainFrame());
    Script script(d, {[&] {
      ++shown;
      d.Click(CDlgFileSaveConfirmation::kNo);
      return true;
    }});
    EXPECT_EQ(d.DoModal(), 6);
  }
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(TheSaveAllState().toAllAnswer, 6);
}

}  // namespace
}  // namespace filedlgtest
