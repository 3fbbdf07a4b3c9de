// The Guide page's logic: starts, the calibration result, guide parameters
// and the output directions.

#include "guide/GuideLogic.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zc = zylar::camera;

// PlanStart works in binned pixels: 752 x 582 at binning 2 gives 376 x 291. A second
// SetGuiderCameraInfo replaces both the binning and the size.
TEST(GuideLogic, TheCameraInfoGivesTheFullBinnedFrame) {
  zc::CGuideLogic logic;
  logic.SetGuiderCameraInfo(752, 582, 2);
  EXPECT_EQ(logic.Settings().binning, 2);
  const zc::GuideStart start = logic.PlanStart(0, 0, 0, 0);
  ASSERT_TRUE(start.ok);
  EXPECT_EQ(start.binning, 2);
  EXPECT_EQ(start.originX, 0);
  EXPECT_EQ(start.originY, 0);
  EXPECT_EQ(start.width, 376);
  EXPECT_EQ(start.height, 291);
  EXPECT_TRUE(start.postStart);
  logic.SetGuiderCameraInfo(640, 480, 1);
  EXPECT_EQ(logic.Settings().binning, 1);
  EXPECT_EQ(logic.Settings().width, 640);
  // The reset leaves the settings at 0, not at the camera's size; PlanStart then takes the full
  // frame from the camera info it was given before.
  logic.ResetGuideFrame();
  EXPECT_EQ(logic.Settings().width, 0);
  EXPECT_EQ(logic.PlanStart(0, 0, 0, 0).width, 640);  // a size of 0 is the full frame
}

TEST(GuideLogic, StartsBoundTheFrameAndPlaceTheBox) {
  // Stars are relative to the subframe, boxes to the whole binned frame. In the subframe track row
  // the star (50, 40) plus the start (30, 20) is (80, 60). Less half the 32-pixel box that is (64,
  // 44), but y is held to the subframe's end, 20 + 50, less 33, so 37. The star then lies at (16,
  // 23) in the box.
  struct Case {
    const char* name;
    int how, radio;
    float starX, starY;
    int binning, xStart, yStart, width, height;  // settings before the start
    bool ok;
    int mode, originX, originY, boxW, boxH;
    float offsetX, offsetY;
    bool tracking, postStart;
  } cases[] = {
      {"expose", 0, 0, 0, 0, 2, 10, 20, 100, 50, true, 0, 10, 20, 100, 50, 0, 0, false, true},
      {"expose beyond the frame", 0, 0, 0, 0, 9, 400, 300, -1, 1000, true, 0, 375, 290, 1, 1, 0, 0, false, true},
      {"expose binning 0", 0, 0, 0, 0, 0, 0, 0, 0, 0, true, 0, 0, 0, 752, 582, 0, 0, false, true},
      {"calibrate", 0, 1, 100.5f, 80.25f, 2, 0, 0, 376, 291, true, 1, 0, 0, 376, 291, 100.5f, 80.25f, false, true},
      // The frame's origin moves to its size less 33 (here below 0, so 0)
      // once its start lies within 32 of its size.
      {"calibrate near the end", 0, 1, 5, 5, 2, 360, 270, 376, 291, true, 1, 0, 0, 16, 21, 5, 5, false, true},
      {"calibrate in a subframe", 0, 1, 5, 5, 2, 80, 10, 100, 200, true, 1, 67, 10, 100, 200, 5, 5, false, true},
      {"calibrate without a star", 0, 1, 0, 0, 2, 0, 0, 376, 291, false, 1, 0, 0, 0, 0, 0, 0, false, false},
      // The star near the lower edge keeps its place in the clipped box.
      {"track near the edge", 0, 2, 20.4f, 280.0f, 2, 0, 0, 376, 291, true, 2, 4, 258, 32, 32, 16.4f, 22.0f, true,
       false},
      {"track near the left", 0, 2, 10.4f, 100.0f, 2, 0, 0, 376, 291, true, 2, 0, 84, 32, 32, 10.4f, 16.0f, true,
       false},
      {"track in a subframe", 0, 2, 50.0f, 40.0f, 2, 30, 20, 100, 50, true, 2, 64, 37, 32, 32, 16.0f, 23.0f, true,
       false},
      {"how 2 tracks whatever the radio", 2, 0, 50.0f, 50.0f, 2, 0, 0, 376, 291, true, 2, 34, 34, 32, 32, 16.0f,
       16.0f, true, false},
      {"track without a star", 0, 2, 0, 0, 2, 0, 0, 376, 291, false, 2, 0, 0, 0, 0, 0, 0, false, false},
  };
  // Each row writes its settings directly, so values out of range reach PlanStart. Binning 9 still
  // gives the limits of binning 2, last column 375 and last row 290, while binning 0 gives the
  // unbinned 752 x 582.
  for (const Case& c : cases) {
    zc::CGuideLogic logic;
    logic.SetGuiderCameraInfo(752, 582, 2);
    auto& s = logic.Settings();
    s.binning = c.binning;
    s.xStart = c.xStart;
    s.yStart = c.yStart;
    s.width = c.width;
    s.height = c.height;
    // Setting the flag first shows that PlanStart clears it: Expose and Calibrate starts must end
    // with it off, and so must a Track start refused for want of a star.
    logic.SetTracking(true);
    const zc::GuideStart start = logic.PlanStart(c.how, c.radio, c.starX, c.starY);
    EXPECT_EQ(start.ok, c.ok) << c.name;
    EXPECT_EQ(start.mode, c.mode) << c.name;
    EXPECT_EQ(logic.IsTracking(), c.tracking) << c.name;
    if (!c.ok) {
      EXPECT_EQ(start.messageId, zc::kMessageNoGuideStar) << c.name;
      continue;
    }
    EXPECT_EQ(start.originX, c.originX) << c.name;
    EXPECT_EQ(start.originY, c.originY) << c.name;
    EXPECT_EQ(start.width, c.boxW) << c.name;
    EXPECT_EQ(start.height, c.boxH) << c.name;
    // The offset is the star less the box's origin, so it grows when the box is clipped: for y 280
    // the box would start at 264, is held to 291 - 33 = 258, and the offset is 22 instead of 16.
    EXPECT_FLOAT_EQ(start.starX, c.offsetX) << c.name;
    EXPECT_FLOAT_EQ(start.starY, c.offsetY) << c.name;
    EXPECT_EQ(start.postStart, c.postStart) << c.name;
  }
}

TEST(GuideLogic, CalibrationGivesAngleAndSpeedsOrRefusesWithoutAChange) {
  struct Case {
    const char* name;
    bool enableX, enableY;
    float x[5], y[5];
    bool accepted;
    int message;
    float angle, xSpeed, ySpeed;
  } cases[] = {
      {"both axes", true, true, {100, 130, 101, 101, 101}, {100, 100, 100, 70, 100}, true, 0, 0, -3.0f, 3.0f},
      {"rotated 90 degrees", true, true, {100, 100, 100, 70, 100}, {100, 130, 101, 101, 101}, true, 0, -90.0f, -3.0f,
       -3.0f},
      {"X only", true, false, {100, 130, 100, 0, 0}, {100, 100, 100, 0, 0}, true, 0, 0, -3.0f, 1.0f},
      // Y alone gives the angle from the Y move, a quarter turn on: 180 degrees
      // with the Y speed's sign turned, the same Y corrections.
      {"Y only", false, true, {0, 0, 101, 101, 101}, {0, 0, 100, 70, 100}, true, 0, 180.0f, 2.0f, -3.0f},
      {"Y only, turned", false, true, {0, 0, 101, 131, 101}, {0, 0, 100, 100, 100}, true, 0, 90.0f, 2.0f, -3.0f},
      {"a star missing", true, true, {100, 130, 0, 101, 101}, {100, 100, 100, 70, 100}, false, 2807, 0, 2.0f, 1.0f},
      {"a Y star missing", false, true, {0, 0, 101, 101, 101}, {0, 0, 100, 0, 100}, false, 2807, 0, 2.0f, 1.0f},
      {"4.9 px in X", true, true, {100, 104.9f, 100, 100, 100}, {100, 100, 100, 70, 100}, false, 2808, 0, 2.0f, 1.0f},
      {"4.9 px in Y", true, true, {100, 130, 100, 100, 100}, {100, 100, 100, 95.1f, 100}, false, 2809, 0, 2.0f,
       1.0f},
  };
  // X is measured from position 0 to 1 and Y from position 2 to 3. In the first row x goes from
  // 100 to 130, and the 30 pixels give a speed of size 3.0 at the default calibration time.
  for (const Case& c : cases) {
    // A fresh object for each row: the refused rows expect the default angle 0 and speeds 2.0 and
    // 1.0, which an accepted row before them would have replaced.
    zc::CGuideLogic logic;
    // An axis that is off needs no positions, and its speed keeps the default. For an axis that is
    // on, a 0 in one coordinate is enough to count the star as missing.
    logic.Settings().enableX = c.enableX;
    logic.Settings().enableY = c.enableY;
    const zc::CalibrationOutcome outcome = logic.FinishCalibration(c.x, c.y);
    EXPECT_EQ(outcome.accepted, c.accepted) << c.name;
    EXPECT_EQ(outcome.messageId, c.message) << c.name;
    EXPECT_NEAR(logic.Settings().angle, c.angle, 1e-4) << c.name;
    EXPECT_NEAR(logic.Settings().xSpeed, c.xSpeed, 1e-5) << c.name;
    EXPECT_NEAR(logic.Settings().ySpeed, c.ySpeed, 1e-5) << c.name;
  }
}

TEST(GuideLogic, GuideParametersFromSpeedsAggressivenessAndAngle) {
  zc::CGuideLogic logic;
  auto& s = logic.Settings();
  s.xSpeed = -3.0f;
  s.ySpeed = 0.0f;
  s.angle = 30.0f;
  s.aggressiveness = 5.0f;
  s.aggressivenessY = 8.0f;
  s.xCalTime = 7;
  s.enableY = false;
  zc::GuideParameters p;
  // The first argument is a set of bits: bit 0 ignores the aggressiveness, bit 1 asks for values
  // only after a change. With 0 the rate is 100 / speed times a tenth of the aggressiveness, here
  // 100 / -3 x 0.5 = -16.67.
  ASSERT_TRUE(logic.GetGuideParameters(0, &p));
  EXPECT_TRUE(p.enableX);
  EXPECT_FALSE(p.enableY);
  EXPECT_NEAR(p.xRate, 100.0 / -3.0 * 5 * 0.1, 1e-4);
  EXPECT_EQ(p.yRate, 0.0f);  // a speed of 0: no corrections on that axis
  EXPECT_NEAR(p.angleRadians, 30 * M_PI / 180, 1e-6);
  EXPECT_EQ(p.xCalibrationTime, 700);
  EXPECT_EQ(p.yCalibrationTime, 1000);
  EXPECT_EQ(p.reserved1, 0);
  EXPECT_EQ(p.one, 1.0f);
  ASSERT_TRUE(logic.GetGuideParameters(1, &p));  // full aggressiveness
  EXPECT_NEAR(p.xRate, 100.0 / -3.0, 1e-4);

  // Bit 1: only when the settings changed, and then the hook runs first.
  int hooks = 0;
  logic.SetSettingsChangedHook([&] {
    ++hooks;
    logic.Settings().xSpeed = 10.0f;
  });
  zc::GuideParameters untouched;
  untouched.xRate = 42;
  // A false return leaves the caller's structure as it was and does not run the hook.
  EXPECT_FALSE(logic.GetGuideParameters(2, &untouched));
  EXPECT_EQ(untouched.xRate, 42);
  EXPECT_EQ(hooks, 0);
  logic.SetSettingsChanged(true);
  // The hook runs before the rates are computed, so its xSpeed of 10 counts: 100 / 10 x 0.5 = 5.
  // The call also clears the changed flag, which is why the same request right after it returns
  // false.
  ASSERT_TRUE(logic.GetGuideParameters(2, &p));
  EXPECT_EQ(hooks, 1);
  EXPECT_FALSE(logic.SettingsChanged());
  EXPECT_NEAR(p.xRate, 100.0 / 10.0 * 5 * 0.1, 1e-5);
  EXPECT_FALSE(logic.GetGuideParameters(2, &p));
}

TEST(GuideLogic, OutputDirectionsAreLimitedOnlyWhileTracking) {
  zc::CGuideLogic logic;
  logic.SetGuiderCameraInfo(752, 582, 2);
  auto& s = logic.Settings();
  s.enablePlusX = false;
  s.enableMinusY = false;
  bool px = false, py = false, mx = false, my = false;
  // Two directions are off in the settings, yet all four come back enabled: without tracking the
  // switches do not count.
  logic.GetEnabledOutputs(&px, &py, &mx, &my);
  EXPECT_TRUE(px && py && mx && my);
  ASSERT_TRUE(logic.PlanStart(2, 0, 100, 100).ok);
  logic.GetEnabledOutputs(&px, &py, &mx, &my);
  EXPECT_FALSE(px);
  EXPECT_TRUE(py);
  EXPECT_TRUE(mx);
  EXPECT_FALSE(my);
  ASSERT_TRUE(logic.PlanStart(0, 1, 100, 100).ok);  // a Calibrate start clears the flag
  logic.GetEnabledOutputs(&px, &py, &mx, &my);
  EXPECT_TRUE(px && my);
}
