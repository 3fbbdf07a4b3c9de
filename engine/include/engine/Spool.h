#pragma once

// Median spool: the engine-wide set of up to 512 frames, each held in a file
// of its own (planes one after another: mono, or red, green, blue; rows from
// the top; native byte order; no header), from which the per-pixel median is
// taken a block of rows at a time. Calibration masters made by median and the
// median method of the stacking step use it.
//
// Frames go to memory files while the frames of the spool and of every
// combine engine fit the memory budget, and to temporary files on disk past
// it (FrameMemoryBudget in engine/CombineEngine.h). A frame whose every value
// is an integer 0..65535 is stored as 16-bit samples, any other as floats;
// either way it reads back bit for bit as it was given.
//
// One set exists per engine; user-interface thread only. A frame is written
// on a worker while the caller goes on (loads the next frame); a write that
// fails is reported by the next call on the set that finds it finished: the
// next spooling at the latest but one, or the scaling or the median. The median and the scaling
// spread rows and frames over worker threads (SetWorkerThreadLimit in
// engine/Threads.h); results do not depend on the number of threads, nor on
// where the frames are stored.

#include <cstdint>

#include "engine/CombineEngine.h"
#include "engine/ImageStore.h"

namespace zylar::engine {

inline constexpr int kMaxSpooledFrames = 512;

// Per-pixel median of the spool: with n values and m = n / 2 the value at
// position m of the ascending order, and for even n the mean of the values at
// positions m - 1 and m (computed as (v[m] + v[m-1]) * 0.5 in float). NaN
// sorts above every number, so a NaN results only when the middle positions
// fall among the NaNs. Reorders values; n must be at least 1.
float SpoolMedianSelect(float* values, int n);

// Number of frames in the spool set.
int SpooledFrameCount();

// Where frame `index` (1 for the first) of the set is stored; all zero for an
// index outside the set.
FrameStorage SpooledFrameStorage(int index);

}  // namespace zylar::engine

// Spools the image's mono plane, or its red, green and blue planes, as frame
// `index` of the set. Index 1 starts a new set: the earlier set's files are
// closed (and deleted) first. The planes are copied before the call returns
// (the caller may free the image); the copy is written on a worker.
// Results: IPR_OK; IPR_E_HANDLE for an unknown image; IPR_E_MEMORY (-897)
// when the set already holds 512 frames, the image has no pixels, memory
// runs out, or the write of an earlier frame of the set failed or was short
// (a full disk; this frame is then not spooled); IPR_E_TEMPFILE (-895)
// when no file can be made. Every failure first closes the whole set.
ImageStatus IPR_SpoolImage(ImageHandle image, int index);

// As IPR_SpoolImage for bare planes of floatsPerPlane values each; the frame
// is mono (only red written) when green or blue is null. A null red plane
// counts as a frame without pixels.
ImageStatus IPR_SpoolPlanes(const float* red, const float* green, const float* blue,
                            std::int64_t floatsPerPlane, int index);

// Scales every frame after the first to the first frame's level, measured
// over the central window of the first plane (rows h/4 .. 3h/4 - 1, columns
// w/4 .. 3w/4 - 1) on pixels positive in both frames, and rewrites their
// files. The image gives the frames' shape (width, height, colour flag).
// Results: IPR_OK (also for an empty set); IPR_E_HANDLE; IPR_E_ARGUMENT when
// a spooled frame does not hold the image's shape; IPR_E_MEMORY when the two
// frame buffers cannot be allocated (the set stays open), when a frame cannot
// be stored again or an earlier write failed (a short write, as when
// spooling); IPR_E_READ when a frame file cannot be read. Every failure but
// the buffers' closes the set.
ImageStatus IPR_NormalizeSpooled(ImageHandle shape);

// Writes the per-pixel median of the set (SpoolMedianSelect) into the
// image's planes; its width, height and colour flag give the frames' shape.
// Results: IPR_OK; IPR_E_HANDLE; IPR_E_ARGUMENT for an empty set or when a
// spooled frame does not hold the image's shape; IPR_E_MEMORY when the row
// buffers cannot be allocated or the last frame's write failed (a short
// write); IPR_E_READ when a frame file holds less than its frame (found
// before anything is written) or cannot be read back (a failing disk: the
// rows already taken stay written). The image is left as it was in every
// case but the last. The set is closed in every case.
ImageStatus IPR_MedianSpooled(ImageHandle result);

// Closes every file of the set (deleting it); the count becomes 0.
void IPR_CloseSpooled();
