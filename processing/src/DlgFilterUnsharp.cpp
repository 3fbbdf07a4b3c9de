/*
 * Sharpens an image with an unsharp mask or smooths it with a Gaussian blur, chosen in one dialog
 * with a preview. Handlers copy the controls into members and then refresh the preview, and
 * RunProcess works from the members alone. Each low-pass choice keeps its own stored mask weight,
 * so a switch must save the old weight before the new one is loaded. The m_showing flag is up
 * while code writes the edits, which keeps the change handlers from taking that text for typing.
 */
#include "processing/DlgFilterUnsharp.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QPushButton>

#include "engine/Filters.h"
#include "engine/Utilities.h"
#include "framework/DialogItems.h"
#include "framework/Strings.h"
#include "processing/DialogLayout.h"
#include "shell/ErrorReport.h"
#include "shell/Settings.h"

namespace zf = zylar::fw;
using zylar::processing::Place;
using zylar::processing::Units;

namespace {
// The weight rows by low pass: mild, strong, and two the dialog cannot reach.
constexpr int kWeightRows[4] = {18, 19, 20, 21};
}  // namespace

CDlgFilterUnsharp::CDlgFilterUnsharp(QWidget* parent) : CDlgTemplate(kDialogId, parent) {
  setWindowTitle(QStringLiteral("Filter"));
  const zf::CRect client = Units(this, 0, 0, 215, 170);
  setFixedSize(client.Width(), client.Height());
  Place(AddGroupBox(-1, "Filter Type"), Units(this, 4, 4, 100, 40));
  Place(AddRadio(kUnsharp, "Unsharp Mask", true), Units(this, 10, 16, 70, 10));
  Place(AddRadio(kGaussian, "Gaussian Blur"), Units(this, 10, 28, 70, 10));
  Place(AddGroupBox(-1, "Low-Pass Filter"), Units(this, 4, 48, 100, 40));
  Place(AddRadio(kMild, "Mi&ld", true), Units(this, 10, 60, 70, 10));
  Place(AddRadio(kStrong, "Str&ong"), Units(this, 10, 72, 70, 10));
  Place(AddStatic(-1, "Mask &Weight"), Units(this, 4, 96, 44, 8));
  Place(AddEdit(kWeight), Units(this, 48, 94, 26, 12));
  Place(AddUpDown(kWeightSpin, kWeight), Units(this, 74, 94, 9, 12));
  Place(AddStatic(-1, "%"), Units(this, 84, 96, 6, 8));
  Place(AddStatic(-1, "Radius"), Units(this, 4, 114, 44, 8));
  Place(AddEdit(kRadius), Units(this, 48, 112, 26, 12));
  Place(AddUpDown(kRadiusSpin, kRadius), Units(this, 74, 112, 9, 12));
  QWidget* place = AddStatic(kPreviewPlace, "");
  Place(place, Units(this, 108, 4, 105, 135));
  place->hide();
  Place(AddButton(kOkButton, "OK"), Units(this, 4, 150, 38, 14));
  Place(AddButton(zf::IDCANCEL, "Cancel"), Units(this, 48, 150, 38, 14));
  // In a dialog, Qt lets Enter press an auto-default button, so Enter typed in an edit could
  // otherwise close this one.
  for (int id : {static_cast<int>(kOkButton), static_cast<int>(zf::IDCANCEL)}) Item<QPushButton>(id)->setAutoDefault(false);

  OnClicked(kMild, [this] { OnLowPass(); });
  OnClicked(kStrong, [this] { OnLowPass(); });
  for (int id : {kUnsharp, kGaussian})
    OnClicked(id, [this] {
      // The type must be read first, because ApplyEnabling decides from m_nFilterType and not from
      // the buttons.
      UpdateData(true);
      ApplyEnabling();
      if (m_preview.IsCreated()) m_preview.PreviewRefresh();
    });
  OnDeltaPos(kWeightSpin, [this](zf::NmUpDown& n) { return OnSpin(kWeight, 1.0f, 0.0f, 100.0f, n); });
  OnDeltaPos(kRadiusSpin, [this](zf::NmUpDown& n) { return OnSpin(kRadius, 0.1f, 0.0f, 5.0f, n); });
  OnControl(kWeight, zf::EN_CHANGE, [this] {
    if (!m_showing) OnEditChangedFloat(m_fMaskWeight, Item<QLineEdit>(kWeight));
  });
  OnControl(kRadius, zf::EN_CHANGE, [this] {
    if (!m_showing) OnEditChangedFloat(m_fRadius, Item<QLineEdit>(kRadius));
  });
}

int CDlgFilterUnsharp::WeightRow() const {
  // Choice 0 gives row 18 and choice 1 gives row 19. A value outside 0 to 3 gives kNoRow, which
  // makes both weight methods return without doing anything.
  return m_nLowPass >= 0 && m_nLowPass <= 3 ? kWeightRows[m_nLowPass] : kNoRow;
}

// Needs m_nLowPass to be current, since that picks the row. Without a row, the member and the edit
// keep what they had.
void CDlgFilterUnsharp::LoadMaskWeight() {
  if (WeightRow() == kNoRow) return;
  m_fMaskWeight = GetSettingFloat(WeightRow());
  m_showing = true;
  zf::SetDlgItemFloat(this, kWeight, m_fMaskWeight, 5);
  m_showing = false;
}

void CDlgFilterUnsharp::StoreMaskWeight() {
  if (WeightRow() == kNoRow) return;
  // Only the stored value is clamped here, not the member; SaveSettings clamps the member itself.
  SetSettingFloat(WeightRow(), IPR_ClampFloatDefault(m_fMaskWeight, 0.0f, 100.0f, 50.0f));
}

void CDlgFilterUnsharp::LoadSettings() {
  m_nFilterType = ReadSettingInt("FilterType", 0, 1, 0);
  m_fRadius = ReadSettingFloat("Radius", 0.0f, 5.0f, 1.0f);
  // Must come before LoadMaskWeight, which would otherwise fetch the weight of the wrong choice.
  m_nLowPass = GetSettingInt(kLowPassRow);
  LoadMaskWeight();
  m_showing = true;
  UpdateData(false);
  m_showing = false;
}

void CDlgFilterUnsharp::SaveSettings() {
  StoreMaskWeight();
  m_fMaskWeight = IPR_ClampFloatDefault(m_fMaskWeight, 0.0f, 100.0f, 50.0f);
  WriteSettingInt("FilterType", m_nFilterType);
  WriteSettingFloat("Radius", m_fRadius);
  SetSettingInt(kLowPassRow, m_nLowPass);
}

void CDlgFilterUnsharp::DoDataExchange(zf::DataExchange& dx) {
  if (dx.m_bSaveAndValidate) {
    // Anything but a checked Gaussian button reads as 0, so the type is 0 or 1 after a read.
    m_nFilterType = IsDlgButtonChecked(kGaussian) == zf::BST_CHECKED ? 1 : 0;
    m_nLowPass = IsDlgButtonChecked(kStrong) == zf::BST_CHECKED ? 1 : 0;
    m_fMaskWeight = zf::GetDlgItemFloat(this, kWeight, zf::kFloatUnset);
    m_fRadius = zf::GetDlgItemFloat(this, kRadius, zf::kFloatUnset);
    return;
  }
  CheckDlgButton(kUnsharp, m_nFilterType == 0 ? 1 : 0);
  CheckDlgButton(kGaussian, m_nFilterType == 1 ? 1 : 0);
  CheckDlgButton(kMild, m_nLowPass == 0 ? 1 : 0);
  CheckDlgButton(kStrong, m_nLowPass == 1 ? 1 : 0);
  // The old flag is put back instead of false, because LoadSettings has already raised it and
  // still counts on it after this call.
  const bool was = m_showing;
  m_showing = true;
  zf::SetDlgItemFloat(this, kWeight, m_fMaskWeight, 5);
  zf::SetDlgItemFloat(this, kRadius, m_fRadius, 5);
  m_showing = was;
}

void CDlgFilterUnsharp::ApplyEnabling() {
  // The two filters share no parameter: type 0 uses the low pass and weight, type 1 only the
  // radius.
  const bool unsharp = m_nFilterType == 0;
  for (int id : {kMild, kStrong, kWeight, kWeightSpin}) EnableDlgItem(id, unsharp);
  EnableDlgItem(kRadius, !unsharp);
  EnableDlgItem(kRadiusSpin, !unsharp);
}

bool CDlgFilterUnsharp::OnInitDialog() {
  const bool result = CDlgTemplate::OnInitDialog();
  ApplyEnabling();
  return result;
}

bool CDlgFilterUnsharp::ValidateInput(bool quiet) {
  // The radius is not checked here: its bounds are those of its setting and spin.
  return zf::CheckDlgItemFloatRange(this, kWeight, m_fMaskWeight, 0.0f, 100.0f, quiet) != 0;
}

// Takes its parameters from the members, so they must be read from the controls beforehand. On
// failure the message is left in m_strError for the caller, and it is empty after a success.
bool CDlgFilterUnsharp::RunProcess(ImageHandle image, bool, bool) {
  m_strError.clear();
  ImageStatus st;
  if (m_nFilterType == 0) {
    st = IPR_UnsharpMask(image, m_nLowPass, 0, m_fMaskWeight);
  } else {
    st = IPR_GaussianBlur(image, IPR_GAUSSIAN_KIND, m_fRadius);
    if (st == IPR_OK) IPR_InvalidateImage(image);
  }
  if (st == IPR_OK) return true;
  m_strError = std::string(zf::LoadText(ErrorMessageId(st)));
  return false;
}

// The button has already changed when this runs, but m_nLowPass still names the previous choice,
// and the order below depends on that. Going from mild at 40 to strong with 65 stored writes 40 to
// row 18, sets m_nLowPass to 1 and then shows 65 from row 19.
void CDlgFilterUnsharp::OnLowPass() {
  // The weight shown belongs to the previous choice: kept in its row at once.
  m_fMaskWeight = zf::GetDlgItemFloat(this, kWeight, zf::kFloatUnset);
  StoreMaskWeight();
  m_nLowPass = IsDlgButtonChecked(kStrong) == zf::BST_CHECKED ? 1 : 0;
  LoadMaskWeight();
  ApplyEnabling();
  if (m_preview.IsCreated()) m_preview.PreviewRefresh();
}

bool CDlgFilterUnsharp::OnSpin(int editId, float step, float lower, float upper, zf::NmUpDown& notification) {
  SpinFloatEdit(editId, step, lower, upper, notification);
  ApplyEnabling();
  // Spin steps can follow each other quickly, so this asks for a later recompute where the radio
  // buttons refresh at once.
  if (m_preview.IsCreated()) m_preview.PreviewRecomputeLater(false);
  return true;
}
