#pragma once

// CZylarApp: the one application object of the main program. It starts the
// program in a fixed order (profile, skins and help, first-run layout,
// settings, image engine, file dialogs, palettes, document template, main
// frame, command line, window, timers, camera library, first-run help),
// offers every event to the camera control library first, opens image files
// named without a dialog (command line, the single-instance channel, the
// recent-file list, dropped files), owns the application-wide commands of
// the File, Process and Help menus, and shuts the program down in reverse.
// User-interface thread only; one object per process.

#include <QObject>
#include <QPageLayout>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/FileChooser.h"
#include "framework/Commands.h"
#include "framework/DocView.h"
#include "framework/Help.h"
#include "framework/Services.h"
#include "framework/Skins.h"
#include "platform/Profile.h"
#include "shell/Settings.h"

class CMainFrame;
class CSplash;
struct CalibrationSetup;

// The document template of the image documents (resource 101, type
// "Zylar.Document"): the framework's template, whose base already lowers the
// untitled count (DecrementUntitledCount). Its document, frame and view
// factories are those the program installs (CZylarApp::SetDocumentFactories).
class CMultiDocTemplateEx : public zylar::fw::CDocTemplate {
 public:
  static constexpr int kResourceId = 101;
  static constexpr const char* kDocumentType = "Zylar.Document";
  CMultiDocTemplateEx(DocumentFactory document, FrameFactory frame, ViewFactory view);
  // True when the template can make documents with windows.
  bool CanCreateDocuments() const { return m_canCreate; }

 private:
  bool m_canCreate;
};

// How a shell command line asks the program to start.
struct CommandLineInfo {
  enum class Shell { FileNew, FileOpen, FilePrint, FilePrintTo, FileDde, AppUnregister, FileNothing };
  Shell shellCommand = Shell::FileNew;
  std::string fileName;
  bool runAutomated = false;
  bool runEmbedded = false;
  // Options begin with '-' (a '/' begins a path here): -p, -pt (print, print
  // to), -dde, -automation, -embedding, -unregister, -unregserver, compared
  // without case; other options are ignored. The first other argument is the
  // file to open (or print).
  static CommandLineInfo Parse(const std::vector<std::string>& args);
};

// The New Image request a document reads when it is created (0 ask, 1 a
// blank 256 x 256 mono image, 3 a copy of a region, 4 adopt an engine image,
// 5 and 6 a blank camera frame mono or colour); it rests at 1.
inline constexpr int kNewDocumentAsk = 0;
inline constexpr int kNewDocumentRest = 1;
void SetNewDocumentMode(int mode);
int GetNewDocumentMode();

// The save confirmation's program-wide state: the to-all answer (0: the
// framework's own prompt; 1: the confirmation dialog; 6 Yes to All, 7 No to
// All given) and the remaining count (-1: save all without asking).
struct SaveAllState {
  int toAllAnswer = 0;
  int remaining = 0;
};
SaveAllState& TheSaveAllState();

// The result of the last processing command: -1 before each command, 0 for a
// command found disabled, otherwise what the processing dialog set (1 when
// its processing succeeded, 0 when cancelled or failed).
int GetLastProcessingResult();
void SetLastProcessingResult(int result);

// "Zylar QX Parvo Edition Version 2.00": string 61236 with the build's
// version (major + minor / 100). Built on the first call.
const std::string& GetProgramVersionText();

class CZylarApp : public QObject, public zylar::fw::CommandTarget {
  Q_OBJECT
 public:
  using DocumentFactory = zylar::fw::CDocTemplate::DocumentFactory;
  using FrameFactory = zylar::fw::CDocTemplate::FrameFactory;
  using ViewFactory = zylar::fw::CDocTemplate::ViewFactory;

  // What start-up uses from outside; every field has the program's default.
  struct Environment {
    // The program's folder (the help pages, the driver checker, the camera
    // library); empty: the folder of the running program.
    std::string programFolder;
    // The single-instance channel's name; empty: no channel.
    std::string channelName = "ZylarQXParvo";
    // Makes the template and the frame; returning null is the out-of-memory
    // failure of start-up steps 16 and 17 (tests).
    std::function<std::unique_ptr<CMultiDocTemplateEx>()> makeTemplate;
    std::function<std::unique_ptr<CMainFrame>(CZylarApp&)> makeFrame;
    // Starts a program without a shell and without waiting, with only its
    // working directory set; the default uses QProcess::startDetached.
    std::function<bool(const std::string& program, const std::string& workingDirectory)> startDetached;
    // The first run's bar layout (a REGEDIT4 text); unset: the program's own.
    std::optional<std::string> defaultLayout;
  };

  CZylarApp();
  explicit CZylarApp(Environment environment);
  ~CZylarApp() override;

  // The factories of the document template (before InitInstance). Without
  // them the template makes no documents and New and Open are disabled.
  static void SetDocumentFactories(DocumentFactory document, FrameFactory frame, ViewFactory view);
  // The open and save dialogs (before InitInstance); the default is the
  // plain QtFileChooser.
  void SetFileChooser(std::unique_ptr<FileChooser> chooser);
  FileChooser* Chooser() const { return m_chooser.get(); }

  // Start-up; args without the program name. False ends the program (then
  // ExitInstance still runs). HandedOver() tells that a running instance
  // took the command line.
  bool InitInstance(const std::vector<std::string>& args);
  bool HandedOver() const { return m_handedOver; }
  // Shut-down after the main frame is gone; the process's exit code.
  int ExitInstance();

  CMainFrame* MainFrame() const { return m_frame.get(); }
  CMultiDocTemplateEx* GetDocTemplate() const { return m_template.get(); }
  zylar::fw::SkinManager* Skins() const { return m_skins.get(); }
  const zylar::fw::HelpMap& Help() const { return m_help; }
  const std::string& ProgramFolder() const { return m_programFolder; }
  bool IsFirstRun() const { return m_firstRun; }

  // Deletes the main frame (after its window was closed).
  void DestroyMainFrame();

  // ---- the printer ----
  // The printer of Print and Print Preview as page setup chose it: a printer
  // name (empty: the system's default) and its page layout. None until page
  // setup was confirmed once; each choice replaces the one held before.
  struct PrinterChoice {
    QString printerName;
    QPageLayout layout;
  };
  const std::optional<PrinterChoice>& Printer() const { return m_printer; }
  void SelectPrinter(PrinterChoice choice) { m_printer = std::move(choice); }

  // ---- commands and opening ----
  // Start-up's command line: opens a named file (false when it does not
  // open), refuses printing (-693 at 2022), and asks for the normal show.
  bool ProcessShellCommand(const CommandLineInfo& info);
  // A command of the single-instance channel: only "[open(" and a quoted
  // path, matched without case (the path keeps its own), is known; the path
  // ends at the next quote. Shows the main window and opens the path; true
  // when a document opened. Shorter texts, texts without the closing quote
  // and paths holding a NUL character are refused.
  bool OnDDECommand(const std::string& text);
  // Opens path (empty: asks with the open dialog); the last document opened.
  zylar::fw::CDocument* OpenImageFile(const std::string& path);
  // The document of path through the template (a new one for an empty path).
  virtual zylar::fw::CDocument* OpenDocumentFile(const std::string& path, bool show);
  // Commands 57616..57631: opens that entry of the recent-file list; an id
  // beyond the list or an empty entry gives the warning beep. Always true.
  bool OpenRecentFile(int commandId);
  // A new document through the template (with the pending new-document mode).
  zylar::fw::CDocument* NewDocument(bool show);
  // Offers every modified document for saving (the save-all state set for
  // it); false when the user cancelled, else every document is closed.
  bool CloseAllImages();
  // Reads the stored calibration set-up, shows the Setup Calibration dialog
  // unless skipDialog (false when it is not registered or cancelled), then
  // builds the masters. The calibration size and exposure follow.
  bool SetupCalibration(bool skipDialog);
  // Builds the three masters from the set-up's lists with the calibration
  // file options; a failure is reported with location 23 and the failing
  // file. On success the calibration size is the masters' (INT_MAX without).
  bool BuildMasterFrames(const CalibrationSetup& setup);
  // Command 32878: two or more files go to StartCombine (mode 3), one is
  // refused with -678.
  void OnCombineFromDisk();
  // The open and save dialogs through the chooser; false when cancelled.
  bool PromptFileNames(std::string& path, int titleId, unsigned flags, FileDialogKind kind,
                       FileDialogContext* context, std::vector<std::string>& chosen);
  // The engine's histogram and FITS options from the settings table.
  void ApplyEngineParameters();
  // Resource 476, the first run's bar layout, imported below the bars'
  // registry base and nowhere else; false when refused.
  bool ImportDefaultLayout(int resourceId);
  // Help: command 1 (HELP_CONTEXT) shows data's page, 11 (HELP_FINDER) the
  // contents; pages that do not exist show nothing.
  void WinHelp(int data, int command);
  void ShowHelpContext(int id);
  // Saves the settings table when it changed (the autosave timer, the
  // settings page).
  void AutosaveSettings();

  // ---- message boxes ----
  // The route of every message box of the program: a box through the
  // platform's sink while boxes are enabled, else the warning beep and 0.
  int DoMessageBox(std::string_view text, int style, int helpId);
  void EnableMessageBoxes(bool on) { m_messageBoxesEnabled = on; }
  bool MessageBoxesEnabled() const { return m_messageBoxesEnabled; }

  // ---- program-wide values ----
  bool IsCameraLibraryLoaded() const { return m_cameraLibraryLoaded; }
  int CalibrationWidth() const { return m_calibrationWidth; }
  int CalibrationHeight() const { return m_calibrationHeight; }
  float CalibrationExposure() const { return m_calibrationExposure; }
  void Set256ColorSeen(bool seen) { m_256ColourSeen = seen; }
  bool Is256ColorSeen() const { return m_256ColourSeen; }
  bool RunAutomated() const { return m_runAutomated; }
  bool UserControl() const { return m_userControl; }
  // Documents take user control for the user; a camera frame arriving under
  // automation hands it back (the image documents).
  void SetUserControl(bool on) { m_userControl = on; }
  // 64 entries of 0x00RRGGBB: grey (4i, 4i, 4i) and red (4i, 0, 0).
  const std::array<std::uint32_t, 64>& GreyPalette() const { return m_greyPalette; }
  const std::array<std::uint32_t, 64>& RedPalette() const { return m_redPalette; }
  int ShowRequest() const { return m_showRequest; }
  // The splash while it shows (null before, after, and when none was shown).
  CSplash* Splash() const { return m_splash; }
  SettingsAutosave& Autosave() { return m_autosave; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool StartUp(const std::vector<std::string>& args);
  void WireProcess();
  void UnwireProcess();
  void BindCommands();
  bool StartChannel(const CommandLineInfo& info);
  void RunFirstHelp();
  void ActivateSkin(const std::string& remembered);
  void KeepSplashLive();
  void PlaceMainWindow();
  void ShowMainWindow();
  bool CanOpenDocuments() const;

  Environment m_env;
  zylar::platform::AppProfile m_profile;
  std::string m_programFolder;
  std::unique_ptr<FileChooser> m_chooser;
  std::unique_ptr<zylar::fw::SkinManager> m_skins;
  zylar::fw::HelpMap m_help;
  std::unique_ptr<CMultiDocTemplateEx> m_template;
  std::unique_ptr<CMainFrame> m_frame;
  std::unique_ptr<zylar::fw::SingleInstance> m_channel;
  std::optional<zylar::fw::WaitCursor> m_startupWait;
  std::optional<PrinterChoice> m_printer;
  SettingsAutosave m_autosave;
  CSplash* m_splash = nullptr;
  std::array<std::uint32_t, 64> m_greyPalette{};
  std::array<std::uint32_t, 64> m_redPalette{};
  int m_calibrationWidth;
  int m_calibrationHeight;
  float m_calibrationExposure;
  int m_showRequest = 1;
  bool m_messageBoxesEnabled = true;
  bool m_cameraLibraryLoaded = false;
  bool m_256ColourSeen = false;
  bool m_runAutomated = false;
  bool m_userControl = false;
  bool m_firstRun = false;
  bool m_handedOver = false;
  bool m_engineStarted = false;
  bool m_settingsLoaded = false;
  int m_exitCode = 0;
  bool m_wired = false;
  bool m_exited = false;
};

// The application object (null before it is made or after it is gone).
CZylarApp* GetApp();

// The engine's render hook that start-up installs: the wait cursor shows from
// a call with 1 to the matching call with 0.
void RenderWaitHook(int begin);

// CZylarDoc::ImageChanged (kind, 0, 0, false) on every open image document.
void UpdateAllDocuments(int kind);
