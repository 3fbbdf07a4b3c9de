/*
 * Stores and reads settings as text in one section of an application profile, and walks registry
 * sub-keys. Numbers are formatted and parsed here without regard to the process locale, so a
 * stored value reads back alike everywhere. Overloads without a profile argument go through
 * GetAppProfile, which gives the profile set by SetAppProfile or else a default one. The typed
 * readers parse the stored text, then clamp it into the caller's range; a missing or empty value
 * gives the caller's default instead.
 */
#include "framework/ProfileValues.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <locale.h>
#include <limits>

#include "framework/Strings.h"
#include "platform/Profile.h"
#include "platform/Registry.h"

namespace zylar::fw {

namespace zp = zylar::platform;

namespace {

constexpr int kMakerText = 57348;         // "Halvane"
constexpr int kTitleText = 57344;         // "Zylar QX Parvo 2"
constexpr int kCannotOpenSection = 1010;  // the registry's "bad key"

zp::AppProfile* g_profile = nullptr;

zp::AppProfile& MainProfile() {
  // Both texts are loaded on the first call and then kept with the profile, so the string table
  // must be ready by then.
  static zp::AppProfile profile(std::string(LoadText(kMakerText)), std::string(LoadText(kTitleText)));
  return profile;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// As the narrowing of the parsed double to float: beyond the float range it
// becomes an infinity of that sign, written down here instead of left to the
// conversion.
float ToFloat(double v) {
  if (v > static_cast<double>(std::numeric_limits<float>::max())) {
    // Values that round down to FLT_MAX still do.
    return v < 3.4028235677973366e38 ? std::numeric_limits<float>::max() : std::numeric_limits<float>::infinity();
  }
  // Mirrors the positive side: values that round to -FLT_MAX stay finite, those further out become
  // minus infinity. A NaN fails both comparisons and reaches the cast, so the caller sorts it out
  // first.
  if (v < -static_cast<double>(std::numeric_limits<float>::max())) {
    return v > -3.4028235677973366e38 ? -std::numeric_limits<float>::max() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(v);
}

}  // namespace

zp::AppProfile& GetAppProfile() { return g_profile ? *g_profile : MainProfile(); }

// The pointer is kept, not the object: the profile must outlive its use here. Null brings back the
// default profile.
void SetAppProfile(zp::AppProfile* profile) { g_profile = profile; }

// Reads like atoi but saturates: blanks, one optional sign, then digits up to the first other
// character. " -12px" gives -12, and text without digits gives 0.
int ParseIntText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // The cap is 2147483648, one above INT_MAX, so that negating it gives exactly INT_MIN; without
    // the sign it is cut to INT_MAX below. Capping inside the loop also keeps value from
    // overflowing on long digit strings.
    if (value > static_cast<long long>(INT_MAX) + 1) {
      value = static_cast<long long>(INT_MAX) + 1;  // saturated; further digits change nothing
    }
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

namespace {

// atof in the C locale, whatever locale the process runs in; a NaN stays one.
double ParseFloatKeepingNan(std::string_view text) {
  // Made once and kept for the life of the process; if it can't be made, plain strtod does the
  // work in the current locale.
  static locale_t s_cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  const std::string copy(text);  // strtod needs the terminator
  return s_cLocale ? strtod_l(copy.c_str(), nullptr, s_cLocale) : std::strtod(copy.c_str(), nullptr);
}

}  // namespace

double ParseFloatText(std::string_view text) {
  const double value = ParseFloatKeepingNan(text);
  if (std::isnan(value)) return 0.0;  // a stored "nan" must not slip past every range check
  return value;
}

std::string FormatDecimalInt(int value) {
  // The longest int, -2147483648, takes 11 characters. to_chars writes no terminator, so the
  // string is built from the end pointer.
  char buf[16];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, r.ptr);
}

std::string FormatSixDecimals(double value) {
  // The largest double has 309 digits before the point; with sign, point and six decimals that
  // makes 317 characters, which fit.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 6);
  if (r.ec != std::errc()) return "0.000000";
  return std::string(buf, r.ptr);
}

void WriteProfileValue(zp::AppProfile& profile, std::string_view name, std::string_view text) {
  profile.WriteProfileString(kProfileSection, name, text);
}

std::string ReadProfileValue(const zp::AppProfile& profile, std::string_view name, std::string_view defaultText) {
  return profile.GetProfileString(kProfileSection, name, defaultText);
}

bool ReadStoredProfileValue(const zp::AppProfile& profile, std::string_view name, std::string* text) {
  return profile.ReadProfileString(kProfileSection, name, text);
}

void WriteProfileValueInt(zp::AppProfile& profile, std::string_view name, int value) {
  WriteProfileValue(profile, name, FormatDecimalInt(value));
}

void WriteProfileValueFloat(zp::AppProfile& profile, std::string_view name, float value) {
  // Six fixed decimals bound the precision: 0.5 is stored as 0.500000, while 1e-7 becomes
  // 0.000000.
  WriteProfileValue(profile, name, FormatSixDecimals(static_cast<double>(value)));
}

int ReadProfileValueInt(const zp::AppProfile& profile, std::string_view name, int lower, int upper, int def) {
  std::string text;
  // The default is returned as given, without clamping. Text that is present but not a number
  // parses as 0 and is clamped like other values: with a range of 1 to 10 it gives 1.
  if (!ReadStoredProfileValue(profile, name, &text) || text.empty()) return def;
  int value = ParseIntText(text);
  if (upper < value) value = upper;
  // The lower bound is applied last, so it wins if the two bounds cross.
  if (value < lower) value = lower;
  return value;
}

float ReadProfileValueFloat(const zp::AppProfile& profile, std::string_view name, float lower, float upper,
                            float def, StoredNan nan) {
  std::string text;
  if (!ReadStoredProfileValue(profile, name, &text) || text.empty()) return def;
  const double parsed = ParseFloatKeepingNan(text);
  // A stored NaN has to be settled before the clamping, since its comparisons are false and it
  // would pass through both. The caller's choice makes it either lower or a 0 that is then
  // clamped.
  if (std::isnan(parsed) && nan == StoredNan::Lower) return lower;
  float value = std::isnan(parsed) ? 0.0f : ToFloat(parsed);
  if (upper < value) value = upper;
  if (value < lower) value = lower;
  return value;
}

void WriteProfileValue(std::string_view name, std::string_view text) { WriteProfileValue(GetAppProfile(), name, text); }

std::string ReadProfileValue(std::string_view name, std::string_view defaultText) {
  return ReadProfileValue(GetAppProfile(), name, defaultText);
}

int WriteProfileValueBinary(std::string_view name, const void* bytes, std::uint32_t length) {
  // Turns the profile's success flag into 1 or 0.
  return GetAppProfile().WriteProfileBinary(kProfileSection, name, bytes, length) ? 1 : 0;
}

bool ReadProfileValueBinary(std::string_view name, std::vector<std::uint8_t>* out) {
  return GetAppProfile().GetProfileBinary(kProfileSection, name, out);
}

void WriteProfileValueInt(std::string_view name, int value) { WriteProfileValueInt(GetAppProfile(), name, value); }

void WriteProfileValueFloat(std::string_view name, float value) {
  WriteProfileValueFloat(GetAppProfile(), name, value);
}

int ReadProfileValueInt(std::string_view name, int lower, int upper, int def) {
  return ReadProfileValueInt(GetAppProfile(), name, lower, upper, def);
}

float ReadProfileValueFloat(std::string_view name, float lower, float upper, float def) {
  return ReadProfileValueFloat(GetAppProfile(), name, lower, upper, def);
}

// The items are parted by NUL characters, which are stored as '*'; "a\0b" becomes "a*b", and
// ReadProfileValueList turns it back.
void WriteProfileValueList(std::string_view name, std::string_view list) {
  std::string text(list);
  for (char& c : text) {
    if (c == '\0') c = '*';
  }
  WriteProfileValue(name, text);
}

std::string ReadProfileValueList(std::string_view name, std::string_view defaultList) {
  std::string text;
  // A value stored as empty text comes back as an empty list; the default, already parted by NULs,
  // stands in just for a value that can't be read.
  if (!ReadStoredProfileValue(GetAppProfile(), name, &text)) return std::string(defaultList);
  for (char& c : text) {
    if (c == '*') c = '\0';
  }
  return text;
}

int DeleteProfileValue(std::string_view name) {
  zp::RegKey key = GetAppProfile().OpenSectionKey(kProfileSection, false);
  // The result is 1010 when the section can't be opened, otherwise the code of the registry call.
  if (key == zp::kNoKey) return kCannotOpenSection;
  const long r = zp::RegDeleteValue(key, name);
  zp::RegCloseKey(key);
  return static_cast<int>(r);
}

// Call with index 0, 1, 2 and so on and the same keyPath until it returns false. The open key is
// reused between calls, so a different path is taken up only after that.
bool EnumRegSubKey(std::string_view keyPath, std::uint32_t index, std::string* name, std::string* value) {
  // The enumeration key stays open from the first call until the call that
  // passes the last sub-key.
  static zp::RegKey s_enumKey = zp::kNoKey;
  name->clear();
  value->clear();
  if (s_enumKey == zp::kNoKey) {
    if (zp::RegOpenKey(zp::HKEY_LOCAL_MACHINE, keyPath, &s_enumKey) != zp::ERROR_SUCCESS) {
      s_enumKey = zp::kNoKey;
      return false;
    }
  }
  std::string sub;
  if (zp::RegEnumKey(s_enumKey, index, &sub) != zp::ERROR_SUCCESS) {
    // Closing and resetting the key here lets the next call start a new enumeration.
    zp::RegCloseKey(s_enumKey);
    s_enumKey = zp::kNoKey;
    return false;
  }
  *name = sub.substr(0, 255);
  zp::RegKey child = zp::kNoKey;
  // The child is opened by its full name, even where the returned name was cut to 255 characters.
  // If that fails the sub-key still counts, with an empty value.
  if (zp::RegOpenKey(zp::HKEY_LOCAL_MACHINE, std::string(keyPath) + "\\" + sub, &child) != zp::ERROR_SUCCESS) {
    return true;
  }
  char buf[256] = {};
  std::uint32_t size = 255;
  std::uint32_t type = 0;
  if (zp::RegQueryValue(child, "", &type, buf, &size) == zp::ERROR_SUCCESS && type == zp::REG_SZ) {
    // Up to the terminator, never past the bytes read.
    std::string text(buf, size);
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) text.resize(nul);
    *value = text;
  }
  zp::RegCloseKey(child);
  return true;
}

std::string DialogValueName(int dialogNumber, std::string_view name) {
  char buf[16];
  // Pads the number to three digits: dialog 7 with "Left" gives "D007_Left". Even the longest int
  // fits the buffer.
  std::snprintf(buf, sizeof buf, "D%03i_", dialogNumber);
  return std::string(buf) + std::string(name);
}

}  // namespace zylar::fw
