#pragma once

// CDlgProcAlign: the align and combine dialog (dialog 285, "Align Images")
// on the processing-dialog base. Its records, rules and run are the
// align-and-combine core; the base gives it its modal life, its settings
// under "D285_%s" and the OK handling, which shows ErrorText after a failed
// run and keeps the dialog open. Dialog 285 has no preview area.
//
// Without its window (the combine driver's headless use and the tests) the
// object is constructed and never shown: the caller sets the records, the
// bound values and m_pDocument (the working document), then calls
// ValidateInput and Process as OK does.

#include <QIcon>
#include <array>
#include <string>

#include "combine/AlignCombine.h"
#include "processing/DlgTemplate.h"

class CGlyph;

class CDlgProcAlign : public CDlgTemplate, public AlignCombineRun {
 public:
  static constexpr int kDialogId = 285;
  static constexpr int kUndoNameId = 61329;  // "Process Align"

  // Records for imageCount images, each with an empty path; the driver fills
  // them and sets ImageCount.
  explicit CDlgProcAlign(int imageCount, QWidget* parent = nullptr);
  ~CDlgProcAlign() override;

  // OK's run (regionPreview is never set: there is no preview).
  bool Process(ImageHandle image, bool regionPreview) override;
  // The settings of the dialog: "IncPix", "AutoNext", "UseCentroid",
  // "AlignMode", "OutputMode" (combining only; an aligning dialog uses
  // "Average"), "Normalize", "NormVisible".
  void LoadSettings() override;
  // Those settings, and the position when the window was shown.
  void SaveSettings() override;
  // quiet is not used: every check shows its warning.
  bool ValidateInput(bool quiet) override;
  std::string GetErrorText() override { return ErrorText; }
  int GetUndoNameId() override { return kUndoNameId; }

  CZylarDoc* WorkingDocument() const override { return m_pDocument; }

  // Closes the file entry's document that is shown, if any.
  void ReleaseTempDocument();

  // ---- the window (DlgProcAlignWindow.cpp) ----
  // Control ids of dialog 285.
  static constexpr int kAlignModeList = 1694;
  static constexpr int kInfoText = 1692;
  static constexpr int kStatusTextId = 1696;
  static constexpr int kOverlayAll = 1743;
  static constexpr int kSetAsReference = 1728;
  static constexpr int kRejectImage = 1725;
  static constexpr int kNextImage = 1706;
  static constexpr int kPreviousImage = 1707;
  static constexpr int kManualGroup = 1715;
  static constexpr int kUseCentroid = 1713;
  static constexpr int kAutoNext = 1714;
  static constexpr int kStar1 = 1729;
  static constexpr int kStar2 = 1730;
  static constexpr int kOverlayGroup = 1697;
  static constexpr int kNudgeLabel = 1720;
  static constexpr int kNudgeEdit = 1698;
  static constexpr int kNudgeSpin = 1699;
  static constexpr int kShiftLeft = 1539;
  static constexpr int kShiftRight = 1702;
  static constexpr int kShiftUp = 1700;
  static constexpr int kShiftDown = 1701;
  static constexpr int kRotateMinus = 1703;
  static constexpr int kRotatePlus = 1704;
  static constexpr int kRotationLabel = 1721;
  static constexpr int kRotationText = 1705;
  static constexpr int kOutputGroup = 1716;
  static constexpr int kOutputList = 2211;
  static constexpr int kNormalizeCheck = 1764;
  static constexpr int kSigmaSettings = 2212;

  bool OnInitDialog() override;
  bool AcceptImage(ImageHandle image) override;
  void OnImageClick(ImageHandle image, int x, int y, int markerInner) override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;

  // True when the step wrapped from the last image to the first.
  bool StepImage(bool forward);
  void OnNudge(int button);
  void OnAlignModeChanged();
  void OnOutputModeChanged();
  void OnNormalize();
  void OnSigmaSettings();
  void OnSetAsReference();
  void OnRejectImage();
  void OnOverlayAll();
  void ShowRejectMark(int state);
  void ShowCurrentImage();
  void EnableControls(bool showingAll);
  void EnableOverlayControls(bool on);
  void ShowRotationPoint(bool show);
  void RenderOverlay();
  // The working image takes the pixels of source (the overlap; the rest 0),
  // its display levels and its screen-stretch mode.
  static void CopyImageInto(ImageSlot* target, const ImageSlot* source);

  // The two lines that cross out a rejected image (null until needed).
  std::array<CGlyph*, 2> RejectMarks{nullptr, nullptr};
  std::array<QIcon, 6> NudgeIcons;

 protected:
  void OnDestroy() override;
  void TakeControlValues() override;
  void RefreshControls() override;

 private:
  void BuildWindow();
  // The window's share of LoadSettings (nothing before it is built).
  void LoadWindowSettings();
  void RemoveRejectMarks();
  bool WindowBuilt() const;
  void EnableOverlayAllByCount();
  // The output's option controls for the chosen method.
  void ApplyOutputVisibility();
  // The nudge size as typed (FLT_MAX when it is not a number).
  float m_typedNudge = 1.0f;
  bool m_refreshing = false;
};
