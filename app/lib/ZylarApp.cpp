/*
 * Carries the program from start to exit. InitInstance runs StartUp, which wires process-wide
 * hooks, offers a file to a running instance, and then brings up settings, engine, document
 * template, main frame and camera library, each step resting on earlier ones. Files from the
 * command line, the channel, the recent list and the Open command meet in OpenImageFile.
 * ExitInstance takes down what was started, guided by flags, so it also serves after a start that
 * stopped halfway.
 */
#include "app/ZylarApp.h"

#include <QApplication>
#include <QGuiApplication>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "app/AboutDlg.h"
#include "app/AppIds.h"
#include "app/CalibrationSetup.h"
#include "app/CameraBinding.h"
#include "app/MainFrame.h"
#include "zylar/CVScript.h"
#include "app/ProcessingRegistry.h"
#include "app/Splash.h"
#include "app/Resources.h"
#include "engine/Calibration.h"
#include "engine/Display.h"
#include "engine/FitsFile.h"
#include "engine/FitsHeader.h"
#include "engine/Utilities.h"
#include "framework/DlgUtilities.h"
#include "framework/DialogItems.h"
#include "framework/ProfileValues.h"
#include "framework/Format.h"
#include "framework/Strings.h"
#include "framework/Timers.h"
#include "framework/WindowUtils.h"
#include "platform/MessageSink.h"
#include "platform/ModuleLoader.h"
#include "platform/Registry.h"
#include "shell/ErrorReport.h"
#include "shell/DefaultExtensions.h"

namespace zp = zylar::platform;
namespace zf = zylar::fw;
using namespace zylar::app;

namespace {

// Set by the constructor and read by free functions and the message box route, which must cope
// with null before and after the object's life.
CZylarApp* g_app = nullptr;
int g_lastProcessingResult = 0;
// Leaves its resting value only while the New command creates a document.
int g_newDocumentMode = kNewDocumentRest;

struct DocumentFactories {
  CZylarApp::DocumentFactory document;
  CZylarApp::FrameFactory frame;
  CZylarApp::ViewFactory view;
};
// Made on first use, so the factories can be registered at any time, even during static
// initialisation. They must be in place before StartUp builds the default template.
DocumentFactories& Factories() {
  static DocumentFactories factories;
  return factories;
}

constexpr const char* kActiveSkinValue = "D142_ActiveSkin";
constexpr const char* k256ColourValue = "Is256Color";
constexpr int kDefaultLayoutResource = 476;
constexpr int kSplashBitmap = 493;
// This is the id of a text, not a time: StartUp loads the text and converts it to milliseconds.
constexpr int kSplashDuration = 28920;  // "4000"
constexpr ImageStatus kOutOfMemory = -897;
constexpr ImageStatus kPrintRefused = -693;
constexpr ImageStatus kSingleFileCombine = -678;

std::string Text(int id) { return std::string(zf::LoadText(id)); }

int RouteMessageBox(const std::string& text, unsigned style, int helpId) {
  // While an application object exists its DoMessageBox decides, so that boxes can be switched off
  // in one place; otherwise the platform is called directly.
  return g_app ? g_app->DoMessageBox(text, static_cast<int>(style), helpId)
               : zp::ShowMessageBox(text, std::string(), style, helpId);
}

}  // namespace

// The engine renders under the wait cursor: from its 1 to its 0 call.
void RenderWaitHook(int begin) {
  // Calls may nest: 1, 1, 0, 0 shows the cursor from the first call to the last. A 0 without a
  // matching 1 is ignored, so the depth never goes negative.
  static std::optional<zf::WaitCursor> wait;
  static int depth = 0;
  if (begin) {
    if (depth++ == 0) wait.emplace();
  } else if (depth > 0 && --depth == 0) {
    wait.reset();
  }
}

namespace {

// Changes ASCII letters only and ignores the locale; the bytes of UTF-8 characters pass through
// untouched.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Program-wide values

void SetNewDocumentMode(int mode) { g_newDocumentMode = mode; }
int GetNewDocumentMode() { return g_newDocumentMode; }

SaveAllState& TheSaveAllState() {
  static SaveAllState state;
  return state;
}

int GetLastProcessingResult() { return g_lastProcessingResult; }
void SetLastProcessingResult(int result) { g_lastProcessingResult = result; }

// Built on the first call and kept, so the reference stays valid until the program ends.
const std::string& GetProgramVersionText() {
  static const std::string text = FormatProgramVersionText(BuildProgramVersion());
  return text;
}

CZylarApp* GetApp() { return g_app; }

void UpdateAllDocuments(int kind) {
  // Without an application or template there are no documents to tell. Documents that do not
  // implement the image interface are skipped below.
  if (!g_app || !g_app->GetDocTemplate()) return;
  for (zf::CDocument* doc : g_app->GetDocTemplate()->Documents())
    if (auto* seam = dynamic_cast<ImageDocumentSeam*>(doc)) seam->ImageChanged(kind, 0, 0, false);
}

// The factories are passed on without a move, because the base is initialised first and
// m_canCreate still has to test them afterwards.
CMultiDocTemplateEx::CMultiDocTemplateEx(DocumentFactory document, FrameFactory frame, ViewFactory view)
    : zf::CDocTemplate(Text(zf::text_id::kUntitled), document, frame, view),
      m_canCreate(document && frame && view) {}

// Collects the options first and ranks them afterwards, so their order on the command line does
// not matter. Options are read in any case, unknown ones are ignored, and the first other argument
// becomes the file name. A lone "-" counts as a file name.
CommandLineInfo CommandLineInfo::Parse(const std::vector<std::string>& args) {
  CommandLineInfo info;
  bool print = false, printTo = false, dde = false, unregister = false;
  for (const std::string& a : args) {
    if (a.size() > 1 && a[0] == '-') {
      const std::string option = Lower(std::string_view(a).substr(1));
      if (option == "p") print = true;
      else if (option == "pt") printTo = true;
      else if (option == "dde") dde = true;
      else if (option == "automation") info.runAutomated = true;
      else if (option == "embedding") info.runEmbedded = true;
      else if (option == "unregister" || option == "unregserver") unregister = true;
      continue;
    }
    if (info.fileName.empty()) info.fileName = a;
  }
  // The first match wins: "-p -dde a.fit" becomes FileDde, while "-p a.fit" becomes FilePrint.
  // Printing needs a file, so "-p" alone leaves the command at its default.
  if (unregister) info.shellCommand = Shell::AppUnregister;
  else if (dde) info.shellCommand = Shell::FileDde;
  else if (printTo && !info.fileName.empty()) info.shellCommand = Shell::FilePrintTo;
  else if (print && !info.fileName.empty()) info.shellCommand = Shell::FilePrint;
  else if (!info.fileName.empty()) info.shellCommand = Shell::FileOpen;
  else if (info.runAutomated || info.runEmbedded) info.shellCommand = Shell::FileNothing;
  return info;
}

// ---------------------------------------------------------------------------
// Construction and the process's wiring

CZylarApp::CZylarApp() : CZylarApp(Environment{}) {}

// Sets up tables and commands only; the process-wide hooks wait for WireProcess. The largest width
// and height mean that no calibration size is known, the same values BuildMasterFrames stores in
// that case.
CZylarApp::CZylarApp(Environment environment)
    : m_env(std::move(environment)),
      m_profile(Text(text::kMaker), Text(text::kAppTitle)),
      m_chooser(std::make_unique<QtFileChooser>()),
      m_autosave(TheSettings()),
      m_calibrationWidth(INT_MAX),
      m_calibrationHeight(INT_MAX),
      m_calibrationExposure(FLT_MAX) {
  g_app = this;
  // Both palettes have 64 levels in steps of 4, packed as red, green and blue bytes. The last, i =
  // 63, gives 252: 0xFCFCFC in grey and 0xFC0000 in red.
  for (int i = 0; i < 64; ++i) {
    const auto v = static_cast<std::uint32_t>(4 * i);
    m_greyPalette[static_cast<std::size_t>(i)] = (v << 16) | (v << 8) | v;
    m_redPalette[static_cast<std::size_t>(i)] = v << 16;
  }
  BindCommands();
}

CZylarApp::~CZylarApp() {
  // Covers an owner that never called ExitInstance. The global pointer is cleared afterwards,
  // because the message box route reads it during shut-down.
  if (!m_exited) ExitInstance();
  if (g_app == this) g_app = nullptr;
}

void CZylarApp::SetDocumentFactories(DocumentFactory document, FrameFactory frame, ViewFactory view) {
  Factories().document = std::move(document);
  Factories().frame = std::move(frame);
  Factories().view = std::move(view);
}

void CZylarApp::SetFileChooser(std::unique_ptr<FileChooser> chooser) { m_chooser = std::move(chooser); }

void CZylarApp::WireProcess() {
  // Makes a second call harmless and tells UnwireProcess whether there is anything to undo.
  if (m_wired) return;
  m_wired = true;
  // Every message box of the program takes one road, this object's.
  zp::SetMessageBoxRoute(&RouteMessageBox);
  // 2. The registry key and the profile: per-dialog settings, the
  // recent-file list and every profile value live there.
  zf::SetAppProfile(&m_profile);
  zf::SetImageErrorReporter([](int code, int location) { ReportImageError(code, location, nullptr); });
  IPR_SetRenderWaitHook(&RenderWaitHook);
  if (qApp) qApp->installEventFilter(this);
}

void CZylarApp::UnwireProcess() {
  if (!m_wired) return;
  m_wired = false;
  // Undoes WireProcess in reverse order. The profile and the event filter refer to this object, so
  // they must be withdrawn before it goes.
  if (qApp) qApp->removeEventFilter(this);
  IPR_SetRenderWaitHook(nullptr);
  zf::SetImageErrorReporter({});
  zf::SetAppProfile(nullptr);
  zp::SetMessageBoxRoute(nullptr);
}

bool CZylarApp::eventFilter(QObject* watched, QEvent* event) {
  // The camera library sees every event first (its modeless window's keys).
  const CameraLibraryBinding& camera = CameraBinding();
  if (camera.IsBound()) {
    CCDMessage message{watched, event};
    // A result other than 0 means the library has consumed the event; returning true keeps Qt from
    // delivering it further.
    if (camera.entry.FilterDLLMsg(&message) != 0) return true;
  }
  return QObject::eventFilter(watched, event);
}

// ---------------------------------------------------------------------------
// Start-up

bool CZylarApp::StartChannel(const CommandLineInfo& info) {
  // An empty name turns the single-instance channel off. The function returns false in one case: a
  // running instance has accepted the file.
  if (m_env.channelName.empty()) return true;
  m_channel = std::make_unique<zf::SingleInstance>(m_env.channelName);
  if (info.shellCommand == CommandLineInfo::Shell::FileOpen) {
    // The running instance has its own current folder: it gets the full path.
    std::error_code ec;
    const std::string path = std::filesystem::absolute(info.fileName, ec).string();
    // The path travels between quotes, as in [open("/data/m31.fit")], and OnDDECommand ends it at
    // the next quote. A path that holds a quote or a line break would arrive damaged, so this
    // instance opens it itself.
    if (!ec && path.find('"') == std::string::npos && path.find('\n') == std::string::npos &&
        m_channel->Send("[open(\"" + path + "\")]", 2000))
      return false;
  }
  m_channel->SetCommandHandler([this](const std::string& text) { OnDDECommand(text); });
  // A channel that another instance holds is left to it; this one runs alone.
  m_channel->Listen();
  return true;
}

bool CZylarApp::InitInstance(const std::vector<std::string>& args) {
  const bool started = StartUp(args);
  // Handing the file to another instance also ends this one, but that is a success and must not
  // set an error code.
  if (!started && !m_handedOver) m_exitCode = 1;
  return started;
}

// Every failing step returns false and leaves the clean-up to ExitInstance, which reads the flags
// set along the way.
bool CZylarApp::StartUp(const std::vector<std::string>& args) {
  WireProcess();
  const CommandLineInfo info = CommandLineInfo::Parse(args);
  // Comes before the splash, settings and engine, so an instance that hands its file over ends
  // without touching them.
  if (!StartChannel(info)) {
    m_handedOver = true;
    return false;
  }
  // 3. The splash, closed after its time or early by a key or a click.
  CSplash::Start(kSplashBitmap, std::atoi(Text(kSplashDuration).c_str()),
                 CSplash::kCloseOnInput | CSplash::kCloseAtDuration, info, &m_splash);
  KeepSplashLive();
  // 4. The program's folder: its help pages, the driver checker.
  m_programFolder = m_env.programFolder.empty() ? zp::ProgramFolder() : m_env.programFolder;
  m_skins = std::make_unique<zf::SkinManager>();
  m_help.SetFolder(m_programFolder + "/help");
  // 6. The skin remembered; on the first run the default layout and our skin.
  std::string remembered = zf::ReadProfileValue(kActiveSkinValue, "");
  m_firstRun = false;
  // An empty skin name marks a profile that has not been used yet. If the import fails, the name
  // stays empty and the start does not count as a first run.
  if (remembered.empty() && ImportDefaultLayout(kDefaultLayoutResource)) {
    m_firstRun = true;
    remembered = zf::SkinManager::kParvoFlat;
  }
  // 9. The settings table: defaults for this screen, then the stored values.
  ScreenMetrics screen;
  screen.screenWidth = zf::GetSystemMetrics(zf::SM_CXSCREEN);
  screen.screenHeight = zf::GetSystemMetrics(zf::SM_CYSCREEN);
  InitSettingDefaults(screen);
  // If the key cannot be opened, the defaults set just above stay in force.
  if (zp::RegKey key = RegCreate_HKCurrentUser(); key != zp::kNoKey) {
    LoadSettings(key);
    zp::RegCloseKey(key);
  }
  // Set even when no stored values were read, because ExitInstance must free the table in either
  // case.
  m_settingsLoaded = true;
  KeepSplashLive();
  // 10. Wait cursor until start-up ends.
  m_startupWait.emplace();
  // 11. The image engine.
  IPR_Startup();
  // Lets ExitInstance shut the engine down only if it was started.
  m_engineStarted = true;
  KeepSplashLive();
  // 12. File settings (the engine follows them).
  LoadDefaultExtensions();
  // 13.
  if (m_chooser && !m_chooser->CreateFileDialogs(true)) {
    // The start-up cursor lives in a member and does not end with this function, so each early
    // return has to drop it.
    m_startupWait.reset();
    return false;
  }
  // 14.
  ApplyEngineParameters();
  // 16. The document template.
  m_template = m_env.makeTemplate ? m_env.makeTemplate()
                                  : std::make_unique<CMultiDocTemplateEx>(Factories().document, Factories().frame,
                                                                          Factories().view);
  // Only a maker supplied by the environment can give null here: make_unique throws when memory
  // runs out.
  if (!m_template) {
    ReportImageError(kOutOfMemory, 2008, nullptr);
    m_startupWait.reset();
    return false;
  }
  // 7. The recent-file list (it lives with the template).
  m_template->RecentFiles().Load();
  KeepSplashLive();
  // 17. The main frame.
  m_frame = m_env.makeFrame ? m_env.makeFrame(*this) : std::make_unique<CMainFrame>(*this);
  if (!m_frame) {
    ReportImageError(kOutOfMemory, 2009, nullptr);
    m_startupWait.reset();
    return false;
  }
  // Registered before Create, so code that runs while the window is being built can already find
  // it. DestroyMainFrame withdraws it, also after a failed Create.
  zf::SetMainWindow(m_frame.get());
  if (!m_frame->Create()) {
    m_startupWait.reset();
    return false;
  }
  // Must precede the command line step below, which may already open a document into this area.
  m_template->SetMdiArea(m_frame->MdiArea());
  if (auto* qtChooser = dynamic_cast<QtFileChooser*>(m_chooser.get())) qtChooser->SetOwner(m_frame.get());
  // 18. Placement while hidden.
  PlaceMainWindow();
  KeepSplashLive();
  // 19. The command line.
  if (!ProcessShellCommand(info)) {
    // A file named on the command line that cannot be opened ends the start here, before the
    // window is shown.
    m_startupWait.reset();
    return false;
  }
  // 20. The skin.
  ActivateSkin(remembered);
  // 21. Show.
  ShowMainWindow();
  KeepSplashLive();
  // 22. The application timer.
  if (zf::SetTimer(m_frame.get(), CMainFrame::kAppTimerId, CMainFrame::kAppTimerMs, [this](int) {
        // The test matters during shut-down: unique_ptr reads null from the moment it begins to
        // destroy the frame.
        if (m_frame) m_frame->OnAppTick();
      }) == 0) {
    zp::MessageBoxText(Text(text::kNoTimers), zp::MB_ICONWARNING, 0);
    m_startupWait.reset();
    return false;
  }
  // 23. The camera library.
  m_cameraLibraryLoaded = BindCameraLibrary(m_frame.get(), m_frame.get());
  KeepSplashLive();
  // 24. The first run's help.
  RunFirstHelp();
  // 25. 256 colours.
  if (m_256ColourSeen && zf::ReadProfileValueInt(k256ColourValue, 0, 1, 0) == 0) {
    zp::MessageBoxText(Text(text::k256Colours), zp::MB_ICONWARNING, 0);
    // The stored 1 fails the test above at the next start, so the warning is given once.
    zf::WriteProfileValueInt(k256ColourValue, m_256ColourSeen ? 1 : 0);
  }
  // 26, 27. The camera window and its pages.
  if (CameraBinding().IsBound()) {
    m_frame->ShowCameraWindow(true);
    // Asked again after the window has been shown, since the entry points may be used only while
    // the library is bound.
    if (CameraBinding().IsBound())
      if (CVScript* script = CameraBinding().entry.CCDScript()) script->ActivateAllPages();
  }
  // 28.
  m_startupWait.reset();
  return true;
}

void CZylarApp::KeepSplashLive() {
  // The splash shares the user-interface thread: its paint, its timer and
  // the key or click that closes it wait for start-up to let them through.
  // The single-instance channel waits until start-up is done.
  if (m_splash) QCoreApplication::processEvents(QEventLoop::ExcludeSocketNotifiers);
}

// Reads the stored place, checks it against the screens present now, and applies it while the
// window stays hidden. ShowMainWindow later shows the window in that place.
void CZylarApp::PlaceMainWindow() {
  int width = GetSettingInt(row::kWidth);
  int height = GetSettingInt(row::kHeight);
  int left = GetSettingInt(row::kLeft);
  int top = GetSettingInt(row::kTop);
  // A place stored on a screen that is gone would leave the window where
  // nobody sees it: a window of which not even a caption's strip would show
  // on any screen comes back to the primary screen's corner.
  if (qApp && QGuiApplication::primaryScreen()) {
    // At least one pixel each way, so that a stored size of 0 still gives a valid rectangle to
    // intersect.
    const QRect wanted(left, top, std::max(width, 1), std::max(height, 1));
    bool visible = false;
    for (QScreen* s : QGuiApplication::screens()) {
      const QRect seen = s->availableGeometry().intersected(wanted);
      // With one screen 1920 wide, a window stored at left 1900 shows 20 columns at most and is
      // brought back. At left 1800 it shows up to 120 and stays, provided 24 rows are visible too.
      if (seen.width() >= 64 && seen.height() >= 24) visible = true;
    }
    if (!visible) {
      const QRect avail = QGuiApplication::primaryScreen()->availableGeometry();
      left = avail.left();
      top = avail.top();
      // The size is cut only for a window that has to be moved; one that is still visible may
      // remain larger than the screen.
      width = std::min(width, avail.width());
      height = std::min(height, avail.height());
    }
  }
  // The placement is the window's frame: the native window must exist so that
  // its frame's margins are known.
  m_frame->winId();
  zf::SetWindowPlacementSize(m_frame.get(), width, height, zf::SW_HIDE);
  zf::SetWindowPlacementPos(m_frame.get(), left, top, zf::SW_HIDE);
}

void CZylarApp::ShowMainWindow() {
  int show = m_showRequest;
  // A normal request leaves the choice to the stored show command; any other request is taken as
  // it is.
  if (show == zf::SW_SHOWNORMAL) {
    show = GetSettingInt(row::kShowCommand);
    // The program never starts minimised or hidden.
    if (show == zf::SW_HIDE || show == zf::SW_SHOWMINIMIZED || show == zf::SW_MINIMIZE ||
        show == zf::SW_SHOWMINNOACTIVE)
      show = zf::SW_SHOWNORMAL;
  }
  // The current placement is read first and only its show command changed, which keeps the
  // position set by PlaceMainWindow.
  zf::WindowPlacement placement;
  zf::GetWindowPlacement(m_frame.get(), &placement);
  placement.showCmd = show;
  zf::SetWindowPlacement(m_frame.get(), placement);
  m_frame->setAcceptDrops(true);
  m_frame->RestoreToolWindows();
  m_frame->StartSettingsTimer();
  m_frame->activateWindow();
}

void CZylarApp::ActivateSkin(const std::string& remembered) {
  // Three outcomes: another skin is looked up, activated and stored; on a first run the name is
  // stored even though that skin is already active, so that the next start does not import the
  // default layout again; otherwise nothing is written.
  if (m_skins && m_skins->GetActiveSkinName() != remembered) {
    int index = m_skins->FindSkin(remembered);
    // Any negative result is brought to -1, the one value below 0 that SetActiveSkin gets from
    // here.
    if (index < -1) index = -1;
    m_skins->SetActiveSkin(index);
    // Stores the name that is really active, which can differ from the remembered one when that
    // skin was not found.
    zf::WriteProfileValue(kActiveSkinValue, m_skins->GetActiveSkinName());
  } else if (m_firstRun) {
    zf::WriteProfileValue(kActiveSkinValue, remembered);
  }
}

void CZylarApp::RunFirstHelp() {
  const std::string flag = Text(text::kHelpOnStartup);
  // A missing value reads as 1, so a new profile gets the help. The flag is cleared before the
  // help opens, and a failure later in start-up does not bring it back.
  if (zf::ReadProfileValueInt(flag, 0, 1, 1) != 1) return;
  zf::WriteProfileValueInt(flag, 0);
  WinHelp(0, HELP_FINDER);
  // The driver checker beside the camera library, without a shell; only its
  // own working directory is its folder.
  std::error_code ec;
  const std::filesystem::path library =
      std::filesystem::path(m_programFolder) / zp::ModuleFileName(zylar::kCameraLibraryName);
  // The checker is started only beside an installed camera library. With an error code given, the
  // file test answers false instead of throwing.
  if (!std::filesystem::is_regular_file(library, ec)) return;
  const std::filesystem::path folder = std::filesystem::path(m_programFolder) / "DriverChecker";
  const std::filesystem::path program = folder / "DriverChecker";
  if (!std::filesystem::is_regular_file(program, ec)) return;
  if (m_env.startDetached) {
    // A launcher from the environment takes the place of the real process start.
    m_env.startDetached(program.string(), folder.string());
  } else {
    QProcess::startDetached(QString::fromStdString(program.string()), {}, QString::fromStdString(folder.string()));
  }
}

bool CZylarApp::ImportDefaultLayout(int resourceId) {
  if (resourceId != kDefaultLayoutResource) return false;
  // A layout from the environment wins even when it is empty; the test below then turns the import
  // off.
  const std::string_view text = m_env.defaultLayout ? std::string_view(*m_env.defaultLayout) : DefaultLayoutText();
  if (text.empty()) return false;
  // The import needs a place for its explanation, but the caller learns only whether it worked.
  std::string why;
  return zp::RegImportText(text, BarRegistryBase(), &why) == zp::ERROR_SUCCESS;
}

void CZylarApp::ApplyEngineParameters() {
  zf::WaitCursor wait;
  const int shape[2] = {176, 80};
  const ImageStatus status =
      IPR_SetParameters(GetSettingBool(row::kFastHistogram), shape, GetSettingBool(row::kUnsignedFits));
  // The engine reports success as 1. A failure is shown to the user, and start-up goes on.
  if (status != 1) ReportImageError(status, 2, nullptr);
}

// ---------------------------------------------------------------------------
// Shut-down

void CZylarApp::DestroyMainFrame() {
  if (!m_frame) return;
  m_frame->DestroyWindow();
  // The template, the file chooser and the main window slot are told before the frame is freed, so
  // that none of them is left pointing to it. The steps also work for a frame whose Create failed.
  if (m_template) m_template->SetMdiArea(nullptr);
  if (auto* qtChooser = dynamic_cast<QtFileChooser*>(m_chooser.get())) qtChooser->SetOwner(nullptr);
  if (zf::GetMainWindow() == m_frame.get()) zf::SetMainWindow(nullptr);
  m_frame.reset();
}

int CZylarApp::ExitInstance() {
  // A repeated call returns the same code and does nothing more. The flag is set before the work
  // starts, so a call made from within the shut-down ends here as well.
  if (m_exited) return m_handedOver ? 0 : m_exitCode;
  m_exited = true;
  // Done while the frame still lives, because the splash window's destructor may raise it. CSplash
  // clears m_splash through the slot given at Start, so if the splash has ended already this
  // deletes null.
  delete m_splash;
  DestroyMainFrame();
  IPR_FreeKeywordTables();
  {
    zf::WaitCursor wait;
    UnloadCameraControl();
  }
  // The callback outlives the library's shut-down.
  DeleteCameraCallback();
  if (m_engineStarted) {
    ReportImageError(IPR_Shutdown(), 1, nullptr);
    m_engineStarted = false;
  }
  if (m_chooser) m_chooser->DestroyFileDialogs();
  // Runs after the frame and the camera control have gone, so changes they make to the settings on
  // the way out are still saved.
  if (m_settingsLoaded) {
    if (zp::RegKey key = RegOpenSettingsKey(); key != zp::kNoKey) {
      SaveAllSettings(key);
      zp::RegCloseKey(key);
    }
    // Freed even if the key could not be opened; in that case the values are not saved.
    FreeSettings();
    m_settingsLoaded = false;
  }
  m_template.reset();
  m_channel.reset();
  // Comes last, because the steps above may still report errors or use the profile through these
  // hooks.
  UnwireProcess();
  return m_handedOver ? 0 : m_exitCode;
}

// ---------------------------------------------------------------------------
// Command line, the single-instance channel, opening

bool CZylarApp::ProcessShellCommand(const CommandLineInfo& info) {
  m_runAutomated = info.runAutomated;
  bool result = true;
  switch (info.shellCommand) {
    // Starting without a file creates no document; the program comes up with an empty main window.
    case CommandLineInfo::Shell::FileNew: break;
    case CommandLineInfo::Shell::FileOpen: result = OpenImageFile(info.fileName) != nullptr; break;
    case CommandLineInfo::Shell::FileDde: result = m_frame != nullptr; break;
    case CommandLineInfo::Shell::FilePrint:
    case CommandLineInfo::Shell::FilePrintTo:
      ReportImageError(kPrintRefused, 2022, nullptr);
      // False makes StartUp fail, so the program ends after the message.
      return false;
    // The remaining commands need no file, so start-up continues and the show request stays as it
    // was.
    default: return true;
  }
  // SW_SHOWNORMAL makes ShowMainWindow use the stored show command.
  m_showRequest = zf::SW_SHOWNORMAL;
  return result && m_frame != nullptr;
}

bool CZylarApp::OnDDECommand(const std::string& text) {
  // "[open(" and a quote, in any case; the path keeps its own.
  if (text.size() < 7 || Lower(std::string_view(text).substr(0, 7)) != "[open(\"") return false;
  // The prefix [open(" is seven characters long. The path runs to the next quote, and whatever
  // follows that quote is ignored.
  const std::string_view rest = std::string_view(text).substr(7);
  const std::size_t quote = rest.find('"');
  if (quote == std::string_view::npos) return false;
  const std::string path(rest.substr(0, quote));
  // No file name holds a NUL character.
  if (path.find('\0') != std::string::npos) return false;
  // The window is brought up before the file is opened, so a message or dialog from the opening
  // does not belong to a hidden or minimised program.
  if (m_frame) {
    if (m_frame->isMinimized()) m_frame->showNormal();
    else m_frame->show();
    if (m_showRequest != zf::SW_MINIMIZE) {
      m_frame->raise();
      m_frame->activateWindow();
    }
  }
  zf::CDocument* doc = OpenImageFile(path);
  m_userControl = true;
  m_showRequest = -1;
  return doc != nullptr;
}

zf::CDocument* CZylarApp::OpenDocumentFile(const std::string& path, bool show) {
  zf::CDocument* doc = m_template ? m_template->OpenDocumentFile(path, show) : nullptr;
  // The cast gives null for a failed open and for a document of another kind, so neither needs a
  // test of its own.
  if (auto* image = dynamic_cast<ImageDocumentSeam*>(doc)) image->TakeUserControl();
  return doc;
}

// A path with a known extension is opened directly. Otherwise, and for an empty path, the file
// dialog asks, starting from the given name. Returns the last document opened, or null if the user
// cancelled or nothing could be opened.
zf::CDocument* CZylarApp::OpenImageFile(const std::string& path) {
  FileOptions& open = TheFileOptions().open;
  if (!path.empty() && IPR_FormatFromExtension(path, nullptr) != -1) {
    // A file named without the dialog takes the format its extension says.
    zf::WaitCursor wait;
    const int format = open.format;
    // The format lives in options shared with the dialog, so it is set to -1 for this one open and
    // restored afterwards.
    open.format = -1;
    zf::CDocument* doc = OpenDocumentFile(path, true);
    open.format = format;
    return doc;
  }
  std::string name = path;
  std::vector<std::string> chosen;
  if (!PromptFileNames(name, zf::text_id::kOpenTitle, OFN_ALLOWMULTISELECT, FileDialogKind::Open, nullptr, chosen))
    return nullptr;
  zf::WaitCursor wait;
  zf::CDocument* last = nullptr;
  CErrorReporter& errors = AppErrorReporter();
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (m_frame) m_frame->SetStatusText(Text(text::kOpeningFile) + IPR_GetFileName(chosen[i]));
    const bool more = i + 1 < chosen.size();
    // Cancel is offered only while more files wait. With three files, a failure of the second lets
    // the user stop or go on to the third; if the third fails there is nothing left to cancel.
    if (more) errors.SetErrorBoxStyle(zp::MB_OKCANCEL);
    zf::CDocument* doc = OpenDocumentFile(chosen[i], true);
    if (more) errors.SetErrorBoxStyle(0);
    if (doc) {
      last = doc;
      continue;
    }
    const ImageStatus code = errors.LastCode();
    // Codes from -899 to -892 end the series without regard to the answer; kOutOfMemory, -897, is
    // one of them. Documents opened so far stay open.
    if ((code >= -899 && code <= -892) || errors.LastAnswer() == zp::IDCANCEL) break;
  }
  return last;
}

bool CZylarApp::OpenRecentFile(int commandId) {
  // The commands are consecutive, so the distance from the first one is the place in the list. An
  // index outside the list or an empty entry only beeps, and the command still counts as handled.
  const int index = commandId - cmd::kRecentFirst;
  if (m_template && index >= 0 && index < m_template->RecentFiles().Count() &&
      !m_template->RecentFiles()[index].empty()) {
    // A failed open leaves the entry in the list.
    OpenImageFile(m_template->RecentFiles()[index]);
  } else {
    WarningBeep();
  }
  return true;
}

// An empty path asks the template for a new document instead of reading a file.
zf::CDocument* CZylarApp::NewDocument(bool show) { return OpenDocumentFile(std::string(), show); }

bool CZylarApp::CanOpenDocuments() const { return m_template && m_template->CanCreateDocuments(); }

bool CZylarApp::CloseAllImages() {
  if (!m_template) return true;
  int modified = 0;
  for (zf::CDocument* doc : m_template->Documents())
    if (doc->IsModified()) ++modified;
  SaveAllState& state = TheSaveAllState();
  // With three modified documents this gives 1 and 3, with a single one 0 and 1. The state is
  // shared program-wide and is therefore reset right after the saving, whether or not it went
  // through.
  state.toAllAnswer = modified > 1 ? 1 : 0;
  state.remaining = modified;
  const bool saved = m_template->SaveAllModified();
  state = SaveAllState{};
  // If saving is refused for one document, none is closed.
  if (!saved) return false;
  // The FITS Header window lets go of its document before the documents go.
  if (auto* header = m_frame ? dynamic_cast<FitsHeaderSeam*>(m_frame->FitsHeaderWindow()) : nullptr)
    header->SetDocument(nullptr);
  m_template->CloseAllDocuments();
  return true;
}

bool CZylarApp::PromptFileNames(std::string& path, int titleId, unsigned flags, FileDialogKind kind,
                                FileDialogContext* context, std::vector<std::string>& chosen) {
  // Cleared here too, so a caller without a chooser gets an empty list and not its old names.
  chosen.clear();
  return m_chooser && m_chooser->PromptFileNames(path, titleId, flags, kind, context, chosen);
}

void CZylarApp::OnCombineFromDisk() {
  std::string path;
  std::vector<std::string> chosen;
  if (!PromptFileNames(path, text::kCombineFromDisk, OFN_ALLOWMULTISELECT, FileDialogKind::Combine, nullptr, chosen))
    return;
  if (chosen.size() >= 2) {
    // Combining needs two files. A single one is reported as an error, and an empty choice is
    // passed over in silence.
    CombineList list;
    list.paths = chosen;
    if (m_frame) m_frame->StartCombine(list, 3, 0);
  } else if (chosen.size() == 1) {
    ReportImageError(kSingleFileCombine, -1, nullptr);
  }
}

// ---------------------------------------------------------------------------
// Calibration

bool CZylarApp::SetupCalibration(bool skipDialog) {
  // The saved size and exposure are adopted before the dialog runs, so they stay in effect if it
  // is cancelled. The dialog edits the setup through a reference, and the masters are built from
  // the edited copy; with skipDialog the saved setup is used as it is.
  CalibrationSetup setup = LoadCalibrationSetup();
  m_calibrationWidth = setup.width;
  m_calibrationHeight = setup.height;
  m_calibrationExposure = setup.exposure;
  if (!skipDialog && !TheProcessingRegistry().RunCalibrationSetup(setup)) return false;
  return BuildMasterFrames(setup);
}

bool CZylarApp::BuildMasterFrames(const CalibrationSetup& setup) {
  zf::WaitCursor wait;
  // The pointers borrow the text of the strings in setup, which must not change until the engine
  // call returns. The list is taken by reference for the same reason: pointers into a copy would
  // dangle.
  auto pointers = [](const std::vector<std::string>& list) {
    std::vector<const char*> p;
    for (const std::string& s : list) p.push_back(s.c_str());
    return p;
  };
  const std::vector<const char*> flatDarks = pointers(setup.flatDarks);
  const std::vector<const char*> darks = pointers(setup.darks);
  const std::vector<const char*> flats = pointers(setup.flats);
  FileOptions& options = TheFileOptions().calibration;
  int size[2] = {INT_MAX, INT_MAX};
  int set = -1;
  int index = 0;
  const ImageStatus status = IPR_BuildCalMasters(
      &options, flatDarks.data(), static_cast<int>(flatDarks.size()), &options, darks.data(),
      static_cast<int>(darks.size()), &options, flats.data(), static_cast<int>(flats.size()), 0, 0, 0, size, &set, &index);
  options.name.clear();
  if (status != 1) {
    // The set number says which list the failing file came from: 2 flat darks, 3 flats, anything
    // else darks. The value stays at -1 if the engine names no set.
    const std::vector<std::string>& failed = set == 2 ? setup.flatDarks : set == 3 ? setup.flats : setup.darks;
    ReportFileListError(status, 23, failed, set, index, "Calibration");
    return false;
  }
  // Both 0 and both INT_MAX mean that the masters have no size, and INT_MAX is stored for either.
  // A result of 1024 by 1024 is kept as it is.
  const bool none = (size[0] == 0 && size[1] == 0) || (size[0] == INT_MAX && size[1] == INT_MAX);
  m_calibrationWidth = none ? INT_MAX : size[0];
  m_calibrationHeight = none ? INT_MAX : size[1];
  m_calibrationExposure = setup.exposure;
  return true;
}

// ---------------------------------------------------------------------------
// Help, message boxes, settings

void CZylarApp::WinHelp(int data, int command) {
  if (m_frame) m_frame->WinHelp(data, command);
}

void CZylarApp::ShowHelpContext(int id) { WinHelp(id, HELP_CONTEXT); }

void CZylarApp::AutosaveSettings() { m_autosave.AutosaveNow(); }

int CZylarApp::DoMessageBox(std::string_view text, int style, int helpId) {
  // With boxes switched off the user hears a beep and the caller gets 0, which is no button's
  // answer, so code that asks a question must be ready for it.
  if (!m_messageBoxesEnabled) {
    zp::MessageBeep(static_cast<int>(zp::MB_ICONWARNING));
    return 0;
  }
  return zp::ShowMessageBox(std::string(text), std::string(), static_cast<unsigned>(style), helpId);
}

// ---------------------------------------------------------------------------
// Commands

void CZylarApp::BindCommands() {
  // Shared rule for commands that must wait while a tool holds the lock. The handlers are bound in
  // the constructor, before the frame and template exist, so they test those pointers when they
  // run.
  auto unlocked = [](zf::CmdUI& ui, bool available) { ui.Enable(available && !IsToolLocked()); };
  OnCommand(cmd::kNew, [this] {
    // The mode applies to this one creation; resetting it keeps documents made in other ways from
    // asking.
    SetNewDocumentMode(kNewDocumentAsk);
    NewDocument(true);
    SetNewDocumentMode(kNewDocumentRest);
  });
  OnUpdate(cmd::kNew, [this, unlocked](zf::CmdUI& ui) { unlocked(ui, CanOpenDocuments()); });
  OnCommand(cmd::kOpen, [this] { OpenImageFile(std::string()); });
  OnUpdate(cmd::kOpen, [this, unlocked](zf::CmdUI& ui) { unlocked(ui, CanOpenDocuments() && m_chooser); });
  OnCommand(cmd::kOpenAvi, [] { TheProcessingRegistry().RunDialog(cmd::kOpenAvi, nullptr); });
  OnUpdate(cmd::kOpenAvi, [unlocked](zf::CmdUI& ui) { unlocked(ui, TheProcessingRegistry().HasDialog(cmd::kOpenAvi)); });
  OnCommand(cmd::kSaveAll, [this] {
    if (!m_template) return;
    TheSaveAllState() = SaveAllState{0, -1};
    m_template->SaveAllModified();
    TheSaveAllState() = SaveAllState{};
  });
  OnCommand(cmd::kCloseAll, [this] { CloseAllImages(); });
  OnCommand(cmd::kSetupCalibrate, [this] { SetupCalibration(false); });
  OnUpdate(cmd::kSetupCalibrate,
           [unlocked](zf::CmdUI& ui) { unlocked(ui, TheProcessingRegistry().HasCalibrationSetup()); });
  OnCommand(cmd::kCombineFromDisk, [this] { OnCombineFromDisk(); });
  OnUpdate(cmd::kCombineFromDisk,
           [this, unlocked](zf::CmdUI& ui) { unlocked(ui, TheProcessingRegistry().HasCombineDriver() && m_chooser); });
  OnCommand(cmd::kBatchProcess, [] { TheProcessingRegistry().RunDialog(cmd::kBatchProcess, nullptr); });
  OnUpdate(cmd::kBatchProcess,
           [unlocked](zf::CmdUI& ui) { unlocked(ui, TheProcessingRegistry().HasDialog(cmd::kBatchProcess)); });
  OnCommand(cmd::kSettings, [] { TheProcessingRegistry().RunDialog(cmd::kSettings, nullptr); });
  // Unlike the dialog commands above, this one stays available while a tool holds the lock.
  OnUpdate(cmd::kSettings, [](zf::CmdUI& ui) { ui.Enable(TheProcessingRegistry().HasDialog(cmd::kSettings)); });
  OnCommand(cmd::kAbout, [this] {
    CAboutDlg about(m_frame.get());
    about.DoModal();
  });
  OnUpdate(cmd::kAbout, [](zf::CmdUI& ui) { ui.Enable(true); });
  for (int id : {cmd::kHelpIndex, cmd::kHelpFinder, cmd::kDefaultHelp})
    OnCommand(id, [this] { WinHelp(0, HELP_FINDER); });
  OnCommand(cmd::kHelpUsing, [this] { WinHelp(0, 4); });
  OnCommandRange(cmd::kRecentFirst, cmd::kRecentLast, [this](int id) { OpenRecentFile(id); });
  OnUpdateRange(cmd::kRecentFirst, cmd::kRecentLast, [this](zf::CmdUI& ui) {
    // Uses the same upper bound as OpenRecentFile, so places beyond the end of the list are greyed
    // out.
    ui.Enable(m_template && ui.Id() - cmd::kRecentFirst < m_template->RecentFiles().Count());
  });
  OnCommand(cmd::kExit, [this] {
    // Goes through the window's close event, so closing can still be refused there.
    if (m_frame) m_frame->close();
  });
}
