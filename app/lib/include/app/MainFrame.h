#pragma once

// CMainFrame: the program's MDI main window. A QMainWindow over a QMdiArea in
// sub-window mode with a tab bar of its own above it, the menu bar, the
// "Standard" toolbar and a status bar of seven panes. It routes the numeric
// commands (view, document, child frame, this frame, the application), owns
// the tool lock, the night-vision colours and the two timers' handlers (the
// application's 250 ms tick and its own ten-minute settings autosave), tracks
// the active image view, runs the window commands, opens dropped files and
// shows help. User-interface thread only.

#include <QMainWindow>
#include <QPalette>
#include <QPointer>
#include <QTabBar>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Seams.h"
#include "app/ToolLock.h"
#include "engine/ImageStore.h"
#include "framework/Commands.h"
#include "framework/Gdi.h"

class QLabel;
class QMdiArea;
class QMdiSubWindow;
class QToolBar;
class QAction;
class CZylarApp;
struct CombineList;

namespace zylar::fw {
class CDocument;
}

// The tab bar over the image windows: one tab per sub-window, in the order
// they were opened, the active one current. A click on the tab of a disabled
// window (a window locked by the tool lock) is refused.
class CMdiTabBar : public QTabBar {
  Q_OBJECT
 public:
  explicit CMdiTabBar(QMdiArea* area, QWidget* parent = nullptr);
  // The sub-window of a tab (null outside).
  QMdiSubWindow* WindowAt(int index) const;
  int IndexOf(const QMdiSubWindow* window) const;
  // Brings the tabs in line with the area's windows and their titles.
  void Sync();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QMdiArea* m_area;
  std::vector<QPointer<QMdiSubWindow>> m_windows;
  bool m_syncing = false;
};

class CMainFrame : public QMainWindow, public zylar::fw::CommandTarget {
  Q_OBJECT
 public:
  static constexpr int kAppTimerId = 10;
  static constexpr int kAppTimerMs = 250;
  static constexpr int kSettingsTimerId = 1;
  static constexpr int kSettingsTimerMs = 600000;

  explicit CMainFrame(CZylarApp& app);
  ~CMainFrame() override;

  // The frame's creation (bars, status bar, tool windows, night colours,
  // marker radii, the host callback). Each failure is reported as -897 with
  // its location; false ends start-up.
  bool Create();

  CZylarApp& App() const { return m_app; }
  zylar::fw::CommandRouter& Router() { return m_router; }
  zylar::fw::CommandActions& Actions() { return *m_actions; }
  // Runs a command as a menu or an accelerator would.
  bool ExecuteCommand(int id);
  QMdiArea* MdiArea() const { return m_mdi; }
  CMdiTabBar* TabBar() const { return m_tabs; }
  QToolBar* ToolBar() const { return m_toolbar; }
  QAction* ToolbarAction(int id) const;

  // ---- status bar ----
  void SetStatusText(const std::string& text);
  void SetStatusTextId(int stringId);
  std::string GetStatusText() const;
  // Image size when both sides lie in 16..32767; contrast (FLT_MAX without a
  // document); zoom when it lies in 6.25..1600.
  void SetStatusImageInfo(const ImageDocumentSeam* document, float zoom);
  void SetStatusPixelInfo(int x, int y, float intensity, float red, float green, float blue);
  // Position, intensity and colour unset; unless keepImageInfo also zoom,
  // size and contrast.
  void ClearStatusPaneValues(bool keepImageInfo);
  // Runs the panes' update handlers now (they also run whenever the event
  // loop is about to wait).
  void UpdateStatusBar();
  void UpdateToolbarButtons();
  // The text a pane shows (pane 0 the message pane, then the pane ids).
  std::string PaneText(int paneIdOrZero) const;

  // ---- tool windows (Screen Stretch, FITS Header) ----
  // The modules that make the windows install these factories; without one
  // the window does not exist and its toggle command is disabled.
  using ToolWindowFactory = std::function<QWidget*(CMainFrame& frame)>;
  static void SetToolWindowFactories(ToolWindowFactory screenStretch, ToolWindowFactory fitsHeader);
  // The FITS Header window's factory alone (the Screen Stretch window's stays).
  static void SetFitsHeaderWindowFactory(ToolWindowFactory fitsHeader);
  // The Screen Stretch window's factory alone (the FITS Header window's stays).
  static void SetScreenStretchFactory(ToolWindowFactory screenStretch);
  QWidget* ScreenStretchWindow() const { return m_stretchWindow; }
  QWidget* FitsHeaderWindow() const { return m_fitsWindow; }
  void ShowScreenStretchWindow(bool show);
  void ShowFITSHeaderWindow(bool show);
  bool IsScreenStretchVisible() const;
  void RestoreToolWindows();
  void SetScreenStretchToggleBlocked(bool blocked) { m_stretchToggleBlocked = blocked; }

  // ---- timers ----
  // Kills and sets timer 1 with ten minutes.
  void StartSettingsTimer();
  void OnTimer(int id);
  // The application tick: the active view's tick, then the registered dialog's.
  void OnAppTick();

  // ---- the registered tool dialog and the previews ----
  void RegisterToolDialog(ToolDialog* dialog) { m_toolDialog = dialog; }
  void UnregisterToolDialog(ToolDialog* dialog);
  ToolDialog* RegisteredToolDialog() const { return m_toolDialog; }
  // The idle of a dialog's modal loop; only the registered dialog is idled.
  void OnEnterIdle(ToolDialog* source);
  void SetProcessingDialogOpen(bool open) { m_processingDialogOpen = open; }
  bool IsProcessingDialogOpen() const { return m_processingDialogOpen; }
  ThumbnailPreview* activePreview = nullptr;
  ThumbnailPreview* previousPreview = nullptr;
  int previewActivationDepth = 0;
  int viewActivationDepth = 0;

  // ---- the active image view ----
  // The view of the active image window when it is an image view.
  ImageViewSeam* ActiveImageViewSeam() const;
  CZylarView* GetActiveImageView() const;
  CZylarDoc* GetActiveImageDocument() const;
  // The view registered as active by its own activation.
  void SetActiveViewNow(ImageViewSeam* view);
  ImageViewSeam* ActiveViewNowSeam() const;
  CZylarView* GetActiveViewNow() const;
  CZylarDoc* GetActiveDocumentNow() const;
  ImageViewSeam* GetToolTargetView() const;
  void BeginPreventViewActivation();
  void EndPreventViewActivation();
  bool IsPreventViewActivation() const { return m_preventViewActivation; }
  // The area of the image windows in frame coordinates (measured again when
  // refresh, else the value of the last measurement).
  zylar::fw::CRect GetClientRectMainframe(bool refresh);
  bool IsArranging() const { return m_arranging; }
  zylar::fw::CPoint& CascadeOrigin() { return m_cascadeOrigin; }
  ImageViewSeam* NewWindowSourceView() const { return m_newWindowSource; }

  // ---- tool lock ----
  bool IsToolLocked() const { return m_lock.IsLocked(); }
  const ToolLock& GetToolLock() const { return m_lock; }
  void LockTools(ToolDialog* dialog, int type);
  void LockToolsByWindow(QWidget* window, int type);
  void UnlockTools(ToolDialog* dialog);
  void UnlockToolsByWindow(QWidget* window);
  // Enables or disables the frame of every view of every open document but
  // except's.
  void EnableOtherViewFrames(bool enable, ImageViewSeam* except);
  // Every toolbar button but "&Help" follows enable (false: disabled whatever
  // its command's state).
  void EnableToolbarButtons(bool enable);
  // Every image view of every open document: crosshair pointer (shown at
  // once) and pointer tracking without a point, on or off.
  void SetViewsDialogLock(bool on);

  // ---- night vision ----
  int GetNightVisionMode() const { return m_nightMode; }
  // 0 off, 1 red, 2 blue, 3 dim: the program's own palette turns red (the
  // desktop is never touched); -1 only posts the frame's private request.
  void SetNightVisionMode(int mode);
  int NightColourComputations() const { return m_nightComputations; }
  int NightVisionRequestsPosted() const { return m_nightRequests; }

  // ---- camera frames ----
  ImageHandle mainCameraImage = nullptr;
  ImageHandle guiderCameraImage = nullptr;
  int cameraFrameWidth = 16;
  int cameraFrameHeight = 16;
  // Shows or hides the camera window when the library is bound (nothing
  // while ShowCCDControl is not bound): when the library answers that the
  // window exists, a shown window gives the activation back to the main
  // window, bool 20 "ViewCCD__mode" = show and the toolbar is refreshed; a
  // window that cannot be made (0: no camera connected) unloads the library.
  void ShowCameraWindow(bool show);
  // Command 32900: the window is shown when it is not visible (also when
  // IsCCDControlVisible is not bound), else hidden.
  void OnToggleCameraWindow();
  // What the image documents do with the camera's frames; the module that
  // builds them installs it. receive runs the arrival of one frame (mode 1 a
  // main-camera frame for a new document, 0 for the main camera's document,
  // 2 a guider frame) after the checks of ReceiveCameraImage; cameraClosed
  // ends the main camera document's live frame.
  struct CameraImageHandlers {
    std::function<void(CMainFrame& frame, int mode)> receive;
    std::function<void(CMainFrame& frame)> cameraClosed;
  };
  static void SetCameraImageHandlers(CameraImageHandlers handlers);
  // A frame the library announced (events 0, 1 and 2; value is not used).
  // Nothing while PreGetCCDImage is not bound, nor while the tool lock is
  // held: the frame stays pending in the library, which announces it again
  // on its next tick.
  void ReceiveCameraImage(int mode, int value);
  // Event 7: the main camera document is no live raw-colour frame any more.
  void OnCameraClosed();
  // Saves image as a 16-bit FITS file at path with its screen-stretch
  // keywords (CSTRETCH, CBLACK, CWHITE). Without overwrite a file that
  // exists at path, or appears there meanwhile, is never replaced: the test
  // and the rename are one step. False when the image has no slot or the
  // save fails.
  bool AutosaveCameraImage(ImageHandle image, const std::string& path, bool overwrite);

  // ---- marker radii (the view's aperture marker) ----
  int InnerRadius() const { return m_innerRadius; }
  int RingWidth() const { return m_ringWidth; }
  int RingGap() const { return m_ringGap; }

  // ---- combine, help, drops ----
  void OnCombine();
  void StartCombine(const CombineList& list, int mode, int colourSpace);
  // command 1 (context) and 11 (contents); others show nothing.
  void WinHelp(int data, int command);
  // Opens each dropped file by name; a name that is empty (also a URL that
  // names no local file) gives the warning beep.
  void OpenDroppedFiles(const std::vector<std::string>& names);
  bool IsClosing() const { return m_closing; }
  // The frame's end: the bar state, the placement and the marker radii are
  // stored, the program's colours come back from night vision, the timers
  // stop. Runs once, at the accepted close or before the frame is deleted.
  void DestroyWindow();

  // ---- bars ----
  const std::vector<int>& ToolbarButtons() const { return m_buttons; }
  void SetToolbarButtons(const std::vector<int>& buttons);
  bool IsToolbarAutoHidden() const { return m_toolbarAutoHidden; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::vector<zylar::fw::CommandTarget*> Chain();
  void BuildMenus();
  void BuildToolbar();
  void BuildStatusBar();
  void BindCommands();
  void LoadBarState();
  void SaveBarState();
  void ShowToolWindow(QWidget* window, int xRow, int yRow, int shownRow, bool show);
  void ApplyToolLock(QWidget* window, int type);
  void ApplyToolUnlock();
  void ApplyLockOfTop();
  void RefreshRecentFiles(QMenu* fileMenu);
  void OnSubWindowActivated(QMdiSubWindow* window);
  void ActivateNextWindow(bool previous);
  void Tile(bool horizontally);
  void ArrangeIcons();
  void CheckToolbarAutoHide(const QSize& newSize);
  void NewWindow();
  std::vector<ImageViewSeam*> ImageViews() const;
  std::vector<QWidget*> ViewFrames() const;
  void UpdateDocumentCommand(zylar::fw::CmdUI& ui);
  void UpdatePane(zylar::fw::CmdUI& ui);
  bool ReportCreateFailure(int location);

  CZylarApp& m_app;
  zylar::fw::CommandRouter m_router;
  std::unique_ptr<zylar::fw::CommandActions> m_actions;
  QMdiArea* m_mdi = nullptr;
  CMdiTabBar* m_tabs = nullptr;
  QToolBar* m_toolbar = nullptr;
  QMenu* m_fileMenu = nullptr;
  QAction* m_recentPlaceholder = nullptr;
  std::vector<QAction*> m_recentActions;
  std::vector<int> m_buttons;
  std::vector<QAction*> m_buttonActions;
  bool m_toolbarButtonsEnabled = true;
  QLabel* m_panes[7] = {};
  QMetaObject::Connection m_idle;

  // toolbar auto-hide
  bool m_toolbarAutoHidden = false;
  QPoint m_toolbarAnchor;
  QSize m_lastClientSize;

  // status values
  float m_contrast;
  int m_imageWidth;
  int m_imageHeight;
  float m_zoom;
  zylar::fw::CPoint m_position;
  float m_intensity;
  float m_red, m_green, m_blue;

  QPointer<QWidget> m_stretchWindow;
  QPointer<QWidget> m_fitsWindow;
  bool m_stretchToggleBlocked = false;

  ToolDialog* m_toolDialog = nullptr;
  bool m_processingDialogOpen = false;

  ImageViewSeam* m_activeViewNow = nullptr;
  QPointer<QWidget> m_activeViewNowWidget;
  ImageViewSeam* m_savedView = nullptr;
  QPointer<QWidget> m_savedViewWidget;
  bool m_preventViewActivation = false;
  ImageViewSeam* m_newWindowSource = nullptr;
  zylar::fw::CPoint m_cascadeOrigin;
  bool m_arranging = false;
  zylar::fw::CRect m_clientRect;
  QPointer<QMdiSubWindow> m_lastActiveWindow;

  ToolLock m_lock;

  int m_nightMode = 0;
  bool m_nightReady = false;
  int m_nightComputations = 0;
  int m_nightRequests = 0;
  QPalette m_savedPalette;
  QPalette m_nightPalette;

  int m_innerRadius = 10;
  int m_ringWidth = 2;
  int m_ringGap = 4;
  bool m_closing = false;
  bool m_destroyed = false;
};

// The main window of the program when it is a CMainFrame, else null.
CMainFrame* GetMainFrame();
// False without a main frame.
bool IsToolLocked();
