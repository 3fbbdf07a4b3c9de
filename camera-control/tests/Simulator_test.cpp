// The simulated camera as the wrapper sees it: its mount that guide pulses
// move, its time, its cameras, its sky and its frame dumps.

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>

#include "PlugInTestSupport.h"
#include "fits/Fits.h"
#include "platform/Clock.h"

namespace zc = zylar::camera;
namespace zp = zylar::platform;
using plugintest::Dummy;

namespace {

class Simulator : public plugintest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    UseDummy();
    scoped.emplace(clock);
  }

  // One 1 s exposure on the test clock, read out; the star's centroid.
  void Expose(CPlugInCamera& camera, float* x, float* y) {
    ASSERT_EQ(camera.StartExposure(1.0f, 0, 0, 0, 0, 1, 1, true, false, false), 0);
    clock.Advance(std::chrono::seconds(1));
    ASSERT_EQ(camera.ReadOut(), 0);
    bool found = false;
    camera.FindBrightestStar(&found, x, y);
    ASSERT_TRUE(found);
  }

  zp::TestClock clock;
  std::optional<zp::ScopedClock> scoped;
};

// Each row: mount geometry, the pulses (x, y in 1/100 s, and whether they
// come from the camera's relays or another guide output), and where the star
// of (100, 100) lands.
TEST_F(Simulator, PulsesMoveTheMountAlongItsAxes) {
  struct Pulse {
    int x;
    int y;
    bool relays;
  };
  struct Case {
    const char* name;
    double angle;
    double mirror;
    double backlashX;
    std::vector<Pulse> pulses;
    double x;
    double y;
  };
  const Case cases[] = {
      {"+X", 0, 0, 0, {{100, 0, true}}, 105, 100},
      {"-Y", 0, 0, 0, {{0, -60, true}}, 100, 97},
      {"rotated 90", 90, 0, 0, {{100, 0, true}}, 100, 105},
      {"mirrored", 0, 1, 0, {{0, 60, true}}, 100, 97},
      {"outside output", 0, 0, 0, {{-40, 0, false}}, 98, 100},
      {"backlash on reversal", 0, 0, 2, {{100, 0, true}, {-100, 0, true}}, 102, 100},
      {"backlash spread over two pulses", 0, 0, 2, {{100, 0, true}, {-20, 0, true}, {-60, 0, true}}, 103, 100},
      {"no backlash without a reversal", 0, 0, 2, {{-20, 0, true}, {-20, 0, true}}, 98, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dummy& d = *dummy;
    d.reset();
    d.addStar(100, 100, 400000, 2);
    d.Set("mount.angle", c.angle);
    d.Set("mount.mirror", c.mirror);
    d.Set("mount.backlashX", c.backlashX);
    CPlugInCamera camera;
    ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
    for (const Pulse& p : c.pulses) {
      if (p.relays) {
        ASSERT_EQ(camera.PulseGuide(p.x, p.y), 0);
        EXPECT_FALSE(camera.IsPulseGuideDone());
      } else {
        d.pulse(p.x, p.y);
      }
      clock.Advance(std::chrono::milliseconds(10 * std::max(std::abs(p.x), std::abs(p.y))));
      EXPECT_TRUE(camera.IsPulseGuideDone());
    }
    float x = 0, y = 0;
    Expose(camera, &x, &y);
    EXPECT_NEAR(x, c.x, 0.1);
    EXPECT_NEAR(y, c.y, 0.1);
  }
}

TEST_F(Simulator, DriftAndTimeFactor) {
  Dummy& d = *dummy;
  d.addStar(100, 100, 400000, 2);
  d.Set("mount.driftX", 0.5);
  d.Set("timeFactor", 10);
  CPlugInCamera camera;
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  // One clock second is ten simulated ones: a 10 s exposure is done after 1 s.
  const double start = static_cast<double>(clock.Now().count()) * 1e-9 * 10;
  ASSERT_EQ(camera.StartExposure(10.0f, 0, 0, 0, 0, 1, 1, true, false, false), 0);
  clock.Advance(std::chrono::milliseconds(999));
  EXPECT_EQ(camera.GetStatus(), zylar::kStatusExposing);
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(camera.GetStatus(), zylar::kStatusIdle);
  ASSERT_EQ(camera.ReadOut(), 0);
  double tx = 0, ty = 0, flux = 0, sigma = 0;
  ASSERT_EQ(d.frameStar(0, &tx, &ty, &flux, &sigma), 0);
  // The frame sees the mount at the middle of the exposure.
  EXPECT_NEAR(tx, 100 + 0.5 * (start + 5), 1e-6);
  // A 1 s pulse lasts a tenth of a clock second.
  ASSERT_EQ(camera.PulseGuide(100, 0), 0);
  clock.Advance(std::chrono::milliseconds(99));
  EXPECT_FALSE(camera.IsPulseGuideDone());
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_TRUE(camera.IsPulseGuideDone());
}

TEST_F(Simulator, AsManyCamerasAsPresent) {
  Dummy& d = *dummy;
  CPlugInCamera main, guider;
  ASSERT_EQ(main.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  EXPECT_EQ(guider.OpenCamera("CCDPlugKavro.dll", nullptr, ""), zylar::kCameraOpenErrorOffset - 1);
  d.Set("cameras", 2);
  ASSERT_EQ(guider.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  EXPECT_NE(main.PlugIn(), guider.PlugIn());
  EXPECT_EQ(d.liveObjects(), 2);
  guider.CloseCamera();
  main.CloseCamera();
  EXPECT_EQ(d.liveObjects(), 0);
}

TEST_F(Simulator, SkyNoiseHotPixelsAndSeeds) {
  Dummy& d = *dummy;
  d.Set("sky.readNoise", 10);
  d.Set("sky.hotPixels", 5);
  d.Set("sky.randomStars", 12);
  d.Set("sensor.width", 256);
  d.Set("sensor.height", 256);
  CPlugInCamera camera;
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  auto frame = [&] {
    EXPECT_EQ(camera.StartExposure(1.0f, 0, 0, 0, 0, 1, 1, true, false, false), 0);
    clock.Advance(std::chrono::seconds(1));
    EXPECT_EQ(camera.ReadOut(), 0);
    const std::uint16_t* p = camera.GetBuffer(0, nullptr);
    return std::vector<std::uint16_t>(p, p + 256 * 256);
  };
  const std::vector<std::uint16_t> first = frame();
  EXPECT_EQ(d.frameStarCount(), 12);
  int hot = 0;
  for (std::uint16_t v : first) hot += v >= 60000 ? 1 : 0;
  EXPECT_GE(hot, 5);  // a hot pixel, or a star on a hot pixel
  EXPECT_LE(hot, 12 + 5);
  // Read noise around bias plus background, in a corner kept free of stars.
  double sum = 0, sum2 = 0;
  int n = 0;
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 12; ++x) {
      const double v = first[static_cast<std::size_t>(y) * 256 + x];
      if (v >= 60000) continue;
      sum += v;
      sum2 += v * v;
      ++n;
    }
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 150, 3);
  EXPECT_NEAR(std::sqrt(sum2 / n - mean * mean), 10, 1.5);
  // The sky stays, the noise is new in every frame.
  const std::vector<std::uint16_t> second = frame();
  EXPECT_NE(first, second);
  double x0 = 0, y0 = 0, f0 = 0, s0 = 0;
  ASSERT_EQ(d.frameStar(3, &x0, &y0, &f0, &s0), 0);
  d.Set("sky.seed", 2);
  frame();
  double x1 = 0, y1 = 0, f1 = 0, s1 = 0;
  ASSERT_EQ(d.frameStar(3, &x1, &y1, &f1, &s1), 0);
  EXPECT_NE(x0, x1);
}

// The frames the simulator dumps hold what the camera delivered; with
// ZYLAR_CENTROID_PEER_DIR set the frame goes there with the truth and the
// centroids of the wrapper's measurement, for the photutils peer.
TEST_F(Simulator, DumpsFramesForPeers) {
  const char* peerDir = std::getenv("ZYLAR_CENTROID_PEER_DIR");
  const plugintest::fs::path out = peerDir && *peerDir ? plugintest::fs::path(peerDir) : folder / "frames";
  plugintest::fs::create_directories(out);
  Dummy& d = *dummy;
  d.SetText("dump.folder", out.string().c_str());
  d.Set("sky.readNoise", 4);
  d.Set("sky.shotNoise", 1);
  d.Set("sensor.width", 200);
  d.Set("sensor.height", 150);
  const double stars[][2] = {{50.3, 60.7}, {120.55, 40.15}, {150.8, 100.45}, {70.1, 110.9}};
  for (const auto& s : stars) d.addStar(s[0], s[1], 300000, 2);
  CPlugInCamera camera;
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  ASSERT_EQ(camera.StartExposure(1.0f, 0, 0, 0, 0, 1, 1, true, false, false), 0);
  clock.Advance(std::chrono::seconds(1));
  ASSERT_EQ(camera.ReadOut(), 0);
  const std::uint16_t* buffer = camera.GetBuffer(0, nullptr);
  ASSERT_NE(buffer, nullptr);
  const zc::StarImage image{buffer, 200, 150};

  std::ofstream csv(out / "centroids.csv");
  csv << "frame,truth_x,truth_y,wrapper_x,wrapper_y\n";
  csv.precision(10);
  ASSERT_EQ(d.frameStarCount(), 4);
  for (int i = 0; i < 4; ++i) {
    double tx = 0, ty = 0, flux = 0, sigma = 0;
    ASSERT_EQ(d.frameStar(i, &tx, &ty, &flux, &sigma), 0);
    int bx = 0, by = 0;
    ASSERT_TRUE(zc::FindBrightestNear(image, static_cast<int>(tx), static_cast<int>(ty), 6, &bx, &by));
    zc::CentroidReference ref;
    double cx = 0, cy = 0;
    ASSERT_TRUE(zc::MeasureCentroid(image, bx, by, true, &ref, &cx, &cy));
    EXPECT_NEAR(cx, tx, 0.1);
    EXPECT_NEAR(cy, ty, 0.1);
    csv << "frame_0001.fit," << tx << "," << ty << "," << cx << "," << cy << "\n";
  }
  csv.close();

  FITSHEADER* h = p_fits_open((out / "frame_0001.fit").c_str(), 0);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(fits_sample_count(h), 200 * 150);
  std::vector<float> read(200 * 150);
  ASSERT_NE(fits_read(h, read.data(), 0, 0, nullptr), 0);
  fits_close(h);
  for (std::size_t i = 0; i < read.size(); ++i) ASSERT_EQ(read[i], buffer[i]) << i;
}

}  // namespace
