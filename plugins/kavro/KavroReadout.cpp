/*
 * Turns a raw download into the image the host sees, one step per function. The caller swaps the
 * bytes, assembles the fields, bins across if asked and crops last, since the crop coordinates
 * count binned samples. Binning and cropping work within the one image buffer and rely on writing
 * from the front, never ahead of what is still to be read.
 */
#include "KavroReadout.h"

#include <cstring>
#include <utility>

namespace {

struct FieldLayout {
  std::size_t first;   // raw byte of the first field
  std::size_t second;  // raw byte of the second field
  std::size_t pitch;   // raw bytes from row to row of a field
};

FieldLayout LayoutFor(bool usb20) {
  // The second field follows the 298 rows of the first: 298 × 1590 = 473820, and 298 × 1600 =
  // 476800. A row holds 1504 bytes of samples, so 86 or 96 bytes per pitch are skipped.
  return usb20 ? FieldLayout{11198, 11198 + 473820, 1590} : FieldLayout{11268, 11268 + 476800, 1600};
}

void CopyRow(const std::uint8_t* raw, std::size_t at, std::uint16_t* out) {
  std::memcpy(out, raw + at, kKavroWidth * sizeof(std::uint16_t));
}

}  // namespace

void SwapSampleBytes(std::uint8_t* raw, std::size_t bytes) {
  // An odd last byte stays as it is.
  for (std::size_t i = 0; i + 1 < bytes; i += 2) std::swap(raw[i], raw[i + 1]);
}

bool AssembleFields(const std::uint8_t* raw, bool usb20, int binY, std::uint16_t* image) {
  if (binY != 1 && binY != 2) return false;
  const FieldLayout l = LayoutFor(usb20);
  for (std::size_t k = 0; k < kKavroFieldRows; ++k) {
    if (binY == 1) {
      CopyRow(raw, l.second + k * l.pitch, image + (2 * k) * kKavroWidth);
      CopyRow(raw, l.first + k * l.pitch, image + (2 * k + 1) * kKavroWidth);
    } else {
      CopyRow(raw, l.first + k * l.pitch, image + k * kKavroWidth);
    }
  }
  return true;
}

void BinPairs(std::uint16_t* image, int rows) {
  const std::size_t outputs = static_cast<std::size_t>(rows) * (kKavroWidth / 2);
  // Output i is written after samples 2i and 2i + 1 are read, so no unread sample is lost. The sum
  // is wider than 16 bits and the mean rounds down: 3 and 4 give 3.
  for (std::size_t i = 0; i < outputs; ++i) {
    const unsigned sum = static_cast<unsigned>(image[2 * i]) + image[2 * i + 1];
    image[i] = static_cast<std::uint16_t>(sum / 2);
  }
}

bool CropFrame(std::uint16_t* image, int rowLength, int rows, int x, int y, int width, int height) {
  // Subtracting the size instead of adding it to x or y avoids integer overflow. In a row of 376,
  // x 300 with width 100 fails because 300 > 276.
  if (x < 0 || y < 0 || width < 0 || height < 0 || x > rowLength - width || y > rows - height) return false;
  for (int r = 0; r < height; ++r) {
    // Source and destination can overlap, which memcpy does not allow.
    std::memmove(image + static_cast<std::size_t>(r) * width,
                 image + static_cast<std::size_t>(y + r) * rowLength + x, static_cast<std::size_t>(width) * 2);
  }
  return true;
}
