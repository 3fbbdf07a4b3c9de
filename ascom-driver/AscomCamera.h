#pragma once

// CAscomCamera: the driver's camera object. It owns one object of the
// second-generation camera plug-in and answers every member of the camera
// interface from its own state or with one plug-in operation. Failures set
// the thread's error object (source "VistrelASCOM.Camera", the message as
// description) and return DISP_E_EXCEPTION; "stored" failures also become
// the LastError text.
//
// Thread: every call of one object arrives on the thread that made it (the
// object's apartment); ImageArray blocks that thread for the whole readout.
// Durations are seconds here and milliseconds at the plug-in.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ICamera.h"
#include "platform/ObjectLayer.h"
#include "zylar/CameraPlugIn.h"

namespace zylar::ascom {

using zylar::platform::HRESULT;
using zylar::platform::Variant;

inline constexpr char kCameraProgId[] = "VistrelASCOM.Camera";
inline constexpr char kCameraDescription[] = "ASCOM Driver for Kavro Vistrel II and Pro";

// Where the plug-in objects come from: the plug-in library's own exports.
struct PlugInFactory {
  CZylarCCDPlugIn* (*create)() = nullptr;
  void (*destroy)(CZylarCCDPlugIn*) = nullptr;
};
PlugInFactory Vistrel2Factory();

// Seconds to the plug-in's milliseconds: truncated toward zero, 1 when that
// is 0. False for a duration that is negative, not finite or beyond the
// plug-in's 32-bit milliseconds.
bool ExposureMilliseconds(double seconds, std::int32_t* ms);

// The object counts in the driver module while it lives. Made by the class
// factory with one reference (freed by the last Release); a camera made
// directly (tests, the network server over a simulated bus) may also live
// on the stack or in a ComPtr of its own.
class CAscomCamera final : public ICamera, public zylar::platform::ISupportErrorInfo {
 public:
  explicit CAscomCamera(PlugInFactory factory = Vistrel2Factory());
  ~CAscomCamera();
  CAscomCamera(const CAscomCamera&) = delete;
  CAscomCamera& operator=(const CAscomCamera&) = delete;

  // False when the plug-in object could not be made; every member then fails.
  bool Valid() const { return m_plugIn != nullptr; }

  HRESULT get_BinX(std::int16_t* v) override;
  HRESULT put_BinX(std::int16_t v) override;
  HRESULT get_BinY(std::int16_t* v) override;
  HRESULT put_BinY(std::int16_t v) override;
  HRESULT get_CameraState(std::int32_t* v) override;
  HRESULT get_CameraXSize(std::int32_t* v) override;
  HRESULT get_CameraYSize(std::int32_t* v) override;
  HRESULT get_CanAbortExposure(bool* v) override;
  HRESULT get_CanAsymmetricBin(bool* v) override;
  HRESULT get_CanGetCoolerPower(bool* v) override;
  HRESULT get_CanPulseGuide(bool* v) override;
  HRESULT get_CanSetCCDTemperature(bool* v) override;
  HRESULT get_CanStopExposure(bool* v) override;
  HRESULT get_CCDTemperature(double* v) override;
  HRESULT get_Connected(bool* v) override;
  HRESULT put_Connected(bool v) override;
  HRESULT get_CoolerOn(bool* v) override;
  HRESULT put_CoolerOn(bool v) override;
  HRESULT get_CoolerPower(double* v) override;
  HRESULT get_Description(std::string* v) override;
  HRESULT get_ElectronsPerADU(double* v) override;
  HRESULT get_FullWellCapacity(double* v) override;
  HRESULT get_HasShutter(bool* v) override;
  HRESULT get_HeatSinkTemperature(double* v) override;
  HRESULT get_ImageArray(Variant* v) override;
  HRESULT get_ImageArrayVariant(Variant* v) override;
  HRESULT get_ImageReady(bool* v) override;
  HRESULT get_IsPulseGuiding(bool* v) override;
  HRESULT get_LastError(std::string* v) override;
  HRESULT get_LastExposureDuration(double* v) override;
  HRESULT get_LastExposureStartTime(std::string* v) override;
  HRESULT get_MaxADU(std::int32_t* v) override;
  HRESULT get_MaxBinX(std::int16_t* v) override;
  HRESULT get_MaxBinY(std::int16_t* v) override;
  HRESULT get_NumX(std::int32_t* v) override;
  HRESULT put_NumX(std::int32_t v) override;
  HRESULT get_NumY(std::int32_t* v) override;
  HRESULT put_NumY(std::int32_t v) override;
  HRESULT get_PixelSizeX(double* v) override;
  HRESULT get_PixelSizeY(double* v) override;
  HRESULT get_SetCCDTemperature(double* v) override;
  HRESULT put_SetCCDTemperature(double v) override;
  HRESULT get_StartX(std::int32_t* v) override;
  HRESULT put_StartX(std::int32_t v) override;
  HRESULT get_StartY(std::int32_t* v) override;
  HRESULT put_StartY(std::int32_t v) override;
  HRESULT AbortExposure() override;
  HRESULT PulseGuide(std::int32_t direction, std::int32_t duration) override;
  HRESULT SetupDialog() override;
  HRESULT StartExposure(double duration, bool light) override;
  HRESULT StopExposure() override;

  // IUnknown: ICamera, IDispatch, ISupportErrorInfo and IUnknown.
  HRESULT QueryInterface(const zylar::platform::IID& iid, void** object) override;
  std::uint32_t AddRef() override { return m_refs.Add(); }
  std::uint32_t Release() override;
  // IDispatch over the interface's member table.
  HRESULT GetTypeInfoCount(std::uint32_t* count) override;
  HRESULT GetTypeInfo(std::uint32_t index, const zylar::platform::InterfaceInfo** info) override;
  HRESULT GetIDsOfNames(const std::string* names, std::uint32_t count, zylar::platform::DISPID* ids) override;
  HRESULT Invoke(zylar::platform::DISPID id, std::uint16_t flags, std::span<const Variant> args,
                 Variant* result) override;
  // ISupportErrorInfo: S_OK for the camera interface, S_FALSE for any other.
  HRESULT InterfaceSupportsErrorInfo(const zylar::platform::IID& iid) override {
    return iid == IID_ICamera ? zylar::platform::S_OK : zylar::platform::S_FALSE;
  }

 private:
  HRESULT Fail(const std::string& message, bool stored);
  HRESULT NotSupported() { return Fail("Not Supported", true); }
  HRESULT PutBinning(std::int16_t v);
  // The subframe setters take any value; StartExposure checks them.
  HRESULT PutUnchecked(std::int32_t* field, std::int32_t v);
  void RefreshState();
  HRESULT ReadImage(zylar::platform::VarType element, Variant* v);

  zylar::platform::RefCount m_refs;
  PlugInFactory m_factory;
  CZylarCCDPlugIn* m_plugIn = nullptr;
  std::int32_t m_startX = 0, m_startY = 0;
  double m_pixelSizeX = 0.0, m_pixelSizeY = 0.0;
  std::int32_t m_numX = 0, m_numY = 0;
  std::int32_t m_maxBinning = 1;
  double m_lastDuration = -1.0;
  std::string m_lastError;
  std::int32_t m_cameraXSize = 0, m_cameraYSize = 0;
  std::int32_t m_cameraState = 0;
  std::int16_t m_binning = 1;
  bool m_connected = false;
  bool m_exposureStarted = false;
  // The subframe of the running exposure, which sizes its image, and the
  // image once read, handed out again to later asks of the same exposure.
  std::int32_t m_exposureNumX = 0, m_exposureNumY = 0;
  std::vector<std::uint16_t> m_image;
  bool m_imageRead = false;
  // The arrays already handed out for it (32-bit integers, variants).
  std::shared_ptr<const zylar::platform::SafeArray2D> m_intArray, m_variantArray;
};

}  // namespace zylar::ascom
