#pragma once

// AlignImageRecord: one image of the align and combine set, with the user's
// choices for it and the time fields the stacking run reads once.

#include <cfloat>
#include <climits>
#include <cstdint>
#include <string>

#include "engine/ImageStore.h"

struct AlignImageRecord {
  std::string Path;                // full path of a file entry; empty for an open image
  ImageHandle Image = nullptr;     // the open image; null for a file entry
  std::int32_t InitialWidth = 0;   // size when the command began (a file's from its information)
  std::int32_t InitialHeight = 0;
  std::int32_t Unavailable = 0;    // opening or reading the file failed
  std::int32_t Included = 1;       // 0: rejected by the user
  std::uint8_t Channel = 0;        // position in a colour-channel list
  std::int32_t Star1X = INT_MAX;   // first marked star in image pixels; INT_MAX: not set
  std::int32_t Star1Y = INT_MAX;
  std::int32_t Star2X = INT_MAX;   // second marked star; INT_MAX: not set
  std::int32_t Star2Y = INT_MAX;
  float OverlayDX = 0;             // overlay shift in pixels
  float OverlayDY = 0;
  std::int32_t RotationX = INT_MAX;  // overlay rotation point; INT_MAX: not set
  std::int32_t RotationY = INT_MAX;
  float Angle = 0;                 // overlay rotation in radians
  float Exposure = -FLT_MAX;       // seconds; -FLT_MAX: not read yet
  std::int32_t Frames = 1;         // frames the image already holds
  std::int32_t DateDecimals = 0;   // decimals of the seconds in its DATE-OBS
  double StartDate = DBL_MAX;      // start in days since 1970-01-01 0h; DBL_MAX: unknown

  bool HasStar1() const { return Star1X != INT_MAX; }
  bool HasStar2() const { return Star2X != INT_MAX; }
  bool HasRotationPoint() const { return RotationX != INT_MAX; }
};
