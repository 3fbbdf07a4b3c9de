#pragma once

// CDlgSubThumbnail: the live preview inside a processing dialog. A child
// window over the dialog's placeholder 1147 that shows a zoomable,
// scrollable part of the document and the command's result in two ways:
// - a region preview: the command runs on a small frameless document copied
//   from the visible part, which the preview then shows;
// - a full-screen preview: the command runs on the whole document in place
//   (on a working copy that becomes the document's image), the unprocessed
//   image held aside, so that the image views show the result. At OK the
//   result may stay (the unprocessed image becomes the undo copy); every
//   other ending brings the unprocessed pixels, colour and undo copies back.
// Each way has an Auto switch (only one is on at a time): with it on, a spin
// step recomputes 1000 ms later and a typed change waits for Enter or the
// Preview box. While its dialog is active the preview stands in for the
// active image view (the active-preview role): the Screen Stretch window and
// the status bar follow the document it shows.
//
// Timers: 1 (200 ms, the first show), 2 (region) and 3 (full screen), all
// one-shot on zylar::fw::SetTimer with this window as owner.
// User-interface thread only.

#include <QCursor>
#include <QPointer>
#include <optional>
#include <functional>

#include "app/Seams.h"
#include "docview/Glyph.h"
#include "engine/ImageStore.h"
#include "framework/Dialog.h"
#include "framework/Gdi.h"

class CZylarDoc;
class CZylarView;
class QScrollBar;

class CDlgSubThumbnail : public zylar::fw::CDialog, public CGlyphHolder, public ThumbnailPreview {
  Q_OBJECT
 public:
  static constexpr int kTemplate = 177;          // 105 x 135 dialog units
  static constexpr int kTemplateNoZoom = 298;    // the same without the zoom buttons
  static constexpr int kPicture = 1177;
  static constexpr int kHScroll = 1510;
  static constexpr int kVScroll = 1286;
  static constexpr int kZoomIn = 1470;
  static constexpr int kZoomOut = 1471;
  static constexpr int kAutoRegion = 1160;
  static constexpr int kPreviewBox = 1504;
  static constexpr int kAutoFullScreen = 1161;
  static constexpr int kFullScreenBox = 1505;
  static constexpr int kFirstShowTimer = 1;
  static constexpr int kRegionTimer = 2;
  static constexpr int kFullScreenTimer = 3;
  static constexpr int kLaterMs = 1000;
  static constexpr int kFirstShowMs = 200;

  using HostCallback = std::function<bool(ImageHandle image)>;

  CDlgSubThumbnail();
  ~CDlgSubThumbnail() override;

  // ---- for the processing dialog base ----
  void Reset(bool fullScreenAllowed);
  // Creates the child window from the template over parent's control 1147.
  bool Create(int templateId, zylar::fw::CDialog* parent);
  void OnDialogActivate(bool active);
  // Ends everything the preview holds (region document, full-screen working
  // state, stretch document, registration); its window is destroyed.
  void Destroy();
  bool KeepFullScreenResult(bool makeUndo);
  void OnEnterKey();
  ImageHandle GetRegionImage() const;
  zylar::fw::CPoint GetRegionOrigin() const { return {m_savedSourceRect.left, m_savedSourceRect.top}; }

  // ---- for the processing dialogs ----
  void PreviewRefresh();
  void PreviewRecomputeNow(bool fullScreen);
  void PreviewRecomputeLater(bool fullScreen);
  void PreviewInvalidate();
  // The record to read unprocessed pixels from: the held image's while a
  // full-screen preview is in force, else image's.
  ImageSlot* GetPixelSource(ImageHandle image) const;
  void ShowDocument(CZylarDoc* document);
  void CloseTargetDocument();

  // ---- ThumbnailPreview ----
  void RefreshFromDocument(CZylarDoc* document) override;

  // ---- CGlyphHolder ----
  float GetZoom() override { return m_fScreenZoom; }
  zylar::fw::CRect GetClipRect() override { return m_pictureArea; }
  zylar::fw::CPoint GetOrigin() override { return {-m_destRect.left, -m_destRect.top}; }
  void RedrawRect(zylar::fw::Dc*, zylar::fw::CRect) override {}
  zylar::fw::CRect ImageToClientRect(zylar::fw::CRect rect) override { return ScaleRectByZoom(rect, m_fScreenZoom); }
  zylar::fw::CPoint ImageToClientPoint(zylar::fw::CPoint p) override { return ScalePointByZoom(p.x, p.y, m_fScreenZoom); }
  zylar::fw::CPoint ImageToClientPointF(float x, float y) override { return ScaleFloatPointByZoom(x, y, m_fScreenZoom); }
  zylar::fw::CPoint ImageToClientXY(int x, int y) override { return ScalePointByZoom(x, y, m_fScreenZoom); }
  int ImageToClientLength(int length) override { return ScaleByZoom(length, m_fScreenZoom); }
  zylar::fw::Dc* GetDC() override;
  void ReleaseDC(zylar::fw::Dc* dc) override;

  // ---- the active-preview role ----
  void OnActivateThumbnail(bool activate, bool docChange, bool keepView);
  // The document of the role: the region document, else the target while a
  // full-screen preview is in force with one, else the shown document.
  CZylarDoc* RoleDocument() const;

  // ---- members (the base and the tests read them) ----
  CZylarDoc* m_pDocument = nullptr;
  CZylarDoc* m_pLastDocument = nullptr;
  int m_nPlaceholderId = 1147;
  int m_nSize = 128;
  HostCallback m_pfnHostCallback;
  CZylarDoc* m_pTargetDocument = nullptr;
  int m_bHasTarget = 0;
  int m_bAutoRegion = 0;
  int m_bAutoFullScreen = 0;
  int m_bPreviewChecked = 0;
  int m_bFullScreenChecked = 0;
  float m_fZoom = 100.0f;
  zylar::fw::CPoint m_savedScrollOffset;
  CGlyph m_marker;
  bool m_bMarkerFrozen = false;
  CZylarDoc* m_pShownDocument = nullptr;
  CZylarDoc* m_pAttachedDocument = nullptr;
  CZylarView* m_pTrackedView = nullptr;
  zylar::fw::CPoint m_centre;
  zylar::fw::CDialog* m_pParent = nullptr;
  int m_nTemplate = 0;
  int m_nVisibleSpan = 128;
  zylar::fw::CSize m_visibleSize;
  zylar::fw::CSize m_pictureSize;
  float m_fDisplayScale = 100.0f;
  float m_fScreenZoom = 100.0f;
  zylar::fw::CRect m_sourceRect;
  zylar::fw::CPoint m_scrollOffset;
  zylar::fw::CRect m_destRect;
  zylar::fw::CRect m_pictureArea;
  CZylarDoc* m_pRegionDocument = nullptr;
  zylar::fw::CRect m_savedSourceRect;
  int m_bPanning = 0;
  zylar::fw::CPoint m_panStart, m_panOrigin;
  int m_bPanMoved = 0;
  int m_bStretchSaved = 0;
  CZylarDoc* m_pStretchDocument = nullptr;
  int m_bPending = 0;
  int m_bReady = 0;
  bool m_bRefreshMarker = true;
  bool m_bHasPicture = false;
  bool m_bAttachedToTarget = false;
  bool m_bQuickStretch = false;
  bool m_bFullScreenAllowed = true;
  bool m_bFullScreenActive = false;
  ImageHandle m_hUnprocessedImage = nullptr;
  int m_nUnprocessedColour = 0;
  // The image views' own cursors: 234 over the picture while the marker
  // follows the pointer, 110 during a pan (nothing when not loaded).
  std::optional<QCursor> m_hMarkerCursor;
  std::optional<QCursor> m_hHandCursor;

  bool HasRole() const;

 protected:
  bool OnInitDialog() override;
  bool OnCommandNotify(int id, int code) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void BuildControls(int templateId);
  void UpdateControls();
  void SetZoom(float zoom);
  void ShowDocumentRegion(CZylarDoc* document, const zylar::fw::CPoint* centre, const zylar::fw::CPoint* corner,
                          float zoom, int mode);
  void UpdateGeometry();
  void PlaceAroundCentre();
  void OnScrollBar(bool horizontal, int action, int value);
  void OnZoomButton(bool in);
  void DrawPicture(zylar::fw::Dc& dc);
  void RepaintPicture();
  void ShowStatus();
  void MoveMarker(int x, int y);
  bool OnPicture(int x, int y) const;
  void Attach(CZylarDoc* document);
  void Detach();
  void StartTimer(int id, int ms);
  void StopRecomputeTimers();
  void OnTimerFired(int id);

  // Region and full-screen previews.
  void StartRegionPreview();
  void EndRegionPreview(bool keepDocument, bool keepActive);
  void RecomputeRegion(bool on, int mode, bool quiet);
  void RecomputeByAuto(int mode, bool quiet = false);
  void SetFullScreen(bool on);
  bool SwapFullScreen(bool on);
  void FreeUnprocessedImage();
  bool RunHost(ImageHandle image);
  void RenderRole(CZylarDoc* document);

  // Switches.
  void OnAutoRegion();
  void OnAutoFullScreen();
  void OnPreviewBox();
  void OnFullScreenBox();

  QScrollBar* m_hScroll = nullptr;
  QScrollBar* m_vScroll = nullptr;
  zylar::fw::DrawingSurface m_surface;
  std::vector<std::unique_ptr<zylar::fw::Dc>> m_contexts;
  bool m_destroyed = false;
  int m_syncing = 0;
};
