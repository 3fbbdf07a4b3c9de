#pragma once

// What the file-dialog tests share: the application started with the real
// shared dialogs, a driver that runs steps from a dialog's idle hook (the
// dialog's loop never waits for a person), and helpers that act on the
// embedded dialog as a user does.

#include <QComboBox>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QListView>
#include <QTimer>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "filedlg/FileDialogs.h"
#include "framework/Dialog.h"

namespace filedlgtest {

namespace zf = zylar::fw;
namespace zp = zylar::platform;

// Steps run one after the other from the dialog's idle hook; a step returns
// false to be asked again (for something the dialog loads by itself). A
// heartbeat keeps the loop waking; past the deadline the dialog is
// cancelled and the script counts as failed.
class Script {
 public:
  using Step = std::function<bool()>;
  Script(zf::CDialog& dialog, std::vector<Step> steps) : m_dialog(dialog), m_steps(std::move(steps)) {
    m_start = std::chrono::steady_clock::now();
    m_heartbeat.setInterval(5);
    QObject::connect(&m_heartbeat, &QTimer::timeout, [] {});
    m_heartbeat.start();
    dialog.SetIdleHook([this] { Tick(); });
  }
  ~Script() { m_dialog.SetIdleHook({}); }
  bool Finished() const { return m_next == m_steps.size() && !m_timedOut; }
  std::size_t StepsDone() const { return m_next; }

 private:
  void Tick() {
    if (m_busy || m_next >= m_steps.size()) return;
    if (std::chrono::steady_clock::now() - m_start > std::chrono::seconds(20)) {
      m_timedOut = true;
      m_next = m_steps.size();
      m_dialog.EndDialog(zf::IDCANCEL);
      return;
    }
    m_busy = true;
    const bool done = m_steps[m_next]();
    m_busy = false;
    if (done) ++m_next;
  }
  zf::CDialog& m_dialog;
  std::vector<Step> m_steps;
  std::size_t m_next = 0;
  bool m_busy = false;
  bool m_timedOut = false;
  QTimer m_heartbeat;
  std::chrono::steady_clock::time_point m_start;
};

inline void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

// The user picks the file path in the embedded dialog's list (false until
// the list knows it).
inline bool PickFiles(CFileDialogHost& d, const std::vector<std::string>& paths) {
  QFileSystemModel* model = d.FileModel();
  auto* list = d.FileDialog()->findChild<QListView*>("listView");
  if (!model || !list) return false;
  // The user first goes to the files' folder.
  const QString folder = QFileInfo(QString::fromStdString(paths.front())).absolutePath();
  if (d.FileDialog()->directory().absolutePath() != folder) d.FileDialog()->setDirectory(folder);
  QItemSelection selection;
  for (const std::string& p : paths) {
    const QModelIndex index = model->index(QString::fromStdString(p));
    if (!index.isValid()) return false;
    selection.select(index, index);
  }
  list->setFocus();
  list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
  return true;
}

// The user picks filter index in the embedded dialog's Files of type list.
inline void PickFilter(CSharedFileDialog& d, int index) {
  auto* types = d.FileDialog()->findChild<QComboBox*>("fileTypeCombo");
  types->setCurrentIndex(index);
  emit types->activated(index);
}

// The texts of a combo box of the dialog.
inline std::vector<std::string> Entries(const zf::CDialog& d, int id) {
  std::vector<std::string> out;
  for (int i = 0; i < d.GetCount(id); ++i) out.push_back(d.GetLBText(id, i));
  return out;
}

// The user presses the embedded dialog's Open or Save button.
inline void PressAccept(CFileDialogHost& d) { d.FileDialog()->accept(); }
inline void PressCancel(CFileDialogHost& d) { d.FileDialog()->reject(); }

// The application started with the shared dialogs as its chooser.
class DialogsFixture : public apptest::AppFixture {
 public:
  SharedFileDialogs* dialogs = nullptr;

  CMainFrame& StartWithDialogs() {
    Make();
    auto shared = std::make_unique<SharedFileDialogs>();
    dialogs = shared.get();
    app->SetFileChooser(std::move(shared));
    chooser = nullptr;
    EXPECT_TRUE(app->InitInstance({}));
    apptest::Pump();
    return *app->MainFrame();
  }
  std::string File(const std::string& name, const std::string& bytes = "x") {
    const std::string path = folder + "/" + name;
    WriteFile(path, bytes);
    return path;
  }
};

}  // namespace filedlgtest
