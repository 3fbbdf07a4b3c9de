/*
 * Sends diagnostic lines to an installed sink, or to stderr when there is none. One atomic holds
 * the on/off state, settled from the environment at the first check unless SetTraceEnabled came
 * earlier. TraceF formats its text and passes it to Trace, which calls the sink under the mutex
 * that SetTraceSink also takes, so a sink must not call back into either.
 */
#include "platform/Trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace zylar::platform {

namespace {

// -1: not decided yet (read the environment at the first call).
std::atomic<int> g_enabled{-1};
std::mutex g_sinkMutex;
std::function<void(std::string_view)>& Sink() {
  static std::function<void(std::string_view)> sink;
  return sink;
}

}  // namespace

bool TraceEnabled() {
  int e = g_enabled.load();
  if (e < 0) {
    const char* env = std::getenv("ZYLAR_TRACE");
    e = (env && *env && std::strcmp(env, "0") != 0) ? 1 : 0;
    int expected = -1;
    // Stores only while the value is still -1, so a SetTraceEnabled that runs meanwhile wins and
    // the reload returns its choice.
    g_enabled.compare_exchange_strong(expected, e);
    e = g_enabled.load();
  }
  return e == 1;
}

void SetTraceEnabled(bool on) { g_enabled.store(on ? 1 : 0); }

void Trace(std::string_view text) {
  if (!TraceEnabled()) return;
  std::lock_guard<std::mutex> g(g_sinkMutex);
  if (Sink()) {
    Sink()(text);
  } else {
    std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  }
}

void TraceF(const char* format, ...) {
  if (!TraceEnabled()) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // The measuring pass uses up the copy; args stays fresh for the second pass.
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    va_end(args);
    return;
  }
  std::vector<char> buf(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(buf.data(), buf.size(), format, args);
  va_end(args);
  Trace(std::string_view(buf.data(), static_cast<std::size_t>(n)));
}

void SetTraceSink(std::function<void(std::string_view)> sink) {
  std::lock_guard<std::mutex> g(g_sinkMutex);
  Sink() = std::move(sink);
}

}  // namespace zylar::platform
