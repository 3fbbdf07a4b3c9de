#pragma once

// The program's open and save dialogs as the application object reaches
// them: a replaceable chooser, so that tests script the answers and the
// shared file dialogs can take its place. User-interface thread only.

#include <memory>
#include <string>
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
