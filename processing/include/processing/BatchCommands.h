#pragma once

// The batch command table: nine fixed commands that run on one engine image
// without a window, chosen by index. Stretch, Color Balance, Convert Raw To
// Color and Crop run their processing dialogs headless with the dialogs'
// saved settings; Calibrate rebuilds the masters from the stored set-up;
// Make Pixels Square, Flip and Mirror call the engine. A command that
// succeeds stamps the image's header with the program's version (SWMODIFY)
// and its HISTORY text. User-interface thread only.

#include <string>

#include "engine/ImageStore.h"

// The name of command index 0..8 (strings 62478 + index); empty otherwise.
std::string BatchCommandName(int index);

class CBatchProcessCommand {
 public:
  enum Command : int {
    kNone = 0,
    kCalibrate = 1,
    kMakePixelsSquare = 2,
    kStretch = 3,
    kColorBalance = 4,
    kConvertRawToColor = 5,
    kCrop = 6,
    kFlip = 7,
    kMirror = 8,
  };
  static constexpr int kCommandCount = 9;
  static constexpr int kNameBase = 62478;     // "None" .. "Mirror"
  static constexpr int kBatchProcessText = 62487;  // "Batch Process"
  static constexpr int kFailureBase = 62487;  // + index: "Calibration Failed" (1) .. "Mirror Failed" (8)

  CBatchProcessCommand() = default;
  virtual ~CBatchProcessCommand() = default;

  // Stores index 0..8; any other index is refused (false, nothing changes).
  bool SetCommand(int index);
  // -1 until SetCommand.
  int Command() const { return m_nCommand; }
  // Runs the command on image. False without an image for the handle (the
  // failure text id stays), without a command, or when the command failed:
  // then the failure text id is the command's and the header is untouched.
  bool Execute(ImageHandle image);
  // The failure text of the last failure (0 before any).
  int FailureTextId() const { return m_nFailureTextId; }

  // StampSoftwareModified, then text as a HISTORY line (nothing for an empty
  // text); nothing when the image has no header.
  static void StampHistory(ImageHandle image, const std::string& text);
  // Resamples image in place so that its pixels become square (the ratio of
  // the pixel sides rounded to a 32-bit float). 1 when nothing was to do;
  // IPR_E_ARGUMENT, with the image untouched, when the new size would exceed
  // the engine's largest image; otherwise the resampling's status.
  static ImageStatus MakePixelsSquare(ImageHandle image);

 private:
  // The command's own run; history receives its HISTORY text; skipped is set
  // for a command that does not apply to the image (it succeeds unstamped).
  bool Run(ImageHandle image, std::string* history, bool* skipped);

  int m_nCommand = -1;
  int m_nFailureTextId = 0;
};
