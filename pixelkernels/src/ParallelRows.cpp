/*
 * Picks the thread count: a positive set limit wins, otherwise an automatic value worked out once
 * and kept for the process.
 */
#include "pixelkernels/ParallelRows.h"

#include <atomic>
#include <cstdlib>

namespace zylar::kernels {

namespace {

std::atomic<int> g_threadLimit{0};

int AutomaticThreads() {
  static const int threads = [] {
    if (const char* env = std::getenv("ZYLAR_THREADS")) {
      const int n = std::atoi(env);
      // Zero, negative or non-numeric text falls through to the hardware count; 200 becomes 64.
      if (n >= 1) return std::min(n, 64);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(std::min(hw, 64u));
  }();
  return threads;
}

}  // namespace

// 0 or less brings back the automatic count.
void SetThreadLimit(int n) { g_threadLimit.store(n < 0 ? 0 : n); }

int PixelThreads() {
  const int n = g_threadLimit.load();
  return n > 0 ? n : AutomaticThreads();
}

}  // namespace zylar::kernels
