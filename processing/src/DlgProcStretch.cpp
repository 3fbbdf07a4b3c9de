/*
 * Rescales pixel values for good with a linear, log or gamma curve, from an input range to a
 * chosen output range. The input range follows the image maximum, the document's screen stretch or
 * typed values, and UpdateInputRange turns that choice into the minimum and maximum members.
 * Handlers keep the members in step with the controls and ask for a new preview where needed,
 * while RunProcess reads only members and images. RunHeadless takes the stored settings instead
 * and uses no controls. While m_showing is up, text written by code is not treated as typing.
 */
#include "processing/DlgProcStretch.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>

#include "docview/ImageQueries.h"
#include "docview/ZylarDoc.h"
#include "engine/Stretch.h"
#include "engine/Utilities.h"
#include "framework/DialogItems.h"
#include "framework/Strings.h"
#include "app/MainFrame.h"
#include "processing/DialogLayout.h"
#include "shell/ErrorReport.h"
#include "shell/Settings.h"

namespace zf = zylar::fw;
using zylar::processing::Place;
using zylar::processing::Units;

CDlgProcStretch::CDlgProcStretch(QWidget* parent) : CDlgTemplate(kDialogId, parent) {
  setWindowTitle(QStringLiteral("Stretch"));
  const zf::CRect client = Units(this, 0, 0, 215, 210);
  setFixedSize(client.Width(), client.Height());
  Place(AddGroupBox(-1, "Permanent Stretch Type"), Units(this, 4, 4, 100, 74));
  Place(AddRadio(kLinear, "L&inear Only", true), Units(this, 10, 16, 88, 10));
  Place(AddRadio(kLog, "&Log"), Units(this, 10, 28, 88, 10));
  Place(AddRadio(kGammaType, "&Gamma"), Units(this, 10, 40, 88, 10));
  Place(AddStatic(-1, "Gamma Value"), Units(this, 10, 58, 48, 8));
  Place(AddEdit(kGamma), Units(this, 60, 56, 30, 12));
  Place(AddUpDown(kGammaSpin, kGamma), Units(this, 90, 56, 9, 12));

  Place(AddGroupBox(-1, "Input Range"), Units(this, 4, 82, 100, 86));
  Place(AddRadio(kMaxPixel, "&Max Pixel", true), Units(this, 10, 94, 88, 10));
  Place(AddRadio(kScreenStretch, "&Screen Stretch"), Units(this, 10, 106, 88, 10));
  Place(AddRadio(kManual, "Ma&nual Settings"), Units(this, 10, 118, 88, 10));
  Place(AddStatic(kMinLabel, "Min"), Units(this, 10, 134, 26, 8));
  Place(AddEdit(kMin), Units(this, 36, 132, 54, 12));
  Place(AddUpDown(kMinSpin, kMin), Units(this, 90, 132, 9, 12));
  Place(AddStatic(kMaxLabel, "Max"), Units(this, 10, 150, 26, 8));
  Place(AddEdit(kMax), Units(this, 36, 148, 54, 12));
  Place(AddUpDown(kMaxSpin, kMax), Units(this, 90, 148, 9, 12));

  Place(AddGroupBox(-1, "Output Range"), Units(this, 108, 4, 103, 62));
  Place(AddRadio(kOut8, "&8-bit (0 - 255)", true), Units(this, 114, 16, 90, 10));
  Place(AddRadio(kOut12, "1&2-bit (0 - 4095)"), Units(this, 114, 28, 90, 10));
  Place(AddRadio(kOut16, "1&6-bit (0 - 64K)"), Units(this, 114, 40, 90, 10));
  Place(AddRadio(kOutUnlimited, "Unlimite&d"), Units(this, 114, 52, 90, 10));

  QWidget* place = AddStatic(kPreviewPlace, "");
  Place(place, Units(this, 108, 70, 105, 135));
  place->hide();
  Place(AddButton(kOkButton, "OK"), Units(this, 4, 190, 38, 14));
  Place(AddButton(zf::IDCANCEL, "Cancel"), Units(this, 48, 190, 38, 14));
  for (int id : {static_cast<int>(kOkButton), static_cast<int>(zf::IDCANCEL)}) Item<QPushButton>(id)->setAutoDefault(false);

  for (int id : {kLinear, kLog, kGammaType, kOut8, kOut12, kOut16, kOutUnlimited})
    OnClicked(id, [this] {
      // Indices count from the first button of a group: linear is 0, log 1 and gamma 2, the value
      // that ApplyEnabling and ValidateInput test for.
      m_nStretchType = zf::GetCheckedRadioIndex(this, kLinear, kGammaType, 0, 2);
      m_nOutputRange = zf::GetCheckedRadioIndex(this, kOut8, kOutUnlimited, 0, 3);
      ApplyEnabling();
      if (m_preview.IsCreated()) m_preview.PreviewRefresh();
    });
  for (int id : {kMaxPixel, kScreenStretch, kManual})
    OnClicked(id, [this] {
      m_nInputRange = zf::GetCheckedRadioIndex(this, kMaxPixel, kManual, 0, 2);
      // A new input choice may bring other levels, so it goes through UpdateInputRange, which
      // recomputes the preview itself if they differ.
      UpdateInputRange(false);
    });
  OnDeltaPos(kGammaSpin, [this](zf::NmUpDown& n) { return OnSpin(kGamma, 0.1f, 0.05f, 20.0f, n); });
  // The step is asked for at each click, so it follows the image the dialog works on at that
  // moment.
  OnDeltaPos(kMinSpin, [this](zf::NmUpDown& n) { return OnSpin(kMin, GetLevelSpinStep(DocumentImage()), -kLimit, kLimit, n); });
  OnDeltaPos(kMaxSpin, [this](zf::NmUpDown& n) { return OnSpin(kMax, GetLevelSpinStep(DocumentImage()), -kLimit, kLimit, n); });
  for (int id : {kGamma, kMin, kMax}) OnControl(id, zf::EN_CHANGE, [this, id] { OnTyped(id); });
}

// ---------------------------------------------------------------------------
// Settings and controls

void CDlgProcStretch::ReadRows() {
  // Fills only members and touches no control, which is what lets RunHeadless use it too.
  m_nStretchType = GetSettingInt(kTypeRow);
  m_nInputRange = GetSettingInt(kInputRow);
  m_nOutputRange = GetSettingInt(kOutputRow);
  m_fGamma = GetSettingFloat(kGammaRow);
  m_fInputMax = GetSettingFloat(kMaxRow);
  m_fInputMin = GetSettingFloat(kMinRow);
}

void CDlgProcStretch::LoadSettings() {
  ReadRows();
  m_showing = true;
  UpdateData(false);
  m_showing = false;
}

void CDlgProcStretch::SaveSettings() {
  // The members are limited in place before they are written, so the dialog and the stored rows
  // end up with the same values. Gamma has 1 as its default, the two levels 0.
  IPR_LimitFloatDefault(&m_fGamma, 0.05f, 20.0f, 1.0f);
  IPR_LimitFloatDefault(&m_fInputMin, -kLimit, kLimit, 0.0f);
  IPR_LimitFloatDefault(&m_fInputMax, -kLimit, kLimit, 0.0f);
  SetSettingInt(kTypeRow, m_nStretchType);
  SetSettingInt(kInputRow, m_nInputRange);
  SetSettingInt(kOutputRow, m_nOutputRange);
  SetSettingFloat(kGammaRow, m_fGamma);
  SetSettingFloat(kMaxRow, m_fInputMax);
  SetSettingFloat(kMinRow, m_fInputMin);
}

void CDlgProcStretch::DoDataExchange(zf::DataExchange& dx) {
  // DDX_Radio serves both directions, so the three groups need no branch; the floats do.
  zf::DDX_Radio(dx, kLinear, m_nStretchType);
  zf::DDX_Radio(dx, kMaxPixel, m_nInputRange);
  zf::DDX_Radio(dx, kOut8, m_nOutputRange);
  if (dx.m_bSaveAndValidate) {
    // An unreadable text reads as unset, which the range checks refuse.
    m_fGamma = zf::GetDlgItemFloat(this, kGamma, zf::kFloatUnset);
    m_fInputMin = zf::GetDlgItemFloat(this, kMin, zf::kFloatUnset);
    m_fInputMax = zf::GetDlgItemFloat(this, kMax, zf::kFloatUnset);
  } else {
    ShowFloats();
  }
}

void CDlgProcStretch::ShowFloats() {
  // Callers such as LoadSettings may have raised the flag already. Restoring it, and not clearing
  // it, keeps their guard up until they lower it.
  const bool was = m_showing;
  m_showing = true;
  zf::SetDlgItemFloat(this, kGamma, m_fGamma, 5);
  zf::SetDlgItemFloat(this, kMin, m_fInputMin, 5);
  zf::SetDlgItemFloat(this, kMax, m_fInputMax, 5);
  m_showing = was;
}

void CDlgProcStretch::ApplyEnabling() {
  EnableDlgItem(kGamma, m_nStretchType == 2);
  EnableDlgItem(kGammaSpin, m_nStretchType == 2);
  // Only the manual choice, index 2, lets the user edit the levels. For the other two the edits
  // just show the values found by UpdateInputRange.
  for (int id : {kMin, kMax, kMinSpin, kMaxSpin}) EnableDlgItem(id, m_nInputRange == 2);
}

bool CDlgProcStretch::OnInitDialog() {
  const bool result = CDlgTemplate::OnInitDialog();
  // The plain label texts are saved before OnTick can add the locked text, because it builds the
  // labels from them.
  m_strMinLabel = GetDlgItemText(kMinLabel);
  m_strMaxLabel = GetDlgItemText(kMaxLabel);
  m_strLocked = std::string(zf::LoadText(kLockedText));
  m_showing = true;
  UpdateData(false);
  m_showing = false;
  ApplyEnabling();
  return result;
}

bool CDlgProcStretch::ValidateInput(bool quiet) {
  // Only values in use are checked, so a bad gamma text does not block a linear or log stretch,
  // and bad levels matter only with manual settings.
  if (m_nStretchType == 2 && !zf::CheckDlgItemFloatRange(this, kGamma, m_fGamma, 0.05f, 20.0f, quiet)) return false;
  if (m_nInputRange == 2) {
    if (!zf::CheckDlgItemFloatRange(this, kMin, m_fInputMin, -kLimit, kLimit, quiet)) return false;
    if (!zf::CheckDlgItemFloatRange(this, kMax, m_fInputMax, -kLimit, kLimit, quiet)) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Processing

bool CDlgProcStretch::RunProcess(ImageHandle image, bool, bool) {
  m_strError.clear();
  // A region preview is stretched with the whole document's levels and maximum.
  ImageHandle reference = m_pDocument && m_pDocument->image && IPR_FindImageSlot(m_pDocument->image)
                              ? m_pDocument->image
                              : image;
  // If a preview region were its own reference, a dark corner with a maximum of 2000 in an image
  // reaching 60000 would be stretched by 2000 and look unlike the final result.
  const ImageStatus st = IPR_StretchImage(image, reference, m_nStretchType, m_fGamma, m_nInputRange, m_fInputMin,
                                          m_fInputMax, m_nOutputRange);
  if (st == IPR_OK) return true;
  m_strError = std::string(zf::LoadText(ErrorMessageId(st)));
  return false;
}

// Runs without the dialog being shown and without ValidateInput. The input choice goes to the
// engine together with the stored levels, as UpdateInputRange is not called. The undo name is
// optional and may be null.
bool CDlgProcStretch::RunHeadless(ImageHandle image, std::string* undoName) {
  ReadRows();
  if (undoName) *undoName = std::string(zf::LoadText(GetUndoNameId()));
  return RunProcess(image, false, false);
}

// ---------------------------------------------------------------------------
// Input range, spins, typing, ticks

void CDlgProcStretch::UpdateInputRange(bool fromStretchChange) {
  // Starting from the current levels means that a case which finds nothing new, such as manual
  // settings or a document without a valid stretch, changes nothing and starts no recompute.
  float lower = m_fInputMin, upper = m_fInputMax;
  const bool fullScreen = m_preview.m_bAutoFullScreen || m_preview.m_bFullScreenActive;
  if (fullScreen) {
    if (fromStretchChange) return;
    // The shown values stay; the changed minimum makes the step below recompute.
    m_fInputMin -= 1.0f;
  } else if (m_nInputRange == 0) {
    float maximum = 0;
    // A maximum of 41230 gives the range 0 to 41230. If the query fails or the maximum is
    // negative, the previous levels stay.
    if (QueryImageMax(DocumentImage(), &maximum) && maximum >= 0) {
      lower = 0;
      upper = maximum;
    }
  } else if (m_nInputRange == 1) {
    if (m_pDocument && m_pDocument->stretch.valid) {
      lower = m_pDocument->stretch.low;
      upper = m_pDocument->stretch.high;
    }
  }
  // Comes before the comparison, because the choice may have changed even when both levels are the
  // same.
  ApplyEnabling();
  if (lower != m_fInputMin || upper != m_fInputMax) {
    m_fInputMin = lower;
    m_fInputMax = upper;
    // ShowFloats raises m_showing, so writing the new levels does not come back through OnTyped.
    ShowFloats();
    if (m_preview.IsCreated()) m_preview.PreviewRecomputeNow(fromStretchChange);
  }
}

bool CDlgProcStretch::OnSpin(int editId, float step, float lower, float upper, zf::NmUpDown& notification) {
  SpinFloatEdit(editId, step, lower, upper, notification);
  ApplyEnabling();
  // Recomputed later and not at once, as clicks on a spin can come in quick succession.
  if (m_preview.IsCreated()) m_preview.PreviewRecomputeLater(false);
  return true;
}

void CDlgProcStretch::OnTyped(int editId) {
  if (m_showing) return;
  // Any id other than gamma and minimum means the maximum; the constructor connects just these
  // three edits.
  float& member = editId == kGamma ? m_fGamma : editId == kMin ? m_fInputMin : m_fInputMax;
  OnEditChangedFloat(member, Item<QLineEdit>(editId));
  if (editId != kGamma) ApplyEnabling();
}

void CDlgProcStretch::OnTick() {
  // In this state UpdateInputRange ignores changes of the screen stretch, and the labels tell the
  // user so.
  const bool locked = m_nInputRange == 1 && (m_preview.m_bAutoFullScreen || m_preview.m_bFullScreenActive);
  // The labels are written only when the state changes, not on every tick.
  if (locked == m_bLockedShown) return;
  m_bLockedShown = locked;
  // Built from the saved text each time, so the locked text cannot pile up.
  SetDlgItemText(kMinLabel, locked ? m_strMinLabel + m_strLocked : m_strMinLabel);
  SetDlgItemText(kMaxLabel, locked ? m_strMaxLabel + m_strLocked : m_strMaxLabel);
}

void CDlgProcStretch::OnScreenStretchChanged(CZylarDoc* document) {
  CMainFrame* frame = GetMainFrame();
  // Only the dialog registered with the main frame reacts; another instance leaves its levels
  // alone.
  if (!frame || frame->RegisteredToolDialog() != this) return;
  // Changes in other documents do not concern these levels, and a preview's scratch document must
  // not feed its own stretch back into them.
  if (!document || document != m_pDocument || document->isPreviewScratch) return;
  UpdateInputRange(true);
}
