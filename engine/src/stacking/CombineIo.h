#pragma once

// Shared machinery of the median spool and the combine engine: the set of
// frame files (in memory files within a budget, else temporary files on
// disk; 16-bit samples where that loses nothing, else floats), written on a
// worker while the caller goes on, read back in large blocks; and a parallel
// loop over rows.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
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

// A buffer of plain values left uninitialised (the pages are first touched by
// the worker that fills them). Empty when the memory cannot be had.
template <typename T>
struct Buffer {
  std::unique_ptr<T[]> data;
  std::int64_t size = 0;
  bool Allocate(std::int64_t count) {
    data.reset(count > 0 ? new (std::nothrow) T[static_cast<std::size_t>(count)] : nullptr);
    size = data ? count : 0;
    return data != nullptr || count <= 0;
  }
  T* get() const { return data.get(); }
};
using FloatBuffer = Buffer<float>;

// True when every value is an integer 0..65535 whose float is bit for bit the
// value (so not -0 and not NaN); then out holds the values as 16-bit samples.
// out is written in any case.
bool EncodeSixteenBit(const float* values, std::int64_t count, std::uint16_t* out);

// One stored frame.
struct StoredFrame {
  int fd = -1;                   // the file's descriptor
  std::FILE* stream = nullptr;   // a disk file: the service's stream, which owns fd
  bool memory = false;           // a memory file, its bytes counted against the budget
  bool sixteenBit = false;       // 16-bit samples, else floats
  int planes = 1;
  std::int64_t perPlane = 0;     // values per plane
  std::int64_t Values() const { return perPlane * planes; }
  std::int64_t Bytes() const { return Values() * (sixteenBit ? 2 : 4); }
};

enum class StoreResult {
  kOk,
  kNoFile,       // no file could be made for the frame
  kWriteFailed,  // a write failed or was short (a full disk)
};

// An ordered set of stored frames. Appending and replacing run on the
// caller's thread (they may open files through the frame-file service); the
// writes themselves run on workers, at most two frames at a time, and a
// failed write shows at the next call (Append, Replace, Settle) that finds it
// finished: at the latest the second call after it, or Settle. Reading is positional and safe from many threads once settled.
// Calls may throw std::bad_alloc; the set stays consistent (frames already
// accepted stay, a frame not yet accepted is not counted).
class FrameSet {
 public:
  FrameSet() = default;
  FrameSet(const FrameSet&) = delete;
  FrameSet& operator=(const FrameSet&) = delete;
  ~FrameSet();

  // Takes the frame (planeCount planes of perPlane values, one after another)
  // into a buffer of the set's own and writes it to a new file on a worker:
  // the caller's planes are no longer needed when this returns. kWriteFailed
  // reports a write of an earlier frame; this frame is then not added.
  StoreResult Append(const float* const* planes, int planeCount, std::int64_t perPlane);

  // Stores new values for frame i (all its planes, one after another) in the
  // same way, in a new file; the old file goes.
  StoreResult Replace(int i, const float* values);

  // Waits for the writes in flight: kOk, or kWriteFailed when one failed.
  StoreResult Settle();

  // Waits for the writes in flight, then closes (and so deletes) every file.
  void Close();

  int Count() const { return static_cast<int>(m_frames.size()); }
  const StoredFrame& operator[](int i) const { return m_frames[static_cast<std::size_t>(i)]; }
  bool AnySixteenBit() const;

  // True when every file holds exactly the bytes its frame needs (a file
  // cut short fails here, before anything is computed from it).
  bool FilesComplete() const;

  // Reads the values [offset, offset + count) of frame i as floats into dst;
  // staging holds at least count 16-bit samples (used for 16-bit frames).
  // True only when all of them were read.
  bool Read(int i, std::int64_t offset, std::int64_t count, float* dst, std::uint16_t* staging) const;

 private:
  // One frame's write: its staging buffer and the worker that writes it.
  struct Write {
    int frame = -1;
    Buffer<unsigned char> buffer;
    std::int64_t bytes = 0;
    std::int64_t written = 0;  // bytes the file holds so far
    int fd = -1;
    std::thread thread;
    bool ok = false;                // set by the worker, read after the join
    std::atomic<bool> done{false};  // the worker has finished
  };
  // Encodes values into a staging buffer, places the frame (memory or disk)
  // and starts its write. frame is filled in; kNoFile when no file can be made.
  StoreResult Store(const float* const* planes, int planeCount, std::int64_t perPlane, StoredFrame* frame,
                    std::unique_ptr<Write>* write);
  void Start(std::unique_ptr<Write> write);
  // Waits for writes until at most `keep` are in flight, and takes in the
  // finished ones before them; false when one failed.
  bool Reap(std::size_t keep);
  bool Finish(Write& write);

  std::vector<StoredFrame> m_frames;
  std::deque<std::unique_ptr<Write>> m_writes;
  std::vector<Buffer<unsigned char>> m_spare;  // staging buffers for later frames
};

// Closes a stored frame's file (deleting it) and gives its memory back to the
// budget.
void CloseFrame(StoredFrame& frame);

// Number of workers to use for `items` pieces of work.
int WorkersFor(std::int64_t items);

// Runs body(item, worker) for every item in [0, items) on `workers` threads
// (worker in [0, workers)); items are handed out in increasing order. With
// one worker everything runs on the caller. An exception thrown by the body
// stops the loop and is thrown again on the caller's thread. The loop itself
// allocates nothing that could fail it: without the memory for more threads
// the caller's thread takes every item.
template <typename Body>
void ParallelFor(std::int64_t items, int workers, Body&& body) {
  if (items <= 0) return;
  if (workers <= 1) {
    for (std::int64_t i = 0; i < items; ++i) body(i, 0);
    return;
  }
  std::atomic<std::int64_t> next{0};
  std::exception_ptr failure;
  std::mutex failureLock;
  auto run = [&](int worker) {
    try {
      for (;;) {
        const std::int64_t i = next.fetch_add(1, std::memory_order_relaxed);
        if (i >= items) return;
        body(i, worker);
      }
    } catch (...) {
      // An allocation that fails inside a worker must not end the program:
      // the loop stops and the caller sees the exception.
      next.store(items);
      const std::lock_guard<std::mutex> lock(failureLock);
      if (!failure) failure = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  try {
    threads.reserve(static_cast<std::size_t>(workers - 1));
    for (int w = 1; w < workers; ++w) threads.emplace_back(run, w);
  } catch (...) {
    // Too few threads only slows the work down.
  }
  run(0);
  for (auto& t : threads) t.join();
  if (failure) std::rethrow_exception(failure);
}

// Rows per block for `frames` frames of `width` values each so that the
// blocks of every worker together stay within a fixed memory budget.
int RowsPerBlock(int frames, int width, int workers, int height);

}  // namespace zylar::engine::stackio
