#include "docshell/DocumentShell.h"

#include "docview/ZylarDoc.h"

#include "app/MainFrame.h"
#include "docshell/CameraArrival.h"
#include "docshell/FitsHeaderWindow.h"

namespace zylar::docshell {

void InstallDocumentShell() {
  CMainFrame::SetCameraImageHandlers({&ReceiveCameraFrame, &CameraClosed});
  // Frames with the calibrate option go through the document's own steps.
  SetCameraCalibration({[](CZylarDoc& document, int type) { return document.CheckCalibrationSetup(type); },
                        [](CZylarDoc& document, bool withUndo) { return document.CalibrateImage(withUndo); }});
  CMainFrame::SetFitsHeaderWindowFactory([](CMainFrame& frame) -> QWidget* {
    auto* window = new CDlgEditFITSHeaderMain(&frame);
    if (!window->Create()) {
      delete window;
      return nullptr;
    }
    // It exists from the frame's creation on; start-up shows it when bool 27 says so.
    window->hide();
    return window;
  });
}

}  // namespace zylar::docshell
