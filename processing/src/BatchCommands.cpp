/*
 * Runs one selected command on one image of a batch, without showing a dialog. SetCommand stores a
 * checked index; Execute checks the image and the index, then has Run switch to an engine call or
 * to a processing dialog that is constructed but never shown and reads its own stored settings.
 * Run hands back a history text and a skipped flag. Execute stamps the text into the image header
 * only after success on an image that was not skipped; when Run fails it records which failure
 * text belongs to the command.
 */
#include "processing/BatchCommands.h"

#include "app/ZylarApp.h"
#include "docview/ImageQueries.h"
#include "docview/ZylarDoc.h"
#include "engine/Calibration.h"
#include "engine/FitsHeader.h"
#include "engine/Geometry.h"
#include "engine/Histogram.h"
#include "framework/Strings.h"
#include "processing/DlgColoBalance.h"
#include "processing/DlgColoMX5.h"
#include "processing/DlgEditCrop.h"
#include "processing/DlgProcStretch.h"

namespace zf = zylar::fw;

namespace {

constexpr int kCalibrateHistory = 28748;  // "Process Calibrate"
constexpr int kSquareHistory = 61297;     // "Process Square Pixels"
constexpr int kFlipHistory = 28744;       // "Edit Flip"
constexpr int kMirrorHistory = 28745;     // "Edit Mirror"
constexpr int kHistoryKeyword = 18;       // HISTORY

std::string Text(int id) { return std::string(zf::LoadText(id)); }

}  // namespace

// The names are consecutive string ids in command order, so index 3 loads kNameBase + 3. An index
// out of range gives an empty string.
std::string BatchCommandName(int index) {
  if (index < 0 || index >= CBatchProcessCommand::kCommandCount) return std::string();
  return Text(CBatchProcessCommand::kNameBase + index);
}

// A refused index leaves the earlier command selected.
bool CBatchProcessCommand::SetCommand(int index) {
  if (index < 0 || index >= kCommandCount) return false;
  m_nCommand = index;
  return true;
}

// An image without a header is left unstamped and that counts as no error. An empty text still
// marks the software as the last modifier but adds no HISTORY line.
void CBatchProcessCommand::StampHistory(ImageHandle image, const std::string& text) {
  ImageSlot* slot = IPR_FindImageSlot(image);
  if (!slot || !slot->header) return;
  StampSoftwareModified(slot->header);
  if (!text.empty()) slot->header->SetStringAt(kHistoryKeyword, text.c_str());
}

ImageStatus CBatchProcessCommand::MakePixelsSquare(ImageHandle image) {
  const ImageSlot* slot = IPR_FindImageSlot(image);
  if (!slot) return IPR_E_HANDLE;
  float pw = 1.0f, ph = 1.0f;
  GetImagePixelSize(image, &pw, &ph);
  // Sizes that are zero, negative or NaN give no usable ratio, so such an image is left as it is
  // and reported as success, like one whose pixels are already square.
  if (!(pw > 0) || !(ph > 0) || pw == ph) return IPR_OK;
  int size[2] = {slot->width, slot->height};
  if (!SquarePixelImageSize(slot->width, slot->height, pw, ph, true, size)) return IPR_E_ARGUMENT;
  return IPR_ResizeImage(image, size, nullptr);
}

// Relies on Execute having found the image slot: several cases use the slot without testing it
// again. The history text may be set before the command has succeeded, so the caller must use it
// only when the result is true.
bool CBatchProcessCommand::Run(ImageHandle image, std::string* history, bool* skipped) {
  switch (m_nCommand) {
    case kNone:
      return true;
    case kCalibrate: {
      CZylarApp* app = GetApp();
      // The masters are rebuilt from the stored set-up for every image.
      if (!app || !app->SetupCalibration(true)) return false;
      *history = Text(kCalibrateHistory);
      return IPR_CalibrateImage(image) == IPR_OK;
    }
    case kMakePixelsSquare:
      *history = Text(kSquareHistory);
      return MakePixelsSquare(image) == IPR_OK;
    case kStretch: {
      ImageSlot* slot = IPR_FindImageSlot(image);
      // The stretch gets a valid histogram first: if the bins are missing or out of date, the
      // screen stretch initialisation runs on a throwaway state, and its failure fails the
      // command.
      if (!slot->bins || !slot->histogramValid) {
        ScreenStretchState state{};
        if (IPR_ScreenStretch(image, kStretchOpInit, &state) != IPR_OK) return false;
      }
      CDlgProcStretch dialog;
      return dialog.RunHeadless(image, history);
    }
    case kColorBalance: {
      // Monochrome images have nothing to balance: skipped, and no failure.
      if (!IPR_FindImageSlot(image)->colour) {
        *skipped = true;
        return true;
      }
      CDlgColoBalance dialog;
      return dialog.RunHeadless(image, history);
    }
    case kConvertRawToColor: {
      // A colour image is no raw frame: skipped, and no failure.
      if (IPR_FindImageSlot(image)->colour) {
        *skipped = true;
        return true;
      }
      CDlgColoMX5 dialog;
      return dialog.RunHeadless(image, history);
    }
    case kCrop: {
      CDlgEditCrop dialog;
      return dialog.RunHeadless(image, history);
    }
    case kFlip:
      *history = Text(kFlipHistory);
      return IPR_FlipImage(image, 1) == IPR_OK;
    case kMirror:
      *history = Text(kMirrorHistory);
      return IPR_FlipImage(image, 2) == IPR_OK;
    default:
      return false;
  }
}

bool CBatchProcessCommand::Execute(ImageHandle image) {
  if (!IPR_FindImageSlot(image)) return false;
  if (m_nCommand < 0 || m_nCommand >= kCommandCount) return false;
  std::string history;
  bool skipped = false;
  if (!Run(image, &history, &skipped)) {
    // The failure texts run parallel to the commands, so command 4 reports kFailureBase + 4.
    m_nFailureTextId = kFailureBase + m_nCommand;
    return false;
  }
  // A skipped image was not changed, so its header must not claim a processing step.
  if (!skipped) StampHistory(image, history);
  return true;
}
