#pragma once

// Shared machinery of the median spool and the combine engine: checked
// frame-file I/O in large blocks and a parallel loop over rows.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <new>
#include <vector>

#include "engine/CombineEngine.h"

// Per-pixel loops built for AVX2 as well as for the baseline processor; the
// program picks one when it starts. Elsewhere they are built once.
#if defined(__x86_64__) && defined(__GNUC__)
#define ZYLAR_STACK_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ZYLAR_STACK_CLONES
#endif

namespace zylar::engine::stackio {

// Installs the frame-file service (null members: the system's default).
void SetService(FrameFileService service);

// A new read-write temporary frame file (deleted when closed), or null.
std::FILE* OpenFrameFile();

// Closes (and thereby deletes) a frame file from OpenFrameFile; null is ignored.
void CloseFrameFile(std::FILE* stream);

// Closes several frame files; with the default service on several threads,
// since the kernel frees each deleted file's cached pages as it is closed.
void CloseFrameFiles(const std::vector<std::FILE*>& streams);

// A buffer of floats left uninitialised (the pages are first touched by the
// worker that fills them). Empty when the memory cannot be had.
struct FloatBuffer {
  std::unique_ptr<float[]> data;
  std::int64_t size = 0;
  bool Allocate(std::int64_t count) {
    data.reset(count > 0 ? new (std::nothrow) float[static_cast<std::size_t>(count)] : nullptr);
    size = data ? count : 0;
    return data != nullptr || count == 0;
  }
  float* get() const { return data.get(); }
};

// Writes one frame, planes one after another from float 0 of the stream's
// new file, one positional write per plane (the stream's own position is not
// used), then flushes and checks the stream.
// True only when every value was written: a full disk gives false.
bool WriteFrame(std::FILE* stream, const float* const* planes, int planeCount, std::int64_t floatsPerPlane);

// Flushes the stream and checks its error state: false when anything written
// since the last check failed (a full disk shows here at the latest).
bool FlushChecked(std::FILE* stream);

// Reads count floats starting at float offset `offset` of the stream's file
// without moving the stream (positional reads; safe from several threads on
// different or the same file). True only when all of them were read.
bool ReadFloatsAt(std::FILE* stream, std::int64_t offset, float* data, std::int64_t count);

// Rewrites the whole file from float 0 through the stream and checks it.
bool RewriteFloats(std::FILE* stream, const float* data, std::int64_t count);

// Number of workers to use for `items` pieces of work.
int WorkersFor(std::int64_t items);

// Runs body(item, worker) for every item in [0, items) on `workers` threads
// (worker in [0, workers)); items are handed out in increasing order. The
// body must not throw. With one worker everything runs on the caller.
void ParallelFor(std::int64_t items, int workers,
                 const std::function<void(std::int64_t item, int worker)>& body);

// Rows per block for `frames` frames of `width` floats each so that one
// worker's block of every frame stays within a fixed memory budget.
int RowsPerBlock(int frames, int width, int workers, int height);

}  // namespace zylar::engine::stackio
