#pragma once

// The frame source of MakeAVI as a class of the object layer: "AVIMaker
// Source Filter", served by this library (its DllGetClassObject,
// DllCanUnloadNow, DllRegisterServer and DllUnregisterServer) and created by
// CLSID, so that MakeAVI works only once the library is registered. An
// object owns one source element (AviMakerSource.h) made when it is created.

#include <gst/gst.h>

#include "platform/ObjectLayer.h"

namespace zylar::video {

// {40CD9597-F8A0-4923-9650-718E5EABD583}
inline constexpr platform::CLSID CLSID_AviMakerSource{
    0x40CD9597, 0xF8A0, 0x4923, {0x96, 0x50, 0x71, 0x8E, 0x5E, 0xAB, 0xD5, 0x83}};
// {97CD260C-E339-4092-8BCE-C4F45EBE0800}: the source's element.
inline constexpr platform::IID IID_IAviMakerFilter{
    0x97CD260C, 0xE339, 0x4092, {0x8B, 0xCE, 0xC4, 0xF4, 0x5E, 0xBE, 0x08, 0x00}};

inline constexpr char kAviMakerFilterName[] = "AVIMaker Source Filter";
inline constexpr std::uint32_t kAviMakerMerit = 0x200000;

class IAviMakerFilter : public platform::IUnknown {
 public:
  // The source element, owned by the object (a pipeline that takes it adds
  // its own reference).
  virtual GstElement* Element() = 0;

 protected:
  ~IAviMakerFilter() = default;
};

platform::ComModule& AviMakerModule();

// A new source object of the registered class, made through the object
// layer from this library's own folder; null when the class is not
// registered or cannot be made (*why says why).
platform::ComPtr<IAviMakerFilter> CreateAviMakerFilter(std::string* why = nullptr);

}  // namespace zylar::video
