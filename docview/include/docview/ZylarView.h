#pragma once

// CZylarView: the view of every image window. It shows its document's
// display bitmap at a zoom of 6.25 % to 1600 % (in steps of 1/64 of 100 %),
// scrolls it, sizes and places its child frame inside the main frame's MDI
// area, draws the overlay shapes of its table over the image and keeps the
// main frame's record of the active image view.
//
// Coordinates: image pixels; zoomed pixels (image pixels x zoom / 100, the
// scroll view's positions); client pixels (zoomed minus the scroll
// position). NoPoint (INT_MAX, INT_MAX) means that no position is given.
//
// The view owns the shapes of its table (slot 0 the selection, 1..255 user
// shapes) and deletes them. User-interface thread only.

#include <array>
#include <climits>
#include <memory>
#include <vector>

#include "app/Seams.h"
#include "docview/DocumentSeams.h"
#include "docview/Glyph.h"
#include "docview/ImageBlit.h"
#include "docview/PageSetup.h"
#include "framework/ScrollView.h"

class CZylarDoc;
class CMainFrame;

inline constexpr zylar::fw::CPoint NoPoint{INT_MAX, INT_MAX};

class CZylarView : public zylar::fw::CScrollView,
                   public CGlyphHolder,
                   public ImageViewSeam,
                   public ZylarViewHooks {
 public:
  using zylar::fw::CommandTarget::OnUpdate;
  static constexpr int kShapeSlots = 256;
  // Fit modes.
  static constexpr int kNotPlaced = -1;
  static constexpr int kKeepSize = 0;
  static constexpr int kFitToImage = 1;

  // Zoom from the profile value "VIEW_DefaultZoom" (6.25..1600, 100 when
  // missing; the percentage itself is not quantised here), the selection
  // shape, the pointer aperture with the main frame's marker radii, and the
  // main frame's night-vision colours.
  CZylarView();
  ~CZylarView() override;

  CZylarDoc* GetDocument() const;

  // ---- zoom ----
  float GetZoomPercent() const { return m_zoom; }
  int GetZoom64() const { return m_zoom64; }
  int GetFitMode() const { return m_fitMode; }
  // Clamps to 6.25..1600 and quantises to k x 1.5625 %.
  void SetZoom(float percent);
  // Applies the zoom: 0 keep the frame's size, 1 fit it to the image, 2 the
  // current fit mode, -1 as 1. The first application places the frame at the
  // cascade point, fitted to the image.
  void RefreshZoom(int mode);
  // SetZoom, RefreshZoom (mode), ScrollToImagePoint (x, y); while the tool
  // lock is held the toolbar and status bar are refreshed.
  void ZoomTo(float percent, int mode, int x, int y);
  // The next zoom-table level up or down; the beep (-2) when there is none.
  void ZoomStep(bool up, int x, int y);
  // Fit (on) or keep size (off); the child frame's enlarge button calls it.
  void ApplyFit(bool on);

  // ---- scrolling (positions in zoomed pixels) ----
  // A page moves by half a page; above 100 % positions snap down to whole
  // image-pixel blocks (multiples of trunc (zoom / 100)).
  bool OnScroll(unsigned code, int pos, bool doScroll = true) override;
  // Every scroll repaints the whole client area.
  bool OnScrollBy(zylar::fw::CSize delta, bool doScroll = true) override;
  // NoPoint: the remembered centre comes back to the middle of the visible
  // part; else the image point goes to the client's top-left.
  void ScrollToImagePoint(int x, int y);
  void ScrollToDevicePoint(zylar::fw::CPoint pt);
  // The image point at the middle of the visible part, bounded by the image.
  void RememberCentre();
  zylar::fw::CPoint GetCentre() const { return m_centre; }
  zylar::fw::CPoint GetScrollPos() const { return m_scrollPos; }
  zylar::fw::CSize GetZoomedSize() const { return m_zoomedSize; }
  void UpdateScrollSizes();

  // ---- coordinates ----
  zylar::fw::CPoint ClientToZoomed(int x, int y) const;
  zylar::fw::CPoint ClientToImagePoint(int x, int y) const;
  // Clamped to the image; inside (may be null) is false when a clamp applied.
  zylar::fw::CPoint ClientToImage(int x, int y, bool* inside) const;

  // ---- drawing ----
  // rect in zoomed coordinates; null: the whole client area. dc null: the
  // view's own context.
  void DrawImage(zylar::fw::Dc* dc, const zylar::fw::CRect* rect);
  void DrawGlyphs(zylar::fw::Dc* dc);
  void OnUpdate(zylar::fw::CView* sender, long hint, void* object) override;
  void OnInitialUpdate() override;

  // ---- printing and page setup ----
  // The page-setup dialog over this view; on OK its printer becomes the
  // application's. The view is repainted.
  void OnPageSetup();
  // Print or preview one page of the image as the window shows it now.
  void OnPagePrint();
  void OnPagePrintPreview();
  // The printing steps: one page; the print dialog (not for a preview).
  bool OnPreparePrinting(CPrintInfo& info);
  void OnBeginPrinting(QPainter& painter, CPrintInfo& info);
  // The page: the client rectangle taken at the start mapped isotropically
  // onto the page inside the margins, the image from its top-left corner at
  // the window's zoom, smoothly scaled, without shapes.
  void OnPrint(QPainter& painter, CPrintInfo& info);
  void OnEndPrinting(QPainter& painter, CPrintInfo& info);
  // The whole display bitmap onto (0, 0, zoomed width, zoomed height) of the
  // mapping's logical units, smoothly scaled; nothing for an empty image.
  void DrawImageForPageSetup(QPainter& painter, const zylar::fw::Mapping& mapping);
  ZylarPageSetupDlg& PageSetup() { return m_pageSetup; }
  zylar::fw::CRect PrintClientRect() const { return m_printClientRect; }

  // ---- shapes ----
  // A new shape (reset, held by this view) in the first free slot 1..255;
  // null when the table is full. Callers check.
  CGlyph* AddGlyph();
  // Deletes shape when it is in slots 1..255; the selection (slot 0) and
  // shapes not in the table are left alone.
  void RemoveGlyph(CGlyph* shape);
  CGlyph* GetSelectionGlyph() const { return m_shapes[0]; }
  CGlyph* GetGlyph(int slot) const { return slot >= 0 && slot < kShapeSlots ? m_shapes[slot] : nullptr; }
  int GetShapeCount() const { return m_shapeCount; }
  const CGlyph& GetAperture() const { return m_aperture; }
  // Selection colour: red for any night-vision mode, else white.
  void SetNightVision(int mode) override;

  // ---- CGlyphHolder ----
  float GetZoom() override { return m_zoom; }
  zylar::fw::CRect GetClipRect() override;
  zylar::fw::CPoint GetOrigin() override { return GetScrollPosition(); }
  void RedrawRect(zylar::fw::Dc* dc, zylar::fw::CRect rect) override;
  zylar::fw::CRect ImageToClientRect(zylar::fw::CRect rect) override;
  zylar::fw::CPoint ImageToClientPoint(zylar::fw::CPoint point) override;
  zylar::fw::CPoint ImageToClientPointF(float x, float y) override;
  zylar::fw::CPoint ImageToClientXY(int x, int y) override;
  int ImageToClientLength(int length) override;
  // A context on the view's surface (null while it has none); ReleaseDC ends
  // it, which shows the changed rectangle.
  zylar::fw::Dc* GetDC() override;
  void ReleaseDC(zylar::fw::Dc* dc) override;

  // ---- activation ----
  // From the child frame; ignored once the main frame is closing.
  void OnActivateView(bool activate, CZylarView* activated, CZylarView* deactivated);
  void ActivateView(bool on) override;
  // Tells the Screen Stretch and FITS Header windows (when they exist) about
  // doc; false when doc is already the main frame's active document.
  bool NotifyActiveDocument(CZylarDoc* doc, CZylarView* view);
  // The system-menu hint of view's child frame.
  static void SetFrameSysMenu(CZylarView* view, bool on);

  // ---- placement ----
  void PlaceViewWithinMF(bool offset, bool fixedPosition, bool fixedSize);
  void PlaceViewWithOffset(bool fixedSize) override;
  // The tool lock's: the frames of all other views.
  void EnableOtherViewFrames(bool enable, CZylarView* exceptView);

  // ---- ImageViewSeam ----
  CZylarView* ZylarView() override { return this; }
  CZylarDoc* ZylarDocument() override { return GetDocument(); }
  QWidget* ViewWidget() override { return this; }
  void OnTick() override {}
  bool PlacementFlag() const override { return m_fitMode != kKeepSize; }
  void ClearPlacementFlag() override { m_fitMode = kKeepSize; }
  int GetToolMode() const override { return m_toolMode; }
  void SetToolMode(int mode) override { m_toolMode = mode; }
  // Crosshair on: the crosshair pointer, shown at once with applyNow.
  void SetCrosshairCursor(bool on, bool applyNow) override;
  void SetPointerTracking(bool on, int x, int y) override;
  bool CrosshairMode() const { return m_crosshairMode; }
  bool TrackingMode() const { return m_trackingMode; }

  // ---- ZylarViewHooks ----
  void RefreshZoomKeepingFit() override { RefreshZoom(2); }
  // Restarts the selection when a stored corner of it lies outside the image.
  void ValidateSelection() override;
  int ShapeCount() const override { return m_shapeCount; }
  bool RemoveLineShape(int tag) override;

 protected:
  void OnDraw(zylar::fw::Dc& dc) override;
  bool OnEraseBkgnd(zylar::fw::Dc& dc) override;
  void OnPaint() override;
  void OnSize(int cx, int cy) override;
  void showEvent(QShowEvent* event) override;

 private:
  void BindCommands();
  void DoFilePrint(bool preview);
  void PrintPages(QPrinter& printer, CPrintInfo& info);
  void DoActivateViewOnce(bool activate, CZylarView* activated, CZylarView* deactivated);
  void DoActivateView(bool activate, CZylarView* activated, CZylarView* deactivated);
  void DoPlaceViewWithinMF(bool offset, bool fixedSize);
  void ReportStatus();
  void RestartSelection(int x, int y);
  zylar::fw::DibView DisplayBitmap() const;
  const std::array<std::uint32_t, 64>* RealisedPalette() const;
  CMainFrame* Frame() const;

  float m_zoom;
  int m_zoom64;
  int m_toolMode = 0;
  bool m_crosshairMode = false;
  bool m_trackingMode = false;
  zylar::fw::CPoint m_scrollPos{0, 0};
  zylar::fw::CRect m_clientRect;
  zylar::fw::CSize m_zoomedSize{0, 0};
  int m_fitMode = kNotPlaced;
  int m_placeDepth = 0;
  zylar::fw::CPoint m_centre{0, 0};
  int m_shapeCount = 0;
  std::array<CGlyph*, kShapeSlots> m_shapes{};
  CGlyph m_aperture;
  // The size the view had when it last took a size into account: a resize
  // that Qt delivers late (a hidden frame's, at its first show) is not the
  // user's.
  QSize m_sizeSeen;
  // A placement asked for while the main window was hidden, done when the
  // view shows.
  bool m_placementPending = false;
  bool m_pendingOffset = false;
  bool m_pendingFixedSize = false;
  std::vector<std::unique_ptr<zylar::fw::Dc>> m_contexts;
  ZylarPageSetupDlg m_pageSetup;
  zylar::fw::CRect m_printClientRect;
};

// The display bitmap of doc as a DIB (invalid when it has none or its byte
// count does not cover the rows); the image views and the preview draw it.
zylar::fw::DibView DocumentDisplayBitmap(const CZylarDoc* doc);
// The application's grey or (night vision) red palette on a display of 8 bits
// or fewer, else null.
const std::array<std::uint32_t, 64>* ScreenPalette();
