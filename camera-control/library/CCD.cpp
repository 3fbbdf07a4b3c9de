// CCD.so: the camera control library's exports under the plain names of its
// contract (zylar/CameraControl.h, zylar/CameraPlugIn.h). Nothing else of the
// library is visible; the bodies live in the library's classes.

#include <cstdarg>

#include "control/Library.h"
#include "window/CCDSheet.h"

#define CCD_EXPORT extern "C" __attribute__((visibility("default")))

namespace zc = zylar::camera;

CCD_EXPORT void InitCCDControl(HWND mainWindow, void* mainFrame, CVCallback* callback) {
  zc::lib::InitCCDControl(mainWindow, mainFrame, callback);
}
CCD_EXPORT void ShutdownCCDDLL() { zc::lib::ShutdownCCDDLL(); }
CCD_EXPORT int IsCCDControlVisible() { return zc::lib::IsCCDControlVisible(); }
CCD_EXPORT int ShowCCDControl(int show) { return zc::lib::ShowCCDControl(show); }
CCD_EXPORT int PreGetCCDImage(int camera, ImageDescriptor* descriptor, char* title) {
  return zc::lib::PreGetCCDImage(camera, descriptor, title);
}
CCD_EXPORT void GetCCDImage(int cameraAndPlane, float* destination, int destinationWidth, int height) {
  zc::lib::GetCCDImage(cameraAndPlane, destination, destinationWidth, height);
}
CCD_EXPORT void CCDSubframeAdjust(CCDRect rect) { zc::lib::CCDSubframeAdjust(rect); }
CCD_EXPORT int CCDIsActive() { return zc::lib::CCDIsActive(); }
CCD_EXPORT void CCDAbortSequence() { zc::lib::CCDAbortSequence(); }
CCD_EXPORT int CCDGetVer() { return zc::lib::CCDGetVer(); }
CCD_EXPORT int FilterDLLMsg(CCDMessage* message) { return zc::lib::FilterDLLMsg(message); }
CCD_EXPORT CVScript* CCDScript() { return zc::lib::CCDScript(); }
CCD_EXPORT unsigned short* GetCCDBuffer() { return zc::lib::GetCCDBuffer(); }
CCD_EXPORT void SetCalValid(bool valid) { zc::lib::SetCalValid(valid); }
CCD_EXPORT bool DoColorSynthesis(int width, int height, float* raw, float* red, float* green, float* blue) {
  return zc::lib::DoColorSynthesis(width, height, raw, red, green, blue);
}
CCD_EXPORT void IgnoreGuider() { zc::lib::IgnoreGuider(); }

// The third argument is read by request code only: its width differs (a
// double for 201, a pointer for 300 and 303, an int for the others that take
// one), and reading what the caller did not pass is undefined.
CCD_EXPORT int ZylarCCDReq(CZylarCCDPlugIn* caller, int request, ...) {
  zc::HostRequestArgument argument;
  va_list args;
  va_start(args, request);
  switch (zc::HostRequestArgumentKind(request)) {
    case 'd':
      argument.doubleValue = va_arg(args, double);
      break;
    case 'p':
      argument.pointer = va_arg(args, void*);
      break;
    case 'i':
      argument.intValue = va_arg(args, int);
      break;
    default:
      break;
  }
  va_end(args);
  return zc::HostRequest(caller, request, argument);
}

namespace {

// The library's timers are tagged, and its folder found, by an address of
// its own code.
const bool g_addressSet = (zc::SetLibraryAddress(reinterpret_cast<const void*>(&ShowCCDControl)), true);
// The library's own camera window.
const bool g_windowSet = (zc::SetBuiltInCameraSheetFactory(&zc::MakeCameraSheet), true);

}  // namespace
