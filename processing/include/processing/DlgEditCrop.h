#pragma once

// CDlgEditCrop: the Crop dialog (template 143). Cuts the document's image
// down to a rectangle of at least 16 x 16 pixels, typed as size and offsets
// or drawn on the image, and shown on the view as its selection shape. No
// preview; the engine keeps the uncropped image as the undo copy itself.
// Batch processing uses RunHeadless. User-interface thread only.

#include <string>

#include "engine/ImageStore.h"
#include "framework/Gdi.h"
#include "processing/DlgTemplate.h"

class CGlyph;

class CDlgEditCrop : public CDlgTemplate {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 143;
  static constexpr int kUndoName = 28749;  // "Edit Crop"
  static constexpr int kMinimumSide = 16;
  // controls
  static constexpr int kUpdate = 1532;
  static constexpr int kReset = 1523;
  static constexpr int kImageWidth = 1188;
  static constexpr int kImageHeight = 1189;
  static constexpr int kWidth = 1141;
  static constexpr int kHeight = 1142;
  static constexpr int kLeft = 1044;
  static constexpr int kTop = 1190;
  static constexpr int kWidthSpin = 1506;
  static constexpr int kTopSpin = 1508;
  static constexpr int kLeftSpin = 1451;
  static constexpr int kHeightSpin = 1507;
  static constexpr int kCurrentGroup = 1700;
  static constexpr int kNewGroup = 1701;

  explicit CDlgEditCrop(QWidget* parent = nullptr);

  // The rectangle rule for inclusive corners in an image of w x h: mode 1
  // (an offset was edited) keeps the offset, mode 0 (a size was edited)
  // keeps the size; both grow a rectangle narrower than the minimum.
  static void ClampCropRect(zylar::fw::CRect* rect, int w, int h, int mode, int minimum = kMinimumSide);

  // Crops image by the stored settings, clamped to it (mode 1); undoName
  // (may be null) receives the undo step's text. False for a handle without
  // a record, an image under 16 pixels a side, or an engine failure.
  bool RunHeadless(ImageHandle image, std::string* undoName);

  bool Process(ImageHandle image, bool regionPreview) override;
  void LoadSettings() override;
  void SaveSettings() override;
  bool ValidateInput(bool quiet) override;
  std::string GetErrorText() override { return m_strError; }
  int GetUndoNameId() override { return kUndoName; }
  bool AcceptImage(ImageHandle image) override;
  void OnImageClick(ImageHandle image, int x, int y, int markerInner) override;
  void OnImageDrag(ImageHandle image, int x, int y) override;
  void OnImageButtonUp(ImageHandle image, int x, int y) override;
  void OnShapeDragEnd(const ViewToolEvent& event) override;

  // Update: the typed values clamped, shown and drawn on the view.
  void ApplyFields();

  int m_nHeight = 0;
  int m_nImageWidth = 0;
  int m_nWidth = 0;
  int m_nTop = 0;
  int m_nLeft = 0;
  int m_nImageHeight = 0;
  std::string m_strError;
  int m_nMaxLeft = 0, m_nMaxTop = 0;
  int m_nMaxWidth = 0, m_nMaxHeight = 0;
  int m_nDefaultWidth = 0, m_nDefaultHeight = 0;
  int m_bFieldsPending = 0;
  int m_nClampMode = 1;
  zylar::fw::CPoint m_dragStart{-1, -1};
  int m_nSavedShapeType = 0;
  zylar::fw::CRect m_savedShapeRect;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;

 private:
  void SetBounds(int w, int h);
  void TakeRect(const zylar::fw::CRect& inclusive);
  void ShowFields();
  void UpdateButtons();
  void OnFieldEdited(int mode);
  bool OnSpin(int spinId, int mode, zylar::fw::NmUpDown& notification);
  void OnReset();
  void DrawSelection(const zylar::fw::CRect& inclusive);
  void TakeDrag(int x, int y);
  CGlyph* Selection() const;
  bool m_showing = false;
};
