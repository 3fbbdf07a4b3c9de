#pragma once

// The engine's pixel loops split their rows with the kernels library's
// ParallelRows, under the engine's thread limit (engine/Threads.h).

#include "pixelkernels/ParallelRows.h"

namespace zylar::engine::detail {

using zylar::kernels::kRowStepsPerThread;
using zylar::kernels::ParallelRanges;
using zylar::kernels::ParallelRowRanges;
using zylar::kernels::ParallelRows;
using zylar::kernels::PixelThreads;
using zylar::kernels::ThreadsFor;

}  // namespace zylar::engine::detail
