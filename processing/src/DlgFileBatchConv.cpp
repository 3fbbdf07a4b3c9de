/*
 * Runs a chain of up to six commands over image files and open images, saving the result of each
 * file and changing open images in place. A map owns the records while the list rows hold bare
 * pointers to them, so rows have to go before their records. OnOK takes each row through RunItem,
 * which gets the image, checks the output, executes the chain, then saves or rolls back. Failed
 * and skipped rows stay listed, with m_failureIds kept in step for the mouse tips. The
 * program-wide save options are borrowed meanwhile and given back by Release.
 */
#include "processing/DlgFileBatchConv.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "app/FileChooser.h"
#include "app/MainFrame.h"
#include "app/ZylarApp.h"
#include "docview/ZylarDoc.h"
#include "engine/ImageFiles.h"
#include "engine/Utilities.h"
#include "filedlg/FileDialogs.h"
#include "folders/SelectFolderDlg.h"
#include "framework/Format.h"
#include "framework/Sinks.h"
#include "framework/Strings.h"
#include "framework/WindowUtils.h"
#include "processing/BatchCommands.h"
#include "shell/ErrorReport.h"

namespace zf = zylar::fw;
namespace fs = std::filesystem;

namespace {

// The slots of the chain, not the kinds of command: CBatchProcessCommand has a constant of the
// same name for those.
constexpr int kCommandCount = 6;
constexpr const char* kImageMark = "[Image]";

// One picker for the whole program, created at first use. While it is empty, the dialog keeps
// "Select Images..." disabled.
CDlgFileBatchConv::ImagePicker& Picker() {
  static CDlgFileBatchConv::ImagePicker picker;
  return picker;
}

std::string Text(int id) { return std::string(zf::LoadText(id)); }

// The characters no output name may hold.
bool HasInvalidCharacter(const std::string& text) { return text.find_first_of("<>:\"/\\|") != std::string::npos; }

std::string WithSlash(std::string folder) {
  // OutputPath joins folder and name by plain concatenation and relies on this slash. An empty
  // folder stays empty, as a lone slash would mean the root.
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Read-only means no write permission bit at all, whoever runs the program
// (root included).
bool HasWriteBits(const fs::path& path) {
  std::error_code ec;
  const fs::perms p = fs::status(path, ec).permissions();
  // A path whose status can't be read counts as not writable.
  if (ec) return false;
  return (p & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write)) != fs::perms::none;
}

// A folder in which a file can be replaced by rename: written to and searched.
bool FolderLetsReplace(const std::string& folder) {
  // A bare file name has an empty parent path, which stands for the current folder.
  const std::string f = folder.empty() ? std::string(".") : folder;
  // access() grants root writing whatever the mode says, so the permission bits are asked as well.
  return ::access(f.c_str(), W_OK | X_OK) == 0 && HasWriteBits(f);
}

// The text of a failure as the tip shows it: without its "%s" (and the blank
// before it), line breaks as blanks.
std::string TipText(int id) {
  std::string text = Text(id);
  const std::size_t at = text.find("%s");
  if (at != std::string::npos) {
    const std::size_t from = at > 0 && text[at - 1] == ' ' ? at - 1 : at;
    // The length covers the two characters of "%s" and the blank if there is one: "Cannot open
    // %s." becomes "Cannot open.". Only the first "%s" is removed.
    text.erase(from, at + 2 - from);
  }
  std::replace(text.begin(), text.end(), '\n', ' ');
  std::replace(text.begin(), text.end(), '\r', ' ');
  return text;
}

// Draws an entry by the list's rules.
class BatchItemDelegate : public QStyledItemDelegate {
 public:
  explicit BatchItemDelegate(CFileImageListBox* list) : QStyledItemDelegate(list), m_list(list) {}
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const BatchItem* item = m_list->ItemAt(index.row());
    if (!item) return;
    const QString text = QString::fromStdString(m_list->DisplayText(*item));
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette& pal = option.palette;
    if (selected) painter->fillRect(option.rect, pal.highlight());
    // Selection goes before the mark: a marked entry has the disabled colour only while it is not
    // selected.
    painter->setPen(selected ? pal.highlightedText().color()
                             : item->marked ? pal.color(QPalette::Disabled, QPalette::Text) : pal.text().color());
    painter->drawText(option.rect.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
    // The 4 extra pixels match those in sizeHint, so the noted width and the row width agree.
    m_list->NoteTextWidth(option.fontMetrics.horizontalAdvance(text) + 4);
  }
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const BatchItem* item = m_list->ItemAt(index.row());
    const QString text = item ? QString::fromStdString(m_list->DisplayText(*item)) : QString();
    return QSize(option.fontMetrics.horizontalAdvance(text) + 4, m_list->MeasureItem());
  }

 private:
  CFileImageListBox* m_list;
};

}  // namespace

// ---------------------------------------------------------------------------
// The list

CFileImageListBox::CFileImageListBox(QWidget* parent) : QListWidget(parent), m_delegate(new BatchItemDelegate(this)) {
  setItemDelegate(m_delegate);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Without tracking, Qt reports mouse moves only while a button is down, and the failure tips
  // would not follow the pointer.
  viewport()->setMouseTracking(true);
}

CFileImageListBox::~CFileImageListBox() = default;

bool CFileImageListBox::AddItem(BatchItem* item) {
  if (!item) return false;
  // Constructing the row with the list as parent already appends it. The row keeps just the
  // address of the record, so the caller stays the owner and must keep the record alive as long as
  // the row.
  auto* row = new QListWidgetItem(this);
  row->setData(Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(item)));
  return true;
}

BatchItem* CFileImageListBox::ItemAt(int row) const {
  // Any row outside the list, such as the -1 for a point below the last entry, gives null.
  const QListWidgetItem* it = row >= 0 && row < count() ? item(row) : nullptr;
  return it ? reinterpret_cast<BatchItem*>(it->data(Qt::UserRole).value<quintptr>()) : nullptr;
}

std::string CFileImageListBox::DisplayText(const BatchItem& item) const {
  const bool showPath = m_pShowPath && *m_pShowPath;
  // The key of an image starts with a blank, so " M31" is shown as "[Image] M31".
  if (item.image) return showPath ? item.key : kImageMark + item.key;
  if (showPath) return item.key;
  // Without paths only the part after the last slash is shown: "/data/m31.fit" as "m31.fit".
  const std::size_t slash = item.key.rfind('/');
  return slash == std::string::npos ? item.key : item.key.substr(slash + 1);
}

int CFileImageListBox::MeasureItem() {
  // 0 means not measured yet. The ascent is taken once and kept, so a later change of font does
  // not alter the row height.
  if (m_nItemHeight == 0) m_nItemHeight = QFontMetrics(font()).ascent();
  return m_nItemHeight > 0 ? m_nItemHeight : QFontMetrics(font()).height();
}

void CFileImageListBox::ResetWidest() {
  m_nWidest = 0;
  // The row texts may have changed, so the layout is redone and asks the delegate for new sizes.
  doItemsLayout();
  viewport()->update();
}

void CFileImageListBox::NoteTextWidth(int width) { m_nWidest = std::max(m_nWidest, width); }

// ---------------------------------------------------------------------------
// The dialog

void CDlgFileBatchConv::SetImagePicker(ImagePicker picker) { Picker() = std::move(picker); }

CDlgFileBatchConv::CDlgFileBatchConv(QWidget* parent) : zf::CDialog(kDialogId, parent), zf::CDlgUtilities(kDialogId) {
  setWindowTitle(QStringLiteral("Batch Process"));
  // Remembered before ReadSettings and OnOK put the batch's own values into the shared options;
  // RestoreSaveOptions writes these back.
  const FileOptions& save = TheFileOptions().save;
  m_nSavedFormat = save.format;
  m_nSavedSampleType = save.sampleType;
  m_nSavedAutoStretch = save.autoStretch;
  m_strPlaceholder = Text(kSourcePlaceholder);
  BuildControls();
}

// Covers a dialog destroyed without DoModal or OnDestroy. After either of them Release does
// nothing more.
CDlgFileBatchConv::~CDlgFileBatchConv() { Release(); }

void CDlgFileBatchConv::BuildControls() {
  m_list = new CFileImageListBox(this);
  // The list reads the flag through this pointer whenever it builds a text, so a change needs a
  // new layout but no new rows.
  m_list->SetShowPathFlag(&m_bShowPath);
  m_list->setMinimumSize(220, 200);
  AddControl(kList, m_list, zf::ControlKind::ListBox);
  // Passes Qt's signal on as a control notification, which the OnControl handler below answers.
  connect(m_list, &QListWidget::itemSelectionChanged, this, [this] { Notify(kList, zf::LBN_SELCHANGE); });
  // Mouse events of an item view arrive at its viewport, so the filter for the tips sits there and
  // not on the list itself.
  m_list->viewport()->installEventFilter(this);

  auto* left = new QVBoxLayout;
  left->addWidget(AddStatic(-1, "Selected Images and Files"));
  left->addWidget(m_list);
  auto* pick = new QHBoxLayout;
  pick->addWidget(AddButton(kSelectFiles, "Select Files..."));
  pick->addWidget(AddButton(kSelectImages, "Select Images..."));
  left->addLayout(pick);
  auto* under = new QHBoxLayout;
  under->addWidget(AddCheckBox(kShowPath, "Show path"));
  under->addStretch();
  under->addWidget(AddButton(kRemove, "Remove"));
  left->addLayout(under);

  auto* commands = new QGroupBox(QStringLiteral("Processing Commands"), this);
  auto* grid = new QGridLayout(commands);
  for (int i = 0; i < kCommandCount; ++i) {
    grid->addWidget(AddStatic(-1, std::to_string(i + 1)), i, 0);
    grid->addWidget(AddComboBox(kCommandLists[i]), i, 1);
  }

  auto* destination = new QGroupBox(QStringLiteral("Destination"), this);
  auto* dest = new QVBoxLayout(destination);
  QLineEdit* edit = AddEdit(kDestination);
  edit->setReadOnly(true);
  dest->addWidget(edit);
  auto* destButtons = new QHBoxLayout;
  destButtons->addWidget(AddButton(kPath, "Path..."));
  destButtons->addWidget(AddButton(kSourceFolder, "Write Output to Source Folder"));
  dest->addLayout(destButtons);

  auto* exists = new QGroupBox(QStringLiteral("If destination already exists"), this);
  auto* existsLayout = new QGridLayout(exists);
  // The order of the three buttons gives the values of m_nDisposeMode: 0 skips, 1 overwrites, 2
  // moves to the subfolder.
  existsLayout->addWidget(AddRadio(kSkipSave, "skip save", true), 0, 0);
  existsLayout->addWidget(AddRadio(kOverwrite, "overwrite it"), 1, 0);
  existsLayout->addWidget(AddRadio(kMoveToSubfolder, "move to subfolder"), 2, 0);
  existsLayout->addWidget(AddEdit(kBackupFolder), 2, 1);

  auto* size = new QHBoxLayout;
  size->addWidget(AddStatic(-1, "Size Format"));
  QComboBox* sizeFormat = AddComboBox(kSizeFormat);
  // The order matters: index 1, float, is turned into sample type 3, and index 0 into sample type
  // 1.
  sizeFormat->addItem(QStringLiteral("16-Bit Integer"));
  sizeFormat->addItem(QStringLiteral("IEEE Float"));
  size->addWidget(sizeFormat);
  size->addStretch();

  auto* right = new QVBoxLayout;
  right->addWidget(commands);
  right->addWidget(destination);
  right->addWidget(exists);
  right->addLayout(size);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(AddButton(zf::IDOK, "OK"));
  buttons->addWidget(AddButton(zf::IDCANCEL, "Cancel"));
  right->addLayout(buttons);

  auto* all = new QHBoxLayout(this);
  all->addLayout(left, 1);
  all->addLayout(right);
  // OK is left out on purpose of the loop, so it keeps Qt's auto-default behaviour for Enter.
  for (int id : {kSelectFiles, kSelectImages, kRemove, kPath, kSourceFolder, static_cast<int>(zf::IDCANCEL)})
    Item<QPushButton>(id)->setAutoDefault(false);

  OnClicked(kSelectFiles, [this] { OnSelectFiles(); });
  OnClicked(kSelectImages, [this] { OnSelectImages(); });
  OnClicked(kRemove, [this] { OnRemove(); });
  OnControl(kList, zf::LBN_SELCHANGE, [this] { EnableDlgItem(kRemove, !m_list->selectedItems().isEmpty()); });
  OnClicked(kShowPath, [this] {
    // The check box has to reach m_bShowPath first, since the new layout builds its texts from
    // that flag.
    UpdateData(true);
    m_list->ResetWidest();
  });
  OnClicked(kPath, [this] { OnPath(); });
  OnClicked(kSourceFolder, [this] { OnSourceFolder(); });
  for (int id : {kSkipSave, kOverwrite, kMoveToSubfolder}) OnClicked(id, [this] { OnDisposeChanged(); });
}

void CDlgFileBatchConv::SplitPath(const std::string& path, std::string* folder, std::string* name,
                                  std::string* extension) {
  std::string f, n;
  IPR_SplitPath(path.c_str(), &n, &f);
  std::string e;
  // Splits at the last dot only: "m31.r.fit" gives the name "m31.r" and the extension "fit",
  // without its dot. A name with no dot has an empty extension.
  const std::size_t dot = n.rfind('.');
  if (dot != std::string::npos) {
    e = n.substr(dot + 1);
    n.erase(dot);
  }
  // Each result is optional; callers pass null for what they don't need.
  if (folder) *folder = f;
  if (name) *name = n;
  if (extension) *extension = e;
}

void CDlgFileBatchConv::ReadSettings() {
  m_nDisposeMode = ReadSettingInt("BatchDisposeExisting", 0, 2, 1);
  m_strBackupFolder = ReadSetting("BatchBackupSubDir", "backup");
  m_strDestination = ReadSetting("BatchDestinationPath", ".");
  m_bSourceFolder = ReadSettingInt("BatchSaveToSameDir", 0, 1, 0) != 0;
  m_nPreferredFileType = ReadSettingInt("BatchPrefFileType", 0, 10, 0);
  m_strLastSource = ReadSetting("BatchLastSource", "");
  m_bShowPath = ReadSettingInt("BatchShowDirs", 0, 1, 0);
  m_strSuffix = ReadSetting("BatchAddSuffix", "");
  m_nBatchCalibrate = ReadSettingInt("BatchCalibrate", 0, 1, 0);
  m_nStretchMode = ReadSettingInt("StretchMode", -2, 6, -2);
  m_nSizeFormat = ReadSettingInt("PixelFormat", 0, 1, 0);
  // Writes into the options shared by the whole program, not into a copy. They stay changed until
  // RestoreSaveOptions runs.
  FileOptions& save = TheFileOptions().save;
  m_nOutputFormat = ReadSettingInt("BatchFormat", 0, 4, 0);
  save.format = m_nOutputFormat;
  save.sampleType = ReadSettingInt("BatchSubformat", 0, 3, 1);
  for (int i = 0; i < kCommandCount; ++i)
    m_nCommands[i] = ReadSettingInt(zf::FormatPrintf("ProcessingCommand%d", i), 0, 8, 0);
  // "." is the program's own folder, taken from where the program runs and
  // never looked up on a search path.
  if (m_strDestination == ".") m_strDestination = QCoreApplication::applicationDirPath().toStdString();
  m_strDestination = WithSlash(m_strDestination);
}

void CDlgFileBatchConv::WriteSettings() {
  WriteSettingInt("BatchDisposeExisting", m_nDisposeMode);
  // The folder name is stored only when the subfolder mode is chosen; otherwise the earlier
  // setting stays.
  if (m_nDisposeMode == 2) WriteSetting("BatchBackupSubDir", m_strBackupFolder);
  WriteSetting("BatchDestinationPath", m_strDestination);
  WriteSettingInt("BatchSaveToSameDir", m_bSourceFolder ? 1 : 0);
  WriteSettingInt("BatchPrefFileType", m_nPreferredFileType);
  WriteSettingInt("BatchShowDirs", m_bShowPath);
  WriteSetting("BatchAddSuffix", m_strSuffix);
  WriteSettingInt("BatchFormat", m_nOutputFormat);
  // Derived from the size format, with the same mapping that OnOK uses for the save options.
  WriteSettingInt("BatchSubformat", m_nSizeFormat == 1 ? 3 : 1);
  WriteSettingInt("BatchCalibrate", m_nBatchCalibrate);
  WriteSettingInt("StretchMode", -2);
  WriteSettingInt("PixelFormat", m_nSizeFormat);
  for (int i = 0; i < kCommandCount; ++i) WriteSettingInt(zf::FormatPrintf("ProcessingCommand%d", i), m_nCommands[i]);
}

void CDlgFileBatchConv::ShowDestination() {
  // In source folder mode the field shows a placeholder text, while m_strDestination keeps the
  // chosen path and is still saved.
  SetDlgItemText(kDestination, m_bSourceFolder ? m_strPlaceholder : m_strDestination);
}

bool CDlgFileBatchConv::OnInitDialog() {
  if (CMainFrame* frame = GetMainFrame()) {
    frame->LockToolsByWindow(this, 0);
    // Remembered so that Release unlocks the tools only if they were locked here.
    m_bLocked = true;
  }
  // Settings are read and the command lists filled before the base is called, because an index can
  // be selected only in a list that has its entries.
  ReadSettings();
  for (int i = 0; i < kCommandCount; ++i) {
    ResetContent(kCommandLists[i]);
    for (int c = 0; c < CBatchProcessCommand::kCommandCount; ++c) AddString(kCommandLists[i], BatchCommandName(c));
  }
  const bool result = zf::CDialog::OnInitDialog();
  // DoDataExchange handles this field only on the way from control to member, so its text is set
  // by hand.
  SetDlgItemText(kBackupFolder, m_strBackupFolder);
  ShowDestination();
  EnableDlgItem(kBackupFolder, m_nDisposeMode == 2);
  EnableDlgItem(kRemove, false);
  CMainFrame* frame = GetMainFrame();
  // Open images can be chosen only with an active document and an installed picker.
  EnableDlgItem(kSelectImages, frame && frame->GetActiveDocumentNow() && Picker());
  m_nStretchMode = -2;
  return result;
}

void CDlgFileBatchConv::DoDataExchange(zf::DataExchange& dx) {
  zf::DDX_CBIndex(dx, kSizeFormat, m_nSizeFormat);
  zf::DDX_Radio(dx, kSkipSave, m_nDisposeMode);
  zf::DDX_Check(dx, kShowPath, m_bShowPath);
  for (int i = 0; i < kCommandCount; ++i) zf::DDX_CBIndex(dx, kCommandLists[i], m_nCommands[i]);
  if (dx.m_bSaveAndValidate) {
    m_strBackupFolder = GetDlgItemText(kBackupFolder);
    // A combo box or radio group without a choice yields -1, which becomes 0 here. The later code
    // uses these numbers without testing them again.
    m_nSizeFormat = std::clamp(m_nSizeFormat, 0, 1);
    m_nDisposeMode = std::clamp(m_nDisposeMode, 0, 2);
    for (int& c : m_nCommands) c = std::clamp(c, 0, 8);
  }
}

int CDlgFileBatchConv::DoModal() {
  const int result = zf::CDialog::DoModal();
  // Done before returning, so that the caller finds the shared save options as they were, even
  // while the dialog object still exists.
  Release();
  return result;
}

void CDlgFileBatchConv::OnDestroy() { Release(); }

// What the dialog's end gives back, once, on every way out.
void CDlgFileBatchConv::Release() {
  if (m_bReleased) return;
  // Set at once, because DoModal, OnDestroy and the destructor can all lead here for the same
  // dialog.
  m_bReleased = true;
  WriteSettingInt("BatchCalibrate", m_nBatchCalibrate);
  // The rows go first: they point to the records that the next line destroys.
  if (m_list) m_list->clear();
  m_items.clear();
  m_failureIds.clear();
  if (m_bLocked) {
    // The main frame may already be gone when the dialog ends, so it is looked up again and
    // tested.
    if (CMainFrame* frame = GetMainFrame()) frame->UnlockToolsByWindow(this);
    m_bLocked = false;
  }
  RestoreSaveOptions();
}

void CDlgFileBatchConv::RestoreSaveOptions() {
  FileOptions& save = TheFileOptions().save;
  save.format = m_nSavedFormat;
  save.sampleType = m_nSavedSampleType;
  save.autoStretch = m_nSavedAutoStretch;
}

// ---------------------------------------------------------------------------
// Adding and removing

bool CDlgFileBatchConv::AddEntry(std::string key, ImageHandle image) {
  // A key already known is refused without a message, so the same file or image is not listed
  // twice.
  if (m_items.count(key)) return false;
  auto item = std::make_unique<BatchItem>();
  item->key = key;
  item->image = image;
  // The row gets the address before the map takes over the record. Moving the unique_ptr does not
  // move the record itself, so the address stays valid.
  if (!m_list->AddItem(item.get())) return false;
  m_items.emplace(std::move(key), std::move(item));
  return true;
}

void CDlgFileBatchConv::OnSelectFiles() {
  CZylarApp* app = GetApp();
  FileChooser* chooser = app ? app->Chooser() : nullptr;
  // Without an application object or a chooser the button does nothing.
  if (!chooser) return;
  FilePickRequest request;
  request.title = Text(kSelectFilesTitle);
  std::vector<FileFilterEntry> filter = BuildFileFilter();
  // The last entry (all files) comes first.
  if (!filter.empty()) std::rotate(filter.begin(), filter.end() - 1, filter.end());
  for (const FileFilterEntry& e : filter) request.filters.emplace_back(e.description, e.patterns);
  request.filterIndex = m_nPreferredFileType;
  if (!m_strLastSource.empty()) {
    std::error_code ec;
    // The last source may be a file; then the chooser opens in the folder that holds it.
    request.folder = fs::is_directory(m_strLastSource, ec) ? m_strLastSource
                                                            : fs::path(m_strLastSource).parent_path().string();
  }
  FilePickAnswer answer;
  // A cancelled choice leaves the remembered source and file type untouched.
  if (!chooser->PickFiles(this, request, answer)) return;
  m_strLastSource = answer.first;
  WriteSetting("BatchLastSource", m_strLastSource);
  m_nPreferredFileType = std::clamp(answer.filterIndex, 0, 10);
  AddFiles(answer.files);
}

void CDlgFileBatchConv::AddFiles(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) AddEntry(path, nullptr);
}

void CDlgFileBatchConv::OnSelectImages() {
  if (!Picker()) return;
  std::vector<std::pair<ImageHandle, std::string>> picked;
  if (!Picker()(this, picked)) return;
  for (const auto& [image, name] : picked)
    if (image) AddEntry(" " + name, image);
}

void CDlgFileBatchConv::OnRemove() {
  // Goes from the last row to the first, so that taking a row out doesn't shift those still to be
  // visited.
  for (int row = m_list->count() - 1; row >= 0; --row) {
    if (!m_list->item(row)->isSelected()) continue;
    BatchItem* item = m_list->ItemAt(row);
    // takeItem hands the row to the caller, who has to delete it. The record pointer was read just
    // before, while the row still existed.
    delete m_list->takeItem(row);
    // With the record gone, the same file or image can be added again.
    if (item) m_items.erase(item->key);
    // The failure of a removed row goes with it, so that the tips of the rows
    // below stay their own.
    if (row < static_cast<int>(m_failureIds.size())) {
      m_failureIds.erase(m_failureIds.begin() + row);
      // Keeps the number of rows with tips in step: with ids 5, 0, 7 and a count of 3, removing
      // row 0 leaves 0, 7 and a count of 2.
      if (m_nFailedRows > row) --m_nFailedRows;
    }
  }
  if (m_list->count() == 0) m_list->ResetWidest();
  EnableDlgItem(kRemove, false);
}

void CDlgFileBatchConv::OnPath() {
  zylar::folders::CSelectFolderDlg dialog(this, m_strDestination);
  // Cancelling changes neither the path nor the source folder mode.
  if (dialog.DoModal() != zf::IDOK) return;
  m_strDestination = WithSlash(dialog.GetPath());
  m_bSourceFolder = false;
  ShowDestination();
}

void CDlgFileBatchConv::OnSourceFolder() {
  m_bSourceFolder = true;
  ShowDestination();
}

void CDlgFileBatchConv::OnDisposeChanged() {
  // The chosen button has to be read into m_nDisposeMode before the next line tests it.
  UpdateData(true);
  EnableDlgItem(kBackupFolder, m_nDisposeMode == 2);
}

// ---------------------------------------------------------------------------
// The run

// The checks and the backup of an existing output of a file; 0 when the
// commands may run.
int CDlgFileBatchConv::PrepareOutput(const std::string& output) {
  std::error_code ec;
  const fs::file_status status = fs::status(output, ec);
  // A missing file also sets the error code, so its type is tested before the code is looked at.
  if (status.type() == fs::file_type::not_found) return 0;
  const bool known = !ec;
  if (known && fs::is_directory(status)) return kFolderExists;
  if (known && !HasWriteBits(output)) return kReadOnly;
  const fs::path target(output);
  const std::string folder = target.parent_path().string();
  // For files, RunItem has already dealt with an existing output in skip mode, so what gets past
  // this branch is the subfolder mode.
  if (m_nDisposeMode == 1) {
    // Nothing is deleted here: the save replaces the old file only when the
    // new one is complete, which its folder must allow.
    return FolderLetsReplace(folder) ? 0 : kCannotReplace;
  }
  // The backup folder lies beside the output: with the name "backup", /out/m31.fit is copied to
  // /out/backup/m31.fit.
  const fs::path backup = fs::path(folder.empty() ? "." : folder) / m_strBackupFolder;
  const fs::file_status b = fs::status(backup, ec);
  // Missing, or not to be looked at (a name too long): made here, or refused.
  if (b.type() == fs::file_type::not_found || (ec && b.type() == fs::file_type::none)) {
    // create_directory also returns false without an error, when the folder exists after all; both
    // results count as failure.
    if (!fs::create_directory(backup, ec) || ec) return kBackupNotCreated;
  } else if (!fs::is_directory(b)) {
    return kBackupIsFile;
  } else if (!FolderLetsReplace(backup.string())) {
    return kBackupReadOnly;
  }
  // A copy that never replaces a file already in the backup folder.
  if (!fs::copy_file(target, backup / target.filename(), fs::copy_options::none, ec) || ec) return kBackupCopyFailed;
  return 0;
}

std::string CDlgFileBatchConv::OutputPath(const BatchItem& item, int* failure) const {
  std::string folder, name, extension;
  if (item.image) {
    // The display name without its blank, a duplicate's "/2" as "-2".
    std::string shown = item.key.substr(std::min<std::size_t>(1, item.key.size()));
    std::replace(shown.begin(), shown.end(), '/', '-');
    SplitPath(shown, nullptr, &name, &extension);
  } else {
    SplitPath(item.key, &folder, &name, &extension);
  }
  // For a file the folder is already the one of its key. An open image has to get it from its
  // document, which must have come from a file with a path.
  if (m_bSourceFolder) {
    if (item.image) {
      const CZylarDoc* doc = FindDocumentByImage(item.image);
      if (!doc || !doc->fromFile || doc->GetPathName().empty()) {
        if (failure) *failure = kNeverSaved;
        return std::string();
      }
      SplitPath(doc->GetPathName(), &folder, nullptr, nullptr);
    }
  } else {
    folder = m_strDestination;
  }
  std::string output = folder + name + m_strSuffix;
  // A suffix with a dot brings its own extension: "_p" turns m31 into m31_p.fit, while "_p.fts"
  // gives m31_p.fts. The extension of the source is dropped in both cases.
  if (m_strSuffix.find('.') == std::string::npos) output += ".fit";
  return output;
}

int CDlgFileBatchConv::RunItem(BatchItem& item, CBatchProcessCommand* commands, bool* skipped) {
  *skipped = false;
  int failure = 0;
  ImageHandle image = nullptr;
  CZylarDoc* doc = nullptr;
  int width = 0, height = 0;
  // The open image as it was at the item's start. The document's undo copy
  // alone does not keep it: a Crop in the chain leaves its own uncropped
  // image there.
  ImageHandle start = nullptr;
  if (item.image) {
    doc = FindDocumentByImage(item.image);
    // The document may have been closed since the image was put on the list.
    if (!doc) return ErrorMessageId(IPR_E_HANDLE);
    doc->SaveUndo();
    image = item.image;
    width = doc->width;
    height = doc->height;
    const ImageRect whole{0, 0, width, height};
    // A failed copy does not stop the item. With start left null, a rollback has to use the undo
    // copy saved above.
    if (IPR_CopyRect(image, &whole, &start) != IPR_OK) {
      if (start) IPR_DeleteImage(&start);
      start = nullptr;
    }
  } else {
    FileOptions& open = TheFileOptions().open;
    // The engine takes its file name from the shared options. It is cleared right after the call
    // so that it doesn't linger there.
    open.name = item.key;
    const int format = IPR_FormatFromExtension(item.key, nullptr);
    // An unknown extension leaves the format that was set before.
    if (format >= 0) open.format = format;
    const ImageStatus status = IPR_OpenImageFile(&open, &image);
    open.name.clear();
    if (status != IPR_OK) {
      failure = ErrorMessageId(status);
      if (image) IPR_DeleteImage(&image);
    }
  }

  std::string output;
  // For an open image the path itself is not used; the call serves to find out that its document
  // was never saved.
  if (failure == 0) output = OutputPath(item, &failure);

  if (failure == 0 && !item.image) {
    std::error_code ec;
    const fs::file_status status = fs::status(output, ec);
    // Skipping is decided before any command runs. The loaded image is freed here because the
    // cleanup further down is not reached.
    if (status.type() != fs::file_type::not_found && m_nDisposeMode == 0) {
      *skipped = true;
      IPR_DeleteImage(&image);
      return 0;
    }
    // The backup is made before the commands run, so it exists even if one of them fails later.
    failure = PrepareOutput(output);
  }

  int ran = 0;
  // Stops at the first failure. ran counts the commands that succeeded, and the rollback below
  // depends on it.
  for (int i = 0; i < kCommandCount && failure == 0; ++i) {
    if (commands[i].Execute(image)) {
      ++ran;
      continue;
    }
    // The command's own message goes before the general handle error.
    failure = commands[i].FailureTextId() != 0 ? commands[i].FailureTextId() : ErrorMessageId(IPR_E_HANDLE);
  }

  if (!item.image) {
    // Nothing is written after a failure, so a half-processed result never reaches the output.
    if (image && failure == 0) {
      FileOptions& save = TheFileOptions().save;
      save.name = output;
      const ImageStatus status = IPR_SaveImageFile(image, &save, nullptr);
      save.name.clear();
      if (status != IPR_OK) failure = ErrorMessageId(status);
    }
    if (image) {
      const ImageStatus status = IPR_DeleteImage(&image);
      // An error on freeing must not hide the earlier one that explains the failure.
      if (status != IPR_OK && failure == 0) failure = ErrorMessageId(status);
    }
    return failure;
  }

  if (failure != 0) {
    // The commands that ran changed the open image: it takes back the copy
    // made at the item's start before the undo copies are discarded.
    if (ran > 0) {
      int size[2] = {0, 0};
      int colour = 0;
      if (start) {
        // The copy from the start of the item is put in as the undo image, and the swap below then
        // makes it the current one.
        IPR_SaveUndo(image, start, 0);
        IPR_DeleteImage(&start);
      }
      if (IPR_SwapUndo(image, 0, size, &colour) == IPR_OK) {
        doc->colour = colour ? 1 : 0;
        // The chain may have changed the size before it failed, so the document follows the
        // restored image.
        if (size[0] != doc->width || size[1] != doc->height) doc->SetDocumentSize(size[0], size[1]);
      }
    }
    // Reached with a copy still in hand when no command had succeeded and there was nothing to
    // roll back.
    if (start) IPR_DeleteImage(&start);
    doc->ImageChanged(4, 4, 0, doc->width != width || doc->height != height);
    return failure;
  }
  if (start) IPR_DeleteImage(&start);
  // The size is read from the engine, since a command such as a crop may have changed it. The
  // comparison is with the size at the item's start.
  const ImageSlot* slot = IPR_FindImageSlot(image);
  const bool resized = slot && (slot->width != width || slot->height != height);
  if (slot) doc->colour = slot->colour ? 1 : 0;
  if (resized) doc->SetDocumentSize(slot->width, slot->height);
  doc->ImageChanged(0, 3, CBatchProcessCommand::kBatchProcessText, resized);
  return 0;
}

void CDlgFileBatchConv::OnOK() {
  if (!UpdateData(true)) return;
  m_nStretchMode = -2;
  if (m_list->count() == 0) {
    zf::MessageBoxId(kNoImages, zf::MB_ICONWARNING, 0);
    return;
  }
  // The subfolder name is checked only in the mode that uses it. A bad name ends with a beep,
  // before any shared option is changed.
  if (HasInvalidCharacter(m_strSuffix) || (m_nDisposeMode == 2 && HasInvalidCharacter(m_strBackupFolder))) {
    zf::MessageBeep(-2);
    return;
  }
  m_bTipsOn = false;
  m_list->setToolTip(QString());
  FileOptions& open = TheFileOptions().open;
  FileOptions& save = TheFileOptions().save;
  // RunItem sets the open format for each file by its extension; the user's value comes back after
  // the loop.
  const int openFormat = open.format;
  save.format = m_nOutputFormat;
  save.autoStretch = 0;
  save.sampleType = m_nSizeFormat == 1 ? 3 : 1;
  WriteSettings();

  // One set of commands serves all items of the run.
  CBatchProcessCommand commands[kCommandCount];
  for (int i = 0; i < kCommandCount; ++i) commands[i].SetCommand(m_nCommands[i]);
  std::vector<int> ids;
  int p = 0;
  int skippedCount = 0;
  // Fixed before the loop because finished rows are taken out. p moves on only past rows that
  // stay: if the second of three rows fails, the others vanish and p ends at 1.
  const int total = m_list->count();
  for (int step = 0; step < total; ++step) {
    BatchItem* item = m_list->ItemAt(p);
    if (!item) break;
    bool skipped = false;
    const int failure = RunItem(*item, commands, &skipped);
    if (skipped) {
      ++skippedCount;
      // A skipped row gets a 0, so that ids has one entry for each row left and the index of a row
      // fits both.
      ids.push_back(0);
      ++p;
    } else if (failure == 0) {
      // The record stays in the map: the same key is not added again.
      delete m_list->takeItem(p);
    } else {
      ids.push_back(failure);
      ++p;
    }
  }
  open.format = openFormat;
  open.name.clear();
  // Given back after each run, not just at the end, because the dialog may stay open for another
  // try. OnOK sets the batch values again then.
  RestoreSaveOptions();
  m_failureIds = ids;
  m_nLastTipId = 0;
  m_list->ResetWidest();

  const bool failed = std::any_of(ids.begin(), ids.end(), [](int id) { return id != 0; });
  if (failed) {
    m_bTipsOn = true;
    // Counts the skipped rows among the failed ones too; their id of 0 brings up the general text.
    m_nFailedRows = p;
    SetDlgItemText(zf::IDOK, Text(kRetry));
    zf::MessageBoxId(m_nBatchCalibrate == 1 ? kItemsFailedCalibrate : kItemsFailed, zf::MB_ICONWARNING, 0);
  } else if (skippedCount > 0) {
    m_nFailedRows = 0;
    zf::MessageBoxText(zf::FormatPrintf("%i files were skipped due to potential overwrite.", skippedCount), zf::MB_OK,
                       0);
    SetDlgItemText(zf::IDOK, Text(kRetry));
  } else {
    // The dialog closes by itself only if nothing failed and nothing was skipped.
    EndDialog(zf::IDOK);
  }
}

// ---------------------------------------------------------------------------
// Failure tips

int CDlgFileBatchConv::FailureIdAt(int row) const {
  // 0 stands both for a skipped row and for a row without an entry, such as one added after the
  // run.
  return row >= 0 && row < static_cast<int>(m_failureIds.size()) ? m_failureIds[row] : 0;
}

int CDlgFileBatchConv::TipIdAt(int row) const {
  const int general = m_nBatchCalibrate == 1 ? kItemsFailedCalibrate : kItemsFailed;
  // Row -1, the empty area below the entries, gets the general text as well.
  if (row < 0 || row >= m_nFailedRows) return general;
  const int id = FailureIdAt(row);
  return id != 0 ? id : general;
}

void CDlgFileBatchConv::ShowTipFor(int row) {
  const int id = TipIdAt(row);
  // Mouse moves come in quick succession; status line and tip are rewritten only when the text
  // changes. OnOK resets the last id to 0, so the first move after a run shows its tip.
  if (id == m_nLastTipId) return;
  const std::string text = TipText(id);
  if (CMainFrame* frame = GetMainFrame()) frame->SetStatusText(text);
  m_list->setToolTip(QString::fromStdString(text));
  m_nLastTipId = id;
}

bool CDlgFileBatchConv::eventFilter(QObject* watched, QEvent* event) {
  if (m_list && watched == m_list->viewport() && m_bTipsOn && event->type() == QEvent::MouseMove) {
    const auto* move = static_cast<QMouseEvent*>(event);
    ShowTipFor(m_list->indexAt(move->position().toPoint()).row());
  }
  // The move is only observed: it goes on to the base, so selecting and scrolling work as before.
  return zf::CDialog::eventFilter(watched, event);
}
