#pragma once

// MakeAVI: writes an AVI file from 24-bit bitmaps a caller's function
// supplies one at a time (rows bottom-up, each padded to 4 bytes as bitmaps
// are), through the library's frame source element, avimux and filesink.

#include <cstdint>

#include "zylar/SplitAvi.h"

extern "C" {
// Sets *header and *bits to frame index; 0: supplied, 1: no more frames, any
// other value: failure, which ends the file with that value. Called with
// index 0 for the format first, then for every frame from 0 on, on
// GStreamer's streaming thread.
typedef int (*MakeAviFrameProc)(int index, AviFrameHeader** header, void** bits, void* user);

// path: the file to write. frameDuration: the time per frame in 100 ns.
// Result: 0 when proc ended the stream with 1; proc's last result when it
// ended the stream with another value; kMakeAviStreamFailed when the frames
// could not be written (a format proc refuses at index 0, a frame that is not
// 24-bit or not of frame 0's size, frames below the 16 x 16 that avimux takes,
// a file that cannot be written); -1 when the source element or the pipeline cannot be made,
// or the source's class is not registered (the library's DllRegisterServer).
typedef int (*MakeAviFunction)(const char* path, int frameDuration, MakeAviFrameProc proc, void* user);
}

// The failure of the pipeline's services (the value of E_FAIL).
inline constexpr int kMakeAviStreamFailed = static_cast<int>(0x80004005u);
inline constexpr const char* kMakeAviExport = "MakeAVI";
