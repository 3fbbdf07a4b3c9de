#include "platform/FpMask.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <csignal>
#include <limits>

namespace {

// Unmasking one exception, then masking again, must leave every exception
// masked, and an invalid operation must give a NaN instead of a trap.
TEST(FpMask, MasksEveryExceptionAndArithmeticGivesNaN) {
  feenableexcept(FE_DIVBYZERO);
  EXPECT_FALSE(zylar::platform::AllFloatingPointExceptionsMasked());
  zylar::platform::MaskFloatingPointExceptions();
  EXPECT_TRUE(zylar::platform::AllFloatingPointExceptionsMasked());

  volatile float zero = 0.0f;
  volatile float one = 1.0f;
  EXPECT_TRUE(std::isinf(one / zero));
  EXPECT_TRUE(std::isnan(zero / zero));
  volatile float tiny = std::numeric_limits<float>::denorm_min();
  EXPECT_GT(tiny * 1.0f, 0.0f);
}

TEST(FpMask, UnmaskedDivisionTrapsSoTheTestAboveMeansSomething) {
  EXPECT_DEATH(
      {
        feenableexcept(FE_DIVBYZERO);
        volatile float zero = 0.0f;
        volatile float r = 1.0f / zero;
        (void)r;
      },
      "");
}

}  // namespace
