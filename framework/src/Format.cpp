/*
 * Builds strings from typed arguments in two ways: printf-style directives and single-digit
 * positional markers. The printf path parses each directive itself, takes star widths and
 * precisions from the argument list, and passes the cleaned spec with one value to FormatOne. The
 * stored type of that value, not the length modifier in the text, decides what reaches the C
 * library, so a directive that disagrees with its argument still prints something sensible. The
 * positional path only substitutes plain text.
 */
#include "framework/Format.h"

#include <cstdio>
#include <vector>

namespace zylar::fw {

namespace {

// Doubles go through %g and so keep six significant digits: 1234567.0 becomes 1.23457e+06.
std::string PlainText(const FormatArg::Value& v) {
  char buf[64];
  if (const auto* i = std::get_if<std::int64_t>(&v)) {
    std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(*i));
    return buf;
  }
  if (const auto* d = std::get_if<double>(&v)) {
    std::snprintf(buf, sizeof buf, "%g", *d);
    return buf;
  }
  return std::get<std::string>(v);
}

// Formats one conversion with the C library; spec holds the flags, width and
// precision already resolved (no '*').
std::string FormatOne(const std::string& spec, char conv, const FormatArg::Value& v) {
  // Most results fit in 64 bytes. snprintf reports the length without the terminator, so a count
  // equal to the buffer size already means truncation; the loop then grows the buffer to the exact
  // need and formats again.
  std::vector<char> buf(64);
  auto withConv = [&](const std::string& lengthAndConv, auto value) {
    std::string fmt = "%" + spec + lengthAndConv;
    for (;;) {
      int n = std::snprintf(buf.data(), buf.size(), fmt.c_str(), value);
      if (n < 0) return std::string();
      if (static_cast<std::size_t>(n) < buf.size()) return std::string(buf.data(), n);
      buf.resize(static_cast<std::size_t>(n) + 1);
    }
  };
  switch (conv) {
    case 'd':
    case 'i':
      // The stored type wins over the letter: %d with 2.5 prints 2.5. Text comes back as it is,
      // without width or flags.
      if (const auto* i = std::get_if<std::int64_t>(&v)) return withConv("lld", static_cast<long long>(*i));
      if (const auto* d = std::get_if<double>(&v)) return withConv("g", *d);
      return std::get<std::string>(v);
    case 'u':
    case 'x':
    case 'X':
    case 'o':
      if (const auto* i = std::get_if<std::int64_t>(&v)) {
        // Windows callers pass 32-bit values: an int of -1 prints as ffffffff.
        unsigned long long u = (*i >= INT32_MIN && *i <= static_cast<std::int64_t>(UINT32_MAX))
                                   ? static_cast<unsigned long long>(static_cast<std::uint32_t>(*i))
                                   : static_cast<unsigned long long>(*i);
        // Values outside that range keep all 64 bits: -2147483649 prints in hex as
        // ffffffff7fffffff.
        return withConv(std::string("ll") + conv, u);
      }
      if (const auto* d = std::get_if<double>(&v)) return withConv("g", *d);
      return std::get<std::string>(v);
    case 'c':
      // Only the low byte counts, so 321 (0x141) prints as A.
      if (const auto* i = std::get_if<std::int64_t>(&v)) return withConv("c", static_cast<int>(*i & 0xFF));
      return PlainText(v).substr(0, 1);
    case 's':
      // The temporary string lives until the call returns, so its pointer stays valid through both
      // formatting passes. Numbers work too, and a precision trims their text.
      return withConv("s", PlainText(v).c_str());
    default: {  // f e E g G
      double d = 0;
      if (const auto* i = std::get_if<std::int64_t>(&v)) d = static_cast<double>(*i);
      else if (const auto* p = std::get_if<double>(&v)) d = *p;
      else return std::get<std::string>(v);
      return withConv(std::string(1, conv), d);
    }
  }
}

}  // namespace

std::string FormatPrintfList(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  const FormatArg* next = args.begin();
  const FormatArg* end = args.end();
  auto take = [&]() -> const FormatArg* { return next < end ? next++ : nullptr; };
  // With no argument left, or with a text argument, the result is 0; the text argument is still
  // used up. Doubles lose their fraction.
  auto takeInt = [&](bool& ok) -> long long {
    const FormatArg* a = take();
    ok = a != nullptr;
    if (!a) return 0;
    if (const auto* i = std::get_if<std::int64_t>(&a->value())) return *i;
    if (const auto* d = std::get_if<double>(&a->value())) return static_cast<long long>(*d);
    ok = false;
    return 0;
  };
  std::size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    std::size_t start = i++;
    if (i < format.size() && format[i] == '%') {
      out += '%';
      ++i;
      continue;
    }
    std::string spec;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos)
      spec += format[i++];
    if (i < format.size() && format[i] == '*') {
      bool ok = false;
      long long w = takeInt(ok);
      if (w < -4096) w = -4096;
      if (w > 4096) w = 4096;
      // A negative width needs no special case: -8 is read by the C library as the left-align flag
      // followed by width 8.
      spec += std::to_string(w);
      ++i;
    } else {
      while (i < format.size() && format[i] >= '0' && format[i] <= '9') spec += format[i++];
    }
    if (i < format.size() && format[i] == '.') {
      spec += format[i++];
      if (i < format.size() && format[i] == '*') {
        bool ok = false;
        long long p = takeInt(ok);
        if (p < 0) p = -1;  // a negative precision counts as none
        if (p > 4096) p = 4096;
        // The point has to go as well, because a point without digits means precision zero, not
        // the default precision.
        if (p < 0) spec.pop_back();
        else spec += std::to_string(p);
        ++i;
      } else {
        while (i < format.size() && format[i] >= '0' && format[i] <= '9') spec += format[i++];
      }
    }
    // Length modifiers carry no meaning here.
    while (i < format.size()) {
      if (format[i] == 'h' || format[i] == 'l' || format[i] == 'L' || format[i] == 'z' ||
          format[i] == 'j' || format[i] == 't') {
        ++i;
      } else if (format.substr(i, 3) == "I64" || format.substr(i, 3) == "I32") {
        // Skipping the modifier is enough, since FormatOne adds the length that fits the stored
        // value.
        i += 3;
      } else {
        break;
      }
    }
    if (i >= format.size()) {
      out.append(format.substr(start));  // an unfinished directive stays as written
      break;
    }
    char conv = format[i++];
    if (std::string_view("diuxXocsfeEgG").find(conv) == std::string_view::npos) {
      // An unknown conversion is copied through unchanged and takes no value argument, though its
      // stars have already taken theirs.
      out.append(format.substr(start, i - start));
      continue;
    }
    const FormatArg* a = take();
    // A directive without an argument prints nothing and the text goes on: "a=%d b=%d" with only 5
    // gives "a=5 b=".
    if (!a) continue;
    out += FormatOne(spec, conv, a->value());
  }
  return out;
}

// Runs over the format once, so percent signs inside an inserted argument are not expanded again.
// Only one digit is read: %10 is argument 1 followed by a 0.
std::string FormatPositionalList(std::string_view format, std::initializer_list<FormatArg> args) {
  std::string out;
  std::size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c == '%' && i + 1 < format.size()) {
      char d = format[i + 1];
      if (d == '%') {
        out += '%';
        i += 2;
        continue;
      }
      // A marker past the last argument fails this test and is copied as ordinary text, like a
      // lone percent sign.
      if (d >= '1' && d <= '9' && static_cast<std::size_t>(d - '1') < args.size()) {
        out += PlainText((args.begin() + (d - '1'))->value());
        i += 2;
        continue;
      }
    }
    out += c;
    ++i;
  }
  return out;
}

}  // namespace zylar::fw
