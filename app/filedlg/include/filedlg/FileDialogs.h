#pragma once

// The program's two file dialogs, one to open and one to save, made once at
// start-up and used for every prompt: a dialog of ours (template 141 to open,
// 140 to save) with a non-native QFileDialog embedded above its own
// controls, the File Format list (1132) and the File Details (1087), and for
// saving Size Format (1133), Compression Type (1134), Auto Stretch (1415) and
// Stretch... (1522). The embedded dialog's name box is 1152 and its filter
// label 1089.
//
// Four uses share them (FileDialogKind): each remembers its folder and
// filter in the settings table and works on one of the program's FileOptions
// records, which carry the chosen format, sample type, compression and
// auto-stretch choice to the code that then reads or writes the file.
//
// A prompt runs modally acting (CDialog::RunModalLoop): the other windows
// stay as the tool lock leaves them, which the dialog holds while it is up
// (type 0 to open, 1 to save). Nothing here touches the process's current
// directory. User-interface thread only.

#include <QFileDialog>
#include <QPointer>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/FileChooser.h"
#include "engine/ImageFiles.h"
#include "engine/ImageStore.h"
#include "framework/Dialog.h"

class CZylarDoc;
class QFileSystemModel;
class QPlainTextEdit;

// Common-dialog flags with the Windows values, as callers pass them.
inline constexpr unsigned OFN_OVERWRITEPROMPT = 0x2;
inline constexpr unsigned OFN_HIDEREADONLY = 0x4;
inline constexpr unsigned OFN_NOCHANGEDIR = 0x8;
inline constexpr unsigned OFN_ENABLEHOOK = 0x20;
inline constexpr unsigned OFN_ENABLETEMPLATE = 0x40;
inline constexpr unsigned OFN_PATHMUSTEXIST = 0x800;
inline constexpr unsigned OFN_FILEMUSTEXIST = 0x1000;
inline constexpr unsigned OFN_SHAREAWARE = 0x4000;
inline constexpr unsigned OFN_EXPLORER = 0x80000;

// Control ids of the two templates and of the embedded dialog.
namespace filedlg_id {
inline constexpr int kOpenTemplate = 141;
inline constexpr int kSaveTemplate = 140;
inline constexpr int kFormat = 1132;
inline constexpr int kSize = 1133;
inline constexpr int kCompression = 1134;
inline constexpr int kAutoStretch = 1415;
inline constexpr int kStretch = 1522;
inline constexpr int kDetails = 1087;
inline constexpr int kPlaceholder = 1119;
inline constexpr int kFileName = 1152;
inline constexpr int kFilterLabel = 1089;
}  // namespace filedlg_id

// One row of the fixed table of the four uses.
struct FileDialogKindEntry {
  FileDialogKind kind;
  bool openDialog;      // true: the open dialog, false: the save dialog
  int folderRow;        // the settings table's text row of the last folder
  int filterRow;        // its int row of the last filter index (1-based)
  bool remember;        // folder and filter are stored after every prompt
  FileOptions* (*options)();  // the program's record of this use
};
const FileDialogKindEntry& KindEntry(FileDialogKind kind);
// True for the three kinds that open files.
inline bool IsOpenKind(const FileOptions& options) { return options.kind != static_cast<int>(FileDialogKind::Save); }

class CSharedFileDialog;

// The state of one dialog run. The document's save fills its own (the
// document and its image); the batch dialog keeps one for its lists with its
// own window as hookWindow; otherwise the prompt makes a temporary one.
struct FileDialogContext {
  static constexpr int kNoFilter = 2147483647;

  FileOptions* options = nullptr;                // the record of this run's kind
  zylar::fw::CDialog* hookWindow = nullptr;      // the window of 1132, 1133, 1134, 1415, 1522, 1087
  CSharedFileDialog* dialogWindow = nullptr;     // the file dialog (name box 1152); null for the batch dialog
  int initialising = 0;        // 1 from the dialog's first show until its first selection change
  int collected = 0;           // the typed name and the save choices were collected in this run
  int lastFilter = -1;         // 0-based index of the last handled type change; kNoFilter: none
  std::string appendedExtension;  // with its dot, last appended to the typed name (save)
  int appendedFormat = -1;     // ImageFileFormat of that extension
  int formatChosen = 0;        // the user picked the format: a detected one must not replace it
  int typeChangePending = 0;   // the selection change after a type change is not a new selection
  CZylarDoc* document = nullptr;  // the document being saved (null for the open kinds)
  ImageHandle image = nullptr;    // its image, which the save check tests
  int colour = 0;              // the document's colour flag, size and fromFile flag
  int width = 0;
  int height = 0;
  int fromFile = 0;

  void Reset() { *this = FileDialogContext{}; }
};

// ---- the options records in the settings table ----

// The open options from "FileOpen_fmtt" and "FileOpen_rawt", the calibration
// options from "ProcCalb_fmtt" and "ProcCalb_rawt", the save options from
// the block "FileSave_cprs" (five per-format choices; a block of the wrong
// size gives zeros and a warning beep, otherwise each is clamped to its
// list), "FileSave_fmtt", "FileSave_rawt", "FileSave_cprt" and
// "FileSave_auts". Formats and sample types are clamped to their lists.
void LoadFileOptions();
// Writes the same values back to the same rows.
void SaveFileOptions();

// ---- the filter ----

// The number of compression choices of a format (0..4) and sample type
// (0..3): FITS 1, TIFF 2, JPEG 16, PNG 1, BMP 1; 0 outside the table.
int CompressionChoiceCount(int format, int sampleType);

// Puts item (such as "*.tiff") first in the pattern list list from position
// start on (a description's text after its "(", or a pattern list), ignoring
// case: a hit counts only between the start of the text, "(" or ";" and the
// end, ")" or ";". No hit inserts item and ";" at start; a hit at start
// changes nothing; a hit elsewhere is moved to start with its separator.
void MoveExtensionFirst(std::string& list, std::size_t start, std::string_view item);

struct FileFilterEntry {
  std::string description;  // shown exactly as it is
  std::string patterns;     // "*.fit;*.fts;*.fits"
};
// The six entries of both dialogs: FITS, TIFF, JPEG, PNG, BMP with each
// format's default extension first, then "All Files (*.*)".
std::vector<FileFilterEntry> BuildFileFilter();
// The patterns of a list, split at ';' (empty parts dropped).
std::vector<std::string> SplitPatterns(std::string_view patterns);

// ---- the choices, shared with the batch dialog ----

// Applies selection sel of list id (1132, 1133 or 1134) to the context's
// options record and to the dependent lists of its hook window; quiet 1
// leaves the File Details as they are.
void FormatComboSelChange(FileDialogContext& context, int id, int sel, int quiet);
// The File Details: the file's information (open kinds, and then the
// detected format while the user chose none) or the save check of the
// context's image. Nothing while the dialog is initialising.
void RefreshFileDetails(FileDialogContext& context);
// Keeps the typed name's extension in step with the save format: an
// extension the dialog appended goes when the format changes, and a name
// without "." gets the format's default extension (m31 -> m31.fit ->
// m31.tiff; m31.xyz stays).
void CompleteFileExtension(FileDialogContext& context, int format);
// The typed name as a full path (quotes of its first name removed) into the
// options record's name and, for saving, the Auto Stretch box into its auto
// stretch.
void CollectInput(FileDialogContext& context);

// ---- the dialogs ----

// The embedded dialog: a QFileDialog whose accept checks the names first
// with the program's own messages (a file that must exist, a folder that
// must exist, the overwrite question), so no message box of Qt's appears.
class CEmbeddedFileDialog : public QFileDialog {
  Q_OBJECT
 public:
  explicit CEmbeddedFileDialog(QWidget* parent);
  void SetFlags(unsigned flags) { m_flags = flags; }
  unsigned Flags() const { return m_flags; }
  // Called after the names passed their checks, before the dialog accepts.
  void SetFileOkHandler(std::function<void()> handler) { m_onFileOk = std::move(handler); }
  void accept() override;

 private:
  unsigned m_flags = 0;
  std::function<void()> m_onFileOk;
};

// A dialog of ours in the shape of a common dialog with a child template:
// the embedded file dialog fills the top 280 x 145 dialog units (the area of
// the template's hidden static 1119) and the template's own controls lie
// below it. The embedded dialog's name box is registered as 1152, its filter
// label as 1089; its Open or Save button ends the dialog with IDOK, its
// Cancel with IDCANCEL.
class CFileDialogHost : public zylar::fw::CDialog {
  Q_OBJECT
 public:
  // height: of the whole dialog in dialog units (the template's 145 plus its own).
  CFileDialogHost(int templateId, int height, QWidget* parent);
  ~CFileDialogHost() override;

  CEmbeddedFileDialog* FileDialog() const { return m_fileDialog; }
  QFileSystemModel* FileModel() const;
  // The folder shown; a folder that does not exist is replaced by the
  // nearest one above it that does, else the home folder.
  void SetFolder(const std::string& folder);
  std::string Folder() const;
  // The item selected in the list (a folder too), else the folder shown and
  // the name typed; empty when neither names anything.
  std::string CurrentPath() const;
  // Places a control at x, y (cx by cy) dialog units of the dialog; labels
  // and check boxes keep at least the width their text needs.
  void Place(QWidget* widget, int x, int y, int cx, int cy);

 protected:
  // The selection of the list changed; the name box already shows it.
  virtual void OnSelectionChange() {}
  CEmbeddedFileDialog* m_fileDialog = nullptr;
};

class CSharedFileDialog : public CFileDialogHost {
  Q_OBJECT
 public:
  // open: template 141 (File Format and File Details), else 140.
  CSharedFileDialog(bool open, QWidget* parent);
  ~CSharedFileDialog() override;

  bool IsOpenDialog() const { return m_open; }
  QPlainTextEdit* Details() const { return m_details; }
  std::string DetailsText() const;
  void SetDetailsText(const std::string& text);

  // The filter entries (BuildFileFilter) shown in the embedded dialog.
  void SetFilter(const std::vector<FileFilterEntry>& entries);
  const std::vector<FileFilterEntry>& Filter() const { return m_filter; }
  // 0-based index of the filter in force.
  int FilterIndex() const;
  // Selects a filter as the program does (no type change is reported).
  void SelectFilter(int index);
  // The user's choice of a filter: selects it and reports the type change.
  void ChooseFilter(int index);

  // One run: state is the hook's copy of the caller's context, title the
  // dialog's title, flags the OFN_ flags; initialName goes into the name box
  // (its folder, when it has one, becomes the folder shown). Returns IDOK or
  // IDCANCEL.
  int Run(const FileDialogContext& state, const std::string& title, unsigned flags, const std::string& folder,
          int filterIndex, const std::string& initialName);
  FileDialogContext& State() { return m_state; }
  bool IsRunning() const { return m_running; }

  // Stretch... asks this (the active document's Stretch dialog); true when
  // it ended with OK. Enabled only while one is set.
  static void SetStretchRunner(std::function<bool()> runner);

 protected:
  bool OnInitDialog() override;
  void showEvent(QShowEvent* event) override;
  void OnSelectionChange() override;

 private:
  void BuildControls();
  void OnInitDone();
  void OnSelChange();
  void OnTypeChange(int index);
  void OnFolderChange();
  void OnFileOk();
  void OnEndRun();

  bool m_open;
  QPlainTextEdit* m_details = nullptr;
  std::vector<FileFilterEntry> m_filter;
  FileDialogContext m_state;
  int m_lockType = 0;
  bool m_commands = false;   // commands are handled after the dialog's initialisation
  bool m_initDone = false;
  bool m_running = false;
  bool m_locked = false;
};

// The chooser behind CZylarApp::PromptFileNames.
class SharedFileDialogs final : public FileChooser {
 public:
  explicit SharedFileDialogs(QWidget* owner = nullptr);
  ~SharedFileDialogs() override;
  // The owner of both dialogs; without one a prompt puts them under the
  // main window.
  void SetOwner(QWidget* owner);

  // true: loads the options records, makes both dialogs and builds the
  // filter (false and -897 at location 2011 when a dialog cannot be made);
  // false: rebuilds the filter of both (the default extensions changed).
  bool CreateFileDialogs(bool createNow) override;
  // Stores the options records and deletes both dialogs.
  void DestroyFileDialogs() override;
  bool PromptFileNames(std::string& path, int titleId, unsigned flags, FileDialogKind kind, FileDialogContext* context,
                       std::vector<std::string>& chosen) override;

  CSharedFileDialog* OpenDialog() const { return m_openDialog; }
  CSharedFileDialog* SaveDialog() const { return m_saveDialog; }
  CSharedFileDialog* DialogOf(FileDialogKind kind) const;
  // Tests make a dialog fail to be made.
  void SetDialogFactory(std::function<CSharedFileDialog*(bool open, QWidget* owner)> factory) {
    m_factory = std::move(factory);
  }

 private:
  QWidget* m_owner;
  // Owned here; the owner window deletes them when it goes first.
  QPointer<CSharedFileDialog> m_openDialog;
  QPointer<CSharedFileDialog> m_saveDialog;
  std::function<CSharedFileDialog*(bool, QWidget*)> m_factory;
  int m_nesting = 0;
};
