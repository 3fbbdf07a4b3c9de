#pragma once

// CDlgViewHist: the modeless Screen Stretch window. It follows the active
// image document, shows its histogram with a red marker for the black level
// and a green one for the white level, the two levels and the preset list,
// and changes the document's screen stretch by a preset, typed or spun
// levels, a marker drag or a drag in the quick-stretch square.
//
// The static operations are also the document update's re-stretch: they work
// whether the window exists or not; with the window hidden (or not built)
// each step ends after the engine's screen stretch and the check of the
// record. User-interface thread only.

#include <climits>
#include <cfloat>
#include <QImage>

#include "docview/ScreenStretchSeam.h"
#include "framework/Dialog.h"
#include "framework/DlgUtilities.h"
#include "framework/Gdi.h"

class CZylarDoc;
class CMainFrame;

class CDlgViewHist : public zylar::fw::CDialog, public zylar::fw::CDlgUtilities, public ScreenStretchSeam {
 public:
  static constexpr int kDialogId = 164;
  // Control ids of the window.
  static constexpr int kPicturePlace = 1518;
  static constexpr int kMinimum = 1113;
  static constexpr int kMinimumSpin = 1466;
  static constexpr int kMaximum = 1114;
  static constexpr int kMaximumSpin = 1098;
  static constexpr int kUpdate = 1410;
  static constexpr int kPresets = 1648;
  static constexpr int kQuickSquare = 1651;
  // Screen-stretch operations of the engine (ScreenStretchOp) and 7, this
  // window's own code for showing the record without an engine call.
  static constexpr int kShowOnly = 7;
  static constexpr int kPictureWidth = 176;
  static constexpr int kPictureHeight = 80;
  static constexpr int kManual = 6;

  explicit CDlgViewHist(CMainFrame* frame, QWidget* parent = nullptr);
  ~CDlgViewHist() override;

  // The window the main frame made (null when none).
  static CDlgViewHist* Instance();

  // Runs operation on the document's stretch record: the engine's screen
  // stretch (a failure is reported as a document error at location 20), the
  // levels rounded to 5 significant digits; an invalid record after it gives
  // the warning beep. For the followed document of the shown window the
  // controls, the markers and the views follow.
  static void ApplyStretch(int operation, CZylarDoc* document);
  // Operation 1 (the image's preset after new pixels) when the record is valid.
  static void RestretchDocument(CZylarDoc* document);
  // Operation 0 (initialise the record) when it is not valid.
  static void EnsureStretchState(CZylarDoc* document);
  // EnsureStretchState; while the window is shown the document's histogram
  // picture is built again.
  static void RefreshHistogram(CZylarDoc* document);
  // Frees the histogram pictures of all open documents.
  static void FreeAllHistogramBitmaps();
  // Makes the main frame build this window at its creation.
  static void InstallInMainFrame();

  void ShowScreenStretch(bool show);
  void SetDocument(CZylarDoc* document, bool keepPicture) override;
  void ClearPaintPending() override { m_paintPending = false; }
  bool PaintPending() const { return m_paintPending; }
  void SetPreset(int preset);
  void QuickStretch(int x, int y, bool begin, bool end) override;
  void CopyStretch(CZylarDoc* document, CZylarDoc* source, bool noApply);
  CZylarDoc* Document() const { return m_document; }
  bool HasActiveStretch() const;
  bool Edited() const { return m_edited; }

  // Geometry for tests and painting (window pixels).
  zylar::fw::CRect PictureRect() const { return m_pictureRect; }
  zylar::fw::CRect QuickSquareRect() const { return m_squareRect; }
  // The column of marker position p (0..176).
  int MarkerColumn(int position) const;

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void moveEvent(QMoveEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ShowDocument(bool keepPicture);
  void BuildHistogramPicture(CZylarDoc* document);
  void UpdateControls();
  void ShowLevels();
  void ApplyTypedLevels();
  bool SpinLevel(int editId, const zylar::fw::NmUpDown& step);
  void OnPresetChosen();
  void OnLevelTyped(int editId);
  void DragMarker(int x, bool begin, bool end, Qt::KeyboardModifiers keys);
  void ApplyQuickStretch(int x, int y, bool begin, bool end);
  void EndDrag();
  void Rerender(int full);
  void NotifyToolDialog();
  void PaintWindow(zylar::fw::Dc& dc);
  void BuildGradient();
  void ContinueStep(int operation, CZylarDoc* document);

  CMainFrame* m_frame;
  CZylarDoc* m_document = nullptr;
  int m_dragging = 0;
  int m_dragKind = 0;     // 0 marker, 1 quick stretch
  int m_grabbedBlack = 1; // 1 black, 0 white
  int m_lastX = INT_MAX;
  int m_lastY = INT_MAX;
  int m_grabOffset = INT_MAX;
  float m_startLow = FLT_MAX;
  float m_startHigh = FLT_MAX;
  int m_moved = 0;
  int m_grabbed = 0;
  zylar::fw::CRect m_pictureRect;
  zylar::fw::CRect m_stripRect;
  zylar::fw::CRect m_squareRect;
  bool m_edited = false;
  bool m_paintPending = false;
  int m_settingText = 0;
  int m_gradientMode = -1;
  QImage m_gradient;  // 32 x 32, eight-bit with its palette
  zylar::fw::DrawingSurface m_surface;
};
