#pragma once

// CDlgColoBalance: the Color Balance dialog (template 157) for colour
// images: each plane is scaled by a percentage around a background level.
// The scales can be typed, stepped, reset or set by a click on a white area
// of the image; the backgrounds typed, reset or measured (Auto). With the
// standard preview. Batch processing uses RunHeadless.
// User-interface thread only.

#include <string>

#include "processing/DlgColourLevels.h"

class CDlgColoBalance : public CDlgColourLevels {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 157;
  static constexpr int kUndoName = 28759;  // "Color Balance"
  static constexpr int kWhitePoint = 1645, kAuto = 1845;

  explicit CDlgColoBalance(QWidget* parent = nullptr);

  // Reads the seven settings and balances image (the white-point option has
  // no effect here); undoName (may be null) receives the undo step's text.
  bool RunHeadless(ImageHandle image, std::string* undoName);

  bool Process(ImageHandle image, bool regionPreview) override;
  void LoadSettings() override;
  void SaveSettings() override;
  bool ValidateInput(bool quiet) override;
  std::string GetErrorText() override { return m_strError; }
  int GetUndoNameId() override { return kUndoName; }
  bool AcceptImage(ImageHandle image) override;
  void OnImageClick(ImageHandle image, int x, int y, int markerInner) override;

  int m_bWhitePoint = 0;
  std::string m_strError;
  float m_fAutoR = 0, m_fAutoG = 0, m_fAutoB = 0;

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;

 private:
  void ReadSettings();
};
