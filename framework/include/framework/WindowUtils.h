#pragma once

#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "framework/Export.h"
#include "framework/Gdi.h"
#include "platform/MessageSink.h"

class QWidget;
class QCursor;
class QFileDialog;

namespace zylar::fw {

class CDialog;

// Unset values: the geometry functions return them on failure.
inline constexpr CRect kUnsetRect{INT_MAX, INT_MAX, INT_MAX, INT_MAX};
inline constexpr CSize kUnsetSize{INT_MAX, INT_MAX};
inline constexpr CPoint kUnsetPoint{INT_MAX, INT_MAX};

// ---- System metrics (injectable, so tests do not depend on the screen) ----

enum SystemMetric : int {
  SM_CXSCREEN = 0, SM_CYSCREEN = 1, SM_CXVSCROLL = 2, SM_CYHSCROLL = 3, SM_CYCAPTION = 4,
  SM_CXBORDER = 5, SM_CYBORDER = 6, SM_CXDLGFRAME = 7, SM_CYDLGFRAME = 8,
  SM_CXFRAME = 32, SM_CYFRAME = 33, SM_CXEDGE = 45, SM_CYEDGE = 46,
};

// The value of a metric: the injected provider's when one is set, else the
// primary screen's size for the screen metrics, the style's scroll-bar
// extent, and the classic Windows frame sizes for the others (caption 18,
// sizing frame 4, edge 2, dialog frame 3, border 1).
ZYLAR_FRAMEWORK_API int GetSystemMetrics(int index);
// Replaces the provider (an empty function restores the default); a provider
// returning INT_MIN for an index falls back to the default for it.
ZYLAR_FRAMEWORK_API void SetSystemMetricsProvider(std::function<int(int index)> provider);

// The desktop's work area (the primary screen less the panels docked on it),
// in screen coordinates: the injected provider's when one is set, else the
// primary screen's available geometry; an empty rectangle without a screen.
ZYLAR_FRAMEWORK_API CRect GetWorkArea();
// Replaces the provider (an empty function restores the default).
ZYLAR_FRAMEWORK_API void SetWorkAreaProvider(std::function<CRect()> provider);

// Bits per pixel of the display (the Windows BITSPIXEL of a screen context):
// the injected provider's when one is set, else the primary screen's depth,
// 24 without a screen. Views that draw for a palette display (8 bits or
// fewer) ask it.
ZYLAR_FRAMEWORK_API int GetDisplayBitsPerPixel();
// Replaces the provider (an empty function restores the default).
ZYLAR_FRAMEWORK_API void SetDisplayDepthProvider(std::function<int()> provider);

// ---- Memory and bitmaps ----

ZYLAR_FRAMEWORK_API bool SafeMalloc(void** pointer, std::size_t size);
ZYLAR_FRAMEWORK_API void SafeFree(void** pointer);
// 3 x width rounded up to a multiple of 4; 0 for a width below 1 or too large.
ZYLAR_FRAMEWORK_API int DibRowStride(int width);
// Allocates height x stride bytes (buffer, size, stride out); size 0 and false
// on failure, including sizes that overflow.
ZYLAR_FRAMEWORK_API bool AllocDibBuffer(int width, int height, std::uint8_t** buffer, int* size, int* stride);

// Reports an image error as the application's reporter does (code, location);
// BuildHistogramBitmap reports its allocation failure through it.
ZYLAR_FRAMEWORK_API void SetImageErrorReporter(std::function<void(int code, int location)> reporter);

// The bar colour (blue, green, red) of a night-vision mode: 0 white, 1 red,
// 2 blue, 3 dim grey, other modes black.
ZYLAR_FRAMEWORK_API void NightVisionBarColour(int mode, std::uint8_t bgr[3]);
// A bottom-up 24-bit bitmap of count columns by height rows, black, with for
// each column i the rows 0..clamp(values[i], 0, height-1) in the bar colour of
// the night-vision mode. The buffer is allocated with SafeMalloc and belongs
// to the caller (SafeFree). False, with the image error -897 at location 2019,
// when it cannot be allocated.
ZYLAR_FRAMEWORK_API bool BuildHistogramBitmap(const std::int8_t* values, int count, int height,
                                              int nightVisionMode, std::uint8_t** buffer, int* size);

struct ZYLAR_FRAMEWORK_API BitmapInfoHeader {
  std::uint32_t biSize = 0;
  std::int32_t biWidth = 0;
  std::int32_t biHeight = 0;
  std::uint16_t biPlanes = 0;
  std::uint16_t biBitCount = 0;
  std::uint32_t biCompression = 0;
  std::uint32_t biSizeImage = 0;
  std::int32_t biXPelsPerMeter = 0;
  std::int32_t biYPelsPerMeter = 0;
  std::uint32_t biClrUsed = 0;
  std::uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);
ZYLAR_FRAMEWORK_API void InitBitmapInfoHeader(int width, int height, int bitCount, BitmapInfoHeader* header);

// ---- Zoom ----

ZYLAR_FRAMEWORK_API float GetZoomTableValue(int index);
ZYLAR_FRAMEWORK_API int FindZoomTableIndex(float zoom, int* above, int* nearest);
ZYLAR_FRAMEWORK_API float SnapZoomToTable(float zoom);
ZYLAR_FRAMEWORK_API float NextZoomStep(float zoom, bool up);

// ---- Window geometry (windows are widgets; rectangles left, top, right, bottom) ----

ZYLAR_FRAMEWORK_API CRect GetWindowPosClient(QWidget* window, QWidget* reference);
ZYLAR_FRAMEWORK_API CPoint GetWindowTopLeftClient(QWidget* window);
// The rectangle of the dialog's control id in the dialog's client
// coordinates; the unset rectangle when the dialog or the control is missing.
ZYLAR_FRAMEWORK_API CRect GetDlgItemPosClient(const CDialog* dialog, int id);
ZYLAR_FRAMEWORK_API bool SetWindowPosClient(QWidget* window, int x, int y);
ZYLAR_FRAMEWORK_API bool SetWindowRectClient(QWidget* window, const CRect& rect);
ZYLAR_FRAMEWORK_API bool SetWindowSizeClient(QWidget* window, int cx, int cy);
ZYLAR_FRAMEWORK_API CRect GetWindowRectScreen(QWidget* window);
// The window's client size; a scroll view's client area leaves out the bars
// it shows.
ZYLAR_FRAMEWORK_API CSize GetClientSize(QWidget* window);

// Show commands with the Windows values.
enum ShowCommand : int {
  SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3,
  SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_MINIMIZE = 6, SW_SHOWMINNOACTIVE = 7,
  SW_SHOWNA = 8, SW_RESTORE = 9,
};
inline constexpr int WPF_SETMINPOSITION = 1;

// A window's placement: its show state and the rectangle it has in the normal
// state (screen coordinates for a top-level window, the parent's client
// coordinates for a child such as an MDI window), kept also while the window
// is minimised, maximised or hidden.
struct ZYLAR_FRAMEWORK_API WindowPlacement {
  int flags = 0;
  int showCmd = SW_SHOWNORMAL;
  CPoint minPosition{-1, -1};
  CPoint maxPosition{-1, -1};
  CRect normalPosition;
};
ZYLAR_FRAMEWORK_API bool GetWindowPlacement(QWidget* window, WindowPlacement* placement);
// Applies the normal rectangle (shown at once when the window is in the normal
// state) and the show command: 0 hides, 2/6/7 minimise, 3 maximises, 1/4/5/8/9
// show normally (5 and 8 keep a minimised or maximised state).
ZYLAR_FRAMEWORK_API bool SetWindowPlacement(QWidget* window, const WindowPlacement& placement);

ZYLAR_FRAMEWORK_API CRect GetWindowPlacementRect(QWidget* window);
ZYLAR_FRAMEWORK_API CSize GetWindowPlacementSize(QWidget* window);
ZYLAR_FRAMEWORK_API int GetWindowShowCmd(QWidget* window);
// show: a show command or INT_MAX to keep the present one. previous (may be
// null) receives the normal rectangle before the change.
ZYLAR_FRAMEWORK_API bool SetWindowPlacementPos(QWidget* window, int x, int y, int show, CRect* previous = nullptr);
ZYLAR_FRAMEWORK_API bool SetWindowPlacementSize(QWidget* window, int cx, int cy, int show, CRect* previous = nullptr);
ZYLAR_FRAMEWORK_API int SetFrameShowCmd(QWidget* frame, int show);

// Frame border arithmetic from the system metrics of sizing frames.
ZYLAR_FRAMEWORK_API void GetFrameBorderMetrics(bool vscroll, bool hscroll, CPoint* leftTop, CPoint* rightBottom);
ZYLAR_FRAMEWORK_API void GetDialogFrameMetrics(CPoint* leftTop, CPoint* rightBottom);
ZYLAR_FRAMEWORK_API CSize GetScrollBarSize();
// The borders of view's frame (its parent frame) around the view's window
// as this platform draws them, plus the scroll bars' extents when asked: the
// measured counterpart of GetFrameBorderMetrics, whose system metrics are not
// what the style draws. An MDI child frame gives its decoration (title bar
// and sizing frame) also before it was first shown; a view without a frame
// gives 0.
ZYLAR_FRAMEWORK_API void MeasureFrameBorders(QWidget* view, bool vscroll, bool hscroll, CPoint* leftTop,
                                             CPoint* rightBottom);
// Sizes view's frame (its parent frame; the view itself when it has none) so
// that the view's client area becomes cx by cy. vscroll / hscroll INT_MAX:
// the borders are measured (MeasureFrameBorders without scroll bars: the
// view's window, a scroll view's bars included, becomes cx by cy); otherwise
// taken from GetFrameBorderMetrics. A frame that is not shown lays its view
// out at once, so that the view's size can be measured right after.
ZYLAR_FRAMEWORK_API bool SizeFrameToClient(QWidget* view, int cx, int cy, int vscroll, int hscroll);
ZYLAR_FRAMEWORK_API void GetScreenSizeLimits(int* width, int* height, int* caption, int* maxWidth, int* maxHeight);

// ---- Numbers, texts, files ----

ZYLAR_FRAMEWORK_API float RoundSignificant(float value, int digits);
ZYLAR_FRAMEWORK_API std::string FormatFloatText(float value, std::string_view format);
ZYLAR_FRAMEWORK_API std::string FormatIntText(int value, std::string_view format);
ZYLAR_FRAMEWORK_API std::string GetCurrentFolder();
ZYLAR_FRAMEWORK_API int CountSelectedFiles(const QFileDialog* dialog);
ZYLAR_FRAMEWORK_API std::string GetSelectedFile(const QFileDialog* dialog, int index);
// mode 1 keeps the rectangle's corner inside first; other modes clamp the size
// first. minimum may be null.
ZYLAR_FRAMEWORK_API void ClampRectToImage(CRect* rect, int width, int height, int mode, const CSize* minimum);

// ---- Messages, mouse ----

// The application's message box and beep are the platform's, one route for
// the whole program (platform/MessageSink.h): MessageBoxText (text, style,
// help id) goes through the route the application sets with
// zylar::platform::SetMessageBoxRoute, else to the message sink; a box not
// shown beeps MB_ICONERROR.
using zylar::platform::AlertBeep;
using zylar::platform::MessageBoxText;
// MessageBoxText with the text of a string id.
ZYLAR_FRAMEWORK_API int MessageBoxId(int stringId, int style, int helpId);

// The last error text of our object layer (set by that layer), or empty.
ZYLAR_FRAMEWORK_API void SetComErrorTextSource(std::function<std::string()> source);
ZYLAR_FRAMEWORK_API std::string GetComErrorText();
ZYLAR_FRAMEWORK_API void ShowComErrorBox(QWidget* owner, int captionId);

ZYLAR_FRAMEWORK_API void DoSetCapture(QWidget* window);
ZYLAR_FRAMEWORK_API bool DoReleaseCapture();
// Sets window's cursor; a null cursor beeps (-2) and changes nothing. Returns
// whether a cursor was set.
ZYLAR_FRAMEWORK_API bool SetCursorOrBeep(QWidget* window, const QCursor* cursor);

}  // namespace zylar::fw
