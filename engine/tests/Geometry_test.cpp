/*
 * Checks shifts, two-star transforms, resampling, measurements and arithmetic on float planes.
 * Most shift and transform tests run the engine in place on a copy of a known plane, map each
 * output pixel back to its source position and compare it with ReferenceSample, a slow second
 * version of the formula; the rest use values worked out by hand. Tests on bare vectors need no
 * images, while those of GeometryTest make images by handle, fill them through their slots and
 * leave deletion to TearDown. The worker thread limit is shared state, so a test that changes it
 * sets it back to 0.
 */
#include "engine/Geometry.h"
#include "engine/FitsHeader.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "support/FailingAllocations.h"

namespace {

using Plane = std::vector<float>;

// The same seed gives the same plane within a run, which lets a test build its input anew. The
// standard does not fix the distribution's exact numbers, so no test should rely on particular
// values, only on the range from 0 to 1000.
Plane RandomPlane(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0f, 1000.0f);
  Plane p(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
  for (float& v : p) v = dist(rng);
  return p;
}

// Rows lie one after the other, so a pixel is at y * w + x. There is no range check; callers must
// stay inside the plane.
float At(const Plane& p, int w, int x, int y) { return p[static_cast<std::size_t>(y) * w + x]; }

// Independent per-pixel evaluation of the interpolations, in doubles, with the
// footprint test written out for every sample.
double ReferenceSample(const Plane& p, int w, int h, double x, double y, bool bicubic) {
  // Rounding goes downwards and not towards zero: -0.3 must give -1 and fall outside, where a
  // plain cast would give 0 and count it as inside.
  const double fx0 = std::floor(x);
  const double fy0 = std::floor(y);
  // This must precede the casts, since converting NaN or infinity to an integer is undefined in
  // C++. Such positions count as outside.
  if (!std::isfinite(fx0) || !std::isfinite(fy0)) return 0.0;
  const long long x0 = static_cast<long long>(fx0);
  const long long y0 = static_cast<long long>(fy0);
  const double tx = x - fx0;
  const double ty = y - fy0;
  if (!bicubic) {
    // The right and lower neighbours must exist even if their weight is 0. With w = 6, x = 5 needs
    // column 6 and gives 0, so the last row and column are zero even without a shift.
    if (x0 < 0 || y0 < 0 || x0 + 1 >= w || y0 + 1 >= h) return 0.0;
    auto s = [&](long long xx, long long yy) { return static_cast<double>(At(p, w, static_cast<int>(xx), static_cast<int>(yy))); };
    return (1 - ty) * ((1 - tx) * s(x0, y0) + tx * s(x0 + 1, y0)) +
           ty * ((1 - tx) * s(x0, y0 + 1) + tx * s(x0 + 1, y0 + 1));
  }
  // The cubic footprint runs from one pixel before to two after. With w = 9, x0 may be 1 to 6.
  if (x0 - 1 < 0 || y0 - 1 < 0 || x0 + 2 >= w || y0 + 2 >= h) return 0.0;
  // These are the weights of the uniform cubic B-spline, and they add up to 1. At t = 0 they are
  // 1/6, 4/6, 1/6 and 0, so the curve smooths and does not pass through the samples: a bicubic
  // shift by zero still changes the image.
  auto weights = [](double t, double* wt) {
    wt[0] = (1 - t) * (1 - t) * (1 - t) / 6;
    wt[1] = (3 * t * t * t - 6 * t * t + 4) / 6;
    wt[2] = (-3 * t * t * t + 3 * t * t + 3 * t + 1) / 6;
    wt[3] = t * t * t / 6;
  };
  double wx[4];
  double wy[4];
  weights(tx, wx);
  weights(ty, wy);
  double sum = 0;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      sum += wy[j] * wx[i] * At(p, w, static_cast<int>(x0 - 1 + i), static_cast<int>(y0 - 1 + j));
    }
  }
  return sum;
}

// Fixture for tests that work on images instead of bare planes. It keeps each handle it makes, so
// a test that stops at a failed ASSERT still has its images deleted.
class GeometryTest : public ::testing::Test {
 protected:
  void SetUp() override { IPR_Startup(); }
  void TearDown() override {
    // Taken by reference because IPR_DeleteImage wants the address of the handle.
    for (ImageHandle& h : m_images) IPR_DeleteImage(&h);
    zylar::engine::SetWorkerThreadLimit(0);
  }

  // Uses EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a
  // function that returns a handle. The size is given as width, then height.
  ImageHandle NewImage(int w, int h, int colour) {
    const int size[2] = {w, h};
    ImageHandle out = nullptr;
    EXPECT_EQ(IPR_NewImage(size, colour, &out), IPR_OK);
    m_images.push_back(out);
    return out;
  }

  // Calls f with plane 0 for red or mono, 1 for green and 2 for blue. The parameter is a plain
  // function pointer, so the lambdas passed in cannot capture anything.
  static void Fill(ImageHandle h, float (*f)(int plane, int x, int y)) {
    ImageSlot* s = IPR_FindImageSlot(h);
    float* planes[3] = {s->colour ? s->redPlane : s->monoPlane, s->greenPlane, s->bluePlane};
    // A mono image has just the first plane; the other two pointers are not followed then.
    for (int k = 0; k < (s->colour ? 3 : 1); ++k) {
      for (int y = 0; y < s->height; ++y) {
        for (int x = 0; x < s->width; ++x) planes[k][y * s->width + x] = f(k, x, y);
      }
    }
  }

  std::vector<ImageHandle> m_images;
};

// ---------------------------------------------------------------------------
// Shift
// ---------------------------------------------------------------------------

TEST(ShiftPlane, HalfPixelBilinearIsTheMeanWithTheLeftNeighbour) {
  const int w = 6, h = 4;
  Plane p = RandomPlane(w, h, 1);
  const Plane in = p;
  ASSERT_EQ(IPR_ShiftPlane(p.data(), w, h, 0.5f, 0.0f, 0), IPR_OK);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Output x samples x - 0.5, halfway between its left neighbour and itself. Column 0 would
      // need column -1. The last row is 0 although there is no vertical shift, because its lower
      // neighbour does not exist.
      const float expected =
          (x == 0 || y == h - 1) ? 0.0f : 0.5f * At(in, w, x - 1, y) + 0.5f * At(in, w, x, y);
      EXPECT_FLOAT_EQ(At(p, w, x, y), expected) << x << "," << y;
    }
  }
}

TEST(ShiftPlane, ZeroShiftBSplineSpreadsAPointOverThreeByThree) {
  const int w = 9, h = 8;
  Plane p(w * h, 0.0f);
  // 36 is 6 * 6, which cancels the two divisors of the weights and leaves whole numbers: 16 in the
  // centre, 4 at the sides and 1 at the corners, 36 in total.
  p[4 * w + 4] = 36.0f;
  ASSERT_EQ(IPR_ShiftPlane(p.data(), w, h, 0.0f, 0.0f, 1), IPR_OK);
  const float k[3] = {1, 4, 1};
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float expected = 0;
      if (std::abs(x - 4) <= 1 && std::abs(y - 4) <= 1) expected = k[x - 3] * k[y - 3];  // 36 / 36
      EXPECT_NEAR(At(p, w, x, y), expected, 1e-6) << x << "," << y;
    }
  }
  // The zero border: first row and column, last two rows and columns.
  Plane ones(w * h, 1.0f);
  ASSERT_EQ(IPR_ShiftPlane(ones.data(), w, h, 0.0f, 0.0f, 1), IPR_OK);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // With w = 9, columns 0, 7 and 8 lack part of their footprint. In the interior the weights
      // add up to 1, so a plane of ones stays 1.
      const bool border = x == 0 || y == 0 || x >= w - 2 || y >= h - 2;
      EXPECT_NEAR(At(ones, w, x, y), border ? 0.0f : 1.0f, 1e-6) << x << "," << y;
    }
  }
}

TEST(ShiftPlane, AgreesWithThePerPixelFormula) {
  struct Case {
    float dx, dy;
    int bicubic;
  };
  // The cases mix fractions, whole-pixel steps, both signs and both interpolations. The last one
  // moves so far that only columns 19 to 22 of the 23 can receive data.
  const Case cases[] = {
      {0.3f, -0.7f, 0}, {2.0f, 1.0f, 0}, {-3.25f, 4.5f, 0}, {0.3f, -0.7f, 1},
      {-1.6f, 2.2f, 1}, {5.0f, 0.0f, 1}, {-0.01f, 0.99f, 1}, {18.5f, -2.0f, 0},
  };
  const int w = 23, h = 17;
  for (const Case& c : cases) {
    const Plane in = RandomPlane(w, h, 7);
    Plane p = in;
    ASSERT_EQ(IPR_ShiftPlane(p.data(), w, h, c.dx, c.dy, c.bicubic), IPR_OK);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // A positive shift moves the image right and down, so the source position is the output
        // position minus the shift. The float shift is widened before the subtraction to keep that
        // step free of float rounding.
        const double ref = ReferenceSample(in, w, h, x - static_cast<double>(c.dx),
                                           y - static_cast<double>(c.dy), c.bicubic != 0);
        // Near 1000 a float has a spacing of about 6e-5, so 2e-3 leaves room for the engine's
        // rounding but not for a wrong weight or neighbour.
        ASSERT_NEAR(At(p, w, x, y), ref, 2e-3) << c.dx << " " << c.dy << " at " << x << "," << y;
      }
    }
  }
}

TEST(ShiftPlane, ShiftsBeyondThePlaneOrNotFiniteGiveZero) {
  const int w = 8, h = 5;
  // A shift beyond the plane or one that is not finite is no error: the call succeeds and the
  // plane becomes zero. Here 9 is just past the width of 8.
  for (float d : {9.0f, -9.0f, 1e30f, NAN, INFINITY}) {
    for (int bicubic : {0, 1}) {
      Plane p = RandomPlane(w, h, 3);
      ASSERT_EQ(IPR_ShiftPlane(p.data(), w, h, d, 0.0f, bicubic), IPR_OK);
      for (float v : p) ASSERT_EQ(v, 0.0f) << d;
    }
  }
  // Only a null plane or a size that is not positive is refused as an argument.
  EXPECT_EQ(IPR_ShiftPlane(nullptr, w, h, 0, 0, 0), IPR_E_ARGUMENT);
  Plane p(4, 1.0f);
  EXPECT_EQ(IPR_ShiftPlane(p.data(), 0, 4, 0, 0, 0), IPR_E_ARGUMENT);
}

// ---------------------------------------------------------------------------
// Two-star transform
// ---------------------------------------------------------------------------

TEST(TwoStarTransform, TargetsOnTheStarsAreTheIdentity) {
  const int w = 31, h = 22;
  for (int bicubic : {0, 1}) {
    const Plane in = RandomPlane(w, h, 11);
    Plane t = in;
    Plane s = in;
    // The arguments are the two stars as they are and then the two points they should move to.
    // Equal pairs leave no rotation, scale or shift.
    ASSERT_EQ(IPR_TwoStarTransform(t.data(), w, h, 5, 6, 25, 17, 5, 6, 25, 17, bicubic), IPR_OK);
    ASSERT_EQ(IPR_ShiftPlane(s.data(), w, h, 0, 0, bicubic), IPR_OK);
    // Compared without tolerance: the identity transform must give the very same floats as a shift
    // by zero.
    EXPECT_EQ(t, s) << bicubic;
    // Only the bilinear form returns the input itself, since the B-spline smooths. The last row
    // and column are left out because they are zero by the footprint rule.
    if (!bicubic) {
      for (int y = 0; y < h - 1; ++y) {
        for (int x = 0; x < w - 1; ++x) ASSERT_EQ(At(t, w, x, y), At(in, w, x, y));
      }
    }
  }
}

TEST(TwoStarTransform, DoubleDistanceEnlargesAboutStarOne) {
  // Both interpolations reproduce a linear ramp exactly, so the sampled
  // position can be read back from the values.
  const int w = 40, h = 30;
  Plane ramp(w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) ramp[y * w + x] = static_cast<float>(x) + 100.0f * y;
  }
  for (int bicubic : {0, 1}) {
    Plane p = ramp;
    // The stars are 5 apart and their targets 10, so the scale is 2 about (20, 15). Output (22,
    // 15) then samples (21, 15).
    ASSERT_EQ(IPR_TwoStarTransform(p.data(), w, h, 20, 15, 25, 15, 20, 15, 30, 15, bicubic), IPR_OK);
    // This window maps to x from 15 to 24.5 and y from 12.5 to 17, well inside the footprint of
    // both interpolations, so no border zeros disturb the ramp.
    for (int y = 10; y < 20; ++y) {
      for (int x = 10; x < 30; ++x) {
        const double sx = 20 + (x - 20) / 2.0;
        const double sy = 15 + (y - 15) / 2.0;
        ASSERT_NEAR(At(p, w, x, y), sx + 100.0 * sy, 1e-3) << x << "," << y;
      }
    }
  }
}

TEST(TwoStarTransform, AgreesWithThePerPixelFormula) {
  const int w = 37, h = 29;
  struct Case {
    float x1, y1, x2, y2, tx1, ty1, tx2, ty2;
  };
  const Case cases[] = {
      {10, 10, 30, 12, 12.5f, 9.25f, 31.0f, 16.0f},  // small rotation and shift
      {10, 10, 20, 10, 18, 8, 18, 18},               // quarter turn
      {18, 14, 18.2f, 14.1f, 17, 13, 30, 2},         // stars too close: scale 1
      {5, 5, 30, 25, 7, 3, 20, 14},                  // shrink
  };
  for (int bicubic : {0, 1}) {
    for (const Case& c : cases) {
      const Plane in = RandomPlane(w, h, 5);
      Plane p = in;
      ASSERT_EQ(IPR_TwoStarTransform(p.data(), w, h, c.x1, c.y1, c.x2, c.y2, c.tx1, c.ty1, c.tx2,
                                     c.ty2, bicubic),
                IPR_OK);
      const double sdx = static_cast<double>(c.x2) - c.x1, sdy = static_cast<double>(c.y2) - c.y1;
      const double tdx = static_cast<double>(c.tx2) - c.tx1, tdy = static_cast<double>(c.ty2) - c.ty1;
      // The turn is the angle of the target pair minus that of the star pair. It need not be
      // brought into one full circle, since only its sine and cosine are used.
      const double theta = std::atan2(tdy, tdx) - std::atan2(sdy, sdx);
      const double ds2 = sdx * sdx + sdy * sdy;
      const double dt2 = tdx * tdx + tdy * tdy;
      // The scale is the ratio of the two distances, but it counts as 1 unless both squared
      // distances exceed 0.5. In the third case the stars give 0.2 * 0.2 + 0.1 * 0.1 = 0.05. This
      // also avoids a division by zero for coinciding points.
      const double scale = ds2 > 0.5 && dt2 > 0.5 ? std::sqrt(dt2 / ds2) : 1.0;
      int mismatches = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          const double dx = x - c.tx1;
          const double dy = y - c.ty1;
          // The inverse mapping goes from output to source: take the offset from the first target,
          // turn it back, divide by the scale and add it to star one. In the quarter turn, output
          // (18, 18) has the offset (0, 10) and lands on (20, 10), which is star two.
          const double sx = c.x1 + (std::cos(theta) * dx + std::sin(theta) * dy) / scale;
          const double sy = c.y1 + (-std::sin(theta) * dx + std::cos(theta) * dy) / scale;
          // A position within rounding of the footprint's edge (a quarter
          // turn puts whole rows there) may fall either way.
          bool agrees = false;
          for (double ex : {-1e-7, 0.0, 1e-7}) {
            for (double ey : {-1e-7, 0.0, 1e-7}) {
              const double ref = ReferenceSample(in, w, h, sx + ex, sy + ey, bicubic != 0);
              agrees = agrees || std::fabs(At(p, w, x, y) - ref) <= 2e-3;
            }
          }
          // Counts each wrong pixel but reports only the first three, so a wrong transform does
          // not flood the log.
          if (!agrees && ++mismatches < 4) {
            ADD_FAILURE() << x << "," << y << " got " << At(p, w, x, y) << " ref "
                          << ReferenceSample(in, w, h, sx, sy, bicubic != 0) << " at " << sx << "," << sy;
          }
        }
      }
      EXPECT_EQ(mismatches, 0) << bicubic << " case " << c.x1 << "," << c.tx1;
    }
  }
}

TEST(TwoStarTransform, RandomTransformsOfSmallPlanesAgreeWithTheFormula) {
  // Every output is either inside the footprint and interpolated, or 0: the
  // per-row span of valid outputs must be exact for any angle and size.
  std::mt19937 rng(17);
  // The points may lie outside the plane, and planes smaller than 4 x 4 have no complete cubic
  // footprint, so many expected outputs are zero. That puts the weight of the test on the ends of
  // each row's valid span.
  std::uniform_real_distribution<float> pos(-5.0f, 25.0f);
  std::uniform_int_distribution<int> size(1, 20);
  for (int trial = 0; trial < 300; ++trial) {
    const int w = size(rng), h = size(rng);
    // Even trials are bilinear and odd ones bicubic.
    const int bicubic = trial % 2;
    // Elements in braces are evaluated from left to right, so the draws always fill the
    // coordinates in the same order and a trial can be repeated.
    const float c[8] = {pos(rng), pos(rng), pos(rng), pos(rng), pos(rng), pos(rng), pos(rng), pos(rng)};
    // The trial number is the seed, so the number in a failure message is enough to rebuild the
    // input plane.
    const Plane in = RandomPlane(w, h, static_cast<unsigned>(trial));
    Plane p = in;
    ASSERT_EQ(IPR_TwoStarTransform(p.data(), w, h, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], bicubic),
              IPR_OK);
    const double sdx = static_cast<double>(c[2]) - c[0], sdy = static_cast<double>(c[3]) - c[1];
    const double tdx = static_cast<double>(c[6]) - c[4], tdy = static_cast<double>(c[7]) - c[5];
    const double theta = std::atan2(tdy, tdx) - std::atan2(sdy, sdx);
    const double ds2 = sdx * sdx + sdy * sdy, dt2 = tdx * tdx + tdy * tdy;
    // The same rule for close points as in the fixed cases; random pairs can fall close enough to
    // need it.
    const double scale = ds2 > 0.5 && dt2 > 0.5 ? std::sqrt(dt2 / ds2) : 1.0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const double dx = x - static_cast<double>(c[4]);
        const double dy = y - static_cast<double>(c[5]);
        const double sx = c[0] + (std::cos(theta) * dx + std::sin(theta) * dy) / scale;
        const double sy = c[1] + (-std::sin(theta) * dx + std::cos(theta) * dy) / scale;
        bool agrees = false;
        for (double ex : {-1e-7, 0.0, 1e-7}) {
          for (double ey : {-1e-7, 0.0, 1e-7}) {
            agrees = agrees || std::fabs(At(p, w, x, y) - ReferenceSample(in, w, h, sx + ex, sy + ey, bicubic != 0)) <= 2e-3;
          }
        }
        ASSERT_TRUE(agrees) << "trial " << trial << " size " << w << "x" << h << " at " << x << "," << y
                            << " got " << At(p, w, x, y) << " sample at " << sx << "," << sy;
      }
    }
  }
}

TEST(TwoStarTransform, NotFiniteCoordinatesGiveZero) {
  Plane p = RandomPlane(8, 8, 2);
  // A coordinate that is not a number succeeds and clears the plane, as with the shifts.
  ASSERT_EQ(IPR_TwoStarTransform(p.data(), 8, 8, NAN, 1, 5, 5, 1, 1, 5, 5, 1), IPR_OK);
  for (float v : p) ASSERT_EQ(v, 0.0f);
}

TEST(Geometry, RowChunksAgreeWithTheFormula) {
  // Many chunks of rows, each with the rows of its neighbours copied aside:
  // shifts and small rotations are worked in place, large rotations and
  // strong reductions through a whole copy. Every path gives the formula.
  zylar::engine::SetWorkerThreadLimit(8);
  const int w = 170, h = 900;
  const Plane in = RandomPlane(w, h, 23);
  // Compares an output plane with the formula, pixel by pixel, and returns the number of wrong
  // ones. The source argument maps an output position to its sample position, so shifts and
  // transforms share this code. The small offsets of 1e-7 allow a position on the footprint's edge
  // to fall on either side.
  auto check = [&](const Plane& p, auto source, int bicubic, const char* what) {
    int bad = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        double sx = 0, sy = 0;
        source(x, y, &sx, &sy);
        bool agrees = false;
        for (double ex : {-1e-7, 0.0, 1e-7}) {
          for (double ey : {-1e-7, 0.0, 1e-7}) {
            agrees = agrees || std::fabs(At(p, w, x, y) - ReferenceSample(in, w, h, sx + ex, sy + ey, bicubic != 0)) <= 2e-3;
          }
        }
        if (!agrees && ++bad < 3) ADD_FAILURE() << what << " bicubic " << bicubic << " at " << x << "," << y;
      }
    }
    return bad;
  };
  for (int bicubic : {0, 1}) {
    // Both directions matter when working in place: a positive shift reads rows above the one
    // being written and a negative one rows below, which may already hold new values unless they
    // were set aside.
    for (float dy : {-20.5f, -1.25f, 0.0f, 3.75f, 40.0f}) {
      Plane p = in;
      ASSERT_EQ(IPR_ShiftPlane(p.data(), w, h, 1.5f, dy, bicubic), IPR_OK);
      EXPECT_EQ(check(p, [&](int x, int y, double* sx, double* sy) { *sx = x - 1.5; *sy = y - static_cast<double>(dy); },
                      bicubic, "shift"), 0) << dy;
    }
    struct Case {
      float x1, y1, x2, y2, tx1, ty1, tx2, ty2;
    };
    // The fourth case reduces a distance of about 870 to 217, a scale of 0.25. The last has pairs
    // about 102 and 204 apart, a scale of 2.
    const Case cases[] = {
        {50, 60, 150, 800, 52.5f, 57.25f, 151.5f, 804.0f},  // small rotation: in place
        {50, 60, 150, 60, 100, 300, 100, 400},              // quarter turn: whole copy
        {50, 60, 150, 800, 150, 800, 50, 60},               // half turn
        {20, 20, 150, 880, 60, 200, 92, 415},               // reduction to a quarter
        {80, 300, 100, 400, 70, 290, 110, 490},             // enlargement
    };
    for (const Case& c : cases) {
      Plane p = in;
      ASSERT_EQ(IPR_TwoStarTransform(p.data(), w, h, c.x1, c.y1, c.x2, c.y2, c.tx1, c.ty1, c.tx2, c.ty2, bicubic),
                IPR_OK);
      const double sdx = static_cast<double>(c.x2) - c.x1, sdy = static_cast<double>(c.y2) - c.y1;
      const double tdx = static_cast<double>(c.tx2) - c.tx1, tdy = static_cast<double>(c.ty2) - c.ty1;
      const double theta = std::atan2(tdy, tdx) - std::atan2(sdy, sdx);
      // No guard for close points is needed, as each pair in the table is about 100 pixels or more
      // apart.
      const double scale = std::sqrt((tdx * tdx + tdy * tdy) / (sdx * sdx + sdy * sdy));
      EXPECT_EQ(check(p,
                      [&](int x, int y, double* sx, double* sy) {
                        const double dx = x - static_cast<double>(c.tx1), dy = y - static_cast<double>(c.ty1);
                        *sx = c.x1 + (std::cos(theta) * dx + std::sin(theta) * dy) / scale;
                        *sy = c.y1 + (-std::sin(theta) * dx + std::cos(theta) * dy) / scale;
                      },
                      bicubic, "transform"),
                0)
          << c.tx1;
    }
  }
  zylar::engine::SetWorkerThreadLimit(0);
}

TEST(Geometry, ResultsDoNotDependOnTheNumberOfThreads) {
  const int w = 1024, h = 512;
  const Plane in = RandomPlane(w, h, 99);
  for (int bicubic : {0, 1}) {
    Plane results[2];
    Plane shifted[2];
    for (int run = 0; run < 2; ++run) {
      // The first run has a single worker and the second up to seven, so the rows are divided
      // differently.
      zylar::engine::SetWorkerThreadLimit(run == 0 ? 1 : 7);
      results[run] = in;
      ASSERT_EQ(IPR_TwoStarTransform(results[run].data(), w, h, 100, 100, 900, 300, 103.3f, 98.1f,
                                     901.2f, 310.7f, bicubic),
                IPR_OK);
      shifted[run] = in;
      ASSERT_EQ(IPR_ShiftPlane(shifted[run].data(), w, h, 1.3f, -2.6f, bicubic), IPR_OK);
    }
    // Bytes are compared and not values within a tolerance: the way rows are shared out must not
    // change even the last bit.
    EXPECT_EQ(0, std::memcmp(results[0].data(), results[1].data(), results[0].size() * sizeof(float)));
    EXPECT_EQ(0, std::memcmp(shifted[0].data(), shifted[1].data(), shifted[0].size() * sizeof(float)));
  }
  zylar::engine::SetWorkerThreadLimit(0);
}

// ---------------------------------------------------------------------------
// Resampling
// ---------------------------------------------------------------------------

TEST(ResamplePlane, DownAndUpWithRepeatedEdges) {
  const Plane src = {0, 1, 2, 3,  //
                     10, 11, 12, 13};
  Plane up(8 * 2);
  // Output column x samples x * 4 / 8, counted from the pixel's left edge with no half-pixel
  // offset. Column 7 samples 3.5, whose right neighbour is missing, so column 3 is used twice and
  // the result is 3 and not zero.
  IPR_ResamplePlane(src.data(), 4, 2, up.data(), 8, 2);
  const Plane expectedRow0 = {0, 0.5f, 1, 1.5f, 2, 2.5f, 3, 3};  // the last column repeats
  for (int x = 0; x < 8; ++x) {
    EXPECT_FLOAT_EQ(up[x], expectedRow0[x]);
    EXPECT_FLOAT_EQ(up[8 + x], expectedRow0[x] + 10);
  }
  Plane down(2);
  // Reduction picks samples and does not average: the step is 2 in both directions, which takes
  // columns 0 and 2 of row 0.
  IPR_ResamplePlane(src.data(), 4, 2, down.data(), 2, 1);
  EXPECT_FLOAT_EQ(down[0], 0);
  EXPECT_FLOAT_EQ(down[1], 2);
  Plane tall(1 * 4);
  IPR_ResamplePlane(src.data(), 4, 2, tall.data(), 1, 4);  // rows 0, 0.5, 1, 1.5 -> edge repeats
  EXPECT_FLOAT_EQ(tall[0], 0);
  EXPECT_FLOAT_EQ(tall[1], 5);
  EXPECT_FLOAT_EQ(tall[2], 10);
  EXPECT_FLOAT_EQ(tall[3], 10);
}

TEST_F(GeometryTest, ResizeSetsThePixelSize) {
  const ImageHandle h = NewImage(100, 50, 0);
  ImageSlot* s = IPR_FindImageSlot(h);
  s->pixelWidth = 9;
  s->pixelHeight = 9;
  ASSERT_NE(s->header, nullptr);
  ASSERT_TRUE(s->header->SetInt("XBINNING", 2));
  ASSERT_TRUE(s->header->SetInt("YBINNING", 2));
  Fill(h, [](int, int x, int y) { return static_cast<float>(x + y); });
  const int size[2] = {50, 50};
  ASSERT_EQ(IPR_ResizeImage(h, size, nullptr), IPR_OK);
  s = IPR_FindImageSlot(h);
  EXPECT_EQ(s->width, 50);
  EXPECT_EQ(s->height, 50);
  // The field of view stays the same, so half the columns means pixels twice as wide: 9 * 100 / 50
  // = 18. The row count is unchanged and so is the height.
  EXPECT_FLOAT_EQ(s->pixelWidth, 18);
  EXPECT_FLOAT_EQ(s->pixelHeight, 9);
  EXPECT_FLOAT_EQ(s->monoPlane[0], 0);
  EXPECT_FLOAT_EQ(s->monoPlane[1], 2);  // column 1 samples old column 2
  EXPECT_EQ(s->displayDirty, 1);
  EXPECT_DOUBLE_EQ(s->header->GetReal("XPIXSZ"), 18.0);
  EXPECT_DOUBLE_EQ(s->header->GetReal("YPIXSZ"), 9.0);
  int type = 0;
  KeywordValue value;
  // The binning keywords are removed with the resize, while the new pixel size is written to
  // XPIXSZ and YPIXSZ.
  EXPECT_FALSE(s->header->GetValue("XBINNING", &type, &value));
  EXPECT_FALSE(s->header->GetValue("YBINNING", &type, &value));
  EXPECT_EQ(s->header->GetInt("NAXIS1"), 50);

  // A pixel size that is not positive is not written; binning goes anyway.
  s->pixelWidth = 0;
  ASSERT_TRUE(s->header->SetInt("XBINNING", 3));
  const int wider[2] = {100, 50};
  ASSERT_EQ(IPR_ResizeImage(h, wider, nullptr), IPR_OK);
  // XPIXSZ still holds 18 from the first resize; a width of 0 does not overwrite it.
  EXPECT_DOUBLE_EQ(s->header->GetReal("XPIXSZ"), 18.0);
  EXPECT_FALSE(s->header->GetValue("XBINNING", &type, &value));
}

// A failed in-place resize used to put the old planes back but keep the new
// size in the header (NAXIS1, NAXIS2). The header comes back as it was too.
TEST_F(GeometryTest, FailedResizeLeavesImageAndHeaderAsTheyWere) {
  for (int colour : {0, 1}) {
    SCOPED_TRACE(colour);
    const ImageHandle h = NewImage(40, 30, colour);
    ImageSlot* s = IPR_FindImageSlot(h);
    s->pixelWidth = 9;
    ASSERT_TRUE(s->header->SetInt("XBINNING", 2));
    ASSERT_TRUE(s->header->SetString("OBJECT", "M 27"));
    // Plane, column and row can be read from each value, so a plane put back in the wrong place or
    // with the wrong row length would be noticed.
    Fill(h, [](int k, int x, int y) { return static_cast<float>(k * 1000 + x + 100 * y); });
    const int size[2] = {20, 15};
    ImageStatus rc = 0;
    {
      // The resampling's column table is the one allocation that may fail
      // quietly (nothrow); the new planes are already made then.
      zylar::testing::FailAllocations fail([](std::size_t, bool nothrow) { return nothrow; });
      rc = IPR_ResizeImage(h, size, nullptr);
    }
    EXPECT_EQ(rc, IPR_E_MEMORY);
    s = IPR_FindImageSlot(h);
    EXPECT_EQ(s->width, 40);
    EXPECT_EQ(s->height, 30);
    const float* first = colour ? s->bluePlane : s->monoPlane;
    ASSERT_NE(first, nullptr);
    // The last pixel of the last plane: 2000 + 39 + 2900 = 4939 for colour. Whole numbers of this
    // size are exact in a float, so plain equality is right.
    EXPECT_EQ(first[29 * 40 + 39], static_cast<float>((colour ? 2000 : 0) + 39 + 2900));
    EXPECT_EQ(s->header->GetInt("NAXIS1"), 40);
    EXPECT_EQ(s->header->GetInt("NAXIS2"), 30);
    EXPECT_EQ(s->header->GetInt("XBINNING"), 2);
    EXPECT_STREQ(s->header->GetString("OBJECT"), "M 27");
    EXPECT_FLOAT_EQ(s->pixelWidth, 9);
    // Then it works.
    ASSERT_EQ(IPR_ResizeImage(h, size, nullptr), IPR_OK);
    EXPECT_EQ(IPR_FindImageSlot(h)->header->GetInt("NAXIS1"), 20);
  }
}

TEST_F(GeometryTest, ResizeIntoASeparateColourDestination) {
  const ImageHandle src = NewImage(8, 4, 1);
  Fill(src, [](int k, int x, int) { return static_cast<float>(k * 100 + x); });
  const ImageHandle dst = NewImage(3, 3, 1);
  // This value must not survive: the destination takes its pixel width from the source along with
  // the new size.
  IPR_FindImageSlot(dst)->pixelWidth = 7;
  const int size[2] = {4, 2};
  ASSERT_EQ(IPR_ResizeImage(src, size, dst), IPR_OK);
  const ImageSlot* d = IPR_FindImageSlot(dst);
  ASSERT_EQ(d->width, 4);
  ASSERT_EQ(d->height, 2);
  EXPECT_FLOAT_EQ(d->pixelWidth, 2.0f);  // 8 * 1.0 / 4 from the source's pixel width
  // Column 1 of 4 samples column 2 of 8, giving 100 + 2 in green; column 3 samples column 6,
  // giving 200 + 6 in blue.
  EXPECT_FLOAT_EQ(d->greenPlane[1], 102);
  EXPECT_FLOAT_EQ(d->bluePlane[3], 206);
  const ImageSlot* s = IPR_FindImageSlot(src);
  EXPECT_EQ(s->width, 8);  // the source is untouched
  EXPECT_FLOAT_EQ(s->redPlane[7], 7);
}

TEST_F(GeometryTest, ResizeErrors) {
  const ImageHandle h = NewImage(4, 4, 0);
  const int bad[2] = {0, 4};
  const int good[2] = {2, 2};
  EXPECT_EQ(IPR_ResizeImage(h, bad, nullptr), IPR_E_ARGUMENT);
  EXPECT_EQ(IPR_ResizeImage(h, nullptr, nullptr), IPR_E_ARGUMENT);
  // A number that IPR_NewImage has not handed out. It is tried as source and as destination, and
  // both must be refused by handle.
  ImageHandle unknown = reinterpret_cast<ImageHandle>(static_cast<std::uintptr_t>(987654));
  EXPECT_EQ(IPR_ResizeImage(unknown, good, nullptr), IPR_E_HANDLE);
  EXPECT_EQ(IPR_ResizeImage(h, good, unknown), IPR_E_HANDLE);
  // The refused calls must leave the image at its old size.
  EXPECT_EQ(IPR_FindImageSlot(h)->width, 4);
}

TEST_F(GeometryTest, ResizeCanvasKeepsTheTopLeft) {
  const ImageHandle h = NewImage(100, 50, 0);
  // Starting from 1 keeps zero out of the picture, so the added zeros can be told from copied
  // pixels.
  Fill(h, [](int, int x, int y) { return static_cast<float>(1 + x + 1000 * y); });
  // Wider and lower at once: 20 columns of zeros are added on the right and the last 10 rows are
  // cut off. No resampling takes place.
  ASSERT_EQ(IPR_ResizeCanvas(h, 120, 40), IPR_OK);
  const ImageSlot* s = IPR_FindImageSlot(h);
  ASSERT_EQ(s->width, 120);
  ASSERT_EQ(s->height, 40);
  for (int y = 0; y < 40; ++y) {
    for (int x = 0; x < 120; ++x) {
      const float expected = x < 100 ? static_cast<float>(1 + x + 1000 * y) : 0.0f;
      ASSERT_EQ(s->monoPlane[y * 120 + x], expected) << x << "," << y;
    }
  }
  // Asking for the present size is allowed.
  EXPECT_EQ(IPR_ResizeCanvas(h, 120, 40), IPR_OK);
  EXPECT_EQ(IPR_ResizeCanvas(h, -1, 40), IPR_E_ARGUMENT);
  EXPECT_EQ(IPR_FindImageSlot(h)->width, 120);

  const ImageHandle c = NewImage(3, 3, 1);
  Fill(c, [](int k, int x, int y) { return static_cast<float>(k + 1 + x + y); });
  // The opposite mix for colour: one column fewer and two rows more. Blue pixel (1, 2) keeps 3 + 1
  // + 2 = 6 although the row length changed, and row 4 is new and zero.
  ASSERT_EQ(IPR_ResizeCanvas(c, 2, 5), IPR_OK);
  const ImageSlot* sc = IPR_FindImageSlot(c);
  EXPECT_EQ(sc->bluePlane[2 * 2 + 1], 3 + 1 + 2);
  EXPECT_EQ(sc->bluePlane[4 * 2 + 1], 0);
}

// ---------------------------------------------------------------------------
// Measurements
// ---------------------------------------------------------------------------

TEST(BoxMean, ClippedBoxes) {
  const int w = 6, h = 5;
  Plane p(w * h);
  for (int i = 0; i < w * h; ++i) p[i] = static_cast<float>(i);
  // r = 0: columns x-2..x+1 and rows y-2..y+1.
  double sum = 0;
  for (int y = 1; y <= 4; ++y) {
    for (int x = 1; x <= 4; ++x) sum += p[y * w + x];
  }
  // The box for r covers columns x - 2 - r to x + 1 + r and rows likewise, so it is not centred on
  // the pixel. Here it is columns and rows 1 to 4, 16 pixels.
  EXPECT_DOUBLE_EQ(IPR_BoxMean(p.data(), w, h, 3, 3, 0), sum / 16);
  EXPECT_DOUBLE_EQ(IPR_BoxMean(p.data(), w, h, 0, 0, 0), (0 + 1 + 6 + 7) / 4.0);  // clipped
  // With r = -1 the box shrinks to 2 x 2, columns and rows 1 to 2. With -2 it is empty, and an
  // empty box gives 0, as does one wholly outside the plane.
  EXPECT_DOUBLE_EQ(IPR_BoxMean(p.data(), w, h, 2, 2, -1), (p[7] + p[8] + p[13] + p[14]) / 4.0);
  EXPECT_EQ(IPR_BoxMean(p.data(), w, h, 3, 3, -2), 0.0);
  EXPECT_EQ(IPR_BoxMean(p.data(), w, h, 50, 50, 1), 0.0);
  // A huge radius is clipped to the plane, and the divisor is the number of pixels really covered:
  // the mean of 0 to 29 is 14.5.
  EXPECT_DOUBLE_EQ(IPR_BoxMean(p.data(), w, h, 3, 3, 1000000), (w * h - 1) / 2.0);
}

TEST(Centroid, FlatPatchAndStar) {
  const int w = 32, h = 24;
  Plane flat(w * h, 5.0f);
  float cx = -1, cy = -1;
  // Nothing stands out from the background in a flat patch, so the flux is 0 and the start point
  // comes back unchanged.
  EXPECT_EQ(IPR_Centroid(flat.data(), 10, 12, w, h, 4, &cx, &cy), 0.0);
  EXPECT_EQ(cx, 10.0f);
  EXPECT_EQ(cy, 12.0f);

  Plane star(w * h, 10.0f);
  const double sx = 12.3, sy = 7.6;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A round star with a sigma of 1 and a peak of 1000 on a background of 10. Its full sum is 2
      // * pi * 1000, about 6283, so the limit of 5000 below leaves room for what the measured area
      // misses.
      star[y * w + x] += static_cast<float>(1000 * std::exp(-((x - sx) * (x - sx) + (y - sy) * (y - sy)) / 2.0));
    }
  }
  // The search starts on the nearest whole pixel, and the centre must be found to a twentieth of a
  // pixel.
  const double flux = IPR_Centroid(star.data(), 12, 8, w, h, 5, &cx, &cy);
  EXPECT_GT(flux, 5000);
  EXPECT_NEAR(cx, sx, 0.05);
  EXPECT_NEAR(cy, sy, 0.05);

  // Negative radius: the point itself; a point outside is limited to the plane.
  EXPECT_EQ(IPR_Centroid(star.data(), 100, -4, w, h, -1, &cx, &cy), 0.0);
  EXPECT_EQ(cx, w - 1.0f);
  EXPECT_EQ(cy, 0.0f);
}

TEST_F(GeometryTest, MaxAndMinPixel) {
  const ImageHandle h = NewImage(5, 4, 0);
  // The values run from -1 to -8. The maximum search starts from 0, so an image with only negative
  // pixels reports 0, a value it does not contain.
  Fill(h, [](int, int x, int y) { return -1.0f - static_cast<float>(x + y); });
  EXPECT_EQ(IPR_GetMaxPixel(h), 0.0f);  // starts from 0
  EXPECT_EQ(IPR_GetMinPixel(h), -8.0f);
  const ImageHandle c = NewImage(300, 300, 1);
  // The maximum sits in the last row of the third plane, so a search that skips a plane or the
  // final rows misses it. The column of NaN must affect neither result.
  Fill(c, [](int k, int x, int y) { return k == 2 && x == 7 && y == 299 ? 77.0f : (x == 3 ? NAN : 1.0f); });
  EXPECT_EQ(IPR_GetMaxPixel(c), 77.0f);
  EXPECT_EQ(IPR_GetMinPixel(c), 1.0f);
  ImageHandle unknown = reinterpret_cast<ImageHandle>(static_cast<std::uintptr_t>(987654));
  // For an unknown handle the start values come back, 0 and FLT_MAX, with no error status. A
  // caller cannot tell this 0 from a real maximum of 0.
  EXPECT_EQ(IPR_GetMaxPixel(unknown), 0.0f);
  EXPECT_EQ(IPR_GetMinPixel(unknown), FLT_MAX);
}

// ---------------------------------------------------------------------------
// Arithmetic
// ---------------------------------------------------------------------------

TEST_F(GeometryTest, ConstantsAndClipping) {
  const ImageHandle h = NewImage(3, 1, 0);
  float* p = IPR_FindImageSlot(h)->monoPlane;
  p[0] = -5;
  p[1] = 2;
  p[2] = NAN;
  // Adding also clips: -5 + 1 = -4 becomes 0, and so does NaN.
  EXPECT_EQ(IPR_AddConstant(h, 1.0f), IPR_OK);
  EXPECT_EQ(p[0], 0.0f);
  EXPECT_EQ(p[1], 3.0f);
  EXPECT_EQ(p[2], 0.0f);
  // Multiplying does not clip, so 3 * -2 stays -6 until IPR_ClipNegative is called.
  EXPECT_EQ(IPR_MultiplyConstant(h, -2.0f), IPR_OK);
  EXPECT_EQ(p[1], -6.0f);
  EXPECT_EQ(IPR_ClipNegative(h), IPR_OK);
  EXPECT_EQ(p[1], 0.0f);
}

TEST_F(GeometryTest, AddingImagesOfEveryMix) {
  const ImageHandle mono = NewImage(2, 2, 0);
  const ImageHandle colour = NewImage(2, 2, 1);
  Fill(mono, [](int, int x, int) { return 1.0f + x; });
  Fill(colour, [](int k, int, int) { return 10.0f * (k + 1); });

  const ImageHandle c2 = NewImage(2, 2, 1);
  // New planes start at zero, so the sums below show just what was added: column 1 holds 2, times
  // 2 is 4.
  ASSERT_EQ(IPR_AddImages(c2, mono, 2.0f), IPR_OK);  // mono into each colour
  const ImageSlot* s = IPR_FindImageSlot(c2);
  EXPECT_EQ(s->redPlane[1], 4.0f);
  EXPECT_EQ(s->bluePlane[1], 4.0f);

  const ImageHandle m2 = NewImage(2, 2, 0);
  ASSERT_EQ(IPR_AddImages(m2, colour, 0.5f), IPR_OK);  // red into mono
  EXPECT_EQ(IPR_FindImageSlot(m2)->monoPlane[0], 5.0f);

  ASSERT_EQ(IPR_AddImages(c2, colour, -1.0f), IPR_OK);  // same type
  // 2 from the mono image minus 20 of green gives -18; adding images does not clip at zero.
  EXPECT_EQ(s->greenPlane[0], 2.0f - 20.0f);

  // Only plane 2 is added, which restores the blue that the line above took away.
  ASSERT_EQ(IPR_AddScaledPlane(c2, colour, 2, 1.0f), IPR_OK);
  EXPECT_EQ(s->bluePlane[0], 2.0f - 30.0f + 30.0f);
  ASSERT_EQ(IPR_AddScaledPlane(m2, mono, 7, 3.0f), IPR_OK);  // mono: any number
  EXPECT_EQ(IPR_FindImageSlot(m2)->monoPlane[1], 5.0f + 6.0f);
  // For a colour source the plane number must be 0 to 2.
  EXPECT_EQ(IPR_AddScaledPlane(c2, colour, 3, 1.0f), IPR_E_ARGUMENT);

  const ImageHandle small = NewImage(1, 2, 0);
  EXPECT_EQ(IPR_AddScaled(mono, small, 1.0f), IPR_E_ARGUMENT);  // would read past the plane
  // This function refuses to mix mono and colour, which IPR_AddImages accepts.
  EXPECT_EQ(IPR_AddScaled(mono, colour, 1.0f), IPR_E_ARGUMENT);
}

TEST_F(GeometryTest, FlatFieldPreparation) {
  const ImageHandle flat = NewImage(8, 8, 0);
  // The raised square covers columns and rows 2 to 5, the middle of the image, where the values
  // are 2 + 2 = 4. The zero pixel in the corner would otherwise be a division by zero.
  Fill(flat, [](int, int x, int y) { return (x == 0 && y == 0) ? 0.0f : 2.0f + (x >= 2 && x < 6 && y >= 2 && y < 6 ? 2.0f : 0.0f); });
  ASSERT_EQ(IPR_InvertNormalize(flat), IPR_OK);
  const float* p = IPR_FindImageSlot(flat)->monoPlane;
  EXPECT_EQ(p[0], 1.0f);            // a zero pixel becomes 1
  // Each pixel becomes the centre mean divided by its value. Multiplying a light frame by the
  // result then evens it out: a pixel at half the brightness gets the factor 2, so 100 becomes 200
  // below.
  EXPECT_EQ(p[7], 4.0f / 2.0f);     // centre mean 4
  EXPECT_EQ(p[3 * 8 + 3], 1.0f);

  const ImageHandle light = NewImage(8, 8, 0);
  Fill(light, [](int, int, int) { return 100.0f; });
  ASSERT_EQ(IPR_MultiplyPlane(light, flat, 0), IPR_OK);
  EXPECT_EQ(IPR_FindImageSlot(light)->monoPlane[7], 200.0f);

  const ImageHandle n = NewImage(16, 8, 1);
  // The patch covers columns 4 to 7 and rows 2 to 3, a quarter to half of each side, with 2, 4 and
  // 6 in the three planes. Blue is -1 elsewhere, so a larger measuring region would shift its
  // mean.
  Fill(n, [](int k, int x, int y) { return (x >= 4 && x < 8 && y >= 2 && y < 4) ? 2.0f * (k + 1) : -1.0f * (k == 2); });
  ASSERT_EQ(IPR_NormalizeToUnitMean(n), IPR_OK);
  const ImageSlot* s = IPR_FindImageSlot(n);
  EXPECT_EQ(s->redPlane[2 * 16 + 4], 1.0f);
  EXPECT_EQ(s->greenPlane[2 * 16 + 5], 1.0f);
  // Each plane is divided by its own mean, 6 for blue, and negative pixels are scaled and not
  // clipped.
  EXPECT_EQ(s->bluePlane[0], -1.0f / 6.0f);
}

TEST_F(GeometryTest, MeansThatAreNotPositiveOrEmptyCountAsOne) {
  // Central mean -2: each plane is divided by 1 and a flat's positive pixels
  // become 1 / p.
  const ImageHandle dark = NewImage(8, 8, 0);
  // The bright column 7 lies outside the central regions, so their mean remains -2.
  Fill(dark, [](int, int x, int) { return x == 7 ? 4.0f : -2.0f; });
  ASSERT_EQ(IPR_NormalizeToUnitMean(dark), IPR_OK);
  const float* p = IPR_FindImageSlot(dark)->monoPlane;
  EXPECT_EQ(p[0], -2.0f);
  EXPECT_EQ(p[7], 4.0f);
  ASSERT_EQ(IPR_InvertNormalize(dark), IPR_OK);
  // A pixel that is not positive becomes 1 when inverted, like the zero pixel of the flat above; 4
  // becomes 1 / 4.
  EXPECT_EQ(p[0], 1.0f);
  EXPECT_EQ(p[7], 0.25f);

  // A 1 x 1 image has empty central regions: the mean counts as 1.
  const ImageHandle dot = NewImage(1, 1, 0);
  Fill(dot, [](int, int, int) { return 5.0f; });
  ASSERT_EQ(IPR_NormalizeToUnitMean(dot), IPR_OK);
  EXPECT_EQ(IPR_FindImageSlot(dot)->monoPlane[0], 5.0f);
  ASSERT_EQ(IPR_InvertNormalize(dot), IPR_OK);
  EXPECT_EQ(IPR_FindImageSlot(dot)->monoPlane[0], 0.2f);
}

}  // namespace
