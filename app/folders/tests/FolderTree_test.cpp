// The folder tree on a temporary folder tree and a mount table of our own:
// lazy filling, the child-flag rules, hidden folders, sorting, SelectPath,
// rename in place and the progress worker of every filling.

#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "FolderTestSupport.h"
#include "folders/ShellFolderTree.h"

namespace zylar::folders {
namespace {

using test::Child;
using test::ChildTexts;
using test::TempTree;
using test::TopLevel;

// Counts the fillings of each item and records what the worker of each saw.
class RecordingTree : public CShellFolderTree {
 public:
  std::map<std::string, int> populated;
  int begins = 0;
  int ends = 0;
  int frozenDuringPopulate = 0;
  int workerRunningDuringPopulate = 0;
  int childrenAtPopulate = -1;
  std::string placeholderText;
  std::string placeholderParentPath;
  bool waitForFirstReports = false;
  bool grabWhileFrozen = false;
  QImage frozenBefore, frozenAfter;

  struct Report {
    bool tick;
    int state;
    int count;
    std::thread::id thread;
  };
  std::vector<Report> Reports() {
    std::lock_guard lock(m_mutex);
    return m_reports;
  }

 protected:
  void OnBeginLoading(QTreeWidgetItem* placeholder) override {
    ++begins;
    EXPECT_FALSE(IsWorkerRunning());
    placeholderText = placeholder ? placeholder->text(0).toStdString() : std::string();
    placeholderParentPath = placeholder && placeholder->parent() ? GetItemPath(placeholder->parent()) : std::string();
  }
  void OnLoadingProgress(bool tick, int state, int count) override {
    {
      std::lock_guard lock(m_mutex);
      m_reports.push_back({tick, state, count, std::this_thread::get_id()});
    }
    m_reported.notify_all();
  }
  void OnEndLoading() override {
    ++ends;
    EXPECT_FALSE(IsWorkerRunning());
  }
  int PopulateItem(QTreeWidgetItem* item) override {
    ++populated[item == invisibleRootItem() ? std::string("<root>") : GetItemPath(item)];
    if (IsFrozen() && !updatesEnabled()) ++frozenDuringPopulate;
    if (IsWorkerRunning()) ++workerRunningDuringPopulate;
    childrenAtPopulate = item->childCount();
    if (waitForFirstReports) {
      // Both events begin signalled: the worker reports twice before any
      // progress is made, the tick first.
      std::unique_lock lock(m_mutex);
      EXPECT_TRUE(m_reported.wait_for(lock, std::chrono::seconds(30), [this] { return m_reports.size() >= 2; }));
    }
    if (!grabWhileFrozen) return CShellFolderTree::PopulateItem(item);
    frozenBefore = viewport()->grab().toImage();
    const int result = CShellFolderTree::PopulateItem(item);
    frozenAfter = viewport()->grab().toImage();
    return result;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_reported;
  std::vector<Report> m_reports;
};

class FolderTree : public ::testing::Test {
 protected:
  TempTree tmp;
  RecordingTree tree;

  QTreeWidgetItem* Fixed() { return TopLevel(&tree, "Fixed"); }
  QTreeWidgetItem* Usb() { return TopLevel(&tree, "Stick"); }
  // Selects path and gives the item reached.
  QTreeWidgetItem* Reach(const std::string& path) {
    tree.SelectPath(path);
    return tree.SelectedItem();
  }
};

TEST_F(FolderTree, RootsAreHomeTheFileSystemAndTheVisibleVolumes) {
  tree.FillRoot(0);
  std::vector<std::string> texts;
  for (int i = 0; i < tree.topLevelItemCount(); ++i) texts.push_back(tree.topLevelItem(i)->text(0).toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"Home", "File System", "Fixed", "Stick"}));
  EXPECT_EQ(CShellFolderTree::GetItemPath(TopLevel(&tree, "Home")), tmp.Path("home"));
  EXPECT_EQ(CShellFolderTree::GetItemPath(TopLevel(&tree, "File System")), "/");
  EXPECT_EQ(CShellFolderTree::GetItemPath(Usb()), tmp.Path("usb"));
}

TEST_F(FolderTree, AFolderExpandedTwiceIsEnumeratedOnceAndAgainAfterRefreshItem) {
  tmp.Make("fixed/a/b");
  tmp.Make("fixed/c");
  tree.FillRoot(0);
  QTreeWidgetItem* fixed = Fixed();
  ASSERT_NE(fixed, nullptr);
  EXPECT_TRUE(tree.ItemHasChildren(fixed));
  EXPECT_EQ(fixed->childCount(), 0);

  ASSERT_TRUE(tree.ExpandItem(fixed));
  EXPECT_EQ(ChildTexts(fixed), (std::vector<std::string>{"a", "c"}));
  fixed->setExpanded(false);
  ASSERT_TRUE(tree.ExpandItem(fixed));
  EXPECT_EQ(tree.populated[tmp.Path("fixed")], 1);

  tmp.Make("fixed/d");
  tree.RefreshItem(fixed);
  EXPECT_EQ(tree.populated[tmp.Path("fixed")], 2);
  EXPECT_EQ(ChildTexts(fixed), (std::vector<std::string>{"a", "c", "d"}));
  // A folder with a subfolder has a button before it is filled; one without has none.
  EXPECT_TRUE(tree.ItemHasChildren(Child(fixed, "a")));
  EXPECT_FALSE(tree.ItemHasChildren(Child(fixed, "c")));
}

// After its first expansion, a folder that turned out empty keeps its button
// only on removable media (a disk may be put in later).
TEST_F(FolderTree, ChildFlagAfterTheFirstExpansion) {
  struct Case {
    const char* volume;
    int flags;
    bool buttonBefore;
    bool buttonAfter;
    bool expandedAfter;
  } cases[] = {
      {"fixed", 0, true, false, true},                   // its subfolder went away meanwhile
      {"fixed", kIncludeNonFolders, true, false, true},  // files shown: every folder has a button at first
      {"usb", 0, true, true, false},
      {"usb", kIncludeNonFolders, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.volume) + " flags " + std::to_string(c.flags));
    const std::string folder = std::string(c.volume) + "/empty";
    tmp.Make(folder + "/gone");
    tree.clear();
    tree.FillRoot(c.flags);
    QTreeWidgetItem* volume = TopLevel(&tree, c.volume == std::string("usb") ? "Stick" : "Fixed");
    ASSERT_TRUE(tree.ExpandItem(volume));
    QTreeWidgetItem* item = Child(volume, "empty");
    ASSERT_NE(item, nullptr);
    std::filesystem::remove(tmp.Path(folder + "/gone"));
    EXPECT_EQ(tree.ItemHasChildren(item), c.buttonBefore);
    const int before = tree.populated[tmp.Path(folder)];
    tree.ExpandItem(item);
    EXPECT_EQ(tree.populated[tmp.Path(folder)], before + 1);
    EXPECT_EQ(item->childCount(), 0);
    EXPECT_EQ(tree.ItemHasChildren(item), c.buttonAfter);
    EXPECT_EQ(item->isExpanded(), c.expandedAfter);
    if (c.buttonAfter) {
      // A disk put in: the next expansion looks again and finds it.
      tmp.Make(folder + "/photos");
      ASSERT_TRUE(tree.ExpandItem(item));
      EXPECT_EQ(tree.populated[tmp.Path(folder)], before + 2);
      EXPECT_EQ(ChildTexts(item), std::vector<std::string>{"photos"});
    }
    std::filesystem::remove_all(tmp.Path(folder));
  }
}

TEST_F(FolderTree, AnEmptyRemovableVolumeKeepsItsButton) {
  tree.FillRoot(0);
  QTreeWidgetItem* usb = Usb();
  ASSERT_TRUE(tree.ItemHasChildren(usb));
  ASSERT_TRUE(tree.ExpandItem(usb));
  EXPECT_EQ(usb->childCount(), 0);
  EXPECT_TRUE(tree.ItemHasChildren(usb));
  EXPECT_FALSE(usb->isExpanded());
  EXPECT_FALSE(CShellFolderTree::WasExpandedOnce(usb));
}

TEST_F(FolderTree, FlagBitOneShowsHiddenFoldersDimmedAndBitZeroFiles) {
  tmp.Make("fixed/.cache");
  tmp.Make("fixed/Visible");
  tmp.File("fixed/notes.txt");
  struct Case {
    int flags;
    std::vector<std::string> children;
  } cases[] = {
      {0, {"Visible"}},
      {kIncludeHidden, {".cache", "Visible"}},
      {kIncludeNonFolders, {"notes.txt", "Visible"}},
      {kIncludeHidden | kIncludeNonFolders, {".cache", "notes.txt", "Visible"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    tree.clear();
    tree.FillRoot(c.flags);
    ASSERT_TRUE(tree.ExpandItem(Fixed()));
    EXPECT_EQ(ChildTexts(Fixed()), c.children);
  }
  QTreeWidgetItem* hidden = Child(Fixed(), ".cache");
  QTreeWidgetItem* visible = Child(Fixed(), "Visible");
  EXPECT_EQ(hidden->foreground(0).color(), tree.palette().color(QPalette::Disabled, QPalette::Text));
  EXPECT_NE(visible->foreground(0).color(), hidden->foreground(0).color());
  const ShellItemData* file = CShellFolderTree::ItemData(Child(Fixed(), "notes.txt"));
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(file->isFolder);
  EXPECT_FALSE(tree.ItemHasChildren(Child(Fixed(), "notes.txt")));
}

TEST_F(FolderTree, ChildrenAreSortedAsFileManagersSortThem) {
  for (const char* name : {"b", "A10", "a2", "a1", "Zeta", "alpha"}) tmp.Make(std::string("fixed/") + name);
  tree.FillRoot(0);
  ASSERT_TRUE(tree.ExpandItem(Fixed()));
  EXPECT_EQ(ChildTexts(Fixed()), (std::vector<std::string>{"a1", "a2", "A10", "alpha", "b", "Zeta"}));
}

TEST_F(FolderTree, SelectPathWalksDownFromTheDeepestRoot) {
  tmp.Make("fixed/one/two/three");
  tmp.Make("fixed/one/empty");
  tree.FillRoot(0);
  QTreeWidgetItem* item = Reach(tmp.Path("fixed/one/two/three"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(CShellFolderTree::GetItemPath(item), tmp.Path("fixed/one/two/three"));
  EXPECT_EQ(CShellFolderTree::GetItemTextPath(item), "Fixed/one/two/three/");
  for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) EXPECT_TRUE(p->isExpanded());

  // "//", "." and a trailing "/" name the same folder.
  item = Reach(tmp.Path("fixed//one/./two/"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(CShellFolderTree::GetItemPath(item), tmp.Path("fixed/one/two"));

  // The file system's root holds everything else.
  item = Reach(tmp.Path("home"));
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->parent(), nullptr);
  EXPECT_EQ(item->text(0), "Home");
  item = Reach("/");
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(0), "File System");
}

TEST_F(FolderTree, APathThatLeadsNowhereLeavesNoSelection) {
  tmp.Make("fixed/one/two");
  tmp.Make("fixed/one/empty");
  tree.FillRoot(0);
  for (const std::string& path : {tmp.Path("fixed/one/missing"), tmp.Path("fixed/one/two/missing"),
                                  tmp.Path("fixed/one/empty/missing"), std::string("fixed/one"), std::string()}) {
    SCOPED_TRACE(path);
    ASSERT_NE(Reach(tmp.Path("fixed/one")), nullptr);
    EXPECT_EQ(Reach(path), nullptr);
    EXPECT_TRUE(tree.selectedItems().isEmpty());
  }
}

TEST_F(FolderTree, RenameInPlaceNeverReplaces) {
  struct Case {
    const char* text;
    bool renamed;
  } cases[] = {
      {"other", false},  // a folder with contents
      {"empty", false},  // an empty folder, which a plain rename would replace
      {"a/b", false}, {".", false}, {"..", false}, {"", false}, {"same", false},
      {"fresh name", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    tmp.Make("fixed/same/inner");
    tmp.Make("fixed/other/keep");
    tmp.Make("fixed/empty");
    tree.clear();
    tree.FillRoot(0);
    ASSERT_TRUE(tree.ExpandItem(Fixed()));
    QTreeWidgetItem* item = Child(Fixed(), "same");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(tree.EndLabelEdit(item, QString::fromUtf8(c.text)), c.renamed);
    EXPECT_EQ(std::filesystem::exists(tmp.Path("fixed/same/inner")), !c.renamed);
    EXPECT_TRUE(std::filesystem::exists(tmp.Path("fixed/other/keep")));
    EXPECT_TRUE(std::filesystem::is_directory(tmp.Path("fixed/empty")));
    if (c.renamed) {
      EXPECT_TRUE(std::filesystem::exists(tmp.Path(std::string("fixed/") + c.text + "/inner")));
      EXPECT_EQ(ChildTexts(Fixed()), (std::vector<std::string>{"empty", c.text, "other"}));
      std::filesystem::rename(tmp.Path(std::string("fixed/") + c.text), tmp.Path("fixed/same"));
    } else {
      EXPECT_EQ(item->text(0), "same");
    }
  }
  tree.clear();
  tree.FillRoot(0);
  EXPECT_FALSE(tree.EndLabelEdit(Fixed(), "renamed volume"));
  EXPECT_FALSE(Fixed()->flags() & Qt::ItemIsEditable);
}

TEST_F(FolderTree, RenameThroughTheLabelEditor) {
  tmp.Make("fixed/before");
  tree.resize(300, 300);
  tree.show();
  tree.FillRoot(0);
  ASSERT_TRUE(tree.ExpandItem(Fixed()));
  QTreeWidgetItem* item = Child(Fixed(), "before");
  ASSERT_NE(item, nullptr);
  tree.editItem(item);
  auto* editor = tree.findChild<QLineEdit*>();
  ASSERT_NE(editor, nullptr);

  editor->setText("after");
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(editor, &enter);
  // The editor commits next, and the rename follows the commit.
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  EXPECT_TRUE(std::filesystem::is_directory(tmp.Path("fixed/after")));
  EXPECT_FALSE(std::filesystem::exists(tmp.Path("fixed/before")));
  EXPECT_EQ(ChildTexts(Fixed()), std::vector<std::string>{"after"});
}

TEST_F(FolderTree, AsteriskDoesNotFillEverythingBelow) {
  tmp.Make("fixed/a/b/c");
  tree.FillRoot(0);
  ASSERT_TRUE(tree.ExpandItem(Fixed()));
  tree.setCurrentItem(Fixed());
  QKeyEvent asterisk(QEvent::KeyPress, Qt::Key_Asterisk, Qt::NoModifier, QStringLiteral("*"));
  QCoreApplication::sendEvent(&tree, &asterisk);
  EXPECT_EQ(tree.populated[tmp.Path("fixed/a")], 0);
  EXPECT_EQ(Child(Fixed(), "a")->childCount(), 0);
}

TEST_F(FolderTree, SymbolicLinksAreFoldersWithTheLinkOverlay) {
  tmp.Make("fixed/target/inside");
  std::filesystem::create_directory_symlink(tmp.Path("fixed/target"), tmp.Path("fixed/link"));
  tree.FillRoot(0);
  ASSERT_TRUE(tree.ExpandItem(Fixed()));
  QTreeWidgetItem* link = Child(Fixed(), "link");
  QTreeWidgetItem* target = Child(Fixed(), "target");
  ASSERT_NE(link, nullptr);
  const ShellItemData* d = CShellFolderTree::ItemData(link);
  EXPECT_TRUE(d->isLink);
  EXPECT_TRUE(d->isFolder);
  EXPECT_TRUE(tree.ItemHasChildren(link));
  EXPECT_NE(link->icon(0).pixmap(16, 16).toImage(), target->icon(0).pixmap(16, 16).toImage());
  ASSERT_TRUE(tree.ExpandItem(link));
  EXPECT_EQ(ChildTexts(link), std::vector<std::string>{"inside"});
  EXPECT_EQ(CShellFolderTree::GetItemPath(Child(link, "inside")), tmp.Path("fixed/link/inside"));
}

TEST_F(FolderTree, EveryFillingStartsAndJoinsItsWorker) {
  tmp.Make("fixed/a/b");
  tree.FillRoot(0);
  tree.waitForFirstReports = true;
  ASSERT_TRUE(tree.ExpandItem(Fixed()));
  tree.waitForFirstReports = false;
  ASSERT_TRUE(tree.ExpandItem(Child(Fixed(), "a")));
  tree.RefreshItem(Fixed());
  tree.RefreshItem(nullptr);
  EXPECT_EQ(tree.begins, 4);
  EXPECT_EQ(tree.ends, 4);
  EXPECT_EQ(tree.workerRunningDuringPopulate, 4);
  EXPECT_EQ(tree.frozenDuringPopulate, 4);
  EXPECT_FALSE(tree.IsWorkerRunning());
  EXPECT_FALSE(tree.IsFrozen());
  EXPECT_TRUE(tree.updatesEnabled());
  EXPECT_EQ(tree.LoadingItem(), nullptr);
  EXPECT_EQ(tree.placeholderText, "Loading...");
  EXPECT_EQ(tree.populated["<root>"], 1);
  EXPECT_EQ(TopLevel(&tree, "Fixed")->childCount(), 0);

  const auto reports = tree.Reports();
  ASSERT_GE(reports.size(), 2u);
  EXPECT_TRUE(reports[0].tick);
  EXPECT_FALSE(reports[1].tick);
  for (const auto& r : reports) EXPECT_NE(r.thread, std::this_thread::get_id());
}

// While its children are made, the tree shows the picture taken when the
// filling began; afterwards its own again.
TEST_F(FolderTree, WhileFilledTheTreeShowsItsFrozenPicture) {
  tmp.Make("fixed/a");
  tmp.Make("fixed/b");
  tree.resize(300, 200);
  tree.show();
  tree.FillRoot(0);
  tree.grabWhileFrozen = true;
  ASSERT_TRUE(tree.ExpandItem(Fixed()));
  ASSERT_FALSE(tree.frozenBefore.isNull());
  EXPECT_EQ(tree.frozenAfter, tree.frozenBefore);
  EXPECT_EQ(Fixed()->childCount(), 2);
  const QImage after = tree.viewport()->grab().toImage().convertToFormat(tree.frozenBefore.format());
  EXPECT_NE(after, tree.frozenBefore);
}

TEST_F(FolderTree, ThePlaceholderSitsUnderTheItemBeingFilledAndIsGoneBeforeItsChildrenCome) {
  tmp.Make("fixed/a");
  tree.FillRoot(0);
  ASSERT_TRUE(tree.ExpandItem(Fixed()));
  EXPECT_EQ(tree.placeholderText, "Loading...");
  EXPECT_EQ(tree.placeholderParentPath, tmp.Path("fixed"));
  EXPECT_EQ(tree.childrenAtPopulate, 0);
  EXPECT_EQ(ChildTexts(Fixed()), std::vector<std::string>{"a"});
}

// A tree whose items are made again on every expansion and dropped on collapse.
class ReloadingTree : public RecordingTree {
 protected:
  bool ReloadOnExpand(QTreeWidgetItem*) override { return true; }
};

TEST(FolderTreeReload, ReloadOnExpandRefillsEveryTime) {
  TempTree tmp;
  tmp.Make("fixed/a");
  ReloadingTree tree;
  tree.FillRoot(0);
  QTreeWidgetItem* fixed = TopLevel(&tree, "Fixed");
  ASSERT_TRUE(tree.ExpandItem(fixed));
  EXPECT_EQ(fixed->childCount(), 1);
  fixed->setExpanded(false);
  EXPECT_EQ(fixed->childCount(), 0);
  ASSERT_TRUE(tree.ExpandItem(fixed));
  EXPECT_EQ(fixed->childCount(), 1);
  EXPECT_EQ(tree.populated[tmp.Path("fixed")], 2);
}

TEST(FolderNamespace, RemovableFlagsComeFromTheBlockDevices) {
  TempTree tmp;
  const std::string sys = tmp.Make("sys");
  namespace fs = std::filesystem;
  tmp.Make("sys/devices/pci/block/sdb/sdb1");
  tmp.Make("sys/devices/pci/block/sda/sda1");
  tmp.Make("sys/class/block");
  std::ofstream(tmp.Path("sys/devices/pci/block/sdb/removable")) << "1\n";
  std::ofstream(tmp.Path("sys/devices/pci/block/sda/removable")) << "0\n";
  std::ofstream(tmp.Path("sys/devices/pci/block/sdb/sdb1/partition")) << "1\n";
  std::ofstream(tmp.Path("sys/devices/pci/block/sda/sda1/partition")) << "1\n";
  for (const char* disk : {"sda", "sdb"}) {
    fs::create_directory_symlink("../../devices/pci/block/" + std::string(disk), tmp.Path("sys/class/block/") + disk);
    fs::create_directory_symlink("../../devices/pci/block/" + std::string(disk) + "/" + disk + "1",
                                 tmp.Path("sys/class/block/") + disk + "1");
  }
  SystemMountTable table(sys);
  struct Case {
    const char* device;
    bool removable;
  } cases[] = {{"/dev/sdb", true}, {"/dev/sdb1", true}, {"/dev/sda", false}, {"/dev/sda1", false},
               {"/dev/sdc1", false}, {"tmpfs", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(table.IsRemovableDevice(c.device), c.removable) << c.device;
}

TEST(FolderNamespace, VolumesAndRoots) {
  const std::vector<Volume> volumes = {
      {"/", "/dev/sda1", "", false, false},
      {"/media/usb", "/dev/sdb1", "My/Stick", true, true},
      {"/media/usb2", "/dev/sdc1", "Card", true, true},
      {"/home/ann", "/dev/sda3", "Home Disk", false, true},
      {"/srv/hidden", "/dev/sda4", "Hidden", false, false},
  };
  EXPECT_EQ(VolumeOf(volumes, "/media/usb2/x")->device, "/dev/sdc1");
  EXPECT_EQ(VolumeOf(volumes, "/media/usb/x/y")->device, "/dev/sdb1");
  EXPECT_EQ(VolumeOf(volumes, "/media/usb")->device, "/dev/sdb1");
  EXPECT_EQ(VolumeOf(volumes, "/media/usbx")->device, "/dev/sda1");
  EXPECT_EQ(VolumeOf(std::vector<Volume>{}, "/x"), nullptr);

  const auto roots = RootFolders(volumes, "/home/ann/");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& r : roots) got.emplace_back(r.text, r.path);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"Home", "/home/ann"}, {"File System", "/"}, {"usb", "/media/usb"}, {"Card", "/media/usb2"}}));
}

TEST(FolderNamespace, NamesAndSlashes) {
  for (const char* good : {"a", "a b", ".hidden", "...", "\xC3\xA4"}) EXPECT_TRUE(IsSingleComponent(good)) << good;
  for (const char* bad : {"", ".", "..", "a/b", "/", "a/"}) EXPECT_FALSE(IsSingleComponent(bad)) << bad;
  EXPECT_FALSE(IsSingleComponent(std::string_view("a\0b", 3)));
  EXPECT_EQ(CollapseSlashes("//data//images///x/"), "/data/images/x/");
  EXPECT_EQ(CollapseSlashes("data"), "data");
  EXPECT_EQ(SystemErrorText(EACCES), "Permission denied");
  EXPECT_EQ(SystemErrorText(99999), "");
}

}  // namespace
}  // namespace zylar::folders
