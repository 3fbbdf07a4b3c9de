/*
 * Keeps the library's process-wide state (host handles, host callback, camera window) and
 * implements the exports through which the main program drives it. InitCCDControl records the
 * host's handles, ShowCCDControl builds the controller and then the window, and ShutdownCCDDLL
 * takes them down again. A frame is fetched in two steps: PreGetCCDImage checks that one is ready
 * and describes it, then GetCCDImage copies one plane of its pixels. Requests from the plug-ins
 * arrive in HostRequest, which finds the caller's role by comparing plug-in pointers. The window
 * reaches the controller through a small adapter held in the same state.
 */
#include "control/Library.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>
#include <string_view>

#include "ascom/DispatchDriver.h"
#include "connect/CameraDetection.h"
#include "control/CameraController.h"
#include "framework/Sinks.h"
#include "framework/Strings.h"
#include "framework/Timers.h"
#include "host/PlugInCamera.h"
#include "platform/FpMask.h"
#include "platform/ModuleLoader.h"
#include "platform/ProcessSeams.h"
#include "platform/Trace.h"
#include "settings/DialogSettings.h"
#include "zylar/VideoDevices.h"

#ifndef ZYLAR_CCD_VERSION_MAJOR
#error "The build gives the library's version (ZYLAR_CCD_VERSION_MAJOR, ZYLAR_CCD_VERSION_MINOR)."
#endif

namespace zylar::camera {

namespace zf = zylar::fw;
namespace zp = zylar::platform;

namespace {

// The greatest finite float, held as a double. It marks a temperature that is not given, as in the
// descriptor of a guider frame.
constexpr double kNoTemperature = 3.4028234663852886e38;
constexpr const char* kSheetFactorySeam = "zylar.camera.sheet-factory";

// Only the address of this object matters, not its value: it lies inside the library, so it can
// identify the library until SetLibraryAddress gives another address.
const char kDefaultLibraryTag = 0;

// Looks the controller up afresh on every call instead of keeping a pointer, because
// ShutdownCCDDLL deletes it. Without a controller the commands do nothing and the questions answer
// false.
class CLibraryForSheet final : public ICameraLibrary {
 public:
  std::unique_ptr<CCameraDetection> NewDetection(ICameraSheet& sheet) override {
    return std::make_unique<CCameraDetection>(sheet);
  }
  void StartExposureRequest(const ExposureRequest& request) override {
    if (CCameraController* c = Controller()) c->StartExposureRequest(request);
  }
  void RunControllerStep() override {
    if (CCameraController* c = Controller()) c->OnControllerTick();
  }
  void AbortSequence() override {
    if (CCameraController* c = Controller()) c->AbortSequence();
  }
  bool IsMainBusy() override { return Controller() != nullptr && Controller()->IsMainBusy(); }
  bool IsGuiderActive() override { return Controller() != nullptr && Controller()->IsGuiderActive(); }
  void NotifyHost(int event, int value) override { zylar::camera::NotifyHost(event, value); }
};

// windowExists and sheet are separate on purpose. While the window is being made, sheet is already
// set but windowExists is still false; during shutdown windowExists falls first. Code that needs a
// finished window must test both.
struct LibraryState {
  const void* address = &kDefaultLibraryTag;
  HWND mainWindow = nullptr;
  void* mainFrame = nullptr;
  // Not owned. Null means there is no one to notify, which NotifyHost accepts.
  CVCallback* callback = nullptr;
  bool windowExists = false;
  std::unique_ptr<ICameraSheet> sheet;
  CLibraryForSheet forSheet;
  CameraSheetFactory builtInFactory;

  // The framework's timer table is made first, so that it is still there
  // when this state goes.
  LibraryState() { zf::ActiveTimerCount(); }
  ~LibraryState() {
    // Unloaded without ShutdownCCDDLL: no timer may call into code that is
    // going away, and nothing may call the main program any more. The window
    // and its cameras are left as they are: their plug-ins may be gone already.
    callback = nullptr;
    zf::KillLibraryTimers(address);
    (void)sheet.release();
  }
};

// Made on first use, so a setter called while other files' static objects are being constructed
// still finds it ready.
LibraryState& State() {
  static LibraryState state;
  return state;
}

// The library's scripting object: two operations do real work, every other
// slot answers a fixed value.
class CCameraScript final : public CVScript {
 public:
  double Reserved00() override { return 0.0; }
  // The text is copied into a member because the window returns it by value; the pointer handed
  // out is good only until the next call. Without a window the text is empty.
  const char* GetLastMessage() override {
    ICameraSheet* sheet = Sheet();
    m_lastMessage = sheet != nullptr ? sheet->LastMessage() : std::string();
    return m_lastMessage.c_str();
  }
  int Reserved02() override { return -1; }
  void Reserved03(int) override {}
  int Reserved04(int, int) override { return 0; }
  char* Reserved05(char* buffer) override { return Emptied(buffer); }
  char* Reserved06(char* buffer) override { return Emptied(buffer); }
  char* Reserved07(char* buffer) override { return Emptied(buffer); }
  int Reserved08(int, int, int, int, int) override { return 0; }
  int Reserved09() override { return 0; }
  float Reserved10() override { return 0.0f; }
  float Reserved11() override { return 0.0f; }
  int Reserved12() override { return 0; }
  void Reserved13() override {}
  void Reserved14(int, int) override {}
  int Reserved15(int, int) override { return 0; }
  void Reserved16() override {}
  // Answers whether there was a window to ask; the window's own result, false without pages, is
  // not passed on.
  int ActivateAllPages() override {
    ICameraSheet* sheet = WindowExists() ? Sheet() : nullptr;
    if (sheet == nullptr) return 0;
    sheet->ActivateAllPages();
    return 1;
  }
  int Reserved18() override { return 200; }
  void Reserved19(int, int, int, int) override {}
  int Reserved20(int, int, int, int, int, int, int, int, int, int, int) override { return 3; }
  int Reserved21(int, int, int) override { return 0; }
  void Reserved22(int, int) override {}
  int* Reserved23(int* value) override {
    if (value != nullptr) *value = 0;
    return value;
  }
  void Reserved24(int, int, int, int, int, int, int, int, int, int) override {}
  short Reserved25() override { return 0; }
  double Reserved26() override { return kNoTemperature; }
  int Reserved27() override { return 0; }
  int Reserved28() override { return 0; }
  void Reserved29() override {}
  int Reserved30() override { return 0; }
  int Reserved31() override { return 1; }
  int Reserved32(int, int, int, int, int) override { return 0; }
  void Reserved33(int, int, int) override {}
  int Reserved34(int, int) override { return 0; }
  int Reserved35() override { return 0; }
  void Reserved36(int) override {}
  int Reserved37() override { return 0; }
  double Reserved38() override { return kNoTemperature; }
  void Reserved39(int, int) override {}
  // Each pointer is tested by itself, so a caller may pass null for the values it does not want.
  void Reserved40(short* a, short* b, short* c, short* d, short* e, short* f) override {
    for (short* p : {a, b, c, d, e, f}) {
      if (p != nullptr) *p = 0;
    }
  }
  int Reserved41() override { return 0; }
  int Reserved42(int, int) override { return 0; }
  int Reserved43(int, int) override { return 0; }
  int Reserved44(int, int, int) override { return 0; }
  int Reserved45(int, int, int) override { return 0; }
  void Reserved46(int) override {}
  int Reserved47(int) override { return -1; }

 private:
  // Writes just the terminator and returns the same pointer, null included, so a one-character
  // buffer is enough.
  static char* Emptied(char* buffer) {
    if (buffer != nullptr) buffer[0] = '\0';
    return buffer;
  }
  std::string m_lastMessage;
};

CCameraScript& Script() {
  static CCameraScript script;
  return script;
}

// Any role but kMainRole gives the guider camera, so a caller holding -1 from CallerRole must rule
// it out first. Both roles may give the same object, as CreateCameraSheet lets the main camera
// guide when there is no other.
CPlugInCamera* RoleWrapper(int role) {
  CCameraController* c = Controller();
  if (c == nullptr) return nullptr;
  return role == kMainRole ? c->MainCamera() : c->GuiderCamera();
}

// Request 3 for a caller of role (-1 none).
int Busy(int role) {
  CCameraController* c = Controller();
  if (c == nullptr) return 0;
  ICameraSheet* sheet = Sheet();
  // A main camera's caller is told of the main side only, a guider's caller of the guider side
  // only, and a caller without a role of either. A running series counts as busy even between two
  // of its exposures, when the controller itself may be idle.
  if (role != kGuiderRole && (c->IsMainBusy() || (sheet != nullptr && sheet->IsSeriesRunning()))) return 1;
  if (role == kMainRole) return 0;
  return c->IsGuiderActive() ? 1 : 0;
}

void CreateCameraSheet(void* mainFrame) {
  LibraryState& s = State();
  const CameraSheetFactory* factory = CurrentCameraSheetFactory();
  // The factory set for the process goes before the built-in one; the built-in one is used when
  // the first is missing or empty.
  if (factory == nullptr || !*factory) factory = &s.builtInFactory;
  if (!*factory) return;
  std::unique_ptr<ICameraSheet> sheet = (*factory)(s.forSheet, mainFrame);
  if (!sheet) return;
  CCameraController* c = Controller();
  // Tested only after the factory has returned, so a camera connected while the window was being
  // made counts. On this way out s.sheet stays null, and the next ShowCCDControl tries again.
  if (c == nullptr || c->MainCamera() == nullptr) return;  // no camera: the sheet goes, with its pages
  // Stored before CreateAndShow, so that code running during the creation already reaches the
  // window through Sheet().
  s.sheet = std::move(sheet);
  s.sheet->CreateAndShow();
  // With a Guide page but no separate guider, the main camera takes both roles. Code that handles
  // the two cameras in turn must therefore compare them first, as FilterDLLMsg does.
  if (s.sheet->HasGuidePage() && c->GuiderCamera() == nullptr) c->SetGuiderCamera(c->MainCamera());
  s.sheet->RefreshCameraInfo(kMainRole);
  // Switched on last, so that no tick runs before the window is shown and the cameras have their
  // roles.
  SetControllerTickEnabled(true);
}

// The title into the caller's buffer of kCCDTitleSize characters. A title
// that does not fit is cut at a character boundary and never used as a path:
// a cut path would name another file.
void WriteTitle(std::string title, char* buffer, ImageDescriptor* d) {
  // One place of the buffer is kept for the terminator.
  const std::size_t most = zylar::kCCDTitleSize - 1;
  if (title.size() > most) {
    // In UTF-8 every byte of a character after its first has the top bits 10. The loop steps back
    // while the first byte to be dropped is such a byte, so no character is split. If most is 259
    // and a two-byte character lies at bytes 258 and 259, cut goes from 259 to 258 and the whole
    // character is dropped.
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
    title.resize(cut);
    if (d->autoSave != 0) {
      zp::Trace("Warning: the image's file path is longer than 259 characters; the image is not saved.");
      d->autoSave = 0;
      d->overwrite = 0;
    }
  }
  std::memcpy(buffer, title.c_str(), title.size() + 1);
}

// The field is cleared first and at most its size less one is copied, so it is always terminated
// and keeps nothing from an earlier frame.
void CopyImageType(ImageDescriptor* d, std::string_view type) {
  std::memset(d->imageType, 0, sizeof d->imageType);
  std::memcpy(d->imageType, type.data(), std::min(type.size(), sizeof d->imageType - 1));
}

}  // namespace

// ---------------------------------------------------------------------------

CCameraControlApp& CCameraControlApp::Get() {
  static CCameraControlApp app;
  return app;
}

const char* CCameraControlApp::ProfileName() const { return kCameraProfileName; }

zp::AppProfile& CCameraControlApp::Profile() const { return CameraProfile(); }

int CCameraControlApp::Version() const { return VersionNumber(ZYLAR_CCD_VERSION_MAJOR, ZYLAR_CCD_VERSION_MINOR); }

// The address decides which folder InitCCDControl takes for the plug-ins and which timers are
// killed at unload, so it has to be set before InitCCDControl. Null brings back the default tag.
void SetLibraryAddress(const void* address) { State().address = address != nullptr ? address : &kDefaultLibraryTag; }

const void* LibraryAddress() { return State().address; }

HWND MainWindow() { return State().mainWindow; }
void* MainFrame() { return State().mainFrame; }
CVCallback* HostCallback() { return State().callback; }
ICameraSheet* Sheet() { return State().sheet.get(); }
bool WindowExists() { return State().windowExists; }

void NotifyHost(int event, int value) {
  if (CVCallback* callback = State().callback) callback->Notify(event, value);
}

// Goes through the window where there is one, so that its message box setting is respected;
// without a window the box is shown directly.
int ShowLibraryMessage(const std::string& text, const std::string& caption, unsigned style) {
  if (ICameraSheet* sheet = Sheet()) return sheet->ShowMessage(text, caption, style);
  return zf::ShowMessageBox(text, caption, static_cast<int>(style));
}

void SetBuiltInCameraSheetFactory(CameraSheetFactory factory) { State().builtInFactory = std::move(factory); }

// The pointer is released, not deleted, because the window's owner destroys it and a second delete
// would follow otherwise. A sheet other than the current one is ignored. The controller stays, so
// ShutdownCCDDLL still has it to delete, and a later ShowCCDControl can make a new window.
void ForgetCameraSheet(ICameraSheet* sheet) {
  LibraryState& s = State();
  if (sheet == nullptr || s.sheet.get() != sheet) return;
  (void)s.sheet.release();
  s.windowExists = false;
  SetControllerTickEnabled(false);
}

// The seam holds a pointer to the function object, not a copy, so the object is static and is
// replaced in place. An empty factory registers null, which CreateCameraSheet takes as no process
// factory.
void SetCameraSheetFactory(CameraSheetFactory factory) {
  static CameraSheetFactory s_factory;
  s_factory = std::move(factory);
  zp::SetProcessSeam(kSheetFactorySeam, s_factory ? &s_factory : nullptr);
}

const CameraSheetFactory* CurrentCameraSheetFactory() {
  return static_cast<const CameraSheetFactory*>(zp::ProcessSeam(kSheetFactorySeam));
}

// A subframe that does not fit is dropped for the full frame, never clipped. A 1000 x 701 camera
// at binning 2 gives 500 x 350, the odd row being lost in the division. A 100 x 50 subframe at
// (400, 300) just fits, since 400 + 100 = 500 and 300 + 50 = 350; at x = 401 the full frame is
// taken.
ExposureFrame ComputeExposureFrame(int mainWidth, int mainHeight, int binning, bool subframeActive, int subX,
                                   int subY, int subWidth, int subHeight, bool calibrate) {
  ExposureFrame f;
  const int b = binning < 1 ? 1 : binning;
  const long long fullWidth = mainWidth / b;
  const long long fullHeight = mainHeight / b;
  f.width = static_cast<int>(fullWidth);
  f.height = static_cast<int>(fullHeight);
  if (subframeActive) {
    // The sums are made in 64 bits, as a large position plus a large size could overflow an int
    // and seem to fit.
    const bool inside = subX >= 0 && subY >= 0 && subWidth > 0 && subHeight > 0 &&
                        static_cast<long long>(subX) + subWidth <= fullWidth &&
                        static_cast<long long>(subY) + subHeight <= fullHeight;
    if (inside) {
      f.x = subX;
      f.y = subY;
      f.width = subWidth;
      f.height = subHeight;
    }
  }
  f.binX = f.binY = b;
  f.calibrate = calibrate;
  return f;
}

// The main camera is compared first, so a plug-in that serves both roles counts as the main
// camera. The answer -1 also covers a missing controller, so a role of 0 or more proves that the
// controller and that role's camera exist.
int CallerRole(const CZylarCCDPlugIn* caller) {
  CCameraController* c = Controller();
  if (c == nullptr || caller == nullptr) return -1;
  if (c->MainCamera() != nullptr && c->MainCamera()->PlugIn() == caller) return kMainRole;
  if (c->GuiderCamera() != nullptr && c->GuiderCamera()->PlugIn() == caller) return kGuiderRole;
  return -1;
}

// Names the member of HostRequestArgument that a request uses: d for the double, p for the
// pointer, i for the int, 0 for none. It has to agree with what HostRequest reads for the same
// request.
char HostRequestArgumentKind(int request) {
  switch (request) {
    case CCDREQ_SET_MIN_EXPOSURE:
      return 'd';
    case CCDREQ_GET_WINDOW:
    case CCDREQ_GET_PROFILE_NAME:
      return 'p';
    case CCDREQ_SETTINGS_CHANGED:
    case CCDREQ_POST_ERROR:
    case CCDREQ_UI_HOOK_103:
    case CCDREQ_UI_HOOK_104:
    case CCDREQ_UI_HOOK_105:
      return 'i';
    default:
      return 0;
  }
}

int HostRequest(CZylarCCDPlugIn* caller, int request, const HostRequestArgument& argument) {
  CCameraController* c = Controller();
  // Null while the window is being made or closed, so a plug-in calling back at such a time is
  // answered as if there were no window.
  ICameraSheet* sheet = WindowExists() ? Sheet() : nullptr;
  const int role = CallerRole(caller);
  switch (request) {
    case CCDREQ_IS_MAIN_CAMERA:
      return role == kMainRole ? 1 : 0;
    case CCDREQ_IS_GUIDER_CAMERA:
      return role == kGuiderRole ? 1 : 0;
    case CCDREQ_IS_BUSY:
      return Busy(role);
    case CCDREQ_REFRESH_CAMERA_INFO:
      // Refused while the caller's camera is busy, so the camera information does not change under
      // a running exposure or series.
      if (sheet == nullptr || role < 0 || !sheet->IsCameraConnected() || Busy(role) != 0) return 0;
      sheet->RefreshCameraInfo(role);
      sheet->ReactivateActivePage();
      return 1;
    case CCDREQ_HOST_PRESENT:
      return 1;
    case CCDREQ_STOP_CORRECTION:
      if (c != nullptr) {
        c->MoveTelescope(0, 0, 0);
        c->IgnoreGuideFrame();
      }
      return 0;
    case CCDREQ_IS_GUIDER_TRACKING: {
      CPlugInCamera* guider = RoleWrapper(kGuiderRole);
      // c needs no test of its own here: without a controller RoleWrapper has already given null.
      return guider != nullptr && guider->PlugIn() != nullptr && c->IsGuiderTracking() ? 1 : 0;
    }
    case CCDREQ_START_GUIDER_EXPOSURES:
      return c != nullptr && c->StartGuiderExposures() ? 1 : 0;
    case CCDREQ_IS_SAME_CAMERA:
      return c != nullptr && c->MainCamera() != nullptr && c->MainCamera() == c->GuiderCamera() ? 1 : 0;
    case CCDREQ_START_VIDEO_EXPOSURE:
      // The main role proves that c is not null. The type can be changed only while the exposure
      // is starting.
      if (role != kMainRole || !c->IsStarting()) return 0;
      c->SetExposureType(kExposureVideo);
      return 1;
    case CCDREQ_SETTINGS_CHANGED:
      // Both accepted values lead to the same refresh, and the answer is 0 whether or not anything
      // was refreshed.
      if (argument.intValue != 0 && argument.intValue != 1) return 0;
      if (sheet == nullptr || !sheet->IsCameraConnected()) return 0;
      if (role == kMainRole && !c->IsMainBusy() && !sheet->IsSeriesRunning()) {
        sheet->RefreshCameraInfo(kMainRole);
        sheet->ResetGuideFrame();
      } else if (role == kGuiderRole && !c->IsGuiderActive()) {
        sheet->RefreshCameraInfo(kGuiderRole);
        sheet->ResetGuideFrame();
      }
      return 0;
    case CCDREQ_POST_ERROR:
      if (c != nullptr) c->PostPlugInError(argument.intValue);
      return 0;
    case CCDREQ_UI_HOOK_103:
    case CCDREQ_UI_HOOK_104:
    case CCDREQ_UI_HOOK_105:
      return role == kMainRole && (argument.intValue == 0 || argument.intValue == 1) ? 1 : 0;
    case CCDREQ_SET_MIN_EXPOSURE: {
      if (role < 0) return 0;
      // Only a finite time above 0 that a float can hold is a minimum; anything
      // else leaves the camera without one.
      const double v = argument.doubleValue;
      // The upper bound comes before the conversion because a double beyond the float range has no
      // defined float value: 1e39 gives 0, while 0.25 stays 0.25.
      const float seconds = std::isfinite(v) && v > 0 && v <= FLT_MAX ? static_cast<float>(v) : 0.0f;
      // The role was checked above, so the wrapper exists.
      RoleWrapper(role)->SetMinimumExposure(seconds);
      return 1;
    }
    case CCDREQ_GET_WINDOW:
      if (argument.pointer == nullptr || sheet == nullptr) return 0;
      *static_cast<HWND*>(argument.pointer) = sheet->WindowHandle();
      return 1;
    case CCDREQ_GET_PROFILE_NAME: {
      if (argument.pointer == nullptr) return 0;
      const std::size_t length = std::strlen(kCameraProfileName);
      // The length must be below the buffer size, not equal to it, because the terminator is
      // copied too. The answer leaves the terminator out: a name of 6 characters copies 7 bytes
      // and answers 6.
      if (length < 1 || length >= static_cast<std::size_t>(zylar::kProfileNameBufferSize)) return 0;
      std::memcpy(argument.pointer, kCameraProfileName, length + 1);
      return static_cast<int>(length);
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------
// The exports.

namespace lib {

void InitCCDControl(HWND mainWindow, void* mainFrame, CVCallback* callback) {
  // The floating-point state belongs to the calling thread, which is the main program's. With
  // exceptions unmasked there, an overflow or a division by zero in the library would trap instead
  // of giving an infinity.
  zp::MaskFloatingPointExceptions();
  LibraryState& s = State();
  s.mainWindow = mainWindow;
  s.mainFrame = mainFrame;
  s.callback = callback;
  // The plug-ins lie beside the library itself, never on a search path.
  SetLibraryFolder(zp::ModuleFolderOf(s.address));
  ::tzset();
  // The telescope link's transfer library, once per process.
  InitAlpacaClient();
}

void ShutdownCCDDLL() {
  zp::MaskFloatingPointExceptions();
  LibraryState& s = State();
  // Makes a repeated call harmless. The controller is tested as well, because it can exist without
  // a window when ShowCCDControl found no camera.
  if (!s.windowExists && Controller() == nullptr) return;
  s.windowExists = false;
  // Stopped before anything is destroyed, so no tick meets a window or controller that is half
  // gone.
  StopControllerTimer();
  if (s.sheet) {
    // The window goes before the controller, which it may still call while it closes the cameras.
    // The callback is cleared last, so events raised during the closing still reach the main
    // program.
    s.sheet->Destroy();
    s.sheet.reset();
  }
  DeleteCameraController();
  s.callback = nullptr;
}

int IsCCDControlVisible() {
  zp::MaskFloatingPointExceptions();
  return WindowExists() && Sheet() != nullptr && Sheet()->IsVisible() ? 1 : 0;
}

int ShowCCDControl(int show) {
  zp::MaskFloatingPointExceptions();
  LibraryState& s = State();
  // The window is made on the first call even when show is 0, and is then hidden. After a failed
  // attempt windowExists stays false, so each further call tries again. The answer tells whether
  // the window exists, not whether it is visible.
  if (!s.windowExists) {
    CreateCameraController();
    CreateCameraSheet(s.mainFrame);
    s.windowExists = s.sheet != nullptr;
  }
  if (s.windowExists) s.sheet->Show(show != 0);
  return s.windowExists ? 1 : 0;
}

int PreGetCCDImage(int camera, ImageDescriptor* d, char* title) {
  zp::MaskFloatingPointExceptions();
  CCameraController* c = Controller();
  const int role = camera == 0 ? kMainRole : kGuiderRole;
  CPlugInCamera* wrapper = RoleWrapper(role);
  if (!WindowExists() || c == nullptr || wrapper == nullptr || d == nullptr || title == nullptr) return 0;
  d->secondaryBuffer = nullptr;
  d->seriesActive = 0;
  d->keepGuideLines = 0;
  // Asked only after the arguments, the window and the camera have been checked, so a call that
  // could not be answered does not take the frame.
  if (!c->TakeImageReady(role == kGuiderRole)) return 0;

  // The guider role reads chip 1, and the size and gain below belong to the selected chip. Chip 0
  // is selected again afterwards because one wrapper may serve both roles.
  wrapper->SelectChip(role == kGuiderRole ? 1 : 0);
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  wrapper->GetSubframe(&x, &y, &w, &h);
  d->subframeX = x;
  d->subframeY = y;
  d->width = w;
  d->height = h;
  d->electronsPerAdu = wrapper->GetElectronsPerADU();
  wrapper->SelectChip(0);
  // Static, because the descriptor keeps the pointer after this function returns.
  static const char kNoFilter[] = "";
  d->filterName = kNoFilter;
  d->planeKind = zylar::kPlaneMono;
  d->requestOptionA = d->requestOptionB = d->requestOptionC = 0;
  // The window is asked only while the wrapper has no name. The result is stored there first,
  // since the descriptor takes a pointer to the characters and the local string ends with this
  // block.
  if (wrapper->CameraName().empty()) {
    std::string name = Sheet() != nullptr ? Sheet()->GetMainCameraName() : std::string();
    if (name == "Kinevo" || name == zylar::kVideoCameraDeviceName) name = zylar::kSolarSystemImagerName;
    wrapper->SetCameraName(name);
  }
  d->cameraName = wrapper->CameraName().c_str();
  d->reservedFlag = 0;

  std::string text;
  // Stays as it is for a guider frame, which is therefore labelled LIGHT.
  int type = kExposureLight;
  if (role == kGuiderRole) {
    d->calibrate = d->autoSave = d->overwrite = 0;
    d->autoDarkSubtracted = 0;
    d->rawColor = 0;
    wrapper->GetPixelSize(&d->pixelWidth, &d->pixelHeight, true);
    d->setTemperature = d->ccdTemperature = kNoTemperature;
    d->binX = d->binY = c->GuiderBinning();
    c->GetGuiderImageInfo(&d->startTime, &d->exposureSeconds, &text);
    d->trackingSeconds = 0;
    d->startMilliseconds = -1;
    d->darkSeconds = 0;
    d->requestOptionD = 0;
    d->keepGuideLines = c->IsGuiderCalibrating() ? 1 : 0;
  } else {
    d->calibrate = c->IsCalibrateFrame() ? 1 : 0;
    d->autoDarkSubtracted = 0;
    MainImageInfo info;
    c->GetMainImageInfo(&info);
    d->startTime = info.startTime;
    d->startMilliseconds = info.startMilliseconds;
    d->exposureSeconds = info.exposureSeconds;
    d->darkSeconds = info.darkSeconds;
    d->pixelWidth = info.pixelWidth;
    d->pixelHeight = info.pixelHeight;
    d->setTemperature = info.setTemperature;
    d->ccdTemperature = info.ccdTemperature;
    text = info.title;
    d->autoSave = info.autoSave ? 1 : 0;
    d->overwrite = info.overwrite ? 1 : 0;
    d->rawColor = info.rawColor ? 1 : 0;
    d->reservedFlag = info.reservedFlag;
    d->requestOptionA = info.optionA;
    d->requestOptionB = info.optionB;
    d->requestOptionC = info.optionC;
    d->requestOptionD = info.optionD;
    d->binX = c->BinX();
    d->binY = c->BinY();
    if ((wrapper->Capabilities() & PLUGCAP_COLOR_PLANES) != 0) d->planeKind = zylar::kPlaneColour;
    d->trackingSeconds = c->TrackingSeconds();
    d->seriesActive = Sheet() != nullptr && Sheet()->IsSeriesRunning() ? 1 : 0;
    type = c->ExposureType();
  }
  // Turns the dark time into the sum of both times: 10 s of dark and a 30 s exposure give 40. Zero
  // stays zero, so a frame without dark time can still be told apart.
  if (d->darkSeconds != 0) d->darkSeconds += d->exposureSeconds;
  switch (type) {
    case kExposureLight:
      CopyImageType(d, "LIGHT");
      break;
    case kExposureAutoDark:
    case kExposureDark:
    case kExposureAutoDark2:
      CopyImageType(d, "DARK");
      break;
    case kExposureBias:
      CopyImageType(d, "BIAS");
      break;
    case kExposureFlat:
      CopyImageType(d, "FLAT");
      break;
    case kExposureTricolour:
      CopyImageType(d, "COLOR");
      // Replaces the mono or colour kind set above, as each frame of a tricolour exposure holds a
      // single colour.
      d->planeKind = c->TricolourPhase();
      break;
    default:
      CopyImageType(d, "");
      break;
  }
  // Has to come after the save fields are filled, because it clears autoSave and overwrite when
  // the title is too long.
  WriteTitle(std::move(text), title, d);
  return 1;
}

void GetCCDImage(int cameraAndPlane, float* destination, int destinationWidth, int height) {
  zp::MaskFloatingPointExceptions();
  if (!WindowExists() || Controller() == nullptr || destination == nullptr) return;
  // Bits 4 and 5 hold the plane, and any other bit set means the guider: 0x20 is plane 2 of the
  // main camera, 0x11 is plane 1 of the guider.
  const int role = (cameraAndPlane & ~0x30) != 0 ? kGuiderRole : kMainRole;
  const int plane = (cameraAndPlane >> 4) & 3;
  CPlugInCamera* wrapper = RoleWrapper(role);
  if (wrapper == nullptr) return;
  wrapper->SelectChip(role == kGuiderRole ? 1 : 0);
  std::int32_t w = 0, h = 0;
  // The size and the buffer are both fetched while the chip is selected, so that they belong to
  // the same frame.
  const bool sized = wrapper->GetCheckedSubframe(&w, &h);
  std::int32_t step = 1;
  const std::uint16_t* source = sized ? wrapper->GetBuffer(plane, &step) : nullptr;
  wrapper->SelectChip(0);
  // A frame that does not fit the destination is refused whole.
  if (source == nullptr || w > destinationWidth || h > height) return;
  // Destination rows lie destinationWidth apart, source rows w * step. With w = 100, step = 3 and
  // destinationWidth = 128, row 2, column 5 is read from index 615 and written to index 261.
  // Destination values to the right of and below the frame are left untouched.
  const std::size_t rowStride = static_cast<std::size_t>(destinationWidth);
  const std::size_t s = static_cast<std::size_t>(step);
  for (std::size_t row = 0; row < static_cast<std::size_t>(h); ++row) {
    float* out = destination + row * rowStride;
    const std::uint16_t* in = source + row * static_cast<std::size_t>(w) * s;
    for (std::size_t col = 0; col < static_cast<std::size_t>(w); ++col) out[col] = static_cast<float>(in[col * s]);
  }
}

void CCDSubframeAdjust(CCDRect rect) {
  zp::MaskFloatingPointExceptions();
  if (WindowExists() && Sheet() != nullptr) Sheet()->SetSubframeFromView(rect);
}

int CCDIsActive() {
  zp::MaskFloatingPointExceptions();
  // Both are needed: the window must report a connection and the controller must hold a main
  // camera.
  return WindowExists() && Sheet() != nullptr && Sheet()->IsCameraConnected() && RoleWrapper(kMainRole) != nullptr
             ? 1
             : 0;
}

void CCDAbortSequence() {
  zp::MaskFloatingPointExceptions();
  if (!WindowExists() || Controller() == nullptr) return;
  Controller()->AbortSequence();
  // The run ends with it: otherwise the page's next idle report would start
  // the next image of a series whose frame was just lost.
  if (ICameraSheet* sheet = Sheet()) sheet->EndRun();
}

int CCDGetVer() {
  zp::MaskFloatingPointExceptions();
  return CCameraControlApp::Get().Version();
}

int FilterDLLMsg(CCDMessage* message) {
  zp::MaskFloatingPointExceptions();
  ICameraSheet* sheet = WindowExists() ? Sheet() : nullptr;
  if (sheet == nullptr || message == nullptr) return 0;
  // A standard exception is traced here instead of passing into the main program's message loop.
  try {
    return sheet->PreTranslateMessage(message);
  } catch (const std::exception& e) {
    zp::Trace(std::string("Warning: the camera window's message translation failed: ") + e.what());
  }
  CPlugInCamera* main = RoleWrapper(kMainRole);
  CPlugInCamera* guider = RoleWrapper(kGuiderRole);
  if (main != nullptr && main->FilterMessage(message) != 0) return 1;
  // The comparison keeps a camera that has both roles from being offered the same message twice.
  if (guider != nullptr && guider != main && guider->FilterMessage(message) != 0) return 1;
  return 0;
}

CVScript* CCDScript() {
  zp::MaskFloatingPointExceptions();
  // The object is static and belongs to the library, so the caller must not delete it.
  return &Script();
}

unsigned short* GetCCDBuffer() {
  zp::MaskFloatingPointExceptions();
  CPlugInCamera* main = RoleWrapper(kMainRole);
  // Gives plane 0 and passes no place for the step, so the caller does not learn the spacing of
  // the pixels. Null without a main camera.
  return main != nullptr ? main->GetBuffer(0, nullptr) : nullptr;
}

// The argument is ignored and nothing is stored.
void SetCalValid(bool) { zp::MaskFloatingPointExceptions(); }

bool DoColorSynthesis(int width, int height, float* raw, float* red, float* green, float* blue) {
  zp::MaskFloatingPointExceptions();
  CPlugInCamera* main = RoleWrapper(kMainRole);
  // Without a main camera the answer is false and the three output planes are not written.
  return main != nullptr && main->DoColorSynthesis(width, height, raw, red, green, blue);
}

void IgnoreGuider() {
  // Depends on the controller alone, not on the window; without a controller it does nothing.
  if (CCameraController* c = Controller()) c->IgnoreGuideFrame();
}

}  // namespace lib

}  // namespace zylar::camera
