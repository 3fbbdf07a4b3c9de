/*
 * Provides Win32-style helpers over Qt for metrics, window placement, bitmap buffers, zoom steps,
 * image rectangles and message text. Several sources, such as metrics, work area and COM error
 * text, can be replaced by a callback that is consulted on each call; storing an empty one brings
 * back the default. Placement changes read a WindowPlacement, edit its normal rectangle and write
 * it back, and a dynamic property remembers that rectangle while the window is minimized or
 * maximized. Sizes and positions are in Qt widget units.
 */
#include "framework/WindowUtils.h"

#include <QApplication>
#include <QCursor>
#include <QFileDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QMdiSubWindow>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "framework/Dialog.h"
#include "framework/Format.h"
#include "framework/ScrollView.h"
#include "framework/Sinks.h"
#include "framework/Strings.h"

namespace zylar::fw {

namespace {

// This and the four holders below are function-local statics, built on first use, so a setter may
// run during static initialisation of another file.
std::function<int(int)>& MetricsProvider() {
  static std::function<int(int)> provider;
  return provider;
}

std::function<CRect()>& WorkAreaProvider() {
  static std::function<CRect()> provider;
  return provider;
}

std::function<int()>& DepthProvider() {
  static std::function<int()> provider;
  return provider;
}

std::function<void(int, int)>& ImageErrorReporter() {
  static std::function<void(int, int)> reporter;
  return reporter;
}

std::function<std::string()>& ComErrorSource() {
  static std::function<std::string()> source;
  return source;
}

// Must stay in ascending order: the search for the next larger entry stops at the first hit.
constexpr float kZoomTable[7] = {25.f, 50.f, 100.f, 200.f, 400.f, 800.f, 1600.f};

int DefaultMetric(int index) {
  switch (index) {
    case SM_CXSCREEN:
    case SM_CYSCREEN: {
      QScreen* s = QGuiApplication::primaryScreen();
      if (!s) return 0;
      return index == SM_CXSCREEN ? s->geometry().width() : s->geometry().height();
    }
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      // The scroll bar width follows the current style; 16 is used when there is no application to
      // ask.
      if (qApp) return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
      return 16;
    case SM_CYCAPTION: return 18;
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return 3;
    case SM_CXFRAME:
    case SM_CYFRAME: return 4;
    case SM_CXEDGE:
    case SM_CYEDGE: return 2;
    default: return 0;
  }
}

const char* kNormalRectProperty = "zylarNormalRect";

// The window rectangle: the frame of a top-level window in screen
// coordinates, or a child's rectangle in screen coordinates.
QRect ScreenRect(QWidget* w) {
  if (w->isWindow()) return w->frameGeometry();
  return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// While a window is minimized or maximized its live geometry is not the one to restore, so the
// remembered property comes first and Qt's normalGeometry second. Otherwise the result is the
// frame in screen coordinates for a top-level window, or the geometry in parent coordinates for a
// child.
CRect NormalRect(QWidget* w) {
  const bool special = w->isMinimized() || w->isMaximized();
  if (special) {
    QVariant v = w->property(kNormalRectProperty);
    if (v.isValid()) return CRect::FromQRect(v.toRect());
    if (w->isWindow() && w->normalGeometry().isValid()) return CRect::FromQRect(w->normalGeometry());
  }
  if (w->isWindow()) return CRect::FromQRect(w->frameGeometry());
  return CRect::FromQRect(w->geometry());
}

void ApplyNormalRect(QWidget* w, const CRect& r) {
  // Stored before the early return: a minimized or maximized window only remembers the rectangle
  // and is not moved.
  w->setProperty(kNormalRectProperty, r.ToQRect());
  if (w->isMinimized() || w->isMaximized()) return;
  if (w->isWindow()) {
    // The placement rectangle is the frame; the widget geometry is inside it.
    const QRect frame = w->frameGeometry();
    const QRect inner = w->geometry();
    // Border widths are taken from the live window. With a frame at (100, 100) and the widget at
    // (104, 130), l is 4 and t is 30, so a placement at (0, 0) puts the widget at (4, 30).
    const int l = inner.left() - frame.left(), t = inner.top() - frame.top();
    const int rr = frame.right() - inner.right(), b = frame.bottom() - inner.bottom();
    w->setGeometry(r.left + l, r.top + t, std::max(0, r.Width() - l - rr), std::max(0, r.Height() - t - b));
  } else {
    w->setGeometry(r.ToQRect());
  }
}

}  // namespace

int GetSystemMetrics(int index) {
  if (MetricsProvider()) {
    int v = MetricsProvider()(index);
    // INT_MIN means the provider has no answer for this index, so it can override single metrics
    // and leave the rest to the defaults.
    if (v != INT_MIN) return v;
  }
  return DefaultMetric(index);
}

void SetSystemMetricsProvider(std::function<int(int)> provider) { MetricsProvider() = std::move(provider); }

CRect GetWorkArea() {
  if (WorkAreaProvider()) return WorkAreaProvider()();
  QScreen* s = qApp ? QGuiApplication::primaryScreen() : nullptr;
  return s ? CRect::FromQRect(s->availableGeometry()) : CRect{};
}

void SetWorkAreaProvider(std::function<CRect()> provider) { WorkAreaProvider() = std::move(provider); }

int GetDisplayBitsPerPixel() {
  if (DepthProvider()) return DepthProvider()();
  QScreen* s = qApp ? QGuiApplication::primaryScreen() : nullptr;
  // 24 is assumed when there is no screen to ask.
  return s ? s->depth() : 24;
}

void SetDisplayDepthProvider(std::function<int()> provider) { DepthProvider() = std::move(provider); }

// A zero size asks for one byte, because malloc(0) may return null and would look like a failure.
bool SafeMalloc(void** pointer, std::size_t size) {
  if (!pointer) return false;
  *pointer = std::malloc(size == 0 ? 1 : size);
  return *pointer != nullptr;
}

// Takes the address of the pointer so it can be reset; a second call then frees null, which does
// nothing.
void SafeFree(void** pointer) {
  if (!pointer) return;
  std::free(*pointer);
  *pointer = nullptr;
}

int DibRowStride(int width) {
  // The upper bound keeps 3 * width + 3 within int. A result of 0 marks an unusable width.
  if (width < 1 || width > (INT_MAX - 3) / 3) return 0;
  // Three bytes per pixel, rounded up to a multiple of four: width 5 needs 15 bytes and gets a
  // stride of 16.
  return ((3 * width + 3) / 4) * 4;
}

// On success the caller owns the buffer and must release it with SafeFree. The size and buffer
// outputs are cleared first, so after a failure they read 0 and null, while the stride is still
// set whenever the width is usable.
bool AllocDibBuffer(int width, int height, std::uint8_t** buffer, int* size, int* stride) {
  if (size) *size = 0;
  if (buffer) *buffer = nullptr;
  const int s = DibRowStride(width);
  if (stride) *stride = s;
  if (!buffer || s == 0 || height < 1) return false;
  // Multiplied in 64 bits so that a total beyond INT_MAX is seen and refused instead of wrapping.
  const std::int64_t total = static_cast<std::int64_t>(s) * height;
  if (total > INT_MAX) return false;
  void* p = nullptr;
  if (!SafeMalloc(&p, static_cast<std::size_t>(total))) return false;
  *buffer = static_cast<std::uint8_t*>(p);
  if (size) *size = static_cast<int>(total);
  return true;
}

void SetImageErrorReporter(std::function<void(int, int)> reporter) { ImageErrorReporter() = std::move(reporter); }

// Writes the colour in blue, green, red order, the byte order of 24-bit DIB pixels. Unknown modes
// give black.
void NightVisionBarColour(int mode, std::uint8_t bgr[3]) {
  std::uint8_t b = 0, g = 0, r = 0;
  switch (mode) {
    case 0: b = g = r = 255; break;
    case 1: r = 255; break;
    case 2: b = 255; break;
    case 3: b = g = r = 31; break;
    default: break;
  }
  bgr[0] = b;
  bgr[1] = g;
  bgr[2] = r;
}

// Draws one column per value, so count is the bitmap width. The buffer comes from AllocDibBuffer
// and passes to the caller.
bool BuildHistogramBitmap(const std::int8_t* values, int count, int height, int nightVisionMode,
                          std::uint8_t** buffer, int* size) {
  int stride = 0;
  if (!values || !AllocDibBuffer(count, height, buffer, size, &stride)) {
    if (ImageErrorReporter()) ImageErrorReporter()(-897, 2019);
    return false;
  }
  std::uint8_t* bits = *buffer;
  std::fill(bits, bits + *size, std::uint8_t{0});
  std::uint8_t bgr[3];
  NightVisionBarColour(nightVisionMode, bgr);
  for (int i = 0; i < count; ++i) {
    // Negative values count as 0 and large ones stop at the top row. AllocDibBuffer has already
    // refused heights below 1, so the bounds are ordered.
    const int v = std::clamp(static_cast<int>(values[i]), 0, height - 1);
    // The loop includes v, so a value of 0 still paints one pixel and a value of 3 paints four.
    // Row 0 is the first in memory, which is the bottom line of a DIB with positive height.
    for (int row = 0; row <= v; ++row) {
      std::uint8_t* p = bits + static_cast<std::size_t>(row) * stride + static_cast<std::size_t>(i) * 3;
      p[0] = bgr[0];
      p[1] = bgr[1];
      p[2] = bgr[2];
    }
  }
  return true;
}

void InitBitmapInfoHeader(int width, int height, int bitCount, BitmapInfoHeader* header) {
  if (!header) return;
  *header = BitmapInfoHeader{};
  // The byte size of a Win32 BITMAPINFOHEADER, which identifies the header format.
  header->biSize = 40;
  header->biWidth = width;
  header->biHeight = height;
  header->biPlanes = 1;
  header->biBitCount = static_cast<std::uint16_t>(bitCount);
}

// FLT_MAX marks an index outside the table.
float GetZoomTableValue(int index) { return (index >= 0 && index <= 6) ? kZoomTable[index] : FLT_MAX; }

// Returns the index of the entry within 0.5 of zoom, or -1. For 99.7 the result is 2. For 150 it
// is -1, with nearest 2 and above 3, because 100 and 200 are equally far and the strict comparison
// keeps the earlier one.
int FindZoomTableIndex(float zoom, int* above, int* nearest) {
  int result = -1;
  int best = 0;
  float bestDistance = FLT_MAX;
  for (int i = 0; i < 7; ++i) {
    const float d = std::fabs(kZoomTable[i] - zoom);
    if (d < 0.5f) {
      result = i;
      best = i;
      break;
    }
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  if (nearest) *nearest = best;
  if (above) {
    // 7, one past the last index, means no entry is larger.
    int a = 7;
    for (int i = 0; i < 7; ++i) {
      if (kZoomTable[i] > zoom) {
        a = i;
        break;
      }
    }
    *above = a;
  }
  return result;
}

float SnapZoomToTable(float zoom) {
  int nearest = 0;
  int i = FindZoomTableIndex(zoom, nullptr, &nearest);
  return kZoomTable[i >= 0 ? i : nearest];
}

float NextZoomStep(float zoom, bool up) {
  int above = 7;
  int i = FindZoomTableIndex(zoom, &above, nullptr);
  if (i >= 0) {
    int next = up ? i + 1 : i - 1;
    // At either end of the table the zoom stays where it is and the user hears a beep.
    if (next < 0 || next > 6) {
      AlertBeep(-2);
      next = std::clamp(next, 0, 6);
    }
    return kZoomTable[next];
  }
  // Past twice the last entry the zoom is halved in either direction: 4000 becomes 2000.
  if (zoom / 2 > kZoomTable[6]) return zoom / 2;
  // Zooms below the table climb by doubling, whichever way was asked.
  if (zoom * 2 < kZoomTable[0]) return zoom * 2;
  // Between entries, 150 goes up to 200 or down to 100. Where no neighbour exists the zoom is
  // returned as it came: 2000 has nothing above it, and 20 has nothing below.
  const int next = up ? above : above - 1;
  if (next >= 0 && next <= 6) return kZoomTable[next];
  return zoom;
}

// Gives the window's rectangle in the reference's client coordinates, using the parent when no
// reference is passed. kUnsetRect is returned when either is absent.
CRect GetWindowPosClient(QWidget* window, QWidget* reference) {
  if (!window) return kUnsetRect;
  if (!reference) reference = window->parentWidget();
  if (!reference) return kUnsetRect;
  const QRect s = ScreenRect(window);
  const QPoint tl = reference->mapFromGlobal(s.topLeft());
  // Right and bottom are exclusive here, unlike QRect::right() and bottom(), so the width is right
  // minus left.
  CRect r(tl.x(), tl.y(), tl.x() + s.width(), tl.y() + s.height());
  if (r.right < r.left || r.bottom < r.top) return kUnsetRect;
  return r;
}

CPoint GetWindowTopLeftClient(QWidget* window) {
  CRect r = GetWindowPosClient(window, nullptr);
  return {r.left, r.top};
}

CRect GetDlgItemPosClient(const CDialog* dialog, int id) {
  if (!dialog) return kUnsetRect;
  QWidget* item = dialog->GetDlgItem(id);
  if (!item) return kUnsetRect;
  // The cast is needed only because the parameter is not const; the dialog is used just to map
  // coordinates.
  return GetWindowPosClient(item, const_cast<CDialog*>(dialog));
}

bool SetWindowPosClient(QWidget* window, int x, int y) {
  if (!window) return false;
  window->move(x, y);
  return true;
}

bool SetWindowRectClient(QWidget* window, const CRect& rect) {
  if (!window) return false;
  window->move(rect.left, rect.top);
  // An inverted rectangle shrinks the window to zero instead of passing on a negative size.
  window->resize(std::max(0, rect.Width()), std::max(0, rect.Height()));
  return true;
}

bool SetWindowSizeClient(QWidget* window, int cx, int cy) {
  if (!window) return false;
  window->resize(std::max(0, cx), std::max(0, cy));
  return true;
}

CRect GetWindowRectScreen(QWidget* window) {
  if (!window) return kUnsetRect;
  return CRect::FromQRect(ScreenRect(window));
}

CSize GetClientSize(QWidget* window) {
  if (!window) return kUnsetSize;
  // A scroll view has its own notion of client size, so it is asked before falling back to the
  // widget size.
  if (auto* scroll = qobject_cast<CScrollView*>(window)) return scroll->GetClientSize();
  return {window->width(), window->height()};
}

bool GetWindowPlacement(QWidget* window, WindowPlacement* placement) {
  if (!window || !placement) return false;
  placement->flags = 0;
  // Minimized is tested first because a Qt window can carry both states at once. A hidden window
  // is not reported as hidden here; WritePlacement checks for that itself.
  placement->showCmd = window->isMinimized() ? SW_SHOWMINIMIZED
                       : window->isMaximized() ? SW_SHOWMAXIMIZED
                                               : SW_SHOWNORMAL;
  placement->normalPosition = NormalRect(window);
  return true;
}

// In the listed cases the rectangle is applied before the window is shown or hidden, so it appears
// in its place. SW_SHOW and SW_SHOWNA leave a minimized or maximized state as it is.
bool SetWindowPlacement(QWidget* window, const WindowPlacement& placement) {
  if (!window) return false;
  const bool wasSpecial = window->isMinimized() || window->isMaximized();
  switch (placement.showCmd) {
    case SW_HIDE:
      ApplyNormalRect(window, placement.normalPosition);
      window->hide();
      return true;
    case SW_SHOWMINIMIZED:
    case SW_MINIMIZE:
    case SW_SHOWMINNOACTIVE:
      ApplyNormalRect(window, placement.normalPosition);
      window->showMinimized();
      return true;
    case SW_SHOWMAXIMIZED:
      ApplyNormalRect(window, placement.normalPosition);
      window->showMaximized();
      return true;
    case SW_SHOW:
    case SW_SHOWNA:
      ApplyNormalRect(window, placement.normalPosition);
      window->show();
      return true;
    default:
      // Must come before ApplyNormalRect, which only remembers the rectangle while the window is
      // still minimized or maximized.
      if (wasSpecial) window->showNormal();
      ApplyNormalRect(window, placement.normalPosition);
      window->show();
      return true;
  }
}

CRect GetWindowPlacementRect(QWidget* window) {
  WindowPlacement p;
  if (!GetWindowPlacement(window, &p)) return kUnsetRect;
  return p.normalPosition;
}

CSize GetWindowPlacementSize(QWidget* window) {
  CRect r = GetWindowPlacementRect(window);
  // Checked first, since a width computed from the unset marker would look like a real size.
  if (r == kUnsetRect) return kUnsetSize;
  return {r.Width(), r.Height()};
}

int GetWindowShowCmd(QWidget* window) {
  WindowPlacement p;
  if (!GetWindowPlacement(window, &p)) return 0;
  return p.showCmd;
}

namespace {

// A hidden window keeps its show command at hide while its placement is set,
// so that start-up can place the main window before it is shown.
bool WritePlacement(QWidget* window, WindowPlacement& p, int show, CRect* previous) {
  // Read before the write below, so the caller gets the rectangle as it was.
  if (previous) *previous = NormalRect(window);
  p.flags |= WPF_SETMINPOSITION;
  // INT_MAX means the caller named no show command.
  if (show != INT_MAX) p.showCmd = show;
  else if (!window->isVisible()) p.showCmd = SW_HIDE;
  return SetWindowPlacement(window, p);
}

}  // namespace

bool SetWindowPlacementPos(QWidget* window, int x, int y, int show, CRect* previous) {
  WindowPlacement p;
  if (!GetWindowPlacement(window, &p)) return false;
  const int w = p.normalPosition.Width(), h = p.normalPosition.Height();
  // The size is carried over, so only the position changes.
  p.normalPosition = CRect(x, y, x + w, y + h);
  return WritePlacement(window, p, show, previous);
}

bool SetWindowPlacementSize(QWidget* window, int cx, int cy, int show, CRect* previous) {
  WindowPlacement p;
  if (!GetWindowPlacement(window, &p)) return false;
  p.normalPosition.right = p.normalPosition.left + cx;
  p.normalPosition.bottom = p.normalPosition.top + cy;
  return WritePlacement(window, p, show, previous);
}

// Returns the earlier show command, or 0 when frame is null. When the command is already the
// reported one, the placement is not written.
int SetFrameShowCmd(QWidget* frame, int show) {
  WindowPlacement p;
  if (!GetWindowPlacement(frame, &p)) return 0;
  const int old = p.showCmd;
  p.flags |= WPF_SETMINPOSITION;
  if (show != old) {
    p.showCmd = show;
    SetWindowPlacement(frame, p);
  }
  return old;
}

// Computes borders from system metrics alone, without a window. With the built-in defaults and no
// scroll bars, leftTop is (4 + 2, 4 + 18 + 2) = (6, 24) and rightBottom is (6, 6); a scroll bar
// adds to the right or bottom side.
void GetFrameBorderMetrics(bool vscroll, bool hscroll, CPoint* leftTop, CPoint* rightBottom) {
  const int left = GetSystemMetrics(SM_CXFRAME) + GetSystemMetrics(SM_CXEDGE);
  const int top = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYEDGE);
  const int right = left + (vscroll ? GetSystemMetrics(SM_CXVSCROLL) : 0);
  const int bottom = GetSystemMetrics(SM_CYFRAME) + GetSystemMetrics(SM_CYEDGE) +
                     (hscroll ? GetSystemMetrics(SM_CYHSCROLL) : 0);
  if (leftTop) *leftTop = {left, top};
  if (rightBottom) *rightBottom = {right, bottom};
}

void GetDialogFrameMetrics(CPoint* leftTop, CPoint* rightBottom) {
  const int x = GetSystemMetrics(SM_CXDLGFRAME);
  const int y = GetSystemMetrics(SM_CYDLGFRAME);
  if (leftTop) *leftTop = {x, y + GetSystemMetrics(SM_CYCAPTION)};
  if (rightBottom) *rightBottom = {x, y};
}

CSize GetScrollBarSize() { return {GetSystemMetrics(SM_CXVSCROLL), GetSystemMetrics(SM_CYHSCROLL)}; }

void MeasureFrameBorders(QWidget* view, bool vscroll, bool hscroll, CPoint* leftTop, CPoint* rightBottom) {
  int left = 0, top = 0, right = 0, bottom = 0;
  QWidget* frame = view ? view->parentWidget() : nullptr;
  if (auto* mdi = qobject_cast<QMdiSubWindow*>(frame)) {
    // The sub-window keeps its decoration as contents margins, set when it
    // was made and kept up with its style; its layout adds its own margins.
    QMargins m = mdi->contentsMargins();
    if (mdi->layout()) m += mdi->layout()->contentsMargins();
    left = m.left();
    top = m.top();
    right = m.right();
    bottom = m.bottom();
  } else if (frame) {
    // Measured against the rectangle that resize() sets: for a top-level
    // frame that excludes the window manager's decoration, which resize()
    // leaves alone.
    const QRect f(frame->mapToGlobal(QPoint(0, 0)), frame->size());
    const QRect c(view->mapToGlobal(QPoint(0, 0)), view->size());
    left = c.left() - f.left();
    top = c.top() - f.top();
    // QRect edges are inclusive on both sides of the subtraction, so the difference is the exact
    // border width.
    right = f.right() - c.right();
    bottom = f.bottom() - c.bottom();
  }
  const CSize bars = GetScrollBarSize();
  if (vscroll) right += bars.cx;
  if (hscroll) bottom += bars.cy;
  if (leftTop) *leftTop = {left, top};
  if (rightBottom) *rightBottom = {right, bottom};
}

// Resizes the frame around the view so that the view gets cx by cy. A view without a parent acts
// as its own frame, and its measured borders are then zero.
bool SizeFrameToClient(QWidget* view, int cx, int cy, int vscroll, int hscroll) {
  if (!view) return false;
  QWidget* frame = view->parentWidget() ? view->parentWidget() : view;
  CPoint lt, rb;
  // INT_MAX in either scroll argument asks for borders measured from the live widgets, with no
  // scroll bar allowance. Otherwise they come from the metrics: 640 by 480 with borders (6, 24)
  // and (6, 6) makes a frame of 652 by 510.
  if (vscroll == INT_MAX || hscroll == INT_MAX || frame == view) MeasureFrameBorders(view, false, false, &lt, &rb);
  else GetFrameBorderMetrics(vscroll != 0, hscroll != 0, &lt, &rb);
  frame->resize(std::max(0, cx + lt.x + rb.x), std::max(0, cy + lt.y + rb.y));
  // A hidden frame lays its children out only when it is shown.
  if (frame != view && !frame->isVisible() && frame->layout()) frame->layout()->setGeometry(frame->contentsRect());
  return true;
}

void GetScreenSizeLimits(int* width, int* height, int* caption, int* maxWidth, int* maxHeight) {
  int w = GetSystemMetrics(SM_CXSCREEN);
  int h = GetSystemMetrics(SM_CYSCREEN);
  const int c = std::clamp(GetSystemMetrics(SM_CYCAPTION), 5, 50);
  // Derived from the raw screen size, before it is clamped. A 1920 by 1080 screen with caption 18
  // leaves 1866 by 1026.
  int mw = w - 3 * c;
  int mh = h - 3 * c;
  w = std::clamp(w, 100, 4096);
  h = std::clamp(h, 100, 4096);
  mw = std::clamp(mw, 100, 4096);
  mh = std::clamp(mh, 100, 4096);
  if (width) *width = w;
  if (height) *height = h;
  if (caption) *caption = c;
  if (maxWidth) *maxWidth = mw;
  if (maxHeight) *maxHeight = mh;
}

// Rounds by printing to significant digits and parsing the text back, so 1234.5 with three digits
// becomes 1230.
float RoundSignificant(float value, int digits) {
  char buf[64];
  const bool tableRange = value >= 0.01f && value <= 99999.99f;
  if (tableRange || digits != 5) {
    if (!std::isfinite(value)) return value;
    const int d = std::clamp(digits, 1, 17);
    // Values under half a unit in the d-th decimal place become zero: with three digits, 0.0004 is
    // below 0.0005. The five-digit branch for values outside the range has no such cut and keeps
    // tiny numbers.
    if (std::fabs(static_cast<double>(value)) < 0.5 * std::pow(10.0, -d)) return 0.0f;
    std::snprintf(buf, sizeof buf, "%.*g", d, static_cast<double>(value));
  } else {
    std::snprintf(buf, sizeof buf, "%.5g", static_cast<double>(value));
  }
  return std::strtof(buf, nullptr);
}

std::string FormatFloatText(float value, std::string_view format) { return FormatPrintf(format, value); }

std::string FormatIntText(int value, std::string_view format) { return FormatPrintf(format, value); }

std::string GetCurrentFolder() {
  std::error_code ec;
  // The error_code overload reports failure without throwing; the caller then gets an empty
  // string.
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string() : p.generic_string();
}

int CountSelectedFiles(const QFileDialog* dialog) {
  return dialog ? static_cast<int>(dialog->selectedFiles().size()) : 0;
}

std::string GetSelectedFile(const QFileDialog* dialog, int index) {
  if (!dialog) return {};
  const QStringList files = dialog->selectedFiles();
  if (index < 0 || index >= files.size()) return {};
  return files[index].toStdString();
}

// Fits a rectangle to the image. For 80..120 in an image 100 wide, mode 1 trims it to 80..100,
// while the other modes keep the width and shift it to 60..100.
void ClampRectToImage(CRect* rect, int width, int height, int mode, const CSize* minimum) {
  if (!rect) return;
  CRect& r = *rect;
  auto moveCornerInside = [&] {
    const int w = r.Width(), h = r.Height();
    // A rectangle larger than the image has its corner put at 0 and overhangs on the far side.
    const int left = std::clamp(r.left, 0, std::max(0, width - w));
    const int top = std::clamp(r.top, 0, std::max(0, height - h));
    r = CRect(left, top, left + w, top + h);
  };
  if (mode == 1) {
    int w = r.Width(), h = r.Height();
    const int left = std::clamp(r.left, 0, std::max(0, width));
    const int top = std::clamp(r.top, 0, std::max(0, height));
    // The size is limited from the clamped corner on. A negative left moves to 0 without
    // shortening the width.
    w = std::clamp(w, 0, std::max(0, width - left));
    h = std::clamp(h, 0, std::max(0, height - top));
    r = CRect(left, top, left + w, top + h);
    if (minimum) {
      r.right = r.left + std::max(r.Width(), minimum->cx);
      r.bottom = r.top + std::max(r.Height(), minimum->cy);
      // Growing to the minimum may push past the edge, so the rectangle is shifted back.
      moveCornerInside();
    }
    return;
  }
  int w = std::clamp(r.Width(), 0, std::max(0, width));
  int h = std::clamp(r.Height(), 0, std::max(0, height));
  // Applied after the image limit, so the minimum wins even when it exceeds the image.
  if (minimum) {
    w = std::max(w, minimum->cx);
    h = std::max(h, minimum->cy);
  }
  r.right = r.left + w;
  r.bottom = r.top + h;
  moveCornerInside();
}

int MessageBoxId(int stringId, int style, int helpId) {
  return MessageBoxText(std::string(LoadText(stringId)), static_cast<unsigned>(style), helpId);
}

void SetComErrorTextSource(std::function<std::string()> source) { ComErrorSource() = std::move(source); }

std::string GetComErrorText() {
  std::string text = ComErrorSource() ? ComErrorSource()() : std::string();
  // An empty text from the source is treated like having no source, so the box has something to
  // show.
  if (text.empty()) text = std::string(LoadText(text_id::kComponentNotLoaded));
  return text;
}

void ShowComErrorBox(QWidget* owner, int captionId) {
  (void)owner;
  // Caption id 0 gives an empty caption, which QtMessageSink replaces with the application's
  // display name.
  const std::string caption = captionId ? std::string(LoadText(captionId)) : std::string();
  ShowMessageBox(GetComErrorText(), caption, MB_OK);
}

void DoSetCapture(QWidget* window) {
  // Grabbing is skipped when this window already holds the mouse.
  if (window && QWidget::mouseGrabber() != window) window->grabMouse();
}

// Returns true when no widget holds the mouse, including when none did before the call.
bool DoReleaseCapture() {
  if (QWidget* w = QWidget::mouseGrabber()) {
    w->releaseMouse();
    return QWidget::mouseGrabber() == nullptr;
  }
  return true;
}

// Only a missing cursor counts as failure; a null window is accepted and nothing is set.
bool SetCursorOrBeep(QWidget* window, const QCursor* cursor) {
  if (!cursor) {
    AlertBeep(-2);
    return false;
  }
  if (window) window->setCursor(*cursor);
  return true;
}

}  // namespace zylar::fw
