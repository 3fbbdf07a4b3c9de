#pragma once

// CDlgFileBatchConv: the Batch Process dialog (dialog 342). It runs a chain
// of up to six batch commands (processing/BatchCommands.h) on picked image
// files and open images. Each file is opened into the engine, processed and
// written to the destination folder (or its own folder) under its own name
// with the suffix; open images are processed in place with an undo step and
// are not written. Processed items leave the list; failed ones stay with
// their reason as the tip, and OK becomes "Retry".
//
// An existing output is never deleted before the chain runs: the engine's
// save replaces it only when the new file is complete, so a failing chain or
// save leaves it as it was. A failed chain gives an open image its pixels
// back from the undo copy taken at the item's start.
//
// The dialog holds the tool lock (type 0: every image view disabled) from
// its opening to its destruction. User-interface thread only.

#include <QListWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ImageStore.h"
#include "framework/Dialog.h"
#include "framework/DlgUtilities.h"

class QStyledItemDelegate;

// One entry of the list: a file (key = its full path, no image) or an open
// image (key = a blank and its display name).
struct BatchItem {
  std::string key;
  ImageHandle image = nullptr;
  bool marked = false;  // drawn in the grey-text style; nothing sets it here
};

// The list of items, drawn by the dialog's rules: a file as its full path
// (show-path on) or its name, an open image as its display name, with
// "[Image]" before it while show-path is off. The widest text drawn sets the
// horizontal extent. Each row's data is its BatchItem (owned by the dialog).
class CFileImageListBox : public QListWidget {
  Q_OBJECT
 public:
  explicit CFileImageListBox(QWidget* parent = nullptr);
  ~CFileImageListBox() override;

  void SetShowPathFlag(const int* showPath) { m_pShowPath = showPath; }
  // Appends an entry; false (nothing added) for a null item.
  bool AddItem(BatchItem* item);
  BatchItem* ItemAt(int row) const;
  // The text an entry shows.
  std::string DisplayText(const BatchItem& item) const;
  // The height of a row (the font's ascent, measured once).
  int MeasureItem();
  int Widest() const { return m_nWidest; }
  void ResetWidest();
  // Called by the drawing: a text of that many pixels was drawn.
  void NoteTextWidth(int width);

 private:
  int m_nItemHeight = 0;
  int m_nWidest = 0;
  const int* m_pShowPath = nullptr;
  QStyledItemDelegate* m_delegate;
};

class CDlgFileBatchConv : public zylar::fw::CDialog, public zylar::fw::CDlgUtilities {
  Q_OBJECT
 public:
  static constexpr int kDialogId = 342;
  // controls
  static constexpr int kList = 2013;
  static constexpr int kSelectFiles = 2014;
  static constexpr int kSelectImages = 2015;
  static constexpr int kShowPath = 2016;
  static constexpr int kRemove = 1740;
  static constexpr int kCommandLists[6] = {2540, 2541, 2542, 2543, 2544, 2546};
  static constexpr int kDestination = 1920;
  static constexpr int kPath = 1926;
  static constexpr int kSourceFolder = 2412;
  static constexpr int kSkipSave = 2018;
  static constexpr int kOverwrite = 2019;
  static constexpr int kMoveToSubfolder = 2020;
  static constexpr int kBackupFolder = 2021;
  static constexpr int kSizeFormat = 2533;
  static constexpr int kCommandGroup = 2547;
  static constexpr int kDestinationGroup = 2548;
  // strings
  static constexpr int kSelectFilesTitle = 62078;
  static constexpr int kRetry = 62081;
  static constexpr int kFolderExists = 62083;
  static constexpr int kReadOnly = 62084;
  static constexpr int kCannotReplace = 62085;
  static constexpr int kBackupNotCreated = 62086;
  static constexpr int kBackupIsFile = 62087;
  static constexpr int kBackupReadOnly = 62088;
  static constexpr int kBackupCopyFailed = 62089;
  static constexpr int kNeverSaved = 62090;
  static constexpr int kItemsFailed = 62091;
  static constexpr int kSourcePlaceholder = 62092;
  static constexpr int kNoImages = 62154;
  static constexpr int kItemsFailedCalibrate = 62199;

  // The Select Images picking form: the open images the user picked, each
  // with its display name; false when cancelled. The program installs the
  // image list dialog's picking form; without one "Select Images..." is off.
  using ImagePicker = std::function<bool(QWidget* parent, std::vector<std::pair<ImageHandle, std::string>>& picked)>;
  static void SetImagePicker(ImagePicker picker);

  explicit CDlgFileBatchConv(QWidget* parent = nullptr);
  ~CDlgFileBatchConv() override;

  // Runs the dialog modally; the lock and the shared options are given back
  // on every way out.
  int DoModal();

  // Splits path at its last '/' (folder with it) and the extension after the
  // last '.' of the name (without the dot).
  static void SplitPath(const std::string& path, std::string* folder, std::string* name, std::string* extension);

  // Appends the files not listed yet, as "Select Files..." does with the
  // files chosen.
  void AddFiles(const std::vector<std::string>& paths);

  CFileImageListBox* List() const { return m_list; }
  // The failure id kept for a row after the last run (0: none).
  int FailureIdAt(int row) const;
  // The string id the tip shows over a row (-1: outside the rows).
  int TipIdAt(int row) const;
  // Shows the tip of that row (status bar and list tip), as a mouse move
  // over it does.
  void ShowTipFor(int row);
  const std::string& DestinationPath() const { return m_strDestination; }
  // The output path of an entry: its folder (the destination, or its
  // source's folder), its name without extension (an open image's display
  // name with '/' as '-'), the suffix, and ".fit" when the suffix has no '.'.
  // Empty with *failure 62090 for an open image never saved while writing to
  // the source folder.
  std::string OutputPath(const BatchItem& item, int* failure) const;

  // Settings and state (names of the dialog's data).
  int m_nDisposeMode = 1;
  int m_bShowPath = 0;
  int m_nBatchCalibrate = 0;
  std::string m_strSuffix;
  int m_nSizeFormat = 0;
  int m_nCommands[6] = {0, 0, 0, 0, 0, 0};
  int m_nPreferredFileType = 0;
  std::string m_strLastSource;
  std::string m_strBackupFolder = "backup";
  int m_nStretchMode = -2;
  bool m_bSourceFolder = false;
  int m_nOutputFormat = 0;  // ImageFileFormat of the outputs ("BatchFormat")

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnDestroy() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void BuildControls();
  void OnSelectFiles();
  void OnSelectImages();
  void OnRemove();
  void OnPath();
  void OnSourceFolder();
  void OnDisposeChanged();
  void ReadSettings();
  void WriteSettings();
  void ShowDestination();
  bool AddEntry(std::string key, ImageHandle image);
  // One entry of the run; returns its failure id (0 for success), skipped
  // set when an existing output made it wait.
  int RunItem(BatchItem& item, class CBatchProcessCommand* commands, bool* skipped);
  int PrepareOutput(const std::string& output);
  void RestoreSaveOptions();
  void Release();

  CFileImageListBox* m_list = nullptr;
  std::map<std::string, std::unique_ptr<BatchItem>> m_items;
  std::vector<int> m_failureIds;
  int m_nLastTipId = 0;
  int m_nFailedRows = 0;
  bool m_bTipsOn = false;
  std::string m_strDestination;
  std::string m_strPlaceholder;
  // The shared save options as they were at construction.
  int m_nSavedFormat = 0;
  int m_nSavedSampleType = 0;
  int m_nSavedAutoStretch = 0;
  bool m_bLocked = false;
  bool m_bReleased = false;
};
