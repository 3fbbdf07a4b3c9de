#pragma once

// Debug trace: the "Info:" / "Warning:" texts that developers read. Nothing is
// emitted unless the debug switch is on: the environment variable ZYLAR_TRACE
// set to a value other than "0" at the first call, or SetTraceEnabled(true).

#include <functional>
#include <string>
#include <string_view>

#include "platform/Export.h"

namespace zylar::platform {

ZYLAR_PLATFORM_API bool TraceEnabled();
ZYLAR_PLATFORM_API void SetTraceEnabled(bool on);

// Emits text (followed by a line break) when tracing is on.
ZYLAR_PLATFORM_API void Trace(std::string_view text);
// printf-style; the text is formatted only when tracing is on.
ZYLAR_PLATFORM_API void TraceF(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Where emitted texts go (default: stderr). An empty function restores stderr.
ZYLAR_PLATFORM_API void SetTraceSink(std::function<void(std::string_view)> sink);

}  // namespace zylar::platform
