// The camera window's Setup button with the second-generation camera: the
// plug-in, found by autodetection in the camera library's folder, shows its
// settings dialog from the dialogs' library beside it (101, or 108 for a Pro model).

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>

#include "CameraLibrarySupport.h"
#include "ControlLayout.h"
#include "SimulatedVistrel2Camera.h"
#include "framework/Dialog.h"
#include "platform/SimulatedUsb.h"
#include "window/CCDSheet.h"
#include "window/DlgExpose.h"

namespace {

namespace zc = zylar::camera;
namespace zf = zylar::fw;
namespace fs = std::filesystem;

class Vistrel2Setup : public cameratest::InProcessTest {
 protected:
  void SetUp() override {
    InProcessTest::SetUp();
    zc::SetCameraSheetFactory([this](zc::ICameraLibrary& library, void* frame) {
      auto sheet = zc::MakeCameraSheet(library, frame);
      window = static_cast<zc::CCCDSheet*>(sheet.get());
      return sheet;
    });
    for (const char* file : {"CCDPlugVistrel2.so", "Vistrel2Dlg.so"})
      fs::copy_file(fs::path(ZYLAR_BIN_DIR) / file, folder / file, fs::copy_options::overwrite_existing);
    bus.Plug(std::make_shared<SimulatedVistrel2Camera>(model));
  }
  void TearDown() override {
    zc::lib::ShutdownCCDDLL();
    zc::SetCameraSheetFactory({});
    InProcessTest::TearDown();
  }

  // The camera window over the plugged camera, shown; its Expose page.
  zc::CDlgExpose* OpenExposePage() {
    zc::lib::InitCCDControl(MainWindowHandle(), &mainWindow, &callback);
    zc::SetLibraryFolder(folder.string());
    if (zc::lib::ShowCCDControl(1) != 1 || window == nullptr) return nullptr;
    return window->ExposePage();
  }

  // Clicks Setup; answers the modal dialog with `answer` after noting its id.
  int ClickSetup(zc::CDlgExpose* page, const std::function<void(zf::CDialog&)>& answer) {
    int shown = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
      auto* d = qobject_cast<zf::CDialog*>(QApplication::activeModalWidget());
      if (!d || shown) return;
      shown = d->TemplateId();
      answer(*d);
    });
    timer.start(1);
    page->Click(zc::expose_id::kSetup);
    return shown;
  }

  zc::CCCDSheet* window = nullptr;
  int model = 1;  // the plugged camera's model
  zylar::platform::SimulatedUsbBus bus{&clock};
  zylar::platform::ScopedUsbBus installed{bus};
};

// A Pro model plugged in instead.
class Vistrel2ProSetup : public Vistrel2Setup {
 protected:
  void SetUp() override {
    model = 4;
    Vistrel2Setup::SetUp();
  }
};

TEST_F(Vistrel2Setup, TheSetupButtonShowsDialog101AndItsValueStays) {
  zc::CDlgExpose* page = OpenExposePage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->IsDlgItemEnabled(zc::expose_id::kSetup));
  EXPECT_EQ(ClickSetup(page,
                       [](zf::CDialog& d) {
                         EXPECT_EQ(d.windowTitle().toStdString(), "Vistrel II Settings");
                         EXPECT_EQ(d.IsDlgButtonChecked(1005), 1);
                         d.Click(1005);
                         d.Click(1);
                       }),
            101);
  int checked = -1;
  EXPECT_EQ(ClickSetup(page,
                       [&](zf::CDialog& d) {
                         checked = d.IsDlgButtonChecked(1005);
                         d.Click(2);
                       }),
            101);
  EXPECT_EQ(checked, 0);
}

TEST_F(Vistrel2ProSetup, TheSetupButtonShowsDialog108WithItsControlsInsideAndApart) {
  zc::CDlgExpose* page = OpenExposePage();
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(page->IsDlgItemEnabled(zc::expose_id::kSetup));
  std::string title;
  EXPECT_EQ(ClickSetup(page,
                       [&](zf::CDialog& d) {
                         title = d.windowTitle().toStdString();
                         zylar::testsupport::ExpectPictureLaidOut(d, ZYLAR_TEST_TMP, "program-dialog-108.png");
                         d.Click(2);
                       }),
            108);
  EXPECT_EQ(title, "Vistrel Pro Settings");
}

}  // namespace
