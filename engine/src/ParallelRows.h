#pragma once

#include <algorithm>
#include <cstddef>
#include <thread>
#include <vector>

namespace zylar::engine::detail {

// Number of worker threads for pixel loops: the hardware's, at most 64.
// ZYLAR_THREADS in the environment overrides it (benchmarks compare at equal
// thread counts).
int PixelThreads();

// Runs body(begin, end) over [0, count) split into contiguous chunks on up to
// PixelThreads() threads, the calling thread taking the first chunk. Only for
// loops whose result does not depend on the order of work. Small ranges run on
// the calling thread alone. body must not throw.
template <typename Body>
void ParallelRows(int count, Body&& body, int minPerThread = 16) {
  if (count <= 0) return;
  int threads = std::min(PixelThreads(), std::max(1, count / std::max(1, minPerThread)));
  if (threads <= 1) {
    body(0, count);
    return;
  }
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads - 1));
  const int chunk = (count + threads - 1) / threads;
  for (int t = 1; t < threads; ++t) {
    const int begin = t * chunk;
    const int end = std::min(count, begin + chunk);
    if (begin >= end) break;
    pool.emplace_back([&body, begin, end] { body(begin, end); });
  }
  body(0, std::min(count, chunk));
  for (auto& th : pool) th.join();
}

}  // namespace zylar::engine::detail
