#include "pixels/GeometryParallel.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "engine/Geometry.h"
#include "platform/FpMask.h"

namespace zylar::engine {

namespace {
// Below this many samples per thread the start of a thread (tens of
// microseconds) is not repaid.
constexpr std::size_t kMinSamplesPerThread = 1u << 16;
}  // namespace

namespace detail {

void ParallelFor(int count, std::size_t itemCost, const std::function<void(int, int)>& body) {
  if (count <= 0) return;
  const std::size_t total = static_cast<std::size_t>(count) * std::max<std::size_t>(itemCost, 1);
  std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(WorkerThreadLimit()),
                                              static_cast<std::size_t>(count));
  threads = std::min(threads, std::max<std::size_t>(total / kMinSamplesPerThread, 1));
  if (threads <= 1) {
    body(0, count);
    return;
  }
  // Many more chunks than threads, taken in turn: a thread that the system
  // holds back does not hold up the others. Which thread runs a chunk does
  // not change what the chunk computes.
  const int chunks = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(count), threads * 8));
  std::atomic<int> next{0};
  auto work = [&] {
    for (int c = next.fetch_add(1); c < chunks; c = next.fetch_add(1)) {
      const int b = static_cast<int>(static_cast<long long>(count) * c / chunks);
      const int e = static_cast<int>(static_cast<long long>(count) * (c + 1) / chunks);
      body(b, e);
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (std::size_t i = 1; i < threads; ++i) {
    try {
      workers.emplace_back([&work] {
        // Workers compute as the calling thread does: no traps on NaN or
        // division by zero.
        zylar::platform::MaskFloatingPointExceptions();
        work();
      });
    } catch (const std::system_error&) {
      break;  // the threads that did start, and this one, share the chunks
    }
  }
  work();
  for (std::thread& t : workers) t.join();
}

}  // namespace detail
}  // namespace zylar::engine
