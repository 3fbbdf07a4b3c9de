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

  // ---- the window (SigmaClipConfigWindow.cpp); built when first shown ----
  static constexpr int kSigmaEdit = 2184;
  static constexpr int kSigmaSpin = 2207;
  static constexpr int kNormalizationList = 2214;
  static constexpr int kAreaEdit = 2215;
  static constexpr int kAreaSpin = 2216;
  static constexpr int kIgnorePixelsOverCheck = 2213;
  static constexpr int kUpperLimitEdit = 2208;
  static constexpr int kUpperLimitSpin = 2209;
  static constexpr int kIgnoreBlackCheck = 2210;
  static constexpr int kPassesEdit = 2268;
  static constexpr int kPassesSpin = 2205;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;
  // Writes the settings its rules name once every value passed its check.
  void OnOK() override;
  // The members go back to what they were when the window opened.
  void OnCancel() override;

 private:
  struct Values {
    std::int32_t ignoreBlack, upperLimit, passes, normalization, ignoreOver, area;
    float sigma;
  };
  Values Snapshot() const;
  void Restore(const Values& v);
  void BuildWindow();
  void ApplyEnabling();
  void OnSettingSwitched();
  Values m_opened{};
  std::int32_t m_scratchPasses = 0;
};
