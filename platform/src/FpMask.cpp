#include "platform/FpMask.h"

#include <cfenv>
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace zylar::platform {

namespace {
#if defined(__x86_64__) || defined(__i386__)
// MXCSR bits 7..12: invalid, denormal, divide by zero, overflow, underflow, precision.
constexpr std::uint32_t kSseMaskAll = 0x1F80u;
// x87 control word bits 0..5, the same six exceptions.
constexpr std::uint16_t kX87MaskAll = 0x003Fu;
#endif
}  // namespace

void MaskFloatingPointExceptions() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_setcsr(_mm_getcsr() | kSseMaskAll);
  std::uint16_t cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  cw = static_cast<std::uint16_t>(cw | kX87MaskAll);
  __asm__ volatile("fldcw %0" : : "m"(cw));
#else
  fedisableexcept(FE_ALL_EXCEPT);
#endif
}

bool AllFloatingPointExceptionsMasked() {
#if defined(__x86_64__) || defined(__i386__)
  std::uint16_t cw = 0;
  __asm__ volatile("fnstcw %0" : "=m"(cw));
  return (_mm_getcsr() & kSseMaskAll) == kSseMaskAll && (cw & kX87MaskAll) == kX87MaskAll;
#else
  return fegetexcept() == 0;
#endif
}

}  // namespace zylar::platform
