/*
 * Carries camera frames from the streaming thread to the screen. OnLiveFrame copies a frame into
 * m_pending and queues Present, which runs on the window's thread, stretches the frame over the
 * video area's surface and requests its repaint. m_lock guards the handover through m_pending and
 * m_posted.
 */
#include "LiveVideoDlg.h"

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPaintEvent>
#include <QScreen>
#include <QStyle>
#include <cstring>

#include "framework/Sinks.h"

CLiveVideoArea::CLiveVideoArea(QWidget* parent) : QWidget(parent), m_surface(this, QSize(1, 1)) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void CLiveVideoArea::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  m_surface.Paint(painter, event->rect());
}

void CLiveVideoArea::resizeEvent(QResizeEvent*) { m_surface.Resize(size()); }

CLiveVideoDlg::CLiveVideoDlg() : CDialog(IDD_LIVE_VIDEO, nullptr), m_area(new CLiveVideoArea(this)) {
  setWindowTitle("Live Video");
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                 Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
  setSizeGripEnabled(false);
}

CLiveVideoDlg::~CLiveVideoDlg() = default;

int CLiveVideoDlg::GetSystemFontHeight() { return QFontMetrics(QApplication::font()).height(); }

bool CLiveVideoDlg::ShowFor(int frameWidth, int frameHeight) {
  if (frameWidth < 1 || frameHeight < 1) return false;
  if (!IsCreated() && !Create()) return false;
  const int edge = style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, this);
  const int font = GetSystemFontHeight();
  // Edges and font height cancel out below, so the client area is the frame plus 3 each way: 640 x
  // 480 gives 643 x 483.
  const QSize outer(frameWidth + 2 * edge + 3, frameHeight + 2 * edge + font + 3);
  // The outer size holds the edges and the caption; the rest is the client area.
  resize(outer.width() - 2 * edge, outer.height() - 2 * edge - font);
  const QScreen* screen = QGuiApplication::primaryScreen();
  move(screen ? screen->availableGeometry().topLeft() : QPoint(0, 0));
  PlaceVideoWindow(width(), height());
  show();
  raise();
  return isVisible();
}

void CLiveVideoDlg::PlaceVideoWindow(int width, int height) {
  m_area->hide();
  // Starting at 1 with the full client height, the area's last row is clipped by the window.
  m_area->setGeometry(0, 1, width, height);
  m_area->show();
}

void CLiveVideoDlg::resizeEvent(QResizeEvent* event) {
  CDialog::resizeEvent(event);
  PlaceVideoWindow(width(), height());
}

void CLiveVideoDlg::OnCancel() { zylar::fw::MessageBeep(zylar::fw::MB_ICONWARNING); }

void CLiveVideoDlg::OnLiveFrame(const std::uint8_t* data, int width, int height, std::size_t stride) {
  QImage frame(width, height, QImage::Format_BGR888);
  if (frame.isNull()) return;
  // Copied row by row because QImage pads rows to 4 bytes, which may differ from stride: 641
  // pixels take 1923 bytes, padded to 1924.
  for (int y = 0; y < height; ++y)
    std::memcpy(frame.scanLine(y), data + static_cast<std::size_t>(y) * stride, static_cast<std::size_t>(width) * 3);
  std::lock_guard<std::mutex> hold(m_lock);
  m_pending = std::move(frame);
  // A queued Present will take the frame just stored, so a slow window skips frames instead of
  // piling up calls.
  if (m_posted) return;
  m_posted = true;
  QMetaObject::invokeMethod(this, [this] { Present(); }, Qt::QueuedConnection);
}

void CLiveVideoDlg::Present() {
  QImage frame;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    frame.swap(m_pending);
    // Cleared under the same lock as the swap, so a frame arriving afterwards queues its own
    // Present.
    m_posted = false;
  }
  if (frame.isNull()) return;
  QImage& surface = m_area->Surface().Image();
  if (surface.isNull()) return;
  {
    // The block ends this painter before the surface is shown.
    QPainter painter(&surface);
    painter.drawImage(QRect(QPoint(0, 0), surface.size()),
                      frame.scaled(surface.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
  }
  m_area->Surface().Update(zylar::fw::CRect(0, 0, surface.width(), surface.height()));
  ++m_shown;
}
