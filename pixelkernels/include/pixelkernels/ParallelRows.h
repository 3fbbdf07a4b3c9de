#pragma once

// Splits a loop over rows among the machine's cores. Only for loops whose
// result does not depend on the order of the work (every row writes its own
// output, or per-row partial results are combined afterwards in row order).
// The worker threads touch only the buffers handed to the body; the caller's
// tables stay with the calling thread.

#include <algorithm>
#include <cstdint>
#include <thread>
#include <utility>
#include <vector>

#include "platform/FpMask.h"

namespace zylar::kernels {

// At most n threads for pixel loops, the calling one included; 0 restores
// the automatic choice: ZYLAR_THREADS from the environment when set, else
// every hardware thread (at most 64). One setting per module that links this
// library (the engine's routines and its kernels share the engine's).
void SetThreadLimit(int n);

// Threads for pixel loops now: the limit above, at least 1.
int PixelThreads();

// Number of threads for a job of `work` elementary steps: one thread per
// `perThread` steps, at most PixelThreads().
inline int ThreadsFor(std::int64_t work, std::int64_t perThread) {
  if (perThread <= 0) perThread = 1;
  const std::int64_t wanted = work / perThread;
  return static_cast<int>(std::clamp<std::int64_t>(wanted, 1, PixelThreads()));
}

// Calls body(begin, end) on disjoint ranges of consecutive rows covering
// [0, rows). `work` is the number of elementary steps of the whole job (for
// example the pixel count), which decides how many threads are worth
// starting. The calling thread takes the first range itself; a thread that
// cannot be started has its range run on the calling thread instead.
template <class Body>
void ParallelRows(int rows, std::int64_t work, Body&& body) {
  if (rows <= 0) return;
  constexpr std::int64_t kStepsPerThread = 1 << 18;
  const int threads = std::min(ThreadsFor(work, kStepsPerThread), rows);
  if (threads <= 1) {
    body(0, rows);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads - 1));
  std::vector<std::pair<int, int>> inlineRanges;
  const auto rangeOf = [&](int t) {
    const std::int64_t b = static_cast<std::int64_t>(rows) * t / threads;
    const std::int64_t e = static_cast<std::int64_t>(rows) * (t + 1) / threads;
    return std::pair<int, int>(static_cast<int>(b), static_cast<int>(e));
  };
  for (int t = 1; t < threads; ++t) {
    const auto r = rangeOf(t);
    try {
      pool.emplace_back([&body, r] {
        // Pixel arithmetic gives infinities and NaNs here as on the caller.
        zylar::platform::MaskFloatingPointExceptions();
        body(r.first, r.second);
      });
    } catch (...) {
      inlineRanges.push_back(r);
    }
  }
  const auto first = rangeOf(0);
  body(first.first, first.second);
  for (const auto& r : inlineRanges) body(r.first, r.second);
  for (auto& th : pool) th.join();
}

}  // namespace zylar::kernels
