// Median spool: the engine-wide set of frame files and the per-pixel median.

#include "engine/Spool.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "stacking/CombineIo.h"
#include "engine/CombineEngine.h"

namespace zylar::engine {

namespace {

// The spool set. Engine state is used from the user-interface thread only.
stackio::FrameSet& Set() {
  static stackio::FrameSet set;
  return set;
}

ImageStatus SpoolFrame(const float* const* planes, int planeCount, std::int64_t floatsPerPlane,
                       int index) try {
  if (index == 1) IPR_CloseSpooled();
  auto& set = Set();
  if (set.Count() >= kMaxSpooledFrames || floatsPerPlane <= 0 || planes[0] == nullptr) {
    IPR_CloseSpooled();
    return IPR_E_MEMORY;
  }
  switch (set.Append(planes, planeCount, floatsPerPlane)) {
    case stackio::StoreResult::kOk:
      return IPR_OK;
    case stackio::StoreResult::kNoFile:
      IPR_CloseSpooled();
      return IPR_E_TEMPFILE;
    case stackio::StoreResult::kWriteFailed:
      break;
  }
  // A short write (a full disk) of this frame or of the one before.
  IPR_CloseSpooled();
  return IPR_E_MEMORY;
} catch (...) {
  IPR_CloseSpooled();
  return IPR_E_MEMORY;
}

// The shape of the frames from an engine image; IPR_OK or the failure.
ImageStatus ShapeOf(ImageHandle image, ImageSlot** slotOut, int* planesOut,
                    std::vector<float*>* planePtrs) {
  ImageSlot* slot = IPR_FindImageSlot(image);
  if (slot == nullptr) return IPR_E_HANDLE;
  const bool colour = slot->colour != 0;
  planePtrs->clear();
  if (colour) {
    planePtrs->assign({slot->redPlane, slot->greenPlane, slot->bluePlane});
  } else {
    planePtrs->assign({slot->monoPlane});
  }
  for (float* p : *planePtrs) {
    if (p == nullptr) return IPR_E_ARGUMENT;
  }
  if (slot->width <= 0 || slot->height <= 0) return IPR_E_ARGUMENT;
  *slotOut = slot;
  *planesOut = colour ? 3 : 1;
  return IPR_OK;
}

// Medians of eight neighbouring pixels at once: a sorting network (Batcher's
// odd-even merge sort on the frames, restricted to the comparators that reach
// the middle positions) runs on 8-wide vectors of the pixels' values. It
// orders exactly as a sort does, so the values equal SpoolMedianSelect's; a
// group holding a NaN goes through SpoolMedianSelect instead, since vector
// minimum and maximum do not order NaN. The loop is built for AVX2 as well
// as for the baseline, chosen when the program starts.
using Lane = float __attribute__((vector_size(32)));
constexpr int kLaneWidth = 8;

struct MedianNetwork {
  std::vector<std::pair<int, int>> comparators;

  explicit MedianNetwork(int n) {
    int size = 1;
    while (size < n) size *= 2;
    std::vector<std::pair<int, int>> all;
    for (int p = 1; p < size; p *= 2) {
      for (int k = p; k >= 1; k /= 2) {
        for (int j = k % p; j + k < size; j += 2 * k) {
          for (int i = 0; i < k && i + j + k < size; ++i) {
            if ((i + j) / (2 * p) == (i + j + k) / (2 * p) && i + j + k < n) all.emplace_back(i + j, i + j + k);
          }
        }
      }
    }
    // Wires at n and above would hold +infinity and never move: their
    // comparators are left out above. From the end, keep only comparators
    // that feed the middle positions.
    std::vector<char> needed(static_cast<std::size_t>(n), 0);
    needed[static_cast<std::size_t>(n / 2)] = 1;
    if (n % 2 == 0) needed[static_cast<std::size_t>(n / 2 - 1)] = 1;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      auto& a = needed[static_cast<std::size_t>(it->first)];
      auto& b = needed[static_cast<std::size_t>(it->second)];
      if (a || b) {
        a = b = 1;
        comparators.push_back(*it);
      }
    }
    std::reverse(comparators.begin(), comparators.end());
  }
};

// Medians of the `count` pixels of a block holding `count` values of each of
// n frames, into target. lanes holds n Lanes, column the scalar path's n
// floats.
ZYLAR_STACK_CLONES void MedianBlock(const float* block, std::int64_t count, int n,
                                                                   const MedianNetwork& net, Lane* lanes,
                                                                   float* column, float* target) {
  const int m = n / 2;
  std::int64_t i = 0;
  for (; i + kLaneWidth <= count; i += kLaneWidth) {
    Lane nanSeen = {};
    for (int f = 0; f < n; ++f) {
      Lane v;
      std::memcpy(&v, block + f * count + i, sizeof(Lane));
      lanes[f] = v;
      nanSeen = nanSeen + (v != v ? Lane{} + 1.0f : Lane{});
    }
    float seen = 0.0f;
    for (int g = 0; g < kLaneWidth; ++g) seen += nanSeen[g];
    if (seen != 0.0f) {
      for (int g = 0; g < kLaneWidth; ++g) {
        for (int f = 0; f < n; ++f) column[f] = block[f * count + i + g];
        target[i + g] = SpoolMedianSelect(column, n);
      }
      continue;
    }
    for (const auto& [a, b] : net.comparators) {
      const Lane x = lanes[a];
      const Lane y = lanes[b];
      const auto less = x < y;
      lanes[a] = less ? x : y;
      lanes[b] = less ? y : x;
    }
    Lane med = lanes[m];
    if (n % 2 == 0) med = (lanes[m] + lanes[m - 1]) * 0.5f;
    std::memcpy(target + i, &med, sizeof(Lane));
  }
  for (; i < count; ++i) {
    for (int f = 0; f < n; ++f) column[f] = block[f * count + i];
    target[i] = SpoolMedianSelect(column, n);
  }
}

bool SetHoldsShape(std::int64_t floatsPerFrame) {
  const auto& set = Set();
  for (int i = 0; i < set.Count(); ++i) {
    if (set[i].Values() != floatsPerFrame) return false;
  }
  return true;
}

}  // namespace

int SpooledFrameCount() { return Set().Count(); }

FrameStorage SpooledFrameStorage(int index) {
  const auto& set = Set();
  if (index < 1 || index > set.Count()) return {};
  const stackio::StoredFrame& f = set[index - 1];
  return FrameStorage{f.memory, f.sixteenBit, f.Bytes()};
}

}  // namespace zylar::engine

using namespace zylar::engine;

ImageStatus IPR_SpoolImage(ImageHandle image, int index) {
  ImageSlot* slot = IPR_FindImageSlot(image);
  if (slot == nullptr) {
    IPR_CloseSpooled();
    return IPR_E_HANDLE;
  }
  const std::int64_t perPlane = static_cast<std::int64_t>(slot->width) * slot->height;
  if (slot->colour != 0) {
    const float* planes[3] = {slot->redPlane, slot->greenPlane, slot->bluePlane};
    if (planes[1] == nullptr || planes[2] == nullptr) planes[0] = nullptr;
    return SpoolFrame(planes, 3, perPlane, index);
  }
  const float* planes[1] = {slot->monoPlane};
  return SpoolFrame(planes, 1, perPlane, index);
}

ImageStatus IPR_SpoolPlanes(const float* red, const float* green, const float* blue,
                            std::int64_t floatsPerPlane, int index) {
  const float* planes[3] = {red, green, blue};
  const int count = (green == nullptr || blue == nullptr) ? 1 : 3;
  return SpoolFrame(planes, count, floatsPerPlane, index);
}

ImageStatus IPR_NormalizeSpooled(ImageHandle shape) try {
  ImageSlot* slot = nullptr;
  int planes = 0;
  std::vector<float*> ptrs;
  const ImageStatus st = ShapeOf(shape, &slot, &planes, &ptrs);
  if (st != IPR_OK) {
    IPR_CloseSpooled();
    return st;
  }
  auto& set = Set();
  if (set.Count() == 0) return IPR_OK;
  // A frame whose write failed is a short write, as when spooling.
  if (set.Settle() != stackio::StoreResult::kOk) {
    IPR_CloseSpooled();
    return IPR_E_MEMORY;
  }
  const int w = slot->width;
  const int h = slot->height;
  const std::int64_t perFrame = static_cast<std::int64_t>(w) * h * planes;
  if (!SetHoldsShape(perFrame)) {
    IPR_CloseSpooled();
    return IPR_E_ARGUMENT;
  }
  const int frames = set.Count();
  if (frames < 2) return IPR_OK;

  // The first frame is measured once; later frames are then read and scaled
  // a batch at a time, each on its own worker, and stored again (their writes
  // run while the next batch is scaled). The sums of one frame run in row
  // order, so the factor does not depend on the number of workers.
  // Each worker holds a whole frame: as many workers as half a gigabyte of
  // frames allows, at least one.
  constexpr std::int64_t kScalingBudgetBytes = std::int64_t{512} << 20;
  const std::int64_t frameBytes = perFrame * static_cast<std::int64_t>(sizeof(float));
  const int workers = static_cast<int>(std::max<std::int64_t>(
      1, std::min<std::int64_t>(stackio::WorkersFor(frames - 1), kScalingBudgetBytes / frameBytes)));
  const bool sixteen = set.AnySixteenBit();
  std::vector<float> first;
  std::vector<std::vector<float>> work;
  std::vector<std::vector<std::uint16_t>> staging;
  try {
    first.resize(static_cast<std::size_t>(perFrame));
    work.resize(static_cast<std::size_t>(workers));
    for (auto& b : work) b.resize(static_cast<std::size_t>(perFrame));
    staging.resize(static_cast<std::size_t>(workers));
    for (auto& b : staging) b.resize(sixteen ? static_cast<std::size_t>(perFrame) : 0);
  } catch (const std::bad_alloc&) {
    return IPR_E_MEMORY;
  }
  if (!set.Read(0, 0, perFrame, first.data(), staging[0].data())) {
    IPR_CloseSpooled();
    return IPR_E_READ;
  }
  const int r0 = h / 4, r1 = (3 * h) / 4, c0 = w / 4, c1 = (3 * w) / 4;
  std::vector<ImageStatus> results(static_cast<std::size_t>(workers), IPR_OK);
  std::vector<unsigned char> scaled(static_cast<std::size_t>(workers), 0);
  for (int batch = 1; batch < frames; batch += workers) {
    const int count = std::min(workers, frames - batch);
    stackio::ParallelFor(count, count, [&](std::int64_t item, int) {
      const auto b = static_cast<std::size_t>(item);
      float* buf = work[b].data();
      scaled[b] = 0;
      if (!set.Read(batch + static_cast<int>(item), 0, perFrame, buf, staging[b].data())) {
        results[b] = IPR_E_READ;
        return;
      }
      double sumFirst = 0.0;
      double sumThis = 0.0;
      std::int64_t counted = 0;
      for (int y = r0; y < r1; ++y) {
        const float* a = first.data() + static_cast<std::int64_t>(y) * w;
        const float* v = buf + static_cast<std::int64_t>(y) * w;
        for (int x = c0; x < c1; ++x) {
          if (a[x] > 0.0f && v[x] > 0.0f) {
            sumFirst += a[x];
            sumThis += v[x];
            ++counted;
          }
        }
      }
      if (counted == 0) return;
      const float factor = static_cast<float>(sumFirst / sumThis);
      for (std::int64_t i = 0; i < perFrame; ++i) buf[i] *= factor;
      scaled[b] = 1;
    });
    for (int item = 0; item < count; ++item) {
      const auto b = static_cast<std::size_t>(item);
      if (results[b] != IPR_OK) {
        IPR_CloseSpooled();
        return results[b];
      }
      // A failed rewrite is a short write (a full disk): the spool's memory code.
      if (scaled[b] != 0 && set.Replace(batch + item, work[b].data()) != stackio::StoreResult::kOk) {
        IPR_CloseSpooled();
        return IPR_E_MEMORY;
      }
    }
  }
  if (set.Settle() != stackio::StoreResult::kOk) {
    IPR_CloseSpooled();
    return IPR_E_MEMORY;
  }
  return IPR_OK;
} catch (...) {
  IPR_CloseSpooled();
  return IPR_E_MEMORY;
}

ImageStatus IPR_MedianSpooled(ImageHandle result) try {
  ImageSlot* slot = nullptr;
  int planes = 0;
  std::vector<float*> dst;
  ImageStatus st = ShapeOf(result, &slot, &planes, &dst);
  auto& set = Set();
  if (st == IPR_OK && set.Count() == 0) st = IPR_E_ARGUMENT;
  // A frame whose write failed is a short write, as when spooling.
  if (st == IPR_OK && set.Settle() != stackio::StoreResult::kOk) st = IPR_E_MEMORY;
  const int w = st == IPR_OK ? slot->width : 0;
  const int h = st == IPR_OK ? slot->height : 0;
  const std::int64_t perPlane = static_cast<std::int64_t>(w) * h;
  if (st == IPR_OK && !SetHoldsShape(perPlane * planes)) st = IPR_E_ARGUMENT;
  // A file cut short fails here, while the image is as it was.
  if (st == IPR_OK && !set.FilesComplete()) st = IPR_E_READ;
  if (st != IPR_OK) {
    IPR_CloseSpooled();
    return st;
  }
  const int n = set.Count();

  // Work items are blocks of rows of one plane. Each worker reads its block
  // from every frame in one positional read per frame and writes the medians
  // of those rows into the image; rows are disjoint, so the result is the
  // same for any number of workers.
  const std::int64_t blocksPerPlaneEstimate = h;
  const int workers = stackio::WorkersFor(blocksPerPlaneEstimate * planes);
  const int rows = stackio::RowsPerBlock(n, w, workers, h);
  const std::int64_t blocksPerPlane = (h + rows - 1) / rows;
  const std::int64_t blockFloats = static_cast<std::int64_t>(rows) * w;
  const bool sixteen = set.AnySixteenBit();
  std::vector<stackio::FloatBuffer> blocks;
  std::vector<stackio::Buffer<std::uint16_t>> staging;
  std::vector<std::vector<float>> columns;
  std::vector<std::vector<float>> lanes;  // n Lanes per worker, aligned below
  std::unique_ptr<MedianNetwork> network;
  try {
    network = std::make_unique<MedianNetwork>(n);
    lanes.resize(static_cast<std::size_t>(workers));
    for (auto& l : lanes) l.resize(static_cast<std::size_t>(n + 1) * kLaneWidth);
    blocks.resize(static_cast<std::size_t>(workers));
    staging.resize(static_cast<std::size_t>(workers));
    columns.resize(static_cast<std::size_t>(workers));
    for (int i = 0; i < workers; ++i) {
      if (!blocks[static_cast<std::size_t>(i)].Allocate(blockFloats * n)) throw std::bad_alloc();
      if (sixteen && !staging[static_cast<std::size_t>(i)].Allocate(blockFloats)) throw std::bad_alloc();
      columns[static_cast<std::size_t>(i)].resize(static_cast<std::size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    IPR_CloseSpooled();
    return IPR_E_MEMORY;
  }
  std::vector<unsigned char> failed(static_cast<std::size_t>(blocksPerPlane * planes), 0);
  stackio::ParallelFor(blocksPerPlane * planes, workers, [&](std::int64_t item, int worker) {
    const int plane = static_cast<int>(item / blocksPerPlane);
    const int y0 = static_cast<int>(item % blocksPerPlane) * rows;
    const int y1 = std::min(h, y0 + rows);
    const std::int64_t count = static_cast<std::int64_t>(y1 - y0) * w;
    const std::int64_t inPlane = static_cast<std::int64_t>(y0) * w;
    const std::int64_t offset = plane * perPlane + inPlane;
    float* block = blocks[static_cast<std::size_t>(worker)].get();
    float* column = columns[static_cast<std::size_t>(worker)].data();
    std::uint16_t* samples = staging[static_cast<std::size_t>(worker)].get();
    for (int f = 0; f < n; ++f) {
      if (!set.Read(f, offset, count, block + f * count, samples)) {
        failed[static_cast<std::size_t>(item)] = 1;
        return;
      }
    }
    float* target = dst[static_cast<std::size_t>(plane)] + inPlane;
    // Lanes are stored and loaded aligned: round the worker's floats up to a
    // Lane boundary (the vector holds one Lane more than needed).
    auto raw = reinterpret_cast<std::uintptr_t>(lanes[static_cast<std::size_t>(worker)].data());
    raw = (raw + sizeof(Lane) - 1) / sizeof(Lane) * sizeof(Lane);
    MedianBlock(block, count, n, *network, reinterpret_cast<Lane*>(raw), column, target);
  });
  const bool readFailed = std::find(failed.begin(), failed.end(), 1) != failed.end();
  IPR_CloseSpooled();
  IPR_InvalidateSlot(slot);
  return readFailed ? IPR_E_READ : IPR_OK;
} catch (...) {
  IPR_CloseSpooled();
  return IPR_E_MEMORY;
}

void IPR_CloseSpooled() { Set().Close(); }
