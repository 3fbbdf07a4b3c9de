#include "store/ParallelRows.h"

#include <atomic>
#include <cstdlib>

#include "engine/Threads.h"

namespace zylar::engine {

namespace {

std::atomic<int> g_threadLimit{0};

int AutomaticThreads() {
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

}  // namespace

void SetWorkerThreadLimit(int n) { g_threadLimit.store(n < 0 ? 0 : n); }

int WorkerThreadLimit() {
  const int n = g_threadLimit.load();
  return n > 0 ? n : AutomaticThreads();
}

namespace detail {

int PixelThreads() { return WorkerThreadLimit(); }

}  // namespace detail
}  // namespace zylar::engine
