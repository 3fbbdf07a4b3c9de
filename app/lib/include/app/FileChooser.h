#pragma once

// The program's open and save dialogs as the application object reaches
// them: a replaceable chooser, so that tests script the answers and the
// shared file dialogs can take its place. User-interface thread only.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/ImageFiles.h"

class QWidget;

// The four uses of the shared file dialogs.
enum class FileDialogKind : int { Open = 0, Combine = 1, Calibration = 2, Save = 3 };
// The state record of one dialog run (the shared dialogs define it).
struct FileDialogContext;

// The remembered options of the three uses that read or write files; the
// shared file dialogs load them from the settings table and store them back.
struct FileOptionRecords {
  FileOptions open;
  FileOptions calibration;
  FileOptions save;
};
FileOptionRecords& TheFileOptions();

// The Windows flag for a dialog that takes several files.
inline constexpr unsigned OFN_ALLOWMULTISELECT = 0x200;

// A request of the framework's plain open dialog for several existing files
// (the batch dialog's "Select Files..."): its title, the filter entries
// (description, patterns separated by ';'), the 1-based filter to start with
// (0: the first) and the folder to start in (empty: the dialog's own).
struct FilePickRequest {
  std::string title;
  std::vector<std::pair<std::string, std::string>> filters;
  int filterIndex = 0;
  std::string folder;
};
// What the user chose: the files in selection order, the 1-based filter in
// force, and the folder of a multiple choice or the one file chosen.
struct FilePickAnswer {
  std::vector<std::string> files;
  int filterIndex = 0;
  std::string first;
};

class FileChooser {
 public:
  virtual ~FileChooser() = default;
  // Start-up (false ends it) and shut-down, which stores the remembered
  // options.
  virtual bool CreateFileDialogs(bool createNow) {
    (void)createNow;
    return true;
  }
  virtual void DestroyFileDialogs() {}
  // Asks for files. path: the proposed name in, the first chosen file out;
  // titleId: the string id of the title; flags: OFN_ flags. chosen receives
  // every chosen file in selection order. False when the user cancelled
  // (chosen is then empty).
  virtual bool PromptFileNames(std::string& path, int titleId, unsigned flags, FileDialogKind kind,
                               FileDialogContext* context, std::vector<std::string>& chosen) = 0;
  // The plain open dialog for several files; false when the user cancelled.
  // The default shows a QFileDialog over owner.
  virtual bool PickFiles(QWidget* owner, const FilePickRequest& request, FilePickAnswer& answer);
};

// A plain chooser over QFileDialog, until the shared dialogs take its place.
class QtFileChooser final : public FileChooser {
 public:
  explicit QtFileChooser(QWidget* owner = nullptr) : m_owner(owner) {}
  void SetOwner(QWidget* owner) { m_owner = owner; }
  bool PromptFileNames(std::string& path, int titleId, unsigned flags, FileDialogKind kind, FileDialogContext* context,
                       std::vector<std::string>& chosen) override;

 private:
  QWidget* m_owner;
};
