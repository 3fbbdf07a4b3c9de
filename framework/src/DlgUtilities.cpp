/*
 * Saves and restores a dialog's settings, checks entered numbers, and drives edit fields through
 * spin controls. Settings go to the given profile, or the application's, under names built from
 * the dialog number. A spin control is first registered with its limits and step by
 * AddIntSpinBuddy or AddFloatSpinBuddy; SpinBuddyStep then looks up the entry through the spin's
 * buddy edit field, reads the field's text, steps it and writes it back. The edit text is thus the
 * current value, and the entry holds only the rules for changing it.
 */
#include "framework/DlgUtilities.h"

#include <QLineEdit>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "framework/Format.h"
#include "framework/ProfileValues.h"
#include "framework/Sinks.h"
#include "framework/Strings.h"
#include "platform/Profile.h"

namespace zylar::fw {

namespace {

// A step of FLT_MAX marks an integer entry, so it can't be used as a real float step. Integer
// entries use intLower and intUpper, the others floatLower and floatUpper.
bool IsIntEntry(const SpinBuddyEntry& e) { return e.step == FLT_MAX; }

}  // namespace

CDlgUtilities::CDlgUtilities(int dialogNumber, zylar::platform::AppProfile* profile)
    : m_dialogNumber(dialogNumber), m_profile(profile) {}

// Looked up on each call, so a null profile falls back to the application's profile at the time of
// use.
zylar::platform::AppProfile& CDlgUtilities::Profile() const { return m_profile ? *m_profile : GetAppProfile(); }

std::string CDlgUtilities::SettingName(std::string_view name) const { return DialogValueName(m_dialogNumber, name); }

void CDlgUtilities::WriteSetting(std::string_view name, std::string_view text) {
  WriteProfileValue(Profile(), SettingName(name), text);
}

std::string CDlgUtilities::ReadSetting(std::string_view name, std::string_view defaultText) const {
  return ReadProfileValue(Profile(), SettingName(name), defaultText);
}

void CDlgUtilities::WriteSettingInt(std::string_view name, int value) {
  WriteProfileValueInt(Profile(), SettingName(name), value);
}

int CDlgUtilities::ReadSettingInt(std::string_view name, int lower, int upper, int defaultValue) const {
  return ReadProfileValueInt(Profile(), SettingName(name), lower, upper, defaultValue);
}

void CDlgUtilities::WriteSettingFloat(std::string_view name, float value) {
  WriteProfileValueFloat(Profile(), SettingName(name), value);
}

float CDlgUtilities::ReadSettingFloat(std::string_view name, float lower, float upper, float defaultValue) const {
  return ReadProfileValueFloat(Profile(), SettingName(name), lower, upper, defaultValue);
}

bool CDlgUtilities::WriteSettingBinary(std::string_view name, const void* bytes, std::uint32_t length) {
  return Profile().WriteProfileBinary(kProfileSection, SettingName(name), bytes, length);
}

// An empty optional means that the profile couldn't supply the value, which keeps that case apart
// from a stored value of zero length.
std::optional<std::vector<std::uint8_t>> CDlgUtilities::ReadSettingBinary(std::string_view name) const {
  std::vector<std::uint8_t> out;
  if (!Profile().GetProfileBinary(kProfileSection, SettingName(name), &out)) return std::nullopt;
  return out;
}

// Returns true if the value is acceptable. Limits given in reverse order, such as 1 and 0, switch
// the check off. On failure the field is focused and its text selected before the warning is
// shown, ready for retyping.
bool CDlgUtilities::CheckIntRange(int value, QLineEdit* edit, int lower, int upper) {
  if (lower > upper || (value >= lower && value <= upper)) return true;
  if (edit) {
    edit->setFocus();
    edit->selectAll();
  }
  ShowWarning(FormatPrintf(LoadText(text_id::kIntRangeWarning), lower, upper));
  return false;
}

bool CDlgUtilities::CheckFloatRange(float value, QLineEdit* edit, float lower, float upper) {
  // NaN fails both comparisons, so it draws the warning unless the limits are reversed.
  if (lower > upper || (value >= lower && value <= upper)) return true;
  if (edit) {
    edit->setFocus();
    edit->selectAll();
  }
  ShowWarning(FormatPrintf(LoadText(text_id::kFloatRangeWarning), lower, upper));
  return false;
}

void CDlgUtilities::ShowWarning(std::string_view text) { ShowMessageBox(text, {}, MB_ICONWARNING); }

// Corrects silently, unlike CheckIntRange, and rewrites the text only when the value is out of
// range, so valid input keeps the form in which it was typed.
void CDlgUtilities::ClampIntEdit(int value, QLineEdit* edit, int lower, int upper) {
  if (!edit || (value >= lower && value <= upper)) return;
  const int bound = value < lower ? lower : upper;
  edit->setText(QString::fromStdString(FormatPrintf(LoadText(text_id::kIntEditFormat), bound)));
}

// Returns the entry already held for this edit field, or claims the next free one, so registering
// a field again replaces its rules and uses no extra slot. Returns null when the table is full and
// the field is new.
SpinBuddyEntry* CDlgUtilities::TakeEntry(QLineEdit* buddy) {
  for (int i = 0; i < m_spinBuddyCount; ++i)
    if (m_spinBuddies[i].buddy == buddy) return &m_spinBuddies[i];
  if (m_spinBuddyCount >= kMaxSpinBuddies) return nullptr;
  SpinBuddyEntry* e = &m_spinBuddies[m_spinBuddyCount++];
  e->buddy = buddy;
  return e;
}

const SpinBuddyEntry* CDlgUtilities::FindEntry(const CUpDown* spin) const {
  if (!spin || !spin->GetBuddy()) return nullptr;
  for (int i = 0; i < m_spinBuddyCount; ++i)
    if (m_spinBuddies[i].buddy == spin->GetBuddy()) return &m_spinBuddies[i];
  return nullptr;
}

void CDlgUtilities::AddIntSpinBuddy(CUpDown* spin, int lower, int upper, int position, bool registerBuddy) {
  if (!spin) return;
  spin->SetRange32(lower, upper);
  // The range takes full 32-bit limits but the position is narrowed to 16 bits, so a starting
  // position must lie in -32768..32767.
  spin->SetPos32(static_cast<std::int16_t>(position));
  if (!registerBuddy || !spin->GetBuddy()) return;
  SpinBuddyEntry* e = TakeEntry(spin->GetBuddy());
  if (!e) return;
  e->intUpper = upper;
  e->intLower = lower;
  // Set last among the fields but decisive: it also turns an entry formerly registered as float
  // into an integer one.
  e->step = FLT_MAX;
}

// The step selects one of three modes in SpinBuddyStep: a number is a fixed increment, 0 picks an
// increment from the value's magnitude, and NaN derives it from the decimals in the field's text.
void CDlgUtilities::AddFloatSpinBuddy(CUpDown* spin, float lower, float upper, float step, float initialValue) {
  if (!spin) return;
  if (spin->GetBuddy()) {
    if (SpinBuddyEntry* e = TakeEntry(spin->GetBuddy())) {
      e->floatUpper = upper;
      e->floatLower = lower;
      e->step = step;
    }
  }
  // The control's own range and position carry no meaning for floats; the real limits are in the
  // entry. Starting at 0 leaves equal room in both directions.
  spin->SetRange32(-32767, 32767);
  spin->SetPos32(0);
  // In NaN mode the existing text is kept, because its number of decimals defines the step and
  // two-decimal formatting would change it.
  if (!std::isnan(step) && spin->GetBuddy())
    spin->GetBuddy()->setText(QString::fromStdString(FormatFloat(initialValue, 2)));
}

int CDlgUtilities::SpinBuddyStep(CUpDown* spin, const NmUpDown& notification) {
  const SpinBuddyEntry* found = FindEntry(spin);
  if (!found) return 1;
  const SpinBuddyEntry& e = *found;
  const std::string text = e.buddy->text().toStdString();
  const int delta = notification.iDelta;
  int decimals = 2;
  float step = e.step;
  // Steps the last shown digit: "1.250" has 3 decimals, so the step is 0.001 and a delta of 1
  // gives 1.251. Text without a point steps by 1.
  if (std::isnan(step)) {
    auto dot = text.find('.');
    decimals = dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
    step = static_cast<float>(std::pow(10.0, -decimals));
  }
  if (IsIntEntry(e)) {
    // atoi's reading, without its undefined overflow: a number beyond 32 bits
    // counts as the nearest 32-bit value before the step is added.
    long long v = static_cast<long long>(ParseIntText(text)) + delta;
    if (v > e.intUpper) {
      MessageBeep(MB_ICONWARNING);
      v = e.intUpper;
    } else if (v < e.intLower) {
      MessageBeep(MB_ICONWARNING);
      v = e.intLower;
    }
    e.buddy->setText(QString::fromStdString(FormatPrintf("%i", static_cast<int>(v))));
    return 1;
  }
  float v = static_cast<float>(ParseFloatText(text));
  if (step != 0.0f) {
    v = v + step * static_cast<float>(delta);
  } else {
    // The increment is chosen anew for each unit of delta, so a large delta speeds up or slows
    // down as it crosses a power of ten.
    for (int i = 0; i < std::abs(delta); ++i) {
      const bool away = (v >= 0 && delta > 0) || (v < 0 && delta < 0);
      // The extra 0.001 settles exact boundaries by direction. From 1 upwards m is 1.001 and the
      // increment 1, giving 2; from 1 downwards m is 1 and the increment 0.1, giving 0.9. Without
      // it, stepping up from 1 would give 1.1.
      const float m = std::fabs(v) + (away ? 0.001f : 0.0f);
      const float inc = m <= 0.1f ? 0.01f : m <= 1 ? 0.1f : m <= 10 ? 1.f : m <= 100 ? 10.f : m <= 1000 ? 100.f : 1000.f;
      v += delta > 0 ? inc : -inc;
    }
  }
  if (v > e.floatUpper) {
    MessageBeep(MB_ICONWARNING);
    v = e.floatUpper;
  } else if (v < e.floatLower) {
    MessageBeep(MB_ICONWARNING);
    v = e.floatLower;
  }
  e.buddy->setText(QString::fromStdString(FormatFloat(v, decimals)));
  return 1;
}

// Writes a value with the precision SpinBuddyStep would use, so the NaN mode keeps its step size.
// The value isn't limited to the entry's range, and an unregistered spin is ignored.
void CDlgUtilities::SetFloatBuddyText(CUpDown* spin, float value) {
  const SpinBuddyEntry* e = FindEntry(spin);
  if (!e) return;
  int decimals = 2;
  if (std::isnan(e->step)) {
    const std::string text = e->buddy->text().toStdString();
    auto dot = text.find('.');
    decimals = dot == std::string::npos ? 0 : static_cast<int>(text.size() - dot - 1);
  }
  e->buddy->setText(QString::fromStdString(FormatFloat(value, decimals)));
}

void CDlgUtilities::SetFloatBuddyText(CUpDown* spin, double value) {
  if (std::isnan(value)) {
    SetFloatBuddyText(spin, std::numeric_limits<float>::quiet_NaN());
    return;
  }
  // Limited first, because converting a double outside float's range is undefined; 1e300 becomes
  // FLT_MAX.
  SetFloatBuddyText(spin, static_cast<float>(std::clamp(value, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX))));
}

std::string CDlgUtilities::FormatFloat(float value, int decimals) {
  // The format string has to take the precision as an int argument before the value.
  return FormatPrintf(LoadText(text_id::kFloatDecimalsFormat), decimals, value);
}

}  // namespace zylar::fw
