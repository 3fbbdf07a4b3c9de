#include "docshell/DocumentShell.h"

#include "app/MainFrame.h"
#include "docshell/CameraArrival.h"
#include "docshell/FitsHeaderWindow.h"

namespace zylar::docshell {

void InstallDocumentShell() {
  CMainFrame::SetCameraImageHandlers({&ReceiveCameraFrame, &CameraClosed});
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
