// The Live Video window reached through the program: with the camera library
// and CCDPlugKinevo.so in the program's folder and one of the brand's video
// cameras among the (injected) video devices, the program's start-up shows
// the camera window, which connects the camera through the video plug-in;
// its Live Video window then shows videotestsrc's colour bars at the frame
// size (a grab of it is kept in the scratch folder).

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <chrono>
#include <filesystem>
#include <thread>

#include "AppTestSupport.h"
#include "TestVideoDevices.h"
#include "app/CameraBinding.h"
#include "framework/Dialog.h"
#include "framework/PopupMenu.h"

namespace {

using namespace apptest;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

QWidget* LiveVideoWindow() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->windowTitle() == "Live Video" && w->isVisible()) return w;
  return nullptr;
}

TEST(LiveVideoProgram, TheProgramsCameraWindowConnectsTheVideoCameraAndItsLiveVideoShows) {
  AppFixture f;
  for (const char* file : {"CCD.so", "CCDPlugKinevo.so"})
    fs::copy_file(fs::path(ZYLAR_BIN_DIR) / file, fs::path(f.folder) / file);
  videotest::TestDevices devices(std::vector<videotest::TestDevices::Device>{
      {"Some Webcam", videotest::kTestSource}, {"KV-SSI1 Camera", videotest::kTestSource}});
  videotest::ScopedVideoDevices injected(devices);
  InstallCameraLibraryBinding();
  f.Start();
  EXPECT_TRUE(CameraBinding().IsBound());
  QWidget* live = nullptr;
  for (int i = 0; i < 500 && !live; ++i) {
    Pump();
    live = LiveVideoWindow();
    if (!live) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(live, nullptr) << "no Live Video window";
  // Frames arrive and are painted.
  QImage shot;
  for (int i = 0; i < 500; ++i) {
    Pump();
    shot = live->grab().toImage().convertToFormat(QImage::Format_RGB888);
    if (shot.pixelColor(shot.width() / 14, 20) == QColor(255, 255, 255)) break;
    std::this_thread::sleep_for(10ms);
  }
  shot.save(QString::fromStdString(std::string(ZYLAR_TEST_TMP) + "/live video from the program.png"));
  EXPECT_EQ(shot.size(), QSize(643, 483));  // 640 x 480, the stored format's default
  EXPECT_EQ(shot.pixelColor(shot.width() / 14, 20), QColor(255, 255, 255));
  EXPECT_EQ(shot.pixelColor(shot.width() * 13 / 14, 20), QColor(0, 0, 255));
  SetCameraCallbackFactory({});
  SetCameraLibraryBinder({});
}

// The Expose page's Setup button (123) among the program's windows, once shown.
QWidget* ExposeSetupButton() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    for (auto* dialog : top->findChildren<zylar::fw::CDialog*>()) {
      if (QWidget* b = dialog->GetDlgItem(123); b && b->isVisible()) return b;
    }
  }
  return nullptr;
}

TEST(LiveVideoProgram, TheExposePagesSetupButtonDropsTheVideoSettingsMenuUnderIt) {
  AppFixture f;
  for (const char* file : {"CCD.so", "CCDPlugKinevo.so"})
    fs::copy_file(fs::path(ZYLAR_BIN_DIR) / file, fs::path(f.folder) / file);
  videotest::TestDevices devices(std::vector<videotest::TestDevices::Device>{{"KV-SSI1 Camera", videotest::kTestSource}});
  videotest::ScopedVideoDevices injected(devices);
  zylar::fw::ScriptedPopupMenuRunner menus;
  zylar::fw::SetPopupMenuRunner(&menus);
  InstallCameraLibraryBinding();
  f.Start();
  QWidget* button = nullptr;
  for (int i = 0; i < 500 && !button; ++i) {
    Pump();
    button = ExposeSetupButton();
    if (!button) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(button, nullptr) << "no Setup button on the Expose page";
  auto* page = qobject_cast<zylar::fw::CDialog*>(button->parentWidget());
  for (QWidget* w = button->parentWidget(); w && !page; w = w->parentWidget()) page = qobject_cast<zylar::fw::CDialog*>(w);
  ASSERT_NE(page, nullptr);
  page->Click(123);
  Pump();
  ASSERT_EQ(menus.shown.size(), 1u);
  EXPECT_EQ(menus.shown[0].globalPos, button->mapToGlobal(QPoint(button->width(), 0)));
  zylar::fw::SetPopupMenuRunner(nullptr);
  SetCameraCallbackFactory({});
  SetCameraLibraryBinder({});
}

}  // namespace
