/*
 * Exercises the settings, version and text-copy helpers against a real profile and a test host
 * library. Library gives each case a fresh application object, empty settings sections and no
 * cached host; the settings tests then call the helpers and compare what they return, or look at
 * the stored text directly through AppProfile. Where a host takes part, it is made after Library
 * and so destroyed before Library's destructor resets the cache.
 */
#include "PlugInHelpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "HostSupport.h"

namespace zp = zylar::platform;

namespace {

constexpr char kModule[] = "CCDPlugTest";
const char kSection[] = "CurrentVersion\\CCDPlugTest";

// A library's application object and a clean section for each test.
struct Library {
  explicit Library(const PlugInVersionInfo* version = nullptr) : app(kModule, "CCDPlugTest.DLL", version) {
    ResetPlugInHelpersForTest();
    zp::AppProfile(kPlugInMakerKey, kModule).DeleteProfileSection(kSection);
    // The host test switches to this profile; a Speed left there by an earlier run would replace
    // the expected default of 5.
    zp::AppProfile(kPlugInMakerKey, "Zylar QX Parvo\\Camera Control").DeleteProfileSection(kSection);
  }
  // Runs before the app member is destroyed, so the reset still finds the application object; it
  // also releases the cached host library.
  ~Library() { ResetPlugInHelpersForTest(); }
  std::string Stored(const char* key, const char* profile = kModule) {
    return zp::AppProfile(kPlugInMakerKey, profile).GetProfileString(kSection, key, "<none>");
  }
  void Store(const char* key, const char* text) {
    zp::AppProfile(kPlugInMakerKey, kModule).WriteProfileString(kSection, key, text);
  }
  CPlugInApp app;
};

// "12" is cut to max 8, "abc" parses as 0 and rises to min 1, and "  7x" gives 7 because parsing
// skips leading blanks and stops at the first character that is no digit.
TEST(PlugInSettings, ReadIntOfSpeedReadsClampsAndSaturates) {
  struct Case {
    const char* stored;  // null: nothing stored
    int min, max, def, read;
  } cases[] = {
      {nullptr, 1, 8, 5, 5},     {"12", 1, 8, 5, 8},   {"0", 1, 8, 5, 1},          {"", 1, 8, 5, 5},
      {"abc", 1, 8, 5, 1},       {"  7x", 1, 8, 5, 7}, {"-20", -512, 511, 470, -20},
      {"99999999999", INT_MIN, INT_MAX, 0, INT_MAX},   {"-99999999999", INT_MIN, INT_MAX, 0, INT_MIN},
      {"", 10, 20, 99, 99},  // an empty value is the default, unclamped
      {"5", 8, 1, 0, 8},     // max first, then min
  };
  for (const Case& c : cases) {
    // A new Library per case empties the section, so the null case really finds nothing stored.
    Library lib;
    if (c.stored) lib.Store("Speed", c.stored);
    EXPECT_EQ(ReadInt("Speed", c.min, c.max, c.def), c.read) << (c.stored ? c.stored : "nothing");
  }
}

TEST(PlugInSettings, ValuesAreStoredAsTextUnderTheModulesSection) {
  Library lib;
  WriteInt("Offset", -20);
  WriteFloat("Gain", 5.6f);
  WriteString("Name", "ZEMTA");
  EXPECT_EQ(lib.Stored("Offset"), "-20");
  // 5.6f is slightly below 5.6, about 5.5999999, and six decimals round it to this text.
  EXPECT_EQ(lib.Stored("Gain"), "5.600000");
  EXPECT_EQ(lib.Stored("Name"), "ZEMTA");
  EXPECT_EQ(ReadString("Name", "x"), "ZEMTA");
  EXPECT_EQ(ReadString("Missing", "x"), "x");
  EXPECT_EQ(CPlugInProfile().Section(), kSection);
}

// "1e9" is cut to max 9, "abc" parses as 0 and rises to min 1, and "nan" becomes min as well.
TEST(PlugInSettings, ReadFloatClampsAndTakesNotANumberForTheMinimum) {
  struct Case {
    const char* stored;
    float read;
  } cases[] = {{nullptr, 2.5f}, {"", 2.5f}, {"1.25", 1.25f}, {"abc", 1.0f}, {"1e9", 9.0f}, {"nan", 1.0f}, {"0.5", 1.0f}};
  for (const Case& c : cases) {
    Library lib;
    if (c.stored) lib.Store("Gain", c.stored);
    EXPECT_EQ(ReadFloat("Gain", 1.0f, 9.0f, 2.5f), c.read) << (c.stored ? c.stored : "nothing");
  }
}

TEST(PlugInSettings, DeviceIndexPrefixesTheValueName) {
  Library lib;
  CPlugInProfile(3).Write("Speed", "4");
  EXPECT_EQ(lib.Stored("D003_Speed"), "4");
  EXPECT_EQ(CPlugInProfile(3).Read("Speed", "x"), "4");
}

// Only 29, the text's true length, is accepted: 0 and -1 are below 1, while 128 and 200 do not fit
// the name buffer.
TEST(PlugInSettings, TheHostIsAskedForItsProfileNameOnceAtMost) {
  struct Case {
    int length;
    bool replaced;
  } cases[] = {{29, true}, {0, false}, {128, false}, {200, false}, {-1, false}};
  for (const Case& c : cases) {
    Library lib;
    hosttest::ProfileAnswer answer{"Zylar QX Parvo\\Camera Control", c.length};
    hosttest::LoadedHost host("CCD", answer);
    // This read makes the first helper and so triggers the one request; the write and the second
    // read add none, leaving calls at 1.
    EXPECT_EQ(ReadInt("Speed", 1, 8, 5), 5);
    WriteInt("Speed", 6);
    EXPECT_EQ(ReadInt("Speed", 1, 8, 5), 6);
    EXPECT_EQ(answer.calls, 1) << c.length;
    const char* profile = c.replaced ? "Zylar QX Parvo\\Camera Control" : kModule;
    EXPECT_EQ(lib.app.ProfileName(), profile) << c.length;
    EXPECT_EQ(lib.Stored("Speed", profile), "6") << c.length;
  }
}

TEST(PlugInSettings, WithoutAHostNothingIsAskedAndTheModuleNameIsTheProfile) {
  Library lib;
  EXPECT_EQ(FindHostRequest(), nullptr);
  WriteInt("Speed", 3);
  EXPECT_EQ(lib.Stored("Speed"), "3");
  // A host that turns up later is not asked: the flag was set by the first try.
  hosttest::ProfileAnswer answer{"Late", 4};
  hosttest::LoadedHost host("CCD", answer);
  // The earlier null was not cached, so this search finds the library; only the request for the
  // name is not repeated.
  EXPECT_NE(FindHostRequest(), nullptr);
  WriteInt("Speed", 4);
  EXPECT_EQ(answer.calls, 0);
  EXPECT_EQ(lib.Stored("Speed"), "4");
}

TEST(PlugInVersion, BuildConstantsGiveTheNumbersAndTheCopyright) {
  const PlugInVersionInfo version{2, 5, 7, 9, "Copyright (C) Halvane"};
  Library lib(&version);
  int a = 0, b = 0, c = 0, d = 0;
  EXPECT_TRUE(GetFileVersionNumbers("ccdplugtest.dll", &a, &b, &c, &d));
  EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{2, 5, 7, 9}));
  char text[256];
  EXPECT_TRUE(FormatVersionText("Kavro Vistrel QVR 2/Pro/Mono III", "CCDPlugTest.DLL", "Fallback", text, sizeof text));
  EXPECT_STREQ(text, "Kavro Vistrel QVR 2/Pro/Mono III Version 2.05\nCopyright (C) Halvane\nSupport: "
                     "https://support.halvane.example/");
  // Another module has no version information: 4.00 and the fallback line.
  EXPECT_FALSE(GetFileVersionNumbers("Other.DLL", &a, &b, &c, &d));
  EXPECT_EQ((std::vector<int>{a, b, c, d}), (std::vector<int>{4, 0, 0, 0}));
  FormatVersionText("P", "Other.DLL", "Fallback", text, sizeof text);
  EXPECT_STREQ(text, "P Version 4.00\nFallback\nSupport: https://support.halvane.example/");
}

TEST(PlugInVersion, WithoutVersionInformationOrCopyrightTheFallbackIsUsedAndLongTextIsCut) {
  {
    Library lib;
    char text[256];
    FormatVersionText("P", "CCDPlugTest.DLL", "Fallback", text, sizeof text);
    EXPECT_STREQ(text, "P Version 4.00\nFallback\nSupport: https://support.halvane.example/");
    char small[20];
    std::memset(small, 'x', sizeof small);
    FormatVersionText("Product", "CCDPlugTest.DLL", "Fallback", small, sizeof small);
    // 19 characters and the terminator fill the 20 bytes, so the last digit of "4.00" is the first
    // thing lost.
    EXPECT_STREQ(small, "Product Version 4.0");
  }
  const PlugInVersionInfo noCopyright{3, 1, 0, 0, ""};
  Library lib(&noCopyright);
  char text[256];
  FormatVersionText("P", "CCDPlugTest.DLL", "Fallback", text, sizeof text);
  EXPECT_STREQ(text, "P Version 3.01\nFallback\nSupport: https://support.halvane.example/");
}

TEST(CopyTruncated, KeepsWhatFitsAndAlwaysTerminates) {
  char field[15];
  std::memset(field, 'x', sizeof field);
  CopyTruncated(field, "ABCDEFGHIJKLMNOPQRST", sizeof field);
  // 20 letters into 15 bytes keep 14 and the terminator.
  EXPECT_STREQ(field, "ABCDEFGHIJKLMN");
  CopyTruncated(field, "Kavro ZEMTA", sizeof field);
  EXPECT_STREQ(field, "Kavro ZEMTA");
  EXPECT_EQ(field[14], '\0');
  char one[1] = {'x'};
  CopyTruncated(one, "abc", 1);
  EXPECT_EQ(one[0], '\0');
  char none[2] = {'x', 'y'};
  CopyTruncated(none, "abc", 0);  // size 0 writes nothing
  EXPECT_EQ(none[0], 'x');
  EXPECT_EQ(none[1], 'y');
}

}  // namespace
