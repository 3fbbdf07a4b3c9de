#pragma once

// Fixtures of the folder tests: a temporary folder tree (its root's name has
// a blank, a dot and a non-ASCII letter), a mount table of our own in which
// parts of that tree are a fixed and a removable volume, and a home folder
// inside it.

#include "QtTestApp.h"
#include <gtest/gtest.h>

#include <QApplication>
#include <QTreeWidgetItem>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "folders/FolderNamespace.h"
#include "folders/ShellFolderTree.h"

namespace zylar::folders::test {

inline QApplication& App() { return zylar::test::EnsureApplication("folders_test"); }

class FakeMountTable final : public MountTable {
 public:
  explicit FakeMountTable(std::vector<Volume> volumes) : m_volumes(std::move(volumes)) {}
  std::vector<Volume> Volumes() const override { return m_volumes; }

 private:
  std::vector<Volume> m_volumes;
};

// <tmp>/tree ä.XXXXXX with home/, fixed/ (a fixed volume) and usb/ (a
// removable one); HOME points at home/ and the fake mount table is installed
// for the life of the object.
class TempTree {
 public:
  TempTree() {
    App();
    std::filesystem::path base = std::filesystem::path(ZYLAR_TEST_TMP);
    std::filesystem::create_directories(base);
    std::string pattern = (base / "tree \xC3\xA4.XXXXXX").string();
    if (::mkdtemp(pattern.data())) m_root = pattern;
    Make("home");
    Make("fixed");
    Make("usb");
    const char* home = std::getenv("HOME");
    m_oldHome = home ? home : "";
    m_hadHome = home != nullptr;
    ::setenv("HOME", Path("home").c_str(), 1);
    SetMountTable(std::make_shared<FakeMountTable>(std::vector<Volume>{
        {"/", "/dev/sda1", "", false, false},
        {Path("fixed"), "/dev/sda2", "Fixed", false, true},
        {Path("usb"), "/dev/sdb1", "Stick", true, true},
    }));
  }
  ~TempTree() {
    SetMountTable(nullptr);
    if (m_hadHome) ::setenv("HOME", m_oldHome.c_str(), 1);
    else ::unsetenv("HOME");
    std::error_code ec;
    // Folders made read-only by a test must be writable again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(m_root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(m_root, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  std::string Path(const std::string& relative) const { return (std::filesystem::path(m_root) / relative).string(); }
  std::string Make(const std::string& relative) const {
    std::filesystem::create_directories(Path(relative));
    return Path(relative);
  }
  void File(const std::string& relative) const { std::ofstream(Path(relative)) << "x"; }
  const std::string& Root() const { return m_root; }

 private:
  std::string m_root;
  std::string m_oldHome;
  bool m_hadHome = false;
};

inline QTreeWidgetItem* TopLevel(QTreeWidget* tree, const QString& text) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->text(0) == text) return tree->topLevelItem(i);
  return nullptr;
}

inline QTreeWidgetItem* Child(QTreeWidgetItem* item, const QString& text) {
  if (!item) return nullptr;
  for (int i = 0; i < item->childCount(); ++i)
    if (item->child(i)->text(0) == text) return item->child(i);
  return nullptr;
}

inline std::vector<std::string> ChildTexts(const QTreeWidgetItem* item) {
  std::vector<std::string> texts;
  for (int i = 0; item && i < item->childCount(); ++i) texts.push_back(item->child(i)->text(0).toStdString());
  return texts;
}

}  // namespace zylar::folders::test
