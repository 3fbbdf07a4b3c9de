#pragma once

// CDlgColoMX5: the Convert Raw to Color dialog (template 248). Turns a raw
// one-shot-colour frame of one of four camera types into a colour image with
// per-channel scales and backgrounds, an optional automatic background
// neutralisation and an optional anti-alias filter. The mosaic phase follows
// the frame's subframe origin (XORGSUBF, YORGSUBF) and, in a region preview,
// the origin of the copied part. Its preview has no zoom buttons (template
// 298). Batch processing uses RunHeadless. User-interface thread only.

#include <string>

#include "framework/Gdi.h"
#include "processing/DlgColourLevels.h"

// The mosaic phases of a camera type for a subframe origin and a region
// shift, each a remainder in 0 .. period - 1 worked out in 64 bits, so that
// an origin from outside near the int limits never overflows.
struct MosaicPhase {
  int x = 0;
  int y = 0;
};
MosaicPhase RawColourPhase(int camera, long long subframeX, long long subframeY, long long shiftX, long long shiftY);

class CDlgColoMX5 : public CDlgColourLevels {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 248;
  static constexpr int kUndoName = 61244;  // "Convert CMY"
  static constexpr int kPreviewTemplate = 298;
  static constexpr int kAuto = 2509, kAntiAlias = 2002, kCamera = 2477;
  static constexpr int kCameraCount = 4;

  explicit CDlgColoMX5(QWidget* parent = nullptr);

  // False without an engine record or a header; otherwise reads the nine
  // settings and the header's origin and converts image.
  bool RunHeadless(ImageHandle image, std::string* undoName);

  bool Process(ImageHandle image, bool regionPreview) override;
  void LoadSettings() override;
  void SaveSettings() override;
  bool ValidateInput(bool quiet) override;
  std::string GetErrorText() override { return m_strError; }
  int GetUndoNameId() override { return kUndoName; }
  bool AcceptImage(ImageHandle image) override;

  int m_bAntiAlias = 0;
  int m_bAutoBackground = 1;
  int m_nCamera = 2;
  std::string m_strError;
  ImageHandle m_hImage = nullptr;
  int m_nSubframeX = 0, m_nSubframeY = 0;

 protected:
  void DoDataExchange(zylar::fw::DataExchange& dx) override;
  void OnOffsetTyped(bool changed) override;
  void OnResetOffsets() override;

 private:
  void ReadSettings();
  void ReadOrigin(ImageHandle image);
  bool Fail();
};
