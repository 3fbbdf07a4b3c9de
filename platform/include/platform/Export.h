#pragma once

// Symbols of the shared platform library. Everything else stays hidden.
#if defined(ZYLAR_PLATFORM_BUILD)
#define ZYLAR_PLATFORM_API __attribute__((visibility("default")))
#else
#define ZYLAR_PLATFORM_API __attribute__((visibility("default")))
#endif
