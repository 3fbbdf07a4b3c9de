/*
 * Settles the pixel-loop thread count, 1 to 64, on the first call; later changes to ZYLAR_THREADS
 * have no effect, and values below 1 are ignored.
 */
#include "ParallelRows.h"

#include <cstdlib>

namespace zylar::engine::detail {

int PixelThreads() {
  static const int threads = [] {
    if (const char* env = std::getenv("ZYLAR_THREADS")) {
      const int n = std::atoi(env);
      if (n >= 1) return std::min(n, 64);
    }
    const unsigned hw = std::thread::hardware_concurrency();
    return hw == 0 ? 1 : static_cast<int>(std::min(hw, 64u));
  }();
  return threads;
}

}  // namespace zylar::engine::detail
