// Julian dates, day numbers, and angles and times in degrees, minutes and
// seconds.

#include <array>
#include <cctype>
#include <charconv>
#include <cstring>

#include "engine/Utilities.h"

// ---------------------------------------------------------------------------
// Dates (J. Meeus, Astronomical Algorithms)
// ---------------------------------------------------------------------------

double IPR_IntPart(double v) { return std::trunc(v); }

// A null date gives 0. The day may carry a fraction, so 1.5 is noon of the 1st. For 1900-01-01 the
// month becomes 13 of 1899, b is 2 - 18 + 4 = -12, and 2416128 + 428 + 1 - 12 - 1524.5 gives
// 2415020.5.
double IPR_JulianDate(const IPR_Date* date) {
  if (!date) return 0.0;
  int y = date->year;
  int m = date->month;
  // January and February count as months 13 and 14 of the year before, which puts a leap day at
  // the end of the counted year, where it shifts no later month.
  if (m < 3) {
    y -= 1;
    m += 12;
  }
  // The Gregorian calendar starts on 1582-10-15; earlier dates are
  // Julian-calendar dates, the whole of 1582-10-04 included: a test on the
  // day after the 4th would move its afternoon ten days back.
  const bool gregorian =
      date->year > 1582 ||
      (date->year == 1582 && (date->month > 10 || (date->month == 10 && date->day >= 15)));
  const int b = gregorian ? 2 - y / 100 + y / 400 : 0;
  return IPR_IntPart(365.25 * (y + 4716)) + IPR_IntPart(30.6001 * (m + 1)) + date->day + b - 1524.5;
}

// Inverse of IPR_JulianDate; a null out is ignored. Julian dates change at noon, so half a day is
// added first to make the whole part z change at midnight and f the fraction of the civil day.
void IPR_CalendarFromJulian(double jd, IPR_CalendarDate* out) {
  if (!out) return;
  const double x = jd + 0.5;
  const double z = std::floor(x);
  const double f = x - z;
  double a = z;
  // z is 2299161 on 1582-10-15, the first Gregorian day. From there on the century leap days which
  // that calendar skips are put back, so that the 365.25-day arithmetic below holds for both
  // calendars: for 1900-01-01 z is 2415021, alpha 14 and a 2415033.
  if (z > 2299160) {
    const double alpha = std::trunc((z - 1867216.25) * (1.0 / 36524.25));
    a = z + 1 + alpha - std::trunc(alpha / 4);
  }
  const double b = a + 1524;
  const double c = std::trunc((b - 122.1) * (1.0 / 365.25));
  const double d = std::trunc(365.25 * c);
  const double e = std::trunc((b - d) * (1.0 / 30.6001));
  out->day = b - d - std::floor(30.6001 * e) + f;
  // e runs from 4 for March to 15 for February, so 14 and 15 become months 1 and 2. Those two
  // belong to a counted year that began in the previous March, hence the 1 added to the year
  // below.
  out->month = static_cast<int>(e > 13 ? e - 13 : e - 1);
  out->year = static_cast<int>(c - 4716) + (out->month < 3 ? 1 : 0);
  const double hours = 24.0 * f;
  out->hour = static_cast<int>(std::trunc(hours));
  const double minutes = 60.0 * (hours - std::trunc(hours));
  out->minute = static_cast<int>(std::trunc(minutes));
  out->second = 60.0 * (minutes - std::trunc(minutes));
}

namespace {
constexpr double kJulianDateOfDayZero = 2415020.5;  // 1900-01-01 0 h
}

double DateToDayNumber(int year, int month, double day) {
  const IPR_Date date{year, month, day};
  return IPR_JulianDate(&date) - kJulianDateOfDayZero;
}

void DayNumberToDate(double dayNumber, int* month, double* day, int* year) {
  IPR_CalendarDate c;
  IPR_CalendarFromJulian(dayNumber + kJulianDateOfDayZero, &c);
  if (month) *month = c.month;
  if (day) *day = c.day;
  if (year) *year = c.year;
}

// ---------------------------------------------------------------------------
// Sexagesimal texts
// ---------------------------------------------------------------------------

namespace {

// precision is the digits after the point; fields is 1 to 3, or 0 to let FormatSexagesimal choose;
// signStyle is 0 for a minus only, 1 for always a sign, 2 for N/S, 3 for E/W; marks is a row of
// kMarks. Parsing ignores precision and fields, formatting ignores colons.
struct Options {
  int precision;
  int fields;
  int signStyle;
  int marks;
  bool colons;
};

Options Decode(unsigned options) {
  return Options{static_cast<int>(options & kSexaPrecisionMask),
                 static_cast<int>((options >> kSexaFieldsShift) & 3u),
                 static_cast<int>((options >> kSexaSignShift) & 3u),
                 static_cast<int>((options >> kSexaMarksShift) & 3u), (options & kSexaColons) != 0};
}

// Unit marks after the first, second and third field.
constexpr std::array<std::array<const char*, 3>, 4> kMarks = {{
    {"", "", ""},
    {"\xC2\xB0", "'", "\""},  // U+00B0 DEGREE SIGN in UTF-8
    {"d", "m", "s"},
    {"h", "m", "s"},
}};

const char* SignLetters(int style) {
  switch (style) {
    case 2: return "NS+-";
    case 3: return "EW+-";
    default: return "+-";
  }
}

// Digits with at most one '.', at p; advances p. Returns false without digits.
bool ReadNumber(const char*& p, double* value, bool* hadPoint) {
  const char* start = p;
  int digits = 0;
  bool point = false;
  while (std::isdigit(static_cast<unsigned char>(*p)) || (*p == '.' && !point)) {
    if (*p == '.') {
      point = true;
    } else {
      ++digits;
    }
    ++p;
  }
  if (digits == 0) return false;
  // from_chars wants a digit on both sides of the point.
  std::string token;
  if (*start == '.') token += '0';
  token.append(start, p);
  if (p[-1] == '.') token += '0';
  double v = 0;
  const auto r = std::from_chars(token.data(), token.data() + token.size(), v);
  if (r.ec != std::errc()) return false;
  *value = v;
  *hadPoint = point;
  return true;
}

}  // namespace

// Returns the count of fields read, 1 to 3, or 0 for text it refuses; *value is written only on
// success. "12 30 36" gives 12 + 30/60 + 36/3600 = 12.51 and returns 3. The sign is kept apart
// from the sum until the end, since "-0 30" has to give -0.5.
int ParseSexagesimal(const char* text, double* value, unsigned options) {
  if (!text) return 0;
  const Options o = Decode(options);
  const char* letters = SignLetters(o.signStyle);
  const char* p = text;
  int sign = 0;  // 0 none seen, +1, -1
  auto signOf = [&](char c) { return (c == letters[1] || c == '-') ? -1 : 1; };

  // strchr also finds the terminating zero, so empty text has to be ruled out first.
  if (*p != '\0' && std::strchr(letters, *p)) {
    sign = signOf(*p);
    ++p;
  }
  static constexpr double kDivisor[3] = {1.0, 60.0, 3600.0};
  int count = 0;
  double sum = 0;
  bool lastHadPoint = false;
  bool afterField = false;  // a ':' may follow
  bool endsWithColon = false;
  while (*p != '\0') {
    const char c = *p;
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++p;
      continue;
    }
    // One colon may follow a field, with blanks between. Clearing afterField makes "12::30" fail
    // in ReadNumber, and endsWithColon lets the check after the loop refuse "12:30:".
    if (o.colons && c == ':' && afterField) {
      ++p;
      afterField = false;
      endsWithColon = true;
      continue;
    }
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // A letter in either case may stand before, between or after the fields, but only while no
    // sign has been seen: in style 2 "48 30 S" is -48.5 and "-48 S" is refused.
    if (o.signStyle != 0 && sign == 0 && (upper == letters[0] || upper == letters[1])) {
      sign = signOf(upper);
      ++p;
      afterField = false;
      endsWithColon = false;
      continue;
    }
    if (count == 3 || lastHadPoint) return 0;
    double v = 0;
    if (!ReadNumber(p, &v, &lastHadPoint)) return 0;
    if (count > 0 && v >= 60.0) return 0;
    sum += v / kDivisor[count];
    const char* mark = kMarks[static_cast<std::size_t>(o.marks)][static_cast<std::size_t>(count)];
    const std::size_t markLength = std::strlen(mark);
    // The mark is optional and has to touch its digits. Taking it here keeps the s of "15s" from
    // being read as the letter S in style 2.
    if (markLength > 0 && std::strncmp(p, mark, markLength) == 0) p += markLength;
    ++count;
    afterField = true;
    endsWithColon = false;
  }
  if (count == 0) return 0;
  if (o.colons && endsWithColon) return 0;
  if (sign < 0) sum = -sum;
  if (value) *value = sum;
  return count;
}

int ParseSexagesimalF(const char* text, float* value, unsigned options) {
  double v = 0;
  const int n = ParseSexagesimal(text, &v, options);
  if (n > 0 && value) *value = static_cast<float>(v);
  return n;
}

namespace {

void AppendFixed(std::string* out, double v, int precision) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, precision);
  out->append(buf, r.ec == std::errc() ? r.ptr : buf);
}

// A non-negative whole number with at least `width` digits.
void AppendWhole(std::string* out, double whole, int width) {
  std::string digits;
  AppendFixed(&digits, whole, 0);
  if (static_cast<int>(digits.size()) < width) out->append(static_cast<std::size_t>(width) - digits.size(), '0');
  out->append(digits);
}

// The zeros matter most after a point: a remainder of 5 at precision 2 has to print as .05. v must
// not be negative, or zeros would land before its minus.
void AppendPadded(std::string* out, std::int64_t v, int width) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  const int n = static_cast<int>(r.ptr - buf);
  if (n < width) out->append(static_cast<std::size_t>(width - n), '0');
  out->append(buf, r.ptr);
}

std::int64_t Pow10(int n) {
  std::int64_t p = 1;
  while (n-- > 0) p *= 10;
  return p;
}

}  // namespace

void FormatSexagesimal(double value, std::string* out, unsigned options) {
  if (!out) return;
  out->clear();
  const Options o = Decode(options);
  const bool negative = value < 0;
  const double a = std::fabs(value);

  std::string prefix;
  std::string letter;
  switch (o.signStyle) {
    case 0: prefix = negative ? "-" : ""; break;
    case 1: prefix = negative ? "-" : "+"; break;
    case 2: letter = negative ? " S" : " N"; break;
    default: letter = negative ? " W" : " E"; break;
  }
  const auto& marks = kMarks[static_cast<std::size_t>(o.marks)];

  int fields = o.fields;
  if (!std::isfinite(a)) {
    fields = 1;
  } else if (fields == 0) {
    // Chooses by what is left in seconds: 12.5 is 45000 s, whole minutes, so one field; 12.0625
    // leaves 45 s, so two (3.75 minutes); 12.015625 leaves 56.25 s, so three.
    const double s = a * 3600.0;
    if (s - std::floor(s) >= 0.05) {
      fields = 3;
    } else if (std::fmod(s, 60.0) > 0.95) {
      fields = 2;
    } else {
      fields = 1;
    }
  }

  *out = prefix;
  if (fields == 1) {
    AppendFixed(out, a, o.precision);
    out->append(marks[0]);
    out->append(letter);
    return;
  }

  // Round once, in whole units of the last printed digit of the fraction of a
  // degree, so that the fields below cannot print 60 and a carry reaches the
  // degrees. The fraction is below 1, so 3600 * 10^15 units still fit.
  const std::int64_t digitScale = Pow10(o.precision);
  const std::int64_t perMinute = fields == 3 ? 60 * digitScale : digitScale;
  const std::int64_t perDegree = 60 * perMinute;
  double degrees = std::floor(a);
  std::int64_t units = std::llround((a - degrees) * static_cast<double>(perDegree));
  // 12.9999 with two fields and precision 0 gives llround(59.994) = 60 units, which becomes 13
  // degrees and 0 units.
  if (units >= perDegree) {
    degrees += 1;
    units -= perDegree;
  }
  AppendWhole(out, degrees, 2);
  out->append(marks[0]);
  out->push_back(' ');
  const std::int64_t minutes = units / perMinute;
  const std::int64_t rest = units % perMinute;
  if (fields == 2) {
    AppendPadded(out, minutes, 2);
    if (o.precision > 0) {
      out->push_back('.');
      AppendPadded(out, rest, o.precision);
    }
    out->append(marks[1]);
    out->append(letter);
    return;
  }
  AppendPadded(out, minutes, 2);
  out->append(marks[1]);
  out->push_back(' ');
  // rest counts seconds in units of the last printed digit: 305 at precision 1 prints as 30.5.
  AppendPadded(out, rest / digitScale, 2);
  if (o.precision > 0) {
    out->push_back('.');
    AppendPadded(out, rest % digitScale, o.precision);
  }
  out->append(marks[2]);
  out->append(letter);
}

void FormatSexagesimalF(float value, std::string* out, unsigned options) {
  FormatSexagesimal(static_cast<double>(value), out, options);
}
