#pragma once

// The sums a video exposure builds from grabbed frames: a mono image of
// (B + G + R) / 3 per pixel and a colour image of R, G, B samples, 16 bits
// each. At most 256 frames are summed, so 256 x 255 never overflows.

#include <cstdint>
#include <vector>

#include "CaptureGraph.h"

namespace zylar::video {

inline constexpr unsigned kMaxIntegratedFrames = 256;

// The frames a frame integration of duration (in 10 ms) sums: its whole
// seconds, at least 1 and at most 256.
unsigned FramesToIntegrate(unsigned duration);

struct Subframe {
  int x = 0, y = 0, width = 0, height = 0;  // y from the top
};

// Adds the grabber's last frame into mono (width x height samples) and
// colour (width x height x 3, red first). Subframe row i is the frame's row
// y + i from the top, read at the frame's stride. False, adding nothing,
// when the subframe does not lie inside the frame, a sum is too small or the
// frame is invalid or shorter than its size.
bool IntegrateFrame(FrameGrabber& grabber, const Subframe& area, std::vector<std::uint16_t>& mono,
                    std::vector<std::uint16_t>& colour);

}  // namespace zylar::video
