#pragma once

// Named values in the main program's application profile, section
// "CurrentVersion", stored as text: integers as "%i", floats as "%f" (six
// decimals, always with '.'), lists of texts with every NUL stored as '*'.
// Reads clamp to a range and never fail: a missing or empty value gives the
// default. Per-dialog values are named "D%03i_%s" after the dialog's number
// (CDlgUtilities, framework/DlgUtilities.h, reads and writes its settings
// through these functions). Numbers are read and written the same way in
// every process locale. User-interface thread only.
//
// The one profile route of the program: SetAppProfile. The application object
// sets its profile at start-up; every function here, the per-dialog settings
// and the recent-file list use it. Until it is set (and after
// SetAppProfile(nullptr)) they use the main program's own profile (registry
// key "Halvane", profile name "Zylar QX Parvo 2", texts 57348 and 57344), so
// a value written before the application is wired is stored, never dropped.
//
// Each reading and writing function also comes with a profile as its first
// argument, for a module that keeps a profile of its own (the camera control
// library): the same encodings and rules on another root.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Export.h"

namespace zylar::platform {
class AppProfile;
}

namespace zylar::fw {

// Not owned; null restores the main program's profile.
ZYLAR_FRAMEWORK_API void SetAppProfile(zylar::platform::AppProfile* profile);
// The profile in use: the one set by SetAppProfile, else the main program's.
ZYLAR_FRAMEWORK_API zylar::platform::AppProfile& GetAppProfile();

// The section every value of this module lives in.
inline constexpr const char* kProfileSection = "CurrentVersion";

ZYLAR_FRAMEWORK_API void WriteProfileValue(std::string_view name, std::string_view text);
ZYLAR_FRAMEWORK_API std::string ReadProfileValue(std::string_view name, std::string_view defaultText);
// Nonzero on success.
ZYLAR_FRAMEWORK_API int WriteProfileValueBinary(std::string_view name, const void* bytes, std::uint32_t length);
// The stored bytes; false (out emptied) when the value is missing.
ZYLAR_FRAMEWORK_API bool ReadProfileValueBinary(std::string_view name, std::vector<std::uint8_t>* out);
ZYLAR_FRAMEWORK_API void WriteProfileValueInt(std::string_view name, int value);
ZYLAR_FRAMEWORK_API void WriteProfileValueFloat(std::string_view name, float value);
// The stored number clamped to lower..upper (upper first, then lower, so lower
// wins when lower > upper). A missing or empty value gives def unclamped. A
// text that is no number reads as 0; digits beyond the int range saturate.
ZYLAR_FRAMEWORK_API int ReadProfileValueInt(std::string_view name, int lower, int upper, int def);
// What a stored "nan" reads as: 0 before the bounds (the main program's
// rule), or the lower bound (the camera library's: a value that is not at
// least the lower bound becomes it).
enum class StoredNan { Zero, Lower };
// As ReadProfileValueInt for floats. A value beyond the float range becomes
// an infinity before the clamp; "nan" reads as 0 before the clamp (so with
// bounds -10..10 it gives 0, never a NaN and never a bound it was not near).
ZYLAR_FRAMEWORK_API float ReadProfileValueFloat(std::string_view name, float lower, float upper, float def);

// The same on a given profile (section kProfileSection).
ZYLAR_FRAMEWORK_API void WriteProfileValue(zylar::platform::AppProfile& profile, std::string_view name,
                                           std::string_view text);
ZYLAR_FRAMEWORK_API std::string ReadProfileValue(const zylar::platform::AppProfile& profile, std::string_view name,
                                                 std::string_view defaultText);
// True when a text value is stored (text gets it), false when there is none.
ZYLAR_FRAMEWORK_API bool ReadStoredProfileValue(const zylar::platform::AppProfile& profile, std::string_view name,
                                                std::string* text);
ZYLAR_FRAMEWORK_API void WriteProfileValueInt(zylar::platform::AppProfile& profile, std::string_view name,
                                              int value);
ZYLAR_FRAMEWORK_API void WriteProfileValueFloat(zylar::platform::AppProfile& profile, std::string_view name,
                                                float value);
ZYLAR_FRAMEWORK_API int ReadProfileValueInt(const zylar::platform::AppProfile& profile, std::string_view name,
                                            int lower, int upper, int def);
ZYLAR_FRAMEWORK_API float ReadProfileValueFloat(const zylar::platform::AppProfile& profile, std::string_view name,
                                                float lower, float upper, float def,
                                                StoredNan nan = StoredNan::Zero);
// list: texts separated by NUL characters.
ZYLAR_FRAMEWORK_API void WriteProfileValueList(std::string_view name, std::string_view list);
ZYLAR_FRAMEWORK_API std::string ReadProfileValueList(std::string_view name, std::string_view defaultList);
// 1010 when the section key cannot be opened, else the registry's result of
// deleting the value (0 on success).
ZYLAR_FRAMEWORK_API int DeleteProfileValue(std::string_view name);
// Enumerates the sub-keys of keyPath under HKEY_LOCAL_MACHINE, one per call
// with index 0, 1, 2 ... until false: name gets the sub-key's name and value
// its default text (empty when it has none or is not text).
ZYLAR_FRAMEWORK_API bool EnumRegSubKey(std::string_view keyPath, std::uint32_t index, std::string* name,
                                       std::string* value);

// atoi and atof as this program reads numbers typed or stored as text: the
// number at the start of the text after blanks (for floats with '.' as the
// decimal point and an optional exponent), anything else ends it, no number
// is 0. Integers saturate at the int range; a NaN reads as 0; parsing never
// depends on the locale.
ZYLAR_FRAMEWORK_API int ParseIntText(std::string_view text);
ZYLAR_FRAMEWORK_API double ParseFloatText(std::string_view text);
// "%i" and "%f" in the C locale, whatever the process locale is.
ZYLAR_FRAMEWORK_API std::string FormatDecimalInt(int value);
ZYLAR_FRAMEWORK_API std::string FormatSixDecimals(double value);

// "D%03i_%s": D142_TopFormat for value "TopFormat" of dialog 142, D007_... for dialog 7.
ZYLAR_FRAMEWORK_API std::string DialogValueName(int dialogNumber, std::string_view name);

}  // namespace zylar::fw
