// The video plug-in's stored settings read without windows: the ranges and
// defaults of the capture format and the camera set-up values, the AVI output
// path split into folder and file and put together again.

#include <gtest/gtest.h>

#include "PlugInHelpers.h"
#include "VideoSettings.h"
#include "platform/TestRegistry.h"

namespace {

namespace zp = zylar::platform;
using namespace zylar::video;

class VideoSettings : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the registry member already exists when this
  // reset runs, and it is destroyed only after the test body.
  void SetUp() override { ResetPlugInHelpersForTest(); }
  zp::ScopedTestRegistry registry;
};

TEST_F(VideoSettings, TheCaptureFormatKeepsItsRanges) {
  struct Case {
    const char *width, *height, *frameTime;
    int w, h, t;
  } cases[] = {
      {"", "", "", 640, 480, 0},
      {"320", "240", "400000", 320, 240, 400000},
      {"5", "9999", "-3", 16, 4096, 0},
      {"abc", "0", "20000000", 16, 16, 10000000},
  };
  // Each pass overwrites all three keys, so no row depends on the one before. An empty text gives
  // the default, while "abc" ends at the minimum of 16 and not at the default of 640.
  for (const Case& c : cases) {
    WriteString("DefaultWidth", c.width);
    WriteString("DefaultHeight", c.height);
    WriteString("DefaultFrameTime", c.frameTime);
    const CaptureFormatSettings s = LoadCaptureFormatSettings();
    EXPECT_EQ(s.width, c.w) << c.width;
    EXPECT_EQ(s.height, c.h) << c.height;
    EXPECT_EQ(s.frameTime, c.t) << c.frameTime;
    // Values already in range must pass through this step unchanged.
    const CaptureFormat f = ApplyCaptureFormat(s);
    EXPECT_EQ(f.width, c.w);
    EXPECT_EQ(f.frameTime, c.t);
  }
}

TEST_F(VideoSettings, TheCameraSetupValuesKeepTheirRangesAndDefaults) {
  CameraSetupSettings s = CameraSetupSettings::Load();
  EXPECT_EQ(s.highBits, 8);
  EXPECT_EQ(s.integControl, 3);
  EXPECT_EQ(s.ampControl, 4);
  EXPECT_EQ(s.ampWarmup, 10);
  EXPECT_EQ(s.readoutDelay, 10);
  EXPECT_FLOAT_EQ(static_cast<float>(s.pixW), 5.6f);
  // The three defaults share no bits, so the combined byte is 15.
  EXPECT_EQ(s.IdleByte(), 8 | 3 | 4);
  WriteString("HighBits", "300");
  WriteString("AmpWarmup", "0");
  WriteString("ReadoutDelay", "250");
  WriteString("PixH", "0.01");
  // The four texts lie outside their ranges on both sides: 300 comes down to 255 and 250 to 100,
  // while 0 goes up to 1 and 0.01 to 0.1.
  s = CameraSetupSettings::Load();
  EXPECT_EQ(s.highBits, 255);
  EXPECT_EQ(s.ampWarmup, 1);
  EXPECT_EQ(s.readoutDelay, 100);
  EXPECT_FLOAT_EQ(static_cast<float>(s.pixH), 0.1f);
  s.integControl = 0x30;
  s.pixW = 7.4;
  s.Store();
  EXPECT_EQ(ReadString("PixW", ""), "7.400000");
  const CameraSetupSettings again = CameraSetupSettings::Load();
  std::uint8_t high = 0, integ = 0, amp = 0;
  int warmup = 0, delay = 0;
  again.GetSettings(&high, &integ, &amp, &warmup, &delay);
  // 255, 1 and 100 are the limits from the earlier load, 4 is the untouched default, and 0x30 was
  // set just before Store.
  EXPECT_EQ(std::vector<int>({high, integ, amp, warmup, delay}), std::vector<int>({255, 0x30, 4, 1, 100}));
}

TEST_F(VideoSettings, TheOutputFileIsKeptAsFolderAndFile) {
  // Outside the main program an empty file name is capture.avi.
  EXPECT_FALSE(HostIsMainProgram());
  EXPECT_EQ(LoadAviSettings(), "capture.avi");
  EXPECT_EQ(StoreAviOutputPath("/data/Video é/m42.avi"), "/data/Video é/m42.avi");
  EXPECT_EQ(ReadString("AVIPath", ""), "/data/Video é");
  EXPECT_EQ(ReadString("AVIFile", ""), "m42.avi");
  EXPECT_EQ(LoadAviSettings(), "/data/Video é/m42.avi");
  StoreAviOutputPath("m42.avi");
  // The default "x" tells a key stored empty from a missing one. A bare file name has to clear the
  // earlier folder, or the next load would put "/data/Video é" in front of it.
  EXPECT_EQ(ReadString("AVIPath", "x"), "");
  EXPECT_EQ(LoadAviSettings(), "m42.avi");
}

}  // namespace
