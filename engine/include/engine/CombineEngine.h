#pragma once

// Combine engine: stacks aligned frames into one image with outlier
// rejection. Frames go to files as they are added (AddFrame): memory files
// within the memory budget, temporary files on disk past it, so that hundreds
// of frames never need to sit in the program's memory together; the combine
// streams them back a block of rows at a time.
//
// Values are 32-bit floats. Sums, means and deviations of a pixel stack are
// accumulated in double precision in frame order, so that a 16-bit stack of
// up to 512 frames keeps its variance (a float sum of squares would cancel).
// Everything here runs on the user-interface thread; the combine itself
// spreads its rows over worker threads (SetWorkerThreadLimit in engine/Threads.h) where the result
// does not depend on the order of the work.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "engine/ImageStore.h"

namespace zylar::engine {

// ---------------------------------------------------------------------------
// Per-pixel kernels (pure; used by the engine and tested on their own).

// Result of CPixelStack::TrimmedMeanSd.
struct TrimmedStats {
  int kept = 0;       // values that remained after trimming
  double mean = 0.0;  // their mean; 0 when none remained
  double sd = 0.0;    // their sample standard deviation; 0 when fewer than two
};

// The single-pass drop-farthest rule on one pixel's stack (values in frame
// order, nulls already left out, normalised): the value farthest from the
// trimmed mean (the first in frame order on a tie) is dropped when its
// distance exceeds k times the trimmed deviation; the result is the mean of
// the values kept. Returns false (and leaves *out) for an empty stack.
bool DropFarthestMean(const float* stack, int n, float k, float* out);

// The value of rank ceil(m/2) (1-based) in ascending order of values[0..m):
// the median of an odd count, the lower middle of an even one. NaN sorts
// above every number (a total order), so a NaN is chosen only when the rank
// falls among the NaNs. Reorders values. m must be at least 1.
float LowerMedianSelect(float* values, int m);

// Sample standard deviation of values[0..m) (two-pass, double), 0 for m < 2.
double SampleDeviation(const float* values, int m);

// Sums of one frame's normalisation fit against the first frame.
struct NormalizationSums {
  std::int64_t n = 0;
  double sa = 0.0, sb = 0.0, sbb = 0.0, sab = 0.0;
  void Add(float a, float b) {
    ++n;
    sa += a;
    sb += b;
    sbb += static_cast<double>(b) * b;
    sab += static_cast<double>(a) * b;
  }
};

// Normalisation of one frame: a value v is used as scale * v + offset.
struct NormalizationCoef {
  float offset = 0.0f;
  float scale = 1.0f;
};

// Normalisation modes of the combine.
enum NormalizationMode : int {
  kNormalizeNone = 0,
  kNormalizeLinear = 1,  // least-squares scale and offset
  kNormalizeDelta = 2,   // offset only
};

// Coefficients from the sums. n = 0 gives (0, 1). Linear mode with
// D = n*Sbb - Sb*Sb equal to 0 (every pair of the later frame has the same
// value), or with a result that is not finite, also falls back to (0, 1).
NormalizationCoef SolveNormalization(const NormalizationSums& s, int mode);

// ---------------------------------------------------------------------------
// Where the frames of the spool and the combine engine are stored. A frame
// goes to an anonymous memory file while the bytes of every stored frame of
// the process together stay within the memory budget, and to a temporary file
// on disk past it (also when the memory file cannot take it). The budget is
// half of the system's available memory (MemAvailable), measured when no
// frame is held in memory; the environment variable ZYLAR_SPOOL_MEMORY, when
// set to a byte count (optionally followed by k, m or g), replaces it, and 0
// stores every frame on disk.
//
// Disk files come from the frame-file service. By default (and for null
// members) they are made in the program's temporary folder (platform
// ProgramTempFolder: the user's choice, else the system's), their names
// removed at once; a caller may install another service. open gives a
// read-write stream on a new file that is deleted when closed, or null; close
// closes such a stream and returns the number of streams closed.
struct FrameFileService {
  std::FILE* (*open)() = nullptr;
  int (*close)(std::FILE* stream) = nullptr;
};
void SetFrameFileService(FrameFileService service);

// Where one stored frame is.
struct FrameStorage {
  bool inMemory = false;    // a memory file, else a file on disk
  bool sixteenBit = false;  // held as 16-bit samples (every value an integer 0..65535), else as floats
  std::int64_t bytes = 0;   // the file's size
};

// Bytes held in memory files now by the spool and every combine engine.
std::int64_t FrameMemoryBytes();

// The memory budget as it stands now (see above), in bytes.
std::int64_t FrameMemoryBudget();

namespace stackio {
class FrameSet;
}

}  // namespace zylar::engine

// The estimator over the values of one pixel across a stack of frames.
class CPixelStack {
 public:
  // count: values per pixel; stride: distance between a pixel's values in
  // the caller's array; nullValue: the value that takes no part.
  CPixelStack(int count, int stride, float nullValue)
      : m_count(count), m_stride(stride), m_nullValue(nullValue) {}

  int Count() const { return m_count; }
  int Stride() const { return m_stride; }
  float NullValue() const { return m_nullValue; }

  // Trimmed statistics of values[0..n): with more than two values the lowest
  // is left out when it occurs exactly once, and the highest likewise (exact
  // comparisons; an extreme that occurs twice or more stays). Of the m values
  // left: mean, and sd = sqrt((S2 - S1*S1/m) / (m - 1)) (0 for m < 2; a
  // negative radicand from rounding counts as 0). With one or two values
  // nothing is left out.
  static zylar::engine::TrimmedStats TrimmedMeanSd(const float* values, int n);

 private:
  int m_count;
  int m_stride;
  float m_nullValue;
};

// ---------------------------------------------------------------------------

class CCombineEngine {
 public:
  static constexpr int kMaxFrames = 512;

  CCombineEngine();
  CCombineEngine(const CCombineEngine&) = delete;
  CCombineEngine& operator=(const CCombineEngine&) = delete;
  virtual ~CCombineEngine();

  // Stores one frame (planes one after another: mono, or red, green, blue;
  // floatsPerPlane values each) in a file of its own. green and blue are both
  // null for a mono frame. The planes are copied before the call returns; the
  // copy is written on a worker while the caller goes on.
  // Results: IPR_OK; IPR_E_DISKFULL (-898) when 512 frames are held already,
  // no file can be made, red is null, only one of green and blue is given,
  // the frame has no pixels, or the write of an earlier frame failed or was
  // short (a full disk; found by the next call that sees it finished, at the
  // latest the second; this frame is then not added);
  // IPR_E_MEMORY (-897) when memory runs out. Every failure first closes all
  // the engine's files.
  ImageStatus AddFrame(const float* red, const float* green, const float* blue,
                       std::int64_t floatsPerPlane);

  // Single-pass combine into the planes of result, whose width, height and
  // colour flag must be the frames': per pixel the stack of non-null values
  // (frames after the first normalised), and DropFarthestMean of it.
  // mode: NormalizationMode, fitted once per call against the first frame
  // (pairs a > 0, b > 0, both below upperLimit); rect: the fit's area in
  // every plane, right and bottom exclusive (clipped to the plane);
  // ignoreBlack: 0.0 is the null value (else -FLT_MAX); k: the sigma factor.
  // Pixels whose stack is empty keep the result's value.
  // Results: IPR_OK; IPR_E_ARGUMENT (-998) with fewer than 3 frames, a result
  // of another shape than the frames, or an unknown mode; IPR_E_HANDLE (-997)
  // for an unknown result; IPR_E_DISKFULL (-898) when the write of a frame
  // failed that no AddFrame reported (the engine is then emptied, as by
  // AddFrame);
  // IPR_E_MEMORY (-897) when buffers cannot be allocated; IPR_E_READ (-696)
  // when a frame file holds less than its frame. On these failures nothing is
  // written to the result; a frame file that cannot be read back later (a
  // failing disk) also gives IPR_E_READ, with the rows already combined
  // written.
  ImageStatus Combine(int mode, const ImageRect& rect, float upperLimit,
                      unsigned char ignoreBlack, float k, ImageHandle result);

  // Multi-pass sigma clip. A reject mask of one byte per value position
  // starts at 1; each pass refits the normalisation over positions whose mask
  // is 1, takes every position's sample deviation across the frames, sets the
  // threshold of each plane to (k + 1) x the mean deviation over positions
  // whose mask is 1 (and whose deviation is neither the null value nor NaN),
  // and makes each pixel the lower median of its values (mask to 0 for good)
  // when its deviation reaches the threshold, else their mean. The last
  // pass's results stand. passes < 1 returns 0 and writes nothing. Other
  // arguments and results as Combine.
  ImageStatus SigmaClipCombine(int mode, const ImageRect& rect, float upperLimit,
                               int passes, unsigned char ignoreBlack, float k,
                               ImageHandle result);

  // Closes (and thereby deletes) every frame file; the frame count becomes 0.
  void CloseAll();

  int FrameCount() const;

  // Where frame i (0 for the first) is stored; all zero outside the engine's
  // frames.
  zylar::engine::FrameStorage Storage(int i) const;

 private:
  ImageStatus CheckShape(ImageHandle result, int* width, int* height, int* planes,
                         std::vector<float*>* resultPlanes) const;
  struct FitBuffers;
  // The normalisation fit of every frame against the first, into the
  // buffers' coefficients (made at the first call).
  ImageStatus FitAll(int mode, const ImageRect& rect, float upperLimit,
                     const unsigned char* mask, int width, int height, int planes,
                     FitBuffers* buffers) const;
  // Waits for the frame writes in flight before a combine: IPR_OK, or
  // IPR_E_DISKFULL when one failed (the engine is then emptied).
  ImageStatus Settle();

  // Made with the first frame.
  std::unique_ptr<zylar::engine::stackio::FrameSet> m_frames;
};
