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

#include <QCursor>
#include <array>
#include <climits>
#include <memory>
#include <optional>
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

  // ---- mouse tools, modes and keys ----
  // The left button draws the selection (slot 0) or, on a pickable shape,
  // moves the shape by its border or resizes it by a corner; with Shift
  // (whether or not Ctrl is held) it drags a quick stretch of the Screen
  // Stretch window, with Ctrl alone it pans. Each gesture lasts from the
  // button-down to the button-up in this view, which holds the mouse
  // meanwhile. While a processing dialog is registered with the main frame
  // the view sends it a ViewToolEvent for each click, drag, button-up,
  // hover, move of the selection and view switch, and passes it the keys.
  // Handler flags (the button and key state of the event).
  static constexpr unsigned kMkLButton = 0x1;
  static constexpr unsigned kMkShift = 0x4;
  static constexpr unsigned kMkControl = 0x8;
  // Key flags: the key was already down (an auto-repeat); the key goes up.
  static constexpr int kKeyWasDown = 0x4000;
  static constexpr int kKeyReleased = 0x8000;
  // SetToolMode / GetToolMode (the seam's, below) hold the tool of the left
  // button (0: rectangle selection, the only one).
  // The two modes the processing dialogs switch on in every view: the
  // crosshair cursor (apply: show it at once) and pointer tracking (point:
  // where the pointer is, NoPoint when unknown; only the flag is kept).
  // A request made while a gesture or the hover over a shape has switched
  // the modes off is kept and applied when that ends.
  // SetCrosshairCursor (the seam's, below) and:
  void SetPointerTracking(bool on, zylar::fw::CPoint point);
  // Sets the mode now (nothing when it does not change).
  void ApplyCrosshairCursor(bool on, bool apply);
  void ApplyPointerTracking(bool on, zylar::fw::CPoint point);
  bool IsCrosshairMode() const { return m_crosshairMode; }
  bool IsPointerTracking() const { return m_trackingMode; }
  void DrawSelectionGlyph();
  void EraseSelectionGlyph();
  // Shapes the selection for a gesture at image point (x, y): events 0..2
  // start (visible, XOR, nothing drawn yet), 7..9 move (a rectangle to the
  // point), 4..6 end (copy drawing with the black outline; invisible when
  // the gesture ended where it started).
  void UpdateSelectionGlyph(int event, int x, int y);
  // On a camera frame (both binning values nonzero) and while the camera
  // library's CCDSubframeAdjust is bound: the selection, normalised, cut to
  // (0, 0, width - 1, height), moved by the frame's subframe origin and
  // multiplied by its binning, becomes the next exposures' subframe. doc
  // null: this view's document.
  void AdjustCameraSubframe(CZylarDoc* doc);
  // The handlers, in client pixels.
  void OnLButtonDown(unsigned flags, int x, int y);
  void OnMouseMove(unsigned flags, int x, int y);
  void OnLButtonUp(unsigned flags, int x, int y);
  // The second click of a double click is ignored.
  void OnLButtonDblClk(unsigned, int, int) {}
  // True when the key went to the registered dialog.
  bool OnKeyDown(int key, int repeat, int flags);
  bool OnKeyUp(int key, int repeat, int flags);
  // Only the focused view keeps pointer tracking.
  void OnSetFocus(QWidget* previous);
  // The 250 ms tick while this is the active view: a pointer that left the
  // view ends the hover and clears the status bar's pixel values.
  void OnTick() override;
  bool IsButtonDown() const { return m_buttonDown; }
  bool IsQuickStretching() const { return m_quickStretch; }
  bool IsPanning() const { return m_panning; }
  bool IsShapeDragging() const { return m_shapeDrag; }
  bool IsHoveringShape() const { return m_hoverShape; }
  // The cursor shown when no gesture or hover dictates another (the arrow
  // or the crosshair; null when it could not be loaded).
  const QCursor* ModeCursor() const { return m_cursor; }

  // ---- ImageViewSeam ----
  CZylarView* ZylarView() override { return this; }
  CZylarDoc* ZylarDocument() override { return GetDocument(); }
  QWidget* ViewWidget() override { return this; }
  bool PlacementFlag() const override { return m_fitMode != kKeepSize; }
  void ClearPlacementFlag() override { m_fitMode = kKeepSize; }
  int GetToolMode() const override { return m_toolMode; }
  void SetToolMode(int mode) override { m_toolMode = mode; }
  void SetCrosshairCursor(bool on, bool apply) override;
  void SetPointerTracking(bool on, int x, int y) override { SetPointerTracking(on, zylar::fw::CPoint{x, y}); }
  // A shape drag under way ends here: the shape is erased and goes back to
  // its own drawing mode where it was dragged to, the mouse is let go and
  // the modes the drag's hover saved come back; the rest of the press
  // counts as no gesture. False when no shape is being dragged.
  bool EndShapeEdit() override;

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
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;

 private:
  void LoadCursors();
  void ShowCursor(const QCursor* cursor);
  static const QCursor* CursorOf(const std::optional<QCursor>& cursor) { return cursor ? &*cursor : nullptr; }
  // The first pickable shape hit at image point pt, walking the table from
  // slot 0; false when none.
  bool PickShape(zylar::fw::CPoint pt, int* slot, int* handle) const;
  void EnterHover();
  void SaveGestureModes();
  void DragShape(int x, int y);
  void SendEvent(int type, zylar::fw::CPoint point, bool inside);
  bool PassKey(bool down, int key, int repeat, int flags);
  bool PointerInside() const;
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
  // Mouse state.
  bool m_crosshairMode = false;
  bool m_trackingMode = false;
  int m_toolMode = 0;
  bool m_clickPending = false;   // a click was sent and the pointer has not moved since
  bool m_buttonDown = false;     // the mouse is held by this view
  bool m_quickStretch = false;
  bool m_panning = false;
  bool m_shapeDrag = false;
  bool m_mouseInside = false;    // the pointer moved in the view since the tick last found it outside
  bool m_hoverShape = false;     // the pointer is over a pickable shape
  bool m_clickTracking = false;  // tracking to restore after a plain drag
  bool m_gestureCrosshair = false, m_gestureTracking = false;  // to restore after a quick stretch or pan
  bool m_hoverCrosshair = false, m_hoverTracking = false;      // to restore when the hover ends
  std::optional<bool> m_clickCrosshair;  // a crosshair request during a plain gesture, applied at its end
  int m_dragSlot = 0;
  bool m_dragWasXor = false;
  bool m_dragHandle = false;
  int m_handle = 0;
  zylar::fw::CPoint m_dragAnchor;  // the image point the drag offsets
  zylar::fw::CPoint m_downPoint;   // client point of the button-down
  zylar::fw::CPoint m_panStart;    // scroll position at the button-down, image pixels
  std::optional<QCursor> m_cursorPan;
  const QCursor* m_cursor = nullptr;
  std::optional<QCursor> m_cursorArrow;
  std::optional<QCursor> m_cursorCross;
  std::optional<QCursor> m_cursorStretch;
  std::optional<QCursor> m_cursorGrab;
  std::optional<QCursor> m_cursorMove;
  ZylarPageSetupDlg m_pageSetup;
  zylar::fw::CRect m_printClientRect;
};

// The display bitmap of doc as a DIB (invalid when it has none or its byte
// count does not cover the rows); the image views and the preview draw it.
zylar::fw::DibView DocumentDisplayBitmap(const CZylarDoc* doc);
// The application's grey or (night vision) red palette on a display of 8 bits
// or fewer, else null.
const std::array<std::uint32_t, 64>* ScreenPalette();
