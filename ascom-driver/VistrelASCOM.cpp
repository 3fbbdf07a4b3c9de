// VistrelASCOM.so: the driver library. Its four exports serve the camera
// class to the object layer and register it; the library's own path is what
// the class key names.

#include "AscomCamera.h"
#include "platform/ModuleLoader.h"

namespace zp = zylar::platform;
namespace za = zylar::ascom;

#define VISTRELASCOM_EXPORT extern "C" __attribute__((visibility("default")))

VISTRELASCOM_EXPORT zp::HRESULT DllGetClassObject(const zp::CLSID* clsid, const zp::IID* iid, void** object) {
  if (!clsid || !iid || !object) return zp::E_POINTER;
  return za::CameraModule().GetClassObject(*clsid, *iid, object);
}

VISTRELASCOM_EXPORT zp::HRESULT DllCanUnloadNow() { return za::CameraModule().CanUnloadNow(); }

namespace {
std::string OwnPath() { return zp::ModulePathOf(reinterpret_cast<const void*>(&DllCanUnloadNow)); }
}  // namespace

VISTRELASCOM_EXPORT zp::HRESULT DllRegisterServer() {
  const std::string path = OwnPath();
  if (path.empty()) return zp::SELFREG_E_CLASS;
  return za::CameraModule().RegisterServer(path);
}

VISTRELASCOM_EXPORT zp::HRESULT DllUnregisterServer() { return za::CameraModule().UnregisterServer(OwnPath()); }
