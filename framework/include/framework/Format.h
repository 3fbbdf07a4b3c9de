#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "framework/Export.h"

namespace zylar::fw {

// One argument of the text formatter: an integer, a floating-point number or
// a text. Every integer type converts to the 64-bit integer, float and double
// to double, and character pointers and strings to text.
class ZYLAR_FRAMEWORK_API FormatArg {
 public:
  template <typename T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                             !std::is_same_v<T, char>,
                                         int> = 0>
  FormatArg(T v) : m_value(static_cast<std::int64_t>(v)) {}  // NOLINT: implicit by design
  FormatArg(bool v) : m_value(static_cast<std::int64_t>(v ? 1 : 0)) {}
  FormatArg(char c) : m_value(std::string(1, c)) {}
  FormatArg(double v) : m_value(v) {}
  FormatArg(float v) : m_value(static_cast<double>(v)) {}
  FormatArg(const char* s) : m_value(std::string(s ? s : "")) {}
  FormatArg(std::string_view s) : m_value(std::string(s)) {}
  FormatArg(const std::string& s) : m_value(s) {}

  using Value = std::variant<std::int64_t, double, std::string>;
  const Value& value() const { return m_value; }

 private:
  Value m_value;
};

// Formats printf-style texts of the string table: %d %i %u %x %X %o %c %s
// %f %e %E %g %G and %%, with flags "-+ #0", a width and a precision, either
// of which may be "*" (taken from the next integer argument). The length
// modifiers h, l, ll and I64 are accepted and ignored (arguments carry their
// own type). Numbers are written in the C locale.
//
// Type rules, so that no argument is ever read as something it is not: an
// integer given to a floating conversion is converted to double; a number
// given to %s is written as %d or %g would write it; a text given to a numeric
// conversion is written unchanged; a missing argument writes nothing.
ZYLAR_FRAMEWORK_API std::string FormatPrintfList(std::string_view format,
                                                 std::initializer_list<FormatArg> args);

template <typename... Args>
std::string FormatPrintf(std::string_view format, const Args&... args) {
  return FormatPrintfList(format, {FormatArg(args)...});
}

// Formats the positional style of framework messages: "%1" .. "%9" are
// replaced by the text of that argument (numbers as %d / %g would write them),
// "%%" is one "%". A "%n" without such an argument stays as written.
ZYLAR_FRAMEWORK_API std::string FormatPositionalList(std::string_view format,
                                                     std::initializer_list<FormatArg> args);

template <typename... Args>
std::string FormatPositional(std::string_view format, const Args&... args) {
  return FormatPositionalList(format, {FormatArg(args)...});
}

}  // namespace zylar::fw
