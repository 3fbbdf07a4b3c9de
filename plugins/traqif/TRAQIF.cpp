/*
 * Finds the autoguider camera through libusb0, programs its window and gains, reads its frames and
 * hands them out in several layouts. Opening the device also programs the full sensor, which sets
 * the row length and frame size that reading and unpacking depend on. An exposure claims
 * g_exposing, starts the camera, receives the raw frame into g_buffer8 and cuts the wanted rows
 * out of it, on the caller's thread or on g_worker. A refused or short frame leads to one reset,
 * with the device reopened, and a second try. The noise setting is only noted when set and takes
 * effect with the next programming.
 */
#include "TRAQIF.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/ModuleLoader.h"
#include "zylar/usb0.h"

namespace zp = zylar::platform;

namespace {

constexpr std::uint16_t kVendor = 0x1856;
constexpr std::uint16_t kProduct = 0x0012;
constexpr int kSensorWidth = 1280;
constexpr int kSensorHeight = 1024;
constexpr int kControlTimeoutMs = 1000;
constexpr std::uint16_t kAccepted = 0xEEDE;
constexpr int kChunkBytes = 65536;
constexpr int kMaxChunks = 32;

// ---------------------------------------------------------------------------
// libusb0.so, bound by name

const char* const kUsbNames[] = {
    "usb_open", "usb_close", "usb_get_string", "usb_get_string_simple", "usb_get_descriptor_by_endpoint",
    "usb_get_descriptor", "usb_bulk_write", "usb_bulk_read", "usb_interrupt_write", "usb_interrupt_read",
    "usb_control_msg", "usb_set_configuration", "usb_claim_interface", "usb_release_interface",
    "usb_set_altinterface", "usb_resetep", "usb_clear_halt", "usb_reset", "usb_strerror", "usb_init",
    "usb_set_debug", "usb_find_busses", "usb_find_devices", "usb_device", "usb_get_busses",
    "usb_install_service_np", "usb_uninstall_service_np", "usb_install_driver_np", "usb_get_version",
    "usb_isochronous_setup_async", "usb_bulk_setup_async", "usb_interrupt_setup_async", "usb_submit_async",
    "usb_reap_async", "usb_free_async"};
constexpr std::size_t kUsbNameCount = sizeof kUsbNames / sizeof kUsbNames[0];
static_assert(kUsbNameCount == 35);

struct UsbLibrary {
  bool loaded = false;
  std::array<void*, kUsbNameCount> functions{};
  template <typename F>
  F Get(const char* name) const {
    for (std::size_t i = 0; i < kUsbNameCount; ++i) {
      if (std::strcmp(kUsbNames[i], name) == 0) return reinterpret_cast<F>(functions[i]);
    }
    return nullptr;
  }
};
UsbLibrary g_usb;

// A failed load leaves loaded false, so the next device search tries again. The address of g_usb,
// an object inside this library, tells which folder to look in. usb_init runs once, after the
// names are bound.
void LoadUsbLibrary() {
  if (g_usb.loaded) return;
  zp::Module module = zp::Module::Load(zp::ModuleFolderOf(reinterpret_cast<const void*>(&g_usb)), "libusb0.dll");
  if (!module.loaded()) return;
  for (std::size_t i = 0; i < kUsbNameCount; ++i) g_usb.functions[i] = module.Symbol(kUsbNames[i]);
  module.Leak();  // kept for the life of the process
  g_usb.loaded = true;
  if (auto init = g_usb.Get<void (*)()>("usb_init")) init();
}

// The wrappers: 991 for a name the library does not have.
template <typename R, typename... A>
R Call(const char* name, R unbound, A... args) {
  // The argument types deduced here become the signature the symbol is called through, with no
  // check against the library, so each wrapper's parameter types must match libusb's own
  // declaration.
  auto f = g_usb.Get<R (*)(A...)>(name);
  return f ? f(args...) : unbound;
}
void UsbSetDebug(int level) {
  if (auto f = g_usb.Get<void (*)(int)>("usb_set_debug")) f(level);
}
int UsbFindBusses() { return Call<int>("usb_find_busses", kTraqUnbound); }
int UsbFindDevices() { return Call<int>("usb_find_devices", kTraqUnbound); }
usb_bus* UsbGetBusses() { return Call<usb_bus*>("usb_get_busses", nullptr); }
usb_dev_handle* UsbOpen(struct usb_device* d) { return Call<usb_dev_handle*>("usb_open", nullptr, d); }
int UsbClose(usb_dev_handle* h) { return Call<int>("usb_close", kTraqUnbound, h); }
int UsbSetConfiguration(usb_dev_handle* h, int c) { return Call<int>("usb_set_configuration", kTraqUnbound, h, c); }
int UsbClaimInterface(usb_dev_handle* h, int i) { return Call<int>("usb_claim_interface", kTraqUnbound, h, i); }
int UsbControlMsg(usb_dev_handle* h, int type, int request, int value, int index, char* bytes, int size, int timeout) {
  return Call<int>("usb_control_msg", kTraqUnbound, h, type, request, value, index, bytes, size, timeout);
}
int UsbBulkWrite(usb_dev_handle* h, int ep, char* bytes, int size, int timeout) {
  return Call<int>("usb_bulk_write", kTraqUnbound, h, ep, bytes, size, timeout);
}
int UsbResetEp(usb_dev_handle* h, unsigned ep) { return Call<int>("usb_resetep", kTraqUnbound, h, ep); }
int UsbBulkSetupAsync(usb_dev_handle* h, void** c, unsigned char ep) {
  return Call<int>("usb_bulk_setup_async", kTraqUnbound, h, c, ep);
}
int UsbSubmitAsync(void* c, char* bytes, int size) { return Call<int>("usb_submit_async", kTraqUnbound, c, bytes, size); }
int UsbReapAsync(void* c, int timeout) { return Call<int>("usb_reap_async", kTraqUnbound, c, timeout); }
int UsbFreeAsync(void** c) { return Call<int>("usb_free_async", kTraqUnbound, c); }

// ---------------------------------------------------------------------------
// Library state

struct usb_device* g_found = nullptr;
usb_dev_handle* g_handle = nullptr;
int g_vidPid = 0;

// Claimed by BeginExposure and cleared by the worker as its last step. The plain globals around it
// have no lock of their own; they rely on callers leaving them alone while it is 1.
std::atomic<int> g_exposing{0};
int g_runningMs = 0;
std::uint8_t* g_destination = nullptr;
int g_lastStartedMs = 0;
int g_shortMode = 0;
std::thread g_worker;
std::mutex g_workerLock;

int g_x = 0, g_y = 0, g_width = kSensorWidth, g_height = kSensorHeight;
int g_gainR = 8, g_gainG1 = 8, g_gainB = 8, g_gainG2 = 8;
// The request is what the caller last set; the value in force is what the row layout was last
// programmed with, and unpacking goes by that one.
int g_noiseRequest = 0, g_noiseInForce = 0;
int g_programMs = 99999, g_lastProgramMs = 99999;
bool g_forced = false;
int g_lastX = 0;

// Layout of the programmed frame, worked out in _TRAQ_ProgramCameraMONO and used by the worker.
// 1600200 is the full sensor without noise reduction: 1524 bytes a row times 1050 rows.
int g_rowLength = 0, g_frameBytes = 1600200, g_outWidth = kSensorWidth, g_outRows = kSensorHeight, g_prefix = 0;

std::vector<std::uint8_t> g_buffer8(kTraqBufferBytes);
std::vector<std::uint16_t> g_buffer16(kTraqBufferBytes);
bool g_valid16 = false;
unsigned g_bufferMode = 0;

void DebugPrint(const char*) {}

int VendorRequestIn(int request, int value, int index, std::uint8_t* data, int size) {
  const int n = UsbControlMsg(g_handle, 0xC2, request, value, index, reinterpret_cast<char*>(data), size,
                              kControlTimeoutMs);
  return n == size ? 0 : 2;
}

int VendorRequestOut(int request, int value, int index, std::uint8_t* data, int size) {
  const int n = UsbControlMsg(g_handle, 0x42, request, value, index, reinterpret_cast<char*>(data), size,
                              kControlTimeoutMs);
  return n == size ? 0 : 2;
}

bool IsCameraDevice(const struct usb_device* d) {
  return d->descriptor.idVendor == kVendor && d->descriptor.idProduct == kProduct;
}

// Busses and devices are rescanned before the list is read, or a camera plugged in later would not
// show up. The search does not stop at a match, so with two cameras the last in the list is used.
void FindCameraDevice() {
  g_found = nullptr;
  LoadUsbLibrary();
  UsbSetDebug(0);
  UsbFindBusses();
  UsbFindDevices();
  for (usb_bus* bus = UsbGetBusses(); bus != nullptr; bus = bus->next) {
    for (struct usb_device* d = bus->devices; d != nullptr; d = d->next) {
      if (IsCameraDevice(d)) g_found = d;
    }
  }
}

void CloseHandle() {
  if (g_handle) UsbClose(g_handle);
  g_handle = nullptr;
  g_vidPid = 0;
}

int VidPidOf(const struct usb_device* d) { return (d->descriptor.idVendor << 16) | d->descriptor.idProduct; }

// Without the forced flag the unchanged window could be answered with 99, and a camera that has
// just been reset would get no settings.
void ReprogramCamera() {
  g_forced = true;
  _TRAQ_ProgramCameraMONO(g_x, g_y, g_width, g_height, g_gainR, g_gainG1, g_gainB, g_gainG2);
}

// Runs on the exposing thread, so it uses CloseHandle and not _TRAQ_closeUSB, which would wait for
// the very exposure that is calling it. g_handle is left null when the search, the open or the
// claim fails; the worker tests for that before its second try.
void ResetCamera() {
  DebugPrint("Data transfer error...RESETTING CAMERA....\n");
  std::uint8_t hold = 0x31;
  VendorRequestOut(0xA0, 0xE600, 0, &hold, 1);
  zp::WaitMs(50);
  std::uint8_t release = 0x30;
  VendorRequestOut(0xA0, 0xE600, 0, &release, 1);
  zp::WaitMs(3000);
  CloseHandle();
  FindCameraDevice();
  if (g_found == nullptr) return;
  g_handle = UsbOpen(g_found);
  if (g_handle == nullptr) return;
  UsbSetConfiguration(g_handle, 1);
  if (UsbClaimInterface(g_handle, 0) != 0) {
    CloseHandle();
    return;
  }
  g_vidPid = VidPidOf(g_found);
  UsbResetEp(g_handle, 0x82);
  ReprogramCamera();
}

// Reads the frame with every chunk queued before the first is reaped; the
// bytes the chunks really received.
int ReadFrameBulk(std::uint8_t* destination, int count) {
  const int chunks = std::min(kMaxChunks, (count + kChunkBytes - 1) / kChunkBytes);
  std::array<void*, kMaxChunks> contexts{};
  int total = 0;
  for (int k = 0; k < chunks; ++k) UsbBulkSetupAsync(g_handle, &contexts[k], 0x82);
  for (int k = 0; k < chunks; ++k) {
    const int size = std::min(kChunkBytes, count - k * kChunkBytes);
    if (contexts[k]) UsbSubmitAsync(contexts[k], reinterpret_cast<char*>(destination + k * kChunkBytes), size);
  }
  // A chunk whose setup failed has a null context and is passed over. Its bytes are then missing
  // from the total, which is how the worker learns that the frame is not whole.
  for (int k = 0; k < chunks; ++k) {
    if (!contexts[k]) continue;
    const int got = UsbReapAsync(contexts[k], g_runningMs + 1000);
    if (got > 0 && got != kTraqUnbound) total += got;
  }
  for (int k = 0; k < chunks; ++k) {
    if (!contexts[k]) continue;
    UsbReapAsync(contexts[k], 0);
    UsbFreeAsync(&contexts[k]);
  }
  return total;
}

// The reply stays 0 when the request moves no data, so it cannot be taken for kAccepted, whose
// bytes arrive as DE EE. The short form sends no time, which leaves the integration value of the
// last programming to set it. The long form splits the milliseconds over value and index: 70000
// goes as 0x1170 and 1.
std::uint16_t StartExposure() {
  std::uint8_t reply[2] = {0, 0};
  if (g_shortMode) {
    VendorRequestIn(0x17, 0, 0, reply, 2);
  } else {
    VendorRequestIn(0x12, g_runningMs & 0xFFFF, (g_runningMs >> 16) & 0xFFFF, reply, 2);
  }
  return static_cast<std::uint16_t>(reply[0] | (reply[1] << 8));
}

// Even and odd columns get separate levels from the row's first 14 samples. Dropping the lowest
// and the two highest of seven keeps outliers away: 10 11 12 13 14 40 90 gives 50 / 4 = 12.
void MeasureBlackLevels(const std::uint8_t* row, int* even, int* odd) {
  std::array<std::uint8_t, 7> first{}, second{};
  for (int i = 0; i < 7; ++i) {
    first[i] = row[2 * i];
    second[i] = row[2 * i + 1];
  }
  std::sort(first.begin(), first.end());
  std::sort(second.begin(), second.end());
  *even = (first[1] + first[2] + first[3] + first[4]) / 4;
  *odd = (second[1] + second[2] + second[3] + second[4]) / 4;
}

void TraqExposureWorker() {
  const int frame = g_frameBytes;
  if (g_handle == nullptr) {
    g_exposing.store(0);
    return;
  }
  // With a null destination the picture is unpacked in place. That works because each output row
  // starts before its input row and the rows are handled from the top down.
  std::uint8_t* destination = g_destination ? g_destination : g_buffer8.data();
  bool whole = false;
  if (StartExposure() == kAccepted) whole = ReadFrameBulk(g_buffer8.data(), frame) >= frame;
  if (!whole) {
    ResetCamera();
    if (g_handle != nullptr) {
      StartExposure();
      ReadFrameBulk(g_buffer8.data(), frame);
    }
  }
  g_valid16 = false;
  const std::uint8_t* raw = g_buffer8.data() + 3;
  for (int r = 0; r < g_outRows; ++r) {
    const std::uint8_t* in = raw + static_cast<std::size_t>(r) * g_rowLength;
    std::uint8_t* out = destination + static_cast<std::size_t>(r) * g_outWidth;
    if (g_noiseInForce) {
      int black[2];
      MeasureBlackLevels(in, &black[0], &black[1]);
      const std::uint8_t* s = in + g_prefix;
      for (int i = 0; i < (g_outWidth / 2) * 2; ++i) {
        const int v = s[i];
        // 255 is kept, so that saturated samples stay white after the subtraction; the others stop
        // at 0. With a black level of 12, 100 becomes 88 and 5 becomes 0.
        out[i] = static_cast<std::uint8_t>(v == 255 ? 255 : std::max(0, v - black[i % 2]));
      }
    } else {
      std::memmove(out, in, static_cast<std::size_t>(g_outWidth));
    }
  }
  // Must stay the last step: a caller that sees 0 may read the buffers or start the next exposure
  // at once.
  g_exposing.store(0);
}

void BeginExposure(int ms, std::uint8_t* destination, bool threaded) {
  int expected = 0;
  // Only the caller that turns the flag from 0 to 1 goes on; a start during a running exposure is
  // dropped silently. The claim comes before the globals are written, so a dropped start cannot
  // change the running one.
  if (!g_exposing.compare_exchange_strong(expected, 1)) return;
  g_runningMs = ms;
  g_lastStartedMs = ms;
  g_programMs = ms;
  g_destination = destination;
  if (!threaded) {
    TraqExposureWorker();
    return;
  }
  std::lock_guard<std::mutex> lock(g_workerLock);
  if (g_worker.joinable()) g_worker.join();  // it has ended: the flag was clear
  try {
    g_worker = std::thread(TraqExposureWorker);
  } catch (const std::system_error&) {
    // No worker exists to clear the flag. Left at 1 it would block later exposures and keep
    // _TRAQ_closeUSB waiting for ever.
    g_exposing.store(0);
  }
}

// Converts on demand, once for each frame, as the worker clears g_valid16. The sample becomes the
// high byte, so 255 gives 0xFF00 and not 0xFFFF.
void MakeImage16() {
  if (g_valid16) return;
  const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(g_outWidth) * g_outRows, kTraqBufferBytes);
  for (std::size_t i = 0; i < n; ++i) g_buffer16[i] = static_cast<std::uint16_t>(g_buffer8[i] << 8);
  g_valid16 = true;
}

// The 2 × 2 interpolation over samples of any width; shift brings a sample
// to 8 bits, top is the sample range.
template <typename T>
void Debayer(const T* source, std::uint8_t* destination, int width, int height, int shift, int top) {
  if (width <= 0 || height < 2) return;
  std::memset(destination, 0, static_cast<std::size_t>(width) * (height - 1));
  const std::size_t last = static_cast<std::size_t>(width) * height - 1;
  std::uint8_t* out = destination;
  // Each output row needs a pair of input rows, so height − 1 rows of three bytes a pixel come
  // out. rowO and rowE are the odd and the even row of the pair, whichever comes first.
  for (int i = 0; i + 1 < height; ++i) {
    const std::size_t rowO = static_cast<std::size_t>(i % 2 == 1 ? i : i + 1) * width;
    const std::size_t rowE = static_cast<std::size_t>(i % 2 == 0 ? i : i + 1) * width;
    // The sample after x, or x itself where that would be past the frame.
    const auto at = [&](std::size_t row, int x) { return static_cast<int>(source[std::min(row + x, last)]); };
    for (int x = 0; x < width; ++x) {
      // The place of each colour in the 2 × 2 block follows from the distance to the right edge,
      // so an odd width swaps the pattern. sum holds the two samples on one diagonal and is halved
      // below.
      const int n = width - x;
      int b0, sum, v;
      if (n % 2 == 0) {
        b0 = at(rowO, x);
        sum = at(rowO, x + 1) + at(rowE, x);
        v = at(rowE, x + 1);
      } else {
        b0 = at(rowO, x + 1);
        sum = at(rowE, x + 1) + at(rowO, x);
        v = at(rowE, x);
      }
      out[0] = static_cast<std::uint8_t>(b0 >> shift);
      out[1] = sum >= 2 * (top + 1) ? 255 : static_cast<std::uint8_t>((sum >> shift) / 2);
      // The third channel is raised by one eighth and limited: 200 becomes 225, and 8-bit samples
      // from 227 up give 255.
      const int boosted = v + v / 8;
      out[2] = boosted > top ? 255 : static_cast<std::uint8_t>(boosted >> shift);
      out += 3;
    }
  }
}

}  // namespace

TRAQ_EXPORT int _TRAQ_openUSB() {
  // No valid window has this x, so the programming at the end is sent even when the window is the
  // same as before.
  g_lastX = -1;
  _TRAQ_closeUSB();
  FindCameraDevice();
  if (g_found == nullptr) return 0;
  g_handle = UsbOpen(g_found);
  if (g_handle == nullptr) return 0;
  UsbSetConfiguration(g_handle, 1);
  if (UsbClaimInterface(g_handle, 0) != 0 || _TRAQ_DEBUG(99) == -1) {
    CloseHandle();
    return 0;
  }
  g_vidPid = VidPidOf(g_found);
  _TRAQ_ProgramCameraRGB(0, 0, kSensorWidth, kSensorHeight, 8, 8, 8);
  return 1;
}

TRAQ_EXPORT void _TRAQ_closeUSB() {
  // The order matters: the worker still uses g_handle, so the handle is closed only after the flag
  // has cleared and the thread is joined.
  if (g_exposing.load()) {
    _TRAQ_CancelExposure();
    while (g_exposing.load()) zp::WaitMs(50);
  }
  {
    std::lock_guard<std::mutex> lock(g_workerLock);
    if (g_worker.joinable()) g_worker.join();
  }
  CloseHandle();
}

TRAQ_EXPORT int _TRAQ_checkdevice() {
  FindCameraDevice();
  return g_found != nullptr ? 1 : 0;
}

TRAQ_EXPORT int _TRAQ_getVIDPID() { return g_vidPid; }

TRAQ_EXPORT int _TRAQ_ProgramCameraMONO(int x, int y, int w, int h, int gainR, int gainG1, int gainB, int gainG2) {
  if (g_handle == nullptr) return 1;
  // Skips the transfer when nothing has changed since the last programming, but only if the last
  // exposure started was below 500 ms; after a longer one the settings are sent again.
  if (!g_forced && g_lastStartedMs < 500 && g_programMs == g_lastProgramMs && x == g_lastX && y == g_y &&
      w == g_width && h == g_height && gainR == g_gainR && gainG1 == g_gainG1 && gainB == g_gainB &&
      gainG2 == g_gainG2 && g_noiseRequest == g_noiseInForce) {
    return 99;
  }
  g_forced = false;
  if (x < 0 || y < 0 || w < 1 || h < 1 || x + w > kSensorWidth || y + h > kSensorHeight) return 2;
  g_x = g_lastX = x;
  g_y = y;
  g_width = w;
  g_height = h;
  g_gainR = gainR;
  g_gainG1 = gainG1;
  g_gainB = gainB;
  g_gainG2 = gainG2;
  g_lastProgramMs = g_programMs;
  g_outWidth = w;
  g_outRows = h;
  const int hp = (h - 1) | 1;
  int wp = w - 1;
  int columnStart = 0;
  // With noise reduction the row starts at column 0 and the x + 20 samples ahead of the window
  // come along, since the black levels are measured in them. Without it the row starts at the
  // window.
  if (g_noiseRequest) {
    g_prefix = x + 20;
    wp += g_prefix;
  } else {
    g_prefix = 0;
    columnStart = x + 20;
  }
  if (wp < 315) wp = 315;
  wp |= 1;
  g_rowLength = wp + 245;
  const int rows = hp + 27;
  g_frameBytes = g_rowLength * rows;
  int integration = 0;
  // Takes 24000 bytes as one millisecond of readout. A full frame gives 1600200 / 24000 = 66, so
  // the long mode is used from 67 ms up. At 10 ms the short mode sets 240000 / 1524 = 157, with
  // the lowest bit forced to 1.
  if (g_frameBytes / 24000 < g_programMs) {
    g_shortMode = 0;
    integration = rows - 1;
  } else {
    g_shortMode = 1;
    integration = static_cast<std::uint16_t>(static_cast<long long>(g_programMs) * 24000 / g_rowLength) | 1;
  }
  const int fields[9] = {gainG1, gainB, gainR, gainG2, y + 12, columnStart, hp, wp, integration};
  std::uint8_t block[18];
  for (int i = 0; i < 9; ++i) {
    // High byte first, while the guide command sends its durations low byte first.
    block[2 * i] = static_cast<std::uint8_t>((fields[i] >> 8) & 0xFF);
    block[2 * i + 1] = static_cast<std::uint8_t>(fields[i] & 0xFF);
  }
  const int a = VendorRequestOut(0x13, g_frameBytes & 0xFFFF, (g_frameBytes >> 16) & 0xFFFF, block, 18);
  const int b = VendorRequestOut(0x14, g_rowLength * 8 + 245, 0, nullptr, 0);
  g_noiseInForce = g_noiseRequest;
  return a == 0 && b == 0 ? 0 : 1;
}

TRAQ_EXPORT int _TRAQ_ProgramCamera(int x, int y, int width, int height, int gain) {
  return _TRAQ_ProgramCameraMONO(x, y, width, height, gain, gain, gain, gain);
}

TRAQ_EXPORT int _TRAQ_ProgramCameraRGB(int x, int y, int width, int height, int r, int g, int b) {
  return _TRAQ_ProgramCameraMONO(x, y, width, height, r, g, b, g);
}

TRAQ_EXPORT int _TRAQ_SetExposureTime(int milliseconds) { return g_programMs = milliseconds; }

TRAQ_EXPORT int _TRAQ_SetNoiseReduction(int flag) { return g_noiseRequest = flag; }

TRAQ_EXPORT void _TRAQ_Exposure(int milliseconds, std::uint8_t* destination) {
  BeginExposure(milliseconds, destination, false);
}

TRAQ_EXPORT void _TRAQ_ThreadedExposure(int milliseconds, std::uint8_t* destination) {
  BeginExposure(milliseconds, destination, true);
}

// Leaves g_exposing alone: the worker clears it when its reads have ended.
TRAQ_EXPORT void _TRAQ_CancelExposure() {
  if (g_handle == nullptr) return;
  char byte = 0x30;
  UsbBulkWrite(g_handle, 1, &byte, 1, kControlTimeoutMs);
}

TRAQ_EXPORT int _TRAQ_isExposing() { return g_exposing.load(); }

TRAQ_EXPORT void _TRAQ_GETBUFFER(void* destination, int count) {
  if (destination == nullptr) return;
  const std::size_t n = static_cast<std::size_t>(std::clamp(count, 0, kTraqBufferBytes));
  auto* out = static_cast<std::uint8_t*>(destination);
  // count means bytes in modes 0 and 1, so mode 0 copies half as many samples. In modes 2, 3 and 5
  // it means pixels, which take 3, 6 and 2 bytes each in the destination. Mode 4 goes by the
  // programmed window and not by count.
  switch (g_bufferMode) {
    case 0:
      MakeImage16();
      std::memcpy(out, g_buffer16.data(), std::min(n, g_buffer16.size() * 2));
      break;
    case 1:
      std::memcpy(out, g_buffer8.data(), n);
      break;
    case 2:
      for (std::size_t i = 0; i < n; ++i) out[3 * i] = out[3 * i + 1] = out[3 * i + 2] = g_buffer8[i];
      break;
    case 3: {
      MakeImage16();
      auto* o = static_cast<std::uint16_t*>(destination);
      for (std::size_t i = 0; i < n; ++i) o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = g_buffer16[i];
      break;
    }
    case 4:
      _TRAQ_debayerImage(g_buffer8.data(), out, g_width, g_height);
      break;
    default: {
      MakeImage16();
      for (std::size_t i = 0; i < n; ++i) {
        // Moves the range to signed and writes the high byte first: 0xFF00 becomes 7F 00, and 0
        // becomes 80 00.
        const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(g_buffer16[i] - 32768));
        out[2 * i] = static_cast<std::uint8_t>(v >> 8);
        out[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
      }
      break;
    }
  }
}

// The unsigned cast turns negative modes into large numbers, so they end up as 5 too.
TRAQ_EXPORT void _TRAQ_SETBUFFERMODE(int mode) { g_bufferMode = std::min(static_cast<unsigned>(mode), 5u); }

TRAQ_EXPORT std::uint8_t* _TRAQ_getbufptr() { return g_buffer8.data(); }

TRAQ_EXPORT std::uint16_t* _TRAQ_getbufptr16() {
  MakeImage16();
  return g_buffer16.data();
}

TRAQ_EXPORT void _TRAQ_bufferCopy(const std::uint8_t* source, std::uint8_t* destination, int count) {
  if (source && destination && count > 0) std::memmove(destination, source, static_cast<std::size_t>(count));
}

TRAQ_EXPORT void _TRAQ_debayerImage(const std::uint8_t* source, std::uint8_t* destination, int width, int height) {
  if (source && destination) Debayer(source, destination, width, height, 0, 255);
}

TRAQ_EXPORT void _TRAQ_debayerImageW(const std::uint16_t* source, std::uint8_t* destination, int width, int height) {
  if (source && destination) Debayer(source, destination, width, height, 8, 65535);
}

TRAQ_EXPORT void _TRAQ_debayerBuffer(std::uint8_t* destination, int width, int height) {
  // The wide product keeps a large width × height from overflowing before the comparison; a
  // picture larger than the buffer leaves the destination untouched.
  const long long pixels = static_cast<long long>(width) * height;
  if (pixels <= kTraqBufferBytes) _TRAQ_debayerImage(g_buffer8.data(), destination, width, height);
}

TRAQ_EXPORT int _TRAQ_GuideCommand(int directions, int duration) {
  return _TRAQ_GuideCommandXY(directions, duration, duration);
}

TRAQ_EXPORT int _TRAQ_GuideCommandXY(int directions, int xDuration, int yDuration) {
  if (g_handle == nullptr) return 1;
  // −1 is passed on unscaled; other durations are multiplied by ten. 100 becomes 1000 and goes out
  // as E8 03 00 00, with x in the first four bytes and y in the last four.
  const std::int32_t xs = xDuration == -1 ? -1 : xDuration * 10;
  const std::int32_t ys = yDuration == -1 ? -1 : yDuration * 10;
  std::uint8_t data[8];
  for (int i = 0; i < 4; ++i) {
    data[i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(xs) >> (8 * i)) & 0xFF);
    data[4 + i] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(ys) >> (8 * i)) & 0xFF);
  }
  VendorRequestOut(0x10, 0, directions, data, 8);
  return 0;
}

TRAQ_EXPORT int _TRAQ_CancelGuide(int x, int y) {
  if (g_handle == nullptr) return 1;
  std::uint8_t reply[2];
  if (x && y) {
    VendorRequestIn(0x18, 0, 0, reply, 2);
  } else if (x) {
    VendorRequestIn(0x11, 0, 0, reply, 2);
  } else if (y) {
    VendorRequestIn(0x12, 0, 0, reply, 2);
  }
  return 0;
}

TRAQ_EXPORT void _TRAQ_CameraReset() {}

TRAQ_EXPORT int _TRAQ_DEBUG(int value) {
  if (g_handle == nullptr) return -1;
  std::uint8_t data[4] = {0, 0, 0, 0};
  const int n = UsbControlMsg(g_handle, 0xC2, 0x55, 0, value & 0xFFFF, reinterpret_cast<char*>(data), 4,
                              kControlTimeoutMs);
  // A transfer that moves nothing gives the argument back. A shorter answer than four bytes leaves
  // the remaining ones 0.
  if (n <= 0 || n == kTraqUnbound) return value;
  int result = 0;
  std::memcpy(&result, data, 4);
  return result;
}
