/*
 * Drives the camera for the host through function pointers bound from QuillDLL. Open claims the
 * camera, binds the library and allocates the buffers; StartExposure hands the frame to a worker
 * thread, GetStatus reports on it, and ReadOut turns the downloaded bytes into the cropped image.
 * The atomic m_workerRunning is the hand-over between the threads: the worker clears it last, and
 * ReadOut refuses to run before that. Close joins the worker before the library is unloaded,
 * because the worker calls into it.
 */
#include "KavroPlugIn.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>

#include "ColourConversion.h"
#include "DlgKavroSettings.h"
#include "KavroReadout.h"
#include "PlugInHelpers.h"
#include "platform/Clock.h"

namespace zp = zylar::platform;

namespace {

constexpr char kCameraName[] = "Kavro ZEMTA-1";
constexpr char kProduct[] = "Kavro Vistrel QVR-1 Driver";
constexpr char kModuleFile[] = "CCDPlugKavro.DLL";
constexpr char kCopyrightFallback[] = "Copyright (C) Halvane. All rights reserved.";
constexpr std::int64_t kSettleMs = 500;
constexpr std::int64_t kAbortMarginMs = 2000;
// How long one look at a still running previous worker waits.
constexpr std::int64_t kWorkerPollMs = 10;

const PlugInVersionInfo kVersion{ZYLAR_VERSION_MAJOR, ZYLAR_VERSION_MINOR, ZYLAR_VERSION_PATCH, 0,
                                 "Copyright (C) Halvane"};
CPlugInApp g_app("CCDPlugKavro", kModuleFile, &kVersion);

// Set by the one object that has the camera open.
std::atomic<bool> g_cameraInUse{false};

}  // namespace

void CStopwatch::Restart() { m_startNs = zp::CurrentClock().Now().count(); }

// Rounds down to whole milliseconds: 1,999,999 ns counts as 1.
std::int64_t CStopwatch::ElapsedMs() const { return (zp::CurrentClock().Now().count() - m_startNs) / 1000000; }

// Short unbinned exposures are sent as half their duration with the half flag set: 5000 ms at binY
// 1 gives 2500 and 1, while 12000 ms, or 5000 ms at binY 2, goes out unchanged with 0. An odd
// duration loses its last millisecond, so 101 gives 50. The long exposure flag looks at the full
// duration, not at the halved value.
KavroRegisterRecord MakeRegisterRecord(std::int32_t duration, std::int32_t binY, bool fast, bool usb20, int gain,
                                       int offset) {
  KavroRegisterRecord r;
  const bool half = binY == 1 && duration < 10000;
  r.value = half ? duration / 2 : duration;
  r.half = half ? 1 : 0;
  r.gain = static_cast<std::uint8_t>(gain);
  r.offset = static_cast<std::uint8_t>(offset);
  r.fast = fast && usb20 ? 1 : 0;
  r.binned = binY != 1 ? 1 : 0;
  r.longExposure = duration > 2000 ? 1 : 0;
  return r;
}

// The record is filled once here because GetCameraInfo hands out its address, not a copy.
CKavroPlugIn::CKavroPlugIn() {
  m_info.width = kKavroWidth;
  m_info.height = kKavroHeight;
  m_info.maxBinX = 2;
  m_info.maxBinY = 2;
  m_info.reserved20 = 1;
  m_info.exposureInMilliseconds = 1;
}

// Close joins the worker; destroying a std::thread that is still joinable would terminate the
// process.
CKavroPlugIn::~CKavroPlugIn() { Close(); }

bool CKavroPlugIn::BindQuillDLL() {
  // The address of a variable in this module leads to the plug-in's own folder, wherever the host
  // was started from.
  const std::string folder = zp::ModuleFolderOf(reinterpret_cast<const void*>(&g_cameraInUse));
  m_quill = zp::Module::Load(folder, "QuillDLL.dll");
  if (m_quill.loaded()) {
    m_openUSB = m_quill.Function<QuillOpenUsbFn>("openUSB");
    m_sendRegister = m_quill.Function<QuillSendRegisterFn>("sendRegister");
    m_readUSB11 = m_quill.Function<QuillReadFn>("readUSB11");
    m_readUSB2 = m_quill.Function<QuillReadFn>("readUSB2");
    m_getData = m_quill.Function<QuillGetDataFn>("getData");
    m_sendEP1_1BYTE = m_quill.Function<QuillSendEp1Fn>("sendEP1_1BYTE");
    m_IsUSB20 = m_quill.Function<QuillIsUsb20Fn>("IsUSB20");
  }
  // Binding is all or nothing: one entry point not found drops the others too, so the remaining
  // methods need only the one check.
  if (IsQuillDLLBound()) return true;
  UnbindQuillDLL();
  return false;
}

bool CKavroPlugIn::IsQuillDLLBound() const {
  return m_quill.loaded() && m_openUSB && m_sendRegister && m_readUSB11 && m_readUSB2 && m_getData &&
         m_sendEP1_1BYTE && m_IsUSB20;
}

// Clears the pointers along with the module, so that IsQuillDLLBound turns false and no call can
// go into unloaded code.
void CKavroPlugIn::UnbindQuillDLL() {
  m_openUSB = nullptr;
  m_sendRegister = nullptr;
  m_readUSB11 = nullptr;
  m_readUSB2 = nullptr;
  m_getData = nullptr;
  m_sendEP1_1BYTE = nullptr;
  m_IsUSB20 = nullptr;
  m_quill.Unload();
}

void CKavroPlugIn::GetDescriptor(CameraDescriptor* descriptor, std::int16_t* hasCameraInfo, std::int16_t* extra1,
                                 std::int16_t* extra2) {
  FillPlainDescriptor(descriptor, hasCameraInfo, extra1, extra2, kCameraName, kProduct, kModuleFile, kCopyrightFallback);
}

// The claim on the camera comes first, before the library is touched. A failure after it keeps the
// claim until Close or the destructor gives it back.
std::int32_t CKavroPlugIn::Open(const char*, const std::int32_t*) {
  if (m_ownsCamera) Close();  // opening an open object starts afresh
  bool expected = false;
  // Test and set in one atomic step, so two objects cannot both win. The loser leaves m_ownsCamera
  // false, and its Close therefore does not release the winner's claim.
  if (!g_cameraInUse.compare_exchange_strong(expected, true)) return -1;
  m_ownsCamera = true;
  if (!BindQuillDLL()) return -1;
  m_raw.reset(new (std::nothrow) std::uint8_t[kKavroRawBytes]);
  m_image.reset(new (std::nothrow) std::uint16_t[kKavroImageBytes / 2]);
  if (!m_raw || !m_image) {
    m_raw.reset();
    m_image.reset();
    return -2;
  }
  if (!m_openUSB()) return -1;
  m_usb20 = m_IsUSB20();
  m_opened = true;
  return 0;
}

void CKavroPlugIn::Close() {
  if (m_workerRunning.load()) AbortExposure();
  // An exposure that could not be aborted (its last two seconds) runs to
  // its end before the library goes.
  if (m_worker.joinable()) m_worker.join();
  m_raw.reset();
  m_image.reset();
  UnbindQuillDLL();
  m_opened = false;
  if (m_ownsCamera) {
    m_ownsCamera = false;
    g_cameraInUse.store(false);
  }
}

void CKavroPlugIn::GetSensorSize(std::int32_t* width, std::int32_t* height) {
  if (width) *width = kKavroWidth;
  if (height) *height = kKavroHeight;
}

void CKavroPlugIn::GetSubframe(std::int32_t* x, std::int32_t* y, std::int32_t* width, std::int32_t* height) {
  if (x) *x = m_x;
  if (y) *y = m_y;
  if (width) *width = m_width;
  if (height) *height = m_height;
}

// A nonzero binned scales by the binning of the last StartExposure, 1 × 1 before the first: at 2 ×
// 2 the result is 13.0 × 12.5.
std::int16_t CKavroPlugIn::GetPixelSize(double* width, double* height, std::int16_t binned) {
  const double bx = binned ? m_binX : 1;
  const double by = binned ? m_binY : 1;
  if (width) *width = 6.5 * bx;
  if (height) *height = 6.25 * by;
  return 1;
}

// A thread that has finished still counts as joinable until it is joined, and assigning a new
// std::thread over it would terminate the process. While the worker runs this does nothing, so it
// does not hold up the host.
void CKavroPlugIn::ReapWorker() {
  if (!m_workerRunning.load() && m_worker.joinable()) m_worker.join();
}

std::int32_t CKavroPlugIn::StartExposure(std::int32_t duration, std::int32_t x, std::int32_t y, std::int32_t width,
                                         std::int32_t height, std::int32_t binX, std::int32_t binY, std::int16_t,
                                         std::int16_t fastReadout, std::int16_t) {
  if (!IsQuillDLLBound()) return -1;
  m_duration = duration;
  m_x = x;
  m_y = y;
  m_width = width;
  m_height = height;
  m_binX = binX;
  m_binY = binY;
  // The last moment for an abort, on the stopwatch restarted below: 8000 for a 10000 ms exposure.
  // At 2000 ms or less it is zero or negative, which no elapsed time is below, so such an exposure
  // cannot be aborted.
  m_abortThreshold = static_cast<std::int64_t>(duration) - kAbortMarginMs;
  m_fast = fastReadout != 0;
  m_stopwatch.Restart();

  // The previous worker gets 1.1 × this duration to end; the wait sleeps
  // in short steps through the platform's wait seam.
  const CStopwatch waited;
  const double limit = 1.1 * static_cast<double>(duration);
  while (m_workerRunning.load() && static_cast<double>(waited.ElapsedMs()) < limit) {
    // The last sleep is cut to the time left but stays at least 1 ms: with a limit of 220 and 215
    // elapsed it waits 5 ms.
    zp::WaitMs(std::min<std::int64_t>(kWorkerPollMs,
                                      std::max<std::int64_t>(1, static_cast<std::int64_t>(limit) - waited.ElapsedMs())));
  }
  if (m_workerRunning.load()) return -6;
  ReapWorker();

  // Set before the thread exists. Set afterwards, it could overwrite the false of a worker that
  // had already finished, and the camera would look busy for good.
  m_workerRunning.store(true);
  m_frameWhole.store(false);
  try {
    // The exposure's values are captured by copy, so the worker does not read members that the
    // host's thread may change.
    m_worker = std::thread([this, duration, binY, fast = m_fast] {
      ExposureWorker(duration, binY, fast);
      m_workerRunning.store(false);
    });
  } catch (const std::system_error&) {
    m_workerRunning.store(false);
    return -1;
  }
  return 0;
}

// Gain and offset are read here for each exposure, so a change in the settings dialog makes the
// record differ and is sent with the next one.
void CKavroPlugIn::ExposureWorker(std::int32_t duration, std::int32_t binY, bool fast) {
  const KavroRegisterRecord record =
      MakeRegisterRecord(duration, binY, fast, m_usb20, KavroAnalogGain(), KavroAnalogOffset());
  if (!(record == m_lastRecord)) {
    m_lastRecord = record;
    m_sendRegister(record.value, record.half, record.gain, record.offset, record.fast, record.binned, 0, 0, 0, 0, 0,
                   record.longExposure, 0, 0);
    zp::WaitMs(kSettleMs);
  }
  m_frameWhole.store(m_usb20 ? m_readUSB2() : m_readUSB11());
}

// Sends the abort only before the threshold: a 10 s exposure can be ended at 1000 ms but not at
// 9000 ms. After sending it blocks until the worker has ended, so GetStatus reports idle as soon
// as this returns.
void CKavroPlugIn::AbortExposure() {
  if (!IsQuillDLLBound() || m_stopwatch.ElapsedMs() >= m_abortThreshold) return;
  m_sendEP1_1BYTE();  // ends the frame read in progress as well
  if (m_worker.joinable()) m_worker.join();
  m_workerRunning.store(false);
}

std::int32_t CKavroPlugIn::ReadOut(std::int16_t* done, std::int32_t* percent) {
  if (!IsQuillDLLBound() || !m_raw || !m_image || m_workerRunning.load()) return -1;
  // From here on failures also report done and 100 percent, so a host that polls done does not
  // wait for a frame that cannot come. The refusal above leaves both outputs untouched.
  const auto finish = [&](std::int32_t result) {
    if (done) *done = 1;
    if (percent) *percent = 100;
    return result;
  };
  ReapWorker();
  const int bytes = m_getData(m_raw.get());
  // A negative count becomes 0; cast to size_t as it is, it would turn into a huge length. The
  // swap precedes binning because the mean needs samples in native byte order.
  SwapSampleBytes(m_raw.get(), static_cast<std::size_t>(std::max(bytes, 0)));
  // Rejecting other values of binY here also keeps a zero out of the divisions by m_binY below.
  if (!AssembleFields(m_raw.get(), m_usb20, m_binY, m_image.get())) return finish(-1);
  if (m_binX == 2) {
    BinPairs(m_image.get(), kKavroHeight / m_binY);
  } else if (m_binX != 1) {
    return finish(-1);
  }
  if (!CropFrame(m_image.get(), kKavroWidth / m_binX, kKavroHeight / m_binY, m_x, m_y, m_width, m_height)) {
    return finish(-1);
  }
  // A frame that missed data (or was aborted) is not passed on as whole.
  return finish(m_frameWhole.load() ? 0 : -1);
}

std::int32_t CKavroPlugIn::GetCoolerStatus(std::int32_t* state, double*, double*, std::int16_t*) {
  if (state) *state = 4;
  return 0;
}

// Width is reported as 0 and the real dimensions are in the record, which stays valid as long as
// this object. The other outputs are not written.
void CKavroPlugIn::GetCameraInfo(std::int32_t* width, std::int32_t*, std::int32_t*, std::int32_t*, std::int16_t*,
                                 std::int16_t*, std::int16_t*, std::int16_t*, std::int16_t*,
                                 const CameraInfo** record) {
  if (width) *width = 0;
  if (record) *record = &m_info;
}

void CKavroPlugIn::GetStatus(std::int32_t* state, std::int16_t* shutterOpen) {
  const std::int32_t s = m_workerRunning.load() ? CAMSTATE_EXPOSING : CAMSTATE_IDLE;
  if (state) *state = s;
  if (shutterOpen) *shutterOpen = 0;
}

std::int32_t CKavroPlugIn::GetCapabilities() {
  std::int32_t caps = PLUGCAP_COLOR_SENSOR | PLUGCAP_SETUP_DIALOG | 0x4;
  if (m_usb20) caps |= PLUGCAP_FAST_FOCUS;
  return caps;
}

void CKavroPlugIn::ShowSetupDialog(HWND, const std::int32_t*, const char* const*) {
  CDlgKavroSettings dialog;
  dialog.DoModal();
}

// The image size comes from the last StartExposure, not from the arguments. The mosaic phase
// follows the subframe's origin, by 2 across and 4 down: an origin of 3, 5 gives 0 and 3.
bool CKavroPlugIn::DoColorSynthesis(std::int32_t, std::int32_t, float* raw, float* red, float* green, float* blue) {
  ConvertComplementaryMosaic(raw, red, green, blue, m_width, m_height, 132.6f, 100.0f, 138.7f, 0.0f, 0.0f, 0.0f,
                             (m_x + 1) % 2, (m_y + 2) % 4, false);
  return true;
}
