#pragma once

// ICamera: the camera interface of the driver's one class, dual (its members
// are reached through the table below and through IDispatch). Members follow
// the seven IDispatch operations in the type library's order; properties carry
// the dispatch ids 0x65 to 0x89 in that order, methods 0x191 to 0x195.
// Every member returns an HRESULT; a failure sets the thread's error object.
// Texts are UTF-8; booleans are plain bool here and VT_BOOL through dispatch.

#include <cstdint>
#include <string>

#include "platform/ObjectLayer.h"

namespace zylar::ascom {

using zylar::platform::HRESULT;
using zylar::platform::Variant;

// {D95FBC6E-0705-458B-84C0-57E3295DBCCE}
inline constexpr zylar::platform::IID IID_ICamera{
    0xD95FBC6E, 0x0705, 0x458B, {0x84, 0xC0, 0x57, 0xE3, 0x29, 0x5D, 0xBC, 0xCE}};
// {8045B417-0588-4B74-8D60-A8D1C4CA90CE}, coclass Camera.
inline constexpr zylar::platform::CLSID CLSID_Camera{
    0x8045B417, 0x0588, 0x4B74, {0x8D, 0x60, 0xA8, 0xD1, 0xC4, 0xCA, 0x90, 0xCE}};
// {4DB780BB-FB6C-498F-8857-8F0368D61BF9}, the type library VISTRELASCOMLib.
inline constexpr zylar::platform::GUID LIBID_VISTRELASCOMLib{
    0x4DB780BB, 0xFB6C, 0x498F, {0x88, 0x57, 0x8F, 0x03, 0x68, 0xD6, 0x1B, 0xF9}};

class ICamera : public zylar::platform::IDispatch {
 public:
  virtual HRESULT get_BinX(std::int16_t* v) = 0;
  virtual HRESULT put_BinX(std::int16_t v) = 0;
  virtual HRESULT get_BinY(std::int16_t* v) = 0;
  virtual HRESULT put_BinY(std::int16_t v) = 0;
  virtual HRESULT get_CameraState(std::int32_t* v) = 0;
  virtual HRESULT get_CameraXSize(std::int32_t* v) = 0;
  virtual HRESULT get_CameraYSize(std::int32_t* v) = 0;
  virtual HRESULT get_CanAbortExposure(bool* v) = 0;
  virtual HRESULT get_CanAsymmetricBin(bool* v) = 0;
  virtual HRESULT get_CanGetCoolerPower(bool* v) = 0;
  virtual HRESULT get_CanPulseGuide(bool* v) = 0;
  virtual HRESULT get_CanSetCCDTemperature(bool* v) = 0;
  virtual HRESULT get_CanStopExposure(bool* v) = 0;
  virtual HRESULT get_CCDTemperature(double* v) = 0;
  virtual HRESULT get_Connected(bool* v) = 0;
  virtual HRESULT put_Connected(bool v) = 0;
  virtual HRESULT get_CoolerOn(bool* v) = 0;
  virtual HRESULT put_CoolerOn(bool v) = 0;
  virtual HRESULT get_CoolerPower(double* v) = 0;
  virtual HRESULT get_Description(std::string* v) = 0;
  virtual HRESULT get_ElectronsPerADU(double* v) = 0;
  virtual HRESULT get_FullWellCapacity(double* v) = 0;
  virtual HRESULT get_HasShutter(bool* v) = 0;
  virtual HRESULT get_HeatSinkTemperature(double* v) = 0;
  virtual HRESULT get_ImageArray(Variant* v) = 0;
  virtual HRESULT get_ImageArrayVariant(Variant* v) = 0;
  virtual HRESULT get_ImageReady(bool* v) = 0;
  virtual HRESULT get_IsPulseGuiding(bool* v) = 0;
  virtual HRESULT get_LastError(std::string* v) = 0;
  virtual HRESULT get_LastExposureDuration(double* v) = 0;
  virtual HRESULT get_LastExposureStartTime(std::string* v) = 0;
  virtual HRESULT get_MaxADU(std::int32_t* v) = 0;
  virtual HRESULT get_MaxBinX(std::int16_t* v) = 0;
  virtual HRESULT get_MaxBinY(std::int16_t* v) = 0;
  virtual HRESULT get_NumX(std::int32_t* v) = 0;
  virtual HRESULT put_NumX(std::int32_t v) = 0;
  virtual HRESULT get_NumY(std::int32_t* v) = 0;
  virtual HRESULT put_NumY(std::int32_t v) = 0;
  virtual HRESULT get_PixelSizeX(double* v) = 0;
  virtual HRESULT get_PixelSizeY(double* v) = 0;
  virtual HRESULT get_SetCCDTemperature(double* v) = 0;
  virtual HRESULT put_SetCCDTemperature(double v) = 0;
  virtual HRESULT get_StartX(std::int32_t* v) = 0;
  virtual HRESULT put_StartX(std::int32_t v) = 0;
  virtual HRESULT get_StartY(std::int32_t* v) = 0;
  virtual HRESULT put_StartY(std::int32_t v) = 0;
  virtual HRESULT AbortExposure() = 0;
  virtual HRESULT PulseGuide(std::int32_t Direction, std::int32_t Duration) = 0;
  virtual HRESULT SetupDialog() = 0;
  virtual HRESULT StartExposure(double Duration, bool Light) = 0;
  virtual HRESULT StopExposure() = 0;

 protected:
  ~ICamera() = default;
};

// The interface's member table: names, kinds, types and dispatch ids, bound
// to the members above. Its Info() is the type information.
const zylar::platform::DispatchTable<ICamera>& CameraDispatch();
// The type library VISTRELASCOMLib 1.0 with coclass Camera and ICamera.
const zylar::platform::TypeLibInfo& CameraTypeLib();
// The driver library's module: class Camera, its script and the type library.
zylar::platform::ComModule& CameraModule();
// Registry script 103 of class Camera (%MODULE% is the library's path).
extern const char kCameraRegistryScript[];

}  // namespace zylar::ascom
