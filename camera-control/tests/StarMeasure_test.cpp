// Star measurements: the rules on small made frames, and the measurements
// against the simulated camera's truth on its frames.

#include <cmath>
#include <cstring>
#include <vector>

#include "PlugInTestSupport.h"
#include "host/StarMeasure.h"

namespace zc = zylar::camera;
using plugintest::Dummy;

namespace {

struct Frame {
  int width;
  int height;
  std::vector<std::uint16_t> samples;
  Frame(int w, int h, std::uint16_t fill = 0) : width(w), height(h), samples(static_cast<std::size_t>(w) * h, fill) {}
  std::uint16_t& At(int x, int y) { return samples[static_cast<std::size_t>(y) * width + x]; }
  zc::StarImage View() const { return {samples.data(), width, height}; }
  // A pixel-integrated Gaussian of total flux at (cx, cy).
  void AddStar(double cx, double cy, double flux, double sigma) {
    auto phi = [](double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); };
    for (int y = 0; y < height; ++y) {
      const double fy = phi((y + 0.5 - cy) / sigma) - phi((y - 0.5 - cy) / sigma);
      for (int x = 0; x < width; ++x) {
        const double fx = phi((x + 0.5 - cx) / sigma) - phi((x - 0.5 - cx) / sigma);
        const double v = At(x, y) + flux * fx * fy;
        At(x, y) = static_cast<std::uint16_t>(std::min(65535.0, std::round(v)));
      }
    }
  }
};

TEST(StarMeasure, SinglePixelHasHalfFluxDiameterZero) {
  Frame f(64, 64);
  f.At(30, 31) = 5000;
  EXPECT_EQ(zc::MeasureHalfFluxDiameter(f.View(), 30, 31, 0.0), 0.0);
}

// Known answers of the walk: equal distances spread up to the next one, and
// the half reached between two entries.
TEST(StarMeasure, HalfFluxDiameterWalksSpreadDistances) {
  struct Case {
    std::uint16_t centre;
    std::uint16_t neighbour;
    double diameter;
  };
  const double spread = (std::sqrt(2.0) - 1) / 4;  // four neighbours at 1, next distance sqrt(2)
  const Case cases[] = {
      {100, 50, 2.0},                              // half reached exactly at the first neighbour
      {100, 40, 1.5},                              // 30 of its 40 needed: 0.75 of the way from 0 to 1
      {10, 40, 2 * (1 + 0.875 * spread)},          // reached on the second neighbour, spread outwards
  };
  for (const Case& c : cases) {
    Frame f(64, 64);
    f.At(30, 30) = c.centre;
    f.At(29, 30) = f.At(31, 30) = f.At(30, 29) = f.At(30, 31) = c.neighbour;
    EXPECT_NEAR(zc::MeasureHalfFluxDiameter(f.View(), 30, 30, 0.0), c.diameter, 1e-9) << c.centre;
  }
}

TEST(StarMeasure, FluxAcceptedWithinAQuarterToFiveTimesTheReference) {
  struct Case {
    float reference;
    float flux;
    bool accepted;
  };
  const Case cases[] = {{1000, 250, true},  {1000, 5000, true}, {1000, 249, false}, {1000, 5001, false},
                        {1000, 1000, true}, {0, 1000, false},   {-5, -5, false}};
  for (const Case& c : cases) EXPECT_EQ(zc::AcceptsFlux(c.reference, c.flux), c.accepted) << c.flux;
}

TEST(StarMeasure, CentroidKeepsToTheStarOfItsReference) {
  Frame f(96, 96, 100);
  f.AddStar(40.3, 50.6, 200000, 2);
  zc::CentroidReference ref;
  double x = 0, y = 0;
  ASSERT_TRUE(zc::MeasureCentroid(f.View(), 40, 51, true, &ref, &x, &y));
  EXPECT_GT(ref.referenceFlux, 0);
  EXPECT_NEAR(x, 40.3, 0.1);
  EXPECT_NEAR(y, 50.6, 0.1);
  EXPECT_TRUE(zc::MeasureCentroid(f.View(), 40, 51, false, &ref, &x, &y));
  // The same star ten times brighter is not the guide star any more.
  Frame bright(96, 96, 100);
  bright.AddStar(40.3, 50.6, 3000000, 2);
  zc::CentroidReference same = ref;
  EXPECT_FALSE(zc::MeasureCentroid(bright.View(), 40, 51, false, &same, &x, &y));
  // A flat frame has no star to centre on.
  Frame flat(96, 96, 100);
  EXPECT_FALSE(zc::MeasureCentroid(flat.View(), 40, 51, true, &ref, &x, &y));
  EXPECT_EQ(x, 0);
}

TEST(StarMeasure, BrightestPixelMarginAndOrder) {
  Frame f(40, 40);
  f.At(2, 2) = 900;    // inside a margin of 4 is not looked at
  f.At(10, 12) = 500;
  f.At(30, 12) = 500;  // equal, later: the first stays
  zc::BrightestPixel b = zc::FindBrightestPixel(f.View(), 4);
  EXPECT_EQ(b.peak, 500);
  EXPECT_EQ(b.x, 10);
  EXPECT_EQ(b.y, 12);
  // A margin of a quarter of a side or more becomes 0.
  b = zc::FindBrightestPixel(f.View(), 10);
  EXPECT_EQ(b.peak, 900);
  EXPECT_EQ(b.x, 2);
  Frame zeros(8, 8);
  b = zc::FindBrightestPixel(zeros.View(), 1);
  EXPECT_EQ(b.peak, 0);
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.y, 0);
}

TEST(StarMeasure, BrightestNearStaysInItsBox) {
  Frame f(40, 40);
  f.At(3, 20) = 900;  // column 3 lies outside the box (columns from 4)
  f.At(36, 20) = 900; // column 36 = width - 4 lies outside too
  int x = 0, y = 0;
  EXPECT_FALSE(zc::FindBrightestNear(f.View(), 20, 20, 30, &x, &y));
  EXPECT_EQ(x, -1);
  EXPECT_EQ(y, -1);
  f.At(25, 22) = 400;
  EXPECT_TRUE(zc::FindBrightestNear(f.View(), 20, 20, 30, &x, &y));
  EXPECT_EQ(x, 25);
  EXPECT_EQ(y, 22);
  // The box ends before x + radius.
  EXPECT_FALSE(zc::FindBrightestNear(f.View(), 20, 20, 5, &x, &y));
}

TEST(StarMeasure, BackgroundCutsAFifthFromEachEndWithinItsWindow) {
  Frame square(10, 10);
  for (int i = 0; i < 100; ++i) square.samples[static_cast<std::size_t>(i)] = static_cast<std::uint16_t>(i);
  double mean = 0, sigma = 0;
  zc::BackgroundLevel(square.View(), -1, -1, &mean, &sigma);
  EXPECT_DOUBLE_EQ(mean, 49.5);  // values 20 .. 79 remain
  EXPECT_NEAR(sigma, std::sqrt((60.0 * 60.0 - 1) / 12), 1e-9);
  // A row of 600 pixels valued by their column: the 512-pixel window follows x.
  Frame row(600, 1);
  for (int i = 0; i < 600; ++i) row.At(i, 0) = static_cast<std::uint16_t>(i);
  struct Case {
    int x;
    double mean;
  };
  for (const Case& c : {Case{10, 255.5}, Case{300, 299.5}, Case{590, 343.5}, Case{-1, 299.5}}) {
    zc::BackgroundLevel(row.View(), c.x, 0, &mean, &sigma);
    EXPECT_DOUBLE_EQ(mean, c.mean) << c.x;
  }
}

TEST(StarMeasure, RingFluxStopsAtTheFirstRingAtBackground) {
  Frame f(64, 64, 100);
  f.At(32, 32) = 1100;
  int rings = -1;
  EXPECT_DOUBLE_EQ(zc::RingFlux(f.View(), 32, 32, 100, &rings), 1100);
  EXPECT_EQ(rings, 0);
  // A star: rings are added while their median lies above the background.
  Frame star(64, 64, 100);
  star.AddStar(32, 32, 100000, 2);
  const double flux = zc::RingFlux(star.View(), 32, 32, 100.5, &rings);
  EXPECT_GE(rings, 4);
  EXPECT_GT(flux, 0);
}

TEST(StarMeasure, HalfFluxDiameterRescalesWideAndNarrowStars) {
  struct Case {
    double sigma;
    double tolerance;
  };
  // 3 x 3 binned above 25 pixels, 4 times enlarged below 4. The walk gives
  // each pixel's flux to the far side of its distance, so the diameter reads
  // high, most for narrow stars; measured again enlarged, from the corner of
  // the enlarged pixel, a narrow star reads higher still.
  for (const Case& c : {Case{12, 0.10}, Case{2, 0.10}, Case{1.2, 0.50}}) {
    Frame f(200, 200, 100);
    f.AddStar(100, 100, 2e6, c.sigma);
    const zc::StarMeasurement m = zc::MeasureStar(f.View(), 100, 100, true);
    EXPECT_NEAR(m.halfFluxDiameter, 2.3548 * c.sigma, c.tolerance * 2.3548 * c.sigma) << c.sigma;
  }
}

TEST(StarMeasure, GuideFrameFindsTheStar) {
  Frame f(120, 90, 200);
  f.AddStar(70.4, 33.8, 300000, 2);
  const zc::GuideFrameMeasurement g = zc::MeasureGuideFrame(f.View());
  EXPECT_NEAR(g.x, 70.4, 0.1);
  EXPECT_NEAR(g.y, 33.8, 0.1);
  EXPECT_GT(g.flux, 0);
  EXPECT_GT(g.peak, 200);
  Frame flat(16, 16, 200);
  const zc::GuideFrameMeasurement none = zc::MeasureGuideFrame(flat.View());
  EXPECT_EQ(none.x, 0);
  EXPECT_EQ(none.flux, 0);
}

class SimulatedStars : public plugintest::HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    UseDummy();
  }
};

// Bright sigma = 2 stars at sub-pixel positions, with read and shot noise:
// every centroid within 0.1 pixel of the truth, the FWHM within 5 % of
// 2.355 sigma. The half-flux diameter reads high (see above), the more so as
// it is taken from the brightest pixel rather than the centroid: within 15 %.
TEST_F(SimulatedStars, MeasurementsMatchTheTruth) {
  struct Case {
    double x;
    double y;
    int bin;
  };
  const Case cases[] = {{100.3, 80.2, 1}, {61.7, 140.4, 1}, {150.25, 99.85, 1}, {121.0, 161.0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y) + " bin " + std::to_string(c.bin));
    Dummy& d = *dummy;
    d.reset();
    d.Set("sky.readNoise", 3);
    d.Set("sky.shotNoise", 1);
    d.addStar(c.x, c.y, 400000, 2.0 * c.bin);
    CPlugInCamera camera;
    ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
    ASSERT_EQ(camera.StartExposure(0.01f, 0, 0, 0, 0, c.bin, c.bin, true, false, false), 0);
    ASSERT_EQ(camera.ReadOut(), 0);
    ASSERT_EQ(d.frameStarCount(), 1);
    double tx = 0, ty = 0, tflux = 0, tsigma = 0;
    ASSERT_EQ(d.frameStar(0, &tx, &ty, &tflux, &tsigma), 0);
    EXPECT_DOUBLE_EQ(tsigma, 2.0);

    std::uint16_t peak = 0;
    int px = 0, py = 0;
    float fwhm = 0, hfd = 0;
    camera.GetStarInfo(&peak, &px, &py, &fwhm, &hfd);
    // With noise the brightest pixel may be a neighbour of the nearest one.
    EXPECT_LT(std::abs(px - tx), 1.5);
    EXPECT_LT(std::abs(py - ty), 1.5);
    EXPECT_NEAR(fwhm, 2.3548 * 2, 0.05 * 2.3548 * 2);
    EXPECT_GT(hfd, 2.3548 * 2);
    EXPECT_LT(hfd, 1.15 * 2.3548 * 2);

    bool found = false;
    float bx = 0, by = 0;
    camera.FindBrightestStar(&found, &bx, &by);
    ASSERT_TRUE(found);
    EXPECT_NEAR(bx, tx, 0.1);
    EXPECT_NEAR(by, ty, 0.1);

    float sx = static_cast<float>(tx) + 3, sy = static_cast<float>(ty) - 2;
    camera.TrackStar(&sx, &sy, true);
    EXPECT_NEAR(sx, tx, 0.1);
    EXPECT_NEAR(sy, ty, 0.1);
    camera.TrackStar(&sx, &sy, false);
    EXPECT_NEAR(sx, tx, 0.1);

    float gx = 0, gy = 0, flux = 0;
    std::uint16_t gpeak = 0;
    camera.MeasureGuideFrame(&gx, &gy, &flux, &gpeak);
    EXPECT_NEAR(gx, tx, 0.1);
    EXPECT_NEAR(gy, ty, 0.1);
    EXPECT_EQ(gpeak, peak);
  }
}

TEST_F(SimulatedStars, StarInfoIsMeasuredOncePerReadout) {
  Dummy& d = *dummy;
  d.addStar(60.4, 70.6, 300000, 2);
  CPlugInCamera camera;
  ASSERT_EQ(camera.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  std::uint16_t peak = 0;
  int x = 0, y = 0;
  float fwhm = 0, hfd = 0;
  camera.GetStarInfo(&peak, &x, &y, &fwhm, &hfd);
  EXPECT_EQ(peak, 0);  // nothing read yet
  ASSERT_EQ(camera.StartExposure(0.01f, 0, 0, 128, 128, 1, 1, true, false, false), 0);
  ASSERT_EQ(camera.ReadOut(), 0);
  d.clearJournal();
  camera.GetStarInfo(&peak, &x, &y, &fwhm, &hfd);
  EXPECT_EQ(d.Calls("GetImageBuffer(").size(), 1u);
  EXPECT_EQ(x, 60);
  EXPECT_EQ(y, 71);
  const float first = fwhm;
  d.clearJournal();
  camera.GetStarInfo(&peak, &x, &y, &fwhm, &hfd);
  EXPECT_TRUE(d.Calls().empty());
  EXPECT_EQ(fwhm, first);
  // The next frame is measured anew.
  d.reset();
  d.addStar(30.2, 20.9, 300000, 2);
  ASSERT_EQ(camera.StartExposure(0.01f, 0, 0, 128, 128, 1, 1, true, false, false), 0);
  ASSERT_EQ(camera.ReadOut(), 0);
  camera.GetStarInfo(&peak, &x, &y, &fwhm, &hfd);
  EXPECT_EQ(x, 30);
  EXPECT_EQ(y, 21);
}

}  // namespace
