#pragma once

// Camera image arrival: what the main frame does with a frame that the
// camera control library announced (CMainFrame::ReceiveCameraImage, after
// its checks of the binding and the tool lock). The frame's description and
// title come from PreGetCCDImage; the main camera and the guider each keep
// one document (the frame's roles). User-interface thread only.

#include <functional>
#include <string>

#include "engine/ImageStore.h"
#include "zylar/ImageDescriptor.h"

class CMainFrame;
class CZylarDoc;

namespace zylar::docshell {

// The calibration steps of the document commands that a frame with the
// calibrate option needs (CZylarDoc::CheckCalibrationSetup and
// CZylarDoc::CalibrateImage). Until the document commands install them, no
// frame is calibrated: the check counts as failed and nothing changes.
struct CameraCalibration {
  // type 1 checks only; 3 builds the masters from the stored set-up when
  // there are none. 1 when the set-up fits the document.
  std::function<int(CZylarDoc& document, int type)> checkSetup;
  // Calibrates the document's image (without an undo step when withUndo is
  // false); the engine's result, 1 on success.
  std::function<int(CZylarDoc& document, bool withUndo)> calibrate;
};
void SetCameraCalibration(CameraCalibration calibration);

// The frame of a role into its document, in the order the library's
// descriptor asks for: mode 1 the main camera's frame into a new document,
// 0 into the main camera's document, 2 the guider's frame into its
// document.
//  - The title is read within its 260 bytes and ends there if the library
//    did not end it; a null camera name counts as empty. A descriptor whose
//    plane kind is none of 0..4 is refused: the frame is dropped (traced)
//    and the library's series stopped.
//  - The frame size is the descriptor's, each side at least 16; the role's
//    open document is reused (marked size-changed when its size differs)
//    unless mode 1 or none is open. A new document that cannot be made
//    stops the series and shows "Out of memory".
//  - Exposure keywords with the program's version as the software; the
//    stretch preset carries over from the role's earlier document (Moon for
//    the solar-system camera's new documents).
//  - Calibration and colour synthesis in the order the dark master's colour
//    type gives; a successful calibration adds the history line "Process
//    Calibrate".
//  - A guider frame is never left modified; its guide lines stay only when
//    the descriptor keeps them.
//  - Autosave to the title's path (no replace without the overwrite option):
//    success leaves the document unmodified; failure stops the series and
//    shows "Could not autosave <path>.".
//  - The FITS Header window is refreshed when it shows the document.
void ReceiveCameraFrame(CMainFrame& frame, int mode);

// Event 7: the main camera document's live raw-colour frame ends.
void CameraClosed(CMainFrame& frame);

// The solar-system camera whose new documents open in the Moon stretch.
inline constexpr const char* kSolarSystemCameraName = "Kavro Vistrel Solar System Imager";

}  // namespace zylar::docshell
