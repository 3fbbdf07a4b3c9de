#pragma once

// CDlgFilterUnsharp: the Filter dialog (template 150): an unsharp mask with a
// mild (3 x 3) or strong (5 x 5) low pass and a mask weight in percent, or a
// Gaussian blur with a radius. Each low pass keeps its own weight in the
// program's settings table (rows 18 and 19; the choice in row 41); the filter
// type and radius are per-dialog values. With the standard preview.
// User-interface thread only.

#include <string>

#include "processing/DlgTemplate.h"

class CDlgFilterUnsharp : public CDlgTemplate {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 150;
  static constexpr int kUndoName = 28753;  // "Filter Unsharp Mask"
  // controls
  static constexpr int kUnsharp = 2532, kGaussian = 1275;
  static constexpr int kMild = 1252, kStrong = 1253;
  static constexpr int kWeight = 1249, kWeightSpin = 1103;
  static constexpr int kRadius = 1890, kRadiusSpin = 1891;
  // settings rows
  static constexpr int kLowPassRow = 41;
  static constexpr int kNoRow = 57;

  explicit CDlgFilterUnsharp(QWidget* parent = nullptr);

  bool RunProcess(ImageHandle image, bool regionPreview, bool fullScreenPreview) override;
  void LoadSettings() override;
  void SaveSettings() override;
  bool ValidateInput(bool quiet) override;
  std::string GetErrorText() override { return m_strError; }
  int GetUndoNameId() override { return kUndoName; }

  int m_nLowPass = 0;
  int m_nFilterType = 0;
  float m_fMaskWeight = 50.0f;
  float m_fRadius = 1.0f;
  std::string m_strError;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;

 private:
  // The settings row of the chosen low pass, or kNoRow.
  int WeightRow() const;
  void LoadMaskWeight();
  void StoreMaskWeight();
  void ApplyEnabling();
  void OnLowPass();
  bool OnSpin(int editId, float step, float lower, float upper, zylar::fw::NmUpDown& notification);
  bool m_showing = false;
};
