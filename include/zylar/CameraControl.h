#pragma once

// The camera control library's exported functions as the main program binds
// them: fifteen plain extern "C" functions, looked up by name all or none.
// The main program passes its main window and main frame as opaque pointers
// (the library casts them back to its own framework's types), a host
// callback object (CVCallback.h) and, for every event it filters, a
// CCDMessage. Every export runs on the main program's user-interface thread.

#include <cstddef>
#include <cstdint>

#include "zylar/ImageDescriptor.h"
#include "zylar/WindowTypes.h"  // HWND; CCDMessage, which the plug-ins' filters take too

class CVCallback;
class CVScript;

extern "C" {

// A subframe rectangle by value, in full-resolution sensor pixels: right and
// bottom exclusive (width = right - left).
struct CCDRect {
  std::int32_t left;
  std::int32_t top;
  std::int32_t right;
  std::int32_t bottom;
};

// mainWindow: the main window's handle (the address of its QWidget);
// mainFrame: the main frame object (a CMainFrame*, the camera window's
// parent); callback: the host callback, owned by the main program and valid
// until ShutdownCCDDLL has returned.
typedef void (*InitCCDControlProc)(HWND mainWindow, void* mainFrame, CVCallback* callback);
// Stops the controller, destroys the camera window and forgets the callback;
// safe when InitCCDControl never ran.
typedef void (*ShutdownCCDDLLProc)();
// Nonzero when the camera window exists and is visible.
typedef int (*IsCCDControlVisibleProc)();
// The first call creates the controller and the camera window; later calls
// show (show nonzero) or hide it. 0: no camera window (no camera connected).
typedef int (*ShowCCDControlProc)(int show);
// camera 0 main, 1 guider. With a frame ready: fills *descriptor, writes the
// frame's title (at most 259 characters and a terminating NUL) into title,
// which holds kCCDTitleSize characters, and returns 1; else 0.
typedef int (*PreGetCCDImageProc)(int camera, ImageDescriptor* descriptor, char* title);
// See engine/CameraTransfer.h: bits 0..3 the camera, bits 4..5 the plane.
typedef void (*GetCCDImageProc)(int cameraAndPlane, float* destination, int destinationWidth, int height);
typedef void (*CCDSubframeAdjustProc)(CCDRect rect);
typedef int (*CCDIsActiveProc)();
// Aborts the running exposure and series at once.
typedef void (*CCDAbortSequenceProc)();
// The library's version times 100 (2.04 is 204).
typedef int (*CCDGetVerProc)();
// Nonzero when the library consumed the event.
typedef int (*FilterDLLMsgProc)(CCDMessage* message);
// The library's scripting object: never null, owned by the library.
typedef CVScript* (*CCDScriptProc)();
// The main camera's 16-bit frame (owned by its plug-in) or null.
typedef unsigned short* (*GetCCDBufferProc)();
typedef void (*SetCalValidProc)(bool valid);
typedef bool (*DoColorSynthesisProc)(int width, int height, float* raw, float* red, float* green, float* blue);
// Not bound by the main program: the guider discards the frame it is taking.
typedef void (*IgnoreGuiderProc)();

}  // extern "C"

namespace zylar {

// The size of PreGetCCDImage's title buffer, terminator included.
inline constexpr std::size_t kCCDTitleSize = 260;

// The library's module name ("CCD.so" in the program's folder).
inline constexpr const char* kCameraLibraryName = "CCD.dll";
// Every timer the library sets through the framework (SetTimer's library
// argument) is tagged with the address of its ShowCCDControl export, so that
// the main program can kill them all before it unloads the library.

// The fifteen exports in binding order.
inline constexpr std::size_t kCameraExportCount = 15;
inline constexpr const char* kCameraExportNames[kCameraExportCount] = {
    "InitCCDControl", "ShutdownCCDDLL",    "IsCCDControlVisible", "ShowCCDControl", "PreGetCCDImage",
    "GetCCDImage",    "CCDSubframeAdjust", "CCDIsActive",         "CCDAbortSequence", "CCDGetVer",
    "FilterDLLMsg",   "CCDScript",         "GetCCDBuffer",        "SetCalValid",    "DoColorSynthesis",
};

// Every name the library exports, and nothing else: the fifteen, IgnoreGuider
// and the plug-ins' request function ZylarCCDReq (zylar/CameraPlugIn.h).
inline constexpr std::size_t kCameraLibraryExportCount = kCameraExportCount + 2;
inline constexpr const char* kCameraLibraryExportNames[kCameraLibraryExportCount] = {
    "InitCCDControl", "ShutdownCCDDLL",    "IsCCDControlVisible", "ShowCCDControl",   "PreGetCCDImage",
    "GetCCDImage",    "CCDSubframeAdjust", "CCDIsActive",         "CCDAbortSequence", "CCDGetVer",
    "FilterDLLMsg",   "CCDScript",         "GetCCDBuffer",        "SetCalValid",      "DoColorSynthesis",
    "IgnoreGuider",   "ZylarCCDReq",
};

// The bound entry points, in binding order; all null while the library is
// not bound (a partial binding is never kept).
struct CameraControlEntryPoints {
  InitCCDControlProc InitCCDControl = nullptr;
  ShutdownCCDDLLProc ShutdownCCDDLL = nullptr;
  IsCCDControlVisibleProc IsCCDControlVisible = nullptr;
  ShowCCDControlProc ShowCCDControl = nullptr;
  PreGetCCDImageProc PreGetCCDImage = nullptr;
  GetCCDImageProc GetCCDImage = nullptr;
  CCDSubframeAdjustProc CCDSubframeAdjust = nullptr;
  CCDIsActiveProc CCDIsActive = nullptr;
  CCDAbortSequenceProc CCDAbortSequence = nullptr;
  CCDGetVerProc CCDGetVer = nullptr;
  FilterDLLMsgProc FilterDLLMsg = nullptr;
  CCDScriptProc CCDScript = nullptr;
  GetCCDBufferProc GetCCDBuffer = nullptr;
  SetCalValidProc SetCalValid = nullptr;
  DoColorSynthesisProc DoColorSynthesis = nullptr;

  // True when all fifteen are set.
  bool Complete() const {
    return InitCCDControl && ShutdownCCDDLL && IsCCDControlVisible && ShowCCDControl && PreGetCCDImage &&
           GetCCDImage && CCDSubframeAdjust && CCDIsActive && CCDAbortSequence && CCDGetVer && FilterDLLMsg &&
           CCDScript && GetCCDBuffer && SetCalValid && DoColorSynthesis;
  }
};

}  // namespace zylar
