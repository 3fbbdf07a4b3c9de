/*
 * Lets the user choose a crop rectangle by typing, spinning or dragging, and cuts the image to it.
 * Typed edits stay pending until ApplyFields reads them, clamps them to the image, writes them
 * back and redraws the selection shape. Rectangles are inclusive while they are clamped and drawn,
 * and become exclusive on the right and bottom for the engine's crop call. SetBounds has to run
 * before settings are read or fields checked, because the limits derive from the image size.
 * RunHeadless applies the same stored settings without fields, shape or document.
 */
#include "processing/DlgEditCrop.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>

#include "docview/Glyph.h"
#include "docview/ZylarDoc.h"
#include "docview/ZylarView.h"
#include "framework/DialogItems.h"
#include "processing/DialogLayout.h"
#include "framework/Strings.h"
#include "shell/ErrorReport.h"

namespace zf = zylar::fw;
using zylar::processing::Place;
using zylar::processing::Units;

namespace {

constexpr int kOutOfMemory = 61475;  // "Out of memory."

// The rule of one direction: lo and hi inclusive in 0 .. size - 1.
void ClampSpan(std::int32_t& lo, std::int32_t& hi, int size, int mode, int minimum) {
  const int n = hi - lo;
  // Mode 1 holds the start and gives up length. With size 100 and minimum 10, 80..119 becomes
  // 80..99. The start moves only when too little room is left behind it: 95..97 is first stretched
  // to 95..104, then pushed back to 90..99.
  if (mode == 1) {
    if (n + 1 < minimum) {
      hi = lo + minimum - 1;
      if (hi >= size) {
        hi = size - 1;
        lo = hi - (minimum - 1);
      }
    } else if (hi >= size) {
      hi = size - 1;
      if (hi - lo < minimum) lo = hi - (minimum - 1);
    }
    return;
  }
  // In the other mode the length is held and the start gives way. With size 100, 80..119 (40 long)
  // becomes 60..99.
  if (hi >= size) {
    hi = size - 1;
    if (n + 1 > size) {
      lo = 0;  // wider than the image: the whole width, no minimum to keep
      return;
    }
    lo = size - n - 1;
  }
  // A span that is too short grows towards the start, and flips to the other side at the edge.
  // With minimum 10, 3..5 would need -4 as its start, so it becomes 0..9.
  if (hi - lo + 1 < minimum) {
    lo = hi - (minimum - 1);
    if (lo < 0) {
      lo = 0;
      hi = minimum - 1;
    }
  }
}

}  // namespace

CDlgEditCrop::CDlgEditCrop(QWidget* parent) : CDlgTemplate(kDialogId, parent) {
  setWindowTitle(QStringLiteral("Crop"));
  const zf::CRect client = Units(this, 0, 0, 197, 121);
  setFixedSize(client.Width(), client.Height());
  Place(AddGroupBox(kCurrentGroup, "Current Image"), Units(this, 7, 7, 80, 48));
  Place(AddStatic(-1, "Width"), Units(this, 14, 21, 28, 8));
  Place(AddEdit(kImageWidth), Units(this, 44, 19, 36, 12));
  Place(AddStatic(-1, "Height"), Units(this, 14, 37, 28, 8));
  Place(AddEdit(kImageHeight), Units(this, 44, 35, 36, 12));
  Item<QLineEdit>(kImageWidth)->setReadOnly(true);
  Item<QLineEdit>(kImageHeight)->setReadOnly(true);

  Place(AddGroupBox(kNewGroup, "New Image"), Units(this, 94, 7, 96, 80));
  struct Row {
    const char* label;
    int edit, spin, y;
  };
  const Row rows[] = {{"Width", kWidth, kWidthSpin, 19},
                      {"Height", kHeight, kHeightSpin, 35},
                      {"X Offset", kLeft, kLeftSpin, 51},
                      {"Y Offset", kTop, kTopSpin, 67}};
  for (const Row& r : rows) {
    Place(AddStatic(-1, r.label), Units(this, 100, r.y + 2, 36, 8));
    Place(AddEdit(r.edit), Units(this, 138, r.y, 36, 12));
    Place(AddUpDown(r.spin, r.edit), Units(this, 174, r.y, 10, 12));
  }
  Place(AddButton(kUpdate, "Update"), Units(this, 7, 62, 50, 14));
  Place(AddButton(kReset, "Reset"), Units(this, 7, 80, 50, 14));
  Place(AddButton(kOkButton, "OK"), Units(this, 86, 100, 50, 14));
  Place(AddButton(zf::IDCANCEL, "Cancel"), Units(this, 140, 100, 50, 14));
  // Qt would otherwise let Enter in a field press one of these buttons.
  for (int id : {kUpdate, kReset, kOkButton, static_cast<int>(zf::IDCANCEL)}) Item<QPushButton>(id)->setAutoDefault(false);

  OnClicked(kUpdate, [this] { ApplyFields(); });
  OnClicked(kReset, [this] { OnReset(); });
  // The number passed on is the clamp mode. After an edit of the size (0) the offset gives way;
  // after an edit of the offset (1) the size does.
  OnControl(kWidth, zf::EN_CHANGE, [this] { OnFieldEdited(0); });
  OnControl(kHeight, zf::EN_CHANGE, [this] { OnFieldEdited(0); });
  OnControl(kLeft, zf::EN_CHANGE, [this] { OnFieldEdited(1); });
  OnControl(kTop, zf::EN_CHANGE, [this] { OnFieldEdited(1); });
  OnDeltaPos(kWidthSpin, [this](zf::NmUpDown& n) { return OnSpin(kWidthSpin, 0, n); });
  OnDeltaPos(kHeightSpin, [this](zf::NmUpDown& n) { return OnSpin(kHeightSpin, 0, n); });
  OnDeltaPos(kLeftSpin, [this](zf::NmUpDown& n) { return OnSpin(kLeftSpin, 1, n); });
  OnDeltaPos(kTopSpin, [this](zf::NmUpDown& n) { return OnSpin(kTopSpin, 1, n); });
}

void CDlgEditCrop::ClampCropRect(zf::CRect* rect, int w, int h, int mode, int minimum) {
  // The two directions are independent, so one rule serves both. The rectangle is changed in
  // place, and a null pointer is ignored.
  if (!rect) return;
  ClampSpan(rect->left, rect->right, w, mode, minimum);
  ClampSpan(rect->top, rect->bottom, h, mode, minimum);
}

void CDlgEditCrop::SetBounds(int w, int h) {
  m_nImageWidth = w;
  m_nImageHeight = h;
  // The largest offset still leaves a side of kMinimumSide pixels. An image smaller than that
  // makes these limits negative, which is why callers compare the size with the minimum before
  // they use them.
  m_nMaxLeft = w - kMinimumSide;
  m_nMaxTop = h - kMinimumSide;
  m_nMaxWidth = w;
  m_nMaxHeight = h;
  m_nDefaultWidth = w;
  m_nDefaultHeight = h;
}

void CDlgEditCrop::TakeRect(const zf::CRect& inclusive) {
  m_nLeft = inclusive.left;
  m_nTop = inclusive.top;
  // Both edges belong to the rectangle, hence the + 1: left 10 and right 19 are 10 pixels.
  m_nWidth = inclusive.right - inclusive.left + 1;
  m_nHeight = inclusive.bottom - inclusive.top + 1;
}

CGlyph* CDlgEditCrop::Selection() const { return m_pView ? m_pView->GetSelectionGlyph() : nullptr; }

// ---------------------------------------------------------------------------
// Opening

bool CDlgEditCrop::OnInitDialog() {
  // The base runs first, as m_bInitialised is tested only after it.
  const bool result = CDlgTemplate::OnInitDialog();
  if (m_bInitialised) {
    if (CGlyph* s = Selection()) s->m_visible = true;
    SetViewToolMode(0);
  }
  // The engine keeps the uncropped image as the undo copy itself.
  m_bMakeUndo = 0;
  return result;
}

bool CDlgEditCrop::AcceptImage(ImageHandle image) {
  // A null handle is not looked up. It fails with the same argument error as an unknown or too
  // small image.
  const ImageSlot* slot = image ? IPR_FindImageSlot(image) : nullptr;
  // Below the minimum a side has no valid rectangle at all (the bounds would
  // invert and the rule give a negative offset): refused.
  if (!slot || slot->width < kMinimumSide || slot->height < kMinimumSide) {
    m_strError = std::string(zf::LoadText(ErrorMessageId(IPR_E_ARGUMENT)));
    return false;
  }
  return true;
}

void CDlgEditCrop::LoadSettings() {
  // Without a document the size is 0 by 0, and the next line leaves before any range is used.
  SetBounds(m_pDocument ? m_pDocument->width : 0, m_pDocument ? m_pDocument->height : 0);
  if (m_nImageWidth < kMinimumSide || m_nImageHeight < kMinimumSide) return;
  CGlyph* s = Selection();
  // Taken before ApplyFields below, which overwrites the shape's type and rectangle through
  // DrawSelection.
  m_nSavedShapeType = s ? s->GetType() : 0;
  m_savedShapeRect = s ? s->m_rect : zf::CRect();
  // A rectangle already drawn on the image wins over the stored settings. It is normalized first,
  // as its edges may be swapped.
  if (s && s->GetType() == GLYPH_RECT) {
    zf::CRect r = s->m_rect;
    r.NormalizeRect();
    m_nLeft = r.left;
    m_nTop = r.top;
    m_nWidth = r.Width() + 1;
    m_nHeight = r.Height() + 1;
  } else {
    m_nLeft = ReadSettingInt("Left", 0, m_nMaxLeft, 0);
    m_nTop = ReadSettingInt("Top", 0, m_nMaxTop, 0);
    m_nWidth = ReadSettingInt("Width", kMinimumSide, m_nMaxWidth, m_nDefaultWidth);
    m_nHeight = ReadSettingInt("Height", kMinimumSide, m_nMaxHeight, m_nDefaultHeight);
  }
  SetupIntSpin(Item<zf::CUpDown>(kLeftSpin), 0, m_nMaxLeft, m_nLeft);
  SetupIntSpin(Item<zf::CUpDown>(kTopSpin), 0, m_nMaxTop, m_nTop);
  SetupIntSpin(Item<zf::CUpDown>(kWidthSpin), kMinimumSide, m_nMaxWidth, m_nWidth);
  SetupIntSpin(Item<zf::CUpDown>(kHeightSpin), kMinimumSide, m_nMaxHeight, m_nHeight);
  ShowFields();
  // Each stored value is in range by itself, yet offset and size together may pass the edge: 80
  // and 40 in an image 100 wide. This call clamps the pair and draws the shape.
  ApplyFields();
}

void CDlgEditCrop::SaveSettings() {
  WriteSettingInt("Width", m_nWidth);
  WriteSettingInt("Height", m_nHeight);
  WriteSettingInt("Left", m_nLeft);
  WriteSettingInt("Top", m_nTop);
}

void CDlgEditCrop::DoDataExchange(zf::DataExchange& dx) {
  zf::DDX_Text(dx, kImageWidth, m_nImageWidth);
  zf::DDX_Text(dx, kImageHeight, m_nImageHeight);
  zf::DDX_Text(dx, kWidth, m_nWidth);
  zf::DDX_Text(dx, kHeight, m_nHeight);
  zf::DDX_Text(dx, kLeft, m_nLeft);
  zf::DDX_Text(dx, kTop, m_nTop);
}

bool CDlgEditCrop::ValidateInput(bool) {
  // Stops at the first field out of range. The sum of offset and size is not tested here;
  // ApplyFields settles it by clamping.
  return CheckIntRange(m_nLeft, Item<QLineEdit>(kLeft), 0, m_nMaxLeft) &&
         CheckIntRange(m_nTop, Item<QLineEdit>(kTop), 0, m_nMaxTop) &&
         CheckIntRange(m_nWidth, Item<QLineEdit>(kWidth), kMinimumSide, m_nMaxWidth) &&
         CheckIntRange(m_nHeight, Item<QLineEdit>(kHeight), kMinimumSide, m_nMaxHeight);
}

// ---------------------------------------------------------------------------
// Fields

void CDlgEditCrop::ShowFields() {
  // The program's own writes are not the user's edits.
  m_showing = true;
  UpdateData(false);
  m_showing = false;
}

void CDlgEditCrop::UpdateButtons() {
  // Exactly one of the two buttons is enabled, so OK is offered only while the fields agree with
  // the rectangle last taken.
  EnableDlgItem(kUpdate, m_bFieldsPending != 0);
  EnableDlgItem(kOkButton, m_bFieldsPending == 0);
}

void CDlgEditCrop::ApplyFields() {
  // When the fields can't be read or are out of range, nothing is applied and the edit stays
  // pending.
  if (!UpdateData(true)) return;
  zf::CRect r(m_nLeft, m_nTop, m_nLeft + m_nWidth - 1, m_nTop + m_nHeight - 1);
  // Uses the mode of the last edit or spin step, so the value the user has just changed is the one
  // that is kept where possible.
  ClampCropRect(&r, m_nImageWidth, m_nImageHeight, m_nClampMode);
  TakeRect(r);
  ShowFields();
  m_bFieldsPending = 0;
  DrawSelection(r);
  UpdateButtons();
}

void CDlgEditCrop::DrawSelection(const zf::CRect& inclusive) {
  CGlyph* s = Selection();
  if (!s) return;
  // Erased while the shape still has its old type and rectangle; after the changes below the old
  // outline could no longer be found.
  s->Erase(nullptr);
  s->SetType(GLYPH_RECT);
  s->m_xor = false;
  s->m_outline = true;
  s->m_rect = inclusive;
  s->m_visible = true;
  s->Draw(nullptr);
}

void CDlgEditCrop::OnFieldEdited(int mode) {
  if (m_showing) return;
  if (QLineEdit* program = m_pProgramEdit) {
    // A spin step's own write: the step applies the fields itself.
    const int id = IdOf(program);
    if (id == kWidth || id == kHeight || id == kLeft || id == kTop) {
      // The mark counts for one notification only, so the user's next edit is treated as typed.
      m_pProgramEdit = nullptr;
      return;
    }
  }
  m_nClampMode = mode;
  if (!m_bInitialised) return;
  m_bFieldsPending = 1;
  UpdateButtons();
}

bool CDlgEditCrop::OnSpin(int spinId, int mode, zf::NmUpDown& notification) {
  // Has to be set before ApplyFields, which reads it for the clamp.
  m_nClampMode = mode;
  SpinBuddyStep(Item<zf::CUpDown>(spinId), notification);
  // A step that changes no text sends no notification to clear the mark. Left standing, it would
  // swallow the user's next edit.
  m_pProgramEdit = nullptr;
  ApplyFields();
  return true;
}

void CDlgEditCrop::OnReset() {
  m_nWidth = m_nImageWidth;
  m_nHeight = m_nImageHeight;
  m_nLeft = 0;
  m_nTop = 0;
  ShowFields();
  // The whole image needs no clamp. Its inclusive corner is one less than its size.
  DrawSelection(zf::CRect(0, 0, m_nImageWidth - 1, m_nImageHeight - 1));
  m_bFieldsPending = 0;
  UpdateButtons();
}

void CDlgEditCrop::OnOK() {
  // Does not call the base, so the dialog stays open: pending edits are applied, and with none
  // there is just a beep.
  if (m_bFieldsPending) ApplyFields();
  else zf::MessageBeep(zf::MB_ICONWARNING);
}

// ---------------------------------------------------------------------------
// The mouse

void CDlgEditCrop::OnImageClick(ImageHandle, int x, int y, int) { m_dragStart = {x, y}; }

void CDlgEditCrop::TakeDrag(int x, int y) {
  // An x of -1 means that no drag is under way.
  if (m_dragStart.x == -1) return;
  // The drag may go in either direction, and both end points count: from 30 back to 10 gives left
  // 10 and width 21.
  m_nLeft = std::min(x, m_dragStart.x);
  m_nWidth = std::abs(x - m_dragStart.x) + 1;
  m_nTop = std::min(y, m_dragStart.y);
  m_nHeight = std::abs(y - m_dragStart.y) + 1;
  ShowFields();
  m_bFieldsPending = 0;
  UpdateButtons();
}

void CDlgEditCrop::OnImageDrag(ImageHandle, int x, int y) { TakeDrag(x, y); }

void CDlgEditCrop::OnImageButtonUp(ImageHandle, int x, int y) {
  // The last position is taken before the start point is cleared, or TakeDrag would ignore it.
  TakeDrag(x, y);
  m_dragStart = {-1, -1};
}

void CDlgEditCrop::OnShapeDragEnd(const ViewToolEvent&) {
  CGlyph* s = Selection();
  if (!s) return;
  zf::CRect r = s->m_rect;
  // Dragging one edge across the opposite one swaps them, and the clamp expects left <= right and
  // top <= bottom.
  r.NormalizeRect();
  ClampCropRect(&r, m_nImageWidth, m_nImageHeight, m_nClampMode);
  TakeRect(r);
  ShowFields();
  m_bFieldsPending = 0;
  UpdateButtons();
}

// ---------------------------------------------------------------------------
// Processing

bool CDlgEditCrop::Process(ImageHandle image, bool) {
  m_strError.clear();
  // The engine's right and bottom are exclusive: left 10 and width 40 give 50, where the inclusive
  // rectangle of the fields ends at 49.
  const ImageRect r{m_nLeft, m_nTop, m_nLeft + m_nWidth, m_nTop + m_nHeight};
  // Whatever the reason, a failed crop is reported with the out-of-memory text, and the document
  // is left as it was.
  if (IPR_CropImage(image, &r, 0) != IPR_OK) {
    m_strError = std::string(zf::LoadText(kOutOfMemory));
    return false;
  }
  if (m_pDocument) {
    m_pDocument->SaveUndoFrom(image);
    m_pDocument->SetDocumentSize(m_nWidth, m_nHeight);
    m_pDocument->ImageChanged(10, 2, m_nUndoNameId, true);
  }
  // The step above wrote its history line: the base adds no second one.
  m_nHistoryId = 0;
  IPR_InvalidateImage(image);
  return true;
}

bool CDlgEditCrop::RunHeadless(ImageHandle image, std::string* undoName) {
  const ImageSlot* slot = image ? IPR_FindImageSlot(image) : nullptr;
  // An unknown image fails without an error text, unlike one that is too small.
  if (!slot) return false;
  SetBounds(slot->width, slot->height);
  if (m_nImageWidth < kMinimumSide || m_nImageHeight < kMinimumSide) {
    m_strError = std::string(zf::LoadText(ErrorMessageId(IPR_E_ARGUMENT)));
    return false;
  }
  m_nLeft = ReadSettingInt("Left", 0, m_nMaxLeft, 0);
  m_nTop = ReadSettingInt("Top", 0, m_nMaxTop, 0);
  m_nWidth = ReadSettingInt("Width", kMinimumSide, m_nMaxWidth, m_nDefaultWidth);
  m_nHeight = ReadSettingInt("Height", kMinimumSide, m_nMaxHeight, m_nDefaultHeight);
  zf::CRect r(m_nLeft, m_nTop, m_nLeft + m_nWidth - 1, m_nTop + m_nHeight - 1);
  // Mode 1 keeps the stored offset and shortens the size: left 80 and width 40 in an image 100
  // wide crop to 80..99, provided the minimum allows 20.
  ClampCropRect(&r, m_nImageWidth, m_nImageHeight, 1);
  TakeRect(r);
  m_strError.clear();
  // Filled in before the crop, so the caller gets the name even when the crop then fails.
  if (undoName) *undoName = std::string(zf::LoadText(GetUndoNameId()));
  const ImageRect crop{r.left, r.top, r.right + 1, r.bottom + 1};
  if (IPR_CropImage(image, &crop, 0) != IPR_OK) {
    m_strError = std::string(zf::LoadText(kOutOfMemory));
    return false;
  }
  return true;
}
