/*
 * Helpers that dialogs use to place windows, move values between controls and variables, and order
 * image names. The control helpers take a dialog and a control id, and report a null dialog
 * through their return value (0, CB_ERR or a default) instead of failing. Layout rests on shared
 * state: SetDialogBaseUnits sets the units that MapDialogRect applies, and ScaleLayoutRect probes
 * MapDialogRect to find how much larger than the default they are. SetMainWindow should run before
 * the cascading functions, which leave a window alone when its owner is the main window. Float
 * fields share one convention, in which values beyond kUnsetFloatLimit count as unset.
 */
#include "framework/DialogItems.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QString>
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "framework/Format.h"
#include "framework/Strings.h"
#include "framework/WindowUtils.h"

namespace zylar::fw {

namespace {

// QPointer resets itself to null when the widget is destroyed, so GetMainWindow returns null after
// that and not a dangling pointer.
QPointer<QWidget>& MainWindowRef() {
  static QPointer<QWidget> w;
  return w;
}

// Pixels per 4 horizontal and per 8 vertical dialog units. These defaults turn 1000 x 1000 units
// into 1500 x 1625 pixels, the figures ScaleLayoutRect treats as scale 1.
double g_baseX = 6.0;
double g_baseY = 13.0;

int CaptionOffset() { return GetSystemMetrics(SM_CYDLGFRAME) + GetSystemMetrics(SM_CYCAPTION); }

}  // namespace

void SetMainWindow(QWidget* window) { MainWindowRef() = window; }
QWidget* GetMainWindow() { return MainWindowRef().data(); }

void SetDialogBaseUnits(double baseX, double baseY) {
  g_baseX = baseX;
  g_baseY = baseY;
}

// The dialog is only checked for null; the base units are global and apply to every dialog. With
// the defaults, 4 units across become 6 pixels and 8 units down become 13. On false the rectangle
// is left unchanged.
bool MapDialogRect(const QWidget* dialog, CRect* rect) {
  if (!dialog || !rect || g_baseX <= 0 || g_baseY <= 0) return false;
  // Rounded half away from zero, as MulDiv (units, base, 4 or 8) rounds.
  auto mx = [](int v) { return static_cast<int>(std::lround(v * g_baseX / 4.0)); };
  auto my = [](int v) { return static_cast<int>(std::lround(v * g_baseY / 8.0)); };
  *rect = CRect(mx(rect->left), my(rect->top), mx(rect->right), my(rect->bottom));
  return true;
}

// Places the window one caption height down and right of its owner, so that the owner's title bar
// stays visible. A null owner means the window's parent.
void CascadeOverOwner(QWidget* window, QWidget* owner) {
  if (!window) return;
  if (!owner) owner = window->parentWidget();
  if (!owner || owner == GetMainWindow()) return;
  const CRect r = GetWindowRectScreen(owner);
  const int d = CaptionOffset();
  SetWindowPlacementPos(window, r.left + d, r.top + d, INT_MAX);
}

// Inverse of CascadeOverOwner: the parent is put up and left of the dialog by the same offset, so
// the two keep their cascade after the dialog has moved.
void MoveParentWithDialog(QWidget* dialog, QWidget* parent) {
  if (!dialog) return;
  if (!parent) parent = dialog->parentWidget();
  if (!parent || parent == GetMainWindow()) return;
  const CRect r = GetWindowRectScreen(dialog);
  const int d = CaptionOffset();
  SetWindowPlacementPos(parent, r.left - d, r.top - d, INT_MAX);
}

void DDX_TextIntEx(DataExchange& dx, int id, int& value) {
  // When loading the dialog, an unset value is not written, so the control keeps its present text
  // and the marker number is never displayed. Saving is not filtered.
  if (!dx.m_bSaveAndValidate && (value >= kUnsetIntMagnitude || value <= -kUnsetIntMagnitude)) return;
  DDX_Text(dx, id, value);
}

void DDX_RadioEx(DataExchange& dx, int id, int& value) {
  // No choice is stored as the first button's id, as the dialogs expect.
  if (!dx.m_bSaveAndValidate && value == -1) value = id;
  DDX_Radio(dx, id, value);
  if (dx.m_bSaveAndValidate && value == -1) value = id;
}

int SetFocusSelectAll(CDialog* dialog, int id) {
  if (!dialog || !dialog->GetDlgItem(id)) return 0;
  dialog->GotoDlgCtrl(id);
  dialog->SelectAllText(id);
  return 1;
}

int IsDlgItemEnabled(CDialog* dialog, int id) { return dialog && dialog->IsDlgItemEnabled(id) ? 1 : 0; }

int EnableDlgItem(CDialog* dialog, int id, bool enable) { return dialog && dialog->EnableDlgItem(id, enable) ? 1 : 0; }

int IsDlgItemChecked(CDialog* dialog, int id) {
  return dialog && dialog->IsDlgButtonChecked(id) == BST_CHECKED ? 1 : 0;
}

int CheckDlgItem(CDialog* dialog, int id, int flag) {
  return dialog && dialog->CheckDlgButton(id, flag ? BST_CHECKED : BST_UNCHECKED) ? 1 : 0;
}

// Returns the offset of the first checked button from first, limited to minIndex..maxIndex. With
// first 100 and button 103 checked the index is 3, or 2 if maxIndex is 2. No checked button and a
// null dialog both give 0 before limiting, so callers can't tell them from the first button.
int GetCheckedRadioIndex(CDialog* dialog, int first, int last, int minIndex, int maxIndex) {
  int index = 0;
  if (dialog) {
    for (int id = first; id <= last; ++id) {
      if (dialog->IsDlgButtonChecked(id) == BST_CHECKED) {
        index = id - first;
        break;
      }
    }
  }
  return std::max(minIndex, std::min(index, maxIndex));
}

int SetDlgItemTextId(CDialog* dialog, int id, int stringId) {
  return dialog && dialog->SetDlgItemText(id, LoadText(stringId)) ? 1 : 0;
}

int SetDlgItemTextChecked(CDialog* dialog, int id, std::string_view text) {
  return dialog && dialog->SetDlgItemText(id, text) ? 1 : 0;
}

float GetDlgItemFloat(CDialog* dialog, int id, float defaultValue) {
  if (!dialog || !dialog->GetDlgItem(id)) return defaultValue;
  std::string text = dialog->GetDlgItemText(id);
  // Only the first 19 characters are parsed; the rest is dropped without notice.
  if (text.size() > 19) text.resize(19);
  double v = 0;
  char tail = 0;
  // One conversion is enough, so trailing text is accepted: "12abc" gives 12. Text with no leading
  // number gives 0 conversions and blank text gives EOF, which is negative; both lead to the
  // default.
  if (text.empty() || std::sscanf(text.c_str(), "%lf%c", &v, &tail) < 1) return defaultValue;
  // Written as a negated range test so that NaN, which fails every comparison, is also reported as
  // unset.
  if (!(v >= -kUnsetFloatLimit && v <= kUnsetFloatLimit)) return kFloatUnset;
  return static_cast<float>(v);
}

// The digits are significant digits, not decimals: 1234.5 with 3 digits becomes 1.23e+03.
std::string FloatText(float value, int digits) {
  return FormatPrintf("%.*g", std::clamp(digits, 1, 17), static_cast<double>(value));
}

int SetDlgItemFloat(CDialog* dialog, int id, float value, int digits) {
  if (!dialog || !dialog->GetDlgItem(id)) return 0;
  // Unset values and NaN leave the control's text as it is, yet the call still counts as a success
  // because the control exists.
  if (!(std::fabs(value) <= kUnsetFloatLimit)) return 1;
  dialog->SetDlgItemText(id, FloatText(value, digits));
  return 1;
}

// Returns 1 for a value within the inclusive range. Otherwise it beeps or shows a message, then
// selects the field for retyping and returns 0. NaN fails both comparisons and is rejected.
int CheckDlgItemFloatRange(CDialog* dialog, int id, float value, float minValue, float maxValue, bool quiet) {
  if (value >= minValue && value <= maxValue) return 1;
  if (quiet) {
    AlertBeep(-1);
  } else {
    // The fixed-notation message is used only if both limits lie in 0.01..99999.99. A minimum of 0
    // is below 0.01 and so selects the general message.
    auto inFixed = [](float v) { return v >= 0.01f && v <= 99999.99f; };
    const int msg = inFixed(minValue) && inFixed(maxValue) ? text_id::kFloatRangeFixed : text_id::kFloatRangeGeneral;
    MessageBoxText(FormatPrintf(LoadText(msg), minValue, maxValue), MB_ICONWARNING, 0);
  }
  SetFocusSelectAll(dialog, id);
  return 0;
}

int GetComboSel(CDialog* dialog, int id) { return dialog ? dialog->GetCurSel(id) : CB_ERR; }
int SetComboSel(CDialog* dialog, int id, int index) { return dialog ? dialog->SetCurSel(id, index) : CB_ERR; }
int ResetCombo(CDialog* dialog, int id) { return dialog && dialog->ResetContent(id) ? 1 : 0; }
int AddComboString(CDialog* dialog, int id, std::string_view text) { return dialog ? dialog->AddString(id, text) : CB_ERR; }

int FillComboFromStringIds(CDialog* dialog, int id, const int* ids, int count) {
  if (!dialog || !dialog->GetDlgItem(id) || !ids) return 0;
  for (int i = 0; i < count; ++i) dialog->AddString(id, LoadText(ids[i]));
  return 1;
}

// Adds the entry names and selects the preferred document, or the fallback if the preferred one
// isn't listed. Without a match it returns null, sets *index to -1 and leaves the selection alone.
// The returned document pointer is the one held by the entry.
CDocument* FillImagePickCombo(CDialog* dialog, int id, const ImagePickEntry* entries, int count,
                              const CDocument* preferred, const CDocument* fallback, int* index) {
  int found = -1;
  if (dialog && entries) {
    for (int i = 0; i < count; ++i) dialog->AddString(id, entries[i].name);
    for (int i = 0; i < count && found < 0; ++i)
      if (preferred && entries[i].document == preferred) found = i;
    for (int i = 0; i < count && found < 0; ++i)
      if (fallback && entries[i].document == fallback) found = i;
  }
  if (index) *index = found;
  if (found < 0) return nullptr;
  // The entry index doubles as the combo index, so the combo must be empty beforehand and keep the
  // order in which names were added.
  dialog->SetCurSel(id, found);
  return entries[found].document;
}

int SetSpinRange(CDialog* dialog, int id, int lower, int upper, int position) {
  CUpDown* spin = dialog ? dialog->Item<CUpDown>(id) : nullptr;
  if (!spin) return 0;
  // Limits and position are narrowed to 16 bits, so arguments must lie in -32768..32767; 40000
  // would turn into -25536.
  spin->SetRange32(static_cast<std::int16_t>(lower), static_cast<std::int16_t>(upper));
  // A position of 2147483647 means that the current position is kept.
  if (position != 2147483647) spin->SetPos32(static_cast<std::int16_t>(position));
  return 1;
}

void SpinDlgItemFloat(CDialog* dialog, int id, float value, float step, float minValue, float maxValue,
                      const NmUpDown& notification, int* result) {
  if (result) *result = 0;
  if (value >= minValue && value <= maxValue) {
    // The delta is subtracted, so a negative iDelta raises the value: 1.0 with step 0.5 and iDelta
    // -1 gives 1.5. SpinBuddyStep uses the opposite sign.
    const float next = value - step * static_cast<float>(notification.iDelta);
    if (next >= minValue && next <= maxValue) {
      SetDlgItemFloat(dialog, id, next, 5);
      return;
    }
    // A step that would leave the range is refused, not cut to the limit. The current value is
    // written back and the beep follows; a value already out of range only beeps.
    SetDlgItemFloat(dialog, id, value, 5);
  }
  AlertBeep(-1);
}

void ScaleDialogSize(CSize* size, const QWidget* dialog, int cx, int cy) {
  CRect r;
  ScaleLayoutRect(&r, dialog, CRect(0, 0, cx, cy));
  if (size) *size = {r.Width(), r.Height()};
}

// Enlarges a rectangle by the ratio of the current base units to the default ones. The output
// starts as a plain copy, so each early return below leaves the layout unscaled. With base units
// 7.5 x 16 the probe measures 1875 x 2000, giving ratios 1.25 and about 1.23; the smaller one
// turns a width of 100 into 123.
void ScaleLayoutRect(CRect* out, const QWidget* dialog, const CRect& rect) {
  if (!out) return;
  *out = rect;
  if (rect.left < 0 || rect.top < 0 || rect.right <= 0 || rect.bottom <= 0) return;
  CRect m(0, 0, 1000, 1000);
  if (!MapDialogRect(dialog, &m) || m == CRect(0, 0, 1000, 1000) || m.left != 0 || m.top != 0) return;
  if (m.Width() < 1500 || m.Height() < 1625) return;
  const double ex = (m.Width() / 1000.0) / 1.5;
  const double ey = (m.Height() / 1000.0) / 1.625;
  double s = std::min(ex, ey);
  // Ratios that differ by more than 10 percent of the smaller one are not trusted as a uniform
  // scale, and the rectangle stays as it is.
  if (ex < 1 || ey < 1 || s < 1 || std::fabs(ex - ey) / s > 0.1) return;
  s = std::clamp(s, 1.0, 2.0);
  auto sc = [s](int v) { return static_cast<int>(std::trunc(v * s)); };
  *out = CRect(sc(rect.left), sc(rect.top), sc(rect.right), sc(rect.bottom));
}

// Matches the start of a name against the localized copy prefix and returns the copy number, or 0
// if it doesn't match, in which case *prefixLength is not written. If the pattern were "Copy %d of
// ", then "Copy 3 of cat" would give 3 with length 10, and "Copy of cat" would give 1 with length
// 8. Leading spaces are skipped but count towards the length.
int ParseCopyPrefix(std::string_view name, int* prefixLength) {
  const std::string_view pattern = LoadText(text_id::kCopyPrefix);
  std::size_t i = 0;
  while (i < name.size() && name[i] == ' ') ++i;
  std::size_t j = 0;
  long long number = 0;
  bool haveNumber = false;
  while (i < name.size() && j < pattern.size()) {
    if (pattern.compare(j, 2, "%d") == 0) {
      if (std::isdigit(static_cast<unsigned char>(name[i]))) {
        while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i]))) {
          // Digits stop accumulating once the number reaches 1000000000, so a long run of digits
          // can't overflow; the return below then limits the result to INT_MAX.
          if (number < 1000000000LL) number = number * 10 + (name[i] - '0');
          ++i;
        }
        haveNumber = true;
        j += 2;
        // The number must be followed by the pattern's space.
        if (j >= pattern.size() || pattern[j] != ' ' || i >= name.size() || name[i] != ' ') return 0;
        ++i;
        ++j;
      } else {
        // The number is optional: skip the placeholder and the space after it, then go on matching
        // the same character of the name.
        j += 2;
        if (j < pattern.size() && pattern[j] == ' ') ++j;
      }
      continue;
    }
    if (name[i] != pattern[j]) return 0;
    ++i;
    ++j;
  }
  if (j < pattern.size()) return 0;
  if (prefixLength) *prefixLength = static_cast<int>(i);
  if (!haveNumber || number < 1) return 1;
  return static_cast<int>(std::min<long long>(number, INT_MAX));
}

// Orders names by the text after the copy prefix, ignoring case, and then by copy number. An image
// therefore sorts directly before its copies, since a name without a prefix has number 0.
int CompareImageNames(std::string_view a, std::string_view b) {
  int lenA = 0, lenB = 0;
  int numA = ParseCopyPrefix(a, &lenA);
  int numB = ParseCopyPrefix(b, &lenB);
  if (numA == 0) lenA = 0;
  if (numB == 0) lenB = 0;
  const QString restA = QString::fromUtf8(a.substr(static_cast<std::size_t>(lenA)).data(),
                                          static_cast<int>(a.size()) - lenA);
  const QString restB = QString::fromUtf8(b.substr(static_cast<std::size_t>(lenB)).data(),
                                          static_cast<int>(b.size()) - lenB);
  const int c = restA.compare(restB, Qt::CaseInsensitive);
  if (c != 0) return c < 0 ? -1 : 1;
  return numA < numB ? -1 : numA > numB ? 1 : 0;
}

}  // namespace zylar::fw
