#pragma once

// The folder tree: the roots of the folder namespace (home folder, "/", the
// mounted volumes) and their folders, each filled when first expanded and
// sorted as file managers sort (case-insensitive, numbers by value). Hidden
// items are dimmed, symbolic links carry a link overlay, icons come from
// QFileIconProvider. Folders are renamed in place (F2 or a click on the
// selected item); the roots themselves are never renamed.

#include <QFileIconProvider>
#include <QHash>
#include <QIcon>
#include <string>
#include <string_view>
#include <vector>

#include "folders/Export.h"
#include "folders/FolderNamespace.h"
#include "folders/LoadingTreeCtrl.h"

namespace zylar::folders {

// What a tree item of the namespace knows about itself.
struct ZYLAR_FOLDERS_API ShellItemData {
  std::string path;  // absolute file-system path
  int flags = 0;     // enumeration flags (kIncludeNonFolders, kIncludeHidden) for its children
  bool isFolder = false;
  bool isLink = false;
  bool isHidden = false;
  bool isRoot = false;
  RootFolder::Kind rootKind = RootFolder::Kind::FileSystem;
};

class ZYLAR_FOLDERS_API CShellFolderTree : public CLoadingTreeCtrl {
  Q_OBJECT
 public:
  explicit CShellFolderTree(QWidget* parent = nullptr);
  ~CShellFolderTree() override;

  // Reads the mount table and inserts the roots with the given flags.
  void FillRoot(int flags);
  // Selects and shows the folder of an absolute path, walking down from the
  // root that holds it (the deepest one) and expanding each folder on the
  // way. A path that is not absolute, or a part that names no child of the
  // folder above it, leaves nothing selected.
  void SelectPath(std::string_view path);

  // The item's data, or null for an item without any (the placeholder).
  static const ShellItemData* ItemData(const QTreeWidgetItem* item);
  // The item's file-system path; empty for an item without one.
  static std::string GetItemPath(const QTreeWidgetItem* item);

  // Ends an in-place edit of item's label with text: the folder is renamed
  // to text (one path part, never replacing anything that exists) and its
  // parent filled again. False, with the label left as it was, for an empty
  // or cancelled edit, a root, a text that is no single part, or a failed
  // rename.
  bool EndLabelEdit(QTreeWidgetItem* item, const QString& text);

 protected:
  int PopulateItem(QTreeWidgetItem* item) override;

 private:
  void InsertRoots(int flags);
  int PopulateFolder(QTreeWidgetItem* item, const std::string& path, int flags);
  QTreeWidgetItem* InsertShellItem(QTreeWidgetItem* parent, ShellItemData data, const QString& text);
  void FillItemInfo(QTreeWidgetItem* item, const ShellItemData& data);
  QIcon ItemIcon(const ShellItemData& data);
  bool IsRemovable(const std::string& path) const;
  void SortChildren(QTreeWidgetItem* item);

  std::vector<Volume> m_volumes;
  int m_rootFlags = 0;
  QFileIconProvider m_iconProvider;
  QHash<int, QIcon> m_folderIcons;
};

}  // namespace zylar::folders
