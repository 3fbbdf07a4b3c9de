#pragma once

// The five models of the second-generation deep-space camera line, as the
// camera names them in its answer to command 1.

#include <cstdint>

struct VistrelModelRow {
  std::uint8_t id;
  std::uint8_t valid;      // 0 ends the table
  std::uint8_t colour;
  std::uint8_t pro;        // the Pro protocol: readout speed, readout window, supply check
  std::uint8_t bayerType;  // 2 x 2 primary mosaic (else complementary, on colour models)
  std::uint8_t coolerFan;
  std::uint8_t onePass;    // the whole frame in one pass (no two-field readout)
};
static_assert(sizeof(VistrelModelRow) == 7);

inline constexpr VistrelModelRow VistrelModelTable[] = {
    {1, 1, 1, 0, 0, 0, 0}, {2, 1, 0, 0, 0, 0, 0}, {3, 1, 1, 1, 1, 0, 0},
    {4, 1, 1, 1, 1, 1, 0}, {5, 1, 0, 1, 0, 1, 1}, {0, 0, 0, 0, 0, 0, 0},
};

// Sizes per row of the table: the raw frame as the camera sends it (16-bit
// words), the image within it and the pixel size in micrometres.
struct VistrelModelSize {
  int rawRowLength;
  int rawRows;
  int width;
  int height;
  int firstColumn;
  int firstRow;
  double pixelWidth;
  double pixelHeight;
};

inline constexpr VistrelModelSize VistrelModelSizes[] = {
    {795, 596, 752, 581, 34, 14, 8.6, 8.3},      {795, 596, 752, 581, 34, 14, 8.6, 8.3},
    {3110, 2034, 3040, 2024, 60, 6, 7.8, 7.8},   {3110, 2034, 3040, 2024, 60, 6, 7.8, 7.8},
    {1434, 1052, 1392, 1040, 31, 12, 6.45, 6.45},
};

// The row of a model id, searched until the first row whose valid byte is
// 0; -1 for an id not in the table.
inline int FindVistrelModel(int id) {
  for (int row = 0; VistrelModelTable[row].valid != 0; ++row) {
    if (VistrelModelTable[row].id == id) return row;
  }
  return -1;
}
