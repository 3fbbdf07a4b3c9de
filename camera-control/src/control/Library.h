#pragma once

// The camera control library's module-wide state and the bodies of its
// exports (the shared library CCD.so gives them their plain C names). One
// instance of each: the main program's main window, main frame and host
// callback given to InitCCDControl, the library's folder, the camera window
// and whether it exists, and the application object with the library's
// profile and version. User-interface thread only.

#include <cstdint>
#include <string>

#include "control/CameraSheet.h"
#include "zylar/CVCallback.h"
#include "zylar/CVScript.h"
#include "zylar/CameraControl.h"
#include "zylar/CameraPlugIn.h"
#include "zylar/ImageDescriptor.h"

namespace zylar::platform {
class AppProfile;
}

namespace zylar::camera {

// The library's version number: major x 100 + minor (2.4 gives 204).
constexpr int VersionNumber(int major, int minor) { return major * 100 + minor; }

// The library's application object: its profile (see settings/DialogSettings.h)
// and its version, a constant of the build.
class CCameraControlApp {
 public:
  static CCameraControlApp& Get();
  // "Zylar QX Parvo\Camera Control": the profile name request 303 hands out.
  const char* ProfileName() const;
  zylar::platform::AppProfile& Profile() const;
  int Version() const;
};

// An address inside the library's own code: it tags the library's timers (so
// that all of them go before the library is unloaded) and names the folder
// the library lies in. CCD.so sets the address of one of its exports.
void SetLibraryAddress(const void* address);
const void* LibraryAddress();

// The module-wide values.
HWND MainWindow();
void* MainFrame();
CVCallback* HostCallback();
ICameraSheet* Sheet();
bool WindowExists();

// The host callback's Notify; nothing without a callback.
void NotifyHost(int event, int value);
// A message box through the camera window when there is one, else through
// the message sink with no owner. The box's result.
int ShowLibraryMessage(const std::string& text, const std::string& caption, unsigned style);

// The request function's third argument, read by request code.
struct HostRequestArgument {
  int intValue = 0;
  double doubleValue = 0;
  void* pointer = nullptr;
};
// Which of the three the request code reads: 'd' double, 'p' pointer, 'i'
// int, 0 none.
char HostRequestArgumentKind(int request);
// The request function (see ZylarCCDReq in zylar/CameraPlugIn.h).
int HostRequest(CZylarCCDPlugIn* caller, int request, const HostRequestArgument& argument);

// The role of a plug-in object (main tested first), -1 for none.
int CallerRole(const CZylarCCDPlugIn* caller);

namespace lib {

void InitCCDControl(HWND mainWindow, void* mainFrame, CVCallback* callback);
void ShutdownCCDDLL();
int IsCCDControlVisible();
int ShowCCDControl(int show);
int PreGetCCDImage(int camera, ImageDescriptor* descriptor, char* title);
void GetCCDImage(int cameraAndPlane, float* destination, int destinationWidth, int height);
void CCDSubframeAdjust(CCDRect rect);
int CCDIsActive();
void CCDAbortSequence();
int CCDGetVer();
int FilterDLLMsg(CCDMessage* message);
CVScript* CCDScript();
unsigned short* GetCCDBuffer();
void SetCalValid(bool valid);
bool DoColorSynthesis(int width, int height, float* raw, float* red, float* green, float* blue);
void IgnoreGuider();

}  // namespace lib

}  // namespace zylar::camera
