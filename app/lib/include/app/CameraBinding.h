#pragma once

// The main program's side of the camera control library: its binding state
// (the loaded module and the fifteen entry points, all null while the
// library is not bound), the host callback object and the two steps of
// start-up and shut-down that reach it. The binding itself (InitCCDDLL:
// loading "CCD.so" from the program's folder and resolving the exports all
// or none) is installed as the binder; until one is installed the program
// runs as if no camera library were found. Tests fill the entry points with
// fakes or bind a fake library. User-interface thread only.

#include <functional>
#include <memory>
#include <string>

#include "platform/ModuleLoader.h"
#include "zylar/CVCallback.h"
#include "zylar/CameraControl.h"

class QWidget;
class CMainFrame;

struct CameraLibraryBinding {
  zylar::platform::Module module;  // loaded while the library is bound (tests may bind without one)
  zylar::CameraControlEntryPoints entry;
  // The host callback handed to InitCCDControl. Created when the main frame
  // is created and deleted only after UnloadCameraControl has returned, so
  // that the library never holds a dangling callback.
  std::unique_ptr<CVCallback> callback;

  bool IsBound() const { return entry.Complete(); }
};

// The program's binding state.
CameraLibraryBinding& CameraBinding();

// Makes the host callback (the camera binding installs one); without a
// factory the frame has no callback.
using CameraCallbackFactory = std::function<std::unique_ptr<CVCallback>()>;
void SetCameraCallbackFactory(CameraCallbackFactory factory);
// Start-up's binding step: true when the library was bound and
// InitCCDControl ran. Without a binder: false (no camera library).
using CameraLibraryBinder = std::function<bool(QWidget* mainWindow, CMainFrame* frame, CVCallback* callback)>;
void SetCameraLibraryBinder(CameraLibraryBinder binder);

// Creates the callback through the factory (frame creation).
void CreateCameraCallback();
// Runs the binder; false without one.
bool BindCameraLibrary(QWidget* mainWindow, CMainFrame* frame);
// When bound or loaded: ShutdownCCDDLL (when bound; the callback is still
// alive), then every timer the library set is killed (it tags them with the
// address of its ShowCCDControl), then the library is unloaded and every
// entry point cleared, the engine's three frame hooks included. Safe to call
// when nothing is bound.
void UnloadCameraControl();
// Deletes the host callback (after UnloadCameraControl).
void DeleteCameraCallback();

// Start-up's binding of the camera control library: loads "CCD.so" from
// folder only (the program's folder; never the current directory or a
// search path) and looks up the fifteen exports of the table in order. Only
// when all fifteen resolve are they kept, the engine's three frame hooks
// (zylar::engine::GetCCDImage, GetCCDBuffer, DoColorSynthesis) set and
// InitCCDControl (main window, main frame, callback) called: true. A missing
// library or export shows nothing; the loader's sentence goes to the trace,
// an incomplete library is unloaded again, and the result is false.
bool InitCCDDLL(const std::string& folder, QWidget* mainWindow, CMainFrame* frame, CVCallback* callback);

// What the program installs (main): the host callback is a CCallback and
// the binder InitCCDDLL over the application's program folder.
void InstallCameraLibraryBinding();

// The main program's host callback. It holds no data of its own; every
// operation runs on the user-interface thread and finds the main frame as
// the program's main window.
//  - Notify: event 0 gives the main frame a main-camera frame for a new
//    document (CMainFrame::ReceiveCameraImage mode 1), 1 for the camera
//    document (mode 0), 2 a guider frame (mode 2); 7 (a series stopped or a
//    camera closing) CMainFrame::OnCameraClosed; other events nothing.
//  - SetNightVision (mode): a repeated request (-1 after -1) answers true and
//    changes nothing; otherwise the frame switches when mode differs from
//    its mode or the last request was -1. The answer is whether the mode
//    before the call was not 0.
//  - ShowHelp: CZylarApp::ShowHelpContext.
//  - Query and GuiderNotify answer false (no follow-up exposure is wanted,
//    guider data is not used); Reserved13 273; the other reserved slots 0 or
//    false.
class CCallback final : public CVCallback {
 public:
  CCallback();
  void Notify(int event, int value) override;
  bool Reserved1(int, int, int, int) override { return false; }
  std::uint8_t Reserved2() override { return 0; }
  int Reserved3(int) override { return 0; }
  bool Reserved4(int, int, int) override { return false; }
  int Reserved5() override { return 0; }
  bool Query(int, int) override { return false; }
  bool GuiderNotify(int, void*) override { return false; }
  bool Reserved8(int, int) override { return false; }
  int Reserved9(int) override { return 0; }
  void ShowHelp(int helpId) override;
  void Reserved11(int) override {}
  bool SetNightVision(int mode) override;
  int Reserved13() override { return 273; }
  ~CCallback() override = default;
};
