// The closed loop: the simulated camera as guider, its mount turned against
// the camera (and mirrored), driven through the guide camera's relays, an
// LX200 mount on a pseudo-terminal and the loopback Alpaca telescope. The
// Guide page's logic plans each start and takes the calibration; the guider
// machine calibrates and then tracks under a steady drift of the mount.

#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "AlpacaTelescopePeer.h"
#include "CameraLibrarySupport.h"
#include "SerialPeer.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "zylar/CVCallback.h"

namespace {

namespace zc = zylar::camera;
namespace zp = zylar::platform;
namespace tp = zylar::testpeer;
using cameratest::HeadlessSheet;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 5;  // pixels per second of pulse

enum Output { kRelays = 0, kAscom = 1, kLx200 = 7 };

struct Config {
  const char* name;
  double angle;  // degrees from the mount's axes to the camera's
  bool mirror;
  Output output;
  double driftX, driftY;  // pixels per second on the mount's axes
};

double Wrapped(double degrees) {
  while (degrees > 180) degrees -= 360;
  while (degrees <= -180) degrees += 360;
  return degrees;
}

// A test name of a configuration's name.
std::string ConfigName(const ::testing::TestParamInfo<Config>& info) {
  std::string n = info.param.name;
  for (char& ch : n) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  }
  return n;
}

class ClosedLoop : public cameratest::InProcessTest {
 protected:
  void TearDown() override {
    m_synced.reset();
    m_lx200.reset();
    if (m_telescope) m_telescope->Stop();
    zp::SetWaiter(nullptr);
    cameratest::InProcessTest::TearDown();
  }

  // The world, the window and the output; the star placed to show at
  // (starX, starY) now. Gives the guider's angle this mount should calibrate to.
  double SetUpLoop(const Config& cfg, double starX, double starY) {
    plugintest::Dummy& world = Simulator();
    sim = &world;
    world.Set("cameras", 2);
    world.Set("mount.rateX", kRate);
    world.Set("mount.rateY", kRate);
    world.Set("mount.angle", cfg.angle);
    world.Set("mount.mirror", cfg.mirror ? 1 : 0);
    sheet = Open();
    c = zc::Controller();
    EXPECT_NE(c->GuiderCamera(), c->MainCamera());
    // Where a +X pulse takes the star, before any drift.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    world.mountOffset(&x0, &y0);
    world.pulse(100, 0);
    clock.AdvanceMs(1500);
    world.mountOffset(&x1, &y1);
    // The guider's angle: its Y differences are taken the other way round.
    const double expected = std::atan2(-(y1 - y0), x1 - x0) * 180 / kPi;
    world.Set("mount.driftX", cfg.driftX);
    world.Set("mount.driftY", cfg.driftY);
    double ox = 0, oy = 0;
    world.mountOffset(&ox, &oy);
    world.addStar(starX - ox, starY - oy, 20000, 2);
    sheet->guide.SetGuiderCameraInfo(512, 512, 1);

    switch (cfg.output) {
      case kRelays:
        zp::SetWaiter(&clock);
        EXPECT_TRUE(c->OpenGuideOutput(0, 0));
        break;
      case kAscom:
        zp::SetWaiter(&clock);
        m_telescope.emplace();
        EXPECT_TRUE(m_telescope->Start());
        m_telescope->Register("Loop.Telescope");
        // The telescope's pulses reach the mount while the guider waits for the answer.
        m_telescope->SetMount([this](int direction, int ms) {
          const int t = ms / 10;
          sim->pulse(direction == 2 ? t : direction == 3 ? -t : 0, direction == 0 ? t : direction == 1 ? -t : 0);
        });
        c->GetGuideOutput()->Telescope().SetTelescopeName("Loop.Telescope");
        EXPECT_TRUE(c->OpenGuideOutput(1, 0));
        break;
      case kLx200: {
        EXPECT_TRUE(m_pty.Ok()) << m_pty.Error();
        tp::MapSerialPort("COM2", m_pty.SlavePath());
        m_lx200.emplace(m_pty);
        m_lx200->Start();
        m_synced.emplace(clock, *m_lx200, [this](int x, int y) { sim->pulse(x, y); });
        EXPECT_TRUE(c->OpenGuideOutput(7, 1));
        break;
      }
    }
    return expected;
  }

  void Start(const zc::GuideStart& st) {
    ASSERT_TRUE(st.ok);
    const zc::GuideSettings& s = sheet->guide.Settings();
    c->SetGuideLimits(s.guideMinX, s.guideMaxX, s.guideMinY, s.guideMaxY, s.slewMaxX, s.slewMaxY, s.guideDelay,
                      s.slewDelay);
    c->StartGuiderRequest(zc::MakeGuiderRequest(st, s));
  }

  bool Calibrate(float starX, float starY) {
    Start(sheet->guide.PlanStart(0, 1, starX, starY));
    const std::size_t n = sheet->calibrations.size();
    for (int i = 0; i < 4000 && sheet->calibrations.size() == n; ++i) Tick();
    return sheet->calibrations.size() > n && sheet->calibrationOutcomes.back().accepted;
  }

  // Tracks `frames` frames; the tracking records of those frames.
  std::vector<GuiderTrackingRecord> Track(float starX, float starY, std::size_t frames) {
    Start(sheet->guide.PlanStart(2, 0, starX, starY));
    const std::size_t n = callback.tracking.size();
    for (int i = 0; i < 40000 && callback.tracking.size() < n + frames; ++i) Tick();
    return std::vector<GuiderTrackingRecord>(callback.tracking.begin() + static_cast<long>(n), callback.tracking.end());
  }

  void CheckCalibration(const Config& cfg, double expectedAngle, double tolerance) {
    const zc::GuideSettings& s = sheet->guide.Settings();
    EXPECT_NEAR(Wrapped(s.angle - expectedAngle), 0.0, 1.0) << cfg.name << ": " << s.angle << " for " << expectedAngle;
    EXPECT_NEAR(std::fabs(s.xSpeed), kRate, kRate * tolerance) << cfg.name;
    EXPECT_NEAR(std::fabs(s.ySpeed), kRate, kRate * tolerance) << cfg.name;
  }

  plugintest::Dummy* sim = nullptr;
  HeadlessSheet* sheet = nullptr;
  zc::CCameraController* c = nullptr;
  tp::PtyPair m_pty;
  std::optional<tp::Lx200MountPeer> m_lx200;
  std::optional<tp::SyncedTestTime> m_synced;
  std::optional<tp::AlpacaTelescopePeer> m_telescope;
};

class Calibration : public ClosedLoop, public ::testing::WithParamInterface<Config> {};

TEST_P(Calibration, RecoversTheAngleAndTheRates) {
  const Config& cfg = GetParam();
  const double expected = SetUpLoop(cfg, 256, 256);
  ASSERT_TRUE(Calibrate(256, 256)) << cfg.name;
  CheckCalibration(cfg, expected, 0.03);
}

INSTANTIATE_TEST_SUITE_P(Mounts, Calibration,
                         ::testing::Values(Config{"angle 0", 0, false, kRelays, 0, 0},
                                           Config{"angle 30", 30, false, kRelays, 0, 0},
                                           Config{"angle -120", -120, false, kRelays, 0, 0},
                                           Config{"angle 30 mirrored", 30, true, kRelays, 0, 0},
                                           Config{"angle -120 mirrored", -120, true, kRelays, 0, 0},
                                           Config{"LX200 at 30", 30, false, kLx200, 0, 0},
                                           Config{"Alpaca at -120", -120, false, kAscom, 0, 0}),
                         ConfigName);

class Tracking : public ClosedLoop, public ::testing::WithParamInterface<Config> {};

// Under drift every frame after the third stays within a pixel, for 200 frames.
TEST_P(Tracking, HoldsTheStarUnderDrift) {
  const Config& cfg = GetParam();
  const double expected = SetUpLoop(cfg, 256, 256);
  ASSERT_TRUE(Calibrate(256, 256)) << cfg.name;
  CheckCalibration(cfg, expected, 0.05);
  const std::vector<GuiderTrackingRecord> records = Track(256, 256, 203);
  ASSERT_EQ(records.size(), 203u) << cfg.name;
  for (std::size_t i = 3; i < records.size(); ++i) {
    EXPECT_GT(records[i].peak, 0) << cfg.name << " frame " << i;
    EXPECT_LT(std::fabs(records[i].errorX), 1.0f) << cfg.name << " frame " << i;
    EXPECT_LT(std::fabs(records[i].errorY), 1.0f) << cfg.name << " frame " << i;
  }
  EXPECT_EQ(beeps.Beeps().size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Outputs, Tracking,
                         ::testing::Values(Config{"relays at 30", 30, false, kRelays, 0.04, -0.03},
                                           Config{"LX200 at -120 mirrored", -120, true, kLx200, -0.03, 0.04},
                                           Config{"Alpaca at 0", 0, false, kAscom, 0.04, 0.03}),
                         ConfigName);

// A star 10 pixels from the lower edge: the Track box is moved up to stay in
// the frame, and the star is held at its own place, not 7 pixels above it.
TEST_F(ClosedLoop, AStarNearTheLowerEdgeIsHeldAtItsPlace) {
  const Config cfg{"edge", 0, false, kRelays, 0, 0};
  SetUpLoop(cfg, 300, 502);
  sheet->guide.Settings().xSpeed = -kRate;  // what this mount calibrates to
  sheet->guide.Settings().ySpeed = -kRate;
  sheet->guide.Settings().angle = 0;
  const std::vector<GuiderTrackingRecord> records = Track(300, 502, 20);
  ASSERT_EQ(records.size(), 20u);
  for (std::size_t i = 3; i < records.size(); ++i) {
    EXPECT_NEAR(records[i].starY, 479 + 23, 1.0) << i;  // box row 479, star 23 into it
    EXPECT_NEAR(records[i].starX, 300, 1.0) << i;
  }
  EXPECT_EQ(c->GuiderBinning(), 1);
}

}  // namespace
