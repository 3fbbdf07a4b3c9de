/*
 * Implements the host's camera plug-in calls on top of the TRAQIF functions. Open connects the
 * camera, binds the optional settings library and programs the full frame; StartExposure stores
 * the wanted window and starts a threaded exposure; ReadOut is polled until it is done;
 * GetImageBuffer then cuts the window out of TRAQIF's 8-bit frame. The settings functions and the
 * 16-bit image are shared by all instances, so a returned image holds only until the next
 * GetImageBuffer call on any of them.
 */
#include "TraqPlugIn.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "PlugInHelpers.h"
#include "TRAQIF.h"
#include "platform/Clock.h"
#include "platform/ModuleLoader.h"

namespace zp = zylar::platform;

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 1024;
constexpr char kTitle[] = "Quorvant Vistrel AutoGuider";
// What the plug-in uses when traqwin is absent.
constexpr int kDefaultGain = 8;

// traqwin, bound at the first successful open and kept for the process.
struct TraqWin {
  bool loaded = false;
  void (*showconfigNOWAIT)() = nullptr;
  void (*hideconfig)() = nullptr;
  void (*settitle)(const char*) = nullptr;
  void (*disableclose)() = nullptr;
  int (*getgain)() = nullptr;
  int (*getnoise)() = nullptr;
  int (*getsmoothen)() = nullptr;
};
TraqWin g_win;

void LoadTraqWin() {
  if (g_win.loaded) return;
  // The address of g_win, an object inside this library, locates the folder that traqwin is loaded
  // from.
  zp::Module module = zp::Module::Load(zp::ModuleFolderOf(reinterpret_cast<const void*>(&g_win)), "traqwin.dll");
  if (!module.loaded()) return;  // tried again at the next open
  g_win.showconfigNOWAIT = module.Function<void (*)()>("vmr_showconfigNOWAIT");
  g_win.hideconfig = module.Function<void (*)()>("vmr_hideconfig");
  g_win.settitle = module.Function<void (*)(const char*)>("vmr_settitle");
  g_win.disableclose = module.Function<void (*)()>("vmr_disableclose");
  g_win.getgain = module.Function<int (*)()>("vmr_getgain");
  g_win.getnoise = module.Function<int (*)()>("vmr_getnoise");
  g_win.getsmoothen = module.Function<int (*)()>("vmr_getsmoothen");
  // Keeps the library loaded after the local Module goes out of scope; otherwise the pointers
  // stored in g_win would dangle.
  module.Leak();
  g_win.loaded = true;
}

// Each setting falls back by itself, so a library lacking one export still supplies the others.
int Gain() { return g_win.getgain ? g_win.getgain() : kDefaultGain; }
int Noise() { return g_win.getnoise ? g_win.getnoise() : 0; }
int Smoothen() { return g_win.getsmoothen ? g_win.getsmoothen() : 0; }

// The 16-bit buffer of all instances.
std::vector<std::uint16_t> g_image(static_cast<std::size_t>(kWidth) * kHeight);

// Noise reduction is set first because programming works out the camera's window from it. Called
// at Open and before each exposure, so a setting changed in the window takes effect at the next
// exposure.
void ProgramFullFrame() {
  _TRAQ_SetNoiseReduction(Noise());
  _TRAQ_ProgramCamera(0, 0, kWidth, kHeight, Gain());
}

}  // namespace

void CTraqCCDPlugIn::GetDescriptor(CameraDescriptor* descriptor, std::int16_t* hasCameraInfo,
                                   std::int16_t* extra1, std::int16_t* extra2) {
  if (descriptor) {
    std::memset(descriptor, 0, sizeof *descriptor);
    CopyTruncated(descriptor->name, "VT AutoGuider", sizeof descriptor->name);
    CopyTruncated(descriptor->secondName, "none", sizeof descriptor->secondName);
    CopyTruncated(descriptor->versionText, "Quorvant Vistrel Autoguider\nplugin Version 1.0",
                  sizeof descriptor->versionText);
    descriptor->connectionKind = zylar::kCameraConnectionNone;
  }
  if (hasCameraInfo) *hasCameraInfo = 1;
  if (extra1) *extra1 = 0;
  if (extra2) *extra2 = 1;
}

std::int32_t CTraqCCDPlugIn::Open(const char*, const std::int32_t*) {
  // Fails before the settings library is touched, so no window appears without a camera.
  if (_TRAQ_openUSB() == 0) return -1;
  LoadTraqWin();
  if (g_win.showconfigNOWAIT) {
    // Title and close state go in before the window is shown. Changing a window flag hides a Qt
    // window that is already visible, so showing comes last.
    if (g_win.settitle) g_win.settitle(kTitle);
    if (g_win.disableclose) g_win.disableclose();
    g_win.showconfigNOWAIT();
  }
  ProgramFullFrame();
  m_open = 1;
  return 0;
}

// The exposure is cancelled and the guide outputs are stopped while the camera is still open, and
// a second passes before the USB side closes. A repeated call goes through the same steps, but
// m_open keeps the camera from being closed twice.
void CTraqCCDPlugIn::Close() {
  if (g_win.hideconfig) g_win.hideconfig();
  _TRAQ_CancelExposure();
  PulseGuide(0, 0);
  zp::WaitMs(1000);
  if (m_open) {
    _TRAQ_closeUSB();
    m_open = 0;
  }
}

void CTraqCCDPlugIn::GetSensorSize(std::int32_t* width, std::int32_t* height) {
  if (width) *width = kWidth;
  if (height) *height = kHeight;
}

void CTraqCCDPlugIn::GetSubframe(std::int32_t* x, std::int32_t* y, std::int32_t* width, std::int32_t* height) {
  if (x) *x = m_x;
  if (y) *y = m_y;
  if (width) *width = m_width;
  if (height) *height = m_height;
}

std::int16_t CTraqCCDPlugIn::GetPixelSize(double* width, double* height, std::int16_t) {
  if (width) *width = 5.2;
  if (height) *height = 5.2;
  return 1;
}

std::uint16_t* CTraqCCDPlugIn::GetImageBuffer() {
  // The subframe is taken within the frame: a window reaching past it is
  // cut at its edges, never read outside the camera's buffer.
  const int x = std::clamp(m_x, 0, kWidth);
  const int y = std::clamp(m_y, 0, kHeight);
  // x and y are limited first, so the upper bounds here cannot go negative, which std::clamp
  // requires. A 64 × 48 window at 1270, 1020 becomes 10 × 4.
  const int width = std::clamp(m_width, 0, kWidth - x);
  const int stride = m_binX ? kWidth - width : kWidth;
  int height = std::clamp(m_height, 0, kHeight - y);
  const std::uint8_t* frame = _TRAQ_getbufptr();
  const std::size_t frameBytes = static_cast<std::size_t>(kWidth) * kHeight;
  // Index of the window's first sample: for x 100, y 50 it is 50 * 1280 + 100 = 64100.
  std::size_t source = static_cast<std::size_t>(y) * kWidth + x;
  std::size_t out = 0;
  for (int r = 0; r < height; ++r) {
    if (source + static_cast<std::size_t>(width) > frameBytes) break;
    for (int c = 0; c < width; ++c) g_image[out++] = frame[source + c];
    source += static_cast<std::size_t>(stride);
  }
  // The check on out keeps n - 1 below from wrapping when the window is empty.
  if (Smoothen() && out > 0) {
    const std::size_t n = out;
    const std::size_t w = static_cast<std::size_t>(width);
    std::vector<std::uint16_t> plain(g_image.begin(), g_image.begin() + static_cast<std::ptrdiff_t>(n));
    // The one neighbour past the end is the last value.
    const auto at = [&](std::size_t i) { return plain[std::min(i, n - 1)]; };
    // Ends before the last row, which has no row below it and keeps its plain values. The image is
    // treated as one run: with width 8, value 7 is summed with 8, 15 and 16, so the right edge
    // takes in the start of the following rows. Four samples of 255 make 1020, well within 16
    // bits.
    for (std::size_t i = 0; i + w < n; ++i) {
      g_image[i] = static_cast<std::uint16_t>(at(i) + at(i + 1) + at(i + w) + at(i + w + 1));
    }
  }
  return g_image.data();
}

std::int32_t CTraqCCDPlugIn::StartExposure(std::int32_t duration, std::int32_t x, std::int32_t y, std::int32_t width,
                                           std::int32_t height, std::int32_t binX, std::int32_t, std::int16_t,
                                           std::int16_t, std::int16_t) {
  // A flag, not the factor: 0 for binX 1, and 1 for any other value.
  m_binX = binX != 1 ? 1 : 0;
  ProgramFullFrame();
  m_x = x;
  m_y = y;
  m_width = width;
  m_height = height;
  // Below 5 s a 10 ms exposure runs first and blocks the caller until it ends: 300 gives 10 ms,
  // then 3000 ms. The unsigned comparison makes a negative duration count as large, so it skips
  // this step.
  if (static_cast<std::uint32_t>(duration) < 500) _TRAQ_Exposure(10, nullptr);
  _TRAQ_ThreadedExposure(duration * 10, nullptr);
  return 0;
}

void CTraqCCDPlugIn::AbortExposure() { _TRAQ_CancelExposure(); }

// The percentage is a fixed 50 while exposing and 100 otherwise, not a measure of progress.
// Nothing is transferred here; the frame is already in TRAQIF's buffer when done becomes 1.
std::int32_t CTraqCCDPlugIn::ReadOut(std::int16_t* done, std::int32_t* percent) {
  const bool exposing = _TRAQ_isExposing() != 0;
  if (done) *done = exposing ? 0 : 1;
  if (percent) *percent = exposing ? 50 : 100;
  return 0;
}

std::int32_t CTraqCCDPlugIn::GetCoolerStatus(std::int32_t* state, double* temperature, double* setPoint,
                                             std::int16_t* power) {
  if (state) *state = 4;
  if (temperature) *temperature = 0.0;
  if (setPoint) *setPoint = 0.0;
  if (power) *power = 101;
  return 0;
}

void CTraqCCDPlugIn::GetCameraInfo(std::int32_t* width, std::int32_t* height, std::int32_t* maxBinX,
                                   std::int32_t* maxBinY, std::int16_t* reserved20, std::int16_t* hasShutter,
                                   std::int16_t* reserved24, std::int16_t* reserved26, std::int16_t* hasGuideRelays,
                                   const CameraInfo** record) {
  if (width) *width = kWidth;
  if (height) *height = kHeight;
  if (maxBinX) *maxBinX = 1;
  if (maxBinY) *maxBinY = 1;
  if (reserved20) *reserved20 = 0;
  if (hasShutter) *hasShutter = 0;
  if (reserved24) *reserved24 = 0;
  if (reserved26) *reserved26 = 0;
  if (hasGuideRelays) *hasGuideRelays = 1;
  if (record) *record = nullptr;
}

void CTraqCCDPlugIn::GetStatus(std::int32_t* state, std::int16_t* shutterOpen) {
  if (shutterOpen) *shutterOpen = 1;
  if (state) *state = _TRAQ_isExposing() ? CAMSTATE_EXPOSING : CAMSTATE_IDLE;
}

// Both axes are driven together for the sum of the two distances: x 30, y -20 sets bits 0x10 and
// 0x20 and lasts 50 units, or 500 ms. Zero for both sends no direction, which Close uses to stop
// guiding.
std::int32_t CTraqCCDPlugIn::PulseGuide(std::int32_t x, std::int32_t y) {
  int bits = 0;
  if (x < 0) bits |= 0x80;
  if (x > 0) bits |= 0x10;
  if (y < 0) bits |= 0x20;
  if (y > 0) bits |= 0x40;
  // Worked out in 64 bits, since the magnitude of the lowest 32-bit value and the sum of two large
  // ones do not fit in an int. The cap of INT32_MAX / 10 keeps the later multiplication by 10 in
  // range.
  const std::int64_t d = std::llabs(static_cast<long long>(x)) + std::llabs(static_cast<long long>(y));
  _TRAQ_GuideCommand(bits, static_cast<int>(std::min<std::int64_t>(d, INT32_MAX / 10)));
  m_pulseEnd = zp::TickCount() + static_cast<std::uint32_t>(10 * std::min<std::int64_t>(d, INT32_MAX / 10));
  return 0;
}

// The signed difference stays right when the 32-bit tick count wraps: with the end at 100 and the
// count at 100 before the wrap, it is -200, so the pulse is still running.
std::int16_t CTraqCCDPlugIn::IsPulseGuideDone() {
  return static_cast<std::int32_t>(zp::TickCount() - m_pulseEnd) >= 0 ? 1 : 0;
}
