#pragma once

// Frame layout shared by the AVI tools: GStreamer's BGR buffers are top-down
// with rows padded to 4 bytes; the callers' bitmaps are bottom-up with rows
// of exactly width x 3 bytes.

#include <cstddef>
#include <cstdint>

namespace zylar::video {

// The largest frame the AVI tools size a buffer for.
inline constexpr std::int32_t kMaxAviSide = 1 << 15;
inline constexpr std::uint64_t kMaxAviFrameBytes = std::uint64_t{1} << 30;

// True when width x height 24-bit frames may be sized.
inline bool AviFrameSizeOk(std::int64_t width, std::int64_t height) {
  return width >= 1 && height >= 1 && width <= kMaxAviSide && height <= kMaxAviSide &&
         static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) * 3 <= kMaxAviFrameBytes;
}

// Copies height rows of width x 3 bytes from src (row stride srcStride) to
// dst (row stride dstStride), turning the row order over.
inline void FlipRows(const std::uint8_t* src, std::size_t srcStride, std::uint8_t* dst, std::size_t dstStride,
                     std::size_t width, std::size_t height) {
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* from = src + y * srcStride;
    std::uint8_t* to = dst + (height - 1 - y) * dstStride;
    for (std::size_t i = 0; i < width * 3; ++i) to[i] = from[i];
  }
}

}  // namespace zylar::video
