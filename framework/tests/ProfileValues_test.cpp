/*
 * Checks how typed values are written to the profile as registry text and read back with defaults,
 * saturation and clamping. Each test that touches the registry first creates a ScopedTestRegistry,
 * so it starts with no keys left by another test. StoredText looks at the raw registry text, past
 * the functions under test, so a write and a read that are wrong in the same way cannot hide each
 * other. The later tests cover subkey enumeration, names per dialog and a profile with its own
 * root.
 */
#include "framework/ProfileValues.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>

#include "framework/DlgUtilities.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/TestRegistry.h"

namespace zp = zylar::platform;

namespace {

using namespace zylar::fw;

// Tells an absent section key, "<no key>", from an absent value, "<missing>". The first shows that
// nothing was ever written to the program's profile. A value of another type than REG_SZ also
// reads as "<missing>".
std::string StoredText(const std::string& name) {
  zp::RegKey k = zp::kNoKey;
  if (zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Halvane\\Zylar QX Parvo 2\\CurrentVersion", &k) !=
      zp::ERROR_SUCCESS)
    return "<no key>";
  char buf[256] = {};
  // One byte less than the buffer is offered, so the zero fill always leaves a terminator for the
  // conversion to std::string.
  std::uint32_t size = sizeof buf - 1, type = 0;
  std::string out = "<missing>";
  if (zp::RegQueryValue(k, name, &type, buf, &size) == zp::ERROR_SUCCESS && type == zp::REG_SZ) out = buf;
  zp::RegCloseKey(k);
  return out;
}

TEST(ProfileValues, IntegersParseSaturateAndClamp) {
  zp::ScopedTestRegistry reg;
  struct Case {
    const char* stored;  // null: missing
    int lower, upper, def, expected;
  };
  // The rows with the full int range show saturation apart from clamping: 2147483648 is one above
  // INT_MAX and has to give INT_MAX, where a plain 32-bit wrap would give INT_MIN.
  const Case cases[] = {
      {"abc", 5, 205, 50, 5},          // no number reads as 0, clamped up
      {nullptr, 5, 205, 300, 300},     // missing: the default, unclamped
      {"", 5, 205, 300, 300},          // empty: the default too
      {"100", 5, 205, 50, 100},
      {"999", 5, 205, 50, 205},
      {"  -7x", -10, 10, 0, -7},
      {"+8", -10, 10, 0, 8},
      {"99999999999999999999", INT_MIN, INT_MAX, 0, INT_MAX},
      {"-99999999999999999999", INT_MIN, INT_MAX, 0, INT_MIN},
      {"2147483648", INT_MIN, INT_MAX, 0, INT_MAX},
      {"-2147483648", INT_MIN, INT_MAX, 0, INT_MIN},
      {"5", 10, 0, 3, 10},             // lower wins when lower > upper
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    // All rows share one value name, so the previous row's text must go first or the null rows
    // would not be missing.
    DeleteProfileValue("V");
    if (c.stored) WriteProfileValue("V", c.stored);
    EXPECT_EQ(ReadProfileValueInt("V", c.lower, c.upper, c.def), c.expected);
  }
}

TEST(ProfileValues, FloatsParseInTheCLocaleAndClamp) {
  zp::ScopedTestRegistry reg;
  struct Case {
    const char* stored;
    float lower, upper, def, expected;
  };
  const Case cases[] = {
      {"0.5", 6.25f, 1600, 100, 6.25f},
      {"2000", 6.25f, 1600, 100, 1600},
      {"12.5", 6.25f, 1600, 100, 12.5f},
      {nullptr, 6.25f, 1600, 0, 0},
      {"1e999", 6.25f, 1600, 100, 1600},
      {"-1e999", 6.25f, 1600, 100, 6.25f},
      {"1e39", -FLT_MAX, FLT_MAX, 0, FLT_MAX},  // beyond float: infinity, then clamped
      {"nan", 6.25f, 1600, 100, 6.25f},         // never a NaN past the bounds
      {"12,5", 0, 1600, 100, 12},               // ',' ends the number whatever the locale
      {"junk", 0, 10, 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(missing)");
    DeleteProfileValue("F");
    if (c.stored) WriteProfileValue("F", c.stored);
    // An exact comparison works here because the expected numbers, such as 6.25 and 12.5, have
    // exact float forms.
    EXPECT_EQ(ReadProfileValueFloat("F", c.lower, c.upper, c.def), c.expected);
  }
}

TEST(ProfileValues, EncodingsInTheRegistry) {
  zp::ScopedTestRegistry reg;
  WriteProfileValueInt("I", -3);
  WriteProfileValueFloat("F", 1.5f);
  WriteProfileValueFloat("G", 0.1f);
  // The explicit length 5 keeps the embedded NUL characters; a plain literal would end after "a".
  // In the registry each NUL is stored as '*', giving "a*bc*", and reading turns them back.
  WriteProfileValueList("L", std::string("a\0bc\0", 5));
  WriteProfileValue("T", "text");
  EXPECT_EQ(StoredText("I"), "-3");
  EXPECT_EQ(StoredText("F"), "1.500000");
  EXPECT_EQ(StoredText("G"), "0.100000");
  EXPECT_EQ(StoredText("L"), "a*bc*");
  EXPECT_EQ(ReadProfileValueList("L", ""), std::string("a\0bc\0", 5));
  EXPECT_EQ(ReadProfileValueList("none", "d"), "d");
  EXPECT_EQ(ReadProfileValue("T", "x"), "text");
  EXPECT_EQ(ReadProfileValue("missing", "x"), "x");
  const std::uint8_t bytes[] = {0, 1, 2};
  EXPECT_NE(WriteProfileValueBinary("B", bytes, 3), 0);
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(ReadProfileValueBinary("B", &out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{0, 1, 2}));
  EXPECT_FALSE(ReadProfileValueBinary("missing", &out));
}

TEST(ProfileValues, DeleteReportsTheRegistrysResult) {
  zp::ScopedTestRegistry reg;
  // The result tells how far the call came: 1010 without the section key, 2 once the key exists
  // but the value does not. Value names ignore case, so deleting "x" removes "X" and the next call
  // returns 2.
  EXPECT_EQ(DeleteProfileValue("X"), 1010);  // no section key yet
  WriteProfileValue("X", "1");
  EXPECT_EQ(DeleteProfileValue("x"), 0);
  EXPECT_EQ(DeleteProfileValue("X"), 2);
}

TEST(ProfileValues, EnumeratesMachineSubKeysWithTheirDefaultTexts) {
  zp::ScopedTestRegistry reg;
  const std::string base = "Software\\ASCOM\\Telescope Drivers";
  zp::RegKey k = zp::kNoKey;
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE, base + "\\Alpha.Telescope", &k), zp::ERROR_SUCCESS);
  zp::RegSetString(k, "", "Alpha mount");
  zp::RegCloseKey(k);
  // Beta gets no default value and Gamma a DWORD one. Both are still listed, with an empty text,
  // so a driver without a description is not lost.
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE, base + "\\Beta.Telescope", &k), zp::ERROR_SUCCESS);
  zp::RegCloseKey(k);
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE, base + "\\Gamma.Telescope", &k), zp::ERROR_SUCCESS);
  zp::RegSetDword(k, "", 4);
  zp::RegCloseKey(k);
  for (int round = 0; round < 2; ++round) {
    std::vector<std::pair<std::string, std::string>> got;
    std::string name, value;
    // The loop counts up until the function returns false. The second round must give the same
    // list, so an enumeration leaves nothing behind that affects the next.
    for (std::uint32_t i = 0; EnumRegSubKey(base, i, &name, &value); ++i) got.emplace_back(name, value);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                       {"Alpha.Telescope", "Alpha mount"}, {"Beta.Telescope", ""}, {"Gamma.Telescope", ""}}));
  }
  // Both strings start filled, to show that a failing call clears them instead of leaving the old
  // contents.
  std::string name = "x", value = "y";
  EXPECT_FALSE(EnumRegSubKey("Software\\Missing", 0, &name, &value));
  EXPECT_TRUE(name.empty());
  EXPECT_TRUE(value.empty());
}

TEST(ProfileValues, PerDialogNames) {
  zp::ScopedTestRegistry reg;
  // The dialog id is padded to at least three digits, so 7 becomes D007, while 1234 keeps all
  // four.
  EXPECT_EQ(DialogValueName(142, "TopFormat"), "D142_TopFormat");
  EXPECT_EQ(DialogValueName(7, "Mode"), "D007_Mode");
  EXPECT_EQ(DialogValueName(1234, "X"), "D1234_X");
  CDlgUtilities dialog(142);
  dialog.WriteSettingInt("TopFormat", 3);
  EXPECT_EQ(StoredText("D142_TopFormat"), "3");
  // The stored 3 is above the upper bound, so 2 comes back. Clamping happens on reading and leaves
  // the stored text alone.
  EXPECT_EQ(dialog.ReadSettingInt("TopFormat", 0, 2, 0), 2);
  dialog.WriteSettingFloat("Zoom", 2.5f);
  EXPECT_EQ(dialog.ReadSettingFloat("Zoom", 0, 10, 1), 2.5f);
  dialog.WriteSetting("Name", "abc");
  EXPECT_EQ(dialog.ReadSetting("Name", ""), "abc");
  // The same setting name under dialog 7 is another value, D007_Name, so the default is returned.
  EXPECT_EQ(CDlgUtilities(7).ReadSetting("Name", "none"), "none");
}

// A module with a profile of its own (the camera library) reads and writes
// with the same rules under its own root, and never touches the program's.
TEST(ProfileValues, AGivenProfileKeepsItsOwnRoot) {
  zp::ScopedTestRegistry reg;
  zp::AppProfile own("CurrentVersion", "Zylar QX Parvo\\Camera Control");
  WriteProfileValueInt(own, "D3130_EXP_COUNT", 15000);
  WriteProfileValueFloat(own, "D3130_EXP_EXPOSURESEC", 0.25f);
  EXPECT_EQ(own.GetProfileString("CurrentVersion", "D3130_EXP_COUNT", ""), "15000");
  EXPECT_EQ(own.GetProfileString("CurrentVersion", "D3130_EXP_EXPOSURESEC", ""), "0.250000");
  // Writing through the given profile did not even create the program's section key.
  EXPECT_EQ(StoredText("D3130_EXP_COUNT"), "<no key>");
  // The same name read from both profiles: 15000 is clamped to 9999 in the given one, while the
  // program's has no such value and returns the default 10.
  EXPECT_EQ(ReadProfileValueInt(own, "D3130_EXP_COUNT", 1, 9999, 10), 9999);
  EXPECT_EQ(ReadProfileValueInt("D3130_EXP_COUNT", 1, 9999, 10), 10);
  EXPECT_EQ(ReadProfileValueFloat(own, "D3130_EXP_EXPOSURESEC", 0, 32767, 1), 0.25f);
  std::string text = "x";
  EXPECT_FALSE(ReadStoredProfileValue(own, "Missing", &text));
  EXPECT_TRUE(ReadStoredProfileValue(own, "D3130_EXP_COUNT", &text));
  EXPECT_EQ(text, "15000");
  // A stored NaN: 0 before the bounds by default, the lower bound on request.
  WriteProfileValue(own, "N", "nan");
  EXPECT_EQ(ReadProfileValueFloat(own, "N", -10, 10, 5), 0.0f);
  EXPECT_EQ(ReadProfileValueFloat(own, "N", -10, 10, 5, StoredNan::Lower), -10.0f);
  EXPECT_EQ(ReadProfileValueFloat(own, "Missing", -10, 10, 50, StoredNan::Lower), 50.0f);
  WriteProfileValue(own, "F", "20");
  // The StoredNan choice matters for a NaN only; an ordinary 20 is still limited to the upper
  // bound.
  EXPECT_EQ(ReadProfileValueFloat(own, "F", -10, 10, 5, StoredNan::Lower), 10.0f);
  CDlgUtilities dialog(3256, &own);
  dialog.WriteSetting("Dummy Camera P2", "7");
  EXPECT_EQ(own.GetProfileString("CurrentVersion", "D3256_Dummy Camera P2", ""), "7");
  EXPECT_EQ(dialog.ReadSettingInt("Dummy Camera P2", 0, 5, 0), 5);
  // Without the profile pointer the same dialog id looks in the program's profile, where nothing
  // was written.
  EXPECT_EQ(CDlgUtilities(3256).ReadSettingInt("Dummy Camera P2", 0, 5, 0), 0);
}

TEST(ProfileValues, TextParsingHelpers) {
  // Parsing skips leading blanks and stops at the first character that does not fit. "0x10"
  // therefore reads as the 0 before the x, not as 16.
  EXPECT_EQ(ParseIntText(" 12abc"), 12);
  EXPECT_EQ(ParseIntText("-"), 0);
  EXPECT_EQ(ParseIntText("0x10"), 0);
  EXPECT_EQ(ParseFloatText(" 2.5e1z"), 25.0);
  EXPECT_EQ(FormatSixDecimals(-0.5), "-0.500000");
  // INT_MIN is the edge case because its positive counterpart does not fit an int.
  EXPECT_EQ(FormatDecimalInt(INT_MIN), "-2147483648");
}

}  // namespace
