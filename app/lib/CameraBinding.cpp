/*
 * Loads the camera control library at run time, resolves its exports into one program-wide binding
 * and gives the engine the three entry points it calls. InstallCameraLibraryBinding registers the
 * callback factory and the binder; until then CreateCameraCallback and BindCameraLibrary do
 * nothing. The callback should be created before binding, because the library is given a plain
 * pointer to it, and deleted after unloading. In the other direction CCallback carries the
 * library's events to the main frame.
 */
#include "app/CameraBinding.h"

#include <QWidget>
#include <type_traits>

#include "app/MainFrame.h"
#include "app/ZylarApp.h"
#include "engine/CameraTransfer.h"
#include "framework/Timers.h"
#include "platform/Trace.h"

namespace zp = zylar::platform;

namespace {

CameraCallbackFactory& CallbackFactory() {
  static CameraCallbackFactory factory;
  return factory;
}

CameraLibraryBinder& Binder() {
  static CameraLibraryBinder binder;
  return binder;
}

// The callback's program-wide record that the last night-vision request
// was a repeated one (-1).
bool g_nightRepeat = false;

// Copies the pointers as they stand. UnloadCameraControl passes an empty table here to take the
// library's addresses out of the engine.
void SetEngineHooks(const zylar::CameraControlEntryPoints& entry) {
  zylar::engine::GetCCDImage = entry.GetCCDImage;
  zylar::engine::GetCCDBuffer = entry.GetCCDBuffer;
  zylar::engine::DoColorSynthesis = entry.DoColorSynthesis;
}

// The fifteen exports in the table's order, each into its entry point.
// False at the first that is missing, with the loader's sentence in why.
bool ResolveExports(const zp::Module& module, zylar::CameraControlEntryPoints& e, std::string& why) {
  using zylar::kCameraExportNames;
  std::size_t i = 0;
  // Fills one slot, deducing the function type from the slot itself. Once why holds a sentence the
  // remaining calls return at once, so the first failure is the one reported. Names are matched by
  // position, so the calls below must keep the order of kCameraExportNames.
  auto next = [&](auto& slot) {
    if (!why.empty()) return;
    slot = module.Function<std::remove_reference_t<decltype(slot)>>(kCameraExportNames[i++], &why);
    // The index has already moved on, hence i - 1 for the name that was just looked up.
    if (!slot && why.empty()) why = "The camera library exports a null " + std::string(kCameraExportNames[i - 1]) + ".";
  };
  next(e.InitCCDControl);
  next(e.ShutdownCCDDLL);
  next(e.IsCCDControlVisible);
  next(e.ShowCCDControl);
  next(e.PreGetCCDImage);
  next(e.GetCCDImage);
  next(e.CCDSubframeAdjust);
  next(e.CCDIsActive);
  next(e.CCDAbortSequence);
  next(e.CCDGetVer);
  next(e.FilterDLLMsg);
  next(e.CCDScript);
  next(e.GetCCDBuffer);
  next(e.SetCalValid);
  next(e.DoColorSynthesis);
  return why.empty() && e.Complete();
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
  // An existing callback is kept, since a bound library may still hold its pointer.
  if (!b.callback && CallbackFactory()) {
    b.callback = CallbackFactory()();
    g_nightRepeat = false;
  }
}

bool BindCameraLibrary(QWidget* mainWindow, CMainFrame* frame) {
  if (!Binder()) return false;
  return Binder()(mainWindow, frame, CameraBinding().callback.get());
}

// Replaces whatever is bound: the old library is shut down and unloaded before the new one is
// loaded, so after a failed load no binding remains.
bool InitCCDDLL(const std::string& folder, QWidget* mainWindow, CMainFrame* frame, CVCallback* callback) {
  CameraLibraryBinding& b = CameraBinding();
  UnloadCameraControl();
  zp::Module module = zp::Module::Load(folder, zylar::kCameraLibraryName);
  if (!module.loaded()) {
    zp::Trace("Info: no camera control: " + module.error());
    return false;
  }
  // The module is stored before its exports are resolved, so that the failure path can drop it
  // through UnloadCameraControl. The entry table is stored only when it is complete.
  b.module = std::move(module);
  zylar::CameraControlEntryPoints entry;
  std::string why;
  if (!ResolveExports(b.module, entry, why)) {
    // Never a partial binding: the library was not initialised, so it is
    // not shut down either; it is only unloaded.
    zp::Trace("Info: no camera control: " + why);
    UnloadCameraControl();
    return false;
  }
  b.entry = entry;
  // The table and the engine's hooks are in place before the library initialises itself, so a call
  // that comes back during InitCCDControl finds them set.
  SetEngineHooks(b.entry);
  b.entry.InitCCDControl(reinterpret_cast<HWND>(mainWindow), frame, callback);
  return true;
}

// The order matters: shutdown needs the entry points, the timers are stopped while the library's
// address is still known, and the table and the engine's hooks are cleared before the code is
// unmapped. With nothing loaded it just resets the binding.
void UnloadCameraControl() {
  CameraLibraryBinding& b = CameraBinding();
  if (b.IsBound() || b.module.loaded()) {
    if (b.IsBound()) b.entry.ShutdownCCDDLL();
    // A timer of the library that outlived it would call into unmapped code.
    if (b.entry.ShowCCDControl) zylar::fw::KillLibraryTimers(reinterpret_cast<const void*>(b.entry.ShowCCDControl));
  }
  b.entry = zylar::CameraControlEntryPoints{};
  SetEngineHooks(b.entry);
  b.module.Unload();
}

void DeleteCameraCallback() { CameraBinding().callback.reset(); }

void InstallCameraLibraryBinding() {
  SetCameraCallbackFactory([] { return std::make_unique<CCallback>(); });
  // The folder is asked for at binding time, not at installation. Without an application object
  // the binding fails.
  SetCameraLibraryBinder([](QWidget* mainWindow, CMainFrame* frame, CVCallback* callback) {
    CZylarApp* app = GetApp();
    return app != nullptr && InitCCDDLL(app->ProgramFolder(), mainWindow, frame, callback);
  });
}

// ---------------------------------------------------------------------------
// CCallback

CCallback::CCallback() = default;

// Maps library events to the frame's image modes: 1 for a new image, 0 for an update, 2 for the
// guider. Unknown events, and events that arrive without a main frame, are dropped.
void CCallback::Notify(int event, int value) {
  CMainFrame* frame = GetMainFrame();
  if (!frame) return;
  switch (event) {
    case CCDNOTIFY_IMAGE_NEW: frame->ReceiveCameraImage(1, value); break;
    case CCDNOTIFY_IMAGE_UPDATE: frame->ReceiveCameraImage(0, value); break;
    case CCDNOTIFY_GUIDER_IMAGE: frame->ReceiveCameraImage(2, value); break;
    case CCDNOTIFY_ABORTED: frame->OnCameraClosed(); break;
    default: break;
  }
}

void CCallback::ShowHelp(int helpId) {
  if (CZylarApp* app = GetApp()) app->ShowHelpContext(helpId);
}

// Answers whether night vision was on before the call. The first -1 is passed on to the frame and
// remembered; a second -1 in a row returns true without reaching the frame. After a -1, the next
// real mode is applied even if it equals the current one, and that clears the memory.
bool CCallback::SetNightVision(int mode) {
  if (g_nightRepeat && mode == -1) return true;
  CMainFrame* frame = GetMainFrame();
  if (!frame) return false;
  const int before = frame->GetNightVisionMode();
  if (mode != before || g_nightRepeat) {
    frame->SetNightVisionMode(mode);
    g_nightRepeat = mode == -1;
  }
  return before != 0;
}
