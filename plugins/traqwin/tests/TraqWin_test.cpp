/*
 * Drives the settings window both through its exported calls and through the dialog's own
 * controls, and checks that each side sees what the other did. The tests depend on their order,
 * since the first needs a process without a QApplication and the second calls App. Each opens its
 * own ScopedTestRegistry before it reads a value.
 */
#include "TraqWin.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <string>

#include "framework/Dialog.h"
#include "TestSupport.h"
#include "platform/TestRegistry.h"

namespace zp = zylar::platform;
using namespace zylar::fw;

namespace {

QApplication& App() { return zylar::fw::test::App(); }

// Searches Qt's top-level widgets, hidden ones included, by template id, because no export hands
// out the dialog; null when there is none.
CDialog* Window() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* d = qobject_cast<CDialog*>(w);
    if (d && d->TemplateId() == IDD_TRAQWIN) return d;
  }
  return nullptr;
}

}  // namespace

// Runs first, before any QApplication exists in the process.
TEST(TraqWin, WithoutAnApplicationCallsDoNothingAndGettersGiveTheDefaults) {
  zp::ScopedTestRegistry registry;
  vmr_settitle("x");
  vmr_disableclose();
  vmr_showconfigNOWAIT();
  vmr_hideconfig();
  EXPECT_EQ(vmr_getgain(), 8);
  EXPECT_EQ(vmr_getnoise(), 0);
  EXPECT_EQ(vmr_getsmoothen(), 0);
}

TEST(TraqWin, WindowKeepsItsValuesUnderItsProfileAndCannotBeClosed) {
  App();
  zp::ScopedTestRegistry registry;
  EXPECT_EQ(vmr_getgain(), 8);
  vmr_settitle("Quorvant Vistrel AutoGuider");
  vmr_disableclose();
  vmr_showconfigNOWAIT();
  CDialog* d = Window();
  ASSERT_NE(d, nullptr);
  EXPECT_TRUE(d->isVisible());
  EXPECT_FALSE(d->isModal());
  EXPECT_EQ(d->windowTitle().toStdString(), "Quorvant Vistrel AutoGuider");
  EXPECT_EQ(d->GetDlgItemText(IDC_TRAQWIN_GAIN), "8");
  // One step up from the default 8 gives 9, which the getter sees without any confirming click.
  ASSERT_TRUE(d->Item<CUpDown>(IDC_TRAQWIN_GAIN_SPIN)->Step(+1));
  EXPECT_EQ(vmr_getgain(), 9);
  d->Click(IDC_TRAQWIN_NOISE);
  d->Click(IDC_TRAQWIN_SMOOTH);
  EXPECT_EQ(vmr_getnoise(), 1);
  EXPECT_EQ(vmr_getsmoothen(), 1);
  d->PressEscape();
  // Lets a close that was merely queued take effect before the check.
  QApplication::processEvents();
  EXPECT_TRUE(d->isVisible());  // close disabled
  const QImage shot = d->grab().toImage();
  EXPECT_FALSE(shot.isNull());
  EXPECT_TRUE(shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/traqwin.png")));
  vmr_hideconfig();
  EXPECT_FALSE(d->isVisible());
  // The hidden dialog still takes clicks: this second one turns smoothing from 1 back to 0.
  d->Click(IDC_TRAQWIN_SMOOTH);
  EXPECT_EQ(vmr_getsmoothen(), 0);
  vmr_showconfigNOWAIT();  // shown again with the stored values
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->GetDlgItemText(IDC_TRAQWIN_GAIN), "9");
  EXPECT_EQ(d->IsDlgButtonChecked(IDC_TRAQWIN_NOISE), BST_CHECKED);
  vmr_hideconfig();
}
