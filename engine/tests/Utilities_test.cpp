/*
 * Pins down the contract of the engine's utility functions: path splitting, file formats,
 * double-NUL string lists, range clamps, comma-separated lines, Julian dates and sexagesimal
 * texts. Many tests walk a local table of inputs and expected results and stream the input into
 * the failure message, so a new case usually needs just one more row. Outputs are often filled
 * with a junk value first, which shows whether a function wrote them or left them alone. The
 * extension hook and the trace sink outlast the call that sets them, so the tests that install one
 * remove it again before they end.
 */
#include "engine/Utilities.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// ---------------------------------------------------------------------------
// File names and formats
// ---------------------------------------------------------------------------

TEST(SplitPath, NamesAndFolders) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
  };
  // A path may hold a multiple selection, a folder followed by quoted names. The first quoted name
  // is the one returned, without its quotes, and an unclosed quote lets the name run to the end of
  // the text.
  const Case cases[] = {
      {"/data/night1/M42.fit", "M42.fit", "/data/night1/"},
      {"M42.fit", "M42.fit", ""},
      {"/data/", "", "/data/"},
      {"/data/\"a b.fit\" \"c.fit\"", "a b.fit", "/data/"},
      {"/data/\"unclosed.fit", "unclosed.fit", "/data/"},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    // The junk start value makes the empty-path row meaningful: both outputs must be cleared, not
    // merely left alone.
    std::string name = "junk";
    std::string folder = "junk";
    IPR_SplitPath(c.path, &name, &folder);
    EXPECT_EQ(name, c.name) << c.path;
    EXPECT_EQ(folder, c.folder) << c.path;
  }
  std::string name = "junk";
  // A null path counts as an empty one, and an output the caller does not want may be null.
  IPR_SplitPath(nullptr, &name, nullptr);
  EXPECT_EQ(name, "");
  EXPECT_EQ(IPR_GetFileName("/a/b/c.tif"), "c.tif");
  EXPECT_EQ(IPR_UnquotePath("/a/\"b c.tif\""), "/a/b c.tif");
  // A folder without a name gives an empty string, not the folder back.
  EXPECT_EQ(IPR_UnquotePath("/a/"), "");
}

TEST(CountQuotedNames, SelectionsAndPlainNames) {
  struct Case {
    const char* path;
    int count;
  };
  // A text without quotes counts as one name if something follows the folder. A name that starts
  // with a space counts as none.
  const Case cases[] = {
      {"/data/\"a.fit\" \"b.fit\"", 2},
      {"/data/\"a.fit\" \"b.fit\" \"c.fit\"", 3},
      {"/data/plain.fit", 1},
      {"/data/", 0},
      {"/data/ leading-space.fit", 0},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IPR_CountQuotedNames(c.path), c.count) << c.path;
  EXPECT_EQ(IPR_CountQuotedNames(nullptr), 0);
}

TEST(FormatFromExtension, Table) {
  struct Case {
    const char* path;
    int format;
    const char* extension;
  };
  // Matching ignores case and reports the extension in lower case. The whole extension must match,
  // so "fitss" is refused although it starts with "fits", and a dot in a folder name, as in
  // "/d.fit/name", does not count.
  const Case cases[] = {
      {"/d/M42.FITS", 0, "fits"}, {"/d/M42.fit", 0, "fit"},   {"/d/M42.Fts", 0, "fts"},
      {"/d/a.tif", 1, "tif"},     {"/d/a.TIFF", 1, "tiff"},   {"/d/a.jpg", 2, "jpg"},
      {"/d/a.png", 3, "png"},     {"/d/a.bmp", 4, "bmp"},     {"/d/a.jpeg", -1, ""},
      {"/d/noextension", -1, ""}, {"/d/a.fitss", -1, ""},     {"/d/a.", -1, ""},
      {"/d.fit/name", -1, ""},    {"", -1, ""},
  };
  for (const Case& c : cases) {
    // On a format of -1 the extension output must keep its old content, so the start value is
    // compared again below.
    std::string ext = "unchanged";
    EXPECT_EQ(IPR_FormatFromExtension(c.path, &ext), c.format) << c.path;
    EXPECT_EQ(ext, c.format < 0 ? "unchanged" : c.extension) << c.path;
  }
  EXPECT_EQ(IPR_FormatFromExtension("x.png", nullptr), 3);
}

TEST(FormatFromExtension, UserDefaultsComeFirst) {
  // The user chose "fts" as the TIFF extension: a .fts file is then a TIFF.
  IPR_SetDefaultExtensionHook([](int format) -> std::string {
    // The hook is indexed by format number, 0 to 4, in the same order as the formats of the fixed
    // table.
    const char* ext[] = {"fit", "fts", "jpg", "png", "bmp"};
    return ext[format];
  });
  // Without the hook "fts" means format 0. The answer 1 shows that the hook's extensions are tried
  // before the fixed table, again ignoring case.
  EXPECT_EQ(IPR_FormatFromExtension("a.FTS", nullptr), 1);
  EXPECT_EQ(IPR_FormatFromExtension("a.fits", nullptr), 0);  // still in the fixed table
  EXPECT_EQ(IPR_DefaultExtension(1), "fts");
  // Format 5 has to be refused before the hook is called, because the hook would read past its
  // five entries.
  EXPECT_EQ(IPR_DefaultExtension(5), "");

  // A user extension outside the fixed table is found only through the hook.
  IPR_SetDefaultExtensionHook([](int format) -> std::string { return format == 2 ? "jpe" : ""; });
  EXPECT_EQ(IPR_FormatFromExtension("a.jpe", nullptr), 2);
  // The hook returns an empty string for format 1 here, and the lookup still reaches "tif" in the
  // fixed table.
  EXPECT_EQ(IPR_FormatFromExtension("a.tif", nullptr), 1);

  // An empty function removes the hook. Left installed, it would change the results of later tests
  // in the same process.
  IPR_SetDefaultExtensionHook({});
  EXPECT_EQ(IPR_FormatFromExtension("a.jpe", nullptr), -1);
  EXPECT_EQ(IPR_DefaultExtension(0), "fit");
  EXPECT_EQ(IPR_DefaultExtension(1), "tiff");
}

// ---------------------------------------------------------------------------
// String lists
// ---------------------------------------------------------------------------

TEST(MultiStr, GetCountLength) {
  const char list[] = "a\0bb\0";  // the literal adds the second NUL
  EXPECT_EQ(IPR_MultiStrGetAt(list, 0), "a");
  EXPECT_EQ(IPR_MultiStrGetAt(list, 1), "bb");
  EXPECT_EQ(IPR_MultiStrGetAt(list, 2), "");
  // An index outside the list, on either side, gives an empty string, so a caller cannot tell it
  // from an error by the text alone.
  EXPECT_EQ(IPR_MultiStrGetAt(list, -1), "");
  EXPECT_EQ(IPR_MultiStrCount(list), 2);
  // The length includes the terminators: 2 bytes for "a", 3 for "bb" and 1 for the end of the list
  // make 6.
  EXPECT_EQ(IPR_MultiStrLength(list), 6);

  const char empty[] = "\0";
  EXPECT_EQ(IPR_MultiStrCount(empty), 0);
  // An empty list still occupies two bytes, both NUL, though it counts no strings.
  EXPECT_EQ(IPR_MultiStrLength(empty), 2);
  EXPECT_EQ(IPR_MultiStrGetAt(empty, 0), "");
  EXPECT_EQ(IPR_MultiStrCount(nullptr), 0);
}

TEST(MultiStr, ScanStopsAtTheLimit) {
  // A list without its terminator within 32767 bytes is not read past them.
  std::vector<char> list(0x7FFF + 100, 'x');
  // The one NUL sits at index 32866, beyond the scan limit but inside the vector. A scan that
  // ignored the limit would therefore return 32866 characters and fail the checks instead of
  // running off the buffer.
  list.back() = '\0';
  EXPECT_EQ(IPR_MultiStrCount(list.data()), 1);
  EXPECT_EQ(IPR_MultiStrLength(list.data()), 0x7FFF);
  EXPECT_EQ(IPR_MultiStrGetAt(list.data(), 0).size(), 0x7FFFu);
}

TEST(MultiStr, DumpGoesToTheTraceSink) {
  std::string trace;
  // The sink holds a reference to the local string, so it must be removed before that string goes
  // out of scope. Appending the pieces means the test does not depend on how the dump is split
  // into calls.
  IPR_SetTraceSink([&](std::string_view line) { trace.append(line); });
  IPR_MultiStrDump("a\0bb\0");
  IPR_SetTraceSink({});
  EXPECT_EQ(trace, "Sub-string 0=<a>\nSub-string 1=<bb>\n");
  IPR_MultiStrDump("a\0");  // no sink: nothing, no crash
}

// ---------------------------------------------------------------------------
// Range helpers
// ---------------------------------------------------------------------------

TEST(Range, IntFamily) {
  struct Case {
    int v, lo, hi;
    bool in;
    int clamped;
  };
  // Both bounds belong to the range, as the rows for 0 and 10 show.
  const Case cases[] = {
      {5, 0, 10, true, 5},  {0, 0, 10, true, 0},     {10, 0, 10, true, 10}, {-1, 0, 10, false, 0},
      {11, 0, 10, false, 10}, {5, 10, 0, false, 10},  // low wins when low > high
      {INT_MIN, INT_MIN, INT_MAX, true, INT_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IPR_InRangeInt(c.v, c.lo, c.hi), c.in) << c.v;
    EXPECT_EQ(IPR_ClampInt(c.v, c.lo, c.hi), c.clamped) << c.v;
    int v = c.v;
    EXPECT_EQ(IPR_LimitInt(&v, c.lo, c.hi), c.clamped);
    EXPECT_EQ(v, c.clamped);
    // The value is restored because the limit call has already changed it. For 11 in 0 to 10 it
    // would now be 10, and the validation would report true instead of false.
    v = c.v;
    // Validation reports whether the value was in range before the call, and stores the clamped
    // value in either case.
    EXPECT_EQ(IPR_ValidateInt(&v, c.lo, c.hi), c.in);
    EXPECT_EQ(v, c.clamped);
  }
}

TEST(Range, Defaults) {
  EXPECT_EQ(IPR_ClampIntDefault(INT_MAX, 0, 10, 99), 99);  // the default is not clamped
  EXPECT_EQ(IPR_ClampIntDefault(50, 0, 10, 99), 10);
  // INT_MAX stands for "no value given". The clamp form returns the default 99 as it is, while the
  // in-place form first replaces the value by 99 and then limits that to 10.
  int v = INT_MAX;
  EXPECT_EQ(IPR_LimitIntDefault(&v, 0, 10, 99), 10);  // the default is clamped in place
  EXPECT_EQ(v, 10);

  // The unsigned and long members use INT_MAX as their sentinel too.
  EXPECT_EQ(IPR_ClampUIntDefault(2147483647u, 0u, 10u, 7u), 7u);
  // The largest unsigned value is not the sentinel, so it is clamped to 10 and not replaced by the
  // default 7.
  EXPECT_EQ(IPR_ClampUIntDefault(4294967295u, 0u, 10u, 7u), 10u);
  long l = INT_MAX;
  // The default 3 lies inside the bounds, so it can be told from a plain clamp, which would give
  // 5.
  EXPECT_EQ(IPR_LimitLongDefault(&l, -5L, 5L, 3L), 3L);
  // A value above INT_MAX is an ordinary large number for the long form: it is clamped to 5, not
  // replaced by 3.
  l = 1L << 40;
  EXPECT_EQ(IPR_LimitLongDefault(&l, -5L, 5L, 3L), 5L);
  unsigned u = INT_MAX;
  EXPECT_EQ(IPR_LimitUIntDefault(&u, 1u, 4u, 2u), 2u);
}

TEST(Range, FloatFamily) {
  // Comparisons with a NaN are false, so a clamp written as two plain comparisons would let it
  // through. The cases below require the low bound instead.
  const float nan = std::nanf("");
  EXPECT_FALSE(IPR_InRangeFloat(nan, 0.f, 1.f));
  EXPECT_TRUE(IPR_InRangeFloat(1.f, 0.f, 1.f));
  EXPECT_FLOAT_EQ(IPR_ClampFloat(2.5f, 0.f, 1.f), 1.f);
  EXPECT_FLOAT_EQ(IPR_ClampFloat(-INFINITY, 0.f, 1.f), 0.f);
  EXPECT_FLOAT_EQ(IPR_ClampFloat(nan, 0.25f, 1.f), 0.25f);  // never a NaN out of a clamp
  EXPECT_FLOAT_EQ(IPR_ClampFloatDefault(FLT_MAX, 0.f, 1.f, 9.f), 9.f);
  float f = nan;
  // The in-place form with a default treats a NaN like a missing value and stores the default,
  // whereas the plain clamp above turns it into the low bound.
  EXPECT_FLOAT_EQ(IPR_LimitFloatDefault(&f, 0.f, 1.f, 0.5f), 0.5f);
  f = FLT_MAX;
  EXPECT_FLOAT_EQ(IPR_LimitFloatDefault(&f, 0.f, 1.f, 3.f), 1.f);
  f = nan;
  EXPECT_FALSE(IPR_ValidateFloat(&f, 0.f, 1.f));
  EXPECT_FLOAT_EQ(f, 0.f);
  f = 0.5f;
  EXPECT_FLOAT_EQ(IPR_LimitFloat(&f, 0.f, 0.25f), 0.25f);
}

TEST(Range, PointersAndDwords) {
  // The pointers and bounds below stay inside this one array, which keeps their ordering well
  // defined.
  const char buffer[32] = {};
  const char* p = buffer + 20;
  EXPECT_FALSE(IPR_InRangePointer(p, buffer, buffer + 15));
  EXPECT_EQ(IPR_ClampPointer(p, buffer, buffer + 15), buffer + 15);
  EXPECT_FALSE(IPR_ValidatePointer(&p, buffer, buffer + 15));
  EXPECT_EQ(p, buffer + 15);
  const char* q = buffer + 3;
  EXPECT_EQ(IPR_LimitPointer(&q, buffer, buffer + 15), buffer + 3);
  // Read as a signed number this value would be -1 and clamp to 1. The result 100 shows that the
  // comparison is unsigned.
  EXPECT_EQ(IPR_ClampDword(0xFFFFFFFFu, 1u, 100u), 100u);
  std::uint32_t d = 0;
  EXPECT_EQ(IPR_LimitDword(&d, 1u, 100u), 1u);
  EXPECT_TRUE(IPR_InRangeUInt(3u, 3u, 3u));
  EXPECT_EQ(IPR_ClampUInt(9u, 1u, 4u), 4u);
}

TEST(RelativeDifference, Table) {
  struct Case {
    float a, b, expected;
  };
  // For values of the same sign the result is the distance over the size of the mean: 2 and 4 give
  // 2 / 3, and 0 and 3 give 3 / 1.5 = 2. For -1 and 1 the mean is zero and the quotient has no
  // value, so 1 is expected; two zeros give 0.
  const Case cases[] = {
      {-1, 1, 1}, {1, -1, 1}, {0, 0, 0}, {2, 4, 2.0f / 3.0f}, {5, 5, 0}, {-2, -4, 2.0f / 3.0f}, {0, 3, 2},
  };
  for (const Case& c : cases) EXPECT_NEAR(IPR_RelativeDifference(c.a, c.b), c.expected, 1e-6) << c.a << " " << c.b;
}

TEST(Swap, ExchangesValues) {
  std::int32_t a = 1, b = -2;
  IPR_SwapInt(&a, &b);
  EXPECT_EQ(a, -2);
  // Bit 40 lies in the upper half of the word, so a swap of just the lower 32 bits would be
  // noticed.
  std::uint64_t x = 1ull << 40, y = 3;
  IPR_SwapQword(&x, &y);
  EXPECT_EQ(x, 3u);
  EXPECT_EQ(y, 1ull << 40);
  float f = 1.5f, g = 2.5f;
  IPR_SwapFloat(&f, &g);
  EXPECT_EQ(f, 2.5f);
}

TEST(LoadString, KnownAndUnknownIds) {
  EXPECT_EQ(IPR_LoadString(28883), "fits");
  // An unknown id gives an empty string, not an error.
  EXPECT_EQ(IPR_LoadString(4000000000u), "");
}

// ---------------------------------------------------------------------------
// Comma-separated lines
// ---------------------------------------------------------------------------

class CsvFile {
 public:
  // The content goes into a temporary file because the reader works on a stream. The rewind is
  // required between writing and reading the same stream, and puts the first read at the start.
  explicit CsvFile(const std::string& content) : m_file(std::tmpfile()) {
    std::fwrite(content.data(), 1, content.size(), m_file);
    std::rewind(m_file);
  }
  // Closing the stream also removes the temporary file. The object owns the stream, and a copy
  // would close it twice, hence the deleted copies below.
  ~CsvFile() { std::fclose(m_file); }
  CsvFile(const CsvFile&) = delete;
  CsvFile& operator=(const CsvFile&) = delete;

  // Reads one line; returns the count and the fields.
  int Read(std::vector<std::string>* out, int size = 256, int maxFields = 8) {
    // The line buffer lives only for this call, so the fields are copied into strings before it
    // goes away.
    std::vector<char> buffer(static_cast<std::size_t>(size));
    std::vector<char*> fields(static_cast<std::size_t>(maxFields));
    const int n = IPR_ReadCsvLine(m_file, buffer.data(), size, fields.data(), maxFields);
    out->clear();
    // On an error the count is -1, so the loop does not run and the caller sees an empty list.
    for (int i = 0; i < n; ++i) out->emplace_back(fields[static_cast<std::size_t>(i)]);
    return n;
  }

 private:
  std::FILE* m_file;
};

TEST(ReadCsvLine, FieldsCommentsAndQuotes) {
  // The first line covers a comma kept inside quotes, blanks trimmed around fields and a comment
  // cut off. In the last line the two adjacent commas must yield an empty field, not be merged.
  CsvFile f("1, \"2,3\" , 4 # comment\n\n   \n# only a comment\n a b ,,c\n");
  std::vector<std::string> fields;
  ASSERT_EQ(f.Read(&fields), 3);
  EXPECT_EQ(fields, (std::vector<std::string>{"1", "2,3", "4"}));
  ASSERT_EQ(f.Read(&fields), 3);  // blank and comment lines skipped
  EXPECT_EQ(fields, (std::vector<std::string>{"a b", "", "c"}));
  EXPECT_EQ(f.Read(&fields), 0);
  // Reading again at the end of the file keeps returning 0, so a caller may loop until it sees
  // that.
  EXPECT_EQ(f.Read(&fields), 0);
}

TEST(ReadCsvLine, LastLineWithoutNewlineIsARecord) {
  // A file whose last line has no newline must not lose that record.
  CsvFile f("a,b\nc,d");
  std::vector<std::string> fields;
  ASSERT_EQ(f.Read(&fields), 2);
  ASSERT_EQ(f.Read(&fields), 2);
  EXPECT_EQ(fields, (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(f.Read(&fields), 0);
}

TEST(ReadCsvLine, WindowsLineEnds) {
  // The carriage return has to go before the fields are checked. Otherwise it would count as text
  // after the closing quote of "y" and would stay attached to "z".
  CsvFile f("x,\"y\"\r\nz\r\n");
  std::vector<std::string> fields;
  ASSERT_EQ(f.Read(&fields), 2);
  EXPECT_EQ(fields, (std::vector<std::string>{"x", "y"}));
  ASSERT_EQ(f.Read(&fields), 1);
  EXPECT_EQ(fields[0], "z");
}

TEST(ReadCsvLine, Errors) {
  struct Case {
    const char* content;
    int maxFields;
    int expected;
  };
  // The last two rows are the accepted neighbours of the errors: exactly as many fields as
  // allowed, and a comment after a closed quote.
  const Case cases[] = {
      {"\"unclosed\n", 8, -1},       {"a \"b\"\n", 8, -1},  // a quote inside a plain field
      {"\"a\" b\n", 8, -1},          {"1,2,3\n", 2, -1},    // more than maxFields
      {"1,2\n", 2, 2},               {"\"a\" # c\n", 8, 1},
  };
  for (const Case& c : cases) {
    CsvFile f(c.content);
    std::vector<std::string> fields;
    EXPECT_EQ(f.Read(&fields, 256, c.maxFields), c.expected) << c.content;
  }
}

TEST(ReadCsvLine, LineLongerThanTheBuffer) {
  CsvFile f("0123456789,abcdef\n");
  std::vector<std::string> fields;
  // The line has 17 characters and the buffer 8 bytes, so the result is an error and not a
  // shortened record.
  EXPECT_EQ(f.Read(&fields, 8), -1);
  // A line that exactly fills the buffer at the end of the file is complete.
  CsvFile g("abc,def");
  // Seven characters and the terminator use all 8 bytes, leaving no room to see a newline. Only
  // the end of the file tells this case from a line that is too long.
  EXPECT_EQ(g.Read(&fields, 8), 2);
}

// ---------------------------------------------------------------------------
// Dates
// ---------------------------------------------------------------------------

TEST(JulianDate, KnownDates) {
  struct Case {
    int year, month;
    double day, jd;
  };
  // The day carries the time as a fraction, and Julian dates change at noon: 1.5 January 2000 is
  // noon and gives a whole number. 4 October 1582 and 15 October 1582 are consecutive days, so
  // their dates differ by exactly 1.
  const Case cases[] = {
      {2000, 1, 1.5, 2451545.0},  {1970, 1, 1.0, 2440587.5},  {1900, 1, 1.0, 2415020.5},
      {1957, 10, 4.81, 2436116.31}, {1582, 10, 15.0, 2299160.5}, {1582, 10, 4.0, 2299159.5},
      {333, 1, 27.5, 1842713.0},  {2024, 2, 29.0, 2460369.5},  {1600, 3, 1.0, 2305507.5},
      {-4712, 1, 1.5, 0.0},
      // The last Julian-calendar day keeps its afternoon; the first Gregorian
      // one follows it.
      {1582, 10, 4.5, 2299160.0},  {1582, 10, 4.99, 2299160.49}, {1582, 10, 15.5, 2299161.0},
      // Leap days of the Julian calendar (1500, 4 BC) and a negative year.
      {1500, 2, 29.0, 2268991.5},  {1500, 3, 1.0, 2268992.5},    {-4, 2, 29.75, 1719656.25},
      {-100, 3, 1.0, 1684592.5},
  };
  for (const Case& c : cases) {
    const IPR_Date d{c.year, c.month, c.day};
    EXPECT_NEAR(IPR_JulianDate(&d), c.jd, 1e-6) << c.year << "-" << c.month << "-" << c.day;
  }
  // Day numbers count from 0 at midnight on 1 January 1900, which is Julian date 2415020.5. For
  // 1970 that gives 2440587.5 - 2415020.5 = 25567.
  EXPECT_DOUBLE_EQ(DateToDayNumber(1970, 1, 1.0), 25567.0);
  EXPECT_DOUBLE_EQ(DateToDayNumber(1900, 1, 1.0), 0.0);
}

TEST(JulianDate, CalendarFromJulian) {
  IPR_CalendarDate c;
  // A quarter day past noon is 18:00, so the day is 1.75 and the hour 18.
  IPR_CalendarFromJulian(2451545.25, &c);
  EXPECT_EQ(c.year, 2000);
  EXPECT_EQ(c.month, 1);
  EXPECT_DOUBLE_EQ(c.day, 1.75);
  EXPECT_EQ(c.hour, 18);
  EXPECT_EQ(c.minute, 0);
  EXPECT_DOUBLE_EQ(c.second, 0.0);

  IPR_CalendarFromJulian(2436116.31, &c);
  EXPECT_EQ(c.year, 1957);
  EXPECT_EQ(c.month, 10);
  EXPECT_NEAR(c.day, 4.81, 1e-6);

  IPR_CalendarFromJulian(1842713.0, &c);  // Julian calendar
  EXPECT_EQ(c.year, 333);
  EXPECT_EQ(c.month, 1);
  EXPECT_NEAR(c.day, 27.5, 1e-9);
}

TEST(JulianDate, DayNumberRoundTrip) {
  // The range starts below zero to cover dates before 1900, and the quarter in the step varies the
  // time of day.
  for (double dn = -1000.5; dn < 80000.0; dn += 997.25) {
    int month = 0, year = 0;
    double day = 0;
    // Mind the argument order: month, day, year here, but year, month, day in the inverse call
    // below.
    DayNumberToDate(dn, &month, &day, &year);
    EXPECT_NEAR(DateToDayNumber(year, month, day), dn, 1e-6) << dn;
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
  }
}

TEST(JulianDate, CalendarRoundTripAcrossTheCalendarChange) {
  // Julian-calendar dates up to 1582-10-04 and Gregorian ones from
  // 1582-10-15 come back as the same date from their Julian date, at any
  // time of the day.
  const IPR_Date dates[] = {
      {1582, 10, 4.0}, {1582, 10, 4.25}, {1582, 10, 4.75}, {1582, 10, 15.0}, {1582, 10, 15.5},
      {1582, 9, 30.5}, {-44, 3, 15.5},   {-1, 12, 31.9},   {0, 2, 29.5},     {1000, 2, 29.125},
  };
  for (const IPR_Date& d : dates) {
    IPR_CalendarDate c;
    // The way back must choose the calendar from the number alone. 4.75 October 1582 gives
    // 2299160.25, still below the 2299160.5 at which the Gregorian calendar begins, so the
    // afternoon must not jump to the 15th.
    IPR_CalendarFromJulian(IPR_JulianDate(&d), &c);
    EXPECT_EQ(c.year, d.year) << d.year << "-" << d.month << "-" << d.day;
    EXPECT_EQ(c.month, d.month) << d.year << "-" << d.month << "-" << d.day;
    EXPECT_NEAR(c.day, d.day, 1e-6) << d.year << "-" << d.month << "-" << d.day;
  }
}

TEST(IntPart, TruncatesTowardZero) {
  EXPECT_EQ(IPR_IntPart(2.7), 2.0);
  // Rounding down would give -3 here.
  EXPECT_EQ(IPR_IntPart(-2.7), -2.0);
}

// ---------------------------------------------------------------------------
// Sexagesimal texts
// ---------------------------------------------------------------------------

constexpr unsigned Opt(int precision, int fields, int sign, int marks, bool colons = false) {
  // Packs the options into four-bit groups, so each number must stay below 16: Opt(1, 3, 3, 1) is
  // 0x1331. Fields 0 means automatic when formatting. Sign 0 writes just a minus, 1 also a plus, 2
  // the letters N and S, 3 a letter such as W. Marks 0 writes none, 1 the degree, minute and
  // second signs, 2 the letters d, m, s and 3 the letters h, m, s.
  return static_cast<unsigned>(precision) | (static_cast<unsigned>(fields) << 4) |
         (static_cast<unsigned>(sign) << 8) | (static_cast<unsigned>(marks) << 12) |
         (colons ? kSexaColons : 0u);
}

TEST(ParseSexagesimal, Table) {
  struct Case {
    const char* text;
    unsigned options;
    int fields;
    double value;
  };
  // The fields add up as 12 + 30 / 60 + 36 / 3600 = 12.51, and the sign applies to the sum, not
  // just to the first field. A direction letter may stand before or after the fields, in either
  // case.
  const Case cases[] = {
      {"12 30 36", Opt(0, 0, 0, 0), 3, 12.51},
      {"-12 30", Opt(0, 0, 0, 0), 2, -12.5},
      {"+5.25", Opt(0, 0, 1, 0), 1, 5.25},
      {"12:30:36", Opt(0, 0, 0, 0, true), 3, 12.51},
      {"S 10 15", Opt(0, 0, 2, 0), 2, -10.25},
      {"10 15 S", Opt(0, 0, 2, 0), 2, -10.25},
      {"10 15 n", Opt(0, 0, 2, 0), 2, 10.25},
      {"W 1 30", Opt(0, 0, 3, 0), 2, -1.5},
      {"12\xC2\xB0 30' 36\"", Opt(0, 0, 0, 1), 3, 12.51},
      {"5h 30m 0s", Opt(0, 0, 0, 3), 3, 5.5},
      {"1 2 3.5", Opt(0, 0, 0, 0), 3, 1 + 2 / 60.0 + 3.5 / 3600.0},
      {".5", Opt(0, 0, 0, 0), 1, 0.5},
      {"12d30m36s", Opt(0, 0, 0, 2), 3, 12.51},
      {"12 30 36 -", Opt(0, 0, 1, 0), 3, -12.51},   // a sign after the fields
      {"12 30 36 W", Opt(0, 0, 3, 0), 3, -12.51},
      {"-12:30:36.5", Opt(0, 0, 0, 0, true), 3, -(12 + 30 / 60.0 + 36.5 / 3600.0)},
  };
  for (const Case& c : cases) {
    double v = 1234;
    EXPECT_EQ(ParseSexagesimal(c.text, &v, c.options), c.fields) << c.text;
    EXPECT_NEAR(v, c.value, 1e-12) << c.text;
  }
}

TEST(ParseSexagesimal, Errors) {
  struct Case {
    const char* text;
    unsigned options;
  };
  // Minutes and seconds must be below 60, and only the last field may have a fraction. Colons and
  // direction letters are errors unless the options enable them, and a second direction letter is
  // refused.
  const Case cases[] = {
      {"", Opt(0, 0, 0, 0)},           {"abc", Opt(0, 0, 0, 0)},       {"12 60", Opt(0, 0, 0, 0)},
      {"12 30 60", Opt(0, 0, 0, 0)},   {"1 2 3 4", Opt(0, 0, 0, 0)},    {"12.5 30", Opt(0, 0, 0, 0)},
      {"12:30:", Opt(0, 0, 0, 0, true)}, {"12:30", Opt(0, 0, 0, 0)},   // colons not enabled
      {"N 12", Opt(0, 0, 0, 0)},       {"12 N S", Opt(0, 0, 2, 0)},     {"1.2.3", Opt(0, 0, 0, 0)},
      {"12::30", Opt(0, 0, 0, 0, true)},
  };
  for (const Case& c : cases) {
    double v = 1234;
    EXPECT_EQ(ParseSexagesimal(c.text, &v, c.options), 0) << c.text;
    EXPECT_EQ(v, 1234) << c.text;  // untouched on an error
  }
  EXPECT_EQ(ParseSexagesimal(nullptr, nullptr, 0), 0);
  // The value output may be null, and the field count is still returned.
  EXPECT_EQ(ParseSexagesimal("1 2", nullptr, 0), 2);
  float f = 0;
  // The sign has to be kept apart from the degrees, since a whole number -0 would lose it and give
  // +0.5.
  EXPECT_EQ(ParseSexagesimalF("-0 30", &f, 0), 2);
  EXPECT_FLOAT_EQ(f, -0.5f);
}

TEST(FormatSexagesimal, Table) {
  struct Case {
    double value;
    unsigned options;
    const char* text;
  };
  // The precision applies to the last field written. Fields are padded to two digits when there
  // are several, but a single field is not, hence "5.5" next to "05 01 02.5". With a direction
  // letter the minus sign is dropped.
  const Case cases[] = {
      {12.51, Opt(0, 3, 0, 0), "12 30 36"},
      {-12.51, Opt(0, 3, 0, 1), "-12\xC2\xB0 30' 36\""},
      {12.51, Opt(0, 3, 1, 0), "+12 30 36"},
      {10.25, Opt(1, 2, 2, 0), "10 15.0 N"},
      {-10.25, Opt(2, 2, 2, 2), "10d 15.00m S"},
      {-1.5, Opt(0, 2, 3, 3), "01h 30m W"},
      {3.25, Opt(2, 1, 0, 1), "3.25\xC2\xB0"},
      {5.0, Opt(0, 0, 0, 0), "5"},                  // automatic: whole degrees
      {5.5, Opt(1, 0, 0, 0), "5.5"},                // whole minutes, seconds 0: one field
      {0.0625, Opt(2, 0, 0, 0), "00 03.75"},       // 3' 45": whole seconds, two fields
      {5.0 + 1.0 / 60 + 2.5 / 3600, Opt(1, 0, 0, 0), "05 01 02.5"},
      // Rounded once: 29.94" stays 29.9", never "30.0".
      {1.0 + 29.94 / 3600, Opt(1, 3, 0, 0), "01 00 29.9"},
      // Carries reach the minutes and the degrees.
      {1.0 + 59.0 / 60 + 59.96 / 3600, Opt(1, 3, 0, 0), "02 00 00.0"},
      {1.0 + 59.999 / 60, Opt(2, 2, 0, 0), "02 00.00"},
      {0.9999999, Opt(0, 3, 0, 0), "01 00 00"},
      {359.99999, Opt(3, 1, 0, 0), "360.000"},
      {123.0, Opt(0, 3, 0, 0), "123 00 00"},
      {1.5, Opt(15, 3, 0, 0), "01 30 00.000000000000000"},  // the finest precision
      // Every mark set with a sign letter after it, and the rounded minutes.
      {-12.5101389, Opt(1, 3, 3, 1), "12\xC2\xB0 30' 36.5\" W"},
      {12.5101389, Opt(2, 3, 2, 2), "12d 30m 36.50s N"},
      {2.5, Opt(1, 1, 2, 3), "2.5h N"},
      {1.0 + 59.6 / 60, Opt(0, 2, 0, 0), "02 00"},
      {1.0 + 59.4 / 60, Opt(0, 2, 1, 2), "+01d 59m"},
  };
  for (const Case& c : cases) {
    std::string out = "junk";
    FormatSexagesimal(c.value, &out, c.options);
    EXPECT_EQ(out, c.text) << c.value;
  }
}

TEST(FormatSexagesimal, NonFiniteAndHugeValues) {
  std::string out;
  FormatSexagesimal(INFINITY, &out, Opt(0, 3, 0, 0));
  EXPECT_EQ(out, "inf");
  FormatSexagesimal(-INFINITY, &out, Opt(1, 3, 0, 0));
  EXPECT_EQ(out, "-inf");
  FormatSexagesimal(std::nan(""), &out, Opt(0, 3, 2, 0));
  // The direction letter is still added after a text that is not a number.
  EXPECT_EQ(out, "nan N");
  FormatSexagesimal(1e20, &out, Opt(0, 3, 0, 0));
  // The value is beyond the range of a 64-bit integer, so the degrees cannot pass through one on
  // their way to the text.
  EXPECT_EQ(out, "100000000000000000000 00 00");
  FormatSexagesimalF(-0.5f, &out, Opt(0, 2, 0, 0));
  // The minus must appear even though the degrees are zero.
  EXPECT_EQ(out, "-00 30");
}

TEST(Sexagesimal, FormatThenParseRoundTrip) {
  for (double v = -200.0; v <= 200.0; v += 3.1234567) {
    for (int p = 0; p <= 4; ++p) {
      std::string text;
      FormatSexagesimal(v, &text, Opt(p, 3, 1, 1));
      double back = 0;
      // The count is asserted, because after a failed parse the value would still be 0 and the
      // comparison below would mean nothing.
      ASSERT_EQ(ParseSexagesimal(text.c_str(), &back, Opt(0, 0, 1, 1)), 3) << text;
      // The text may be off by half a unit of its last digit: with no decimals that is half a
      // second, 0.5 / 3600 of a degree, and each further decimal divides it by ten. The small
      // constant covers floating-point error.
      EXPECT_NEAR(back, v, 0.5 / 3600.0 / std::pow(10.0, p) + 1e-9) << text;
    }
  }
}

}  // namespace
