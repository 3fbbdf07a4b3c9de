#pragma once

// Combine engine: stacks aligned frames into one image with outlier
// rejection. Frames go to temporary files of raw floats as they are added
// (AddFrame), so that hundreds of frames never sit in memory together; the
// combine streams them back a block of rows at a time.
//
// Values are 32-bit floats. Sums, means and deviations of a pixel stack are
// accumulated in double precision in frame order, so that a 16-bit stack of
// up to 512 frames keeps its variance (a float sum of squares would cancel).
// Everything here runs on the user-interface thread; the combine itself
// spreads its rows over worker threads (SetWorkerThreadLimit in engine/Threads.h) where the result
// does not depend on the order of the work.

#include <cstdint>
#include <cstdio>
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
// Where the frame files of the spool and the combine engine come from. By
// default (and for null members) they are made in the program's temporary
// folder (platform ProgramTempFolder: the user's choice, else the system's),
// their names removed at once; a caller may install another service. open gives a read-write stream on a new file
// that is deleted when closed, or null; close closes such a stream and
// returns the number of streams closed.
struct FrameFileService {
  std::FILE* (*open)() = nullptr;
  int (*close)(std::FILE* stream) = nullptr;
};
void SetFrameFileService(FrameFileService service);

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

  CCombineEngine() = default;
  CCombineEngine(const CCombineEngine&) = delete;
  CCombineEngine& operator=(const CCombineEngine&) = delete;
  virtual ~CCombineEngine();

  // Writes one frame (planes one after another: mono, or red, green, blue;
  // floatsPerPlane values each) to a new temporary file. green and blue are
  // both null for a mono frame. Each write is flushed and its error state
  // checked before the frame counts.
  // Results: IPR_OK; IPR_E_DISKFULL (-898) when 512 frames are held already,
  // no temporary file can be made, red is null, only one of green and blue is
  // given, a write fails or is short (a full disk), or the frame has no
  // pixels. Every failure first closes all the engine's files.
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
  // for an unknown result; IPR_E_MEMORY (-897) when buffers cannot be
  // allocated; IPR_E_READ (-696) when a frame file cannot be read back. On
  // any failure nothing is written to the result.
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

  int FrameCount() const { return static_cast<int>(m_files.size()); }

 private:
  struct FrameFile {
    std::FILE* stream = nullptr;
    std::int64_t floatsPerPlane = 0;
    int planes = 0;
  };

  ImageStatus CheckShape(ImageHandle result, int* width, int* height, int* planes,
                         std::vector<float*>* resultPlanes) const;
  ImageStatus FitAll(int mode, const ImageRect& rect, float upperLimit,
                     const unsigned char* mask, int width, int height, int planes,
                     std::vector<zylar::engine::NormalizationCoef>* coef) const;

  std::vector<FrameFile> m_files;
};
