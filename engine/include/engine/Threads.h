#pragma once

// How many threads the engine's pixel loops may use. One setting for every
// routine (rendering, geometry, filters, colour, combining): benchmarks
// compare at equal counts and tests show that results do not depend on it.

namespace zylar::engine {

// At most n threads, the calling one included; 0 restores the automatic
// choice: ZYLAR_THREADS from the environment when set, else every hardware
// thread (at most 64).
void SetWorkerThreadLimit(int n);

// The current limit, at least 1.
int WorkerThreadLimit();

}  // namespace zylar::engine
