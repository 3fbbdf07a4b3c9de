#include "folders/ShellFolderTree.h"

#include <QCollator>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>
#include <filesystem>
#include <functional>

#include "framework/Services.h"

namespace zylar::folders {

namespace {

constexpr int kShellItemType = QTreeWidgetItem::UserType + 1;
constexpr int kSmallIcon = 16;

class ShellItem final : public QTreeWidgetItem {
 public:
  explicit ShellItem(ShellItemData data) : QTreeWidgetItem(kShellItemType), m_data(std::move(data)) {}
  ShellItemData m_data;
};

QString DecodeName(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The parts of an absolute path, "." and ".." resolved in the text.
bool PathParts(std::string_view path, std::vector<std::string>* parts) {
  parts->clear();
  if (path.empty() || path.front() != '/') return false;
  for (const auto& part : std::filesystem::path(std::string(path)).lexically_normal().relative_path())
    if (!part.empty() && part != ".") parts->push_back(part.string());
  return true;
}

// A link emblem in the lower left quarter: the theme's, else an arrow of ours.
void PaintLinkOverlay(QPixmap* pixmap) {
  QPainter painter(pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const int s = std::max(6, pixmap->width() / 2);
  const QRect box(0, pixmap->height() - s, s, s);
  const QIcon emblem = QIcon::fromTheme(QStringLiteral("emblem-symbolic-link"));
  if (!emblem.isNull()) {
    emblem.paint(&painter, box);
    return;
  }
  painter.setPen(QPen(Qt::black, 1));
  painter.setBrush(Qt::white);
  painter.drawRect(box.adjusted(0, 0, -1, -1));
  QPainterPath arrow;
  arrow.moveTo(box.left() + 2, box.bottom() - 1);
  arrow.quadTo(box.left() + 2, box.top() + 2, box.right() - 1, box.top() + 2);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(arrow);
  painter.drawLine(box.right() - 1, box.top() + 2, box.right() - 3, box.top());
  painter.drawLine(box.right() - 1, box.top() + 2, box.right() - 3, box.top() + 4);
}

// Ends an edit of a label through the tree's own rule; the model is changed
// only by the refill after a rename, never by the editor.
class RenameDelegate final : public QStyledItemDelegate {
 public:
  using EndEdit = std::function<void(const QPersistentModelIndex&, const QString&)>;
  RenameDelegate(QObject* parent, EndEdit endEdit) : QStyledItemDelegate(parent), m_endEdit(std::move(endEdit)) {}
  void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override {
    (void)model;
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) m_endEdit(QPersistentModelIndex(index), edit->text());
  }

 private:
  EndEdit m_endEdit;
};

}  // namespace

CShellFolderTree::CShellFolderTree(QWidget* parent) : CLoadingTreeCtrl(parent) {
  setColumnCount(1);
  setHeaderHidden(true);
  setRootIsDecorated(true);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setIconSize(QSize(kSmallIcon, kSmallIcon));
  setEditTriggers(QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed);
  setItemDelegate(new RenameDelegate(this, [this](const QPersistentModelIndex& index, const QString& text) {
    // The refill after a rename deletes the edited item, which the view must
    // not see while it is still closing the editor: the rename runs next.
    QPointer<CShellFolderTree> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, index, text] {
          if (self && index.isValid()) self->EndLabelEdit(self->itemFromIndex(index), text);
        },
        Qt::QueuedConnection);
  }));
}

CShellFolderTree::~CShellFolderTree() = default;

const ShellItemData* CShellFolderTree::ItemData(const QTreeWidgetItem* item) {
  if (!item || item->type() != kShellItemType) return nullptr;
  return &static_cast<const ShellItem*>(item)->m_data;
}

std::string CShellFolderTree::GetItemPath(const QTreeWidgetItem* item) {
  const ShellItemData* d = ItemData(item);
  return d ? d->path : std::string();
}

bool CShellFolderTree::IsRemovable(const std::string& path) const {
  const Volume* v = VolumeOf(m_volumes, path);
  return v && v->removable;
}

void CShellFolderTree::FillRoot(int flags) {
  m_rootFlags = flags;
  InsertRoots(flags);
}

void CShellFolderTree::InsertRoots(int flags) {
  m_volumes = CurrentMountTable()->Volumes();
  for (const RootFolder& root : RootFolders(m_volumes, HomeFolder())) {
    ShellItemData d;
    d.path = root.path;
    d.flags = flags;
    d.isFolder = true;
    d.isRoot = true;
    d.rootKind = root.kind;
    InsertShellItem(invisibleRootItem(), std::move(d), QString::fromStdString(root.text));
  }
}

int CShellFolderTree::PopulateItem(QTreeWidgetItem* item) {
  if (item == invisibleRootItem()) {
    // A refresh of the whole tree: the roots again, with the flags they had.
    InsertRoots(m_rootFlags);
    return 1;
  }
  const ShellItemData* d = ItemData(item);
  if (!d) return 1;
  const std::string path = d->path;
  PopulateFolder(item, path, d->flags);
  // Removable media may be put in later, also where the folder could not be
  // read now: such an item keeps its button and is tried again.
  return IsRemovable(path) ? 0 : 1;
}

int CShellFolderTree::PopulateFolder(QTreeWidgetItem* item, const std::string& path, int flags) {
  std::vector<FolderEntry> entries;
  if (!ListFolder(path, flags, &entries)) return 0;
  SetLoadingProgress(0, 0);
  for (FolderEntry& e : entries) {
    ShellItemData d;
    d.path = std::move(e.path);
    d.flags = flags;
    d.isFolder = e.isFolder;
    d.isLink = e.isLink;
    d.isHidden = e.isHidden;
    InsertShellItem(item, std::move(d), DecodeName(e.name));
    AddLoadingProgress(1);
  }
  if (item->childCount() > 0) SortChildren(item);
  SetLoadingProgress(1, 1);
  return 1;
}

void CShellFolderTree::SortChildren(QTreeWidgetItem* item) {
  // The C locale compares code points and knows no numbers: sort as in English then.
  QLocale locale;
  if (locale.language() == QLocale::C) locale = QLocale(QLocale::English, QLocale::UnitedStates);
  QCollator collator(locale);
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  collator.setNumericMode(true);
  QList<QTreeWidgetItem*> children = item->takeChildren();
  std::stable_sort(children.begin(), children.end(), [&collator](QTreeWidgetItem* a, QTreeWidgetItem* b) {
    const int c = collator.compare(a->text(0), b->text(0));
    if (c != 0) return c < 0;
    // Names the collation finds equal ("a" and "A") keep one order every time.
    return GetItemPath(a) < GetItemPath(b);
  });
  item->addChildren(children);
}

QTreeWidgetItem* CShellFolderTree::InsertShellItem(QTreeWidgetItem* parent, ShellItemData data, const QString& text) {
  auto* item = new ShellItem(std::move(data));
  item->setText(0, text);
  FillItemInfo(item, item->m_data);
  parent->addChild(item);
  return item;
}

void CShellFolderTree::FillItemInfo(QTreeWidgetItem* item, const ShellItemData& d) {
  Qt::ItemFlags itemFlags = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
  if (!d.isRoot) itemFlags |= Qt::ItemIsEditable;
  item->setFlags(itemFlags);
  item->setIcon(0, ItemIcon(d));
  if (d.isHidden) item->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
  const bool hasChildren =
      d.isFolder && ((d.flags & kIncludeNonFolders) || IsRemovable(d.path) || HasSubfolders(d.path, d.flags));
  SetItemHasChildren(item, hasChildren);
}

QIcon CShellFolderTree::ItemIcon(const ShellItemData& d) {
  const int key = (d.isLink ? 1 : 0) | (d.isHidden ? 2 : 0) | (d.isRoot ? 4 : 0) | (static_cast<int>(d.rootKind) << 3);
  if (d.isFolder) {
    auto it = m_folderIcons.constFind(key);
    if (it != m_folderIcons.constEnd()) return *it;
  }
  QIcon base;
  if (d.isRoot) {
    switch (d.rootKind) {
      case RootFolder::Kind::Home:
        base = QIcon::fromTheme(QStringLiteral("user-home"), m_iconProvider.icon(QAbstractFileIconProvider::Folder));
        break;
      case RootFolder::Kind::FileSystem: base = m_iconProvider.icon(QAbstractFileIconProvider::Computer); break;
      case RootFolder::Kind::Volume: base = m_iconProvider.icon(QAbstractFileIconProvider::Drive); break;
    }
  } else if (d.isFolder) {
    base = m_iconProvider.icon(QAbstractFileIconProvider::Folder);
  } else {
    base = m_iconProvider.icon(QFileInfo(DecodeName(d.path)));
  }
  // Folders show the open folder while selected.
  QIcon selected = base;
  if (d.isFolder && !d.isRoot)
    selected = QIcon::fromTheme(QStringLiteral("folder-open"), style()->standardIcon(QStyle::SP_DirOpenIcon));
  const QSize size(kSmallIcon, kSmallIcon);
  auto make = [&](const QIcon& source) {
    QPixmap pixmap = source.pixmap(size, d.isHidden ? QIcon::Disabled : QIcon::Normal);
    if (pixmap.isNull()) {
      pixmap = QPixmap(size);
      pixmap.fill(Qt::transparent);
    }
    if (d.isLink) PaintLinkOverlay(&pixmap);
    return pixmap;
  };
  QIcon icon;
  icon.addPixmap(make(base), QIcon::Normal);
  icon.addPixmap(make(selected), QIcon::Selected);
  if (d.isFolder) m_folderIcons.insert(key, icon);
  return icon;
}

void CShellFolderTree::SelectPath(std::string_view path) {
  std::vector<std::string> parts;
  QTreeWidgetItem* current = nullptr;
  std::size_t next = 0;
  if (PathParts(path, &parts)) {
    // The deepest root that holds the path: a folder in the home folder is
    // found below Home, one on a volume below that volume.
    std::size_t best = 0;
    for (int i = 0; i < topLevelItemCount(); ++i) {
      std::vector<std::string> rootParts;
      if (!PathParts(GetItemPath(topLevelItem(i)), &rootParts) || rootParts.size() > parts.size()) continue;
      if (!std::equal(rootParts.begin(), rootParts.end(), parts.begin())) continue;
      if (!current || rootParts.size() > best) {
        current = topLevelItem(i);
        best = rootParts.size();
      }
    }
    next = best;
  }
  while (current && next < parts.size()) {
    // A folder that cannot be expanded holds none of the parts still left.
    if (!ExpandItem(current)) {
      current = nullptr;
      break;
    }
    QTreeWidgetItem* found = nullptr;
    for (int i = 0; i < current->childCount() && !found; ++i)
      if (FileName(GetItemPath(current->child(i))) == parts[next]) found = current->child(i);
    current = found;
    ++next;
  }
  SelectItem(current);
}

bool CShellFolderTree::EndLabelEdit(QTreeWidgetItem* item, const QString& text) {
  const ShellItemData* d = ItemData(item);
  if (!d || d->isRoot || text.isEmpty()) return false;
  zylar::fw::WaitCursor wait;
  const std::string name = QFile::encodeName(text).toStdString();
  if (!IsSingleComponent(name)) return false;
  const std::string& from = d->path;
  const std::size_t slash = from.rfind('/');
  if (slash == std::string::npos) return false;
  const std::string to = from.substr(0, slash + 1) + name;
  if (RenameNoReplace(from, to) != 0) return false;
  RefreshItem(item->parent());
  return true;
}

}  // namespace zylar::folders
