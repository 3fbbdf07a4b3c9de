#pragma once

// Median spool: the engine-wide set of up to 512 frames, each held in a
// temporary file of raw floats (planes one after another: mono, or red, green,
// blue; rows from the top; native byte order; no header), from which the
// per-pixel median is taken a block of rows at a time. Calibration masters
// made by median and the median method of the stacking step use it.
//
// One set exists per engine; user-interface thread only. The median and the
// scaling spread rows and frames over worker threads (SetWorkerThreadLimit in
// engine/Threads.h); results do not depend on the number of threads.

#include <cstdint>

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

}  // namespace zylar::engine

// Spools the image's mono plane, or its red, green and blue planes, as frame
// `index` of the set. Index 1 starts a new set: the earlier set's files are
// closed (and deleted) first. Every write is flushed and its error state
// checked before the frame counts.
// Results: IPR_OK; IPR_E_HANDLE for an unknown image; IPR_E_MEMORY (-897)
// when the set already holds 512 frames, a write fails or is short (a full
// disk) or the image has no pixels; IPR_E_TEMPFILE (-895) when no temporary
// file can be made. Every failure first closes the whole set.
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
// frame buffers cannot be allocated (the set stays open) or when a frame file
// cannot be rewritten (a short write, as when spooling); IPR_E_READ when a
// frame file cannot be read. Every failure but the buffers' closes the set.
ImageStatus IPR_NormalizeSpooled(ImageHandle shape);

// Writes the per-pixel median of the set (SpoolMedianSelect) into the
// image's planes; its width, height and colour flag give the frames' shape.
// Results: IPR_OK; IPR_E_HANDLE; IPR_E_ARGUMENT for an empty set or when a
// spooled frame does not hold the image's shape (the image is left as it
// was); IPR_E_MEMORY when the row buffers cannot be allocated; IPR_E_READ
// when a frame file cannot be read back. The set is closed in every case.
ImageStatus IPR_MedianSpooled(ImageHandle result);

// Closes every file of the set (deleting it); the count becomes 0.
void IPR_CloseSpooled();
