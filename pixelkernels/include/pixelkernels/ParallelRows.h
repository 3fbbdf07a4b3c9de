#pragma once

// Splits a loop over rows among the machine's cores. Only for loops whose
// result does not depend on the order of the work (every row writes its own
// output, or per-row partial results are combined afterwards in row order).
// The worker threads touch only the buffers handed to the body; the caller's
// tables stay with the calling thread.

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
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

// Steps of work that make one thread worth starting.
inline constexpr std::int64_t kRowStepsPerThread = 1 << 18;

// Number of ranges ParallelRows splits `rows` rows into for `work` steps:
// one per thread it starts, the calling thread's included (0 for no rows).
inline int ParallelRanges(int rows, std::int64_t work) {
  if (rows <= 0) return 0;
  return std::min(ThreadsFor(work, kRowStepsPerThread), rows);
}

// Calls body(begin, end, range) on `ranges` disjoint ranges of consecutive
// rows covering [0, rows), range 0 .. ranges - 1 on its own thread each.
// With the count from ParallelRanges, a caller makes the ranges' buffers
// before any worker starts and gives each range its own. The calling thread
// takes range 0 itself; a thread that cannot be started has its range run on
// the calling thread instead. An exception thrown by the body on any thread
// is thrown again on the calling thread once every range has ended, never
// left to end the program; the other ranges still run.
template <class Body>
void ParallelRowRanges(int rows, int ranges, Body&& body) {
  if (rows <= 0) return;
  const int threads = std::clamp(ranges, 1, rows);
  if (threads <= 1) {
    body(0, rows, 0);
    return;
  }
  std::exception_ptr failure;
  std::mutex failureLock;
  const auto run = [&](int t) noexcept {
    const std::int64_t b = static_cast<std::int64_t>(rows) * t / threads;
    const std::int64_t e = static_cast<std::int64_t>(rows) * (t + 1) / threads;
    try {
      body(static_cast<int>(b), static_cast<int>(e), t);
    } catch (...) {
      const std::lock_guard<std::mutex> hold(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> pool;
  std::vector<int> inlineRanges;
  try {
    pool.reserve(static_cast<std::size_t>(threads - 1));
    inlineRanges.reserve(static_cast<std::size_t>(threads - 1));
  } catch (...) {
    // No room even for the lists: every range on the calling thread.
    for (int t = 0; t < threads; ++t) run(t);
    if (failure) std::rethrow_exception(failure);
    return;
  }
  for (int t = 1; t < threads; ++t) {
    try {
      pool.emplace_back([&run, t] {
        // Pixel arithmetic gives infinities and NaNs here as on the caller.
        zylar::platform::MaskFloatingPointExceptions();
        run(t);
      });
    } catch (...) {
      inlineRanges.push_back(t);
    }
  }
  run(0);
  for (int t : inlineRanges) run(t);
  for (auto& th : pool) th.join();
  if (failure) std::rethrow_exception(failure);
}

// Calls body(begin, end) on disjoint ranges of consecutive rows covering
// [0, rows). `work` is the number of elementary steps of the whole job (for
// example the pixel count), which decides how many threads are worth
// starting. Threads and exceptions as ParallelRowRanges.
template <class Body>
void ParallelRows(int rows, std::int64_t work, Body&& body) {
  ParallelRowRanges(rows, ParallelRanges(rows, work), [&body](int begin, int end, int) { body(begin, end); });
}

}  // namespace zylar::kernels
