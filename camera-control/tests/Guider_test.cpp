// The guider machine on the test clock with the simulated camera as main
// camera and guider (two objects of one plug-in), its window headless with a
// Guide page, and the guide corrections going out through the guide camera's
// relays, which move the simulator's mount.

#include <cmath>
#include <string>
#include <vector>

#include "CameraLibrarySupport.h"
#include "zylar/CVCallback.h"

namespace {

namespace zc = zylar::camera;
namespace zp = zylar::platform;
using cameratest::HeadlessSheet;
using Strings = std::vector<std::string>;

TEST(GuideCorrection, Table) {
  struct Case {
    const char* name;
    float angle, rateX, rateY;
    float errorX, errorY;
    int x, y;
    bool yStillEnabled;
  } cases[] = {
      {"rates 10", 0, 10, 10, 2.5f, -1.2f, 25, -12, true},
      {"below the minimum", 0, 10, 10, 0.3f, 0.3f, 0, 0, true},
      {"a quarter turn gives Y only", 1.5708f, 10, 10, 1, 0, 0, 9, true},  // 10 sin(1.5708) truncated
      {"beyond 32767 is no correction", 0, 10000, 10, 4, 0, 0, 0, true},
      {"clamped to the maximum", 0, 10, 10, 15, -20, 100, -100, true},
      {"a rate of 0 disables the axis", 0, 10, 0, 1, 5, 10, 0, false},
      {"a negative rate", 0, -10, 10, 2, 0, -20, 0, true},
  };
  for (const Case& c : cases) {
    zc::CCameraController controller;
    controller.SetGuideLimits(5, 100, 5, 100, 1000, 1000, 0, 0);
    controller.SetGuideParameters(true, true, c.rateX, c.rateY, c.angle);
    controller.ComputeGuideCorrection(c.errorX, c.errorY, 100, 100);
    EXPECT_EQ(controller.CorrectionX(), c.x) << c.name;
    EXPECT_EQ(controller.CorrectionY(), c.y) << c.name;
    EXPECT_EQ(controller.GuideAxisEnabled(true), c.yStillEnabled) << c.name;
  }
}

TEST(GuideCorrection, StarFluxAgainstTheReference) {
  constexpr float kNone = -3.4028234663852886e38f;
  struct Case {
    float reference, flux;
    bool accepted;
    float referenceAfter;
  } cases[] = {
      {1000, 60000, false, 1000}, {1000, 20, false, 1000},     {1000, 40, true, 1000},
      {1000, 50000, true, 1000},  {1000, 0, false, 1000},      {1000, std::nanf(""), false, 1000},
      {kNone, 0, false, kNone},   {kNone, -5, false, kNone},   {kNone, 500, true, 500},
  };
  for (const Case& c : cases) {
    float reference = c.reference;
    EXPECT_EQ(zc::CCameraController::AcceptStarFlux(c.flux, &reference), c.accepted) << c.reference << " " << c.flux;
    EXPECT_EQ(reference, c.referenceAfter);
  }
}

class GuiderTest : public cameratest::InProcessTest {
 protected:
  // Two simulated cameras, a star at (200, 150), the mount at 5 pixels per
  // second of pulse; the guide output is the guider camera's relays.
  HeadlessSheet* OpenGuider() {
    plugintest::Dummy& sim = Simulator();  // placed once: the loaded file is never replaced
    sim.Set("cameras", 2);
    sim.Set("mount.rateX", 5);
    sim.Set("mount.rateY", 5);
    sim.addStar(200, 150, 20000, 2);
    HeadlessSheet* sheet = Open();
    c = zc::Controller();
    EXPECT_NE(c->GuiderCamera(), nullptr);
    EXPECT_NE(c->GuiderCamera(), c->MainCamera());
    EXPECT_TRUE(c->OpenGuideOutput(0, 0));
    return sheet;
  }
  zc::GuiderRequest Request(bool calibrate, bool track, float starX = 200, float starY = 150) const {
    zc::GuiderRequest r;
    r.seconds = 1;
    r.calibrate = calibrate;
    r.track = track;
    r.binning = 1;
    r.width = 512;
    r.height = 512;
    r.starX = starX;
    r.starY = starY;
    return r;
  }
  // The guider's status kinds of the reports from `from` on.
  std::vector<int> GuiderKinds(const HeadlessSheet& sheet, std::size_t from = 0) const {
    std::vector<int> kinds;
    for (std::size_t i = from; i < sheet.guiderReports.size(); ++i) kinds.push_back(sheet.guiderReports[i].kind);
    return kinds;
  }
  Strings Pulses() { return dummy->Calls("PulseGuide("); }

  zc::CCameraController* c = nullptr;
};

TEST_F(GuiderTest, BacklashIsAddedWhenADirectionReverses) {
  OpenGuider();
  c->SetBacklash(20, 0);
  ASSERT_EQ(c->LastDirection(false), 1);
  dummy->clearJournal();
  c->MoveTelescope(-30, 0, 0);
  EXPECT_EQ(c->LastDirection(false), -1);
  c->MoveTelescope(-30, 0, 0);
  c->MoveTelescope(0, 0, 0);  // leaves the direction alone
  EXPECT_EQ(c->LastDirection(false), -1);
  c->MoveTelescope(25, 0, 0);
  EXPECT_EQ(Pulses(), (Strings{"PulseGuide(-50,0)=0", "PulseGuide(-30,0)=0", "PulseGuide(0,0)=0",
                               "PulseGuide(45,0)=0"}));
  EXPECT_EQ(callback.Count(CCDNOTIFY_CORRECTION_START), 3);
}

TEST_F(GuiderTest, AFailedPulseIsShownOnTheGuidePage) {
  HeadlessSheet* sheet = OpenGuider();
  ASSERT_TRUE(c->OpenGuideOutput(0, 0));
  dummy->Set("relays", 0);  // the camera has no guide relays
  c->MoveTelescope(10, 0, 0);
  c->MoveTelescope(0, 0, 0);  // the end of a correction is not reported
  EXPECT_EQ(sheet->guiderMessages, (std::vector<int>{3430}));
}

// Tracking: a star 3 pixels right of its place is pulled back; a star lost
// four times beeps, then two steps pass without an exposure.
TEST_F(GuiderTest, TrackingCorrectsAndLostStarsFade) {
  HeadlessSheet* sheet = OpenGuider();
  // What a calibration of this mount gives: +X and +Y pulses move the star
  // 5 pixels per second towards +x and +y.
  sheet->guide.Settings().xSpeed = -5;
  sheet->guide.Settings().ySpeed = -5;
  sheet->guide.Settings().aggressiveness = 10;
  sheet->guide.Settings().aggressivenessY = 10;
  c->SetGuideLimits(5, 200, 5, 200, 1000, 1000, 0, 0);
  sheet->guide.SetTracking(true);
  c->StartGuiderRequest(Request(false, true, 197, 150));
  dummy->clearJournal();
  int cycles = 0;
  for (int i = 0; i < 400 && cycles == 0; ++i) {
    Tick();
    cycles = static_cast<int>(callback.Count(CCDNOTIFY_CORRECTION_END));
  }
  ASSERT_EQ(cycles, 1);
  ASSERT_FALSE(callback.tracking.empty());
  const GuiderTrackingRecord& r = callback.tracking.front();
  EXPECT_NEAR(r.errorX, 3.0, 0.05);
  EXPECT_NEAR(r.errorY, 0.0, 0.05);
  EXPECT_NEAR(r.starX, 200.0, 0.05);
  EXPECT_NEAR(r.starY, 150.0, 0.05);
  EXPECT_EQ(r.correctionX, -60);  // 3 px at 5 px/s: 0.6 s back
  EXPECT_EQ(r.correctionY, 0);
  EXPECT_GT(r.peak, 0);
  EXPECT_EQ(Pulses().front(), "PulseGuide(-60,0)=0");
  EXPECT_GT(c->ReferenceFlux(), 0);

  // Now the star goes: four frames without it.
  dummy->reset();
  dummy->Set("cameras", 2);
  const std::size_t records = callback.tracking.size();
  for (int i = 0; i < 2000 && callback.tracking.size() < records + 4; ++i) Tick();
  ASSERT_EQ(callback.tracking.size(), records + 4);
  EXPECT_EQ(beeps.Beeps(), (std::vector<int>{zp::MB_ICONWARNING}));
  EXPECT_EQ(c->LostCount(), 0);
  EXPECT_EQ(c->SkipCount(), 2);
  EXPECT_EQ(callback.tracking.back().peak, 0);
  EXPECT_EQ(callback.tracking.back().correctionX, 0);
  EXPECT_EQ(callback.tracking.back().errorX, 0.0f);
  // The next two steps fade without exposing.
  dummy->clearJournal();
  const std::size_t before = sheet->guiderReports.size();
  Tick(2);
  EXPECT_EQ(GuiderKinds(*sheet, before), (std::vector<int>{zc::kStatusStarLost, zc::kStatusStarLost}));
  EXPECT_TRUE(dummy->Calls("StartExposure").empty());
  Tick();
  EXPECT_FALSE(dummy->Calls("StartExposure").empty());
}

// The reference flux comes from the first frame with a star: a first frame
// without one is lost, the next with a star is accepted.
TEST_F(GuiderTest, NoStarThenAStarIsAccepted) {
  HeadlessSheet* sheet = OpenGuider();
  dummy->reset();
  dummy->Set("cameras", 2);
  sheet->guide.SetTracking(true);
  c->StartGuiderRequest(Request(false, true));
  int lost = 0;
  for (int i = 0; i < 400 && lost == 0; ++i) {
    const std::size_t before = sheet->guiderReports.size();
    Tick();
    for (int k : GuiderKinds(*sheet, before)) lost += k == zc::kStatusStarLost ? 1 : 0;
  }
  ASSERT_EQ(lost, 1);
  EXPECT_LT(c->ReferenceFlux(), 0);  // still none
  dummy->addStar(200, 150, 20000, 2);
  const std::size_t records = callback.tracking.size();
  for (int i = 0; i < 400 && callback.tracking.size() == records; ++i) Tick();
  ASSERT_GT(callback.tracking.size(), records);
  EXPECT_GT(callback.tracking.back().peak, 0);
  EXPECT_GT(c->ReferenceFlux(), 0);
}

// During a main exposure of 60 s with 2 s guider frames the image's tracking
// time is 2 s.
TEST_F(GuiderTest, TrackingTimeOfTheMainImage) {
  HeadlessSheet* sheet = OpenGuider();
  c->StartGuiderRequest([&] {
    zc::GuiderRequest r = Request(false, true);
    r.seconds = 2;
    return r;
  }());
  sheet->Start(Light(60));
  for (int i = 0; i < 400; ++i) Tick();  // 20 s
  EXPECT_EQ(c->MainState(), zc::kMainExposing);
  EXPECT_EQ(c->TrackingSeconds(), 2.0);
}

// Calibration without X: the first move is +Y, right from step 0, and the X
// positions stay 0.
TEST_F(GuiderTest, CalibrationWithoutX) {
  HeadlessSheet* sheet = OpenGuider();
  sheet->guide.Settings().enableX = false;
  sheet->guide.Settings().yCalTime = 2;
  c->StartGuiderRequest(Request(true, false));
  dummy->clearJournal();
  for (int i = 0; i < 2000 && sheet->calibrations.empty(); ++i) Tick();
  ASSERT_EQ(sheet->calibrations.size(), 1u);
  const Strings pulses = Pulses();
  ASSERT_GE(pulses.size(), 2u);
  EXPECT_EQ(pulses[0], "PulseGuide(0,200)=0");
  EXPECT_EQ(pulses[1], "PulseGuide(0,-200)=0");
  const std::vector<float>& p = sheet->calibrations[0];
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(p[1], 0.0f);
  EXPECT_EQ(p[5], 0.0f);
  EXPECT_EQ(p[6], 0.0f);
  EXPECT_NEAR(p[2], 200, 0.05);  // the start, in X[2] and Y[2]
  EXPECT_NEAR(p[7], 150, 0.05);
  EXPECT_NEAR(p[8], 160, 0.1);   // +Y moved the star 10 px
  EXPECT_NEAR(p[9], 150, 0.1);
  EXPECT_FALSE(c->IsGuiderCalibrating());
  EXPECT_EQ(c->GuiderState(), 0);
  ASSERT_EQ(sheet->calibrationOutcomes.size(), 1u);
  EXPECT_TRUE(sheet->calibrationOutcomes[0].accepted);
  // Progress went to the main program after every frame.
  EXPECT_EQ(callback.calibration.size(), 3u);
}

}  // namespace
