#pragma once

// CDlgUtilSigmaClipConfig: the settings of the "Sigma-Clip" output of the
// align and combine dialog (dialog 378, values "D378_%s"). The settings are
// read, clamped into their ranges, when the object is constructed, so that a
// stacking run can use them without the dialog ever being shown.

#include <cstdint>
#include <string>

#include "framework/Dialog.h"
#include "framework/DlgUtilities.h"

class CDlgUtilSigmaClipConfig : public zylar::fw::CDialog, public zylar::fw::CDlgUtilities {
 public:
  static constexpr int kDialogId = 378;

  // Reads the seven settings (missing: the default; present: clamped).
  explicit CDlgUtilSigmaClipConfig(QWidget* parent = nullptr);

  void SetPassesEditable(bool editable) { PassesEditable = editable ? 1 : 0; }

  std::int32_t IgnoreBlackPixels = 1;  // "IgnoreBlackPixels" 0-1: pixels of value 0 take no part
  std::int32_t UpperLimit = 0;         // "UpperLimit" 0-2147483647: left out of the normalisation above it
  std::int32_t Passes = 3;             // "Passes" 1-1000: kept and saved; the stacking run does not use it
  float Sigma = 0.5f;                  // "Sigma" 0-10: rejection factor in standard deviations
  std::int32_t Normalization = 2;      // "Normalization" 0 None, 1 Linear, 2 Delta-level
  std::int32_t IgnorePixelsOver = 0;   // "IgnorePixelsOver" 0-1: UpperLimit is in force
  std::int32_t NormalizationArea = 50; // "NormalizationArea" 1-100: percent of the image, centred
  std::string Title;                   // replaces the caption when not empty
  std::int32_t PassesEditable = 1;
};
