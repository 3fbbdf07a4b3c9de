/*
 * Carries the host's camera calls to an object made by a plug-in library and checks what comes
 * back before it is used. OpenCamera loads the library and opens the camera, StartExposure and
 * then ReadOut bring in a frame, and the star methods reach that frame through LastImage;
 * CloseCamera undoes it all. A null m_plugIn.object means that there is no camera, and methods
 * that need one test for it or for a capability bit. m_imageRead and m_starMeasured tie
 * measurements to the latest readout, and m_reference carries the guide star from the first
 * measurement to the later ones.
 */
#include "host/PlugInCamera.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <utility>

#include "framework/Services.h"
#include "platform/Clock.h"
#include "platform/Trace.h"

namespace zylar::camera {

namespace {

// A static inside a function is built on first use, so the folder can be set or read even while
// other static objects are still being constructed.
std::string& Folder() {
  static std::string folder;
  return folder;
}

}  // namespace

void SetLibraryFolder(std::string folder) { Folder() = std::move(folder); }

const std::string& LibraryFolder() { return Folder(); }

std::string FieldText(const char* field, std::size_t size) {
  if (field == nullptr) return std::string();
  // The search stops at size, so a field without a terminator is taken whole. Four bytes holding
  // A, B, a terminator and x give "AB".
  const void* end = std::memchr(field, '\0', size);
  return std::string(field, end ? static_cast<const char*>(end) - field : size);
}

int GroupCount(const CameraDescriptor& descriptor) {
  // A count of -3 becomes 0 and one of 9 becomes 5, so a loop up to the result stays inside the
  // descriptor's array.
  return std::clamp<std::int32_t>(descriptor.groupCount, 0, kCameraGroupCountMax);
}

int OptionCount(const CameraParameterGroup& group) {
  return std::clamp<std::int32_t>(group.optionCount, 0, kCameraOptionCountMax);
}

// The returned integer has two meanings, chosen by minimumSeconds alone: the bit pattern of a
// float in seconds, or a count of time units. The milliseconds flag matters only for the second.
std::int32_t ExposureDuration(float seconds, float minimumSeconds, bool milliseconds) {
  if (minimumSeconds > 0) {
    // NaN and anything below the minimum become the minimum.
    const float s = seconds >= minimumSeconds ? seconds : minimumSeconds;
    // The bits are passed on unchanged, not converted to a number: with a minimum of 0.05, a
    // request for 0.01 s gives the bits of 0.05f.
    return std::bit_cast<std::int32_t>(s);
  }
  // The cast below truncates, so the added 0.501 does the rounding, with a little extra for halves
  // that float storage leaves just short. 0.125 s gives 12.5 + 0.501 = 13.001, so 13 hundredths,
  // or 125 milliseconds.
  const double units = static_cast<double>(seconds) * (milliseconds ? 1000.0 : 100.0) + 0.501;
  // The test is written negated because every ordered comparison with NaN is false. 0.004 s in
  // hundredths gives 0.901 and so becomes 1.
  if (!(units >= 1.0)) return 1;  // below one unit, and NaN
  // Casting a double that does not fit into 32 bits is undefined, so very long exposures and
  // infinity stop at the largest value.
  if (units >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(units);
}

// Only the listed states have a kind of their own; any other number a plug-in returns ends in the
// default branch and cannot reach the host as an unknown status.
int StatusKindOfState(std::int32_t state) {
  switch (state) {
    case CAMSTATE_WAITING_FILTER:
      return kStatusWaitingFilter;
    case CAMSTATE_FLUSHING:
      return kStatusFlushing;
    case CAMSTATE_WAITING_TRIGGER:
      return kStatusWaitingTrigger;
    case CAMSTATE_DOWNLOADING:
      return kStatusDownloading;
    case CAMSTATE_READING:
      return kStatusReading;
    case CAMSTATE_EXPOSING:
      return kStatusExposing;
    case CAMSTATE_IDLE:
      return kStatusIdle;
    default:  // CAMSTATE_ERROR and states no plug-in should give
      return kStatusNotAvailable;
  }
}

}  // namespace zylar::camera

namespace zc = zylar::camera;

// The source is left without object or delete function, so its destructor does not hand the same
// object to DeletePlugIn a second time.
LoadedPlugIn::LoadedPlugIn(LoadedPlugIn&& other) noexcept
    : module(std::move(other.module)),
      object(std::exchange(other.object, nullptr)),
      deletePlugIn(std::exchange(other.deletePlugIn, nullptr)),
      longForm(std::exchange(other.longForm, false)) {}

LoadedPlugIn& LoadedPlugIn::operator=(LoadedPlugIn&& other) noexcept {
  if (this != &other) {
    // What this holder already owns must go first, or its object would never reach DeletePlugIn.
    // The test against self keeps a self-move from destroying the object it is meant to keep.
    Release();
    module = std::move(other.module);
    object = std::exchange(other.object, nullptr);
    deletePlugIn = std::exchange(other.deletePlugIn, nullptr);
    longForm = std::exchange(other.longForm, false);
  }
  return *this;
}

void LoadedPlugIn::Release() noexcept {
  if (object != nullptr && deletePlugIn != nullptr) {
    // The object goes back to the library that made it; what its destructor
    // might throw must not unwind through the host.
    try {
      deletePlugIn(object);
    } catch (...) {
      zylar::platform::Trace("Warning: DeletePlugIn of " + module.path() + " threw; the object is abandoned.");
    }
  }
  // Clearing the pointers makes repeated calls harmless, which matters because the destructor
  // calls Release again after an explicit one.
  object = nullptr;
  deletePlugIn = nullptr;
  longForm = false;
  // The unload comes last because deletePlugIn points to code inside the module.
  module.Unload();
}

// The parts are stored in out as soon as they are known, so the fail helper can release whatever
// has been reached at any step. Anything out held before is released first, even if the new load
// then fails.
int LoadCameraPlugIn(const std::string& folder, std::string_view fileName, LoadedPlugIn* out) {
  out->Release();
  auto fail = [&](const std::string& why) {
    zylar::platform::Trace("Info: camera plug-in not loaded: " + why);
    out->Release();
    return zylar::kCameraErrorLoadFailed;
  };
  if (folder.empty()) {
    return fail("no library folder is known, so " + std::string(fileName) + " is not looked for.");
  }
  out->module = zylar::platform::Module::Load(folder, fileName);
  if (!out->module.loaded()) return fail(out->module.error());
  std::string why;
  auto newPlugIn = out->module.Function<NewPlugInProc>(kNewPlugInExport, &why);
  if (newPlugIn == nullptr) return fail(why);
  out->deletePlugIn = out->module.Function<DeletePlugInProc>(kDeletePlugInExport, &why);
  if (out->deletePlugIn == nullptr) return fail(why);
  // Only the presence of this export is looked up and it is not called here. Capabilities later
  // relies on the flag to decide whether the object may be asked for its capability bits.
  out->longForm = out->module.Symbol(kCheckExport) != nullptr;
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is then used as
  // the name.
  const std::string file = out->module.path().substr(out->module.path().rfind('/') + 1);
  CZylarCCDPlugIn* object = nullptr;
  try {
    object = newPlugIn();
  } catch (const std::exception& e) {
    out->object = object;
    return fail("NewPlugIn of " + file + " failed: " + e.what());
  } catch (...) {
    out->object = object;
    return fail("NewPlugIn of " + file + " failed with an exception.");
  }
  if (object == nullptr) return fail("NewPlugIn of " + file + " made no camera object.");
  // From here on out owns the object, and Release is the one place that gives it back.
  out->object = object;
  return 0;
}

void ResyncClockFromRtc() {}

CPlugInCamera::CPlugInCamera() = default;

// CloseCamera passes on what the plug-in's Close threw, and an exception leaving a destructor
// would end the program. By then the object and the library have already been released, so
// catching it here leaves nothing behind.
CPlugInCamera::~CPlugInCamera() {
  try {
    CloseCamera();
  } catch (...) {
    zylar::platform::Trace("Warning: closing a camera threw while its wrapper was destroyed.");
  }
}

int CPlugInCamera::OpenCamera(std::string_view fileName, const std::int32_t values[5], const char* connectText) {
  CloseCamera();
  // Starting at 40 puts the count past the limit in PollCooler, so the first poll after opening
  // asks the camera at once.
  m_coolerPolls = 40;
  m_imageRead = false;
  m_starMeasured = false;
  const int loaded = LoadCameraPlugIn(zc::LibraryFolder(), fileName, &m_plugIn);
  if (loaded != 0) return loaded;
  // A minimum set for an earlier camera does not carry over, so SetMinimumExposure has to be
  // called after OpenCamera.
  m_minimumExposure = 0;
  const std::int32_t none[5] = {0, 0, 0, 0, 0};
  const std::int32_t code = m_plugIn.object->Open(connectText ? connectText : "", values ? values : none);
  if (code != 0) {
    // The plug-in's Close is called even though its Open failed; this also deletes the object and
    // unloads the library.
    CloseCamera();
    // The sum is formed in 64 bits because a code near the 32-bit maximum plus the offset would
    // overflow; the result is then held to the largest int.
    const std::int64_t reported = static_cast<std::int64_t>(code) + zylar::kCameraOpenErrorOffset;
    return static_cast<int>(std::min<std::int64_t>(reported, std::numeric_limits<int>::max()));
  }
  m_cameraName.clear();
  // Capabilities gives 0 for a short-form plug-in, so GetCameraName is called only where the
  // plug-in announces it.
  if ((Capabilities() & PLUGCAP_CAMERA_NAME) != 0 && m_plugIn.object != nullptr) {
    char name[zylar::kCameraNameBufferSize] = {};
    const std::int32_t length = m_plugIn.object->GetCameraName(name, zylar::kCameraNameBufferSize);
    // The host ends the text itself: a plug-in may fill the buffer to the brim.
    name[zylar::kCameraNameBufferSize - 1] = '\0';
    if (length < 0 || length >= zylar::kCameraNameBufferSize) {
      zylar::platform::TraceF("Warning: the camera reported a name length of %d for a buffer of %d.",
                              static_cast<int>(length), zylar::kCameraNameBufferSize);
    }
    m_cameraName = zc::FieldText(name);
    // The reported length can shorten the text but not extend it: "ABCDE" with length 3 becomes
    // "ABC", while a length of 9 leaves all five characters. A negative length is ignored.
    if (length >= 0 && static_cast<std::size_t>(length) < m_cameraName.size()) {
      m_cameraName.resize(static_cast<std::size_t>(length));
    }
  }
  return 0;
}

void CPlugInCamera::CloseCamera() {
  zylar::fw::WaitCursor cursor;
  // With no object there is nothing to undo, so closing twice, or before any opening, does nothing
  // more.
  if (m_plugIn.object == nullptr) return;
  // However Close ends, the object goes back to its library and the library
  // is unloaded; what Close threw passes on afterwards.
  std::exception_ptr thrown;
  try {
    m_plugIn.object->Close();
  } catch (...) {
    thrown = std::current_exception();
  }
  m_plugIn.Release();
  m_imageRead = false;
  m_starMeasured = false;
  m_coolerState = 0;
  if (thrown) std::rethrow_exception(thrown);
}

void CPlugInCamera::SelectChip(int) {}

void CPlugInCamera::GetSubframe(std::int32_t* x, std::int32_t* y, std::int32_t* width, std::int32_t* height) {
  *width = 0;
  *height = 0;
  // Without a plug-in x and y keep the caller's values and only the zero size tells that there is
  // no frame, so a caller that uses x and y sets them beforehand.
  if (m_plugIn.object != nullptr) m_plugIn.object->GetSubframe(x, y, width, height);
}

bool CPlugInCamera::GetPixelSize(double* width, double* height, bool binned) {
  *width = 0;
  *height = 0;
  if (m_plugIn.object == nullptr) return false;
  const std::int16_t known = m_plugIn.object->GetPixelSize(width, height, binned ? 1 : 0);
  // The plug-in may have written sizes before saying that it does not know them; clearing them
  // again keeps such values from the caller.
  if (known == 0) {
    *width = 0;
    *height = 0;
  }
  return known != 0;
}

std::int32_t CPlugInCamera::Capabilities() {
  // A short-form plug-in is not asked at all. Since a missing object also gives 0, a method that
  // has found a capability bit set can use the object without a null test of its own.
  if (m_plugIn.object == nullptr || !m_plugIn.longForm) return 0;
  return m_plugIn.object->GetCapabilities();
}

std::uint16_t* CPlugInCamera::GetBuffer(int plane, std::int32_t* step) {
  if (m_plugIn.object == nullptr) return nullptr;
  std::int32_t s = 1;
  // Plane 0, or a camera without colour planes, skips the selection and gets the buffer with a
  // step of 1. A caller asking such a camera for plane 2 therefore receives the plain samples.
  if (plane != 0 && (Capabilities() & PLUGCAP_COLOR_PLANES) != 0) {
    s = m_plugIn.object->SelectPlane(plane);
    // A step of 0 would keep a caller on the same sample for ever and a negative one would lead it
    // out in front of the buffer.
    if (s < 1) {
      zylar::platform::TraceF("Warning: the camera gave a sample step of %d for plane %d.", static_cast<int>(s),
                              plane);
      if (step) *step = 1;
      return nullptr;
    }
  }
  if (step) *step = s;
  return m_plugIn.object->GetImageBuffer();
}

// A plug-in can answer in two ways, by filling the separate fields or by pointing to a complete
// record. The defaults are written first and hold for whatever the plug-in leaves alone.
// hasGuideRelays gets no default here, so callers pass a value-initialised record.
void CPlugInCamera::GetCameraInfo(CameraInfo* info) {
  info->width = 0;
  info->height = 0;
  info->maxBinX = 1;
  info->maxBinY = 1;
  info->reserved20 = 0;
  info->hasShutter = 1;
  info->reserved24 = 1;
  info->reserved26 = 0;
  info->exposureInMilliseconds = 0;
  std::memset(info->reserved32, 0, 4);
  if (m_plugIn.object == nullptr) return;
  const CameraInfo* record = nullptr;
  m_plugIn.object->GetCameraInfo(&info->width, &info->height, &info->maxBinX, &info->maxBinY, &info->reserved20,
                                 &info->hasShutter, &info->reserved24, &info->reserved26, &info->hasGuideRelays,
                                 &record);
  // A width still at 0 marks the second way, and the record then replaces every field.
  // exposureInMilliseconds is not among the arguments above, so it can become non-zero only
  // through the record; otherwise exposures count in hundredths.
  if (info->width == 0 && record != nullptr) std::memcpy(info, record, sizeof *info);
}

int CPlugInCamera::StartExposure(float seconds, int x, int y, int width, int height, int binX, int binY,
                                 bool openShutter, bool fastReadout, bool guider) {
  if (m_plugIn.object == nullptr) return zylar::kCameraErrorNoPlugIn;
  CameraInfo info{};
  GetCameraInfo(&info);
  const std::int32_t duration = zc::ExposureDuration(seconds, m_minimumExposure, info.exposureInMilliseconds != 0);
  // This is the time ReadOut bases its deadline on, so it must be a finite number: NaN, infinity,
  // zero and negative requests all count as the minimum.
  m_lastExposureSeconds = std::isfinite(seconds) && seconds > 0 ? std::max(seconds, m_minimumExposure)
                                                                 : m_minimumExposure;
  const int result = m_plugIn.object->StartExposure(duration, x, y, width, height, binX, binY, openShutter ? 1 : 0,
                                                    fastReadout ? 1 : 0, guider ? 1 : 0);
  // Until GetStatus brings the camera's own answer, the shutter is taken to be as requested, and
  // as closed when the start failed.
  m_shutterOpen = result == 0 && openShutter;
  m_binX = binX;
  m_binY = binY;
  return result;
}

void CPlugInCamera::AbortExposure() {
  zylar::fw::WaitCursor cursor;
  if (m_plugIn.object != nullptr) m_plugIn.object->AbortExposure();
}

int CPlugInCamera::ReadOut() {
  // Cleared before the first call, so that a time-out or a vanished object leaves no frame for
  // LastImage to hand out.
  m_imageRead = false;
  zylar::fw::WaitCursor cursor;
  zylar::platform::Clock& clock = zylar::platform::CurrentClock();
  // A plug-in that never says done must not hold the program for ever: it
  // gets the exposure once more plus a fixed margin, counted from here.
  const double allowed = std::min<double>(m_lastExposureSeconds, 1e6) + zylar::kReadOutTimeoutMarginSeconds;
  const auto deadline = clock.Now() + std::chrono::nanoseconds(static_cast<std::int64_t>(allowed * 1e9));
  std::int32_t result = 0;
  for (;;) {
    // The object is tested on every pass, not just once, because it may be gone after the previous
    // call.
    if (m_plugIn.object == nullptr) return zylar::kCameraErrorNoPlugIn;
    std::int16_t done = 0;
    std::int32_t percent = 0;
    result = m_plugIn.object->ReadOut(&done, &percent);
    // The plug-in's answer is looked at before the clock, so a frame that is finished on the last
    // call counts even if the deadline has just passed.
    if (result != 0 || done != 0) break;
    if (clock.Now() >= deadline) {
      zylar::platform::TraceF("Warning: the camera did not finish its readout within %.0f s.", allowed);
      return zylar::kCameraErrorReadOutTimeout;
    }
  }
  m_imageRead = true;
  // The cached star belongs to the frame before; the next GetStarInfo has to measure again.
  m_starMeasured = false;
  ResyncClockFromRtc();
  return result;
}

int CPlugInCamera::GetStatus() {
  if (m_plugIn.object == nullptr) return zylar::kStatusNoCamera;
  // Presetting the error state means that a plug-in which writes nothing is reported as not
  // available instead of idle.
  std::int32_t state = CAMSTATE_ERROR;
  std::int16_t shutter = 0;
  m_plugIn.object->GetStatus(&state, &shutter);
  m_shutterOpen = shutter != 0;
  return zc::StatusKindOfState(state);
}

void CPlugInCamera::PollCooler(bool force) {
  const int before = m_coolerPolls++;
  // The count is taken before it is raised: after a query at 0, the next 39 polls see 0 to 38 and
  // return, and the 40th sees 39 and asks. A forced query restarts the count too.
  if (!force && before < 39) return;
  m_coolerPolls = 0;
  if (m_plugIn.object == nullptr) return;
  std::int32_t state = 0;
  // The state goes through a local variable, so m_coolerState changes only when the plug-in
  // returns 0.
  if (m_plugIn.object->GetCoolerStatus(&state, &m_temperature, &m_setPoint, &m_coolerPower) == 0) {
    m_coolerState = state;
  }
}

int CPlugInCamera::PulseGuide(int x, int y) {
  if (m_plugIn.object == nullptr) return zylar::kCameraErrorNoPlugIn;
  CameraInfo info{};
  GetCameraInfo(&info);
  if (info.hasGuideRelays == 0) return zylar::kCameraErrorNoGuideRelays;
  return m_plugIn.object->PulseGuide(x, y);
}

bool CPlugInCamera::IsPulseGuideDone() {
  // Having no camera counts as done, so that code waiting for the end of a pulse does not wait for
  // ever.
  return m_plugIn.object == nullptr || m_plugIn.object->IsPulseGuideDone() != 0;
}

double CPlugInCamera::GetElectronsPerADU() {
  if ((Capabilities() & PLUGCAP_ELECTRONS_PER_ADU) == 0) return 0.0;
  return m_plugIn.object->GetElectronsPerADU(false);
}

bool CPlugInCamera::DoColorSynthesis(int width, int height, float* raw, float* red, float* green, float* blue) {
  // Either bit is enough, and a result of false for a camera with neither leaves the colour
  // buffers untouched.
  if ((Capabilities() & (PLUGCAP_COLOR_SENSOR | PLUGCAP_COLOR_PLANES)) == 0) return false;
  return m_plugIn.object->DoColorSynthesis(width, height, raw, red, green, blue);
}

int CPlugInCamera::FilterMessage(MSG* message) {
  if ((Capabilities() & PLUGCAP_MESSAGE_FILTER) == 0) return 0;
  return m_plugIn.object->FilterMessage(message);
}

// Both outputs stay 0 until every test has passed, so a caller that ignores the result still gets
// an empty frame.
bool CPlugInCamera::GetCheckedSubframe(std::int32_t* width, std::int32_t* height) {
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  GetSubframe(&x, &y, &w, &h);
  *width = 0;
  *height = 0;
  if (w <= 0 || h <= 0) return false;
  // The buffer's size is the plug-in's secret; what a frame can never exceed
  // is the sensor (in binned pixels a frame is smaller still).
  CameraInfo info{};
  GetCameraInfo(&info);
  // A sensor size of 0 means that the camera did not state it, and that side is then not compared.
  if ((info.width > 0 && w > info.width) || (info.height > 0 && h > info.height)) {
    zylar::platform::TraceF("Warning: the camera reported a frame of %d x %d on a sensor of %d x %d.", w, h,
                            info.width, info.height);
    return false;
  }
  // The sample count in 64 bits, never past what an address can reach.
  const std::int64_t n = static_cast<std::int64_t>(w) * h;
  if (n > std::numeric_limits<std::int64_t>::max() / static_cast<std::int64_t>(sizeof(std::uint16_t))) return false;
  *width = w;
  *height = h;
  return true;
}

// The image is a view of the plug-in's own buffer, not a copy, so it must not be kept beyond
// CloseCamera. It is assigned only on success.
bool CPlugInCamera::LastImage(zc::StarImage* image) {
  if (!m_imageRead || m_plugIn.object == nullptr) return false;
  std::int32_t w = 0, h = 0;
  if (!GetCheckedSubframe(&w, &h)) return false;
  const std::uint16_t* samples = GetBuffer(0, nullptr);
  if (samples == nullptr) return false;
  *image = {samples, w, h};
  return true;
}

void CPlugInCamera::GetStarInfo(std::uint16_t* peak, int* x, int* y, float* fwhm, float* hfd) {
  zc::StarImage image;
  // The measurement is made on the first call after a readout and answered from m_star afterwards.
  // Without a usable frame the outputs are whatever m_star last held, zeros before the first
  // measurement.
  if (!m_starMeasured && LastImage(&image)) {
    const zc::BrightestPixel b = zc::FindBrightestPixel(image, 4);
    const zc::StarMeasurement m = zc::MeasureStar(image, b.x, b.y, true);
    m_star = {b.peak, b.x, b.y, static_cast<float>(m.fwhm), static_cast<float>(m.halfFluxDiameter)};
    m_starMeasured = true;
  }
  *peak = m_star.peak;
  *x = m_star.x;
  *y = m_star.y;
  *fwhm = m_star.fwhm;
  *hfd = m_star.hfd;
}

void CPlugInCamera::FindBrightestStar(bool* found, float* x, float* y) {
  *found = false;
  zc::StarImage image;
  if (!LastImage(&image)) return;
  // The margin of 16 keeps the 32 x 32 box in which MeasureCentroid looks for the peak wholly
  // inside the frame, except on small frames, where the search drops the margin.
  const zc::BrightestPixel b = zc::FindBrightestPixel(image, 16);
  double cx = 0, cy = 0;
  *found = zc::MeasureCentroid(image, b.x, b.y, true, &m_reference, &cx, &cy);
  *x = static_cast<float>(cx);
  *y = static_cast<float>(cy);
}

void CPlugInCamera::TrackStar(float* x, float* y, bool first) {
  zc::StarImage image;
  if (!LastImage(&image)) return;
  double cx = 0, cy = 0;
  if (first) {
    // The start is the caller's position cut to whole pixels, not the centroid found. Later calls
    // search around this fixed point, so small errors do not add up from frame to frame.
    m_trackStartX = static_cast<int>(*x);
    m_trackStartY = static_cast<int>(*y);
    int bx = -1, by = -1;
    zc::FindBrightestNear(image, m_trackStartX, m_trackStartY, 100, &bx, &by);
    zc::MeasureCentroid(image, bx, by, true, &m_reference, &cx, &cy);
    *x = static_cast<float>(cx);
    *y = static_cast<float>(cy);
    return;
  }
  const int largest = std::max(image.width, image.height);
  // The first radius is tried on any frame, and the next ones only while below the longer side:
  // 100 x 80 gives 32, 48, 64, 80 and 96. The star is thus looked for close by before the search
  // widens.
  for (int radius = 32; radius == 32 || radius < largest; radius += 16) {
    int bx = -1, by = -1;
    zc::FindBrightestNear(image, m_trackStartX, m_trackStartY, radius, &bx, &by);
    if (bx < 0 || by < 0) continue;
    // Passing false compares with the reference stored by the first measurement, so a star of very
    // different flux is refused and the search goes on. x and y are written only for an accepted
    // star.
    if (zc::MeasureCentroid(image, bx, by, false, &m_reference, &cx, &cy)) {
      *x = static_cast<float>(cx);
      *y = static_cast<float>(cy);
      return;
    }
  }
  *x = 0;
  *y = 0;
}

void CPlugInCamera::MeasureGuideFrame(float* x, float* y, float* flux, std::uint16_t* peak) {
  *x = 0;
  *y = 0;
  *flux = 0;
  *peak = 0;
  zc::StarImage image;
  if (!LastImage(&image)) return;
  // This works on the whole frame and touches neither m_reference nor the tracking start, so it
  // can be called between TrackStar calls.
  const zc::GuideFrameMeasurement g = zc::MeasureGuideFrame(image);
  *x = g.x;
  *y = g.y;
  *flux = g.flux;
  *peak = g.peak;
}
