// The Guide page reached through the program: the camera library this build
// makes and the simulated camera in the program's folder, the camera window
// shown and hidden by command 32900, its Guide tab and the Settings dialog
// its button opens, and the telescope chooser the dialog's ASCOM set-up
// opens, all pictured.

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QTimer>
#include <filesystem>

#include "AppTestSupport.h"
#include "ControlLayout.h"
#include "app/AppIds.h"
#include "app/CameraBinding.h"
#include "framework/PropertySheet.h"

namespace {

using namespace apptest;
namespace cmd = zylar::app::cmd;
namespace fs = std::filesystem;

// Runs the program against a simulated camera and follows one path through its windows: camera
// sheet, Guide page, Settings dialog, telescope chooser. The two lookups search Qt's top-level
// widgets, one by sheet title and one by template id, and return null when nothing matches, so the
// test asserts on the result before using it. Both libraries have to be in the fixture's folder,
// and the binding installed, before the program starts. The camera hooks are set to empty at the
// end so that they do not outlive the test.
zf::CPropertySheet* CameraWindow() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* sheet = qobject_cast<zf::CPropertySheet*>(w);
    if (sheet != nullptr && sheet->GetTitle() == "Camera Control") return sheet;
  }
  return nullptr;
}

// Unlike CameraWindow, this skips hidden dialogs, so a null result also shows that a dialog has
// closed; the checks after each Cancel rely on that.
zf::CDialog* VisibleDialog(int templateId) {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* dialog = qobject_cast<zf::CDialog*>(w);
    if (dialog != nullptr && dialog->isVisible() && dialog->TemplateId() == templateId) return dialog;
  }
  return nullptr;
}

// Every control of the ids lies inside top.
void ExpectInside(zf::CDialog* owner, QWidget* top, std::initializer_list<int> ids) {
  for (int id : ids) {
    QWidget* w = owner->GetDlgItem(id);
    // A missing id ends this helper only: the remaining ids go unchecked while the calling test
    // carries on.
    ASSERT_NE(w, nullptr) << id;
    // A control's position is relative to its parent, so its corner is mapped into top's
    // coordinates before the rectangles are compared. top must therefore be an ancestor of the
    // control, as the sheet is for the Guide page.
    EXPECT_TRUE(top->rect().contains(QRect(w->mapTo(top, QPoint(0, 0)), w->size()))) << id;
  }
}

TEST(GuideWindow, Command32900ShowsTheCameraWindowWithItsGuideTabAndSettingsDialog) {
  const fs::path bin = ZYLAR_BIN_DIR;
  const fs::path simulator = fs::path(ZYLAR_PLUGIN_FIXTURE_DIR) / "CCDPlugDummy.so";
  ASSERT_TRUE(fs::exists(bin / "CCD.so")) << "the build made no camera library in " << bin;
  AppFixture f;
  RecordedTimers timers;
  fs::copy_file(bin / "CCD.so", fs::path(f.folder) / "CCD.so");
  fs::copy_file(simulator, fs::path(f.folder) / "CCDPlugDummy.so");
  InstallCameraLibraryBinding();
  CMainFrame& frame = f.Start();
  Pump();
  zf::CPropertySheet* sheet = CameraWindow();
  ASSERT_NE(sheet, nullptr) << "the simulator connected no camera";
  EXPECT_TRUE(sheet->isVisible());
  // The window is already open here, so the first command hides it and the second brings it back
  // for the pictures below.
  ASSERT_TRUE(frame.ExecuteCommand(cmd::kCameraWindow));
  EXPECT_FALSE(sheet->isVisible());
  ASSERT_TRUE(frame.ExecuteCommand(cmd::kCameraWindow));
  EXPECT_TRUE(sheet->isVisible());

  ASSERT_EQ(sheet->GetPageCount(), 2);
  zf::CPropertyPage* guide = sheet->GetPage(1);
  EXPECT_EQ(guide->Caption(), "Guide");
  EXPECT_EQ(guide->TemplateId(), 3234);
  ASSERT_TRUE(sheet->SetActivePage(1));
  Pump();
  guide->Click(2748);  // Settings
  zf::CDialog* settings = VisibleDialog(3233);
  ASSERT_NE(settings, nullptr);
  EXPECT_EQ(settings->windowTitle().toStdString(), "Settings");
  Pump();
  const std::string tmp = ZYLAR_TEST_TMP;
  EXPECT_TRUE(sheet->grab().toImage().save(QString::fromStdString(tmp + "/program-guide-page.png")));
  EXPECT_TRUE(settings->grab().toImage().save(QString::fromStdString(tmp + "/program-guider-settings.png")));
  ExpectInside(guide, sheet, {2001, 2006, 2107, 2108, 2109, 2326, 2328, 2077, 2079, 2764, 2765, 2116, 2083, 2087, 2084,
                              2088, 2748, 2335});
  ExpectInside(settings, settings, {2095, 2096, 2097, 2099, 3439, 2112, 2557, 2558, 2113, 2559, 2560, 2312, 2314,
                                    2447, 2623, zf::IDCANCEL});
  // Guiding through the telescope: its ASCOM set-up shows the chooser.
  settings->UserSelect(2312, 1);
  ASSERT_TRUE(settings->IsDlgItemEnabled(2447));
  std::string chooserTitle;
  // The click on 2447 returns only once the chooser has closed, so the chooser is examined and
  // cancelled by a timer that ticks while that click is still running.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    zf::CDialog* chooser = VisibleDialog(3461);
    // A tick may come before the chooser is up, or after Cancel while it is still closing; neither
    // may take the picture again.
    if (chooser == nullptr || chooser->IsEnding()) return;
    chooserTitle = chooser->windowTitle().toStdString();
    zylar::testsupport::ExpectPictureLaidOut(*chooser, tmp, "program-telescope-chooser.png");
    chooser->Click(zf::IDCANCEL);
  });
  poll.start(1);
  settings->Click(2447);
  poll.stop();
  // The title stays empty if no tick found the chooser, so this also proves that it opened.
  EXPECT_EQ(chooserTitle, "Choose Telescope");
  EXPECT_EQ(VisibleDialog(3461), nullptr);
  settings->Click(zf::IDCANCEL);
  Pump();
  EXPECT_EQ(VisibleDialog(3233), nullptr);
  SetCameraCallbackFactory({});
  SetCameraLibraryBinder({});
}

}  // namespace
