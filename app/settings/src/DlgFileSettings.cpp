/*
 * Builds the General settings page, loads it on first activation, tracks whether its values differ
 * from those in force, and stores them on OK or Apply. Edits flow from the controls through
 * ReadControls into the members, and UpdateModified then compares these with the applied copies
 * and the program-wide defaults. The extension list bypasses ReadControls: OnExtensionChanged
 * stores its edits directly. OnOK validates and writes to the settings table, the profile and the
 * running program, and a refused value leaves the page modified. While m_filling is above zero the
 * change handlers do nothing, so code can write to controls without being taken for the user.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cmath>

#include "app/AppIds.h"
#include "app/ZylarApp.h"
#include "folders/SelectFolderDlg.h"
#include "framework/Format.h"
#include "framework/ProfileValues.h"
#include "framework/Strings.h"
#include "framework/DialogItems.h"
#include "PageLayout.h"
#include "settingsheet/DlgFileSetup.h"
#include "shell/DefaultExtensions.h"
#include "shell/Settings.h"
#include "shell/TempFiles.h"

namespace zf = zylar::fw;
using namespace settings_id;

namespace {

// The format names (also the profile names' suffixes) and the built-in
// extensions, in format order FITS, TIFF, JPEG, PNG, BMP.
constexpr int kFormatNameTexts[CDlgFileSettings::kFormatCount] = {28805, 28807, 28808, 28809, 28810};
// Parallel to kFormatNameTexts: the row number of the extension list indexes both tables, so their
// order must stay the same.
constexpr int kBuiltInExtensionTexts[CDlgFileSettings::kFormatCount] = {28814, 28816, 28817, 28818, 28819};
constexpr int kNotApplicableText = 62202;
constexpr int kBadTempFolderText = 62439;
constexpr int kBadExtensionText = 62438;
constexpr const char* kZoomValue = "VIEW_DefaultZoom";
constexpr const char* kTempDirValue = "VIEW_TempDir";
constexpr const char* kForcePositiveValue = "D142_ForcePositive";
constexpr const char* kActiveSkinValue = "D142_ActiveSkin";

// Holds the one runner shared by all pages. While it is empty, OnBrowse runs the dialog's own
// DoModal.
CDlgFileSettings::FolderRunner& FolderRunnerSlot() {
  static CDlgFileSettings::FolderRunner runner;
  return runner;
}

std::string Text(int id) { return std::string(zf::LoadText(id)); }

}  // namespace

void CDlgFileSettings::SetFolderRunner(FolderRunner runner) { FolderRunnerSlot() = std::move(runner); }

// Only the two switches kept in the settings table get their stored values here. The other members
// keep their defaults until OnSetActive loads them, so the controls made here are still without
// their real contents.
CDlgFileSettings::CDlgFileSettings(CZylarApp* app)
    : CPropertyPage(kGeneralPage, "General"),
      CDlgUtilities(kGeneralPage),
      m_app(app),
      m_fastHistogram(GetSettingBool(zylar::app::row::kFastHistogram)),
      m_unsignedFits(GetSettingBool(zylar::app::row::kUnsignedFits)) {
  auto* top = new QGridLayout(this);
  const auto label = [this](const char* text, QWidget* buddy) { return BuddyLabel(this, text, buddy); };

  auto* display = new QGroupBox(QStringLiteral("Display"), this);
  auto* displayForm = new QFormLayout(display);
  auto* zoomRow = new QHBoxLayout;
  QLineEdit* zoom = AddEdit(kZoomEdit);
  zoomRow->addWidget(zoom);
  m_zoomSpin = AddUpDown(kZoomSpin, kZoomEdit);
  zoomRow->addWidget(m_zoomSpin);
  displayForm->addRow(label("Default &Zoom (%):", zoom), zoomRow);
  displayForm->addRow(AddCheckBox(kShowTabs, "Show &Image Tabs"));
  displayForm->addRow(AddCheckBox(kEnableUndo, "Enable U&ndo"));
  displayForm->addRow(AddCheckBox(kFastHistogram, "&Fast Histogram"));
  displayForm->addRow(AddCheckBox(kNotApplicable, "Reserved"));
  auto* skin = AddComboBox(kSkin);
  // A first entry only: OnSetActive empties the list and fills it again with Classic and the
  // manager's skins.
  skin->addItem(QString::fromLatin1(zf::SkinManager::kClassic));
  skin->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  displayForm->addRow(label("S&kin:", skin), skin);
  auto* night = AddComboBox(kNightVision);
  for (const char* mode : {"Red", "Blue", "Dim"}) night->addItem(QString::fromLatin1(mode));
  displayForm->addRow(label("Night &Vision:", night), night);
  top->addWidget(display, 0, 0);

  auto* fits = new QGroupBox(QStringLiteral("16-bit FITS data with negative values"), this);
  auto* fitsBox = new QVBoxLayout(fits);
  fitsBox->addWidget(AddRadio(kTreatUnsigned, "T&reat data as unsigned", true));
  fitsBox->addWidget(AddRadio(kAddOffset, "Add &offset to make positive"));
  fitsBox->addWidget(AddCheckBox(kUnsignedFits, "Save Data in &Unsigned Format"));
  top->addWidget(fits, 0, 1);

  auto* temp = new QGroupBox(QStringLiteral("Folder for temporary files"), this);
  auto* tempRow = new QHBoxLayout(temp);
  tempRow->addWidget(AddEdit(kTempFolder), 1);
  tempRow->addWidget(AddButton(kBrowse, "Browse..."));
  top->addWidget(temp, 1, 0, 1, 2);

  m_extensionList = AddListView(kExtensions, {"Format", "Extension"});
  top->addWidget(label("Default File E&xtensions:", m_extensionList), 2, 0, 1, 2);
  m_extensionList->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::SelectedClicked);
  m_extensionList->setMinimumHeight(120);
  top->addWidget(m_extensionList, 3, 0, 1, 2);
  connect(m_extensionList, &QTreeWidget::itemChanged, this,
          [this](QTreeWidgetItem* item, int column) { OnExtensionChanged(item, column); });

  // One handler serves the plain controls, and it rereads them all. The m_filling test matters
  // because a control written by code may report a change while others are still unfilled, and
  // reading then would overwrite loaded members with unfinished contents.
  const auto changed = [this] {
    if (m_filling) return;
    ReadControls();
    UpdateModified();
  };
  for (int id : {kShowTabs, kEnableUndo, kFastHistogram, kUnsignedFits, kNotApplicable, kTreatUnsigned, kAddOffset})
    OnClicked(id, changed);
  OnControl(kZoomEdit, zf::EN_CHANGE, changed);
  OnControl(kSkin, zf::CBN_SELCHANGE, changed);
  OnControl(kNightVision, zf::CBN_SELCHANGE, changed);
  OnControl(kTempFolder, zf::EN_CHANGE, changed);
  OnDeltaPos(kZoomSpin, [this](zf::NmUpDown& n) { return SpinBuddyStep(m_zoomSpin, n) != 0; });
  OnClicked(kBrowse, [this] { OnBrowse(); });
}

bool CDlgFileSettings::OnSetActive() {
  // Loading happens once. Coming back from another page must not reload, or edits not yet applied
  // would be lost.
  if (!m_notYetShown) return CPropertyPage::OnSetActive();
  ++m_filling;
  // 1. The reserved box is shown as not applicable.
  SetDlgItemText(kNotApplicable, zf::LoadText(kNotApplicableText));
  m_notApplicable = 0;
  // 2, 3. Zoom and temporary folder from the profile.
  m_zoom = zf::ReadProfileValueFloat(kZoomValue, kZoomLower, kZoomUpper, 100.f);
  m_tempFolder = zf::ReadProfileValue(kTempDirValue, "");
  // A stored folder that fails the check becomes empty without a warning. The applied copy is
  // taken later, so this alone does not mark the page as modified.
  if (!CheckTempFolder(m_tempFolder)) m_tempFolder.clear();
  // 4. The program-wide file defaults.
  for (int i = 0; i < kFormatCount; ++i) m_extensions[i] = GetDefaultExtension(i);
  m_forcePositive = GetForcePositive();
  // 5. Controls.
  CheckDlgButton(kShowTabs, m_showTabs);
  CheckDlgButton(kEnableUndo, m_enableUndo);
  CheckDlgButton(kFastHistogram, m_fastHistogram);
  CheckDlgButton(kUnsignedFits, m_unsignedFits);
  CheckDlgButton(kNotApplicable, m_notApplicable);
  SetDlgItemText(kTempFolder, m_tempFolder);
  CheckRadioButton(kTreatUnsigned, kAddOffset, m_forcePositive ? kAddOffset : kTreatUnsigned);
  AddFloatSpinBuddy(m_zoomSpin, kZoomLower, kZoomUpper, 25.f, m_zoom);
  FillExtensions();
  // 6. Classic first, then the skins in the manager's order.
  ResetContent(kSkin);
  AddString(kSkin, zf::SkinManager::kClassic);
  zf::SkinManager* skins = m_app ? m_app->Skins() : nullptr;
  if (skins)
    for (int i = 0; i < skins->GetSkinsCount(); ++i) AddString(kSkin, skins->GetSkinName(i));
  // Classic takes entry 0, so an entry is the manager's index plus one: index -1 selects entry 0
  // and index 2 selects entry 3. OnOK subtracts the one again.
  m_skin = skins ? skins->GetActiveSkin() + 1 : 0;
  SetCurSel(kSkin, m_skin);
  SetCurSel(kNightVision, m_nightVision);
  // 7.
  TakeAppliedCopies();
  m_notYetShown = false;
  // m_filling is a counter, not a flag, because FillExtensions raises it again inside this method:
  // it goes 1, 2, 1 and reaches 0 only here.
  --m_filling;
  return true;
}

// The page can be left with bad values in it. They are checked in OnOK, which brings the page back
// to the front when it has to refuse one.
bool CDlgFileSettings::OnKillActive() { return true; }

// Sets the baseline for UpdateModified. The extensions and the treatment of negative data have no
// copy here, since they are compared with the program-wide values themselves.
void CDlgFileSettings::TakeAppliedCopies() {
  m_appliedFastHistogram = m_fastHistogram;
  m_appliedUnsignedFits = m_unsignedFits;
  m_appliedZoom = m_zoom;
  m_appliedNotApplicable = m_notApplicable;
  m_appliedTempFolder = m_tempFolder;
  m_appliedSkin = m_skin;
  m_appliedNightVision = m_nightVision;
  for (int i = 0; i < kFormatCount; ++i) m_appliedChecks[i] = m_extensionChecks[i];
}

// Needs m_extensions loaded first. Each item belongs to the list from its construction, so setting
// its texts and check state emits itemChanged; the raised counter keeps OnExtensionChanged out.
void CDlgFileSettings::FillExtensions() {
  ++m_filling;
  m_extensionList->clear();
  for (int i = 0; i < kFormatCount; ++i) {
    auto* item = new QTreeWidgetItem(m_extensionList);
    item->setText(0, QString::fromStdString(Text(kFormatNameTexts[i])));
    item->setText(1, QString::fromStdString(m_extensions[i]));
    item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, m_extensionChecks[i] ? Qt::Checked : Qt::Unchecked);
  }
  m_extensionList->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  --m_filling;
}

void CDlgFileSettings::OnExtensionChanged(QTreeWidgetItem* item, int column) {
  if (m_filling) return;
  const int row = m_extensionList->indexOfTopLevelItem(item);
  // The row indexes arrays of kFormatCount entries, and indexOfTopLevelItem gives -1 for an item
  // it does not find.
  if (row < 0 || row >= kFormatCount) return;
  if (column == 1) {
    std::string text = item->text(1).trimmed().toStdString();
    if (text.empty()) {
      // An emptied extension goes back to the format's own.
      text = Text(kBuiltInExtensionTexts[row]);
      // Writing the cell emits itemChanged again, which would re-enter this method without the
      // guard.
      ++m_filling;
      item->setText(1, QString::fromStdString(text));
      --m_filling;
    }
    m_extensions[row] = text;
  } else {
    m_extensionChecks[row] = item->checkState(0) == Qt::Checked;
  }
  UpdateModified();
}

void CDlgFileSettings::ReadControls() {
  m_showTabs = IsDlgButtonChecked(kShowTabs);
  m_enableUndo = IsDlgButtonChecked(kEnableUndo);
  m_fastHistogram = IsDlgButtonChecked(kFastHistogram);
  m_unsignedFits = IsDlgButtonChecked(kUnsignedFits);
  m_notApplicable = IsDlgButtonChecked(kNotApplicable);
  // A text that is no number reads as the unset float, which the range check refuses.
  m_zoom = zf::GetDlgItemFloat(this, kZoomEdit, zf::kFloatUnset);
  m_tempFolder = GetDlgItemText(kTempFolder);
  m_forcePositive = IsDlgButtonChecked(kAddOffset) ? 1 : 0;
  m_skin = GetCurSel(kSkin);
  m_nightVision = GetCurSel(kNightVision);
}

// Compares values instead of remembering that something was touched, so typing a value and then
// restoring it clears the modified state again.
void CDlgFileSettings::UpdateModified() {
  bool modified = m_zoom != m_appliedZoom || m_fastHistogram != m_appliedFastHistogram ||
                  m_unsignedFits != m_appliedUnsignedFits || m_notApplicable != m_appliedNotApplicable ||
                  m_tempFolder != m_appliedTempFolder || m_skin != m_appliedSkin ||
                  m_nightVision != m_appliedNightVision || m_forcePositive != GetForcePositive();
  for (int i = 0; i < kFormatCount; ++i)
    modified = modified || m_extensions[i] != GetDefaultExtension(i) || m_extensionChecks[i] != m_appliedChecks[i];
  m_modified = modified;
  SetModified(m_modified);
}

void CDlgFileSettings::OnBrowse() {
  zylar::folders::CSelectFolderDlg dialog(this, GetDlgItemText(kTempFolder));
  const int result = FolderRunnerSlot() ? FolderRunnerSlot()(dialog) : dialog.DoModal();
  if (result != zf::IDOK) return;
  // The folder text is set with the handler held off, and the controls are then read once,
  // explicitly.
  ++m_filling;
  SetDlgItemText(kTempFolder, dialog.GetPath());
  --m_filling;
  ReadControls();
  UpdateModified();
}

// OnOK reports nothing itself, but it clears m_modified only at its very end. A flag still set
// therefore means that a check refused a value; an unmodified page succeeds at once.
bool CDlgFileSettings::OnApply() {
  OnOK();
  return !m_modified;
}

// The zoom is rounded before its range check, so a value just outside can pass: 6 gives 3.84,
// rounds to 4 steps and becomes 6.25, the lower limit, while 5 rounds to 3 steps, 4.6875, and is
// refused. Within the range, 110 gives 70.4, so 70 steps or 109.375.
void CDlgFileSettings::OnOK() {
  // A page that was never shown still holds constructor defaults, such as zoom 100 and empty
  // extensions, which must not replace the stored values.
  if (m_notYetShown || !m_modified) return;
  zf::CPropertySheet* sheet = GetSheet();
  // 1.
  const bool notActive = sheet && sheet->GetActivePage() != this;
  // 2.
  SetSettingBool(zylar::app::row::kFastHistogram, m_fastHistogram);
  SetSettingBool(zylar::app::row::kUnsignedFits, m_unsignedFits);
  if (m_app) m_app->AutosaveSettings();
  // 3. Zoom steps are 1/64 of the image size, so the default zoom is one of them.
  // (A zoom far outside the range is left for the range check: it has no int part to take.)
  if (std::fabs(m_zoom) < 1e6f) m_zoom = static_cast<float>(std::floor(m_zoom * 64.0 / 100.0 + 0.5) / 0.64);
  // 4.
  std::string folder = m_tempFolder;
  // The check gets a copy, and that copy is what is stored and shown afterwards. After a refusal
  // m_tempFolder still holds the text the user entered.
  const bool folderOk = CheckTempFolder(folder);
  // 5.
  if ((m_zoom < kZoomLower || m_zoom > kZoomUpper || !folderOk) && notActive) sheet->SetActivePage(this);
  // 6.
  if (!CheckFloatRange(m_zoom, Item<QLineEdit>(kZoomEdit), kZoomLower, kZoomUpper)) return;
  // 7.
  if (!folderOk) {
    ShowWarning(zf::LoadText(kBadTempFolderText));
    return;
  }
  // 8.
  SetForcePositive(m_forcePositive);
  zf::WriteProfileValueFloat(kZoomValue, m_zoom);
  zf::WriteProfileValue(kTempDirValue, folder);
  zf::WriteProfileValueInt(kForcePositiveValue, m_forcePositive);
  m_tempFolder = folder;
  // Shows the rounded zoom and the checked folder. Without the guard the change handler would read
  // the zoom back from its displayed text.
  ++m_filling;
  SetFloatBuddyText(m_zoomSpin, m_zoom);
  SetDlgItemText(kTempFolder, m_tempFolder);
  --m_filling;
  // 9.
  if (m_skin != m_appliedSkin) {
    // Updated now and not left to TakeAppliedCopies, because a bad extension below returns before
    // that call and the next OK would then activate the same skin again.
    m_appliedSkin = m_skin;
    if (zf::SkinManager* skins = m_app ? m_app->Skins() : nullptr) skins->SetActiveSkin(m_skin - 1);
    // The profile keeps the skin's name, not its position in the list.
    zf::WriteProfileValue(kActiveSkinValue, GetLBText(kSkin, m_skin));
  }
  // 10.
  bool extensionChanged = false;
  for (int i = 0; i < kFormatCount; ++i) {
    if (!IsValidExtension(m_extensions[i])) {
      if (notActive) sheet->SetActivePage(this);
      ShowWarning(zf::FormatPrintf(zf::LoadText(kBadExtensionText), m_extensions[i].c_str()));
      return;
    }
    if (m_extensions[i] != GetDefaultExtension(i)) {
      // The value name ends in the format's name as loaded from the string table, the same text
      // that the list shows in its first column.
      zf::WriteProfileValue("D142_DefExt" + Text(kFormatNameTexts[i]), m_extensions[i]);
      SetDefaultExtension(i, m_extensions[i]);
      extensionChanged = true;
    }
  }
  // 11.
  if (extensionChanged && m_app && m_app->Chooser()) m_app->Chooser()->CreateFileDialogs(false);
  // 12.
  TakeAppliedCopies();
  if (m_app) m_app->ApplyEngineParameters();
  UpdateAllDocuments(4);
  // Reached only when every check has passed, which is what OnApply relies on.
  m_modified = false;
  SetModified(false);
}
