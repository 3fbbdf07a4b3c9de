#pragma once

// The camera control library's settings: its own application profile, the
// profile helpers its windows use, the per-dialog settings store of its pages
// (CDialogSettings) and the number rules of their edit fields and spin
// buttons. The encodings and reading rules are the program's own
// (framework/ProfileValues.h), applied to the library's profile. Plain logic:
// the spin buttons themselves belong to the window. User-interface thread only.

#include <cstdint>
#include <string>
#include <string_view>

namespace zylar::platform {
class AppProfile;
}

namespace zylar::camera {

// Registry key and profile name of the library's profile: values live under
// the current user's "Software\CurrentVersion\Zylar QX Parvo\Camera Control",
// section "CurrentVersion". The profile name is what request 303 hands to the
// plug-ins.
inline constexpr const char* kCameraRegistryKey = "CurrentVersion";
inline constexpr const char* kCameraProfileName = "Zylar QX Parvo\\Camera Control";

// The library's profile (one per library; made on first use).
zylar::platform::AppProfile& CameraProfile();

// Profile functions of the library (section "CurrentVersion"; values are texts).
void WriteProfileText(std::string_view key, std::string_view text);
std::string ReadProfileText(std::string_view key, std::string_view defaultText);
void WriteProfileNumber(std::string_view key, int value);
// The stored text's leading decimal number (no number: 0; digits beyond the
// int range saturate), clamped to minimum..maximum; a missing or empty value
// gives def unclamped.
int ReadProfileNumber(std::string_view key, int minimum, int maximum, int def);
// The subkeys of a key of HKEY_LOCAL_MACHINE one by one (index 0, 1, ...):
// name and the subkey's unnamed text value (empty when it has none); false
// when there is no such subkey (or key). The key is held open from the first
// call until a call finds no further subkey, and while it is held later calls
// use it whatever path they pass.
bool EnumMachineSubkey(std::string_view keyPath, int index, std::string* name, std::string* defaultText);

// The dialog numbers of the library's pages and dialogs.
inline constexpr int kExposeDialogNumber = 3130;
inline constexpr int kGuideDialogNumber = 3234;
inline constexpr int kGuiderSettingsDialogNumber = 3233;
inline constexpr int kOpenParametersDialogNumber = 3256;

// The settings store of one page or dialog: value "D%03i_%s" of the dialog
// number and the setting's name, a text in section "CurrentVersion" of the
// library's profile.
class CDialogSettings {
 public:
  explicit CDialogSettings(int dialogNumber);

  int DialogNumber() const { return m_dialogNumber; }
  // D3130_EXP_COUNT for dialog 3130 and "EXP_COUNT".
  std::string ValueName(std::string_view name) const;

  void WriteText(std::string_view name, std::string_view text);
  std::string ReadText(std::string_view name, std::string_view defaultText) const;
  // "%i" in the C locale.
  void WriteInt(std::string_view name, int value);
  // As ReadProfileNumber: missing or empty gives the default unclamped,
  // otherwise the leading number (0 for none, saturated) clamped.
  int ReadInt(std::string_view name, int minimum, int maximum, int defaultValue) const;
  // A stored nonzero number is true; not clamped.
  bool ReadBool(std::string_view name, bool defaultValue) const;
  // "%f" in the C locale.
  void WriteFloat(std::string_view name, float value);
  // Missing or empty gives the default unclamped; otherwise a value above the
  // maximum gives the maximum and one that is not at least the minimum (a
  // NaN too) gives the minimum; a text that is no number reads as 0 first.
  float ReadFloat(std::string_view name, float minimum, float maximum, float defaultValue) const;

 private:
  int m_dialogNumber;
};

// Decimals of FormatNumber: 0 to 6 a fixed count; kAutoDecimals up to three
// after the value's magnitude; kExposureDecimals up to six after the
// magnitude, at most ExposureDecimals(); 7 and above the id of a format in
// the library's string table.
inline constexpr int kAutoDecimals = -1;
inline constexpr int kExposureDecimals = -2;
std::string FormatNumber(float value, int decimals);

// The exposure field's rules, shared by every exposure field of the library
// and following the last main camera whose minimum exposure was set.
// SetExposureMinimum: the decimals shown are how often the minimum must be
// multiplied by ten to reach 0.9999 (0.001 gives 3, 1 gives 0), at most 6,
// so that a tiny, zero or negative minimum gives 6.
void SetExposureMinimum(float minimumSeconds);
float ExposureMinimum();
int ExposureDecimals();
// A value below the minimum becomes 0 below half of it, else the minimum.
float CorrectExposureSeconds(float seconds);
// seconds with ExposureDecimals() decimals, trailing zeros (and a point left
// without digits) removed: 0.5 with 3 decimals gives "0.5", 2 gives "2".
std::string ExposureFieldText(float seconds);

// One buddy edit of a spin button with its range and step rule.
struct SpinRule {
  bool integer = false;
  int intMinimum = 0;
  int intMaximum = 0;
  float minimum = 0;
  float maximum = 0;
  float step = 0;     // float entries: 0 steps by decades, else a fixed step
  int decimals = 2;   // float entries: FormatNumber's decimals (kExposureDecimals: exposure style)
};

struct SpinResult {
  std::string text;   // the buddy's new text
  bool beep = false;  // the value was held at a bound
};

// The arithmetic of one up-down notification with delta on a buddy showing
// text: integers add the delta; fixed steps add delta x step; decade steps
// take |delta| steps whose size follows the value's decade (a value on a
// boundary moving away from zero takes the larger one), finer below 0.001
// for exposure style as far as ExposureDecimals() shows, and for exposure
// style jump between the exposure minimum and the entry's minimum. The result
// is held to the bounds with a beep.
SpinResult SpinDelta(const SpinRule& rule, std::string_view text, int delta);

}  // namespace zylar::camera
