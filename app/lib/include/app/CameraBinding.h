#pragma once

// The main program's side of the camera control library: its binding state
// (the loaded module and the fifteen entry points, all null while the
// library is not bound), the host callback object and the two steps of
// start-up and shut-down that reach it. The binding itself (loading
// "CCD.so" from the program's folder and resolving the exports all or none)
// is installed as the binder; until one is installed the program runs as if
// no camera library were found. Tests fill the entry points with fakes.
// User-interface thread only.

#include <functional>
#include <memory>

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
// When bound or loaded: ShutdownCCDDLL (when bound), then the library is
// unloaded and every entry point cleared. Safe to call when nothing is bound.
void UnloadCameraControl();
// Deletes the host callback (after UnloadCameraControl).
void DeleteCameraCallback();
