#pragma once

// What the application object and the main frame ask of the modules built on
// them (the image document and view, the processing dialogs and their
// preview), and what those modules ask of each other through the frame. The
// classes named here are defined by those modules; here they are only
// interfaces, so that the shell never depends on them. Everything runs on the
// user-interface thread.

#include <climits>
#include <cstdint>

class QWidget;
class CZylarDoc;
class CZylarView;

namespace zylar::fw {
class Dc;
struct CPoint;
struct CRect;
}  // namespace zylar::fw

// The record the image view fills for the registered tool dialog on a mouse
// event. Passed by value; document and view are the view's own.
struct ViewToolEvent {
  // type values
  static constexpr std::int32_t kClick = 0;
  static constexpr std::int32_t kHover = 3;
  static constexpr std::int32_t kButtonUp = 4;
  static constexpr std::int32_t kDrag = 7;
  static constexpr std::int32_t kViewSwitch = 10;
  static constexpr std::int32_t kShapeMoved = 12;

  std::int32_t type = 0;
  std::int32_t x = INT_MAX;  // the image point, clamped to the image; INT_MAX, INT_MAX in a view switch
  std::int32_t y = INT_MAX;
  std::int32_t radius = 0;   // the view's pointer aperture (the frame's three circle sizes); 0 in a view switch
  std::int32_t annulus = 0;
  std::int32_t gap = 0;
  CZylarDoc* document = nullptr;
  CZylarView* view = nullptr;
  std::int32_t inside = 0;  // the point lay on the image before it was clamped
  std::int32_t slot = 0;    // the moved shape's table slot: always 0, the selection
  std::int32_t last = 0;    // always 0
};

// The processing dialog that is open (the frame's registered tool dialog):
// ticked, idled and given the views' events and keys while it is registered.
// CDlgTemplate implements it; it registers itself with the main frame at its
// initialisation and unregisters at its destruction.
class ToolDialog {
 public:
  virtual ~ToolDialog() = default;
  // Every 250 ms application tick, after the active view's tick.
  virtual void OnTick() = 0;
  // When the dialog's own modal loop is about to wait (its idle hook calls
  // CMainFrame::OnEnterIdle with the dialog).
  virtual void OnDialogIdle() = 0;
  // A view event; ignored until the dialog has finished its set-up.
  virtual void OnViewEvent(ViewToolEvent event) = 0;
  // A key from the image view (down or up, the key, its repeat count, flags).
  virtual void OnViewKey(bool down, int key, int repeat, int flags) = 0;
  // The screen stretch of document changed (the Screen Stretch window).
  virtual void OnScreenStretchChanged(CZylarDoc* document) = 0;
  // The document the command put into the dialog (null for none).
  virtual CZylarDoc* TargetDocument() const = 0;
  // 1: the dialog takes the target's undo copy and updates it; 0: neither.
  virtual int OperateOnDocument() const = 0;
  // The ToolLock type it takes: 0 all views disabled, 1 all but the target
  // view, 2 views stay enabled.
  virtual int ToolLockType() const = 0;
  // Its window: the tool lock's holder.
  virtual QWidget* DialogWindow() = 0;
};

// A window that holds overlay shapes (the image view, the preview). All
// coordinates are scaled by the zoom / 100 and truncated toward zero; none of
// the operations subtracts the origin.
class CGlyphHolder {
 public:
  virtual ~CGlyphHolder() = default;
  virtual float GetZoom() = 0;  // percent
  virtual zylar::fw::CRect GetClipRect() = 0;
  virtual zylar::fw::CPoint GetOrigin() = 0;  // the scroll origin in zoomed pixels
  // Repaints image and shapes under rect (zoomed coordinates).
  virtual void RedrawRect(zylar::fw::Dc* dc, zylar::fw::CRect rect) = 0;
  virtual zylar::fw::CRect ImageToClientRect(zylar::fw::CRect rect) = 0;
  virtual zylar::fw::CPoint ImageToClientPoint(zylar::fw::CPoint point) = 0;
  virtual zylar::fw::CPoint ImageToClientPointF(float x, float y) = 0;
  virtual zylar::fw::CPoint ImageToClientXY(int x, int y) = 0;
  virtual int ImageToClientLength(int length) = 0;
  // A device context on the holder's drawing surface, or null; it stays the
  // holder's and is handed back with ReleaseDC.
  virtual zylar::fw::Dc* GetDC() = 0;
  virtual void ReleaseDC(zylar::fw::Dc* dc) = 0;
};

// The preview window of the processing dialogs (CDlgSubThumbnail), as the
// document sees the one preview attached to it.
class ThumbnailPreview {
 public:
  virtual ~ThumbnailPreview() = default;
  // When document is the preview's document: takes its display bitmap and
  // header and repaints the picture; otherwise nothing.
  virtual void RefreshFromDocument(CZylarDoc* document) = 0;
};

// What the main frame asks of an image view (CZylarView implements it).
class ImageViewSeam {
 public:
  virtual ~ImageViewSeam() = default;
  virtual CZylarView* ZylarView() = 0;
  virtual CZylarDoc* ZylarDocument() = 0;
  // The view's widget (its parent frame is the image window).
  virtual QWidget* ViewWidget() = 0;
  // The 250 ms tick while the view is the active one.
  virtual void OnTick() = 0;
  // Activates or deactivates the view without the frame's own activation.
  virtual void ActivateView(bool activate) = 0;
  // Takes the night-vision colours of mode for its shapes.
  virtual void SetNightVision(int mode) = 0;
  // Cascade: places the view's frame at the frame's next cascade position,
  // keeping its size when fixedSize.
  virtual void PlaceViewWithOffset(bool fixedSize) = 0;
  // The placement flag (the view fits its frame to the image); Tile clears it.
  virtual bool PlacementFlag() const = 0;
  virtual void ClearPlacementFlag() = 0;
  // The tool mode word (0 plain), which a processing dialog sets while it
  // is open and gives back when it closes.
  virtual int GetToolMode() const { return 0; }
  virtual void SetToolMode(int mode) { (void)mode; }
  // The crosshair pointer and pointer tracking while a processing dialog
  // holds the views (CMainFrame::SetViewsDialogLock); x, y where the pointer
  // is, INT_MAX when unknown.
  virtual void SetCrosshairCursor(bool on, bool applyNow) { (void)on, (void)applyNow; }
  virtual void SetPointerTracking(bool on, int x, int y) { (void)on, (void)x, (void)y; }
  // When the view is moving or resizing an overlay shape: the shape is
  // erased and the edit ends (the view lets the mouse go); true then.
  virtual bool EndShapeEdit() { return false; }
};

// What the shell asks of an image document (CZylarDoc implements it).
class ImageDocumentSeam {
 public:
  virtual ~ImageDocumentSeam() = default;
  virtual int ImageWidth() const = 0;
  virtual int ImageHeight() const = 0;
  // The contrast ratio shown in the status bar (FLT_MAX: none).
  virtual float ContrastValue() const = 0;
  // The one update after every change (kind, undo mode, HISTORY string id,
  // size changed).
  virtual void ImageChanged(int kind, int undoMode, int historyId, bool sizeChanged) = 0;
  // A document made on the user's behalf puts the program under user control
  // (CZylarApp::OpenDocumentFile calls it for every document it gets).
  virtual void TakeUserControl() {}
};

// The FITS Header window as the documents reach it (CDlgEditFITSHeaderMain
// implements it): points the window at a document (null for none); false
// when the window does not exist.
class FitsHeaderSeam {
 public:
  virtual ~FitsHeaderSeam() = default;
  virtual bool SetDocument(CZylarDoc* document) = 0;
};

// A tool window of the main frame that places itself (the FITS Header
// window): ShowAtPosition moves it to its remembered position, pulled onto
// the screen, and shows or hides it. The frame calls it instead of placing
// the window itself.
class PlacedToolWindow {
 public:
  virtual ~PlacedToolWindow() = default;
  virtual void ShowAtPosition(bool show) = 0;
};
