/*
 * Passes the worker thread limit straight to the kernels library, keeping no copy here.
 */
#include "store/ParallelRows.h"

#include "engine/Threads.h"

namespace zylar::engine {

void SetWorkerThreadLimit(int n) { zylar::kernels::SetThreadLimit(n); }

int WorkerThreadLimit() { return zylar::kernels::PixelThreads(); }

}  // namespace zylar::engine
