#pragma once

// The free helpers the program's dialogs share over their items (controls by
// id): placing a dialog over its owner, dialog units, value exchange, check
// boxes, radio groups, combo boxes, float edits and spin buttons, layout
// scaling for large dialog fonts, the order of image names with their copy
// prefixes, and CRectEx. None keeps state beyond the main window and the
// dialog base units. (CDlgUtilities, the settings mixin of the settings
// dialogs, is framework/DlgUtilities.h.)

#include <climits>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Dialog.h"
#include "framework/Export.h"
#include "framework/Gdi.h"

class QWidget;

namespace zylar::fw {

class CDocument;

// The application's main window, which the placement helpers never move.
ZYLAR_FRAMEWORK_API void SetMainWindow(QWidget* window);
ZYLAR_FRAMEWORK_API QWidget* GetMainWindow();

// Dialog base units (average character width and height of the dialog font)
// used to map dialog units to pixels: x pixels = units x baseX / 4, y pixels =
// units x baseY / 8, rounded half away from zero as MulDiv rounds. Fixed at 6 x 13 (the standard dialog font at
// 96 dpi) unless set, so that sizes in dialog units are exact in tests.
ZYLAR_FRAMEWORK_API void SetDialogBaseUnits(double baseX, double baseY);
ZYLAR_FRAMEWORK_API bool MapDialogRect(const QWidget* dialog, CRect* rect);

// Unset values of dialog edits.
inline constexpr int kUnsetIntMagnitude = 1 << 30;
inline constexpr float kUnsetFloatLimit = 1.7014117e38f;
inline constexpr float kFloatUnset = 3.4028235e38f;

// ---- placement ----
ZYLAR_FRAMEWORK_API void CascadeOverOwner(QWidget* window, QWidget* owner);
ZYLAR_FRAMEWORK_API void MoveParentWithDialog(QWidget* dialog, QWidget* parent);

// ---- exchange ----
ZYLAR_FRAMEWORK_API void DDX_TextIntEx(DataExchange& dx, int id, int& value);
ZYLAR_FRAMEWORK_API void DDX_RadioEx(DataExchange& dx, int id, int& value);

// ---- items (a missing control gives 0 and changes nothing) ----
ZYLAR_FRAMEWORK_API int SetFocusSelectAll(CDialog* dialog, int id);
ZYLAR_FRAMEWORK_API int IsDlgItemEnabled(CDialog* dialog, int id);
ZYLAR_FRAMEWORK_API int EnableDlgItem(CDialog* dialog, int id, bool enable);
ZYLAR_FRAMEWORK_API int IsDlgItemChecked(CDialog* dialog, int id);
ZYLAR_FRAMEWORK_API int CheckDlgItem(CDialog* dialog, int id, int flag);
ZYLAR_FRAMEWORK_API int GetCheckedRadioIndex(CDialog* dialog, int first, int last, int minIndex, int maxIndex);
ZYLAR_FRAMEWORK_API int SetDlgItemTextId(CDialog* dialog, int id, int stringId);
ZYLAR_FRAMEWORK_API int SetDlgItemTextChecked(CDialog* dialog, int id, std::string_view text);
// Reads at most 19 characters and takes the number they begin with ("%f");
// empty text or no number gives defaultValue; a value beyond +-1.7014117e38
// gives the float maximum 3.4028235e38.
ZYLAR_FRAMEWORK_API float GetDlgItemFloat(CDialog* dialog, int id, float defaultValue);
// Shows value with digits significant digits in our one float text format:
// the C library's "%.*g" (digits clamped to 1..17), e.g. 0.5 -> "0.5", 2 ->
// "2", 123456 with 5 -> "1.2346e+05", 0.00001 with 5 -> "1e-05". An unset
// value (magnitude beyond 1.7014117e38) leaves the edit untouched.
ZYLAR_FRAMEWORK_API int SetDlgItemFloat(CDialog* dialog, int id, float value, int digits);
ZYLAR_FRAMEWORK_API std::string FloatText(float value, int digits);
ZYLAR_FRAMEWORK_API int CheckDlgItemFloatRange(CDialog* dialog, int id, float value, float minValue, float maxValue, bool quiet);
ZYLAR_FRAMEWORK_API int GetComboSel(CDialog* dialog, int id);
ZYLAR_FRAMEWORK_API int SetComboSel(CDialog* dialog, int id, int index);
ZYLAR_FRAMEWORK_API int ResetCombo(CDialog* dialog, int id);
ZYLAR_FRAMEWORK_API int AddComboString(CDialog* dialog, int id, std::string_view text);
ZYLAR_FRAMEWORK_API int FillComboFromStringIds(CDialog* dialog, int id, const int* ids, int count);

struct ZYLAR_FRAMEWORK_API ImagePickEntry {
  CDocument* document = nullptr;
  std::string name;
};
ZYLAR_FRAMEWORK_API CDocument* FillImagePickCombo(CDialog* dialog, int id, const ImagePickEntry* entries, int count,
                                                  const CDocument* preferred, const CDocument* fallback, int* index);
// Range as 16-bit values; position 2147483647 leaves the position alone.
ZYLAR_FRAMEWORK_API int SetSpinRange(CDialog* dialog, int id, int lower, int upper, int position);
ZYLAR_FRAMEWORK_API void SpinDlgItemFloat(CDialog* dialog, int id, float value, float step, float minValue,
                                          float maxValue, const NmUpDown& notification, int* result);
ZYLAR_FRAMEWORK_API void ScaleDialogSize(CSize* size, const QWidget* dialog, int cx, int cy);
ZYLAR_FRAMEWORK_API void ScaleLayoutRect(CRect* out, const QWidget* dialog, const CRect& rect);

// ---- image names ----
ZYLAR_FRAMEWORK_API int ParseCopyPrefix(std::string_view name, int* prefixLength);
ZYLAR_FRAMEWORK_API int CompareImageNames(std::string_view a, std::string_view b);

// A rectangle with move and size operations.
class ZYLAR_FRAMEWORK_API CRectEx : public CRect {
 public:
  CRectEx() = default;
  CRectEx(const CRect& r) : CRect(r) {}  // NOLINT: copies like the rectangle it extends
  CRectEx(int x, int y, int width, int height) : CRect(x, y, x + width, y + height) {}
  void MoveToX(int x) { right = x + Width(); left = x; }
  void MoveToY(int y) { bottom = y + Height(); top = y; }
  void MoveToXY(int x, int y) { MoveToX(x); MoveToY(y); }
  void MoveToPoint(CPoint p) { MoveToXY(p.x, p.y); }
  CRectEx& MoveToXYRet(int x, int y) { MoveToXY(x, y); return *this; }
  void SetSize(int w, int h) { right = left + w; bottom = top + h; }
  void SetSize2(int w, int h) { SetSize(w, h); }
  void SetPosSize(int x, int y, int w, int h) { left = x; top = y; right = x + w; bottom = y + h; }
  CRectEx& SetPosSizeRet(int x, int y, int w, int h) { SetPosSize(x, y, w, h); return *this; }
  CPoint TopLeft() const { return {left, top}; }
  CPoint BottomRight() const { return {right, bottom}; }
};

}  // namespace zylar::fw
