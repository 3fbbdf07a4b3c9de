/*
 * Carries out each camera member from cached fields or through the plug-in object made by the
 * factory. Connecting opens the camera and fills the sizes; StartExposure checks the binning and
 * subframe set before and starts the plug-in; RefreshState turns the plug-in's status into the
 * interface's state; ReadImage then downloads the pixels once and keeps them. m_exposureStarted
 * and m_imageRead tie these steps together, and connecting, disconnecting, aborting or starting
 * anew clears both. Failures go through Fail, which sets the error object and, if asked, the
 * LastError text.
 */
#include "AscomCamera.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "platform/MessageSink.h"

namespace zylar::ascom {

namespace zp = zylar::platform;

namespace {
// The plug-in's answers of GetStatus.
constexpr std::int32_t kPlugInExposing = 6;
constexpr std::int32_t kPlugInIdle = 7;
// The camera-state numbers of the interface.
constexpr std::int32_t kStateIdle = 0;
constexpr std::int32_t kStateExposing = 2;

// The format must hold exactly one int conversion, since n is passed as a plain int: "Download
// error (%i)" with 3 gives "Download error (3)". Text beyond 95 characters is cut.
std::string WithCode(const char* format, std::int32_t n) {
  char text[96];
  std::snprintf(text, sizeof text, format, static_cast<int>(n));
  return text;
}

// T is deduced from both arguments and must come out the same, which is why callers cast constants
// and m_maxBinning to the type of the output pointer.
template <typename T>
HRESULT Answer(T* out, const T& value) {
  if (!out) return zp::E_POINTER;
  *out = value;
  return zp::S_OK;
}
}  // namespace

PlugInFactory Vistrel2Factory() { return PlugInFactory{&::NewPlugIn, &::DeletePlugIn}; }

bool ExposureMilliseconds(double seconds, std::int32_t* ms) {
  if (!std::isfinite(seconds) || seconds < 0.0) return false;
  const double scaled = seconds * 1000.0;
  // Tested before the cast, because converting a double outside the 32-bit range is undefined. The
  // bound is 2147483648, so 2147483647.5 still passes and truncates to the largest value.
  if (scaled >= static_cast<double>(std::numeric_limits<std::int32_t>::max()) + 1.0) return false;
  // 1.5 s gives 1500; 0.0004 s gives 0.4, truncated to 0 and then raised to 1, and so does a
  // duration of exactly 0.
  const auto whole = static_cast<std::int32_t>(scaled);  // truncated toward zero
  *ms = whole == 0 ? 1 : whole;
  return true;
}

CAscomCamera::CAscomCamera(PlugInFactory factory) : m_factory(factory) {
  // Paired with the Unlock in the destructor, and taken whether or not the plug-in object can be
  // made, so the two stay balanced.
  CameraModule().Lock();
  if (m_factory.create) m_plugIn = m_factory.create();
}

CAscomCamera::~CAscomCamera() {
  if (m_plugIn) {
    // The plug-in is closed before it is destroyed, whether or not Connected was ever set.
    m_plugIn->Close();
    if (m_factory.destroy) m_factory.destroy(m_plugIn);
  }
  CameraModule().Unlock();
}

HRESULT CAscomCamera::QueryInterface(const zp::IID& iid, void** object) {
  if (!object) return zp::E_POINTER;
  // The object has two interface bases, so the pointer must be cast to the right one before it
  // becomes void*. IUnknown and IDispatch both go through ICamera, so asking for IUnknown gives
  // the same address each time.
  if (iid == zp::IID_IUnknown || iid == zp::IID_IDispatch || iid == IID_ICamera) {
    *object = static_cast<ICamera*>(this);
  } else if (iid == zp::IID_ISupportErrorInfo) {
    *object = static_cast<zp::ISupportErrorInfo*>(this);
  } else {
    *object = nullptr;
    return zp::E_NOINTERFACE;
  }
  // The caller owns this reference and must release it; the failing paths add none.
  AddRef();
  return zp::S_OK;
}

std::uint32_t CAscomCamera::Release() {
  // The count is kept in a local because no member may be touched after the delete.
  const std::uint32_t n = m_refs.Drop();
  if (n == 0) delete this;
  return n;
}

HRESULT CAscomCamera::GetTypeInfoCount(std::uint32_t* count) { return Answer(count, std::uint32_t{1}); }

HRESULT CAscomCamera::GetTypeInfo(std::uint32_t index, const zp::InterfaceInfo** info) {
  if (!info) return zp::E_POINTER;
  // Index 0 is the only one, in step with the count of 1 from GetTypeInfoCount.
  if (index != 0) return zp::DISP_E_BADINDEX;
  *info = &CameraDispatch().Info();
  return zp::S_OK;
}

HRESULT CAscomCamera::GetIDsOfNames(const std::string* names, std::uint32_t count, zp::DISPID* ids) {
  return CameraDispatch().GetIDsOfNames(names, count, ids);
}

HRESULT CAscomCamera::Invoke(zp::DISPID id, std::uint16_t flags, std::span<const Variant> args, Variant* result) {
  return CameraDispatch().Invoke(*this, id, flags, args, result);
}

HRESULT CAscomCamera::Fail(const std::string& message, bool stored) {
  // An unstored failure leaves the earlier LastError text as it was; the caller still gets this
  // message through the error object.
  if (stored) m_lastError = message;
  zp::SetErrorInfo({kCameraProgId, message});
  return zp::DISP_E_EXCEPTION;
}

HRESULT CAscomCamera::get_BinX(std::int16_t* v) { return Answer(v, m_binning); }
HRESULT CAscomCamera::get_BinY(std::int16_t* v) { return Answer(v, m_binning); }
HRESULT CAscomCamera::put_BinX(std::int16_t v) { return PutBinning(v); }
HRESULT CAscomCamera::put_BinY(std::int16_t v) { return PutBinning(v); }

// Both axes share m_binning, so setting BinX to 2 makes BinY 2 as well. A refused value leaves the
// old binning in place.
HRESULT CAscomCamera::PutBinning(std::int16_t v) {
  m_lastError.clear();
  if (v <= 0 || v > 2) return Fail("Invalid Binning", true);
  m_binning = v;
  return zp::S_OK;
}

// Start and size arrive one at a time, so a subframe may not fit until the last of them is set;
// that is why nothing is judged here.
HRESULT CAscomCamera::PutUnchecked(std::int32_t* field, std::int32_t v) {
  m_lastError.clear();
  *field = v;
  return zp::S_OK;
}

void CAscomCamera::RefreshState() {
  if (!m_plugIn) return;
  // Starts at a value that matches neither known state. Any status other than 6 or 7 leaves
  // m_cameraState as it was.
  std::int32_t state = -1;
  std::int16_t shutter = 0;
  m_plugIn->GetStatus(&state, &shutter);
  if (state == kPlugInExposing) m_cameraState = kStateExposing;
  if (state == kPlugInIdle) m_cameraState = kStateIdle;
}

HRESULT CAscomCamera::get_CameraState(std::int32_t* v) {
  if (!v) return zp::E_POINTER;
  RefreshState();
  *v = m_cameraState;
  return zp::S_OK;
}

HRESULT CAscomCamera::get_CameraXSize(std::int32_t* v) { return Answer(v, m_cameraXSize); }
HRESULT CAscomCamera::get_CameraYSize(std::int32_t* v) { return Answer(v, m_cameraYSize); }
HRESULT CAscomCamera::get_CanAbortExposure(bool* v) { return Answer(v, true); }
HRESULT CAscomCamera::get_CanAsymmetricBin(bool* v) { return Answer(v, false); }
HRESULT CAscomCamera::get_CanGetCoolerPower(bool* v) { return Answer(v, false); }
HRESULT CAscomCamera::get_CanPulseGuide(bool* v) { return Answer(v, false); }
HRESULT CAscomCamera::get_CanSetCCDTemperature(bool* v) { return Answer(v, false); }
HRESULT CAscomCamera::get_CanStopExposure(bool* v) { return Answer(v, false); }
HRESULT CAscomCamera::get_CCDTemperature(double*) { return NotSupported(); }
HRESULT CAscomCamera::get_Connected(bool* v) { return Answer(v, m_connected); }

HRESULT CAscomCamera::put_Connected(bool v) {
  m_lastError.clear();
  if (!m_plugIn) return Fail("Internal error in driver", true);
  // Disconnecting drops the exposure but keeps binning, subframe and sizes; the next connect
  // resets those.
  if (!v) {
    m_plugIn->Close();
    m_connected = false;
    m_exposureStarted = false;
    m_imageRead = false;
    return zp::S_OK;
  }
  // The defaults are restored before the open, so they apply even when the open fails. -1 makes
  // LastExposureDuration report that there is no exposure yet.
  m_lastDuration = -1.0;
  m_binning = 1;
  m_startX = m_startY = 0;
  m_exposureStarted = false;
  m_imageRead = false;
  const std::int32_t options[5] = {0, 0, 0, 0, 0};
  const std::int32_t n = m_plugIn->Open("", options);
  if (n != 0) return Fail(WithCode("Could not open camera (%i)", n), true);
  std::int32_t width = 0, height = 0, maxBinX = 0, maxBinY = 0;
  std::int16_t r20 = 0, shutter = 0, r24 = 0, r26 = 0, relays = 0;
  const CameraInfo* record = nullptr;
  m_plugIn->GetCameraInfo(&width, &height, &maxBinX, &maxBinY, &r20, &shutter, &r24, &r26, &relays, &record);
  if (width != 0 || !record) return Fail("Internal error in driver", true);
  m_maxBinning = record->maxBinX;
  // The default subframe is the whole frame at binning 1. The sizes come from the record, not from
  // the width and height outputs above.
  m_cameraXSize = m_numX = record->width;
  m_cameraYSize = m_numY = record->height;
  m_plugIn->GetPixelSize(&m_pixelSizeX, &m_pixelSizeY, 0);
  m_connected = true;
  return zp::S_OK;
}

HRESULT CAscomCamera::get_CoolerOn(bool*) { return NotSupported(); }
HRESULT CAscomCamera::put_CoolerOn(bool) { return NotSupported(); }
HRESULT CAscomCamera::get_CoolerPower(double*) { return NotSupported(); }
HRESULT CAscomCamera::get_Description(std::string* v) { return Answer(v, std::string(kCameraDescription)); }
HRESULT CAscomCamera::get_ElectronsPerADU(double*) { return NotSupported(); }
HRESULT CAscomCamera::get_FullWellCapacity(double*) { return NotSupported(); }
HRESULT CAscomCamera::get_HasShutter(bool* v) { return Answer(v, false); }
HRESULT CAscomCamera::get_HeatSinkTemperature(double*) { return NotSupported(); }
HRESULT CAscomCamera::get_ImageArray(Variant* v) { return ReadImage(zp::VT_I4, v); }
HRESULT CAscomCamera::get_ImageArrayVariant(Variant* v) { return ReadImage(zp::VT_VARIANT, v); }

// Serves both array members: the pixels are downloaded at most once per exposure, and each element
// type gets its own array, built at the first ask for it.
HRESULT CAscomCamera::ReadImage(zp::VarType element, Variant* v) {
  if (!v) return zp::E_POINTER;
  if (!(m_cameraState == kStateIdle && m_exposureStarted) || !m_plugIn) return Fail("No Image Available", false);
  // Sized by the subframe the exposure was started with, since the client may have changed NumX or
  // NumY since.
  const std::size_t width = static_cast<std::size_t>(m_exposureNumX);
  const std::size_t height = static_cast<std::size_t>(m_exposureNumY);
  if (!m_imageRead) {
    std::int16_t done = 0;
    std::int32_t percent = 0;
    // Each pass asks the plug-in for more until it reports done. An error leaves m_imageRead
    // false, so a later ask begins the loop again.
    while (!done) {
      const std::int32_t n = m_plugIn->ReadOut(&done, &percent);
      if (n != 0) return Fail(WithCode("Download error (%i)", n), true);
    }
    const std::uint16_t* buffer = m_plugIn->GetImageBuffer();
    if (!buffer) return Fail("Download error (-1)", true);
    try {
      // Copied so that the second element type can be built later without another download. The
      // buffer must hold width * height pixels.
      m_image.assign(buffer, buffer + width * height);
    } catch (const std::bad_alloc&) {
      return Fail("Out of memory", false);
    }
    m_imageRead = true;
    // Arrays of the previous exposure are let go only once new pixels are in place; a client still
    // holding one keeps it alive through its shared pointer.
    m_intArray.reset();
    m_variantArray.reset();
  }
  // A reference, so that the assignment below fills the member itself and the next ask returns
  // early.
  std::shared_ptr<const zp::SafeArray2D>& kept = element == zp::VT_I4 ? m_intArray : m_variantArray;
  if (kept) {
    *v = Variant{};
    v->type = static_cast<zp::VarType>(zp::VT_ARRAY | element);
    v->array = kept;
    return zp::S_OK;
  }
  auto array = zp::SafeArray2D::Create(element, width, height);
  if (!array) return Fail("Out of memory", false);
  // Element (x, y) is pixel x of row y, widened without sign.
  if (element == zp::VT_I4) {
    std::int32_t* out = array->Ints();
    // The unsigned source keeps bright pixels positive: 40000 stays 40000. With a width of 4,
    // pixel 1 of row 2 is i = 9.
    for (std::size_t i = 0; i < m_image.size(); ++i) out[i] = m_image[i];
  } else {
    Variant* out = array->Variants();
    for (std::size_t i = 0; i < m_image.size(); ++i) out[i].intValue = m_image[i];
  }
  // Kept only after it is filled; from here on it is shared and const, so its contents must not
  // change.
  kept = std::move(array);
  *v = Variant{};
  v->type = static_cast<zp::VarType>(zp::VT_ARRAY | element);
  v->array = kept;
  return zp::S_OK;
}

HRESULT CAscomCamera::get_ImageReady(bool* v) {
  if (!v) return zp::E_POINTER;
  RefreshState();
  *v = m_cameraState == kStateIdle && m_exposureStarted;
  return zp::S_OK;
}

HRESULT CAscomCamera::get_IsPulseGuiding(bool*) { return NotSupported(); }

HRESULT CAscomCamera::get_LastError(std::string* v) {
  if (!v) return zp::E_POINTER;
  if (!m_lastError.empty()) {
    *v = m_lastError;
    return zp::S_OK;
  }
  // This failure is itself stored, so the next ask succeeds and returns this text.
  return Fail("No Errors Reported", true);
}

HRESULT CAscomCamera::get_LastExposureDuration(double* v) {
  if (!v) return zp::E_POINTER;
  if (m_lastDuration < 0.0) return Fail("No Previous Exposure", true);
  *v = m_lastDuration;
  return zp::S_OK;
}

HRESULT CAscomCamera::get_LastExposureStartTime(std::string*) { return Fail("Not supported", false); }
// The largest value of a 16-bit pixel.
HRESULT CAscomCamera::get_MaxADU(std::int32_t* v) { return Answer(v, std::int32_t{65535}); }
HRESULT CAscomCamera::get_MaxBinX(std::int16_t* v) { return Answer(v, static_cast<std::int16_t>(m_maxBinning)); }
HRESULT CAscomCamera::get_MaxBinY(std::int16_t* v) { return Answer(v, static_cast<std::int16_t>(m_maxBinning)); }
HRESULT CAscomCamera::get_NumX(std::int32_t* v) { return Answer(v, m_numX); }
HRESULT CAscomCamera::get_NumY(std::int32_t* v) { return Answer(v, m_numY); }
HRESULT CAscomCamera::put_NumX(std::int32_t v) { return PutUnchecked(&m_numX, v); }
HRESULT CAscomCamera::put_NumY(std::int32_t v) { return PutUnchecked(&m_numY, v); }
HRESULT CAscomCamera::get_PixelSizeX(double* v) { return Answer(v, m_pixelSizeX); }
HRESULT CAscomCamera::get_PixelSizeY(double* v) { return Answer(v, m_pixelSizeY); }
HRESULT CAscomCamera::get_SetCCDTemperature(double*) { return NotSupported(); }
HRESULT CAscomCamera::put_SetCCDTemperature(double) { return Fail("SetCCDTemperature not supported", true); }
HRESULT CAscomCamera::get_StartX(std::int32_t* v) { return Answer(v, m_startX); }
HRESULT CAscomCamera::get_StartY(std::int32_t* v) { return Answer(v, m_startY); }
HRESULT CAscomCamera::put_StartX(std::int32_t v) { return PutUnchecked(&m_startX, v); }
HRESULT CAscomCamera::put_StartY(std::int32_t v) { return PutUnchecked(&m_startY, v); }

HRESULT CAscomCamera::AbortExposure() {
  // Succeeds even with no exposure running. Clearing the flags makes ImageReady false afterwards.
  if (m_plugIn) m_plugIn->AbortExposure();
  m_exposureStarted = false;
  m_imageRead = false;
  return zp::S_OK;
}

HRESULT CAscomCamera::PulseGuide(std::int32_t, std::int32_t) { return NotSupported(); }

HRESULT CAscomCamera::SetupDialog() {
  if (m_connected && m_plugIn)
    m_plugIn->ShowSetupDialog(nullptr, nullptr, nullptr);
  else
    zp::ShowMessageBox("Camera can only be configured while connected", "Setup", zp::MB_ICONINFORMATION);
  return zp::S_OK;
}

// The light argument is ignored. All checks come before any state changes, so a refused call
// leaves an earlier image available.
HRESULT CAscomCamera::StartExposure(double duration, bool) {
  std::int32_t ms = 0;
  if (!ExposureMilliseconds(duration, &ms)) return Fail("Illegal exposure duration", true);
  // In 64 bits, so that no sum of the outside values can wrap; an origin
  // below 0 or an empty size would read outside the plug-in's frame.
  const std::int64_t fitX = m_binning > 0 ? m_cameraXSize / m_binning : 0;
  // The subframe counts binned pixels: a height of 1001 at binning 2 gives 500, so StartY 100 with
  // NumY 400 fits and 401 does not. Before the first connect the sizes are 0 and every subframe is
  // refused.
  const std::int64_t fitY = m_binning > 0 ? m_cameraYSize / m_binning : 0;
  if (m_startX < 0 || m_startY < 0 || m_numX < 1 || m_numY < 1 ||
      fitX < std::int64_t{m_numX} + m_startX || fitY < std::int64_t{m_numY} + m_startY)
    return Fail("Illegal subframe", true);
  if (!m_plugIn) return Fail("Internal error in driver", true);
  // Cleared before the plug-in is called, so a failed start cannot offer the previous image as the
  // new one.
  m_exposureStarted = false;
  m_imageRead = false;
  m_lastDuration = duration;
  const std::int32_t n =
      m_plugIn->StartExposure(ms, m_startX, m_startY, m_numX, m_numY, m_binning, m_binning, 1, 0, 0);
  if (n != 0) return Fail(WithCode("Could not start exposure (%i)", n), true);
  // Fixed here for ReadImage, because NumX and NumY stay open to change during the exposure.
  m_exposureNumX = m_numX;
  m_exposureNumY = m_numY;
  m_exposureStarted = true;
  return zp::S_OK;
}

HRESULT CAscomCamera::StopExposure() { return NotSupported(); }

}  // namespace zylar::ascom
