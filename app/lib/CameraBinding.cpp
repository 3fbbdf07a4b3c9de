#include "app/CameraBinding.h"

namespace {

CameraCallbackFactory& CallbackFactory() {
  static CameraCallbackFactory factory;
  return factory;
}

CameraLibraryBinder& Binder() {
  static CameraLibraryBinder binder;
  return binder;
}

}  // namespace

CameraLibraryBinding& CameraBinding() {
  static CameraLibraryBinding binding;
  return binding;
}

void SetCameraCallbackFactory(CameraCallbackFactory factory) { CallbackFactory() = std::move(factory); }

void SetCameraLibraryBinder(CameraLibraryBinder binder) { Binder() = std::move(binder); }

void CreateCameraCallback() {
  CameraLibraryBinding& b = CameraBinding();
  if (!b.callback && CallbackFactory()) b.callback = CallbackFactory()();
}

bool BindCameraLibrary(QWidget* mainWindow, CMainFrame* frame) {
  if (!Binder()) return false;
  return Binder()(mainWindow, frame, CameraBinding().callback.get());
}

void UnloadCameraControl() {
  CameraLibraryBinding& b = CameraBinding();
  if (b.entry.ShutdownCCDDLL && (b.IsBound() || b.module.loaded())) b.entry.ShutdownCCDDLL();
  b.entry = zylar::CameraControlEntryPoints{};
  b.module.Unload();
}

void DeleteCameraCallback() { CameraBinding().callback.reset(); }
