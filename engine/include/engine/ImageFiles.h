#pragma once

// Image file front end and the plane types shared by the file readers and
// writers (BMP, PNG, JPEG, TIFF).
//
// The readers decode straight into planes handed out by a PlaneAllocator, so
// that a load writes every pixel once into the image's own storage. Writers
// take a read-only PlaneView. Both are plain data: they own nothing.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zylar::files {

// Result codes of the file readers and writers; the same numbers as the
// engine's ImageStatus codes.
namespace status {
inline constexpr int kOk = 1;
inline constexpr int kHandle = -997;
inline constexpr int kArgument = -998;
inline constexpr int kMemory = -897;
inline constexpr int kOpen = -698;
inline constexpr int kCreate = -697;
inline constexpr int kRead = -696;
inline constexpr int kWrite = -695;
inline constexpr int kBmpType = -691;
inline constexpr int kFileType = -688;
inline constexpr int kUnreadable = -686;
}  // namespace status

// Planes of one image: width x height floats each, row-major, top row first.
// A mono image uses planes[0]; a colour image planes[0..2] = red, green, blue.
struct PlaneSet {
  int width = 0;
  int height = 0;
  bool colour = false;
  float* planes[3] = {nullptr, nullptr, nullptr};
};

// Read-only view of an image's planes, for the writers.
struct PlaneView {
  int width = 0;
  int height = 0;
  bool colour = false;
  const float* planes[3] = {nullptr, nullptr, nullptr};
};

// Called by a reader once, when the image's size and kind are known. It fills
// `out` with planes of width x height floats (contents may be undefined: the
// reader writes every pixel) and returns status::kOk, or returns a failure
// code (usually status::kMemory) that the reader passes back.
using PlaneAllocator = std::function<int(int width, int height, bool colour, PlaneSet& out)>;

// Planes held in vectors: for tests, tools and temporary copies.
struct OwnedPlanes {
  int width = 0;
  int height = 0;
  bool colour = false;
  std::vector<float> data[3];

  // Allocator that (re)sizes this object's vectors; kMemory when they cannot grow.
  PlaneAllocator Allocator();
  PlaneView View() const;
  float At(int plane, int x, int y) const {
    return data[plane][static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                       static_cast<std::size_t>(x)];
  }
};

// Largest image a reader accepts, per side and in pixels. Files claiming more
// are refused before anything is allocated.
inline constexpr std::int64_t kMaxImageSide = 1 << 20;
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{1} << 31;

// Clamps a plane value to [low, high] and truncates towards zero. NaN gives
// `low`; infinities clamp like any other value.
inline double ClampSample(float value, double low, double high) {
  double v = static_cast<double>(value);
  if (!(v >= low)) return low;  // also catches NaN
  if (v > high) return high;
  return v;
}
template <typename T>
inline T ClampTruncate(float value, double low, double high) {
  return static_cast<T>(ClampSample(value, low, high));
}

}  // namespace zylar::files
