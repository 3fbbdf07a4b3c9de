#pragma once

// Row-parallel loops of the geometry and arithmetic kernels.

#include <cstddef>
#include <functional>

namespace zylar::engine::detail {

// Runs body(begin, end) over contiguous chunks of [0, count), on up to the
// worker thread limit of threads, the calling thread taking the first chunk,
// and returns when every chunk is done. itemCost is the number of samples one
// item touches: small jobs run on the calling thread alone, where threads
// would cost more than they save. A thread that cannot be started leaves its
// chunk to the calling thread. body must not touch engine tables.
void ParallelFor(int count, std::size_t itemCost, const std::function<void(int begin, int end)>& body);

}  // namespace zylar::engine::detail
