#pragma once

#include "platform/Export.h"

namespace zylar::platform {

// Masks every floating-point exception of the calling thread: invalid,
// denormal, divide by zero, overflow, underflow and inexact. Divisions by
// zero and invalid operations then give infinities and NaNs instead of traps.
// The previous mask is not restored.
ZYLAR_PLATFORM_API void MaskFloatingPointExceptions();

// True when every exception above is masked on the calling thread.
ZYLAR_PLATFORM_API bool AllFloatingPointExceptionsMasked();

}  // namespace zylar::platform
