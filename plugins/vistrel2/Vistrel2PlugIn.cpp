/*
 * Turns the host's plug-in calls into commands to the camera through m_usb, and the raw data that
 * comes back into a 16-bit image. Open must come first: it identifies the model, whose sizes
 * decide how large m_frame is. StartExposure then stores duration, subframe, binning and mode, and
 * ReadOut works from those stored values to choose one read or two and to reduce and crop the
 * frame in place. GetStatus reports the camera state and also drives the clock calibration and the
 * low-supply warning. The count of open cameras is shared by the whole process and picks the
 * device for the next Open.
 */
#include "Vistrel2PlugIn.h"

#include <cstring>
#include <new>

#include "ColourConversion.h"
#include "PlugInHelpers.h"
#include "Vistrel2Readout.h"
#include "platform/Clock.h"
#include "platform/MessageSink.h"
#include "platform/ModuleLoader.h"

namespace zp = zylar::platform;

namespace {

constexpr char kCameraName[] = "Kavro ZEMTA";
constexpr char kProduct[] = "Kavro Vistrel QVR 2/Pro/Mono III";
constexpr char kModuleFile[] = "CCDPlugVistrel2.DLL";
constexpr char kCopyrightFallback[] = "Copyright (C) Halvane. All rights reserved.";

// The library's application object, with the version of this build.
const PlugInVersionInfo kVersion{ZYLAR_VERSION_MAJOR, ZYLAR_VERSION_MINOR, ZYLAR_VERSION_PATCH, 0,
                                 "Copyright (C) Halvane"};
CPlugInApp g_app("CCDPlugVistrel2", kModuleFile, &kVersion);

// Process-wide state of the library.
int g_openCount = 0;
// Counts status calls in calibration state 1, for all plug-in objects of the process together.
int g_statusCalls = 0;

// Each failed identification costs a wake and a one-second wait, so Open takes at least five
// seconds before it returns 402.
constexpr int kIdentifyWakes = 5;
constexpr int kCalibrationCalls = 20;
// Over a span this long, an error of one millisecond in reading either clock moves the ratio by
// less than 0.00002.
constexpr std::int64_t kCalibrationMs = 60000;

// Plug-in camera states.
constexpr std::int32_t kExposing = CAMSTATE_EXPOSING;
constexpr std::int32_t kIdle = CAMSTATE_IDLE;

}  // namespace

int CVistrel2PlugIn::OpenCount() { return g_openCount; }

CVistrel2PlugIn::CVistrel2PlugIn() : m_usb(*this) {}

CVistrel2PlugIn::~CVistrel2PlugIn() { Close(); }

// ---------------------------------------------------------------------------
// Settings: the common helpers

void CVistrel2PlugIn::WriteFloat(const char* key, float value) { ::WriteFloat(key, value); }
// The :: reaches the free helper of the same name; without it each of these methods would call
// itself without end.
void CVistrel2PlugIn::WriteInt(const char* key, int value) { ::WriteInt(key, value); }
void CVistrel2PlugIn::WriteString(const char* key, const char* text) { ::WriteString(key, text); }
float CVistrel2PlugIn::ReadFloat(const char* key, float min, float max, float def) {
  return ::ReadFloat(key, min, max, def);
}
int CVistrel2PlugIn::ReadInt(const char* key, int min, int max, int def) { return ::ReadInt(key, min, max, def); }
std::string CVistrel2PlugIn::ReadString(const char* key, const char* def) { return ::ReadString(key, def); }

// ---------------------------------------------------------------------------
// Plug-in operations

void CVistrel2PlugIn::GetDescriptor(CameraDescriptor* descriptor, std::int16_t* hasCameraInfo,
                                    std::int16_t* extra1, std::int16_t* extra2) {
  FillPlainDescriptor(descriptor, hasCameraInfo, extra1, extra2, kCameraName, kProduct, kModuleFile, kCopyrightFallback);
}

// Once CreateDevice has succeeded, every failure closes the device before returning, and the count
// rises only after the last step that can fail. Close takes one off the count whenever a device is
// present, so a new failure path must not leave one behind.
std::int32_t CVistrel2PlugIn::Open(const char*, const std::int32_t*) {
  // Opening an open object starts afresh: its device, buffer, claim and
  // count are given up first.
  if (m_usb.HasDevice() || m_frame) Close();
  m_usb.modelIndex = 0;
  m_usb.calibrationState = 0;
  m_usb.exposureScale = 1.0f;
  if (ReadInt("Production", 0, 1, 0) == 1) WriteInt("Cooler", 1);
  if (!m_usb.CreateDevice()) return -6;
  // Positions start at 1 here: with one camera already open in this process, the second is asked
  // for.
  if (!m_usb.SelectDevice(g_openCount + 1)) {
    m_usb.CloseDevice();
    return -4;
  }
  for (int wakes = 0; !m_usb.IdentifyModel();) {
    m_usb.CloseDevice();
    m_usb.WakeCamera();
    zp::WaitMs(1000);
    if (++wakes == kIdentifyWakes) {
      m_usb.CloseDevice();
      return 402;
    }
  }
  // The flag read here later decides whether StartExposure treats 4000 or 15000 ms as the limit of
  // a short exposure on models that are not Pro.
  if (!m_usb.QueryExposureFlag(&m_shortThreshold)) {
    m_usb.CloseDevice();
    return 403;
  }
  if (!m_usb.Model().pro && !m_usb.SetOffset()) {
    m_usb.CloseDevice();
    return 405;
  }
  // Must follow IdentifyModel, because FrameWords depends on the model's size. The words are not
  // cleared here; ReadOut does that before each read.
  m_frame.reset(new (std::nothrow) std::uint16_t[FrameWords()]);
  if (!m_frame) {
    m_usb.CloseDevice();
    return -2;
  }
  m_usb.ApplyCoolerFan();
  ++g_openCount;
  return 0;
}

// The abort and the count both need the device, so they come before CloseDevice.
void CVistrel2PlugIn::Close() {
  m_lowPower.reset();
  AbortExposure();
  if (m_usb.HasDevice()) --g_openCount;
  m_frame.reset();
  m_usb.CloseDevice();
}

// The raw size, not the image size: ReadOut reduces and crops inside the same buffer, which must
// first hold everything the camera sends.
std::size_t CVistrel2PlugIn::FrameWords() const {
  return static_cast<std::size_t>(m_usb.Size().rawRowLength) * static_cast<std::size_t>(m_usb.Size().rawRows);
}

void CVistrel2PlugIn::GetSensorSize(std::int32_t* width, std::int32_t* height) {
  if (width) *width = m_usb.Size().width;
  if (height) *height = m_usb.Size().height;
}

// Gives the subframe of the last accepted StartExposure, in binned pixels; all zero before the
// first one.
void CVistrel2PlugIn::GetSubframe(std::int32_t* x, std::int32_t* y, std::int32_t* width, std::int32_t* height) {
  if (x) *x = m_x;
  if (y) *y = m_y;
  if (width) *width = m_width;
  if (height) *height = m_height;
}

std::int16_t CVistrel2PlugIn::GetPixelSize(double* width, double* height, std::int16_t binned) {
  double w = m_usb.Size().pixelWidth;
  double h = m_usb.Size().pixelHeight;
  if (binned != 0) {
    w *= m_binning;
    h *= m_binning;
  }
  if (width) *width = w;
  if (height) *height = h;
  return 1;
}

std::uint16_t* CVistrel2PlugIn::GetImageBuffer() { return m_frame.get(); }

std::int32_t CVistrel2PlugIn::StartExposure(std::int32_t duration, std::int32_t x, std::int32_t y,
                                            std::int32_t width, std::int32_t height, std::int32_t binX,
                                            std::int32_t, std::int16_t, std::int16_t, std::int16_t) {
  // A subframe outside the binned sensor would make the readout read and
  // write outside the frame: refused before any command.
  const std::int64_t b = binX > 1 ? binX : 1;
  // The division drops a remainder: a 752 x 581 sensor at binning 2 allows 376 x 290, so x 300
  // with width 100 is refused because 400 exceeds 376.
  const std::int64_t maxW = m_usb.Size().width / b;
  const std::int64_t maxH = m_usb.Size().height / b;
  // The sums are made in 64 bits, since a large x plus width could overflow 32 bits and pass the
  // test.
  if (x < 0 || y < 0 || width <= 0 || height <= 0 || static_cast<std::int64_t>(x) + width > maxW ||
      static_cast<std::int64_t>(y) + height > maxH) {
    // Returns before any member is changed, so the stored subframe still describes the earlier
    // exposure.
    return 406;
  }
  // The values as the settings dialogs load them (their settings halves,
  // no widgets); the readout takes high speed and speed.
  Vistrel2SettingsValues settings;
  settings.Load(*this);
  VistrelProSettingsValues pro;
  pro.Load(*this);
  const int highSpeed = settings.highSpeed;
  const int speed = pro.speed;
  m_duration = static_cast<std::uint32_t>(duration);
  m_x = x;
  m_y = y;
  m_width = width;
  m_height = height;
  m_binning = binX;
  m_usb.binning = binX;
  m_usb.highSpeed = highSpeed != 0;
  m_usb.speed = speed;

  const VistrelModelRow& model = m_usb.Model();
  // The comparison below is strict: on a Pro, 8000 ms is still short and 8001 ms is long. A 10000
  // ms exposure on another model is long only when the flag from Open is set.
  const std::uint32_t threshold = model.pro ? 8000 : (m_shortThreshold ? 4000 : 15000);
  m_long = m_duration > threshold || model.onePass;
  // One-pass models end with mode 3, or 7 when binned; the others with 0 for short, 2 for long and
  // 3 when binned. The binning line has to stay last because it overrides the choice by duration.
  m_mode = 0;
  if (m_long) m_mode = model.onePass ? 3 : 2;
  if (binX > 1) m_mode = model.onePass ? 7 : 3;
  // Only the rows are limited in the camera, and before the exposure starts; x and width are left
  // to CropFrame.
  if (model.pro && !m_usb.SetWindowRows(y, height)) return 404;
  return m_usb.StartCameraExposure(m_duration, m_mode) ? 0 : 406;
}

void CVistrel2PlugIn::AbortExposure() {
  if (m_usb.HasDevice()) m_usb.AbortCameraExposure();
}

// Fills m_frame from two fields by way of a work area. A long exposure delivers everything in one
// read; a short one reads the first field, exposes again for the same duration in mode 1 and reads
// the second. Returns 0 or the error code of the failed step.
std::int32_t CVistrel2PlugIn::ReadTwoFields() {
  const VistrelModelSize& s = m_usb.Size();
  const std::size_t L = static_cast<std::size_t>(s.rawRowLength);
  const std::size_t R = static_cast<std::size_t>(s.rawRows);
  const std::size_t workWords = 2 * L * R;
  // Cleared, so that rows no field fills read as 0 rather than as whatever
  // the memory held.
  std::unique_ptr<std::uint16_t[]> work(new (std::nothrow) std::uint16_t[workWords]());
  if (!work) return -2;
  if (m_long) {
    if (!m_usb.ReadFrameData(work.get(), workWords, true)) return 408;
  } else {
    if (!m_usb.ReadFrameData(work.get(), workWords, false)) return 409;
    if (!m_usb.StartCameraExposure(m_duration, 1)) return 412;
    // The second field is ready after the exposure time; a camera that never
    // says so is given up after that time and a margin.
    const std::int64_t deadline = zp::CurrentClock().NowMs() + m_duration + kSecondFieldMarginMs;
    // The status is read before the deadline is tested, so a field that became ready during the
    // last wait is still taken. A 5000 ms exposure is given up after about 15000 ms.
    for (;;) {
      int state = 0;
      if (!m_usb.ReadStatus(&state)) return 410;
      if (state == 2) break;
      if (zp::CurrentClock().NowMs() >= deadline) return 410;
      zp::WaitMs(100);
    }
    // InterleaveFields is not told this offset, so it has to match the layout that function
    // derives from the model size. The capacity passed shrinks by the same amount.
    const std::size_t at = (R / 2) * L;
    if (!m_usb.ReadFrameData(work.get() + at, workWords - at, false)) return 411;
  }
  // On a Pro the row window can begin on an odd row: m_y 101 sets shifted, m_y 100 does not.
  const bool shifted = m_usb.Model().pro && (m_y % 2) != 0;
  InterleaveFields(work.get(), workWords, m_frame.get(), FrameWords(), s, shifted);
  work.reset();
  DropRowsAboveImage(m_frame.get(), FrameWords(), s);
  return 0;
}

std::int32_t CVistrel2PlugIn::ReadOut(std::int16_t* done, std::int32_t* percent) {
  if (!m_frame) return -1;
  const std::size_t words = FrameWords();
  // Clears the previous image, so a failed read cannot leave it to be taken for the new one.
  std::memset(m_frame.get(), 0, words * sizeof(std::uint16_t));
  const VistrelModelRow& model = m_usb.Model();
  const VistrelModelSize& s = m_usb.Size();
  if (model.onePass) {
    if (!m_usb.ReadFrameData(m_frame.get(), words, false)) return 407;
    if (m_binning == 1) {
      DropRowsAboveImage(m_frame.get(), words, s);
    } else {
      BinningReduction(m_frame.get(), words, s, model.pro);
    }
  } else if (m_binning == 2) {
    if (!m_usb.ReadFrameData(m_frame.get(), words, false)) return 407;
    BinningReduction(m_frame.get(), words, s, model.pro);
  } else if (const std::int32_t r = ReadTwoFields(); r != 0) {
    return r;
  }
  // Comes after the reduction because the subframe is given in binned pixels.
  CropFrame(m_frame.get(), words, s, model.pro, m_x, m_y, m_width, m_height, m_binning);
  if (done) *done = 1;
  if (percent) *percent = 100;
  return 0;
}

// Reports the fixed state 4 for every model and leaves temperature, set point and power untouched.
std::int32_t CVistrel2PlugIn::GetCoolerStatus(std::int32_t* state, double*, double*, std::int16_t*) {
  if (state) *state = 4;
  return 0;
}

// The real values travel through record, which points into this object: it is valid only while the
// object lives, and the next call rewrites it. Apart from width, set to 0, the separate outputs
// are left alone.
void CVistrel2PlugIn::GetCameraInfo(std::int32_t* width, std::int32_t*, std::int32_t*, std::int32_t*,
                                    std::int16_t*, std::int16_t*, std::int16_t*, std::int16_t*, std::int16_t*,
                                    const CameraInfo** record) {
  m_info = CameraInfo{};
  m_info.width = m_usb.Size().width;
  m_info.height = m_usb.Size().height;
  m_info.maxBinX = 2;
  m_info.maxBinY = 2;
  m_info.exposureInMilliseconds = 1;
  if (width) *width = 0;
  if (record) *record = &m_info;
}

// Compares the camera's tick counter with the host clock in three states: 0 takes the starting
// pair, 1 waits for a long enough span, 2 is finished until the next Open. A failed read leaves
// the state as it is, so a later status call tries again.
void CVistrel2PlugIn::CalibrateClock() {
  std::uint32_t ticks = 0;
  switch (m_usb.calibrationState) {
    case 0:
      m_usb.tickHigh = 0;
      if (m_usb.ReadTickCounter(&ticks)) {
        m_startTicks = ticks;
        m_startClock = zp::CurrentClock().NowMs();
        m_usb.calibrationState = 1;
      }
      break;
    case 1: {
      if (++g_statusCalls < kCalibrationCalls) return;
      g_statusCalls = 0;
      if (!m_usb.ReadTickCounter(&ticks)) return;
      const std::int64_t elapsed = zp::CurrentClock().NowMs() - m_startClock;
      if (elapsed <= kCalibrationMs) return;
      m_usb.calibrationState = 2;
      // For example, 62220 ticks in 61000 ms give 1.02, which becomes the exposure scale. A ratio
      // outside 0.9 to 1.1 is dropped and the scale stays 1.0, with no second attempt because the
      // state is already 2.
      const double ratio = static_cast<double>(static_cast<std::int64_t>(ticks) - m_startTicks) /
                           static_cast<double>(elapsed);
      if (ratio >= 0.9 && ratio <= 1.1) m_usb.exposureScale = static_cast<float>(ratio);
      break;
    }
    default:
      break;
  }
}

// The gap between the limits keeps the warning from flickering: 104 shows it, 107 leaves it as it
// is, 110 hides it.
void CVistrel2PlugIn::CheckSupply(int supply) {
  if (!m_usb.Model().pro) return;
  if (supply < 105) {
    if (!m_lowPower) m_lowPower = std::make_unique<CDlgLowPowerState>();
    m_lowPower->Show();
  } else if (supply > 109 && m_lowPower) {
    m_lowPower->Hide();
  }
}

// When the status read fails, both outputs keep the caller's values and the supply is not judged.
void CVistrel2PlugIn::GetStatus(std::int32_t* state, std::int16_t* shutterOpen) {
  CalibrateClock();
  int camera = 0;
  int supply = 0;
  if (!m_usb.ReadStatus(&camera, &supply)) return;
  CheckSupply(supply);
  if (state && camera == 1) *state = kExposing;
  // State 2 is the one ReadTwoFields waits for before reading a field, so it counts as idle here,
  // not exposing. Any other value leaves *state unchanged.
  if (state && (camera == 0 || camera == 2)) *state = kIdle;
  if (shutterOpen) *shutterOpen = 0;
}

std::int32_t CVistrel2PlugIn::GetCapabilities() {
  return PLUGCAP_SETUP_DIALOG | (m_usb.colourFlag ? PLUGCAP_COLOR_SENSOR : 0);
}

void CVistrel2PlugIn::ShowSetupDialog(HWND, const std::int32_t*, const char* const*) {
  CVistrel2Dialogs* ui = Vistrel2DialogsUi();
  const int factory = ReadInt("Factory", 0, 1, 0);
  const VistrelModelRow& model = m_usb.Model();
  if (!model.pro) {
    // The high-speed value takes effect at the next exposure, the offset at
    // the next Open; nothing goes to the camera now.
    if (ui) ui->ShowSettings(*this);
    return;
  }
  // Factory values are sent straight to the camera, so factory mode without a device ends in a
  // warning sound, made by the platform when the dialogs cannot be loaded.
  if (factory == 1 && !m_usb.HasDevice()) {
    if (ui)
      ui->WarningBeep();
    else
      zp::MessageBeep(static_cast<int>(zp::MB_ICONWARNING));
    return;
  }
  if (!ui) return;
  if (factory == 1) {
    FactoryValues values = FactoryValues::ForModel(model.id);
    if (ui->ShowFactory(model.id, &values) == zp::IDOK) {
      ui->BeginWaitCursor();
      m_usb.SendFactoryValues(values.adGain, values.adOffset, values.substrate);
      ui->EndWaitCursor();
    }
  }
  // The callback captures this object, so it must not be called after the object is gone.
  ui->ShowProSettings(*this, model.coolerFan != 0, [this] { m_usb.ApplyCoolerFan(); });
  // Whatever the dialog ended with, the camera gets the stored values.
  m_usb.ApplyCoolerFan();
}

// ---------------------------------------------------------------------------
// The dialogs' library

namespace {
std::string& DialogsFolder() {
  static std::string folder;
  return folder;
}
}  // namespace

void SetVistrel2DialogsFolder(const std::string& folder) { DialogsFolder() = folder; }

CVistrel2Dialogs* Vistrel2DialogsUi() {
  // Loaded once and kept until the process ends: widgets of a library that
  // was unloaded would take their code with them.
  static Vistrel2DialogsFn dialogs = nullptr;
  // A failed load or a missing export leaves the pointer null, so the next call tries again.
  if (!dialogs) {
    const std::string folder = DialogsFolder().empty()
                                   ? zp::ModuleFolderOf(reinterpret_cast<const void*>(&Vistrel2DialogsUi))
                                   : DialogsFolder();
    zp::Module library = zp::Module::Load(folder, kVistrel2DialogsLibrary);
    if (!library.loaded()) return nullptr;
    dialogs = library.Function<Vistrel2DialogsFn>(kVistrel2DialogsExport);
    if (!dialogs) return nullptr;
    library.Leak();
  }
  return dialogs();
}

// The flag is set even when no window can be made, and each further low reading tries again to
// make one.
void CDlgLowPowerState::Show() {
  m_visible = true;
  if (!m_window) {
    if (CVistrel2Dialogs* ui = Vistrel2DialogsUi()) m_window = ui->CreateLowPower();
  }
  if (m_window) m_window->Show();
}

void CDlgLowPowerState::Hide() {
  m_visible = false;
  if (m_window) m_window->Hide();
}

bool CVistrel2PlugIn::DoColorSynthesis(std::int32_t width, std::int32_t height, float* raw, float* red,
                                       float* green, float* blue) {
  // The conversion works on the last subframe's size: a frame of another
  // size (or none) is not read at all.
  if (!raw || !red || !green || !blue || width != m_width || height != m_height || width < 2 || height < 2) {
    return false;
  }
  // The last two arguments give the mosaic's phase at the subframe's corner, with a period of two
  // columns and two rows for Bayer, but four rows for the complementary pattern. For m_x 10 and
  // m_y 5 they are 1 and 1, or 1 and 2.
  if (m_usb.Model().bayerType) {
    ConvertBayerMosaic(raw, red, green, blue, m_width, m_height, 100.0f, 100.0f, 100.0f, 0.0f, 0.0f, 0.0f,
                       (m_x + 1) % 2, m_y % 2);
  } else {
    ConvertComplementaryMosaic(raw, red, green, blue, m_width, m_height, 76.14f, 106.4f, 133.91f, 0.0f, 0.0f,
                               0.0f, (m_x + 1) % 2, (m_y + 1) % 4);
  }
  return true;
}
