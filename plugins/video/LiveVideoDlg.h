#pragma once

// Dialog 2001, "Live Video": a modeless window at the top-left corner of the
// screen, above other windows, showing the running video of an opened video
// camera. Frames come from the capture pipeline's live branch on GStreamer's
// streaming thread; the window copies the newest one and paints it, on its
// own thread, onto a drawing surface stretched over its video area (left 0,
// top 1, the size of the client area, following every resize). Its Close
// command only beeps: the window goes with its camera.

#include <QImage>
#include <QWidget>
#include <atomic>
#include <cstdint>
#include <mutex>

#include "CaptureGraph.h"
#include "framework/Dialog.h"
#include "framework/Gdi.h"

inline constexpr int IDD_LIVE_VIDEO = 2001;

// The video area: the frames as the window last painted them.
class CLiveVideoArea final : public QWidget {
 public:
  explicit CLiveVideoArea(QWidget* parent);
  zylar::fw::DrawingSurface& Surface() { return m_surface; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  zylar::fw::DrawingSurface m_surface;
};

class CLiveVideoDlg final : public zylar::fw::CDialog, public zylar::video::LiveFrameSink {
 public:
  CLiveVideoDlg();
  ~CLiveVideoDlg() override;

  // Sizes the window for frames of width x height: the frame plus twice
  // the edge width plus 3 across, plus twice the edge height, the system
  // font's height (the caption) plus 3 down; places it at the screen's
  // top-left corner and shows it. False when it cannot be shown.
  bool ShowFor(int frameWidth, int frameHeight);
  // Puts the video area at left 0, top 1 with that size.
  void PlaceVideoWindow(int width, int height);
  static int GetSystemFontHeight();

  // Streaming thread.
  void OnLiveFrame(const std::uint8_t* data, int width, int height, std::size_t stride) override;

  // Frames painted so far (for the tests).
  int FramesShown() const { return m_shown.load(); }
  CLiveVideoArea* VideoArea() const { return m_area; }

 protected:
  void OnCancel() override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void Present();

  CLiveVideoArea* m_area;
  std::mutex m_lock;
  QImage m_pending;  // the newest frame, under m_lock
  bool m_posted = false;
  std::atomic<int> m_shown{0};
};
