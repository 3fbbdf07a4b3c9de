#pragma once

// The camera plug-in contract: what the camera control library (the host)
// and every camera plug-in library agree on. Plain C++ for 64-bit Linux; the
// host and the plug-ins are built apart, so nothing here may change its
// layout: the operation slots keep their order, the records their bytes.
//
// Library protocol. A plug-in library is the file "CCDPlug<name>.so" in the
// folder of the camera library, loaded by that path only. It exports, as
// plain C names, NewPlugIn and DeletePlugIn, and in the long form Check;
// nothing else of it is visible. The host makes one object per camera role
// with NewPlugIn, drives it only through the operations below, always from its
// user-interface thread, and ends it with the same library's DeletePlugIn
// before it unloads the library.
//
// Two forms, told apart only by the export Check:
// - long form (Check exported): every operation, slots 0 to 43;
// - short form (no Check): the host calls slots 0 to 19 only, never 20 to 43,
//   and counts the plug-in's capabilities as 0.
//
// Error codes: an operation that returns an int error returns 0 for success
// and a nonzero code of the plug-in's own otherwise (small negative numbers).

#include <cstddef>
#include <cstdint>

#include "zylar/WindowTypes.h"

// The one export macro of the contract: a plain C name, visible outside the
// library (everything else is hidden by the build).
#define ZYLAR_CCD_EXPORT extern "C" __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Records that cross the boundary, byte for byte alike in host and plug-ins
// (integers little-endian, texts zero-terminated inside their fields).

// One choice of an option group: its text and the value Open receives.
struct CameraOption {
  char text[16];
  std::int32_t value;
};

// One group of options shown in the camera's open parameters.
struct CameraParameterGroup {
  char caption[24];
  std::int32_t optionCount;  // 0 to 16
  CameraOption options[16];
};

// What a plug-in tells of its camera model (GetDescriptor).
struct CameraDescriptor {
  char name[15];            // shown in camera lists
  char secondName[15];      // not used by the host
  char versionText[256];    // not read by the host
  std::int16_t connectionKind;  // zylar::kCameraConnection*
  std::int32_t groupCount;      // option groups used, 0 to 5
  CameraParameterGroup groups[5];
  std::uint8_t reserved[1052];  // zero
};

// The record form of GetCameraInfo.
struct CameraInfo {
  std::int32_t formMarker;      // not read by the host
  std::int32_t width;           // full sensor, unbinned pixels
  std::int32_t height;
  std::int32_t maxBinX;         // largest binning
  std::int32_t maxBinY;
  std::int16_t reserved20;      // copied, never read by the host
  std::int16_t hasShutter;      // zero: the user is asked to cover the camera
  std::int16_t reserved24;      // copied, never read by the host
  std::int16_t reserved26;      // copied, never read by the host
  std::int16_t hasGuideRelays;  // nonzero: PulseGuide may be used
  std::int16_t exposureInMilliseconds;  // nonzero: StartExposure durations in ms, else 1/100 s
  std::uint8_t reserved32[8];
};

// The guider exposure a guider plug-in asks for (GetGuideExposureSettings).
struct GuideExposureSettings {
  std::uint8_t reserved0[4];
  std::int32_t binning;
  std::uint8_t reserved8[20];
  std::int32_t startTime;      // seconds since 1970-01-01 00:00:00 UTC
  double exposureSeconds;
};

static_assert(sizeof(CameraOption) == 20);
static_assert(offsetof(CameraOption, value) == 16);
static_assert(sizeof(CameraParameterGroup) == 348);
static_assert(offsetof(CameraParameterGroup, optionCount) == 24);
static_assert(offsetof(CameraParameterGroup, options) == 28);
static_assert(sizeof(CameraDescriptor) == 3084);
static_assert(offsetof(CameraDescriptor, secondName) == 15);
static_assert(offsetof(CameraDescriptor, versionText) == 30);
static_assert(offsetof(CameraDescriptor, connectionKind) == 286);
static_assert(offsetof(CameraDescriptor, groupCount) == 288);
static_assert(offsetof(CameraDescriptor, groups) == 292);
static_assert(offsetof(CameraDescriptor, reserved) == 2032);
static_assert(sizeof(CameraInfo) == 40);
static_assert(offsetof(CameraInfo, width) == 4);
static_assert(offsetof(CameraInfo, height) == 8);
static_assert(offsetof(CameraInfo, maxBinX) == 12);
static_assert(offsetof(CameraInfo, maxBinY) == 16);
static_assert(offsetof(CameraInfo, reserved20) == 20);
static_assert(offsetof(CameraInfo, hasShutter) == 22);
static_assert(offsetof(CameraInfo, reserved24) == 24);
static_assert(offsetof(CameraInfo, reserved26) == 26);
static_assert(offsetof(CameraInfo, hasGuideRelays) == 28);
static_assert(offsetof(CameraInfo, exposureInMilliseconds) == 30);
static_assert(offsetof(CameraInfo, reserved32) == 32);
static_assert(sizeof(GuideExposureSettings) == 40);
static_assert(offsetof(GuideExposureSettings, binning) == 4);
static_assert(offsetof(GuideExposureSettings, startTime) == 28);
static_assert(offsetof(GuideExposureSettings, exposureSeconds) == 32);

// ---------------------------------------------------------------------------
// Capability bits (GetCapabilities, long form only). The host tests no others.
inline constexpr std::int32_t PLUGCAP_SETUP_DIALOG = 0x8;
inline constexpr std::int32_t PLUGCAP_COLOR_SENSOR = 0x100;
inline constexpr std::int32_t PLUGCAP_MESSAGE_FILTER = 0x400;
inline constexpr std::int32_t PLUGCAP_ELECTRONS_PER_ADU = 0x800;
inline constexpr std::int32_t PLUGCAP_CAMERA_NAME = 0x1000;
inline constexpr std::int32_t PLUGCAP_COLOR_PLANES = 0x8000;
inline constexpr std::int32_t PLUGCAP_DEVICE_CHANGE = 0x10000;
inline constexpr std::int32_t PLUGCAP_GUIDER_FRAME_DONE = 0x80000;
inline constexpr std::int32_t PLUGCAP_FAST_FOCUS = 0x200000;

// Camera states (first output of GetStatus).
inline constexpr std::int32_t CAMSTATE_ERROR = 0;
inline constexpr std::int32_t CAMSTATE_WAITING_FILTER = 1;
inline constexpr std::int32_t CAMSTATE_FLUSHING = 2;
inline constexpr std::int32_t CAMSTATE_WAITING_TRIGGER = 3;
inline constexpr std::int32_t CAMSTATE_DOWNLOADING = 4;
inline constexpr std::int32_t CAMSTATE_READING = 5;
inline constexpr std::int32_t CAMSTATE_EXPOSING = 6;
inline constexpr std::int32_t CAMSTATE_IDLE = 7;  // after a start: complete, ReadOut may follow

// Request codes of the host's request function ZylarCCDReq, with the type of
// the parameter each one reads.
inline constexpr int CCDREQ_IS_MAIN_CAMERA = 1;            // none
inline constexpr int CCDREQ_IS_GUIDER_CAMERA = 2;          // none
inline constexpr int CCDREQ_IS_BUSY = 3;                   // none
inline constexpr int CCDREQ_REFRESH_CAMERA_INFO = 4;       // none
inline constexpr int CCDREQ_HOST_PRESENT = 5;              // none
inline constexpr int CCDREQ_STOP_CORRECTION = 7;           // none
inline constexpr int CCDREQ_IS_GUIDER_TRACKING = 8;        // none
inline constexpr int CCDREQ_START_GUIDER_EXPOSURES = 12;   // none
inline constexpr int CCDREQ_IS_SAME_CAMERA = 13;           // none
inline constexpr int CCDREQ_START_VIDEO_EXPOSURE = 14;     // none
inline constexpr int CCDREQ_SETTINGS_CHANGED = 100;        // int 0 or 1
inline constexpr int CCDREQ_POST_ERROR = 101;              // int text id, or 0
inline constexpr int CCDREQ_UI_HOOK_103 = 103;             // int 0 or 1
inline constexpr int CCDREQ_UI_HOOK_104 = 104;             // int 0 or 1
inline constexpr int CCDREQ_UI_HOOK_105 = 105;             // int 0 or 1
inline constexpr int CCDREQ_SET_MIN_EXPOSURE = 201;        // double seconds
inline constexpr int CCDREQ_GET_WINDOW = 300;              // HWND*
inline constexpr int CCDREQ_GET_PROFILE_NAME = 303;        // char* of 128 bytes

namespace zylar {

// CameraDescriptor::connectionKind.
inline constexpr std::int16_t kCameraConnectionNone = 0;
inline constexpr std::int16_t kCameraConnectionInitFile = 1;   // an initialisation-file path
inline constexpr std::int16_t kCameraConnectionIpAddress = 2;  // an IP address

inline constexpr int kCameraGroupCountMax = 5;
inline constexpr int kCameraOptionCountMax = 16;
// Option group k is reported to OnSetupOptionChange as control id 2400 + k.
inline constexpr int kCameraOptionControlIdFirst = 2400;
// The buffer the host hands to GetCameraName, terminator included.
inline constexpr int kCameraNameBufferSize = 69;
// The buffer of request 303, terminator included.
inline constexpr int kProfileNameBufferSize = 128;
// The only CameraCommand the host sends (for PLUGCAP_GUIDER_FRAME_DONE).
inline constexpr std::int32_t kCameraCommandGuiderFrameDone = 5;

// SelectPlane planes.
inline constexpr std::int32_t kPlaneRed = 1;
inline constexpr std::int32_t kPlaneGreen = 2;
inline constexpr std::int32_t kPlaneBlue = 3;

// Status kinds: what the host makes of a camera state (and of no camera).
inline constexpr int kStatusNoCamera = 0;          // the role holds no plug-in object
inline constexpr int kStatusNotAvailable = 1;      // CAMSTATE_ERROR and unknown states
inline constexpr int kStatusIdle = 2;              // CAMSTATE_IDLE
inline constexpr int kStatusExposing = 3;          // CAMSTATE_EXPOSING
inline constexpr int kStatusReading = 4;           // CAMSTATE_READING
inline constexpr int kStatusDownloading = 5;       // CAMSTATE_DOWNLOADING
inline constexpr int kStatusFlushing = 6;          // CAMSTATE_FLUSHING
inline constexpr int kStatusWaitingTrigger = 7;    // CAMSTATE_WAITING_TRIGGER
inline constexpr int kStatusWaitingFilter = 15;    // CAMSTATE_WAITING_FILTER

// Codes the host itself gives for camera operations.
inline constexpr int kCameraErrorNoPlugIn = -1;        // the role holds no plug-in object
inline constexpr int kCameraErrorLoadFailed = -9;      // the plug-in library could not be used
inline constexpr int kCameraErrorNoGuideRelays = -11;  // PulseGuide on a camera without relays
// ReadOut gave up: the plug-in did not report the transfer done within the
// exposure time plus kReadOutTimeoutMarginSeconds.
inline constexpr int kCameraErrorReadOutTimeout = -12;
inline constexpr int kReadOutTimeoutMarginSeconds = 60;
// A failed Open is reported as the plug-in's code plus this.
inline constexpr int kCameraOpenErrorOffset = 100000;

}  // namespace zylar

// ---------------------------------------------------------------------------
// The camera object. No data members; every operation is virtual and keeps
// its slot (the comment before each gives it). Slots 0 to 19 are pure; slots
// 20 to 43 have the bodies below, which a plug-in may override. Pointers are
// outputs the caller owns unless said otherwise.
class CZylarCCDPlugIn {
 public:
  // 0: fills the descriptor; when *hasCameraInfo is set nonzero the host asks
  // GetCameraInfo right away. The last two outputs are ignored.
  virtual void GetDescriptor(CameraDescriptor* descriptor, std::int16_t* hasCameraInfo, std::int16_t* extra1,
                             std::int16_t* extra2) = 0;
  // 1: connects the camera. connectText is the initialisation-file path or
  // the IP address kept for the model (empty when it needs neither);
  // optionValues[k] is the value of the chosen option of group k. 0 or an error.
  virtual std::int32_t Open(const char* connectText, const std::int32_t optionValues[5]) = 0;
  // 2: stops any exposure and releases the device; called before DeletePlugIn.
  virtual void Close() = 0;
  // 3: full sensor size; not called by the host.
  virtual void GetSensorSize(std::int32_t* width, std::int32_t* height) = 0;
  // 4: origin and size of the image in the buffer, binned pixels.
  virtual void GetSubframe(std::int32_t* x, std::int32_t* y, std::int32_t* width, std::int32_t* height) = 0;
  // 5: pixel size in micrometres (times the binning when binned is nonzero);
  // nonzero when known.
  virtual std::int16_t GetPixelSize(double* width, double* height, std::int16_t binned) = 0;
  // 6: the 16-bit samples of the last readout, row after row (after
  // SelectPlane: the first sample of that plane). Owned by the plug-in, valid
  // until the next StartExposure or Close.
  virtual std::uint16_t* GetImageBuffer() = 0;
  // 7: starts one exposure of the window (origin and size in binned pixels).
  // duration: whole units of 1/100 s, or of 1 ms when the CameraInfo record
  // says exposureInMilliseconds; once the plug-in has set a minimum exposure
  // with request 201, the bits of a float number of seconds instead. The
  // three flags are 0 or 1. 0 or an error.
  virtual std::int32_t StartExposure(std::int32_t duration, std::int32_t x, std::int32_t y, std::int32_t width,
                                     std::int32_t height, std::int32_t binX, std::int32_t binY,
                                     std::int16_t openShutter, std::int16_t fastReadout,
                                     std::int16_t guiderFlag) = 0;
  // 8: stops the running exposure.
  virtual void AbortExposure() = 0;
  // 9: transfers the finished image into the plug-in's buffer; the host calls
  // it until it returns an error or sets *done nonzero (percent is not read).
  virtual std::int32_t ReadOut(std::int16_t* done, std::int32_t* percent) = 0;
  // 10: not called.
  virtual std::int16_t Reserved10(std::intptr_t, std::intptr_t, std::intptr_t, std::intptr_t) = 0;
  // 11: cooler state; the host passes its stored temperature, set point and
  // power, which the plug-in may overwrite. 0 when the values are valid.
  virtual std::int32_t GetCoolerStatus(std::int32_t* state, double* temperature, double* setPoint,
                                       std::int16_t* power) = 0;
  // 12: either fills the nine outputs with *width nonzero (durations are then
  // in hundredths), or sets *width to 0 and *record to a CameraInfo of its
  // own, valid until its next GetCameraInfo or Close, which the host copies.
  virtual void GetCameraInfo(std::int32_t* width, std::int32_t* height, std::int32_t* maxBinX,
                             std::int32_t* maxBinY, std::int16_t* reserved20, std::int16_t* hasShutter,
                             std::int16_t* reserved24, std::int16_t* reserved26, std::int16_t* hasGuideRelays,
                             const CameraInfo** record) = 0;
  // 13: camera state (CAMSTATE_*) and whether the shutter is open.
  virtual void GetStatus(std::int32_t* state, std::int16_t* shutterOpen) = 0;
  // 14: drives the guide relays: x and y in 1/100 s, the sign the direction.
  virtual std::int32_t PulseGuide(std::int32_t x, std::int32_t y) = 0;
  // 15: nonzero when the last guide pulse has ended.
  virtual std::int16_t IsPulseGuideDone() = 0;
  // 16 to 19: not called.
  virtual std::int32_t Reserved16(std::intptr_t) = 0;
  virtual void Reserved17() = 0;
  virtual std::int32_t Reserved18(std::intptr_t) = 0;
  virtual std::int16_t Reserved19() = 0;

  // 20: not called by this host.
  virtual void SelectGuideChip() {}
  // 21: PLUGCAP_* bits.
  virtual std::int32_t GetCapabilities() { return 0; }
  // 22: the user chose an option of group k (controlId 2400 + k); true when
  // the plug-in changed the descriptor's option lists. Not called by this host.
  virtual bool OnSetupOptionChange(std::int32_t /*controlId*/, HWND /*window*/, CameraDescriptor* /*descriptor*/) {
    return false;
  }
  // 23 to 26: not called.
  virtual std::int32_t Reserved23(std::intptr_t, std::intptr_t) { return -1; }
  virtual std::int32_t Reserved24(std::intptr_t) { return -1; }
  virtual void Reserved25(std::intptr_t) {}
  virtual std::int16_t Reserved26() { return -1; }
  // 27: the plug-in's own settings window, modal to parent (PLUGCAP_SETUP_DIALOG).
  virtual void ShowSetupDialog(HWND /*parent*/, const std::int32_t* /*optionValues*/,
                               const char* const* /*connectText*/) {}
  // 28: the host sends only kCameraCommandGuiderFrameDone.
  virtual bool CameraCommand(std::int32_t /*command*/) { return false; }
  // 29: with raw: converts a raw one-shot-colour frame into the three planes;
  // with raw null: confirms planes already fetched one by one.
  virtual bool DoColorSynthesis(std::int32_t /*width*/, std::int32_t /*height*/, float* /*raw*/, float* /*red*/,
                                float* /*green*/, float* /*blue*/) {
    return false;
  }
  // 30: nonzero when the plug-in consumed the message (PLUGCAP_MESSAGE_FILTER).
  virtual std::int32_t FilterMessage(MSG* /*message*/) { return 0; }
  // 31: electrons per ADU, 0 when unknown (PLUGCAP_ELECTRONS_PER_ADU).
  virtual double GetElectronsPerADU(bool /*guideChip*/) { return 0.0; }
  // 32: writes the camera's name into buffer (size bytes, kCameraNameBufferSize
  // from this host); the number of characters written (PLUGCAP_CAMERA_NAME).
  virtual std::int32_t GetCameraName(char* /*buffer*/, std::int32_t /*size*/) { return 0; }
  // 33: not called.
  virtual std::int32_t Reserved33(std::intptr_t, std::intptr_t, std::intptr_t) { return -1; }
  // 34: the guider exposure the plug-in wants; the host clears the block first.
  virtual void GetGuideExposureSettings(GuideExposureSettings* /*settings*/) {}
  // 35: makes the next GetImageBuffer return that plane (kPlaneRed ..
  // kPlaneBlue); the distance in samples between two pixels of the plane
  // (PLUGCAP_COLOR_PLANES).
  virtual std::int32_t SelectPlane(std::int32_t /*plane*/) { return 1; }
  // 36: a device-change message; -1 when not handled (PLUGCAP_DEVICE_CHANGE).
  virtual std::int32_t OnDeviceChange(WPARAM, LPARAM) { return -1; }
  // 37 to 43: not called.
  virtual std::int32_t Reserved37(std::intptr_t) { return -1; }
  virtual std::int32_t Reserved38(std::intptr_t) { return 0; }
  virtual void Reserved39(std::intptr_t) {}
  virtual void Reserved40(std::intptr_t, std::intptr_t) {}
  virtual bool Reserved41(std::intptr_t) { return false; }
  virtual std::int32_t Reserved42(std::intptr_t, std::intptr_t) { return 0; }
  virtual void Reserved43(std::intptr_t) {}

 protected:
  // After slot 43. Reached only through the library's own DeletePlugIn.
  virtual ~CZylarCCDPlugIn() = default;
};

// ---------------------------------------------------------------------------
// Exports. A plug-in defines NewPlugIn and DeletePlugIn (and Check in the long
// form) with these declarations; the host looks them up by these names.
ZYLAR_CCD_EXPORT CZylarCCDPlugIn* NewPlugIn();              // a new object, or null
ZYLAR_CCD_EXPORT void DeletePlugIn(CZylarCCDPlugIn* plugIn);  // null allowed
ZYLAR_CCD_EXPORT void Check();                               // does nothing; marks the long form

// The host's request function, exported by the camera library. Its third
// argument is read by request code only: a double for 201, a pointer for 300
// and 303, an int for the others that take one. Plug-ins call it through the
// typed wrappers below, never directly.
ZYLAR_CCD_EXPORT int ZylarCCDReq(CZylarCCDPlugIn* caller, int request, ...);

extern "C" {
using NewPlugInProc = CZylarCCDPlugIn* (*)();
using DeletePlugInProc = void (*)(CZylarCCDPlugIn*);
using CheckProc = void (*)();
using ZylarCCDReqProc = int (*)(CZylarCCDPlugIn*, int, ...);
}

inline constexpr char kNewPlugInExport[] = "NewPlugIn";
inline constexpr char kDeletePlugInExport[] = "DeletePlugIn";
inline constexpr char kCheckExport[] = "Check";
inline constexpr char kZylarCCDReqExport[] = "ZylarCCDReq";

// Requests without a parameter or with an int one. Codes that read another
// type (201, 300, 303) are refused here with 0 and never sent.
inline int ZylarCCDReqInt(ZylarCCDReqProc host, CZylarCCDPlugIn* caller, int request, int value = 0) {
  if (host == nullptr || request == CCDREQ_SET_MIN_EXPOSURE || request == CCDREQ_GET_WINDOW ||
      request == CCDREQ_GET_PROFILE_NAME) {
    return 0;
  }
  return host(caller, request, value);
}

// Request 201: the shortest exposure the camera takes; afterwards StartExposure
// receives float seconds. 1 when the host kept it.
inline int ZylarCCDReqSetMinExposure(ZylarCCDReqProc host, CZylarCCDPlugIn* caller, double seconds) {
  return host == nullptr ? 0 : host(caller, CCDREQ_SET_MIN_EXPOSURE, seconds);
}

// Request 300: the camera window's handle. 1 when *window was set.
inline int ZylarCCDReqGetWindow(ZylarCCDReqProc host, CZylarCCDPlugIn* caller, HWND* window) {
  return host == nullptr ? 0 : host(caller, CCDREQ_GET_WINDOW, window);
}

// Request 303: the host's profile name into buffer, terminator included; its
// length, or 0 when nothing was copied.
inline int ZylarCCDReqGetProfileName(ZylarCCDReqProc host, CZylarCCDPlugIn* caller,
                                     char (&buffer)[zylar::kProfileNameBufferSize]) {
  return host == nullptr ? 0 : host(caller, CCDREQ_GET_PROFILE_NAME, static_cast<char*>(buffer));
}
