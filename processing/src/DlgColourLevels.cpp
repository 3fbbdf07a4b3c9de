/*
 * Provides the three scale and three offset fields shared by the colour dialogs: their controls,
 * stored settings, data exchange and range checks. A derived dialog places the controls with
 * AddLevelControls, reads the settings, and then calls SetUpLevelSpins; afterwards values go to
 * the edits through ShowLevels and come back through ExchangeLevels. The flag m_showingLevels is
 * raised while the program writes the edits, so that their change handlers react only to the user.
 * OnOffsetTyped and OnResetOffsets tell the derived dialog that the user has taken over the
 * offsets.
 */
#include "processing/DlgColourLevels.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <cfloat>
#include <limits>

#include "framework/DialogItems.h"
#include "processing/DialogLayout.h"

namespace zf = zylar::fw;
using zylar::processing::Place;
using zylar::processing::Units;

namespace {
struct Field {
  int edit, spin;
  const char* setting;
  bool offset;
};
// The order, scales R, G, B and then offsets R, G, B, must match the value and member arrays in
// SetUpLevelSpins, ShowLevels and ExchangeLevels, which use the same index.
constexpr Field kFields[] = {
    {CDlgColourLevels::kScaleR, CDlgColourLevels::kScaleRSpin, "ScaleR", false},
    {CDlgColourLevels::kScaleG, CDlgColourLevels::kScaleGSpin, "ScaleG", false},
    {CDlgColourLevels::kScaleB, CDlgColourLevels::kScaleBSpin, "ScaleB", false},
    {CDlgColourLevels::kOffsetR, CDlgColourLevels::kOffsetRSpin, "OffsetR", true},
    {CDlgColourLevels::kOffsetG, CDlgColourLevels::kOffsetGSpin, "OffsetG", true},
    {CDlgColourLevels::kOffsetB, CDlgColourLevels::kOffsetBSpin, "OffsetB", true},
};
}  // namespace

CDlgColourLevels::CDlgColourLevels(int templateId, QWidget* parent) : CDlgTemplate(templateId, parent) {}

// Both groups share the left edge x; the scales start at y and the offsets at y2, in dialog units.
void CDlgColourLevels::AddLevelControls(int x, int y, int y2) {
  Place(AddGroupBox(-1, "Scaling %"), Units(this, x, y, 96, 70));
  Place(AddGroupBox(-1, "Background Level"), Units(this, x, y2, 96, 70));
  const char* names[3] = {"Red", "Green", "Blue"};
  for (int i = 0; i < 6; ++i) {
    const Field& f = kFields[i];
    // The rows are 14 units apart below a 12-unit group heading. With y2 = 78, the green offset (i
    // = 4) lands at 78 + 12 + 14 = 104.
    const int top = (f.offset ? y2 : y) + 12 + (i % 3) * 14;
    Place(AddStatic(-1, names[i % 3]), Units(this, x + 6, top + 2, 24, 8));
    Place(AddEdit(f.edit), Units(this, x + 32, top, 44, 12));
    Place(AddUpDown(f.spin, f.edit), Units(this, x + 76, top, 9, 12));
    OnDeltaPos(f.spin, [this, spin = f.spin](zf::NmUpDown& n) { return SpinBuddyStep(Item<zf::CUpDown>(spin), n); });
  }
  Place(AddButton(kResetScaling, "Reset &Scaling"), Units(this, x + 6, y + 54, 60, 13));
  Place(AddButton(kReset, "&Reset"), Units(this, x + 6, y2 + 54, 40, 13));
  for (int id : {kResetScaling, kReset}) Item<QPushButton>(id)->setAutoDefault(false);
  // The flag is tested before OnEditChangedFloat runs, so text written by the program never counts
  // as typing. For the offsets below this also keeps OnOffsetTyped from being called.
  OnControl(kScaleR, zf::EN_CHANGE, [this] { if (!m_showingLevels) OnEditChangedFloat(m_fScaleR, Item<QLineEdit>(kScaleR)); });
  OnControl(kScaleG, zf::EN_CHANGE, [this] { if (!m_showingLevels) OnEditChangedFloat(m_fScaleG, Item<QLineEdit>(kScaleG)); });
  OnControl(kScaleB, zf::EN_CHANGE, [this] { if (!m_showingLevels) OnEditChangedFloat(m_fScaleB, Item<QLineEdit>(kScaleB)); });
  OnControl(kOffsetR, zf::EN_CHANGE, [this] { if (!m_showingLevels) OnOffsetTyped(OnEditChangedFloat(m_fOffsetR, Item<QLineEdit>(kOffsetR))); });
  OnControl(kOffsetG, zf::EN_CHANGE, [this] { if (!m_showingLevels) OnOffsetTyped(OnEditChangedFloat(m_fOffsetG, Item<QLineEdit>(kOffsetG))); });
  OnControl(kOffsetB, zf::EN_CHANGE, [this] { if (!m_showingLevels) OnOffsetTyped(OnEditChangedFloat(m_fOffsetB, Item<QLineEdit>(kOffsetB))); });
  OnClicked(kReset, [this] {
    m_fOffsetR = m_fOffsetG = m_fOffsetB = 0;
    // Must run before the refresh, so that a derived dialog can drop its automatic offsets before
    // the preview is computed again.
    OnResetOffsets();
    ShowLevels();
    if (m_preview.IsCreated()) m_preview.PreviewRefresh();
  });
  OnClicked(kResetScaling, [this] {
    m_fScaleR = m_fScaleG = m_fScaleB = 100;
    ShowLevels();
    if (m_preview.IsCreated()) m_preview.PreviewRefresh();
  });
}

// A scale cannot be negative, while an offset may have either sign. The defaults, 0 and 100, are
// the values the two reset buttons restore.
void CDlgColourLevels::ReadLevelSettings() {
  m_fOffsetR = ReadSettingFloat("OffsetR", -FLT_MAX, FLT_MAX, 0);
  m_fOffsetG = ReadSettingFloat("OffsetG", -FLT_MAX, FLT_MAX, 0);
  m_fOffsetB = ReadSettingFloat("OffsetB", -FLT_MAX, FLT_MAX, 0);
  m_fScaleR = ReadSettingFloat("ScaleR", 0, FLT_MAX, 100);
  m_fScaleG = ReadSettingFloat("ScaleG", 0, FLT_MAX, 100);
  m_fScaleB = ReadSettingFloat("ScaleB", 0, FLT_MAX, 100);
}

void CDlgColourLevels::WriteScaleSettings() {
  WriteSettingFloat("ScaleR", m_fScaleR);
  WriteSettingFloat("ScaleG", m_fScaleG);
  WriteSettingFloat("ScaleB", m_fScaleB);
}

// Separate from the scales because a derived dialog may have to leave the stored offsets
// untouched.
void CDlgColourLevels::WriteOffsetSettings() {
  WriteSettingFloat("OffsetR", m_fOffsetR);
  WriteSettingFloat("OffsetG", m_fOffsetG);
  WriteSettingFloat("OffsetB", m_fOffsetB);
}

// Needs the members already loaded, since each spin is set up with its current value. The raised
// flag keeps changes made to the edits during set-up from being taken for typing.
void CDlgColourLevels::SetUpLevelSpins() {
  const float values[6] = {m_fScaleR, m_fScaleG, m_fScaleB, m_fOffsetR, m_fOffsetG, m_fOffsetB};
  m_showingLevels = true;
  for (int i = 0; i < 6; ++i) {
    const Field& f = kFields[i];
    if (f.offset) AddFloatSpinBuddy(Item<zf::CUpDown>(f.spin), -FLT_MAX, FLT_MAX, 0.0f, values[i]);
    else AddFloatSpinBuddy(Item<zf::CUpDown>(f.spin), 0.0f, FLT_MAX, 1.0f, values[i]);
  }
  m_showingLevels = false;
}

void CDlgColourLevels::ShowLevels() {
  const float values[6] = {m_fScaleR, m_fScaleG, m_fScaleB, m_fOffsetR, m_fOffsetG, m_fOffsetB};
  // The earlier state is put back rather than false, so a call made while the flag is already up
  // does not lower it too soon.
  const bool was = m_showingLevels;
  m_showingLevels = true;
  for (int i = 0; i < 6; ++i) SetDlgItemText(kFields[i].edit, FormatFloat(values[i]));
  m_showingLevels = was;
}

// Reading overwrites all six members, even where a text is unreadable, so ValidateLevels has to
// pass before the values are used for processing.
void CDlgColourLevels::ExchangeLevels(zf::DataExchange& dx) {
  float* members[6] = {&m_fScaleR, &m_fScaleG, &m_fScaleB, &m_fOffsetR, &m_fOffsetG, &m_fOffsetB};
  if (!dx.m_bSaveAndValidate) {
    ShowLevels();
    return;
  }
  // An unreadable text, NaN or a number beyond the float range reads as
  // unset, and unset as NaN, which every range check refuses (the bounds
  // themselves reach the float maximum).
  for (int i = 0; i < 6; ++i) {
    const float v = zf::GetDlgItemFloat(this, kFields[i].edit, zf::kFloatUnset);
    *members[i] = v == zf::kFloatUnset ? std::numeric_limits<float>::quiet_NaN() : v;
  }
}

// The chain stops at the first bad field, so the user gets one message or beep, with the offsets
// checked before the scales. A scale of 0 is accepted.
bool CDlgColourLevels::ValidateLevels() {
  return CheckFloatRange(m_fOffsetR, Item<QLineEdit>(kOffsetR), -FLT_MAX, FLT_MAX) &&
         CheckFloatRange(m_fOffsetG, Item<QLineEdit>(kOffsetG), -FLT_MAX, FLT_MAX) &&
         CheckFloatRange(m_fOffsetB, Item<QLineEdit>(kOffsetB), -FLT_MAX, FLT_MAX) &&
         CheckFloatRange(m_fScaleR, Item<QLineEdit>(kScaleR), 0, FLT_MAX) &&
         CheckFloatRange(m_fScaleG, Item<QLineEdit>(kScaleG), 0, FLT_MAX) &&
         CheckFloatRange(m_fScaleB, Item<QLineEdit>(kScaleB), 0, FLT_MAX);
}
