/*
 * Reshapes raw camera words into a packed image, with no state kept between calls. Both the
 * binning reduction and the plain row drop remove the rows above the image; the crop adds no
 * first-row offset, so it has to run after one of them.
 */
#include "Vistrel2Readout.h"

#include <algorithm>
#include <cstring>

namespace {

// Moves count words from src to dst inside a buffer of capacity words; what
// would fall outside it is not moved.
void MoveWords(std::uint16_t* buffer, std::size_t capacity, std::size_t dst, std::size_t src, std::size_t count) {
  // Keeps the unsigned subtractions below from wrapping.
  if (src >= capacity || dst >= capacity) return;
  count = std::min({count, capacity - src, capacity - dst});
  std::memmove(buffer + dst, buffer + src, count * sizeof(std::uint16_t));
}

// A negative size becomes 0 instead of a huge unsigned count.
std::size_t Words(long long n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

}  // namespace

void BinningReduction(std::uint16_t* frame, std::size_t capacity, const VistrelModelSize& s, bool pro) {
  const std::size_t L = Words(s.rawRowLength);
  const std::size_t half = L / 2;
  const std::size_t rows = std::min(Words(s.rawRows), L ? capacity / L : 0);
  // Output word r * half + j comes from input word r * L + 2j, never behind
  // it, so the pass can run forwards in place.
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t j = 0; j < half; ++j) {
      frame[r * half + j] = static_cast<std::uint16_t>(frame[r * L + 2 * j] & 0xFFFE);
    }
  }
  // firstRow counts unbinned rows, hence the halving: 14 rows at L = 795 (half = 397) drop 2779
  // words, seven binned rows.
  const std::size_t drop = Words(s.firstRow) * half / 2;
  MoveWords(frame, capacity, 0, drop, Words(s.height) * half / 2);
  if (pro) return;
  const std::size_t binnedRows = Words(s.height) / 2;
  // Running downwards, each row is averaged with a neighbour that is itself not yet averaged.
  for (std::size_t r = 0; r + 1 < binnedRows && (r + 2) * half <= capacity; ++r) {
    std::uint16_t* row = frame + r * half;
    const std::uint16_t* below = row + half;
    for (std::size_t j = 0; j < half; ++j) {
      row[j] = static_cast<std::uint16_t>((static_cast<unsigned>(row[j]) + below[j]) / 2);
    }
  }
}

void InterleaveFields(const std::uint16_t* work, std::size_t workCapacity, std::uint16_t* frame,
                      std::size_t capacity, const VistrelModelSize& s, bool shifted) {
  const std::size_t L = Words(s.rawRowLength);
  const std::size_t R = Words(s.rawRows);
  for (std::size_t i = 0; i < R && (i + 1) * L <= capacity; ++i) {
    const std::size_t k = shifted ? i + 1 : i;
    // With R = 596, k = 1 reads work row 299, k = 2 row 1 and k = 595 row 596, so the source
    // reaches past a single frame.
    const std::size_t from = (k % 2 == 0) ? (k / 2) * L : (k / 2) * L + L + (R / 2) * L;
    // A skipped row keeps what the frame already held.
    if (from + L > workCapacity) continue;
    std::memcpy(frame + i * L, work + from, L * sizeof(std::uint16_t));
  }
}

void DropRowsAboveImage(std::uint16_t* frame, std::size_t capacity, const VistrelModelSize& s) {
  const std::size_t L = Words(s.rawRowLength);
  MoveWords(frame, capacity, 0, Words(s.firstRow) * L, Words(s.height) * L);
}

void CropFrame(std::uint16_t* frame, std::size_t capacity, const VistrelModelSize& s, bool pro, int x, int y,
               int width, int height, int binning) {
  if (binning == 0 || width <= 0 || height <= 0 || x < 0 || y < 0) return;
  const std::size_t firstColumn = Words(binning > 1 ? s.firstColumn / 2 : s.firstColumn);
  // Integer division matches the packing of BinningReduction: 795 / 2 gives 397.
  const std::size_t pitch = Words(s.rawRowLength / binning);
  std::size_t src = firstColumn + Words(x) + (pro ? 0 : Words(y) * pitch);
  std::size_t dst = 0;
  // While width is at most pitch, dst never overtakes the next source row, so top-down copying
  // loses nothing.
  for (int row = 0; row < height; ++row) {
    if (src + Words(width) > capacity) break;
    MoveWords(frame, capacity, dst, src, Words(width));
    src += pitch;
    dst += Words(width);
  }
}
