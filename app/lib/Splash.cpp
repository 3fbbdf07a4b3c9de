/*
 * Shows a picture in a frameless window during start-up and removes it on a timer, a key or a
 * click. CSplash::Start creates the controlling object, which creates the window. The window
 * deletes itself when closed; its destroyed signal then schedules the controller's deletion, and
 * the controller's destructor clears the pointer its owner kept. The timer and the queued close
 * need a running event loop.
 */
#include "app/Splash.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <cstdint>

#include "framework/DialogItems.h"
#include "framework/Timers.h"

namespace zf = zylar::fw;

namespace {

constexpr int kSplashBitmap = 493;
constexpr int kSplashWidth = 480;
constexpr int kSplashHeight = 300;

QPixmap DrawSplashPicture() {
  QPixmap picture(kSplashWidth, kSplashHeight);
  QPainter p(&picture);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient sky(0, 0, 0, kSplashHeight);
  sky.setColorAt(0.0, QColor(4, 6, 24));
  sky.setColorAt(1.0, QColor(24, 32, 80));
  p.fillRect(picture.rect(), sky);
  // The same stars every time: a small linear congruential sequence.
  std::uint32_t seed = 493;
  auto next = [&seed] {
    // The product wraps at 32 bits, which unsigned arithmetic defines. The low byte is dropped
    // because the low bits of such a sequence repeat after short periods.
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  p.setPen(Qt::NoPen);
  for (int i = 0; i < 160; ++i) {
    const int x = static_cast<int>(next() % kSplashWidth);
    const int y = static_cast<int>(next() % kSplashHeight);
    // Brightness runs from 120 to 255 and the radius below is 0.5, 1 or 1.5. The blue part gets 20
    // more and is capped, since 255 + 20 would be outside QColor's range.
    const int bright = 120 + static_cast<int>(next() % 136);
    const qreal r = 0.5 + static_cast<qreal>(next() % 3) * 0.5;
    p.setBrush(QColor(bright, bright, std::min(255, bright + 20)));
    p.drawEllipse(QPointF(x, y), r, r);
  }
  p.setPen(QColor(240, 240, 255));
  QFont title = p.font();
  title.setPixelSize(40);
  title.setBold(true);
  p.setFont(title);
  p.drawText(QRect(0, 90, kSplashWidth, 56), Qt::AlignCenter, QStringLiteral("Zylar QX Parvo"));
  QFont line = p.font();
  line.setPixelSize(15);
  line.setBold(false);
  p.setFont(line);
  p.setPen(QColor(190, 200, 230));
  p.drawText(QRect(0, 150, kSplashWidth, 24), Qt::AlignCenter, QString::fromStdString(GetProgramVersionText()));
  return picture;
}

}  // namespace

// Any other id gives a null pixmap, which CSplashWnd::Create reports as failure.
QPixmap LoadProgramBitmap(int id) {
  if (id == kSplashBitmap) return DrawSplashPicture();
  return QPixmap();
}

// ---------------------------------------------------------------------------
// CSplashWnd

CSplashWnd::CSplashWnd() : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("Splash"));
  // Closing deletes the window, so it has to be created with new, as CreateSplashWindow does.
  setAttribute(Qt::WA_DeleteOnClose);
  setCursor(Qt::ArrowCursor);
}

CSplashWnd::~CSplashWnd() {
  // The timer's callback holds this pointer, so the timer must end with the window.
  zf::KillTimer(this, kTimerId);
  // The program's window comes to the front once the splash is gone.
  if (QWidget* main = zf::GetMainWindow(); main && main->isVisible()) {
    main->raise();
    main->activateWindow();
  }
}

// On false nothing has been shown and the caller still owns the window. A duration of -1 starts no
// timer, so the window then stays until something else closes it.
bool CSplashWnd::Create(int bitmapId, int durationMs, int flags) {
  m_bitmap = LoadProgramBitmap(bitmapId);
  if (m_bitmap.isNull()) return false;
  m_duration = durationMs;
  m_flags = flags;
  // The pixmap counts device pixels and the widget logical ones: 960 pixels at ratio 2 need a
  // width of 480.
  setFixedSize(m_bitmap.size() / m_bitmap.devicePixelRatio());
  move(0, 0);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    move(area.center() - rect().center());
  }
  show();
  // Paints at once instead of waiting for the event loop, which start-up may keep busy.
  repaint();
  raise();
  if (m_duration != -1) zf::SetTimer(this, kTimerId, m_duration, [this](int) { OnTimer(); });
  return true;
}

void CSplashWnd::OnTimer() {
  // Without kCloseAtDuration the splash outlasts its time until a main window is registered, and
  // looks again every kWaitMs.
  if ((m_flags & CSplash::kCloseAtDuration) != 0 || zf::GetMainWindow() != nullptr) {
    zf::KillTimer(this, kTimerId);
    close();
    return;
  }
  zf::SetTimer(this, kTimerId, kWaitMs, [this](int) { OnTimer(); });
}

void CSplashWnd::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, m_bitmap);
}

// Queued, so the close runs after the input handler has returned. Qt drops the call if the window
// goes first.
void CSplashWnd::PostClose() { QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection); }

void CSplashWnd::keyPressEvent(QKeyEvent* event) {
  if ((m_flags & CSplash::kCloseOnInput) == 0) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  PostClose();
}

void CSplashWnd::mousePressEvent(QMouseEvent* event) {
  const Qt::MouseButton b = event->button();
  if ((m_flags & CSplash::kCloseOnInput) == 0 ||
      (b != Qt::LeftButton && b != Qt::RightButton && b != Qt::MiddleButton)) {
    QWidget::mousePressEvent(event);
    return;
  }
  event->accept();
  PostClose();
}

// ---------------------------------------------------------------------------
// CSplash

CSplash::CSplash(int bitmapId, int durationMs, int flags, CSplash** ownerSlot)
    : m_bitmapId(bitmapId), m_duration(durationMs), m_flags(flags), m_ownerSlot(ownerSlot) {}

CSplash::~CSplash() {
  // The slot may already point to a later splash, so it is cleared only while it still names this
  // one.
  if (m_ownerSlot && *m_ownerSlot == this) *m_ownerSlot = nullptr;
  delete m_window.data();
}

CSplash* CSplash::Start(int bitmapId, int durationMs, int flags, const CommandLineInfo& commandLine,
                        CSplash** ownerSlot) {
  // The slot is written on success alone. After that the object deletes itself, and the slot
  // turning null tells the owner so.
  auto* splash = new CSplash(bitmapId, durationMs, flags, ownerSlot);
  if (!splash->InitInstance(commandLine)) {
    delete splash;
    return nullptr;
  }
  if (ownerSlot) *ownerSlot = splash;
  return splash;
}

bool CSplash::InitInstance(const CommandLineInfo& commandLine) {
  if ((m_flags & kIgnoreCommandLine) == 0) {
    if (commandLine.runEmbedded || commandLine.runAutomated) return false;
    if (commandLine.shellCommand == CommandLineInfo::Shell::FileDde) return false;
  }
  CSplashWnd* window = CreateSplashWindow(m_bitmapId, m_duration, m_flags);
  if (!window) return false;
  m_window = window;
  // The splash ends with its window.
  connect(window, &QObject::destroyed, this, [this] { deleteLater(); });
  return true;
}

CSplashWnd* CSplash::CreateSplashWindow(int bitmapId, int durationMs, int flags) {
  auto* window = new CSplashWnd;
  if (!window->Create(bitmapId, durationMs, flags)) {
    delete window;
    return nullptr;
  }
  return window;
}
