/*
 * Checks that application profile settings are stored as registry values under a maker, profile
 * and section path, and that they come back with their type intact. Each test works in its own
 * scoped test registry, writes through the profile, and often looks at the same key through the
 * plain registry calls. Reads fall back to the caller's default, and write failures are provoked
 * by injection.
 */
#include "platform/Profile.h"

#include <gtest/gtest.h>

#include "platform/TestRegistry.h"

namespace zp = zylar::platform;

namespace {

TEST(AppProfile, ValuesLiveUnderSoftwareMakerAndProfileName) {
  zp::ScopedTestRegistry reg;
  zp::AppProfile profile("Halvane", "Zylar QX Parvo 2");
  EXPECT_EQ(profile.SectionKeyPath("CurrentVersion"), "Software\\Halvane\\Zylar QX Parvo 2\\CurrentVersion");
  EXPECT_TRUE(profile.WriteProfileInt("CurrentVersion", "Count", -5));
  EXPECT_TRUE(profile.WriteProfileString("CurrentVersion", "Name", "a.fit"));
  // The zero in the middle shows that the length argument, not a terminator, decides how much is
  // stored.
  const std::uint8_t bytes[] = {1, 2, 0, 3};
  EXPECT_TRUE(profile.WriteProfileBinary("CurrentVersion", "Blob", bytes, 4));

  zp::RegKey k = zp::kNoKey;
  ASSERT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Halvane\\Zylar QX Parvo 2\\CurrentVersion", &k),
            zp::ERROR_SUCCESS);
  std::uint32_t type = 0, size = 0;
  // With no data buffer the query reports just type and size; 6 is the five characters of "a.fit"
  // plus the terminator.
  ASSERT_EQ(zp::RegQueryValue(k, "Name", &type, nullptr, &size), zp::ERROR_SUCCESS);
  EXPECT_EQ(type, zp::REG_SZ);
  EXPECT_EQ(size, 6u);
  zp::RegCloseKey(k);

  // After this the values have to come from the hive file. The differing case in the names below
  // is intended.
  reg.Reread();
  EXPECT_EQ(profile.GetProfileInt("CurrentVersion", "count", 0), -5);
  EXPECT_EQ(profile.GetProfileString("currentversion", "NAME", "x"), "a.fit");
  std::vector<std::uint8_t> out;
  EXPECT_TRUE(profile.GetProfileBinary("CurrentVersion", "Blob", &out));
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2, 0, 3}));
}

TEST(AppProfile, MissingOrWronglyTypedValuesGiveTheDefaultAndReadsCreateNothing) {
  zp::ScopedTestRegistry reg;
  zp::AppProfile profile("Halvane", "P");
  EXPECT_EQ(profile.GetProfileInt("S", "n", 42), 42);
  EXPECT_EQ(profile.GetProfileString("S", "t", "dflt"), "dflt");
  zp::RegKey k = zp::kNoKey;
  // The two reads above must not have created even the maker's key.
  EXPECT_EQ(zp::RegOpenKey(zp::HKEY_CURRENT_USER, "Software\\Halvane", &k), zp::ERROR_FILE_NOT_FOUND);

  EXPECT_TRUE(profile.WriteProfileString("S", "n", "12"));
  EXPECT_EQ(profile.GetProfileInt("S", "n", 42), 42);  // text, not a DWORD
  EXPECT_TRUE(profile.WriteProfileInt("S", "t", 3));
  EXPECT_EQ(profile.GetProfileString("S", "t", "dflt"), "dflt");
  // Starts non-empty to show that a failed read clears the vector.
  std::vector<std::uint8_t> out{9};
  EXPECT_FALSE(profile.GetProfileBinary("S", "t", &out));
  EXPECT_TRUE(out.empty());

  // An unterminated text is read to its end and no further.
  k = profile.OpenSectionKey("S", false);
  ASSERT_NE(k, zp::kNoKey);
  // Size 3 leaves out the literal's terminator, so the stored text has none.
  ASSERT_EQ(zp::RegSetValue(k, "raw", zp::REG_SZ, "abc", 3), zp::ERROR_SUCCESS);
  zp::RegCloseKey(k);
  EXPECT_EQ(profile.GetProfileString("S", "raw", ""), "abc");

  EXPECT_TRUE(profile.DeleteProfileEntry("S", "raw"));
  EXPECT_EQ(profile.GetProfileString("S", "raw", "gone"), "gone");
  EXPECT_TRUE(profile.DeleteProfileSection("S"));
  // With false the key is not created on demand, so a deleted section stays gone.
  EXPECT_EQ(profile.OpenSectionKey("S", false), zp::kNoKey);
}

TEST(AppProfile, FailedWritesSayFalse) {
  zp::ScopedTestRegistry reg;
  zp::AppProfile profile("Halvane", "P");
  // Given no count, the failure lasts until it is cleared.
  zp::RegInjectFailure(zp::RegFailure::Write, zp::ERROR_DISK_FULL);
  EXPECT_FALSE(profile.WriteProfileInt("S", "n", 1));
  zp::RegClearInjectedFailures();
  EXPECT_TRUE(profile.WriteProfileInt("S", "n", 1));
}

}  // namespace
