#pragma once

// The frame source element of MakeAVI: a push source whose frames come from
// a MakeAviFrameProc. Its caps (BGR, width, height, the rate of the frame
// duration) come from frame 0's header; every buffer carries the times
// counter x duration .. + duration.

#include <gst/gst.h>

#include "MakeAvi.h"

namespace zylar::video {

inline constexpr const char* kAviMakerSourceFactory = "zylaravimakersrc";

// Registers the element with GStreamer once; false when that fails.
bool RegisterAviMakerSource();

// Gives the source its frame function, user value and frame duration (100 ns).
void SetAviMakerFrames(GstElement* source, MakeAviFrameProc proc, void* user, std::int64_t duration);

struct AviMakerOutcome {
  int lastResult = 0;    // the frame function's last answer
  bool endedByProc = false;  // it answered 1: the stream ended normally
};
AviMakerOutcome AviMakerResult(GstElement* source);

}  // namespace zylar::video
