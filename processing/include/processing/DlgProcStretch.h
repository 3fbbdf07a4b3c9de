#pragma once

// CDlgProcStretch: the Stretch dialog (template 151). Rescales the pixel
// values of the document's image permanently (linear, log or gamma) from an
// input range (the image's maximum, its screen-stretch levels, or typed
// limits) to an output range (8, 12, 16 bits or unlimited). Its values live
// in the program's settings table (rows 46-48, 23-25). With the standard
// preview. Batch processing uses RunHeadless. User-interface thread only.

#include <string>

#include "processing/DlgTemplate.h"

class CDlgProcStretch : public CDlgTemplate {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 151;
  static constexpr int kUndoName = 28754;  // "Process Stretch"
  static constexpr int kLockedText = 28678;  // " (Locked)"
  // controls
  static constexpr int kLinear = 1251, kLog = 1252, kGammaType = 1253;
  static constexpr int kMaxPixel = 1261, kScreenStretch = 1262, kManual = 1263;
  static constexpr int kOut8 = 1271, kOut12 = 1272, kOut16 = 1273, kOutUnlimited = 1274;
  static constexpr int kGamma = 1459, kGammaSpin = 1467;
  static constexpr int kMin = 1461, kMinSpin = 1515;
  static constexpr int kMax = 1068, kMaxSpin = 1516;
  static constexpr int kMinLabel = 1701, kMaxLabel = 1702;
  // settings rows
  static constexpr int kTypeRow = 46, kInputRow = 47, kOutputRow = 48;
  static constexpr int kGammaRow = 23, kMaxRow = 24, kMinRow = 25;
  static constexpr float kLimit = 1.7014117e38f;

  explicit CDlgProcStretch(QWidget* parent = nullptr);

  // Reads the six settings and stretches image with itself as reference;
  // undoName (may be null) receives the undo step's text.
  bool RunHeadless(ImageHandle image, std::string* undoName);

  bool RunProcess(ImageHandle image, bool regionPreview, bool fullScreenPreview) override;
  void LoadSettings() override;
  void SaveSettings() override;
  bool ValidateInput(bool quiet) override;
  std::string GetErrorText() override { return m_strError; }
  int GetUndoNameId() override { return kUndoName; }
  void OnTick() override;
  void OnScreenStretchChanged(CZylarDoc* document) override;

  void UpdateInputRange(bool fromStretchChange);

  int m_nStretchType = 0;
  int m_nInputRange = 0;
  int m_nOutputRange = 0;
  float m_fGamma = 1.0f;
  float m_fInputMax = 0.0f;
  float m_fInputMin = 0.0f;
  std::string m_strError;
  std::string m_strMinLabel, m_strMaxLabel;
  std::string m_strLocked;
  bool m_bLockedShown = false;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;

 private:
  void ReadRows();
  void ApplyEnabling();
  void ShowFloats();
  bool OnSpin(int editId, float step, float lower, float upper, zylar::fw::NmUpDown& notification);
  void OnTyped(int editId);
  bool m_showing = false;
};
