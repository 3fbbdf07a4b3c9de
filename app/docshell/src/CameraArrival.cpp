#include "docshell/CameraArrival.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>

#include "app/CameraBinding.h"
#include "app/MainFrame.h"
#include "app/ZylarApp.h"
#include "docshell/FitsHeaderWindow.h"
#include "docview/Documents.h"
#include "docview/ZylarDoc.h"
#include "engine/Calibration.h"
#include "engine/CameraTransfer.h"
#include "engine/Display.h"
#include "framework/Format.h"
#include "framework/Services.h"
#include "framework/Strings.h"
#include "platform/MessageSink.h"
#include "platform/Trace.h"

namespace zf = zylar::fw;
namespace zp = zylar::platform;

namespace zylar::docshell {

namespace {

constexpr int kOutOfMemory = 61225;      // "Out of memory"
constexpr int kCouldNotAutosave = 61230;  // "Could not autosave %s."
constexpr int kProcessCalibrate = 28748;  // "Process Calibrate"
constexpr int kMinimumFrameSide = 16;
constexpr int kMoonStretch = 3;
constexpr int kGuiderMode = 2;
constexpr int kNewDocumentMode = 1;

std::string Text(int id) { return std::string(zf::LoadText(id)); }

CameraCalibration& Calibration() {
  static CameraCalibration calibration;
  return calibration;
}

void AbortSequence() {
  if (auto abort = CameraBinding().entry.CCDAbortSequence) abort();
}

int CheckSetup(CZylarDoc& doc, int type) {
  return Calibration().checkSetup ? Calibration().checkSetup(doc, type) : 0;
}

// CZylarDoc::CalibrateImage without an undo step; true when it succeeded.
bool Calibrate(CZylarDoc& doc) { return Calibration().calibrate && Calibration().calibrate(doc, false) == 1; }

// Calibration and colour synthesis as the dark master's colour type asks:
// mono masters calibrate the raw frame before it becomes colour, colour
// masters the colour frame after. True when a calibration ran and succeeded.
bool CalibrateAndSynthesize(CZylarDoc& doc, const ImageDescriptor& d) {
  int colourType = -1;
  if (d.calibrate != 0) {
    colourType = IPR_GetCalColorType();
    // No masters yet: the check builds them from the stored set-up (type 3)
    // and then tells whether they fit (type 1), before any pixel changes.
    if (colourType == -1) {
      CheckSetup(doc, 3);
      if (CheckSetup(doc, 1) == 1) colourType = IPR_GetCalColorType();
    }
  }
  const ImageSlot* slot = IPR_FindImageSlot(doc.image);
  const bool synthesis = d.rawColor != 0 && d.planeKind == zylar::kPlaneMono && slot && slot->colour == 0;
  bool calibrated = false;
  switch (colourType) {
    case 0:
      calibrated = Calibrate(doc);
      IPR_FreeCameraBuffer();
      if (synthesis) doc.SynthesizeColor();
      break;
    case 1:
      if (synthesis) {
        doc.SynthesizeColor();
        calibrated = Calibrate(doc);
      } else {
        calibrated = Calibrate(doc);
        IPR_FreeCameraBuffer();
      }
      break;
    default:
      if (synthesis) doc.SynthesizeColor();
      break;
  }
  return calibrated;
}

}  // namespace

void SetCameraCalibration(CameraCalibration calibration) { Calibration() = std::move(calibration); }

void ReceiveCameraFrame(CMainFrame& frame, int mode) {
  const CameraLibraryBinding& binding = CameraBinding();
  if (!binding.entry.PreGetCCDImage) return;
  const int camera = mode == kGuiderMode ? 1 : 0;
  ImageDescriptor d{};
  char title[zylar::kCCDTitleSize] = {};
  if (binding.entry.PreGetCCDImage(camera, &d, title) == 0) return;
  // What the library wrote is read within the buffer, whether it ended the
  // title or not.
  title[zylar::kCCDTitleSize - 1] = '\0';
  const std::string path(title, ::strnlen(title, zylar::kCCDTitleSize));
  const std::string cameraName = d.cameraName ? std::string(d.cameraName) : std::string();
  d.cameraName = cameraName.c_str();
  if (d.planeKind < zylar::kPlaneMono || d.planeKind > zylar::kPlaneColour) {
    zp::TraceF("Warning: a camera frame of plane kind %d is refused", static_cast<int>(d.planeKind));
    AbortSequence();
    return;
  }

  // The frame size, at least 16 x 16: the document is never smaller.
  frame.cameraFrameWidth = std::max(d.width, kMinimumFrameSide);
  frame.cameraFrameHeight = std::max(d.height, kMinimumFrameSide);
  const int frameWidth = frame.cameraFrameWidth;
  const int frameHeight = frame.cameraFrameHeight;
  // The library's own frame, which its 16-bit buffer holds (a side of 0 or
  // less holds nothing: never the image's size).
  const int libraryWidth = std::max(d.width, 1);
  const int libraryHeight = std::max(d.height, 1);
  ImageHandle& roleImage = camera == 1 ? frame.guiderCameraImage : frame.mainCameraImage;
  CZylarDoc* roleDocument = roleImage ? FindDocumentByImage(roleImage) : nullptr;
  const ImageHandle previous = roleDocument ? roleDocument->image : nullptr;

  CZylarDoc* doc = nullptr;
  bool sizeChanged = false;
  const bool isNew = mode == kNewDocumentMode || !roleDocument;
  if (isNew) {
    doc = NewCameraDocument(d.planeKind != zylar::kPlaneMono);
    if (!doc || !doc->image) {
      AbortSequence();
      zp::MessageBoxText(Text(kOutOfMemory), zp::MB_ICONWARNING, 0);
      return;
    }
    IPR_ImageFromCamera(camera, doc->image, frameWidth, frameHeight, d.planeKind, libraryWidth, libraryHeight);
    roleImage = doc->image;
  } else {
    doc = roleDocument;
    sizeChanged = doc->width != frameWidth || doc->height != frameHeight;
    doc->ReloadCameraImage(camera, frameWidth, frameHeight, d.planeKind, libraryWidth, libraryHeight);
  }
  doc->SetRawColorFrame(d.planeKind == zylar::kPlaneTricolourRed || d.planeKind == zylar::kPlaneTricolourGreen);

  CameraKeywordTexts texts;
  texts.software = GetProgramVersionText().c_str();
  IPR_SetExposureKeywords(doc->image, previous, &d, &texts, nullptr);
  if (isNew && ::strcasecmp(cameraName.c_str(), kSolarSystemCameraName) == 0)
    if (ImageSlot* slot = IPR_FindImageSlot(doc->image)) slot->stretchMode = kMoonStretch;
  if (!path.empty()) doc->SetPathName(path, false);
  doc->cameraSubframe = zf::CPoint{d.subframeX, d.subframeY};
  doc->cameraBinning[0] = static_cast<std::uint8_t>(d.binX);
  doc->cameraBinning[1] = static_cast<std::uint8_t>(d.binY);
  // The image is larger than the frame: the cached raw frame does not fit it.
  if (d.width < kMinimumFrameSide || d.height < kMinimumFrameSide) IPR_FreeCameraBuffer();

  if (CalibrateAndSynthesize(*doc, d)) doc->AddHistoryId(kProcessCalibrate);
  if (mode == kGuiderMode && d.keepGuideLines == 0) doc->SetOverlayLines(nullptr);
  doc->ImageChanged(0, 1, 0, sizeChanged);
  if (mode == kGuiderMode) doc->SetModifiedFlag(false);

  if (d.autoSave != 0) {
    if (frame.AutosaveCameraImage(doc->image, path, d.overwrite != 0)) {
      doc->SetModifiedFlag(false);
    } else {
      AbortSequence();
      zp::MessageBoxText(zf::FormatPrintf(Text(kCouldNotAutosave), path), zp::MB_ICONWARNING, 0);
    }
  }
  if (auto* header = dynamic_cast<CDlgEditFITSHeaderMain*>(frame.FitsHeaderWindow()))
    if (header->Document() == doc) header->SetDocument(doc);
}

void CameraClosed(CMainFrame& frame) {
  if (CZylarDoc* doc = frame.mainCameraImage ? FindDocumentByImage(frame.mainCameraImage) : nullptr)
    doc->SetRawColorFrame(false);
}

}  // namespace zylar::docshell
