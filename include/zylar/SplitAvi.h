#pragma once

// SplitAVI: the one export of the video plug-in library (module
// "CCDPlugKinevo.dll", the file CCDPlugKinevo.so beside the program) that the
// main program uses, for its Open or Convert AVI File command. The program
// loads the library from its own folder for the time its AVI dialog exists and
// looks the function up by its plain name.
//
// SplitAVI (path, first, count, proc, user) opens the AVI file path and hands
// n = min(count, frames - first) frames, first .. first + n - 1, one at a
// time to proc, on the caller's thread, each as a 24-bit bitmap: a header
// (size 40, width, height (positive), 1 plane, 24 bits, every other field 0)
// and width x height x 3 bytes, blue, green, red per pixel, rows bottom-up and
// exactly width x 3 bytes long (a file's row padding is not passed on). The
// same buffer serves every frame; it is valid only during the call and is
// freed before SplitAVI returns. A nonzero result of proc stops the split.
// When first lies at or past the end (n <= 0), proc is instead called once
// with a null header and a pointer to an int that holds the last frame index
// (frames - 1).
//
// Result: 1 when fewer than count frames were available (the end of the file
// was reached, also after the null-header call), 0 when count frames were
// delivered or proc stopped the split, -1 when the file cannot be read as a
// video (missing, empty, truncated, not a video the library decodes) or a
// frame cannot be reached. A negative first is -1.

#include <cstdint>

struct AviFrameHeader {
  std::uint32_t biSize;
  std::int32_t biWidth;
  std::int32_t biHeight;
  std::uint16_t biPlanes;
  std::uint16_t biBitCount;
  std::uint32_t biCompression;
  std::uint32_t biSizeImage;
  std::int32_t biXPelsPerMeter;
  std::int32_t biYPelsPerMeter;
  std::uint32_t biClrUsed;
  std::uint32_t biClrImportant;
};
static_assert(sizeof(AviFrameHeader) == 40, "the bitmap header of a frame is 40 bytes");

// The header of a width x height frame as SplitAVI hands it.
inline AviFrameHeader MakeAviFrameHeader(std::int32_t width, std::int32_t height) {
  AviFrameHeader header{};
  header.biSize = 40;
  header.biWidth = width;
  header.biHeight = height;
  header.biPlanes = 1;
  header.biBitCount = 24;
  return header;
}

extern "C" {
// header null: pixels points at the last frame index (an int).
typedef int (*SplitAviFrameProc)(const AviFrameHeader* header, const void* pixels, void* user);
typedef int (*SplitAviFunction)(const char* path, int first, int count, SplitAviFrameProc proc, void* user);
}

inline constexpr const char* kSplitAviModule = "CCDPlugKinevo.dll";
inline constexpr const char* kSplitAviExport = "SplitAVI";
