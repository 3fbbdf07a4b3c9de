/*
 * Runs the modal file dialogs for opening and saving and keeps the program-wide file option
 * records. Both choosers return false on cancel or an empty choice and clear their result list
 * first, so a caller never sees files from an earlier run. Qt's own dialog is used in place of the
 * platform's.
 */
#include "app/FileChooser.h"

#include <QFileDialog>
#include <QStringList>

#include "framework/Strings.h"

// On entry path is the name proposed for saving; after success it is the first chosen file. A
// cancelled dialog leaves path alone but chosen empty.
bool QtFileChooser::PromptFileNames(std::string& path, int titleId, unsigned flags, FileDialogKind kind,
                                    FileDialogContext*, std::vector<std::string>& chosen) {
  chosen.clear();
  QFileDialog dialog(m_owner, QString::fromStdString(std::string(zylar::fw::LoadText(titleId))));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (kind == FileDialogKind::Save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    if (!path.empty()) dialog.selectFile(QString::fromStdString(path));
  } else {
    // Several files can be picked only when opening with the multi-select flag; the save branch
    // does not look at the flag.
    dialog.setFileMode((flags & OFN_ALLOWMULTISELECT) ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  for (const QString& f : dialog.selectedFiles()) chosen.push_back(f.toStdString());
  if (chosen.empty()) return false;
  path = chosen.front();
  return true;
}

bool FileChooser::PickFiles(QWidget* owner, const FilePickRequest& request, FilePickAnswer& answer) {
  answer = FilePickAnswer{};
  QFileDialog dialog(owner, QString::fromStdString(request.title));
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setFileMode(QFileDialog::ExistingFiles);
  QStringList filters;
  for (const auto& [description, patterns] : request.filters) {
    // Qt reads the patterns from the parentheses, blank-separated.
    QString p = QString::fromStdString(patterns);
    // Semicolons become blanks, and parentheses already in the description are cut off so that Qt
    // sees one pair. "FITS (*.fit)" with "*.fit;*.fts" becomes "FITS (*.fit *.fts)".
    p.replace(';', ' ');
    QString d = QString::fromStdString(description);
    filters << (d.contains('(') ? d.left(d.indexOf('(')).trimmed() : d) + " (" + p + ")";
  }
  dialog.setNameFilters(filters);
  if (!filters.isEmpty()) {
    // The request counts filters from 1, so 2 selects filters.at(1); a number outside the list
    // falls back to the first filter.
    const int index = request.filterIndex >= 1 && request.filterIndex <= filters.size() ? request.filterIndex - 1 : 0;
    dialog.selectNameFilter(filters.at(index));
  }
  if (!request.folder.empty()) dialog.setDirectory(QString::fromStdString(request.folder));
  if (dialog.exec() != QDialog::Accepted) return false;
  for (const QString& f : dialog.selectedFiles()) answer.files.push_back(f.toStdString());
  if (answer.files.empty()) return false;
  // Back to counting from 1. A filter that is not found gives -1 + 1 = 0.
  answer.filterIndex = static_cast<int>(filters.indexOf(dialog.selectedNameFilter())) + 1;
  // With several files this is the folder; with a single one it is that file's full path.
  answer.first = answer.files.size() > 1 ? dialog.directory().absolutePath().toStdString() : answer.files.front();
  return true;
}

FileOptionRecords& TheFileOptions() {
  // Set up on the first call, then shared: callers change the one record set through the returned
  // reference.
  static FileOptionRecords records = [] {
    // Until the shared dialogs load the remembered choices, each record reads
    // and writes FITS, the settings table's default format.
    FileOptionRecords r;
    r.open.kind = 0;
    r.calibration.kind = 2;
    r.save.kind = 3;
    r.open.format = r.calibration.format = r.save.format = 0;
    return r;
  }();
  return records;
}
