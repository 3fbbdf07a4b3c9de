#pragma once

// The splash window of start-up. Qt keeps every window on the user-interface
// thread, so the splash is a frameless top-level window of that thread (not
// a thread of its own); start-up processes pending events between its steps,
// which keeps the splash painted and lets a key or a click close it early.
// User-interface thread only.

#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "app/ZylarApp.h"

// The bitmaps of the program: 493 is the splash picture, drawn here (our
// own picture: the program's name and version line over a starry sky). An
// id the program has no bitmap for gives a null pixmap.
QPixmap LoadProgramBitmap(int id);

// The splash window: the bitmap at (0, 0) in its size, centred on the
// screen, above other windows. Timer 1 runs with the duration (none for
// -1): when it fires and flag 4 is set or the program's main window exists,
// the window closes; otherwise it waits 100 ms more for the main window.
// With flag 1 a key press or a left, right or middle button press closes it
// (after the event, which it consumes). When it is gone the main window, when
// there is one, comes to the front.
class CSplashWnd : public QWidget {
  Q_OBJECT
 public:
  static constexpr int kTimerId = 1;
  static constexpr int kWaitMs = 100;

  CSplashWnd();
  ~CSplashWnd() override;
  // Loads the bitmap (false when there is none), takes its size and shows the
  // window; unless duration is -1 its timer starts.
  bool Create(int bitmapId, int durationMs, int flags);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void OnTimer();
  void PostClose();

  QPixmap m_bitmap;
  int m_duration = -1;
  int m_flags = 0;
};

// Start-up's splash: bitmap id, duration in milliseconds (-1 until closed)
// and flags (1 a key or click closes it, 2 show it without looking at the
// command line, 4 close at the duration even before the main window exists).
// It lives while its window does and then deletes itself; *ownerSlot (when
// given) points at it until then and is set to null when it goes.
class CSplash : public QObject {
  Q_OBJECT
 public:
  static constexpr int kCloseOnInput = 1;
  static constexpr int kIgnoreCommandLine = 2;
  static constexpr int kCloseAtDuration = 4;

  // Makes the splash unless InitInstance refuses it (then null and
  // *ownerSlot stays null).
  static CSplash* Start(int bitmapId, int durationMs, int flags, const CommandLineInfo& commandLine,
                        CSplash** ownerSlot);
  ~CSplash() override;

  CSplashWnd* Window() const { return m_window.data(); }

 protected:
  CSplash(int bitmapId, int durationMs, int flags, CSplash** ownerSlot);
  // Without flag 2 a command line that starts the program for embedding or
  // automation, or not under the user's control (a DDE start), shows no
  // splash; nor does a bitmap that cannot be loaded.
  bool InitInstance(const CommandLineInfo& commandLine);
  virtual CSplashWnd* CreateSplashWindow(int bitmapId, int durationMs, int flags);

 private:
  int m_bitmapId;
  int m_duration;
  int m_flags;
  CSplash** m_ownerSlot;
  QPointer<CSplashWnd> m_window;
};
