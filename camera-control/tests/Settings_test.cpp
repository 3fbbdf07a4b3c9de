// The library's profile, its per-dialog settings store, the number rules of
// its edit fields and spin buttons, and the open parameters of a camera
// model, each in a table of cases.

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>

#include "connect/OpenParameters.h"
#include "platform/Profile.h"
#include "platform/Registry.h"
#include "platform/TestRegistry.h"
#include "settings/DialogSettings.h"

namespace {

namespace zc = zylar::camera;
namespace zp = zylar::platform;

// The text stored under the library's profile, read past the profile code.
std::string Stored(const std::string& name) {
  // Gives two different markers on failure: "<no key>" when the library's key was not created at
  // all, "<missing>" when the key is there but the value is absent or not a string. A failed
  // comparison thus tells which of the two went wrong.
  zp::RegKey k = zp::kNoKey;
  if (zp::RegOpenKey(zp::HKEY_CURRENT_USER,
                     "Software\\CurrentVersion\\Zylar QX Parvo\\Camera Control\\CurrentVersion",
                     &k) != zp::ERROR_SUCCESS) {
    return "<no key>";
  }
  char buf[256] = {};
  // One byte less than the buffer is offered, so the last zero of buf stays in place and ends the
  // text even if the value comes back without a terminator.
  std::uint32_t size = sizeof buf - 1, type = 0;
  std::string out = "<missing>";
  // The type must be REG_SZ, so the tests that compare numbers here also prove that numbers are
  // stored as text.
  if (zp::RegQueryValue(k, name, &type, buf, &size) == zp::ERROR_SUCCESS && type == zp::REG_SZ) out = buf;
  zp::RegCloseKey(k);
  return out;
}

// Writes go through the profile functions and are checked twice, by Stored at the registry and by
// the profile's own readers, so an error made alike in writing and reading still shows.
TEST(CameraProfile, ValuesLiveUnderTheLibrarysOwnProfile) {
  zp::ScopedTestRegistry reg;
  zc::WriteProfileNumber("CCD_X", -12);
  zc::WriteProfileText("ASCOMTelescopeName", "Sim.Telescope");
  EXPECT_EQ(Stored("CCD_X"), "-12");
  EXPECT_EQ(Stored("ASCOMTelescopeName"), "Sim.Telescope");
  EXPECT_EQ(zc::ReadProfileText("ASCOMTelescopeName", "x"), "Sim.Telescope");
  EXPECT_EQ(zc::ReadProfileText("Missing", "dflt"), "dflt");
  zc::WriteProfileText("N", "12abc");
  // The leading digits count and the rest is dropped: "12abc" is 12, which the range -5 to 5 then
  // cuts to 5.
  EXPECT_EQ(zc::ReadProfileNumber("N", -5, 5, 0), 5);
  EXPECT_EQ(zc::ReadProfileNumber("Missing", 0, 5, -1), -1);  // the default is not clamped
  zc::WriteProfileText("N", std::string(30, '9'));
  // Thirty nines fit no int. The reading must end at the top of the range instead of wrapping to
  // some other number, and a narrower range cuts it further, to 32767.
  EXPECT_EQ(zc::ReadProfileNumber("N", INT_MIN, INT_MAX, 0), INT_MAX);
  EXPECT_EQ(zc::ReadProfileNumber("N", -32768, 32767, -1), 32767);
}

TEST(CameraProfile, MachineSubkeysOneByOne) {
  zp::ScopedTestRegistry reg;
  const std::string base = "software\\ASCOM\\Telescope Drivers";
  zp::RegKey k = zp::kNoKey;
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE, base + "\\Sim.Telescope", &k), zp::ERROR_SUCCESS);
  zp::RegSetString(k, "", "Simulated mount");
  zp::RegCloseKey(k);
  std::string name = "x", text = "y";
  // Both strings were filled beforehand, so the empty name below proves that a refused index
  // clears it instead of leaving the old text.
  EXPECT_FALSE(zc::EnumMachineSubkey(base, -1, &name, &text));
  EXPECT_TRUE(name.empty());
  ASSERT_TRUE(zc::EnumMachineSubkey(base, 0, &name, &text));
  EXPECT_EQ(name, "Sim.Telescope");
  EXPECT_EQ(text, "Simulated mount");
  // With a single subkey, index 1 is the first past the end; this false is what ends a caller's
  // loop that counts up from 0.
  EXPECT_FALSE(zc::EnumMachineSubkey(base, 1, &name, &text));
  EXPECT_FALSE(zc::EnumMachineSubkey("software\\Missing", 0, &name, &text));
}

// A value name is "D", the dialog number padded with zeros to at least three digits, "_" and the
// key: 7 gives D007_X, 3130 gives D3130_EXP_COUNT. Floats are stored with six decimals. Changing
// either form would orphan settings already stored.
TEST(DialogSettings, NamesAndStoredForms) {
  zp::ScopedTestRegistry reg;
  zc::CDialogSettings expose(zc::kExposeDialogNumber);
  EXPECT_EQ(expose.ValueName("EXP_COUNT"), "D3130_EXP_COUNT");
  expose.WriteInt("EXP_COUNT", 25);
  EXPECT_EQ(Stored("D3130_EXP_COUNT"), "25");
  EXPECT_EQ(expose.ReadInt("EXP_COUNT", 1, 9999, 10), 25);
  expose.WriteFloat("EXP_EXPOSURESEC", 0.25f);
  EXPECT_EQ(Stored("D3130_EXP_EXPOSURESEC"), "0.250000");
  expose.WriteText("EXP_FILENAME", "M42");
  EXPECT_EQ(expose.ReadText("EXP_FILENAME", "Image"), "M42");
  EXPECT_EQ(expose.ReadText("EXP_DESTDIR", ""), "");
  EXPECT_EQ(zc::CDialogSettings(7).ValueName("X"), "D007_X");
}

TEST(DialogSettings, ReadingStoredTexts) {
  zp::ScopedTestRegistry reg;
  zc::CDialogSettings s(3130);
  struct Row {
    const char* stored;  // null: missing
    int intValue;        // ReadInt(1, 9999, 10)
    bool boolValue;      // ReadBool(true)
    float floatValue;    // ReadFloat(0.5, 100, 7)
  };
  // One stored text is read by all three readers, and each clamps after parsing. "abc" counts as
  // 0, so the int rises to 1, the bool is false and the float rises to 0.5. "-30" is true because
  // it is not zero, though both numbers end at their minimum. "1e39" is 1 for the int, which stops
  // at the "e", but 100 for the float, which reads the exponent.
  const Row rows[] = {
      {nullptr, 10, true, 7.0f},
      {"", 10, true, 7.0f},
      {"15000", 9999, true, 100.0f},
      {"12abc", 12, true, 12.0f},
      {"abc", 1, false, 0.5f},
      {"nan", 1, false, 0.5f},
      {"999999999999999999999999999999", 9999, true, 100.0f},
      {"-30", 1, true, 0.5f},
      {"0", 1, false, 0.5f},
      {"1e39", 1, true, 100.0f},
      {" 42.75", 42, true, 42.75f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.stored ? r.stored : "(missing)");
    // Removes what the row before stored, under the full name that s builds for "V"; without this
    // the row for a missing value would read an older text.
    zc::CameraProfile().DeleteProfileEntry("CurrentVersion", "D3130_V");
    if (r.stored) s.WriteText("V", r.stored);
    EXPECT_EQ(s.ReadInt("V", 1, 9999, 10), r.intValue);
    EXPECT_EQ(s.ReadBool("V", true), r.boolValue);
    EXPECT_EQ(s.ReadFloat("V", 0.5f, 100.0f, 7.0f), r.floatValue);
  }
  // The default is taken unclamped.
  EXPECT_EQ(s.ReadInt("Missing", 1, 9999, 20000), 20000);
  EXPECT_EQ(s.ReadFloat("Missing", 0.5f, 100.0f, -3.0f), -3.0f);
}

TEST(FormatNumber, DecimalsByRule) {
  // The minimum outlives the call and steers later formatting and spinning, so each test that
  // depends on it sets its own first instead of relying on the order of tests.
  zc::SetExposureMinimum(0.0001f);  // four exposure decimals
  ASSERT_EQ(zc::ExposureDecimals(), 4);
  struct Row {
    float value;
    int decimals;
    const char* text;
  };
  // The automatic rule follows the size without its sign: no decimals at 12.4, one at 5, two at
  // 0.25, three at 0.05. The exposure rule stops at the four decimals set above, so 0.00042
  // becomes "0.0004".
  const Row rows[] = {
      {0.25f, zc::kAutoDecimals, "0.25"},   {12.4f, zc::kAutoDecimals, "12"},
      {0.05f, zc::kAutoDecimals, "0.050"},  {5.0f, zc::kAutoDecimals, "5.0"},
      {-0.5f, zc::kAutoDecimals, "-0.50"},  {0.1f, zc::kAutoDecimals, "0.10"},
      {0.00042f, zc::kExposureDecimals, "0.0004"}, {0.042f, zc::kExposureDecimals, "0.042"},
      {0.42f, zc::kExposureDecimals, "0.42"}, {42.0f, zc::kExposureDecimals, "42"},
      {2.4f, 0, "2"},  {2.5f, 2, "2.50"}, {1.0f / 3, 6, "0.333333"},
      {1.5f, 96, "1.500000"},  // 7 and above: a format of the table
  };
  for (const Row& r : rows) {
    EXPECT_EQ(zc::FormatNumber(r.value, r.decimals), r.text) << r.value << " with " << r.decimals;
  }
}

TEST(ExposureField, MinimumDecimalsAndCorrection) {
  struct Row {
    float minimum;
    int decimals;
  };
  // The count of decimals stops at six: a minimum of 0, below 0 or tiny never loops.
  for (const Row& r : {Row{0.001f, 3}, Row{0.01f, 2}, Row{1.0f, 0}, Row{0.25f, 1}, Row{1e-30f, 6}, Row{0.0f, 6},
                       Row{-1.0f, 6}, Row{5.0f, 0}}) {
    zc::SetExposureMinimum(r.minimum);
    EXPECT_EQ(zc::ExposureDecimals(), r.decimals) << r.minimum;
  }
  zc::SetExposureMinimum(0.001f);
  // An exposure below the minimum goes to 0 or to the minimum, whichever is nearer: with 0.001,
  // 0.0004 becomes 0 and 0.0007 becomes 0.001. Longer ones such as 2 s stay as they are.
  EXPECT_EQ(zc::CorrectExposureSeconds(0.0004f), 0.0f);
  EXPECT_EQ(zc::CorrectExposureSeconds(0.0007f), 0.001f);
  EXPECT_EQ(zc::CorrectExposureSeconds(2.0f), 2.0f);
  struct Text {
    float seconds;
    const char* text;
  };
  for (const Text& t : {Text{0.5f, "0.5"}, Text{2.0f, "2"}, Text{0.123f, "0.123"}, Text{10.0f, "10"},
                        Text{0.0f, "0"}, Text{120.25f, "120.25"}}) {
    // Trailing zeros are dropped, unlike in FormatNumber: 2 is "2" and 0.5 is "0.5" even though
    // the minimum of 0.001 allows three decimals.
    EXPECT_EQ(zc::ExposureFieldText(t.seconds), t.text) << t.seconds;
  }
}

TEST(SpinDelta, DecadeFixedAndIntegerSteps) {
  zc::SetExposureMinimum(0.0001f);
  zc::SpinRule decade;
  decade.minimum = 0;
  decade.maximum = 65535;
  decade.decimals = zc::kAutoDecimals;
  // Copied once the bounds are set, so the exposure and fixed rules share the range 0 to 65535 and
  // differ from decade just in the fields assigned after the copy.
  zc::SpinRule exposure = decade;
  exposure.decimals = zc::kExposureDecimals;
  zc::SpinRule fixed = decade;
  fixed.step = 0.5f;
  fixed.decimals = 1;
  zc::SpinRule integer;
  integer.integer = true;
  integer.intMinimum = 1;
  integer.intMaximum = 9999;
  struct Row {
    const char* name;
    const zc::SpinRule* rule;
    const char* text;
    int delta;
    const char* result;
    bool beep;
  };
  // A decade step is one unit of the value's leading digit, worked out anew for each step: three
  // up from 8 go 9, 10, 20. Going down from a power of ten uses the smaller decade, so 1 becomes
  // 0.90, not 0. The beep tells that a bound cut the result: 0.2 less a fixed 0.5 ends at 0.0 with
  // a beep. "abc" counts as 0, so one down is -1, raised to 1.
  const Row rows[] = {
      {"up from 1", &decade, "1", 1, "2.0", false},
      {"up from 0.1", &decade, "0.1", 1, "0.20", false},
      {"up from 10", &decade, "10", 1, "20", false},
      {"down from 1", &decade, "1", -1, "0.90", false},
      {"down from 0.1", &decade, "0.1", -1, "0.090", false},
      {"three up from 8", &decade, "8", 3, "20", false},
      {"up past the maximum", &decade, "65000", 5, "65535", true},
      {"down past the minimum", &decade, "0.001", -3, "0.000", true},
      {"exposure up by a ten-thousandth", &exposure, "0.0005", 1, "0.0006", false},
      {"fixed step", &fixed, "1", 2, "2.0", false},
      {"fixed step below", &fixed, "0.2", -1, "0.0", true},
      {"integer up", &integer, "5", 3, "8", false},
      {"integer at the maximum", &integer, "9999", 1, "9999", true},
      {"integer below", &integer, "abc", -1, "1", true},
      {"a huge delta ends at the bound", &decade, "1", INT_MAX, "65535", true},
  };
  for (const Row& r : rows) {
    const zc::SpinResult out = zc::SpinDelta(*r.rule, r.text, r.delta);
    EXPECT_EQ(out.text, r.result) << r.name;
    EXPECT_EQ(out.beep, r.beep) << r.name;
  }
  // With a camera minimum the exposure spin jumps between 0 and the minimum.
  zc::SetExposureMinimum(0.5f);
  EXPECT_EQ(zc::SpinDelta(exposure, "0", 1).text, "0.5");
  EXPECT_EQ(zc::SpinDelta(exposure, "0.5", -1).text, "0.0");
  // Above the minimum the usual decade step is back, 0.1 at 0.5. The text has one decimal because
  // a minimum of 0.5 allows no more.
  EXPECT_EQ(zc::SpinDelta(exposure, "0.5", 1).text, "0.6");
}

// Three option groups of a camera model, and what its stored choices give.
class OpenParametersTest : public ::testing::Test {
 protected:
  // Each option value tells its origin, 100 times the group counted from 1 plus the option counted
  // from 0, so 201 is option 1 of group 2. Groups past the third stay zeroed. The registry is not
  // touched, so a test may call this again to restore the descriptors and keep its stored choices.
  void SetUp() override {
    std::strcpy(descriptors[0].name, "X");
    descriptors[0].groupCount = 3;
    const char* caption[3] = {"Mode", "Device", "Speed"};
    for (int g = 0; g < 3; ++g) {
      std::strcpy(descriptors[0].groups[g].caption, caption[g]);
      descriptors[0].groups[g].optionCount = 3;
      for (int o = 0; o < 3; ++o) descriptors[0].groups[g].options[o].value = 100 * (g + 1) + o;
    }
    descriptors[1] = descriptors[0];
    names[0] = names[1] = "X";
  }
  // Writes under the key the dialog builds from the model name, so P1 ends up as "D3256_X Camera
  // P1", the name the table test deletes between rows.
  void Store(const char* key, const char* text) {
    zc::CDialogSettings(zc::kOpenParametersDialogNumber).WriteText(std::string("X Camera ") + key, text);
  }
  // Uses a new dialog object each time, so no choice carries over from an earlier call. The camera
  // must be selected before loading, and loading must precede GetOpenValues. The init path is left
  // in initPath as a second result.
  std::vector<int> Values(int role) {
    CDlgPlugInCamera p(descriptors, names);
    p.SelectCamera(role);
    p.LoadOpenParameters();
    std::int32_t v[5];
    p.GetOpenValues(v);
    initPath = p.InitPath();
    return {v[0], v[1], v[2], v[3], v[4]};
  }

  // A member, not a local, so the test registry is in place before SetUp and lasts through the
  // whole test.
  zp::ScopedTestRegistry reg;
  CameraDescriptor descriptors[2]{};
  std::string names[2];
  std::string initPath;
};

TEST_F(OpenParametersTest, StoredChoicesPerModel) {
  struct Row {
    const char* name;
    const char* p[5];  // null: nothing stored
    std::vector<int> values;
  };
  // A stored choice is an index into the group's options, and the result is that option's value:
  // "2", "1", "0" give 102, 201, 300. An index outside the group falls back to its first option,
  // so "7" gives 200. P4 has no declared group and stays 0 whatever is stored.
  const Row rows[] = {
      {"nothing stored", {nullptr, nullptr, nullptr, nullptr, nullptr}, {100, 200, 300, 0, 0}},
      {"choices", {"2", "1", "0", nullptr, nullptr}, {102, 201, 300, 0, 0}},
      {"P2 beyond its group", {nullptr, "7", nullptr, nullptr, nullptr}, {100, 200, 300, 0, 0}},
      {"negative", {"-3", nullptr, nullptr, nullptr, nullptr}, {100, 200, 300, 0, 0}},
      {"a group not declared", {nullptr, nullptr, nullptr, "2", nullptr}, {100, 200, 300, 0, 0}},
      {"not a number", {"x", "1abc", nullptr, nullptr, nullptr}, {100, 201, 300, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const char* keys[5] = {"P1", "P2", "P3", "P4", "P5"};
    for (int g = 0; g < 5; ++g) {
      zc::CameraProfile().DeleteProfileEntry("CurrentVersion", std::string("D3256_X Camera ") + keys[g]);
      if (r.p[g]) Store(keys[g], r.p[g]);
    }
    EXPECT_EQ(Values(0), r.values);
    EXPECT_EQ(Values(1), r.values);  // two cameras of one model read the same
    EXPECT_EQ(initPath, "");
  }
  Store("INITPATH", "/etc/camera.ini");
  // Called for the init path it leaves behind; the values were checked above.
  Values(0);
  EXPECT_EQ(initPath, "/etc/camera.ini");
}

TEST_F(OpenParametersTest, NoCameraAndUnsoundDescriptors) {
  Store("P1", "2");
  CDlgPlugInCamera none(descriptors, names);
  EXPECT_EQ(none.FormatKey("P1"), " Camera P1");
  // No selection, a negative index and 2, one past the two descriptors, must all be handled before
  // the arrays are indexed.
  for (int selection : {CDlgPlugInCamera::kNoCamera, CDlgPlugInCamera::kNoCameraEither, -1, 2}) {
    none.SelectCamera(selection);
    none.LoadOpenParameters();
    // Filled with nines so that the zeros checked below must have been written by GetOpenValues.
    std::int32_t v[5] = {9, 9, 9, 9, 9};
    none.GetOpenValues(v);
    for (int x : v) EXPECT_EQ(x, 0) << selection;
    EXPECT_EQ(none.OptionIndex(0), -1) << selection;  // nothing was read
  }
  // Counts beyond the record are held to it before they index it.
  struct Row {
    int groupCount;
    int optionCount;
    std::vector<int> values;
  };
  // P1 still holds "2" from the start of the test. With counts of 9 and 40 it is accepted and
  // gives 102; with -1 groups or -5 options it is ignored, and the first option's 100 is used.
  for (const Row& r : {Row{9, 40, {102, 200, 300, 0, 0}}, Row{-1, 3, {100, 200, 300, 0, 0}},
                       Row{3, -5, {100, 200, 300, 0, 0}}}) {
    SetUp();
    descriptors[0].groupCount = r.groupCount;
    descriptors[0].groups[0].optionCount = r.optionCount;
    EXPECT_EQ(Values(0), r.values) << r.groupCount << " groups, " << r.optionCount << " options";
  }
  // A name that fills its field without a terminator is read to the field's end.
  SetUp();
  std::memset(descriptors[0].name, 'D', sizeof descriptors[0].name);
  // Without a list of names the model name must come from the descriptor, which the fifteen D's in
  // the key show.
  CDlgPlugInCamera p(descriptors, nullptr);
  p.SelectCamera(0);
  EXPECT_EQ(p.FormatKey("P1"), std::string(15, 'D') + " Camera P1");
}

}  // namespace
