/*
 * Edits the default FITS header keywords and hands them to the processing engine. BuildKeyList
 * loads the stored settings into m_keys, the applied list, and the first activation copies it into
 * the tree. Edits of key, type and value decide whether Set and Unset are enabled. Those buttons
 * change the tree, after which OnOptionChanged rebuilds m_pending from it and compares that with
 * m_keys. OnOK makes the pending list the applied one, stores it and calls ApplyKeys. While the
 * code fills controls itself, m_updating keeps the change handlers quiet.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <locale.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "app/MainFrame.h"
#include "fits/Fits.h"
#include "framework/Format.h"
#include "framework/ProfileValues.h"
#include "framework/Strings.h"
#include "PageLayout.h"
#include "settingsheet/DlgFileSetup.h"

namespace zf = zylar::fw;
using namespace settings_id;

namespace {

constexpr int kTimeObsValueText = 62328;
constexpr int kBadKeyNameText = 62329;
constexpr int kNotAddableText = 62330;
constexpr int kThisKeyText = 62331;
constexpr int kEditListText = 62332;
constexpr int kKeywordColumnText = 61275;
constexpr int kValueColumnText = 61276;
constexpr int kMustBeLogicalText = 104;
constexpr int kMustBeIntegerText = 105;
constexpr int kMustBeRealText = 106;
constexpr int kObjectDialog = 361;

// The five fixed keys: standard index and profile value name.
struct FixedKey {
  int index;
  const char* valueName;
};
// The order is the row order of the tree: BuildKeyList, BuildPendingKeys and OnOK all use the row
// number as the index into this table, so rows and entries must stay in step.
constexpr FixedKey kFixed[CDlgFileSetupHeader::kFixedKeys] = {
    {kKwObject, "Object"}, {kKwTelescop, "Telescope"}, {kKwInstrume, "Instrument"},
    {kKwObserver, "Observer"}, {kKwNotes, "Notes"}};

// Type list (Integer, Real, String, Logical) to KeywordType and back.
constexpr int kTypeOfListIndex[4] = {2, 3, 1, 4};
// Searches the table backwards: type 2 gives position 0 and type 1 gives position 2. A type
// outside the table also gives position 2, String.
int ListIndexOfType(int keywordType) {
  for (int i = 0; i < 4; ++i)
    if (kTypeOfListIndex[i] == keywordType) return i;
  return 2;
}
// The FITS library's value type codes to KeywordType.
int KeywordTypeOfFits(int fitsType) {
  switch (fitsType) {
    case FITS_TYPE_LOGICAL: return 4;
    case FITS_TYPE_INTEGER: return 2;
    case FITS_TYPE_REAL: return 3;
    default: return 1;
  }
}

bool IsFixedIndex(int index) {
  for (const FixedKey& k : kFixed)
    if (k.index == index) return true;
  return false;
}

// sscanf in the C locale whatever the process locale is.
locale_t CLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return c;
}

// "%ld%c" yields exactly one item, and the number fits the keyword store's
// 32-bit integers.
bool ScanInteger(const std::string& text, std::int32_t* out) {
  long value = 0;
  char extra = 0;
  // uselocale changes only the calling thread, and the old locale is put back right after the
  // scan. ScanReal needs this so that "1.5" reads the same under a locale with a decimal comma.
  const locale_t old = uselocale(CLocale());
  // The extra %c catches trailing characters: "12" gives 1 item, "12x" and "12 " give 2, and an
  // empty text gives EOF. Only the first passes.
  const int n = std::sscanf(text.c_str(), "%ld%c", &value, &extra);
  uselocale(old);
  // The scan reads a long, which can be wider than the store's integers, so 2147483648 is refused
  // here instead of being cut down by the cast.
  if (n != 1 || value < INT32_MIN || value > INT32_MAX) return false;
  if (out) *out = static_cast<std::int32_t>(value);
  return true;
}

bool ScanReal(const std::string& text, double* out) {
  double value = 0;
  char extra = 0;
  const locale_t old = uselocale(CLocale());
  const int n = std::sscanf(text.c_str(), "%lf%c", &value, &extra);
  uselocale(old);
  if (n != 1) return false;
  if (out) *out = value;
  return true;
}

// A stored "AddKey%d" value: name "/" type digit "/" value. Malformed values
// (no "/", a type outside 1..4, a bad name, shorter than "/d/") give false.
bool ParseAddedKey(const std::string& text, DefaultKeyword* key) {
  const std::size_t slash = text.find('/');
  if (slash == std::string::npos || text.size() < slash + 3) return false;
  const char digit = text[slash + 1];
  if (digit < '1' || digit > '4') return false;
  const std::string name = text.substr(0, slash);
  if (!IsValidKeyName(name)) return false;
  key->index = -1;
  key->type = digit - '0';
  key->name = name;
  key->valueText = text.substr(slash + 3);
  return true;
}

const char* StandardName(int index) {
  return index >= 0 && index < kStandardKeywordCount ? StandardKeywords[index].name : "";
}

void ShowStatus(const std::string& text) {
  if (CMainFrame* frame = GetMainFrame()) frame->SetStatusText(text);
}

}  // namespace

// Allows one to eight ASCII letters, digits, "-" or "_". Since "/" is refused, a name can't upset
// the slash-separated form in which added keys are stored.
bool IsValidKeyName(std::string_view name) {
  if (name.empty() || name.size() > 8) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

CDlgFileSetupHeader::CDlgFileSetupHeader() : CPropertyPage(kHeaderPage, "FITS Header"), CDlgUtilities(kHeaderPage) {
  auto* grid = new QGridLayout(this);
  m_list = AddListView(kKeyList, {std::string(zf::LoadText(kKeywordColumnText)), std::string(zf::LoadText(kValueColumnText))});
  m_list->setSelectionMode(QAbstractItemView::SingleSelection);
  m_list->setMinimumHeight(160);
  grid->addWidget(m_list, 0, 0, 1, 4);
  const auto label = [this](const char* text, QWidget* buddy) { return BuddyLabel(this, text, buddy); };
  QComboBox* keyBox = AddComboBox(kKey, true);
  auto* type = AddComboBox(kType);
  QLineEdit* value = AddEdit(kValue);
  grid->addWidget(label("&Key:", keyBox), 1, 0);
  grid->addWidget(keyBox, 1, 1);
  grid->addWidget(label("&Type:", type), 1, 2);
  for (const char* t : {"Integer", "Real", "String", "Logical"}) type->addItem(QString::fromLatin1(t));
  type->setCurrentIndex(2);
  grid->addWidget(type, 1, 3);
  grid->addWidget(label("&Value:", value), 2, 0);
  grid->addWidget(value, 2, 1, 1, 3);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(AddButton(kSet, "&Set"));
  buttons->addWidget(AddButton(kUnset, "U&nset"));
  grid->addLayout(buttons, 3, 0, 1, 4);
  grid->addWidget(AddCheckBox(kSetInstrument, "Set INSTRUME from camera plug-in (recommended)"), 4, 0, 1, 4);
  grid->addWidget(AddCheckBox(kSetObject, "Set OBJECT from Telescope Control's catalog ID if available"), 5, 0, 1, 4);
  grid->addWidget(AddCheckBox(kImageTypIraf, "Use IRAF convention for IMAGETYP values"), 6, 0, 1, 4);

  // Picking a key from the box and typing one share a handler, because both need the same lookup.
  // A change of type goes to OnValueChanged, since the same text may be valid as a String but not
  // as an Integer.
  OnControl(kKey, zf::CBN_SELCHANGE, [this] { OnKeyChanged(); });
  OnControl(kKey, zf::CBN_EDITCHANGE, [this] { OnKeyChanged(); });
  OnControl(kKeyList, zf::LVN_ITEMCHANGED, [this] { OnRowSelected(); });
  OnControl(kValue, zf::EN_CHANGE, [this] { OnValueChanged(); });
  OnControl(kType, zf::CBN_SELCHANGE, [this] { OnValueChanged(); });
  OnClicked(kSet, [this] { OnSet(); });
  OnClicked(kUnset, [this] { OnUnset(); });
  for (int id : {kSetInstrument, kSetObject, kImageTypIraf}) OnClicked(id, [this] { OnOptionChanged(); });
  // This fills only m_keys; the tree stays empty until OnSetActive runs for the first time.
  BuildKeyList();
}

CDlgFileSetupHeader::~CDlgFileSetupHeader() = default;

void CDlgFileSetupHeader::BuildKeyList() {
  // 1.
  const int keyCount = ReadSettingInt("KeyCount", 5, 205, 5);
  const int useTimeObs = ReadSettingInt("UseTimeObs", 0, 1, 0);
  m_setInstrument = m_appliedSetInstrument = ReadSettingInt("SetInstrument", 0, 1, 1);
  m_imageTypIraf = m_appliedImageTypIraf = ReadSettingInt("ImageTypIRAF", 0, 1, 0);
  m_setObject = m_appliedSetObject = 0;
  // KeyCount covers the fixed and added keys but not TIME-OBS, which has its own flag and takes
  // one more row.
  const int count = keyCount + useTimeObs;
  // 2.
  m_keys.clear();
  m_keys.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    DefaultKeyword key;
    if (i < kFixedKeys) {
      key.index = kFixed[i].index;
      key.type = 1;
      key.valueText = ReadSetting(kFixed[i].valueName, "");
      if (i == 0) m_objectText = key.valueText;
    } else if (i == kTimeObsRow && useTimeObs) {
      key.index = kKwTimeObs;
      key.type = 1;
      // The text shown for TIME-OBS comes from the string table; only its presence is stored.
      key.valueText = std::string(zf::LoadText(kTimeObsValueText));
    } else if (!ParseAddedKey(ReadSetting("AddKey" + std::to_string(i - useTimeObs - 4), ""), &key)) {
      // A damaged stored key is left out rather than read past its end.
      continue;
    }
    m_keys.push_back(std::move(key));
  }
  // Taken from the list rather than from the stored count, because damaged keys were skipped.
  // OnOptionChanged relies on m_count matching the size of m_keys.
  m_count = static_cast<int>(m_keys.size());
  m_pending = m_keys;
}

// FITS keys are upper case, and the library finds standard keys whatever
// their case: a key typed in lower case is that key, never a second row.
std::string CDlgFileSetupHeader::KeyText() const {
  std::string key = GetDlgItemText(kKey);
  for (char& c : key)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return key;
}

// With no selection the type counts as 1, String, which ValidateValue accepts with any text.
int CDlgFileSetupHeader::SelectedType() const {
  const int sel = GetCurSel(kType);
  return sel >= 0 && sel < 4 ? kTypeOfListIndex[sel] : 1;
}

// Gives the keyword's standard index, or -1 for a name the library doesn't know; the type is then
// 0. If the empty header couldn't be created, every name is reported as not standard. The header
// is made once and kept for later calls.
int CDlgFileSetupHeader::StandardKeyIndex(const std::string& name, int* fitsType) {
  // An empty header knows every standard keyword, none of them present.
  static std::unique_ptr<FITSHEADER, void (*)(FITSHEADER*)> empty(p_fits_newopen(0, 8, 0, 0, 0, 0, 0), &fits_close);
  if (fitsType) *fitsType = 0;
  if (!empty) return -1;
  const KEYFIND found = fits_anykeyfind(empty.get(), name.c_str());
  if (!found.found || found.index < 0 || found.index >= kStandardKeywordCount) return -1;
  if (fitsType) *fitsType = found.type;
  return found.index;
}

int CDlgFileSetupHeader::FindRow(const std::string& key) const {
  for (int r = 0; r < m_list->topLevelItemCount(); ++r)
    if (m_list->topLevelItem(r)->text(0).toStdString() == key) return r;
  return -1;
}

void CDlgFileSetupHeader::FillList() {
  m_updating = true;
  m_list->clear();
  ResetContent(kKey);
  bool timeObsListed = false;
  for (const DefaultKeyword& key : m_keys) {
    auto* item = new QTreeWidgetItem(m_list);
    const std::string name = key.index >= 0 ? StandardName(key.index) : key.name;
    item->setText(0, QString::fromStdString(name));
    item->setText(1, QString::fromStdString(key.index == kKwObject ? m_objectText : key.valueText));
    // The role holds two kinds of number: the standard index for a standard key, the KeywordType
    // for an added one. Readers must know which kind of row they have before using it as a type.
    item->setData(0, Qt::UserRole, key.index >= 0 ? key.index : key.type);
    if (key.index == kKwTimeObs) timeObsListed = true;
  }
  for (int r = 0; r < m_list->topLevelItemCount(); ++r) {
    // The key box offers TIME-OBS even when the tree lacks it, at the position it would have
    // there.
    if (r == kTimeObsRow && !timeObsListed) AddString(kKey, StandardName(kKwTimeObs));
    AddString(kKey, m_list->topLevelItem(r)->text(0).toStdString());
  }
  // When the tree ends just before the TIME-OBS row, the loop never reaches that row, so the name
  // is appended here.
  if (!timeObsListed && GetCount(kKey) == kTimeObsRow) AddString(kKey, StandardName(kKwTimeObs));
  auto* keyBox = zf::CDialog::Item<QComboBox>(kKey);
  // Leaves the box with no key chosen and no text.
  keyBox->setCurrentIndex(-1);
  keyBox->clearEditText();
  m_updating = false;
}

bool CDlgFileSetupHeader::OnSetActive() {
  // Must come before any SetStatusMessage, so that the main frame's own text is kept before the
  // page's message replaces it.
  SwapStatusText(true);
  if (m_columnsNotSet) {
    // The first column gets a quarter of the width and the second stretches over the rest. A list
    // narrower than 200 is treated as 200, which gives at least 50.
    const int width = std::max(m_list->viewport()->width(), 200);
    m_list->setColumnWidth(0, width / 4);
    m_list->header()->setStretchLastSection(true);
    FillList();
    CheckDlgButton(kSetInstrument, m_setInstrument);
    CheckDlgButton(kSetObject, m_setObject);
    CheckDlgButton(kImageTypIraf, m_imageTypIraf);
    SetStatusMessage(kEditListText);
    m_columnsNotSet = false;
  }
  m_updating = true;
  // Each activation shows m_objectText again in row 0 and, if OBJECT is the current key, in the
  // value field. An OBJECT value typed but not yet confirmed with Set is replaced.
  if (QTreeWidgetItem* object = m_list->topLevelItem(0)) object->setText(1, QString::fromStdString(m_objectText));
  if (KeyText() == StandardName(kKwObject)) SetDlgItemText(kValue, m_objectText);
  m_updating = false;
  return true;
}

bool CDlgFileSetupHeader::OnKillActive() {
  SwapStatusText(false);
  return true;
}

void CDlgFileSetupHeader::OnKeyChanged() {
  if (m_updating) return;
  const std::string name = KeyText();
  // 1.
  if (!IsValidKeyName(name)) {
    // Also makes OnValueChanged return early, so that typing can't enable Set again while the name
    // is bad.
    m_keyNameValid = false;
    for (int id : {kValue, kType, kSet, kUnset}) EnableDlgItem(id, false);
    SetStatusMessage(kBadKeyNameText);
    return;
  }
  // 2, 3.
  int fitsType = 0;
  const int standard = StandardKeyIndex(name, &fitsType);
  const int row = FindRow(name);
  int type = -1;
  // A standard key takes its type from the library. The row's stored number is read only for a key
  // that isn't standard, where it really is a type. A new name keeps type -1, which
  // UpdateKeyControls doesn't use in that case.
  if (standard >= 0) {
    type = KeywordTypeOfFits(fitsType);
  } else if (row >= 0) {
    type = m_list->topLevelItem(row)->data(0, Qt::UserRole).toInt();
  }
  // 4.
  UpdateKeyControls(standard, type, row);
}

void CDlgFileSetupHeader::OnRowSelected() {
  if (m_updating) return;
  QTreeWidgetItem* item = m_list->currentItem();
  if (!item || !item->isSelected()) return;
  const int row = m_list->indexOfTopLevelItem(item);
  const std::string name = item->text(0).toStdString();
  // Writing the name would otherwise run OnKeyChanged, which does the same lookup by name; here
  // the row is already known.
  m_updating = true;
  SetDlgItemText(kKey, name);
  m_updating = false;
  int fitsType = 0;
  const int standard = StandardKeyIndex(name, &fitsType);
  if (row < kFixedKeys || standard == kKwTimeObs)
    UpdateKeyControls(standard, KeywordTypeOfFits(fitsType), row);
  else
    UpdateKeyControls(-1, item->data(0, Qt::UserRole).toInt(), row);
}

// Sorts the key into one of four cases: a new name, a standard key that can't be added, a fixed
// key, or TIME-OBS and added keys. A standardIndex of -1 means the key isn't standard and a row of
// -1 that the tree lacks it.
void CDlgFileSetupHeader::UpdateKeyControls(int standardIndex, int type, int row) {
  m_keyNameValid = true;
  m_updating = true;
  if (standardIndex < 0 && row < 0) {
    EnableDlgItem(kValue, true);
    EnableDlgItem(kUnset, false);
    EnableDlgItem(kSet, true);
    // Clears the value only if it was filled in from a known key. A value the user typed for a new
    // key survives while the name is still being edited.
    if (m_valueFromKnownKey) SetDlgItemText(kValue, "");
    m_valueFromKnownKey = false;
    EnableDlgItem(kType, true);
    m_updating = false;
    return;
  }
  // Must precede the ValidateValue call below, which reads the type back from this control.
  SetCurSel(kType, ListIndexOfType(type));
  EnableDlgItem(kType, standardIndex < 0);
  const bool fixed = IsFixedIndex(standardIndex);
  const bool timeObs = standardIndex == kKwTimeObs;
  if (standardIndex >= 0 && !fixed && !timeObs) {
    for (int id : {kValue, kUnset, kSet}) EnableDlgItem(id, false);
    m_updating = false;
    SetStatusMessage(kNotAddableText);
    // The name is well formed but can't be used here, so the flag is cleared to keep
    // OnValueChanged from enabling Set.
    m_keyNameValid = false;
    return;
  }
  if (row >= 0) {
    SetDlgItemText(kValue, m_list->topLevelItem(row)->text(1).toStdString());
    m_valueFromKnownKey = true;
  } else if (timeObs) {
    SetDlgItemText(kValue, zf::LoadText(kTimeObsValueText));
    m_valueFromKnownKey = true;
  }
  m_updating = false;
  if (fixed) {
    // Set starts disabled because the field shows what the row already holds; OnValueChanged
    // enables it once the text differs. Fixed keys can be changed but not removed.
    EnableDlgItem(kSet, false);
    EnableDlgItem(kUnset, false);
    EnableDlgItem(kValue, true);
  } else {
    EnableDlgItem(kUnset, row >= 0);
    // For a key already in the tree Set stays off until an edit. For TIME-OBS not yet listed the
    // text is checked as a String and passes, so Set is enabled.
    EnableDlgItem(kSet, row < 0 && ValidateValue(GetDlgItemText(kValue)));
    // Of the keys that get here only added ones have an editable value; that of TIME-OBS is
    // read-only.
    EnableDlgItem(kValue, standardIndex < 0);
  }
}

void CDlgFileSetupHeader::OnValueChanged() {
  if (m_updating || !m_keyNameValid) return;
  const std::string text = GetDlgItemText(kValue);
  const int row = FindRow(KeyText());
  const std::string present = row >= 0 ? m_list->topLevelItem(row)->text(1).toStdString() : std::string();
  // A new key is checked after every change, a listed one only when the text differs from its row.
  if (text != present || row < 0) EnableDlgItem(kSet, ValidateValue(text));
}

// Checks the text against the selected type and shows the result in the status line. Logical
// values must be exactly YES or NO, and String has no check.
bool CDlgFileSetupHeader::ValidateValue(const std::string& text) {
  int failure = 0;
  switch (SelectedType()) {
    case 2: failure = ScanInteger(text, nullptr) ? 0 : kMustBeIntegerText; break;
    case 3: failure = ScanReal(text, nullptr) ? 0 : kMustBeRealText; break;
    case 4: failure = text == "YES" || text == "NO" ? 0 : kMustBeLogicalText; break;
    default: break;
  }
  if (!failure) {
    SetStatusMessage(kEditListText);
    return true;
  }
  std::string message(zf::LoadText(failure));
  if (const std::size_t at = message.find("%1"); at != std::string::npos)
    message.replace(at, 2, zf::LoadText(kThisKeyText));
  SetStatusMessage(failure, message);
  return false;
}

// Adds the key or changes its row, in the tree only; nothing is stored before OnOK.
void CDlgFileSetupHeader::OnSet() {
  const std::string key = KeyText();
  if (!IsValidKeyName(key)) return;
  int fitsType = 0;
  const int standard = StandardKeyIndex(key, &fitsType);
  int row = FindRow(key);
  QTreeWidgetItem* item = nullptr;
  m_updating = true;
  if (row < 0) {
    item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(key));
    // TIME-OBS keeps its place after the fixed keys.
    if (standard == kKwTimeObs)
      m_list->insertTopLevelItem(kTimeObsRow, item);
    else
      m_list->addTopLevelItem(item);
    item->setData(0, Qt::UserRole, standard >= 0 ? standard : SelectedType());
    if (standard < 0 && zf::CDialog::Item<QComboBox>(kKey)->findText(QString::fromStdString(key)) < 0)
      AddString(kKey, key);
  } else {
    item = m_list->topLevelItem(row);
    // Only added keys have a type here. Writing it for a standard key would overwrite its index.
    if (standard < 0) item->setData(0, Qt::UserRole, SelectedType());
  }
  const std::string value = GetDlgItemText(kValue);
  item->setText(1, QString::fromStdString(value));
  m_updating = false;
  EnableDlgItem(kSet, false);
  // BuildPendingKeys and OnOK take the OBJECT value from m_objectText, not from the row, so it has
  // to follow the row before OnOptionChanged runs.
  if (standard == kKwObject) m_objectText = value;
  OnOptionChanged();
}

void CDlgFileSetupHeader::OnUnset() {
  const int row = FindRow(KeyText());
  // Covers both the fixed keys and -1 for a key that isn't listed.
  if (row < kFixedKeys) return;
  m_updating = true;
  // takeTopLevelItem hands the item over to the caller, which must delete it. The selection may
  // move to another row meanwhile, and m_updating keeps OnRowSelected from acting on that.
  delete m_list->takeTopLevelItem(row);
  SetDlgItemText(kKey, "");
  SetDlgItemText(kValue, "");
  m_updating = false;
  OnOptionChanged();
}

void CDlgFileSetupHeader::BuildPendingKeys() {
  m_pending.clear();
  for (int r = 0; r < m_list->topLevelItemCount(); ++r) {
    const QTreeWidgetItem* item = m_list->topLevelItem(r);
    DefaultKeyword key;
    const std::string name = item->text(0).toStdString();
    // Standard rows get type 1 and no name, just as BuildKeyList makes them. If the two differed,
    // OnOptionChanged would report a change where the user made none.
    if (r < kFixedKeys || name == StandardName(kKwTimeObs)) {
      key.index = r < kFixedKeys ? kFixed[r].index : kKwTimeObs;
      key.type = 1;
      key.valueText = key.index == kKwObject ? m_objectText : item->text(1).toStdString();
    } else {
      key.index = -1;
      key.type = item->data(0, Qt::UserRole).toInt();
      key.name = name;
      key.valueText = item->text(1).toStdString();
    }
    m_pending.push_back(std::move(key));
  }
}

void CDlgFileSetupHeader::OnOptionChanged() {
  m_setInstrument = IsDlgButtonChecked(kSetInstrument);
  m_setObject = IsDlgButtonChecked(kSetObject);
  m_imageTypIraf = IsDlgButtonChecked(kImageTypIraf);
  BuildPendingKeys();
  // The size test comes first and also keeps m_keys[i] in range in the loop below. Going back to
  // the applied values clears the modified mark again.
  bool changed = static_cast<int>(m_pending.size()) != m_count;
  for (std::size_t i = 0; !changed && i < m_pending.size(); ++i) {
    const DefaultKeyword& a = m_pending[i];
    const DefaultKeyword& b = m_keys[i];
    changed = a.index != b.index || a.valueText != b.valueText || a.name != b.name || a.type != b.type;
  }
  m_keysChanged = changed;
  SetModified(changed || m_setInstrument != m_appliedSetInstrument || m_setObject != m_appliedSetObject ||
              m_imageTypIraf != m_appliedImageTypIraf);
}

void CDlgFileSetupHeader::OnOK() {
  if (!HasWindow()) return;
  // 1.
  if (m_keysChanged) {
    m_keys = m_pending;
    m_count = static_cast<int>(m_keys.size());
    int useTimeObs = 0;
    int added = 0;
    for (int i = 0; i < m_count; ++i) {
      const DefaultKeyword& key = m_keys[static_cast<std::size_t>(i)];
      if (i < kFixedKeys) {
        WriteSetting(kFixed[i].valueName, i == 0 ? m_objectText : key.valueText);
      } else if (key.index == kKwTimeObs) {
        useTimeObs = 1;
      } else {
        // Added keys are numbered afresh without gaps. After a removal higher AddKey values may
        // remain stored, but the smaller KeyCount keeps BuildKeyList from reading them.
        WriteSetting("AddKey" + std::to_string(++added),
                     zf::FormatPrintf("%s/%d/%s", key.name.c_str(), key.type, key.valueText.c_str()));
      }
    }
    // With five fixed keys, TIME-OBS and two added ones, m_count is 8 and KeyCount 7. Loading adds
    // the flag again and gets 8 rows.
    WriteSettingInt("KeyCount", m_count - useTimeObs);
    WriteSettingInt("UseTimeObs", useTimeObs);
  }
  // 2.
  if (m_setInstrument != m_appliedSetInstrument) {
    m_appliedSetInstrument = m_setInstrument;
    WriteSettingInt("SetInstrument", m_setInstrument);
    // This option is passed to the engine together with the keys, so a change needs a hand-over
    // even if the keys are the same. The OBJECT option isn't passed on and leaves the flag alone.
    m_keysChanged = true;
  }
  if (m_setObject != m_appliedSetObject) {
    m_appliedSetObject = m_setObject;
    zf::WriteProfileValueInt(zf::DialogValueName(kObjectDialog, "SetOBJECT"), m_setObject);
  }
  if (m_imageTypIraf != m_appliedImageTypIraf) {
    m_appliedImageTypIraf = m_imageTypIraf;
    WriteSettingInt("ImageTypIRAF", m_imageTypIraf);
    m_keysChanged = true;
  }
  // 3.
  if (m_keysChanged) ApplyKeys();
}

void CDlgFileSetupHeader::ApplyKeys() {
  // The engine frees the list it held when it takes a new one, so every
  // hand-over is a fresh copy and the page keeps its own.
  auto* list = new DefaultKeyword[static_cast<std::size_t>(std::max(m_count, 0))];
  for (int i = 0; i < m_count; ++i) {
    DefaultKeyword& key = list[i];
    key = m_keys[static_cast<std::size_t>(i)];
    // Cleared first, so a value that fails to scan reaches the engine as zero.
    key.value = {};
    switch (key.type) {
      case 2: ScanInteger(key.valueText, &key.value.integer); break;
      case 3: ScanReal(key.valueText, &key.value.real); break;
      case 4: key.value.logical = key.valueText == "YES" ? 1 : 0; break;
      default: break;
    }
  }
  IPR_SetDefaultKeywords(list, std::max(m_count, 0), m_setInstrument, m_imageTypIraf);
  m_keysChanged = false;
}

void CDlgFileSetupHeader::SetStatusMessage(int id, std::string_view text) {
  // Messages are compared by id alone, so repeating one while the user types doesn't rewrite the
  // status line. A different text under the same id would not be shown.
  if (id == m_lastStatusId) return;
  m_lastStatusId = id;
  m_statusText = text.empty() ? std::string(zf::LoadText(id)) : std::string(text);
  ShowStatus(m_statusText);
}

// Both changing pages and activating the sheet call this, so the same state can arrive twice. The
// flag makes the second call do nothing; otherwise the page's own message would be saved as the
// text to restore.
void CDlgFileSetupHeader::SwapStatusText(bool active) {
  CMainFrame* frame = GetMainFrame();
  if (active && !m_statusSwapped) {
    m_keptStatusText = frame ? frame->GetStatusText() : std::string();
    m_statusSwapped = true;
    ShowStatus(m_statusText);
  } else if (!active && m_statusSwapped) {
    m_statusSwapped = false;
    ShowStatus(m_keptStatusText);
  }
}
