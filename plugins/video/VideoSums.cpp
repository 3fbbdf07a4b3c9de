/*
 * Adds grabbed 8-bit frames into 16-bit mono and colour sums. The caller owns both sums and limits
 * the number of additions, for which FramesToIntegrate gives the count.
 */
#include "VideoSums.h"

#include <mutex>

namespace zylar::video {

unsigned FramesToIntegrate(unsigned duration) {
  // Whole seconds only: 250 gives 2 frames, 50 is raised to 1, and 30000 is cut from 300 to 256.
  const unsigned seconds = duration / 100;
  return seconds < 1 ? 1 : seconds > kMaxIntegratedFrames ? kMaxIntegratedFrames : seconds;
}

bool IntegrateFrame(FrameGrabber& g, const Subframe& a, std::vector<std::uint16_t>& mono,
                    std::vector<std::uint16_t>& colour) {
  // Held until the return, so that code taking the same lock cannot change the frame while it is
  // being summed.
  std::lock_guard<std::mutex> hold(g.lock);
  // The sums are widened to 64 bits because x + width could overflow an int and slip past the
  // check.
  if (!g.frameValid || a.x < 0 || a.y < 0 || a.width < 1 || a.height < 1 ||
      static_cast<long long>(a.x) + a.width > g.width || static_cast<long long>(a.y) + a.height > g.height)
    return false;
  const std::size_t w = static_cast<std::size_t>(a.width), h = static_cast<std::size_t>(a.height);
  if (mono.size() < w * h || colour.size() < w * h * 3) return false;
  if (g.frame.size() < g.stride * static_cast<std::size_t>(g.height)) {
    g.frameValid = false;
    return false;
  }
  std::uint16_t* m = mono.data();
  std::uint16_t* c = colour.data();
  for (std::size_t i = 0; i < h; ++i) {
    const std::uint8_t* p = g.frame.data() + (static_cast<std::size_t>(a.y) + i) * g.stride +
                            static_cast<std::size_t>(a.x) * 3;
    for (std::size_t x = 0; x < w; ++x, p += 3, c += 3, ++m) {
      // The frame's bytes lie blue, green, red and the colour sum is red first, hence the swap.
      // For 10, 20 and 31 the mono sum grows by 61 / 3 = 20.
      const unsigned b = p[0], gr = p[1], r = p[2];
      c[0] = static_cast<std::uint16_t>(c[0] + r);
      c[1] = static_cast<std::uint16_t>(c[1] + gr);
      c[2] = static_cast<std::uint16_t>(c[2] + b);
      *m = static_cast<std::uint16_t>(*m + (b + gr + r) / 3);
    }
  }
  return true;
}

}  // namespace zylar::video
