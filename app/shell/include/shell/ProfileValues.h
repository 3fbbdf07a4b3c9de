#pragma once

// Named values in the main program's application profile (section
// "CurrentVersion" under Software\Halvane\Zylar QX Parvo 2), stored as text:
// integers as "%i", floats as "%f" (six decimals, always with '.'), lists of
// texts with every NUL stored as '*'. Reads clamp to a range and never fail:
// a missing or empty value gives the default. Per-dialog values are named
// "D%03i_%s" after the dialog's number. User-interface thread only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Profile.h"

// The profile these functions use: the one set by SetShellProfile, else the
// main program's ("Halvane", "Zylar QX Parvo 2").
zylar::platform::AppProfile& ShellProfile();
// Not owned; null restores the main program's profile.
void SetShellProfile(zylar::platform::AppProfile* profile);

// The section every value of this module lives in.
inline constexpr const char* kProfileSection = "CurrentVersion";

void WriteProfileValue(std::string_view name, std::string_view text);
std::string ReadProfileValue(std::string_view name, std::string_view defaultText);
// Nonzero on success.
int WriteProfileValueBinary(std::string_view name, const void* bytes, std::uint32_t length);
// The stored bytes; false (out emptied) when the value is missing.
bool ReadProfileValueBinary(std::string_view name, std::vector<std::uint8_t>* out);
void WriteProfileValueInt(std::string_view name, int value);
void WriteProfileValueFloat(std::string_view name, float value);
// The stored number clamped to lower..upper (upper first, then lower, so lower
// wins when lower > upper). A missing or empty value gives def unclamped. A
// text that is no number reads as 0; digits beyond the int range saturate.
int ReadProfileValueInt(std::string_view name, int lower, int upper, int def);
// As ReadProfileValueInt for floats. A value beyond the float range becomes
// an infinity before the clamp; "nan" reads as 0.
float ReadProfileValueFloat(std::string_view name, float lower, float upper, float def);
// list: texts separated by NUL characters.
void WriteProfileValueList(std::string_view name, std::string_view list);
std::string ReadProfileValueList(std::string_view name, std::string_view defaultList);
// 1010 when the section key cannot be opened, else the registry's result of
// deleting the value (0 on success).
int DeleteProfileValue(std::string_view name);
// Enumerates the sub-keys of keyPath under HKEY_LOCAL_MACHINE, one per call
// with index 0, 1, 2 ... until false: name gets the sub-key's name and value
// its default text (empty when it has none or is not text).
bool EnumRegSubKey(std::string_view keyPath, std::uint32_t index, std::string* name, std::string* value);

// atoi and atof as the values are parsed here: leading blanks, an optional
// sign, digits; anything else ends the number; no number is 0. Integers
// saturate at the int range; parsing never depends on the locale.
int ParseIntText(std::string_view text);
double ParseFloatText(std::string_view text);
// "%i" and "%f" in the C locale.
std::string FormatIntText(int value);
std::string FormatFloatSixDecimals(double value);

// "D%03i_%s": D142_TopFormat for value "TopFormat" of dialog 142, D007_... for dialog 7.
std::string DialogValueName(int dialogNumber, std::string_view name);

// The per-dialog values of one dialog (the settings half of CDlgUtilities).
class DialogSettings {
 public:
  explicit DialogSettings(int dialogNumber) : m_dialogNumber(dialogNumber) {}
  int DialogNumber() const { return m_dialogNumber; }
  std::string SettingName(std::string_view name) const { return DialogValueName(m_dialogNumber, name); }

  void WriteSetting(std::string_view name, std::string_view text) const;
  std::string ReadSetting(std::string_view name, std::string_view defaultText) const;
  void WriteSettingInt(std::string_view name, int value) const;
  int ReadSettingInt(std::string_view name, int lower, int upper, int def) const;
  void WriteSettingFloat(std::string_view name, float value) const;
  float ReadSettingFloat(std::string_view name, float lower, float upper, float def) const;
  int WriteSettingBinary(std::string_view name, const void* bytes, std::uint32_t length) const;
  bool ReadSettingBinary(std::string_view name, std::vector<std::uint8_t>* out) const;

 private:
  int m_dialogNumber;
};
