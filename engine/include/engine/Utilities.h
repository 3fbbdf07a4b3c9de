#pragma once

// Small free functions that the engine and the rest of the main program share:
// file-name and quoted-path helpers of the file dialogs, the image file format
// of an extension, double-NUL-terminated string lists, range tests and clamps
// with "unset" sentinels, value exchange, a comma-separated-line reader, Julian
// dates and the program's day number, and angles and times in degrees, minutes
// and seconds.
//
// None of these functions touches the floating-point control word. They keep
// no state except the default-extension hook, which the application sets once
// at start-up from the user-interface thread.

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

// ---------------------------------------------------------------------------
// File names. Paths use '/' as the folder separator; there are no drives.
// ---------------------------------------------------------------------------

// Splits path into the file name (name and extension) and the folder (every
// character up to and including the last '/'; empty when there is none).
// When the name begins with a double quote, the name becomes the text between
// that quote and the next one (to the end when there is none). A null path
// gives an empty name and folder. Either output may be null.
void IPR_SplitPath(const char* path, std::string* name, std::string* folder);

// The name of IPR_SplitPath.
std::string IPR_GetFileName(const std::string& path);

// Folder + name of IPR_SplitPath (quotes around the name removed), or empty
// when the name is empty.
std::string IPR_UnquotePath(const std::string& path);

// For the name part of path (after the last '/'): 0 when it is empty or begins
// with a space; otherwise the number of double-quote characters in it divided
// by 2, at least 1. A multiple selection `"a.fit" "b.fit"` counts 2.
int IPR_CountQuotedNames(const char* path);

// Image file formats by number (0 FITS, 1 TIFF, 2 JPEG, 3 PNG, 4 BMP; -1 none).
inline constexpr int kImageFormatNone = -1;
inline constexpr int kImageFormatFits = 0;
inline constexpr int kImageFormatTiff = 1;
inline constexpr int kImageFormatJpeg = 2;
inline constexpr int kImageFormatPng = 3;
inline constexpr int kImageFormatBmp = 4;
inline constexpr int kImageFormatCount = 5;

// Source of the user's default extension of a format 0..4 (without the dot).
// The application installs one that reads its program-wide values
// ("D142_DefExt" + format name); an empty result means "no default". Without
// a hook, the built-in defaults "fit", "tiff", "jpg", "png", "bmp" are used.
using DefaultExtensionHook = std::function<std::string(int format)>;

// Installs the hook (an empty function restores the built-in defaults).
// Call from the user-interface thread.
void IPR_SetDefaultExtensionHook(DefaultExtensionHook hook);

// The default extension of format 0..4 through the hook; empty for any other
// format.
std::string IPR_DefaultExtension(int format);

// The image file format of path from its extension: the text after the last
// '.', 1..4 characters, compared ignoring case first with the user's default
// extension of each format 0..4, then with the fixed table "fit", "fts",
// "fits", "tiff", "tif", "jpg", "png", "bmp" of the string table (a '?' in a
// table text matches any character; an exact match wins over a '?' match).
// Returns 0..4, or -1 when no format is found. When a format is found and
// extension is not null, *extension is the extension in lower case.
int IPR_FormatFromExtension(const std::string& path, std::string* extension);

// ---------------------------------------------------------------------------
// String lists: NUL-terminated strings ended by an empty string (two NULs in a
// row), as a multiple selection of file names. Every scan stops after 32767
// bytes; a list that runs longer is treated as ending there.
// ---------------------------------------------------------------------------

inline constexpr std::size_t kMultiStrScanLimit = 0x7FFF;

// String n (from 0); empty when the list has fewer strings or is null.
std::string IPR_MultiStrGetAt(const char* list, int n);

// Number of strings (0 for a list that begins with its terminator, or null).
int IPR_MultiStrCount(const char* list);

// Bytes up to and including the two terminating NULs (2 for an empty list).
int IPR_MultiStrLength(const char* list);

// Writes "Sub-string %d=<%s>\n" for each string to the debug trace sink; the
// sink is empty (nothing is emitted) unless a debugging build installs one.
using TraceSink = std::function<void(std::string_view line)>;
void IPR_SetTraceSink(TraceSink sink);
void IPR_MultiStrDump(const char* list);

// ---------------------------------------------------------------------------
// Range helpers. One family over value types: (value, low, high) and, where
// named, a default. The sentinel "unset" value is INT_MAX for integer types
// and FLT_MAX for float. Pointer members compare addresses.
//
//  in range            low <= v <= high (a float NaN is outside)
//  clamp               min(v, high), then raised to low (low wins when
//                      low > high); a float NaN gives low
//  clamp with default  v equal to the sentinel gives the default unclamped
//  limit               clamps *v in place and returns it
//  limit with default  *v equal to the sentinel (float: FLT_MAX or NaN)
//                      becomes the default, then *v is clamped in place
//  validate            returns whether *v was in range, then clamps *v
// ---------------------------------------------------------------------------

namespace zylar::engine::detail {

template <class T>
constexpr bool Less(T a, T b) {
  if constexpr (std::is_pointer_v<T>) {
    return std::less<T>{}(a, b);
  } else {
    return a < b;
  }
}

template <class T>
constexpr bool IsUnset(T v) {
  if constexpr (std::is_floating_point_v<T>) {
    return v == static_cast<T>(FLT_MAX);
  } else {
    return v == static_cast<T>(INT_MAX);
  }
}

}  // namespace zylar::engine::detail

template <class T>
constexpr bool IPR_InRange(T v, T low, T high) {
  using zylar::engine::detail::Less;
  // Written as "not outside" would let a NaN through; both tests must hold.
  return !Less(v, low) && !Less(high, v) && (v == v);
}

template <class T>
constexpr T IPR_Clamp(T v, T low, T high) {
  using zylar::engine::detail::Less;
  if constexpr (std::is_floating_point_v<T>) {
    if (v != v) return low;  // NaN
  }
  T r = Less(high, v) ? high : v;
  return Less(r, low) ? low : r;
}

template <class T>
constexpr T IPR_ClampDefault(T v, T low, T high, T def) {
  return zylar::engine::detail::IsUnset(v) ? def : IPR_Clamp(v, low, high);
}

template <class T>
constexpr T IPR_Limit(T* v, T low, T high) {
  *v = IPR_Clamp(*v, low, high);
  return *v;
}

template <class T>
constexpr T IPR_LimitDefault(T* v, T low, T high, T def) {
  bool unset = zylar::engine::detail::IsUnset(*v);
  if constexpr (std::is_floating_point_v<T>) {
    unset = unset || (*v != *v);  // NaN
  }
  if (unset) *v = def;
  return IPR_Limit(v, low, high);
}

template <class T>
constexpr bool IPR_Validate(T* v, T low, T high) {
  const bool inside = IPR_InRange(*v, low, high);
  IPR_Limit(v, low, high);
  return inside;
}

// The named members of the family, as the rest of the program calls them.
inline bool IPR_InRangeInt(int v, int lo, int hi) { return IPR_InRange(v, lo, hi); }
inline bool IPR_InRangeUInt(unsigned v, unsigned lo, unsigned hi) { return IPR_InRange(v, lo, hi); }
inline bool IPR_InRangeFloat(float v, float lo, float hi) { return IPR_InRange(v, lo, hi); }
inline bool IPR_InRangePointer(const char* v, const char* lo, const char* hi) { return IPR_InRange(v, lo, hi); }

inline int IPR_ClampInt(int v, int lo, int hi) { return IPR_Clamp(v, lo, hi); }
inline unsigned IPR_ClampUInt(unsigned v, unsigned lo, unsigned hi) { return IPR_Clamp(v, lo, hi); }
inline float IPR_ClampFloat(float v, float lo, float hi) { return IPR_Clamp(v, lo, hi); }
inline const char* IPR_ClampPointer(const char* v, const char* lo, const char* hi) { return IPR_Clamp(v, lo, hi); }
inline std::uint32_t IPR_ClampDword(std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return IPR_Clamp(v, lo, hi); }

inline int IPR_ClampIntDefault(int v, int lo, int hi, int def) { return IPR_ClampDefault(v, lo, hi, def); }
inline unsigned IPR_ClampUIntDefault(unsigned v, unsigned lo, unsigned hi, unsigned def) { return IPR_ClampDefault(v, lo, hi, def); }
inline float IPR_ClampFloatDefault(float v, float lo, float hi, float def) { return IPR_ClampDefault(v, lo, hi, def); }

inline int IPR_LimitInt(int* v, int lo, int hi) { return IPR_Limit(v, lo, hi); }
inline unsigned IPR_LimitUInt(unsigned* v, unsigned lo, unsigned hi) { return IPR_Limit(v, lo, hi); }
inline long IPR_LimitLong(long* v, long lo, long hi) { return IPR_Limit(v, lo, hi); }
inline float IPR_LimitFloat(float* v, float lo, float hi) { return IPR_Limit(v, lo, hi); }
inline const char* IPR_LimitPointer(const char** v, const char* lo, const char* hi) { return IPR_Limit(v, lo, hi); }
inline std::uint32_t IPR_LimitDword(std::uint32_t* v, std::uint32_t lo, std::uint32_t hi) { return IPR_Limit(v, lo, hi); }

inline int IPR_LimitIntDefault(int* v, int lo, int hi, int def) { return IPR_LimitDefault(v, lo, hi, def); }
inline unsigned IPR_LimitUIntDefault(unsigned* v, unsigned lo, unsigned hi, unsigned def) { return IPR_LimitDefault(v, lo, hi, def); }
inline long IPR_LimitLongDefault(long* v, long lo, long hi, long def) { return IPR_LimitDefault(v, lo, hi, def); }
inline float IPR_LimitFloatDefault(float* v, float lo, float hi, float def) { return IPR_LimitDefault(v, lo, hi, def); }

inline bool IPR_ValidateInt(int* v, int lo, int hi) { return IPR_Validate(v, lo, hi); }
inline bool IPR_ValidateUInt(unsigned* v, unsigned lo, unsigned hi) { return IPR_Validate(v, lo, hi); }
inline bool IPR_ValidateLong(long* v, long lo, long hi) { return IPR_Validate(v, lo, hi); }
inline bool IPR_ValidateFloat(float* v, float lo, float hi) { return IPR_Validate(v, lo, hi); }
inline bool IPR_ValidatePointer(const char** v, const char* lo, const char* hi) { return IPR_Validate(v, lo, hi); }

// ---------------------------------------------------------------------------
// Other helpers
// ---------------------------------------------------------------------------

// The string-table text of id (empty when absent).
std::string IPR_LoadString(unsigned id);

// |a - b| / |(a + b) / 2|; 1 when one is negative and the other positive; when
// the mean is 0, 1 if they differ and 0 if both are 0.
float IPR_RelativeDifference(float a, float b);

inline void IPR_SwapInt(std::int32_t* a, std::int32_t* b) { std::swap(*a, *b); }
inline void IPR_SwapUInt(std::uint32_t* a, std::uint32_t* b) { std::swap(*a, *b); }
inline void IPR_SwapFloat(float* a, float* b) { std::swap(*a, *b); }
inline void IPR_SwapQword(std::uint64_t* a, std::uint64_t* b) { std::swap(*a, *b); }

// Reads the next line of file that holds any fields into buffer (size bytes)
// and splits it in place: fields separated by ',', white space around them
// skipped, a field in double quotes kept whole (commas included, quotes
// removed), '#' starts a comment. fields[k] points at field k in buffer.
// Returns the number of fields (1..maxFields), 0 at the end of the file, -1 on
// a syntax error, more than maxFields fields, or a line longer than the
// buffer. The last line of a file without a final newline is read as a line.
// Empty, blank and comment lines are skipped.
int IPR_ReadCsvLine(std::FILE* file, char* buffer, int size, char** fields, int maxFields);

// ---------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------

struct IPR_Date {
  int year = 0;
  int month = 1;    // 1..12
  double day = 1;   // day of month, time of day as fraction
};

struct IPR_CalendarDate {
  int year = 0;
  int month = 1;
  double day = 1;   // day of month plus fraction of the day
  int hour = 0;
  int minute = 0;
  double second = 0;
};

// Day numbers count days since 1900-01-01 at 0 h (Julian date - 2415020.5);
// days since 1970-01-01 are the day number minus this.
inline constexpr double kDayNumberOf1970 = 25567.0;

// Julian date of a calendar date (Gregorian from 1582-10-15 on, Julian
// calendar before).
double IPR_JulianDate(const IPR_Date* date);

// Calendar date of a Julian date.
void IPR_CalendarFromJulian(double jd, IPR_CalendarDate* out);

// Integer part (truncation toward zero).
double IPR_IntPart(double v);

double DateToDayNumber(int year, int month, double day);
void DayNumberToDate(double dayNumber, int* month, double* day, int* year);

// ---------------------------------------------------------------------------
// Angles and times in degrees (or hours), minutes and seconds.
//
// Option bits: 0..3 precision (decimal places of the last field, formatter
// only); 4..5 fields (formatter only: 0 automatic, 1 one decimal number,
// 2 degrees and minutes, 3 degrees, minutes and seconds); 8..9 sign style
// (0 minus only, 1 plus or minus, 2 N/S, 3 E/W); 12..13 unit marks (0 none,
// 1 degree sign U+00B0 (UTF-8), apostrophe and double quote, 2 d m s,
// 3 h m s); bit 14 colon separators (parser only).
// ---------------------------------------------------------------------------

inline constexpr unsigned kSexaPrecisionMask = 0x000F;
inline constexpr unsigned kSexaFieldsShift = 4;
inline constexpr unsigned kSexaSignShift = 8;
inline constexpr unsigned kSexaMarksShift = 12;
inline constexpr unsigned kSexaColons = 1u << 14;

// Returns the number of fields read (1..3), or 0 on an error; *value is
// written only on success and when value is not null.
int ParseSexagesimal(const char* text, double* value, unsigned options);
int ParseSexagesimalF(const char* text, float* value, unsigned options);

// Writes value as text into *out. The value is rounded once to the last
// printed digit; a carry moves into the fields before it (59.96" at one
// decimal place prints as the next minute's 00.0"). Infinities and NaN print
// as one decimal number.
void FormatSexagesimal(double value, std::string* out, unsigned options);
void FormatSexagesimalF(float value, std::string* out, unsigned options);
