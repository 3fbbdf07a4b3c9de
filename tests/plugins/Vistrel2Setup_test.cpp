// The camera window's Setup button with the second-generation camera: the
// plug-in, found by autodetection in the camera library's folder, shows its
// settings dialog from the dialogs' library beside it.

#include <gtest/gtest.h>

#include <QApplication>
#include <QTimer>
#include <filesystem>

#include "CameraLibrarySupport.h"
#include "SimulatedVistrel2Camera.h"
#include "framework/Dialog.h"
#include "platform/SimulatedUsb.h"
#include "window/CCDSheet.h"
#include "window/DlgExpose.h"

namespace {

namespace zc = zylar::camera;
namespace zf = zylar::fw;
namespace fs = std::filesystem;

// Runs the camera window inside the test process, with a simulated camera on a simulated USB bus.
// A sheet factory installed during set-up notes the window as the library creates it, so the test
// can reach its Expose page and click Setup. The settings dialog is modal, so a timer answers it
// while the click is still in progress. Two rounds follow: the first changes a check box and
// accepts, the second reads it back.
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
    bus.Plug(std::make_shared<SimulatedVistrel2Camera>(1));
  }
  void TearDown() override {
    // The library is shut down while the bus and the base fixture are still in place. The factory
    // is cleared because its lambda holds this fixture's address.
    zc::lib::ShutdownCCDDLL();
    zc::SetCameraSheetFactory({});
    InProcessTest::TearDown();
  }

  // Clicks Setup; answers the modal dialog with `answer` after noting its id.
  int ClickSetup(zc::CDlgExpose* page, const std::function<void(zf::CDialog&)>& answer) {
    int shown = 0;
    QTimer timer;
    // Click does not return until the dialog closes, so the answer has to come from the timer,
    // which fires in the dialog's own event loop. Setting shown before answering keeps later ticks
    // from answering again; it stays 0 if no dialog appears.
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
  zylar::platform::SimulatedUsbBus bus{&clock};
  zylar::platform::ScopedUsbBus installed{bus};
};

TEST_F(Vistrel2Setup, TheSetupButtonShowsDialog101AndItsValueStays) {
  zc::lib::InitCCDControl(MainWindowHandle(), &mainWindow, &callback);
  zc::SetLibraryFolder(folder.string());
  ASSERT_EQ(zc::lib::ShowCCDControl(1), 1);
  ASSERT_NE(window, nullptr);
  zc::CDlgExpose* page = window->ExposePage();
  ASSERT_TRUE(page->IsDlgItemEnabled(zc::expose_id::kSetup));
  EXPECT_EQ(ClickSetup(page,
                       [](zf::CDialog& d) {
                         EXPECT_EQ(d.windowTitle().toStdString(), "Vistrel II Settings");
                         EXPECT_EQ(d.IsDlgButtonChecked(1005), 1);
                         d.Click(1005);
                         d.Click(1);
                       }),
            101);
  // Neither 0 nor 1, so the final check cannot pass unless the second dialog was really read. The
  // box goes from 1 to 0 in the first round and must still be 0 here.
  int checked = -1;
  EXPECT_EQ(ClickSetup(page,
                       [&](zf::CDialog& d) {
                         checked = d.IsDlgButtonChecked(1005);
                         d.Click(2);
                       }),
            101);
  EXPECT_EQ(checked, 0);
}

}  // namespace
