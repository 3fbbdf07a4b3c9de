#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Export.h"
#include "framework/ProfileValues.h"
#include "framework/UpDown.h"

class QLineEdit;

namespace zylar::fw {

// One spin button's buddy edit registered with CDlgUtilities. The bounds are
// ints for an integer entry and floats otherwise; step FLT_MAX marks an
// integer entry, NaN one unit of the last decimal typed, 0 a step that
// follows the value's magnitude, anything else that fixed step.
struct ZYLAR_FRAMEWORK_API SpinBuddyEntry {
  QLineEdit* buddy = nullptr;
  std::int32_t intUpper = 0;
  std::int32_t intLower = 0;
  float floatUpper = 0;
  float floatLower = 0;
  float step = 0;
};

// The helper base of the program's settings dialogs: settings under the
// dialog's number, range checks with their warnings, and up to 30 spin
// buttons that step their buddy edits. The settings are the profile values of
// framework/ProfileValues.h under the name "D%03i_%s" (section
// "CurrentVersion" of the profile set by SetAppProfile, or of the profile
// given at construction), with the same encodings, bounds and defaults.
class ZYLAR_FRAMEWORK_API CDlgUtilities {
 public:
  static constexpr int kMaxSpinBuddies = 30;
  static constexpr const char* kSection = kProfileSection;

  // profile: not owned, outlives the object; null for the process-wide one.
  explicit CDlgUtilities(int dialogNumber, zylar::platform::AppProfile* profile = nullptr);

  int DialogNumber() const { return m_dialogNumber; }
  // "D%03i_%s" of the dialog number and name, e.g. D142_TopFormat.
  std::string SettingName(std::string_view name) const;

  void WriteSetting(std::string_view name, std::string_view text);
  std::string ReadSetting(std::string_view name, std::string_view defaultText) const;
  void WriteSettingInt(std::string_view name, int value);
  // ReadProfileValueInt of the per-dialog name: missing or empty gives the
  // default (even outside the bounds); otherwise the text's leading integer
  // (0 for no number), lowered to upper, then raised to lower (lower wins
  // when it exceeds upper).
  int ReadSettingInt(std::string_view name, int lower, int upper, int defaultValue) const;
  void WriteSettingFloat(std::string_view name, float value);
  // ReadProfileValueFloat of the per-dialog name ("nan" reads as 0, then the
  // bounds apply).
  float ReadSettingFloat(std::string_view name, float lower, float upper, float defaultValue) const;
  bool WriteSettingBinary(std::string_view name, const void* bytes, std::uint32_t length);
  std::optional<std::vector<std::uint8_t>> ReadSettingBinary(std::string_view name) const;

  // True when lower > upper (no range) or lower <= value <= upper; otherwise
  // the edit gets the focus with its text selected, the warning 61257 / 61258
  // is shown, and false.
  bool CheckIntRange(int value, QLineEdit* edit, int lower, int upper);
  bool CheckFloatRange(float value, QLineEdit* edit, float lower, float upper);
  // A warning box with no owner and no caption.
  void ShowWarning(std::string_view text);
  void ClampIntEdit(int value, QLineEdit* edit, int lower, int upper);

  void AddIntSpinBuddy(CUpDown* spin, int lower, int upper, int position, bool registerBuddy);
  void AddFloatSpinBuddy(CUpDown* spin, float lower, float upper, float step, float initialValue);
  // The delta handler of a registered spin: steps the buddy and returns 1,
  // the notification result that keeps the spin's own position still.
  int SpinBuddyStep(CUpDown* spin, const NmUpDown& notification);
  void SetFloatBuddyText(CUpDown* spin, float value);
  void SetFloatBuddyText(CUpDown* spin, double value);
  static std::string FormatFloat(float value, int decimals);

  int SpinBuddyCount() const { return m_spinBuddyCount; }
  const SpinBuddyEntry* FindEntry(const CUpDown* spin) const;

 private:
  SpinBuddyEntry* TakeEntry(QLineEdit* buddy);
  zylar::platform::AppProfile& Profile() const;
  SpinBuddyEntry m_spinBuddies[kMaxSpinBuddies];
  int m_spinBuddyCount = 0;
  int m_dialogNumber;
  zylar::platform::AppProfile* m_profile;
};

}  // namespace zylar::fw
