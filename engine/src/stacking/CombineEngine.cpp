// Combine engine: frame files, the normalisation fit, the single-pass
// drop-farthest combine and the multi-pass sigma clip.

#include "engine/CombineEngine.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <cstring>
#include <new>

#include "stacking/CombineIo.h"

namespace zylar::engine {

namespace {

float NullValueFor(unsigned char ignoreBlack) { return ignoreBlack != 0 ? 0.0f : -FLT_MAX; }

// Bits of the sigma clip's mask byte of a value position: still taking part
// (the reject mask of 1), and holding a value in at least one frame.
constexpr unsigned char kKept = 1;
constexpr unsigned char kFilled = 2;

// Shape of a stack of frames being combined, with the blocks of rows that
// are the unit of work.
struct Layout {
  int width = 0;
  int height = 0;
  int planes = 0;
  std::int64_t perPlane = 0;
  int rows = 1;
  std::int64_t blocksPerPlane = 0;
  int workers = 1;

  std::int64_t Items() const { return blocksPerPlane * planes; }
  int Plane(std::int64_t item) const { return static_cast<int>(item / blocksPerPlane); }
  int Y0(std::int64_t item) const { return static_cast<int>(item % blocksPerPlane) * rows; }
  int Y1(std::int64_t item) const { return std::min(height, Y0(item) + rows); }
};

Layout MakeLayout(int width, int height, int planes, int frames) {
  Layout l;
  l.width = width;
  l.height = height;
  l.planes = planes;
  l.perPlane = static_cast<std::int64_t>(width) * height;
  l.workers = stackio::WorkersFor(static_cast<std::int64_t>(height) * planes);
  l.rows = stackio::RowsPerBlock(frames, width, l.workers, height);
  l.blocksPerPlane = (height + l.rows - 1) / l.rows;
  return l;
}

// Per-worker scratch: one block of rows of every frame (and the 16-bit
// samples of one frame's part of it) and one pixel stack.
struct Scratch {
  std::vector<stackio::FloatBuffer> blocks;
  std::vector<stackio::Buffer<std::uint16_t>> staging;
  std::vector<std::vector<float>> stacks;
  std::vector<std::vector<float __attribute__((vector_size(16)))>> quads;
  std::vector<std::vector<std::int32_t __attribute__((vector_size(16)))>> valid;

  bool Allocate(const Layout& l, int frames, bool sixteenBit) {
    try {
      blocks.resize(static_cast<std::size_t>(l.workers));
      staging.resize(static_cast<std::size_t>(l.workers));
      stacks.resize(static_cast<std::size_t>(l.workers));
      quads.resize(static_cast<std::size_t>(l.workers));
      valid.resize(static_cast<std::size_t>(l.workers));
      const std::int64_t blockValues = static_cast<std::int64_t>(l.rows) * l.width;
      for (int i = 0; i < l.workers; ++i) {
        if (!blocks[static_cast<std::size_t>(i)].Allocate(blockValues * frames)) return false;
        if (sixteenBit && !staging[static_cast<std::size_t>(i)].Allocate(blockValues)) return false;
        stacks[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(frames));
        quads[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(frames));
        valid[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(frames));
      }
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }
};

// Gathers the stack of value position i of a block: the values of every frame
// in frame order, nulls left out, frames after the first normalised.
inline int Gather(const float* block, std::int64_t count, int frames, std::int64_t i, float nullValue,
                  const NormalizationCoef* coef, float* stack) {
  int m = 0;
  for (int f = 0; f < frames; ++f) {
    float v = block[f * count + i];
    if (v == nullValue) continue;
    if (coef != nullptr && f > 0) v = coef[f].scale * v + coef[f].offset;
    stack[m++] = v;
  }
  return m;
}


// Reads the block of `item` from every frame into block; false on a failed read.
bool ReadBlock(const stackio::FrameSet& frames, const Layout& l, std::int64_t item, float* block,
               std::uint16_t* staging, std::int64_t* countOut, std::int64_t* offsetOut) {
  const int y0 = l.Y0(item);
  const std::int64_t count = static_cast<std::int64_t>(l.Y1(item) - y0) * l.width;
  const std::int64_t offset = l.Plane(item) * l.perPlane + static_cast<std::int64_t>(y0) * l.width;
  for (int f = 0; f < frames.Count(); ++f) {
    if (!frames.Read(f, offset, count, block + static_cast<std::int64_t>(f) * count, staging)) return false;
  }
  *countOut = count;
  *offsetOut = offset;
  return true;
}

bool KnownMode(int mode) {
  return mode == kNormalizeNone || mode == kNormalizeLinear || mode == kNormalizeDelta;
}

// The drop-farthest rule on four neighbouring pixels at once. Each pixel's
// values keep their frame order and every sum runs over them in that order
// (a value that takes no part adds exactly 0), so the results equal
// DropFarthestMean's bit for bit; only the four pixels' work runs side by
// side. A group holding a NaN goes through DropFarthestMean, whose extremes
// follow the first value.
using Quad = float __attribute__((vector_size(16)));
using QuadD = double __attribute__((vector_size(32)));
using QuadI = std::int32_t __attribute__((vector_size(16)));
using QuadL = std::int64_t __attribute__((vector_size(32)));

ZYLAR_STACK_CLONES void DropFarthestBlock(
    const float* block, std::int64_t count, int frames, float nullValue, const NormalizationCoef* coef, float k,
    float* target, float* stack, Quad* values, QuadI* valid) {
  std::int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    QuadI nan = {};
    QuadI n = {};
    for (int f = 0; f < frames; ++f) {
      Quad v;
      std::memcpy(&v, block + f * count + i, sizeof(Quad));
      const QuadI ok = v != nullValue;  // -1 where the value takes part
      if (coef != nullptr && f > 0) v = coef[f].scale * v + coef[f].offset;
      values[f] = v;
      valid[f] = ok;
      nan |= (v != v) & ok;
      n -= ok;
    }
    if ((nan[0] | nan[1] | nan[2] | nan[3]) != 0 || (n[0] == 0 && n[1] == 0 && n[2] == 0 && n[3] == 0)) {
      for (int g = 0; g < 4; ++g) {
        const int m = Gather(block, count, frames, i + g, nullValue, coef, stack);
        DropFarthestMean(stack, m, k, target + i + g);
      }
      continue;
    }
    const float inf = std::numeric_limits<float>::infinity();
    Quad lo = Quad{} + inf;
    Quad hi = Quad{} - inf;
    for (int f = 0; f < frames; ++f) {
      const Quad v = values[f];
      lo = (valid[f] & (v < lo)) ? v : lo;
      hi = (valid[f] & (v > hi)) ? v : hi;
    }
    QuadI loCount = {};
    QuadI hiCount = {};
    for (int f = 0; f < frames; ++f) {
      loCount -= valid[f] & (values[f] == lo);
      hiCount -= valid[f] & (values[f] == hi);
    }
    const QuadI many = n > 2;
    const QuadI dropLow = many & (loCount == 1);
    const QuadI dropHigh = many & (hiCount == 1);
    QuadD s1 = {};
    QuadD s2 = {};
    QuadD sum = {};
    QuadI kept = {};
    for (int f = 0; f < frames; ++f) {
      const Quad v = values[f];
      const QuadI take = valid[f] & ~((dropLow & (v == lo)) | (dropHigh & (v == hi)));
      const QuadD d = __builtin_convertvector(v, QuadD);
      const QuadL take64 = __builtin_convertvector(take, QuadL);
      const QuadL valid64 = __builtin_convertvector(valid[f], QuadL);
      const QuadD kd = take64 != 0 ? d : QuadD{};
      s1 += kd;
      s2 += kd * kd;
      sum += valid64 != 0 ? d : QuadD{};
      kept -= take;
    }
    const QuadD m = __builtin_convertvector(kept, QuadD);
    const QuadL some = __builtin_convertvector(kept, QuadL) > 0;
    const QuadD mean = some ? s1 / m : QuadD{};
    const QuadD radicand = (s2 - s1 * s1 / m) / (m - 1.0);
    const QuadL two = __builtin_convertvector(kept, QuadL) >= 2;
    QuadD sd = {};
    for (int g = 0; g < 4; ++g) sd[g] = two[g] && radicand[g] > 0.0 ? std::sqrt(radicand[g]) : 0.0;
    QuadD farDistance = QuadD{} - 1.0;
    Quad farValue = {};
    for (int f = 0; f < frames; ++f) {
      const Quad v = values[f];
      const QuadD d = __builtin_convertvector(v, QuadD) - mean;
      const QuadD dist = d < 0.0 ? -d : d;
      const QuadL further = (__builtin_convertvector(valid[f], QuadL) != 0) & (dist > farDistance);
      farDistance = further ? dist : farDistance;
      const QuadI further32 = __builtin_convertvector(further, QuadI);
      farValue = further32 ? v : farValue;
    }
    const QuadD total = __builtin_convertvector(n, QuadD);
    const QuadD limit = static_cast<double>(k) * sd;
    const QuadL n64 = __builtin_convertvector(n, QuadL);
    const QuadL drop = (n64 > 1) & (farDistance > limit);
    const QuadD dropped = (sum - __builtin_convertvector(farValue, QuadD)) / (total - 1.0);
    const QuadD all = sum / total;
    const QuadD r = drop ? dropped : all;
    for (int g = 0; g < 4; ++g) {
      if (n[g] > 0) target[i + g] = static_cast<float>(r[g]);
    }
  }
  for (; i < count; ++i) {
    const int m = Gather(block, count, frames, i, nullValue, coef, stack);
    DropFarthestMean(stack, m, k, target + i);
  }
}

// Loads the values of four neighbouring value positions from every frame of
// a block: values[f] (frames after the first normalised) and valid[f] (-1
// where the value takes part, that is, is not the null value); returns how
// many values take part at each position.
inline QuadI LoadQuads(const float* block, std::int64_t count, int frames, std::int64_t i, float nullValue,
                       const NormalizationCoef* coef, Quad* values, QuadI* valid) {
  QuadI n = {};
  for (int f = 0; f < frames; ++f) {
    Quad v;
    std::memcpy(&v, block + f * count + i, sizeof(Quad));
    const QuadI ok = v != nullValue;
    if (coef != nullptr && f > 0) v = coef[f].scale * v + coef[f].offset;
    values[f] = v;
    valid[f] = ok;
    n -= ok;
  }
  return n;
}

// Sum in frame order, in double, of the values that take part; each lane
// adds exactly what Gather's stack would add (and 0 for the others).
inline void SumQuads(int frames, const Quad* values, const QuadI* valid, QuadD* sum) {
  *sum = QuadD{};
  for (int f = 0; f < frames; ++f) {
    const QuadL take = __builtin_convertvector(valid[f], QuadL);
    *sum += take != 0 ? __builtin_convertvector(values[f], QuadD) : QuadD{};
  }
}

// The sigma clip's deviation pass on a block: the sample deviation of every
// value position's stack into target, four positions at once, and the
// position's kFilled bit in mask. Each lane runs SampleDeviation's two passes
// over its values in frame order (0 added for the values that take no part),
// so every deviation equals SampleDeviation's of Gather's stack bit for bit.
// Positions with an empty stack keep target's value.
ZYLAR_STACK_CLONES void DeviationBlock(const float* block, std::int64_t count, int frames, float nullValue,
                                       const NormalizationCoef* coef, float* target, unsigned char* mask,
                                       float* stack, Quad* values, QuadI* valid) {
  std::int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const QuadI n = LoadQuads(block, count, frames, i, nullValue, coef, values, valid);
    const QuadD m = __builtin_convertvector(n, QuadD);
    QuadD sum;
    SumQuads(frames, values, valid, &sum);
    const QuadD mean = sum / m;
    QuadD q = {};
    for (int f = 0; f < frames; ++f) {
      const QuadL take = __builtin_convertvector(valid[f], QuadL);
      const QuadD d = __builtin_convertvector(values[f], QuadD) - mean;
      q += take != 0 ? d * d : QuadD{};
    }
    const QuadD variance = q / (m - 1.0);
    for (int g = 0; g < 4; ++g) {
      unsigned char& mk = mask[i + g];
      if (n[g] == 0) {
        mk = static_cast<unsigned char>(mk & ~kFilled);
        continue;
      }
      target[i + g] = static_cast<float>(n[g] >= 2 ? std::sqrt(variance[g]) : 0.0);
      mk = static_cast<unsigned char>(mk | kFilled);
    }
  }
  for (; i < count; ++i) {
    const int m = Gather(block, count, frames, i, nullValue, coef, stack);
    if (m == 0) {
      mask[i] = static_cast<unsigned char>(mask[i] & ~kFilled);
      continue;
    }
    target[i] = static_cast<float>(SampleDeviation(stack, m));
    mask[i] = static_cast<unsigned char>(mask[i] | kFilled);
  }
}

// The sigma clip's results on a block: where a position's deviation (in
// target) reaches limit, the lower median of its stack, else the mean of its
// stack, summed in double in frame order; positions without a value are
// left as they are.
ZYLAR_STACK_CLONES void ResultBlock(const float* block, std::int64_t count, int frames, float nullValue,
                                    const NormalizationCoef* coef, double limit, float* target,
                                    const unsigned char* mask, float* stack, Quad* values, QuadI* valid) {
  std::int64_t i = 0;
  for (; i + 4 <= count; i += 4) {
    const QuadI n = LoadQuads(block, count, frames, i, nullValue, coef, values, valid);
    QuadD sum;
    SumQuads(frames, values, valid, &sum);
    const QuadD mean = sum / __builtin_convertvector(n, QuadD);
    for (int g = 0; g < 4; ++g) {
      if ((mask[i + g] & kFilled) == 0) continue;
      if (static_cast<double>(target[i + g]) >= limit) {
        const int m = Gather(block, count, frames, i + g, nullValue, coef, stack);
        target[i + g] = LowerMedianSelect(stack, m);
      } else {
        target[i + g] = static_cast<float>(mean[g]);
      }
    }
  }
  for (; i < count; ++i) {
    if ((mask[i] & kFilled) == 0) continue;
    const bool reject = static_cast<double>(target[i]) >= limit;
    const int m = Gather(block, count, frames, i, nullValue, coef, stack);
    if (reject) {
      target[i] = LowerMedianSelect(stack, m);
    } else {
      double sum = 0.0;
      for (int j = 0; j < m; ++j) sum += stack[j];
      target[i] = static_cast<float>(sum / m);
    }
  }
}

}  // namespace

}  // namespace zylar::engine

using namespace zylar::engine;

CCombineEngine::CCombineEngine() = default;

CCombineEngine::~CCombineEngine() { CloseAll(); }

void CCombineEngine::CloseAll() {
  if (m_frames) m_frames->Close();
}

int CCombineEngine::FrameCount() const { return m_frames ? m_frames->Count() : 0; }

FrameStorage CCombineEngine::Storage(int i) const {
  if (i < 0 || i >= FrameCount()) return {};
  const stackio::StoredFrame& f = (*m_frames)[i];
  return FrameStorage{f.memory, f.sixteenBit, f.Bytes()};
}

ImageStatus CCombineEngine::AddFrame(const float* red, const float* green, const float* blue,
                                     std::int64_t floatsPerPlane) try {
  const bool oneOfTwo = (green == nullptr) != (blue == nullptr);
  if (FrameCount() >= kMaxFrames || red == nullptr || oneOfTwo || floatsPerPlane <= 0) {
    CloseAll();
    return IPR_E_DISKFULL;
  }
  if (!m_frames) m_frames = std::make_unique<stackio::FrameSet>();
  const float* planes[3] = {red, green, blue};
  const int count = green == nullptr ? 1 : 3;
  if (m_frames->Append(planes, count, floatsPerPlane) != stackio::StoreResult::kOk) {
    CloseAll();
    return IPR_E_DISKFULL;
  }
  return IPR_OK;
} catch (...) {
  CloseAll();
  return IPR_E_MEMORY;
}

ImageStatus CCombineEngine::Settle() {
  if (m_frames->Settle() != stackio::StoreResult::kOk) {
    CloseAll();
    return IPR_E_DISKFULL;
  }
  return IPR_OK;
}

ImageStatus CCombineEngine::CheckShape(ImageHandle result, int* width, int* height, int* planes,
                                       std::vector<float*>* resultPlanes) const {
  ImageSlot* slot = IPR_FindImageSlot(result);
  if (slot == nullptr) return IPR_E_HANDLE;
  const bool colour = slot->colour != 0;
  if (colour) {
    resultPlanes->assign({slot->redPlane, slot->greenPlane, slot->bluePlane});
  } else {
    resultPlanes->assign({slot->monoPlane});
  }
  for (float* p : *resultPlanes) {
    if (p == nullptr) return IPR_E_ARGUMENT;
  }
  if (slot->width <= 0 || slot->height <= 0) return IPR_E_ARGUMENT;
  const std::int64_t perPlane = static_cast<std::int64_t>(slot->width) * slot->height;
  const int np = colour ? 3 : 1;
  for (int i = 0; i < FrameCount(); ++i) {
    const stackio::StoredFrame& f = (*m_frames)[i];
    if (f.planes != np || f.perPlane != perPlane) return IPR_E_ARGUMENT;
  }
  *width = slot->width;
  *height = slot->height;
  *planes = np;
  return IPR_OK;
}

// The buffers of the normalisation fit, made at the first fit of a combine
// and used again by every later pass, so that a later pass cannot run out of
// memory once results are being written.
struct CCombineEngine::FitBuffers {
  bool ready = false;
  std::vector<NormalizationCoef> coef;
  std::vector<float> first;
  std::vector<std::vector<float>> bands;
  std::vector<std::vector<std::uint16_t>> staging;
  std::vector<unsigned char> failed;
};

ImageStatus CCombineEngine::FitAll(int mode, const ImageRect& rect, float upperLimit,
                                   const unsigned char* mask, int width, int height, int planes,
                                   FitBuffers* buffers) const {
  const int frames = FrameCount();
  // The caller's rectangle is meant to lie inside the plane; it is clipped
  // so that a wrong one can never read outside the frames.
  const int x0 = std::clamp(rect.left, 0, width);
  const int x1 = std::clamp(rect.right, x0, width);
  const int y0 = std::clamp(rect.top, 0, height);
  const int y1 = std::clamp(rect.bottom, y0, height);
  const std::int64_t perPlane = static_cast<std::int64_t>(width) * height;
  const std::int64_t bandFloats = static_cast<std::int64_t>(y1 - y0) * width;
  const bool fits = mode != kNormalizeNone && frames >= 2;
  const int workers = stackio::WorkersFor(frames - 1);
  if (!buffers->ready) {
    try {
      buffers->coef.resize(static_cast<std::size_t>(frames));
      if (fits) {
        const bool sixteen = m_frames->AnySixteenBit();
        buffers->first.resize(static_cast<std::size_t>(bandFloats * planes));
        buffers->bands.resize(static_cast<std::size_t>(workers));
        for (auto& b : buffers->bands) b.resize(static_cast<std::size_t>(bandFloats * planes));
        buffers->staging.resize(static_cast<std::size_t>(workers));
        for (auto& b : buffers->staging) b.resize(sixteen ? static_cast<std::size_t>(bandFloats) : 0);
        buffers->failed.resize(static_cast<std::size_t>(frames));
      }
    } catch (const std::bad_alloc&) {
      return IPR_E_MEMORY;
    }
    buffers->ready = true;
  }
  std::vector<NormalizationCoef>* coef = &buffers->coef;
  std::fill(coef->begin(), coef->end(), NormalizationCoef{});
  if (!fits) return IPR_OK;
  auto& first = buffers->first;
  auto& bands = buffers->bands;
  auto& staging = buffers->staging;

  if (bandFloats == 0) return IPR_OK;  // an empty rectangle: every frame (0, 1)

  auto readBand = [&](int frame, float* dst, std::uint16_t* samples) {
    for (int p = 0; p < planes; ++p) {
      if (!m_frames->Read(frame, p * perPlane + static_cast<std::int64_t>(y0) * width, bandFloats,
                          dst + p * bandFloats, samples)) {
        return false;
      }
    }
    return true;
  };
  if (!readBand(0, first.data(), staging[0].data())) return IPR_E_READ;

  auto& failed = buffers->failed;
  std::fill(failed.begin(), failed.end(), 0);
  // Each later frame is fitted on its own worker; its sums run over planes,
  // rows and columns in order, whatever the number of workers.
  stackio::ParallelFor(frames - 1, workers, [&](std::int64_t item, int worker) {
    const std::size_t f = static_cast<std::size_t>(item + 1);
    float* band = bands[static_cast<std::size_t>(worker)].data();
    if (!readBand(static_cast<int>(f), band, staging[static_cast<std::size_t>(worker)].data())) {
      failed[f] = 1;
      return;
    }
    NormalizationSums sums;
    for (int p = 0; p < planes; ++p) {
      for (int y = y0; y < y1; ++y) {
        const std::int64_t row = p * bandFloats + static_cast<std::int64_t>(y - y0) * width;
        const unsigned char* mrow =
            mask != nullptr ? mask + p * perPlane + static_cast<std::int64_t>(y) * width : nullptr;
        for (int x = x0; x < x1; ++x) {
          const float a = first[static_cast<std::size_t>(row + x)];
          const float b = band[row + x];
          if (mrow != nullptr && (mrow[x] & kKept) == 0) continue;
          if (a > 0.0f && b > 0.0f && a < upperLimit && b < upperLimit) sums.Add(a, b);
        }
      }
    }
    (*coef)[f] = SolveNormalization(sums, mode);
  });
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return IPR_E_READ;
  return IPR_OK;
}


ImageStatus CCombineEngine::Combine(int mode, const ImageRect& rect, float upperLimit,
                                    unsigned char ignoreBlack, float k, ImageHandle result) try {
  const int frames = FrameCount();
  if (frames < 3 || !KnownMode(mode)) return IPR_E_ARGUMENT;
  ImageStatus st = Settle();
  if (st != IPR_OK) return st;
  int width = 0, height = 0, planes = 0;
  std::vector<float*> dst;
  st = CheckShape(result, &width, &height, &planes, &dst);
  if (st == IPR_OK && !m_frames->FilesComplete()) st = IPR_E_READ;
  if (st != IPR_OK) return st;
  FitBuffers fit;
  st = FitAll(mode, rect, upperLimit, nullptr, width, height, planes, &fit);
  if (st != IPR_OK) return st;
  const std::vector<NormalizationCoef>& coef = fit.coef;

  // Every block's results go straight to the result's rows: a pixel whose
  // stack is empty keeps the value it had.
  const Layout l = MakeLayout(width, height, planes, frames);
  Scratch scratch;
  if (!scratch.Allocate(l, frames, m_frames->AnySixteenBit())) return IPR_E_MEMORY;
  const float nullValue = NullValueFor(ignoreBlack);
  const NormalizationCoef* c = mode == kNormalizeNone ? nullptr : coef.data();
  std::vector<unsigned char> failed(static_cast<std::size_t>(l.Items()), 0);
  stackio::ParallelFor(l.Items(), l.workers, [&](std::int64_t item, int worker) {
    const auto w = static_cast<std::size_t>(worker);
    std::int64_t count = 0, offset = 0;
    if (!ReadBlock(*m_frames, l, item, scratch.blocks[w].get(), scratch.staging[w].get(), &count, &offset)) {
      failed[static_cast<std::size_t>(item)] = 1;
      return;
    }
    float* target = dst[static_cast<std::size_t>(l.Plane(item))] + (offset - l.Plane(item) * l.perPlane);
    DropFarthestBlock(scratch.blocks[w].get(), count, frames, nullValue, c, k, target, scratch.stacks[w].data(),
                      scratch.quads[w].data(), scratch.valid[w].data());
  });
  IPR_InvalidateImage(result);
  if (std::find(failed.begin(), failed.end(), 1) != failed.end()) return IPR_E_READ;
  return IPR_OK;
} catch (...) {
  return IPR_E_MEMORY;
}

// The multi-pass sigma clip. A reject mask of one byte per value position
// starts at 1. Each pass: (1) with normalisation, the fit again over the
// positions whose mask is 1; (2) the sample deviation across the frames of
// each position's non-null values; (3) per plane the threshold (k + 1) x the
// mean deviation over positions whose mask is 1 and whose deviation is not
// the null value; (4) each pixel becomes the lower median of its values when
// its deviation reaches the threshold (and its mask drops to 0 for good), else
// their mean. The last pass stands.
//
// Only the last pass's results are kept, and the masks of a pass follow from
// the deviations and thresholds alone, so a pass before the last needs no
// results: each pass reads the frames once for the deviations, and one more
// read gives the last pass's results. Without normalisation the values, and
// so the deviations, are the same in every pass: one read gives them.
//
// Until that last read the result's own planes hold the deviations of the
// positions whose stack holds a value (bit kFilled of the mask byte); the
// others keep the result's value, as a pixel with an empty stack does.
ImageStatus CCombineEngine::SigmaClipCombine(int mode, const ImageRect& rect, float upperLimit,
                                             int passes, unsigned char ignoreBlack, float k,
                                             ImageHandle result) try {
  const int frames = FrameCount();
  if (frames < 3 || !KnownMode(mode)) return IPR_E_ARGUMENT;
  if (passes < 1) return 0;
  ImageStatus st = Settle();
  if (st != IPR_OK) return st;
  int width = 0, height = 0, planes = 0;
  std::vector<float*> dst;
  st = CheckShape(result, &width, &height, &planes, &dst);
  if (st == IPR_OK && !m_frames->FilesComplete()) st = IPR_E_READ;
  if (st != IPR_OK) return st;

  const Layout l = MakeLayout(width, height, planes, frames);
  const std::int64_t total = l.perPlane * planes;
  const std::int64_t allRows = static_cast<std::int64_t>(height) * planes;
  Scratch scratch;
  std::vector<unsigned char> mask;
  std::vector<double> rowSums;
  std::vector<std::int64_t> rowCounts;
  try {
    mask.assign(static_cast<std::size_t>(total), kKept);
    rowSums.resize(static_cast<std::size_t>(allRows));
    rowCounts.resize(static_cast<std::size_t>(allRows));
  } catch (const std::bad_alloc&) {
    return IPR_E_MEMORY;
  }
  if (!scratch.Allocate(l, frames, m_frames->AnySixteenBit())) return IPR_E_MEMORY;
  // Value position pos of the frames is pixel pos % perPlane of plane
  // pos / perPlane of the result.
  auto at = [&](std::int64_t pos) -> float& {
    return dst[static_cast<std::size_t>(pos / l.perPlane)][pos % l.perPlane];
  };
  auto deviationAt = [&](std::int64_t pos) {
    return (mask[static_cast<std::size_t>(pos)] & kFilled) != 0 ? at(pos) : 0.0f;
  };

  const float nullValue = NullValueFor(ignoreBlack);
  std::vector<unsigned char> failed(static_cast<std::size_t>(l.Items()), 0);
  auto anyFailed = [&] { return std::find(failed.begin(), failed.end(), 1) != failed.end(); };
  FitBuffers fit;
  const std::vector<NormalizationCoef>& coef = fit.coef;
  std::vector<double> threshold(static_cast<std::size_t>(planes));
  const bool fixedValues = mode == kNormalizeNone;

  for (int pass = 0; pass < passes; ++pass) {
    if (!fixedValues) {
      st = FitAll(mode, rect, upperLimit, mask.data(), width, height, planes, &fit);
      if (st != IPR_OK) return st;
    }
    const NormalizationCoef* c = fixedValues ? nullptr : coef.data();
    if (pass == 0 || !fixedValues) {
      stackio::ParallelFor(l.Items(), l.workers, [&](std::int64_t item, int worker) {
        const auto w = static_cast<std::size_t>(worker);
        std::int64_t count = 0, offset = 0;
        if (!ReadBlock(*m_frames, l, item, scratch.blocks[w].get(), scratch.staging[w].get(), &count, &offset)) {
          failed[static_cast<std::size_t>(item)] = 1;
          return;
        }
        DeviationBlock(scratch.blocks[w].get(), count, frames, nullValue, c, &at(offset),
                       mask.data() + offset, scratch.stacks[w].data(), scratch.quads[w].data(),
                       scratch.valid[w].data());
      });
      if (anyFailed()) {
        IPR_InvalidateImage(result);
        return IPR_E_READ;
      }
    }

    // Thresholds: per-row sums in column order, then rows in order, so the
    // sum is the same for any number of workers. A deviation that is not a
    // number (a NaN sample) would make the whole plane's threshold NaN and
    // disable its rejection; such positions stay out of the mean.
    stackio::ParallelFor(allRows, stackio::WorkersFor(allRows), [&](std::int64_t r, int) {
      double sum = 0.0;
      std::int64_t n = 0;
      for (std::int64_t pos = r * width; pos < (r + 1) * width; ++pos) {
        const float d = deviationAt(pos);
        if ((mask[static_cast<std::size_t>(pos)] & kKept) != 0 && d != nullValue && !std::isnan(d)) {
          sum += d;
          ++n;
        }
      }
      rowSums[static_cast<std::size_t>(r)] = sum;
      rowCounts[static_cast<std::size_t>(r)] = n;
    });
    for (int p = 0; p < planes; ++p) {
      double sum = 0.0;
      std::int64_t n = 0;
      for (int y = 0; y < height; ++y) {
        sum += rowSums[static_cast<std::size_t>(p * height + y)];
        n += rowCounts[static_cast<std::size_t>(p * height + y)];
      }
      // No position left to measure: nothing reaches the threshold.
      threshold[static_cast<std::size_t>(p)] =
          n == 0 ? std::numeric_limits<double>::infinity() : (static_cast<double>(k) + 1.0) * (sum / n);
    }
    // Positions that reach this pass's threshold are rejected for good.
    stackio::ParallelFor(allRows, stackio::WorkersFor(allRows), [&](std::int64_t r, int) {
      const double limit = threshold[static_cast<std::size_t>(r / height)];
      for (std::int64_t pos = r * width; pos < (r + 1) * width; ++pos) {
        unsigned char& mk = mask[static_cast<std::size_t>(pos)];
        if ((mk & kFilled) != 0 && static_cast<double>(at(pos)) >= limit) {
          mk = static_cast<unsigned char>(mk & ~kKept);
        }
      }
    });
  }

  // The last pass's results: the lower median where the deviation reached
  // the last threshold, else the mean.
  const NormalizationCoef* c = fixedValues ? nullptr : coef.data();
  stackio::ParallelFor(l.Items(), l.workers, [&](std::int64_t item, int worker) {
    const auto w = static_cast<std::size_t>(worker);
    const double limit = threshold[static_cast<std::size_t>(l.Plane(item))];
    std::int64_t count = 0, offset = 0;
    if (!ReadBlock(*m_frames, l, item, scratch.blocks[w].get(), scratch.staging[w].get(), &count, &offset)) {
      failed[static_cast<std::size_t>(item)] = 1;
      return;
    }
    ResultBlock(scratch.blocks[w].get(), count, frames, nullValue, c, limit, &at(offset), mask.data() + offset,
                scratch.stacks[w].data(), scratch.quads[w].data(), scratch.valid[w].data());
  });
  IPR_InvalidateImage(result);
  if (anyFailed()) return IPR_E_READ;
  return IPR_OK;
} catch (...) {
  return IPR_E_MEMORY;
}
