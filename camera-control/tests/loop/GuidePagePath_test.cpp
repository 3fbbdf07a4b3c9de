// A user's path through the Guide page of the camera window the shipped
// library makes: the simulated camera as guider under a drifting mount
// turned 30 degrees against it, the guide output "ASCOM" through the loopback
// Alpaca telescope. Expose finds the star, Calibrate stores the angle and the
// speeds, Track holds the star under a pixel.

#include <cmath>
#include <optional>

#include "AlpacaTelescopePeer.h"
#include "CameraLibrarySupport.h"
#include "control/CameraController.h"
#include "framework/WindowUtils.h"
#include "platform/Registry.h"
#include "settings/DialogSettings.h"
#include "window/CCDSheet.h"
#include "window/DlgGuide.h"

namespace {

namespace zc = zylar::camera;
namespace zf = zylar::fw;
namespace zp = zylar::platform;
namespace tp = zylar::testpeer;
namespace gid = zc::guide_id;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 5;  // pixels per second of pulse

class GuidePagePath : public cameratest::ShippedWindowTest {
 protected:
  void SetUp() override {
    ShippedWindowTest::SetUp();
    zp::SetWaiter(&clock);
  }
  void TearDown() override {
    zc::lib::ShutdownCCDDLL();
    telescope.Stop();
    zp::SetWaiter(nullptr);
    ShippedWindowTest::TearDown();
  }
  // Ticks, taking the guider's frames, until done() or ms have passed.
  template <typename Done>
  bool TickUntil(Done done, int ms) {
    for (int t = 0; t < ms; t += 50) {
      Tick();
      ImageDescriptor d{};
      (void)Take(&d, nullptr, 1);
      if (done()) return true;
    }
    return false;
  }

  tp::AlpacaTelescopePeer telescope;
};

TEST_F(GuidePagePath, ExposeCalibrateAndTrackThroughTheTelescope) {
  plugintest::Dummy& sim = Simulator();
  sim.Set("cameras", 2);
  sim.Set("maxBinX", 1);
  sim.Set("maxBinY", 1);
  sim.Set("mount.rateX", kRate);
  sim.Set("mount.rateY", kRate);
  sim.Set("mount.angle", 30);
  ASSERT_TRUE(telescope.Start()) << "the loopback telescope cannot listen";
  telescope.Register("Loop.Telescope");
  telescope.SetMount([&sim](int direction, int ms) {
    const int t = ms / 10;
    sim.pulse(direction == 2 ? t : direction == 3 ? -t : 0, direction == 0 ? t : direction == 1 ? -t : 0);
  });
  // Where a +X pulse takes the star: the angle the calibration should find.
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  sim.mountOffset(&x0, &y0);
  sim.pulse(100, 0);
  clock.AdvanceMs(1500);
  sim.mountOffset(&x1, &y1);
  const double expected = std::atan2(-(y1 - y0), x1 - x0) * 180 / kPi;
  sim.Set("mount.driftX", 0.03);
  sim.Set("mount.driftY", -0.02);
  double ox = 0, oy = 0;
  sim.mountOffset(&ox, &oy);
  sim.addStar(240 - ox, 260 - oy, 20000, 2);
  // The stored choices: the telescope, and the output "ASCOM".
  zc::WriteProfileText("ASCOMTelescopeName", "Loop.Telescope");
  zc::CDialogSettings(zc::kGuideDialogNumber).WriteInt("CONTROLVIA", 1);

  ASSERT_TRUE(OpenWindow());
  window->ActivateAllPages();
  window->SetActivePage(1);
  zc::CDlgGuide* page = window->GuidePage();
  ASSERT_NE(page, nullptr);
  zc::CCameraController* c = zc::Controller();

  // Expose: the guide star is found.
  page->Click(gid::kStart);
  ASSERT_TRUE(TickUntil([&] { return !c->IsGuiderActive(); }, 10000));
  Tick(2);
  EXPECT_TRUE(telescope.Connected());
  EXPECT_NEAR(page->GuideStarX(), 240, 1.0);
  EXPECT_NEAR(page->GuideStarY(), 260, 1.0);

  // Calibrate: the angle and both speeds are stored.
  page->CheckRadioButton(gid::kExposeMode, gid::kTrackMode, gid::kCalibrateMode);
  page->Click(gid::kStart);
  ASSERT_TRUE(c->IsGuiderCalibrating());
  ASSERT_TRUE(TickUntil([&] { return !c->IsGuiderActive(); }, 200000));
  Tick(2);
  const zc::GuideSettings& s = page->Logic().Settings();
  double difference = s.angle - expected;
  while (difference > 180) difference -= 360;
  while (difference <= -180) difference += 360;
  EXPECT_NEAR(difference, 0.0, 1.0) << s.angle << " for " << expected;
  EXPECT_NEAR(std::fabs(s.xSpeed), kRate, kRate * 0.05);
  EXPECT_NEAR(std::fabs(s.ySpeed), kRate, kRate * 0.05);
  EXPECT_TRUE(window->SetActivePage(0));  // leaving the page stores them
  EXPECT_FLOAT_EQ(zc::CDialogSettings(zc::kGuideDialogNumber).ReadFloat("ANGLE", -360, 360, 0), s.angle);
  window->SetActivePage(1);

  // Track: after three frames the star stays within a pixel.
  page->CheckRadioButton(gid::kExposeMode, gid::kTrackMode, gid::kTrackMode);
  page->Click(gid::kStart);
  const std::size_t before = callback.tracking.size();
  ASSERT_TRUE(TickUntil([&] { return callback.tracking.size() >= before + 40; }, 400000));
  for (std::size_t i = before + 3; i < callback.tracking.size(); ++i) {
    EXPECT_GT(callback.tracking[i].peak, 0) << i;
    EXPECT_LT(std::fabs(callback.tracking[i].errorX), 1.0f) << i;
    EXPECT_LT(std::fabs(callback.tracking[i].errorY), 1.0f) << i;
  }
  EXPECT_NE(page->GetDlgItemText(gid::kStatus).find("X Err = "), std::string::npos);
  page->Click(gid::kStop);
  EXPECT_TRUE(page->IsDlgItemEnabled(gid::kStart));
  EXPECT_TRUE(messages.Shown().empty());
}

}  // namespace
