#pragma once

// Row-by-row resampling of a plane in place, for the shift and the two-star
// transform.
//
// Output row y is computed from the original source rows lo[y] .. hi[y]
// (lo[y] > hi[y]: the row reads nothing and becomes 0). Most alignments read
// a narrow band of rows that moves down with y. Then the plane is cut into a
// few chunks of rows, each worked through from top to bottom by one thread:
// before a chunk overwrites a row it keeps the original in a small ring, and
// the rows it reads from its neighbours' chunks are copied aside before any
// chunk starts. Memory traffic is one read and one write of the plane,
// instead of also writing and reading a whole copy. When the band reaches far
// above its row or is tall (large rotations, strong scaling), the plane is
// copied whole first.
// Either way every output row sees the same original values, so the result
// does not depend on the path or the number of threads.

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "pixels/GeometryParallel.h"
#include "engine/Geometry.h"

namespace zylar::engine::detail {

// Largest ring and band (rows) the in-place path takes on.
inline constexpr int kMaxBandRows = 256;

// fn(y, rows, base, scratch, out): rows[r - base] is original source row r
// for lo[y] <= r <= hi[y]; scratch holds scratchFloats floats of the calling
// worker's own; out is plane row y (not to be read). Returns IPR_OK or
// IPR_E_MEMORY (plane unchanged).
template <class RowFn>
ImageStatus RunRows(float* plane, int width, int height, const std::vector<int>& lo,
                    const std::vector<int>& hi, std::size_t scratchFloats, RowFn fn) {
  const std::size_t w = static_cast<std::size_t>(width);
  auto empty = [&](int y) { return lo[static_cast<std::size_t>(y)] > hi[static_cast<std::size_t>(y)]; };

  // Rows are worked through top to bottom: a row read above the current one
  // must still be in the ring ("behind" rows), and the band of one row must
  // fit its table.
  int behind = 1;
  int band = 1;
  for (int y = 0; y < height; ++y) {
    if (empty(y)) continue;
    const int l = lo[static_cast<std::size_t>(y)];
    const int h = hi[static_cast<std::size_t>(y)];
    behind = std::max(behind, y - l + 1);
    band = std::max(band, h - l + 1);
  }
  bool inPlace = behind <= kMaxBandRows && band <= kMaxBandRows;

  const int threads = std::max(1, WorkerThreadLimit());
  try {
    // Chunks several times as tall as the band keep the copied halo small.
    struct Chunk {
      int b = 0, e = 0;        // output rows
      int haloLo = 0;          // rows haloLo .. b - 1 copied aside
      int haloHi = -1;         // rows e .. haloHi copied aside
      std::size_t halo = 0;    // offset of the halo rows in the block
      std::size_t ring = 0;    // offset of the ring
      std::size_t scratch = 0; // offset of the scratch floats
    };
    std::vector<Chunk> plan;
    std::size_t total = 0;
    if (inPlace) {
      const int chunks = std::clamp(std::min(threads * 2, height / (4 * band)), 1, height);
      plan.resize(static_cast<std::size_t>(chunks));
      for (int c = 0; c < chunks; ++c) {
        Chunk& k = plan[static_cast<std::size_t>(c)];
        k.b = static_cast<int>(static_cast<long long>(height) * c / chunks);
        k.e = static_cast<int>(static_cast<long long>(height) * (c + 1) / chunks);
        int minLo = k.b;
        int maxHi = k.e - 1;
        for (int y = k.b; y < k.e; ++y) {
          if (empty(y)) continue;
          minLo = std::min(minLo, lo[static_cast<std::size_t>(y)]);
          maxHi = std::max(maxHi, hi[static_cast<std::size_t>(y)]);
        }
        k.haloLo = std::max(0, minLo);
        k.haloHi = std::min(height - 1, maxHi);
        const std::size_t haloRows = static_cast<std::size_t>(k.b - k.haloLo) +
                                     static_cast<std::size_t>(std::max(0, k.haloHi - k.e + 1));
        k.halo = total;
        total += haloRows * w;
        k.ring = total;
        total += static_cast<std::size_t>(behind) * w;
        k.scratch = total;
        total += scratchFloats;
      }
      // A band that runs far ahead of its rows (a strong reduction) would copy
      // more than the whole plane aside.
      if (total > w * static_cast<std::size_t>(height)) inPlace = false;
    }

    if (!inPlace) {
      // The whole plane copied aside, read through a table of its rows.
      std::size_t count = w * static_cast<std::size_t>(height);
      float* copy = IPR_AllocPlane(count, false);
      if (!copy) return IPR_E_MEMORY;
      struct Free {
        float* p;
        ~Free() { IPR_FreePlane(p); }
      } release{copy};
      const int chunks = std::min(height, threads * 8);
      std::vector<float> scratch(scratchFloats * static_cast<std::size_t>(chunks));
      std::vector<const float*> rows(static_cast<std::size_t>(height));
      for (int r = 0; r < height; ++r) rows[static_cast<std::size_t>(r)] = copy + static_cast<std::size_t>(r) * w;
      // The copy is spread over the workers: its pages are new, and their
      // first touch costs more than the copy itself.
      ParallelFor(height, w, [&](int begin, int end) {
        std::memcpy(copy + static_cast<std::size_t>(begin) * w, plane + static_cast<std::size_t>(begin) * w,
                    sizeof(float) * static_cast<std::size_t>(end - begin) * w);
      });
      ParallelFor(chunks, w * static_cast<std::size_t>(height / chunks + 1), [&](int cb, int ce) {
        for (int c = cb; c < ce; ++c) {
          const int b = static_cast<int>(static_cast<long long>(height) * c / chunks);
          const int e = static_cast<int>(static_cast<long long>(height) * (c + 1) / chunks);
          float* s = scratch.data() + scratchFloats * static_cast<std::size_t>(c);
          for (int y = b; y < e; ++y) {
            float* out = plane + static_cast<std::size_t>(y) * w;
            if (empty(y)) {
              std::memset(out, 0, sizeof(float) * w);
            } else {
              fn(y, rows.data(), 0, s, out);
            }
          }
        }
      });
      return IPR_OK;
    }

    const int chunks = static_cast<int>(plan.size());
    float* block = IPR_AllocPlane(std::max<std::size_t>(total, 1), false);
    if (!block) return IPR_E_MEMORY;
    struct Free {
      float* p;
      ~Free() { IPR_FreePlane(p); }
    } release{block};
    std::vector<const float*> tables(static_cast<std::size_t>(chunks) * static_cast<std::size_t>(band));

    // Where chunk k finds original row r of its halo.
    auto haloRow = [&](const Chunk& k, int r) {
      const std::size_t index = r < k.b ? static_cast<std::size_t>(r - k.haloLo)
                                        : static_cast<std::size_t>(k.b - k.haloLo) + static_cast<std::size_t>(r - k.e);
      return block + k.halo + index * w;
    };

    // Phase 1: every chunk's halo copied before any row is written.
    ParallelFor(chunks, w * 8, [&](int cb, int ce) {
      for (int c = cb; c < ce; ++c) {
        const Chunk& k = plan[static_cast<std::size_t>(c)];
        for (int r = k.haloLo; r < k.b; ++r) {
          std::memcpy(haloRow(k, r), plane + static_cast<std::size_t>(r) * w, sizeof(float) * w);
        }
        for (int r = k.e; r <= k.haloHi; ++r) {
          std::memcpy(haloRow(k, r), plane + static_cast<std::size_t>(r) * w, sizeof(float) * w);
        }
      }
    });

    // Phase 2: each chunk top to bottom, keeping the originals of the rows it
    // has overwritten in its ring.
    ParallelFor(chunks, w * static_cast<std::size_t>(height / chunks + 1), [&](int cb, int ce) {
      for (int c = cb; c < ce; ++c) {
        const Chunk& k = plan[static_cast<std::size_t>(c)];
        float* ring = block + k.ring;
        float* s = block + k.scratch;
        const float** table = tables.data() + static_cast<std::size_t>(c) * static_cast<std::size_t>(band);
        for (int y = k.b; y < k.e; ++y) {
          float* out = plane + static_cast<std::size_t>(y) * w;
          float* kept = ring + static_cast<std::size_t>((y - k.b) % behind) * w;
          std::memcpy(kept, out, sizeof(float) * w);
          if (empty(y)) {
            std::memset(out, 0, sizeof(float) * w);
            continue;
          }
          const int l = lo[static_cast<std::size_t>(y)];
          const int h = hi[static_cast<std::size_t>(y)];
          for (int r = l; r <= h; ++r) {
            const float* p;
            if (r < k.b || r >= k.e) {
              p = haloRow(k, r);
            } else if (r <= y) {
              p = ring + static_cast<std::size_t>((r - k.b) % behind) * w;
            } else {
              p = plane + static_cast<std::size_t>(r) * w;
            }
            table[r - l] = p;
          }
          fn(y, table, l, s, out);
        }
      }
    });
    return IPR_OK;
  } catch (const std::bad_alloc&) {
    return IPR_E_MEMORY;
  }
}

}  // namespace zylar::engine::detail
