#pragma once

// CChildFrame: the MDI child frame of every image window, holding one
// CZylarView. Beyond the framework's frame it keeps two rules: a window
// does not close while a modal-acting tool holds the tool lock or while it
// shows a raw colour-camera frame (every close request beeps instead), and
// enlarging a window that shows an image fits the view to the image instead
// of enlarging the frame. It also hands the frame's activation to its view,
// except while the tool lock holds the frame disabled. User-interface thread
// only.

#include "framework/DocView.h"

class CZylarView;

class CChildFrame : public zylar::fw::CChildFrame {
 public:
  explicit CChildFrame(QWidget* parent = nullptr);
  // The active view when it is an image view, else null.
  CZylarView* GetZylarView() const;

 protected:
  // Every close request (the title bar's button, Ctrl+F4, the system menu,
  // the tabs) arrives here.
  void closeEvent(QCloseEvent* event) override;
  // Every enlarge request (the button, a double click on the title bar, the
  // system menu) arrives here as a change to the maximised state.
  void changeEvent(QEvent* event) override;

 private:
  void OnWindowStateChanged(Qt::WindowStates oldState, Qt::WindowStates newState);
  bool m_refusingMaximise = false;
};
