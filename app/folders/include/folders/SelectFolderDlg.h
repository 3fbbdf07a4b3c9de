#pragma once

// The Select Folder dialog: a history combo for typed and remembered folders
// (with New Folder and Go beside it), the folder tree, OK, Cancel and Refresh.
// It remembers its position and size under HKEY_CURRENT_USER
// "Software\Halvane\Zylar QX 4\CurrentVersion" (values "SetPathPosX",
// "SetPathPosY", "SetPathSizeW", "SetPathSizeH", REG_SZ "%d"), but only when
// that key already exists: it is opened, never created. Its history is kept
// under "Software\Halvane\Zylar QX 4\HistoryCombo", value "Current Folder".
//
// Folders given and returned end in "/" (GetPath). The main program and the
// camera control library both show it; each names its own string table.

#include <functional>
#include <string>
#include <string_view>

#include "folders/Export.h"
#include "framework/Dialog.h"
#include "framework/Strings.h"

class QLabel;
class QLineEdit;
class QTreeWidgetItem;

namespace zylar::folders {

class CHistoryCombo;
class CShellFolderTree;

// Asks the name of a folder to create in a given folder.
class ZYLAR_FOLDERS_API CNewFolderDlg : public zylar::fw::CDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 30008;
  static constexpr int kFolderDisplay = 30009;
  static constexpr int kNameEdit = 30010;

  // folder gains a trailing "/" when it has none.
  explicit CNewFolderDlg(std::string folder, QWidget* parent = nullptr);

  // The folder as shown: shortened to ".../" and its last parts when the
  // whole does not fit the display.
  const std::string& DisplayText() const { return m_displayText; }
  const std::string& Name() const { return m_name; }
  const std::string& Folder() const { return m_folder; }
  // After OK: folder + name.
  const std::string& FullPath() const { return m_fullPath; }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;

 private:
  QLabel* m_folderDisplay;
  std::string m_displayText;
  QLineEdit* m_nameEdit;
  std::string m_name;
  std::string m_folder;
  std::string m_fullPath;
};

class ZYLAR_FOLDERS_API CSelectFolderDlg : public zylar::fw::CDialog {
  Q_OBJECT
 public:
  static constexpr int kTemplateId = 30001;
  static constexpr int kTree = 30002;
  static constexpr int kHistoryCombo = 30003;
  static constexpr int kRefresh = 30005;
  static constexpr int kNewFolder = 30006;
  static constexpr int kGo = 30018;
  static constexpr int kFolderExists = 30025;
  static constexpr int kCannotCreate = 30026;
  static constexpr int kMinHeight = 200;

  static constexpr const char* kPlacementKey = "Software\\Halvane\\Zylar QX 4\\CurrentVersion";
  static constexpr const char* kCompanyKey = "Halvane";
  static constexpr const char* kApplicationKey = "Zylar QX 4";
  static constexpr const char* kHistoryValueName = "Current Folder";

  CSelectFolderDlg(QWidget* parent, std::string path,
                   zylar::fw::TextTable texts = zylar::fw::TextTable::Main);
  ~CSelectFolderDlg() override;

  // Runs the dialog modally; when it ends, its placement and history are
  // stored and the tree is emptied.
  int DoModal();

  // The chosen folder, ending in "/" unless empty: while the dialog runs the
  // selected folder of the tree (the path member when none is selected),
  // afterwards the path member.
  std::string GetPath() const;
  // Takes text (one trailing "/" removed, "/" itself kept) as the path
  // member; true, with OK enabled, when it names a folder; else OK is disabled.
  bool CheckPath(std::string_view text);
  const std::string& PathMember() const { return m_path; }

  CShellFolderTree* Tree() const { return m_tree; }
  CHistoryCombo* HistoryCombo() const { return m_combo; }

  // Runs the New Folder dialog; DoModal unless replaced (tests script it).
  void SetNewFolderRunner(std::function<int(CNewFolderDlg&)> runner) { m_runNewFolder = std::move(runner); }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
  void OnDestroy() override;
  void DoDataExchange(zylar::fw::DataExchange& dx) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Layout {
    int comboTop = 0, comboLeft = 0, comboRightMargin = 0;
    int treeLeft = 0, treeTop = 0, treeBottomMargin = 0;
    int buttonBottom = 0, okRight = 0, cancelRight = 0;
    int minWidth = 0, minHeight = 0;
  };

  void OnSelChanged(QTreeWidgetItem* item);
  void OnGo();
  void OnNewFolder();
  void OnRefresh();
  void ReadPlacement();
  void StorePlacement();
  void WindowDestroyed();

  std::string m_path;
  zylar::fw::TextTable m_texts;
  CHistoryCombo* m_combo = nullptr;
  CShellFolderTree* m_tree = nullptr;
  Layout m_layout;
  bool m_windowAlive = false;
  std::function<int(CNewFolderDlg&)> m_runNewFolder;
};

}  // namespace zylar::folders
