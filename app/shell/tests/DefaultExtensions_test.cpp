/*
 * Stored default extensions and the force-positive switch are loaded from a registry made for the
 * test, then read back through the shell's getters and through the engine. A fixture test writes
 * profile values, calls LoadDefaultExtensions and compares what the two sides answer. A small
 * hand-made FITS file shows the switch at work on samples, not just as a flag. The rules for
 * extension text are checked apart, without the fixture.
 */
#include "shell/DefaultExtensions.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/FitsFile.h"
#include "engine/ImageStore.h"
#include "engine/Utilities.h"
#include "framework/ProfileValues.h"
#include "platform/TempFile.h"
#include "platform/TestRegistry.h"

namespace zp = zylar::platform;
using zylar::fw::WriteProfileValue;

namespace {

class DefaultExtensionsTest : public ::testing::Test {
 protected:
  void SetUp() override { IPR_Startup(); }
  void TearDown() override {
    // The hook, the switch and the folder source outlive the fixture, so they are put back here;
    // otherwise a later test would start with the settings this one loaded.
    IPR_SetDefaultExtensionHook({});
    IPR_SetFitsForcePositive(0);
    zp::SetProgramTempFolderSource(nullptr);
    std::filesystem::remove_all(m_dir);
  }
  zp::ScopedTestRegistry m_reg;
  std::filesystem::path m_dir = std::filesystem::path(ZYLAR_TEST_TMP) / ("defext-" + std::to_string(::getpid()));
};

TEST_F(DefaultExtensionsTest, DefaultExtensionsAndForcePositive) {
  LoadDefaultExtensions();
  const char* defaults[] = {"fit", "tiff", "jpg", "png", "bmp"};
  for (int f = 0; f < 5; ++f) EXPECT_EQ(GetDefaultExtension(f), defaults[f]);
  EXPECT_EQ(GetDefaultExtension(5), "");
  EXPECT_EQ(GetDefaultExtension(-1), "");
  EXPECT_EQ(GetForcePositive(), 0);
  WriteProfileValue("D142_DefExtTIFF", "tif");
  WriteProfileValue("D142_DefExtFITS", "fts");
  WriteProfileValue("D142_ForcePositive", "7");
  LoadDefaultExtensions();
  EXPECT_EQ(GetDefaultExtension(0), "fts");
  EXPECT_EQ(GetDefaultExtension(1), "tif");
  EXPECT_EQ(GetDefaultExtension(2), "jpg");
  EXPECT_EQ(GetForcePositive(), 1);  // clamped to 0..1
  SetForcePositive(0);
  SetDefaultExtension(4, "dib");
  EXPECT_EQ(GetForcePositive(), 0);
  EXPECT_EQ(GetDefaultExtension(4), "dib");
}

// A 4 x 1 FITS image of signed 16-bit samples without BZERO.
void WriteNegativeFits(const std::string& path, const std::vector<std::int16_t>& samples) {
  std::string bytes;
  for (std::string card : {"SIMPLE  =                    T", "BITPIX  =                   16",
                           "NAXIS   =                    2", "NAXIS1  =                    4",
                           "NAXIS2  =                    1", "END"}) {
    card.resize(80, ' ');
    bytes += card;
  }
  // A FITS header fills blocks of 2880 bytes, 36 cards of 80. The six cards take 480, so 2400
  // blanks follow and the samples start at byte 2880.
  bytes.resize(2880, ' ');
  // FITS stores the high byte first. -100 is 0xFF9C as unsigned and goes out as FF, 9C.
  for (std::int16_t s : samples) {
    const auto u = static_cast<std::uint16_t>(s);
    bytes.push_back(static_cast<char>(u >> 8));
    bytes.push_back(static_cast<char>(u & 0xff));
  }
  bytes.resize(2 * 2880, '\0');
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<float> LoadMono(const std::string& path, float* added) {
  ImageHandle h = nullptr;
  EXPECT_EQ(IPR_NewHandle(&h), IPR_OK);
  EXPECT_EQ(IPR_FitsLoad(&h, path.c_str(), 1, added), IPR_OK);
  const ImageSlot* s = IPR_FindImageSlot(h);
  std::vector<float> out;
  // The samples are copied out before the handle is deleted, since the plane is reached through
  // the image's slot. Four is the file's 4 x 1 size; without a plane the result stays empty and
  // the caller's comparison fails.
  if (s && s->monoPlane) out.assign(s->monoPlane, s->monoPlane + 4);
  IPR_DeleteImage(&h);
  return out;
}

// The shell's ForcePositive and default extensions once stopped at the shell:
// the engine kept copies of its own that only tests set, so the stored
// settings never changed a load or a format lookup.
TEST_F(DefaultExtensionsTest, TheStoredSettingsReachTheEngine) {
  std::filesystem::create_directories(m_dir);
  const std::string path = (m_dir / "negative.fits").string();
  WriteNegativeFits(path, {-100, 0, 50, -1});
  float added = -1;

  WriteProfileValue("D142_ForcePositive", "1");
  WriteProfileValue("D142_DefExtPNG", "pgn");
  LoadDefaultExtensions();
  EXPECT_EQ(IPR_GetFitsForcePositive(), 1);
  EXPECT_EQ(LoadMono(path, &added), (std::vector<float>{0, 100, 150, 99}));  // shifted up by the smallest
  EXPECT_EQ(added, 100.f);
  // No format has "pgn" as its built-in extension, so the match on format 3 comes from the stored
  // text; the same name gives -1 once "png" is back.
  EXPECT_EQ(IPR_DefaultExtension(3), "pgn");
  EXPECT_EQ(IPR_FormatFromExtension(m_dir.string() + "/M31.pgn", nullptr), 3);

  // The General page's OK: the engine follows at once.
  SetForcePositive(0);
  SetDefaultExtension(3, "png");
  // -100 becomes 65436 and -1 becomes 65535, while 0 and 50 stay. No common shift is applied, so
  // added, still 100 from the load before, is set to 0.
  EXPECT_EQ(LoadMono(path, &added), (std::vector<float>{65436, 0, 50, 65535}));  // 65536 added to negatives
  EXPECT_EQ(added, 0.f);
  EXPECT_EQ(IPR_DefaultExtension(3), "png");
  EXPECT_EQ(IPR_FormatFromExtension(m_dir.string() + "/M31.pgn", nullptr), -1);

  // A stored 0 after a 1 loads as 0 again.
  SetForcePositive(1);
  WriteProfileValue("D142_ForcePositive", "0");
  LoadDefaultExtensions();
  EXPECT_EQ(GetForcePositive(), 0);
  EXPECT_EQ(IPR_GetFitsForcePositive(), 0);
}

TEST(IsValidExtension, LettersDigitsAndUnderscore) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Letters beyond ASCII pass when their UTF-8 is complete; a lead byte without its continuation
  // is refused, and so are a dot, slash, blank or semicolon. The empty text passes.
  const Case cases[] = {
      {"fit", true},  {"", true},          {"F_1", true},        {"fi.t", false},   {"a/b", false},
      {" fit", false}, {"\xC3\xA9t\xC3\xA9", true}, {"\xE2\x82\xAC", false}, {"\xFF", false}, {"\xC3", false},
      {"*", false},   {"fit;rm", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidExtension(c.text), c.valid) << c.text;
}

}  // namespace
