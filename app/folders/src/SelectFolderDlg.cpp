/*
 * Runs the modal folder chooser and its small New Folder prompt. m_path, the tree selection and
 * the combo text describe the same choice: a selection passes through CheckPath into m_path and
 * the combo, and Go carries typed text the other way. m_windowAlive tells which of them counts:
 * while it is set GetPath prefers the tree, afterwards it answers from m_path. WindowDestroyed
 * ends that phase once, storing placement and history, whether DoModal, OnDestroy or the
 * destructor gets there first.
 */
#include "folders/SelectFolderDlg.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QStyle>
#include <QToolButton>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "folders/FolderNamespace.h"
#include "folders/HistoryCombo.h"
#include "folders/ShellFolderTree.h"
#include "framework/DialogItems.h"
#include "framework/Format.h"
#include "framework/Services.h"
#include "framework/WindowUtils.h"
#include "platform/MessageSink.h"
#include "platform/Registry.h"

namespace zylar::folders {

namespace reg = zylar::platform;
using zylar::fw::CRect;

namespace {

// A template rectangle (dialog units) in pixels.
QRect TemplateRect(const QWidget* dialog, int x, int y, int cx, int cy) {
  CRect r(x, y, x + cx, y + cy);
  zylar::fw::MapDialogRect(dialog, &r);
  return r.ToQRect();
}

// A stored placement value as "%d" reads it: blanks, a sign and at least one
// digit, anything after the digits ignored. A number beyond int is refused.
bool ParsePlacementValue(const std::string& text, int* value) {
  const char* p = text.c_str();
  while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
  // strtoll gives 0 for text without digits, which would look like a stored 0, so a digit is
  // required here. "-12px" reads as -12, while "+ 5" is refused.
  const char* digits = p + ((*p == '+' || *p == '-') ? 1 : 0);
  if (*digits < '0' || *digits > '9') return false;
  // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would refuse
  // a good number.
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(p, &end, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// One placement value: a REG_SZ of at most 30 bytes (its terminator included).
bool ReadPlacementValue(reg::RegKey key, const char* name, int* value) {
  char buffer[30] = {};
  std::uint32_t size = sizeof buffer;
  std::uint32_t type = 0;
  if (reg::RegQueryValue(key, name, &type, buffer, &size) != reg::ERROR_SUCCESS || type != reg::REG_SZ) return false;
  // strnlen stops at the terminator or at the stored size, so a value without a terminator is read
  // correctly too.
  return ParsePlacementValue(std::string(buffer, ::strnlen(buffer, size)), value);
}

// Resolves one link by its text: "/srv/a/x" pointing to "../b" gives "/srv/b". A relative target
// counts from the folder that holds the link. Empty when the link cannot be read.
std::string LinkTarget(const std::string& link) {
  std::error_code ec;
  std::filesystem::path target = std::filesystem::read_symlink(link, ec);
  if (ec || target.empty()) return {};
  if (target.is_relative()) target = std::filesystem::path(link).parent_path() / target;
  return target.lexically_normal().string();
}

}  // namespace

// ---------------------------------------------------------------- New Folder

CNewFolderDlg::CNewFolderDlg(std::string folder, QWidget* parent)
    : CDialog(kTemplateId, parent), m_folder(std::move(folder)) {
  // With the slash in place OnOK can simply append the name; an empty folder becomes "/".
  if (m_folder.empty() || m_folder.back() != '/') m_folder += '/';
  m_displayText = m_folder;
  setWindowTitle(QStringLiteral("New Folder"));
  setFixedSize(TemplateRect(this, 0, 0, 265, 58).size());
  AddStatic(-1, "Current Folder:")->setGeometry(TemplateRect(this, 7, 7, 192, 8));
  m_folderDisplay = AddStatic(kFolderDisplay, "");
  m_folderDisplay->setGeometry(TemplateRect(this, 7, 23, 192, 8));
  m_nameEdit = AddEdit(kNameEdit);
  m_nameEdit->setGeometry(TemplateRect(this, 7, 40, 192, 12));
  QPushButton* ok = AddButton(zylar::fw::IDOK, "OK");
  ok->setGeometry(TemplateRect(this, 208, 7, 50, 14));
  ok->setDefault(true);
  AddButton(zylar::fw::IDCANCEL, "Cancel")->setGeometry(TemplateRect(this, 208, 24, 50, 14));
}

bool CNewFolderDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  // Leading parts give way to ".../" until the folder fits its display.
  const QFontMetrics metrics(m_folderDisplay->font());
  const int room = m_folderDisplay->width();
  std::string text = m_folder;
  std::string rest = m_folder;
  // "/srv/data/docs/" becomes ".../data/docs/", then ".../docs/". The search skips a leading
  // slash, so the first cut removes "/srv/" and not just "/". When the last part alone remains,
  // the loop stops even if the text is still too wide.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (metrics.horizontalAdvance(QString::fromStdString(text)) <= room) break;
    const std::size_t slash = rest.find('/', rest.front() == '/' ? 1 : 0);
    if (slash == std::string::npos || slash + 1 >= rest.size()) break;
    rest = rest.substr(slash + 1);
    text = ".../" + rest;
  }
  m_displayText = text;
  SetDlgItemText(kFolderDisplay, m_displayText);
  m_nameEdit->setFocus();
  return false;
}

void CNewFolderDlg::DoDataExchange(zylar::fw::DataExchange& dx) { zylar::fw::DDX_Text(dx, kNameEdit, m_name); }

void CNewFolderDlg::OnOK() {
  // The exchange brings the typed name into m_name, so it must run before the path is joined; if
  // it fails, the dialog is not closed.
  if (!UpdateData(true)) return;
  m_fullPath = m_folder + m_name;
  CDialog::OnOK();
}

// ------------------------------------------------------------- Select Folder

CSelectFolderDlg::CSelectFolderDlg(QWidget* parent, std::string path, zylar::fw::TextTable texts)
    : CDialog(kTemplateId, parent), m_path(std::move(path)), m_texts(texts) {
  setWindowTitle(QStringLiteral("Select Folder"));
  const QRect client = TemplateRect(this, 0, 0, 178, 214);
  resize(client.size());

  m_combo = new CHistoryCombo(this);
  AddControl(kHistoryCombo, m_combo, zylar::fw::ControlKind::ComboBox);
  const QRect comboRect = TemplateRect(this, 6, 7, 137, 72);
  // The template's height is that of the open list; the closed box keeps its own.
  m_combo->setGeometry(comboRect.x(), comboRect.y(), comboRect.width(), m_combo->sizeHint().height());
  const struct {
    int id;
    const char* theme;
    QStyle::StandardPixmap fallback;
    const char* tip;
  } tools[] = {{kNewFolder, "folder-new", QStyle::SP_FileDialogNewFolder, "New Folder"},
               {kGo, "go-jump", QStyle::SP_ArrowRight, "Go"}};
  for (const auto& t : tools) {
    QToolButton* button = m_combo->AddToolButton(
        QIcon::fromTheme(QString::fromLatin1(t.theme), style()->standardIcon(t.fallback)), QString::fromLatin1(t.tip));
    AddControl(t.id, button, zylar::fw::ControlKind::Button);
    // A tool button's click is passed on as a dialog notification, so the OnClicked handlers below
    // serve these buttons as well as Refresh.
    connect(button, &QToolButton::clicked, this, [this, id = t.id] { Notify(id, zylar::fw::BN_CLICKED); });
  }

  m_tree = new CShellFolderTree(this);
  AddControl(kTree, m_tree, zylar::fw::ControlKind::Other);
  const QRect treeRect = TemplateRect(this, 6, 24, 167, 164);
  m_tree->setGeometry(treeRect);

  QPushButton* ok = AddButton(zylar::fw::IDOK, "OK");
  ok->setDefault(true);
  const QRect okRect = TemplateRect(this, 69, 194, 50, 14);
  ok->setGeometry(okRect);
  QPushButton* cancel = AddButton(zylar::fw::IDCANCEL, "Cancel");
  const QRect cancelRect = TemplateRect(this, 123, 194, 50, 14);
  cancel->setGeometry(cancelRect);
  AddButton(kRefresh, "Refresh")->setGeometry(TemplateRect(this, 6, 194, 50, 14));

  // The layout as the template gives it, in client coordinates.
  m_layout.comboTop = comboRect.top();
  m_layout.comboLeft = comboRect.left();
  // Margins are kept as distances from the right and bottom edges, so resizeEvent just subtracts
  // them from the new size. In template units the combo margin is 178 - (6 + 137) = 35, the tree's
  // bottom margin 214 - (24 + 164) = 26, and the button tops lie 214 - 194 = 20 above the bottom.
  m_layout.comboRightMargin = client.width() - (comboRect.left() + comboRect.width());
  m_layout.treeLeft = treeRect.left();
  m_layout.treeTop = treeRect.top();
  m_layout.treeBottomMargin = client.height() - (treeRect.top() + treeRect.height());
  m_layout.buttonBottom = client.height() - okRect.top();
  m_layout.okRight = client.width() - okRect.left();
  m_layout.cancelRight = client.width() - cancelRect.left();
  m_layout.minHeight = kMinHeight;
  // Room for three buttons of equal width in a row, and 40 pixels for the gaps.
  m_layout.minWidth = 3 * cancelRect.width() + 40;
  setMinimumSize(m_layout.minWidth, m_layout.minHeight);

  OnClicked(kGo, [this] { OnGo(); });
  OnClicked(kNewFolder, [this] { OnNewFolder(); });
  OnClicked(kRefresh, [this] { OnRefresh(); });
  connect(m_tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { OnSelChanged(item); });
}

CSelectFolderDlg::~CSelectFolderDlg() {
  if (m_windowAlive) WindowDestroyed();
}

int CSelectFolderDlg::DoModal() {
  const int result = CDialog::DoModal();
  if (m_windowAlive) WindowDestroyed();
  return result;
}

void CSelectFolderDlg::OnDestroy() {
  if (m_windowAlive) WindowDestroyed();
}

void CSelectFolderDlg::DoDataExchange(zylar::fw::DataExchange& dx) { zylar::fw::DDX_CBString(dx, kHistoryCombo, m_path); }

// m_windowAlive must be set before the tree selects anything, because OnSelChanged ignores changes
// until then. The roots must exist before SelectPath walks down from them. A starting path that
// names no folder leaves the tree without a selection and OK disabled.
bool CSelectFolderDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  m_windowAlive = true;
  ReadPlacement();
  // Loading the history keeps the edit text, so a path already shown in the combo survives.
  m_combo->SetPersistence(kCompanyKey, kApplicationKey, kHistoryValueName);
  m_tree->clear();
  m_tree->FillRoot(kIncludeHidden);
  if (CheckPath(m_path)) m_tree->SelectPath(m_path);
  return true;
}

// Values that are missing or unreadable leave the current position or size as it is. On a screen
// 1920 wide a stored X of -5 becomes 0, and 1850, being beyond 1820, becomes 1720, so part of the
// window stays reachable. Sizes are raised to the layout's minimum.
void CSelectFolderDlg::ReadPlacement() {
  reg::RegKey key = reg::kNoKey;
  if (reg::RegOpenKey(reg::HKEY_CURRENT_USER, kPlacementKey, &key) != reg::ERROR_SUCCESS) return;
  const int screenWidth = zylar::fw::GetSystemMetrics(zylar::fw::SM_CXSCREEN);
  const int screenHeight = zylar::fw::GetSystemMetrics(zylar::fw::SM_CYSCREEN);
  int left = pos().x(), top = pos().y(), width = this->width(), height = this->height();
  int value = 0;
  if (ReadPlacementValue(key, "SetPathPosX", &value)) {
    left = value < 0 ? 0 : value;
    if (left > screenWidth - 100) left = screenWidth - 200;
  }
  if (ReadPlacementValue(key, "SetPathPosY", &value)) {
    top = value < 0 ? 0 : value;
    if (top > screenHeight - 100) top = screenHeight - 200;
  }
  if (ReadPlacementValue(key, "SetPathSizeW", &value)) width = std::max(value, m_layout.minWidth);
  if (ReadPlacementValue(key, "SetPathSizeH", &value)) height = std::max(value, m_layout.minHeight);
  reg::RegCloseKey(key);
  move(left, top);
  resize(width, height);
}

void CSelectFolderDlg::StorePlacement() {
  reg::RegKey key = reg::kNoKey;
  // This first opening just tests that the key exists; without it nothing is stored.
  if (reg::RegOpenKey(reg::HKEY_CURRENT_USER, kPlacementKey, &key) != reg::ERROR_SUCCESS) return;
  reg::RegCloseKey(key);
  const struct {
    const char* name;
    int value;
  } values[] = {{"SetPathPosX", pos().x()}, {"SetPathPosY", pos().y()}, {"SetPathSizeW", width()},
                {"SetPathSizeH", height()}};
  for (const auto& v : values) {
    if (reg::RegOpenKey(reg::HKEY_CURRENT_USER, kPlacementKey, &key) != reg::ERROR_SUCCESS) continue;
    reg::RegSetString(key, v.name, zylar::fw::FormatPrintf("%d", v.value));
    reg::RegCloseKey(key);
  }
}

void CSelectFolderDlg::WindowDestroyed() {
  StorePlacement();
  // The tree goes before the rest of the window; the combo stores its
  // history as it goes.
  m_windowAlive = false;
  // Clearing the tree can report a changed current item; with m_windowAlive already false,
  // OnSelChanged ignores it and m_path keeps the chosen folder.
  m_tree->clear();
  m_combo->SaveHistory();
}

void CSelectFolderDlg::resizeEvent(QResizeEvent* event) {
  CDialog::resizeEvent(event);
  // A size can be set before the constructor has made the tree. The combo is created earlier, so
  // this one test covers both.
  if (!m_tree) return;
  const int cx = event->size().width(), cy = event->size().height();
  const Layout& l = m_layout;
  m_combo->setGeometry(l.comboLeft, l.comboTop, cx - l.comboRightMargin - l.comboLeft, m_combo->height());
  // The left margin serves on the right as well, hence twice treeLeft.
  m_tree->setGeometry(l.treeLeft, l.treeTop, cx - 2 * l.treeLeft, cy - l.treeBottomMargin - l.treeTop);
  const int buttonTop = cy - l.buttonBottom;
  const struct {
    int id;
    int x;
  } buttons[] = {{zylar::fw::IDOK, cx - l.okRight},
                 {zylar::fw::IDCANCEL, cx - l.cancelRight},
                 {kRefresh, GetDlgItem(kRefresh)->x()}};
  for (const auto& b : buttons) {
    QWidget* w = GetDlgItem(b.id);
    w->move(b.x, buttonTop);
    w->update();
  }
}

// The text is copied before m_path is assigned, because OnInitDialog passes m_path itself. m_path
// takes the new text even when it names no folder; just OK and the result tell the difference.
bool CSelectFolderDlg::CheckPath(std::string_view text) {
  std::string path(text);
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  m_path = path;
  const bool valid = IsFolder(m_path);
  EnableDlgItem(zylar::fw::IDOK, valid);
  return valid;
}

// For a selected link this gives the link's own path, while OnSelChanged checks and shows its
// target.
std::string CSelectFolderDlg::GetPath() const {
  std::string path = m_path;
  if (m_windowAlive) {
    if (QTreeWidgetItem* item = m_tree->SelectedItem()) path = CShellFolderTree::GetItemPath(item);
  }
  if (!path.empty() && path.back() != '/') path += '/';
  return path;
}

void CSelectFolderDlg::OnSelChanged(QTreeWidgetItem* item) {
  if (!m_windowAlive || !item) return;
  const ShellItemData* d = CShellFolderTree::ItemData(item);
  const std::string path = !d ? std::string() : d->isLink ? LinkTarget(d->path) : d->path;
  // An item without data, such as the loading placeholder, or a link that cannot be read offers no
  // folder to choose; m_path and the combo keep their last values.
  if (path.empty()) {
    EnableDlgItem(zylar::fw::IDOK, false);
    return;
  }
  if (CheckPath(path)) SetDlgItemText(kHistoryCombo, m_path);
}

// Typed "/srv//data" is looked up as "/srv/data" and, when found, comes back from the tree as
// "/srv/data/". If a part is not found, nothing is selected and GetPath returns the typed text, so
// the combo keeps it with a final slash.
void CSelectFolderDlg::OnGo() {
  zylar::fw::WaitCursor wait;
  m_path = GetDlgItemText(kHistoryCombo);
  m_tree->SelectPath(CollapseSlashes(m_path));
  m_path = GetPath();
  SetDlgItemText(kHistoryCombo, m_path);
}

void CSelectFolderDlg::OnOK() {
  // Read while the tree still has its selection; once WindowDestroyed has cleared the tree,
  // GetPath has only m_path to answer from.
  m_path = GetPath();
  CDialog::OnOK();
}

// Rebuilds the whole tree and restores its open branches and the selection. All items are deleted
// on the way, so the state is first saved as text paths, which are looked up again in the new
// tree. A branch that has vanished from the disk is simply not found.
void CSelectFolderDlg::OnRefresh() {
  QTreeWidgetItem* selected = m_tree->SelectedItem();
  const std::string selectedPath = selected ? CShellFolderTree::GetItemTextPath(selected) : std::string();
  struct Branch {
    std::string textPath;
    bool expanded;
  };
  std::vector<Branch> branches;
  std::vector<QTreeWidgetItem*> pending;
  // Pushed in reverse, the items come off the stack in display order, and a parent is recorded
  // before its children, as reopening requires.
  for (int i = m_tree->topLevelItemCount() - 1; i >= 0; --i) pending.push_back(m_tree->topLevelItem(i));
  // Items in expanded branches, from the top down.
  while (!pending.empty()) {
    QTreeWidgetItem* item = pending.back();
    pending.pop_back();
    // A collapsed item that was open before is recorded too: its children are filled again, but it
    // stays closed.
    if (item->isExpanded() || CShellFolderTree::WasExpandedOnce(item))
      branches.push_back({CShellFolderTree::GetItemTextPath(item), item->isExpanded()});
    if (item->isExpanded())
      for (int i = item->childCount() - 1; i >= 0; --i) pending.push_back(item->child(i));
  }
  m_tree->clear();
  m_tree->FillRoot(0);
  for (const Branch& b : branches) {
    // The empty last part fills the children of every folder on the way and
    // selects nothing.
    m_tree->SelectItemByTextPath(b.textPath + "/");
    // Expanded again, the branch keeps its children through the walks after it.
    if (QTreeWidgetItem* item = b.expanded ? m_tree->FindItemByTextPath(b.textPath) : nullptr) {
      m_tree->EnsureVisible(item);
      m_tree->ExpandItem(item);
    }
  }
  // The selection comes last, since the walks above refill collapsed folders and would delete a
  // selected item inside them.
  if (!selectedPath.empty()) m_tree->SelectItemByTextPath(selectedPath);
}

void CSelectFolderDlg::OnNewFolder() {
  QTreeWidgetItem* item = m_tree->SelectedItem();
  if (!item) return;
  // Taken now because the refresh further down may delete the item; the text path still finds it
  // afterwards.
  const std::string textPath = CShellFolderTree::GetItemTextPath(item);
  CNewFolderDlg dialog(GetPath(), this);
  const int answer = m_runNewFolder ? m_runNewFolder(dialog) : dialog.DoModal();
  if (answer != zylar::fw::IDOK) return;
  const std::string& name = dialog.Name();
  const std::string& fullPath = dialog.FullPath();
  // A name is one part of a path: "a/b" or "../b" would make a folder elsewhere.
  const bool onePart = name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
  const int error = onePart ? MakeFolder(fullPath) : EINVAL;
  if (error == 0) {
    // RefreshItem does nothing for an item without children, so a folder that was empty until now
    // has its parent filled again, which creates it anew with its new content. For a root the
    // parent is null, and the whole tree is refilled.
    m_tree->RefreshItem(m_tree->ItemHasChildren(item) ? item : item->parent());
    m_tree->SelectItemByTextPath(textPath + name + "/");
    return;
  }
  std::string text;
  // EEXIST can also mean a plain file of that name; that case gets the general message below.
  if (error == EEXIST && IsFolder(fullPath)) {
    text = zylar::fw::FormatPrintf(zylar::fw::LoadText(kFolderExists, m_texts), name);
  } else {
    text = zylar::fw::FormatPrintf(zylar::fw::LoadText(kCannotCreate, m_texts), fullPath, error);
    // Our line break is "\n"; the system's sentence takes the place of the number.
    const std::size_t lineBreak = text.find('\n');
    if (lineBreak != std::string::npos) {
      // A '\r' before the line break is cut off with it, so the message keeps a single "\n". If
      // the system has no sentence for the error, the formatted line with the number stays.
      const std::size_t firstEnd = lineBreak > 0 && text[lineBreak - 1] == '\r' ? lineBreak - 1 : lineBreak;
      const std::string system = SystemErrorText(error);
      text = text.substr(0, firstEnd) + "\n" + (system.empty() ? text.substr(lineBreak + 1) : system);
    }
  }
  reg::MessageBoxRequest request;
  request.text = text;
  request.style = reg::MB_OK;
  request.owner = this;
  reg::CurrentMessageSink().Show(request);
}

}  // namespace zylar::folders
