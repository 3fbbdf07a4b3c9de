#include "platform/FpMask.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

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

#if defined(__x86_64__) || defined(__i386__)
// The denormal exception has no <cfenv> name, so the masks are read here from
// the registers themselves rather than through the helper's own check.
std::uint16_t X87ControlWord() {
  std::uint16_t cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return cw;
}

void SetX87ControlWord(std::uint16_t cw) { __asm__ volatile("fldcw %0" : : "m"(cw)); }

// MXCSR bit 8 and x87 control-word bit 1 mask the denormal-operand exception.
constexpr std::uint32_t kSseDenormalMask = 0x0100u;
constexpr std::uint16_t kX87DenormalMask = 0x0002u;

TEST(FpMask, MasksTheDenormalExceptionToo) {
  _mm_setcsr(_mm_getcsr() & ~0x1F80u);  // every SSE exception unmasked
  SetX87ControlWord(static_cast<std::uint16_t>(X87ControlWord() & ~0x003Fu));
  EXPECT_FALSE(zylar::platform::AllFloatingPointExceptionsMasked());
  zylar::platform::MaskFloatingPointExceptions();
  EXPECT_EQ(_mm_getcsr() & 0x1F80u, 0x1F80u);  // invalid, denormal, zero, overflow, underflow, precision
  EXPECT_EQ(X87ControlWord() & 0x003Fu, 0x003Fu);
  EXPECT_TRUE(zylar::platform::AllFloatingPointExceptionsMasked());
  volatile float tiny = std::numeric_limits<float>::denorm_min();
  volatile float three = 3.0f;
  EXPECT_EQ(tiny * three, 3.0f * std::numeric_limits<float>::denorm_min());  // a denormal operand no longer traps
}

TEST(FpMask, UnmaskedDenormalOperandTrapsSoTheTestAboveMeansSomething) {
  EXPECT_DEATH(
      {
        zylar::platform::MaskFloatingPointExceptions();
        _mm_setcsr(_mm_getcsr() & ~kSseDenormalMask);
        volatile float tiny = std::numeric_limits<float>::denorm_min();
        volatile float three = 3.0f;
        volatile float r = tiny * three;
        (void)r;
      },
      "");
}

TEST(FpMask, AnUnmaskedX87DenormalIsSeen) {
  zylar::platform::MaskFloatingPointExceptions();
  SetX87ControlWord(static_cast<std::uint16_t>(X87ControlWord() & ~kX87DenormalMask));
  EXPECT_FALSE(zylar::platform::AllFloatingPointExceptionsMasked());
  zylar::platform::MaskFloatingPointExceptions();
  EXPECT_TRUE(zylar::platform::AllFloatingPointExceptionsMasked());
}
#endif

}  // namespace
