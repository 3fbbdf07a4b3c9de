#pragma once

// The record that the camera control library fills for the main program when
// a camera role has a frame ready (PreGetCCDImage). The record belongs to the
// caller; the texts that cameraName and filterName point to belong to the
// library and stay valid until the library's next PreGetCCDImage or its
// shut-down: the main program copies what it keeps.

#include <cstdint>

namespace zylar {

// planeKind values.
inline constexpr std::int32_t kPlaneMono = 0;
inline constexpr std::int32_t kPlaneTricolourRed = 1;
inline constexpr std::int32_t kPlaneTricolourGreen = 2;
inline constexpr std::int32_t kPlaneTricolourBlue = 3;
inline constexpr std::int32_t kPlaneColour = 4;  // three planes of a colour camera

}  // namespace zylar

struct ImageDescriptor {
  std::int32_t subframeX;           // origin of the frame on the sensor, binned pixels
  std::int32_t subframeY;
  std::int32_t width;               // frame size, pixels
  std::int32_t height;
  std::int32_t binX;                // binning; only the low byte is meaningful
  std::int32_t binY;
  std::int64_t startTime;           // exposure start, seconds since 1970-01-01 00:00:00 UTC
  std::int32_t startMilliseconds;   // 0..999, or -1 when unknown
  double exposureSeconds;
  double darkSeconds;               // exposure of the dark frame subtracted, 0 = none
  double pixelWidth;                // micrometres
  double pixelHeight;               // micrometres
  double setTemperature;            // degrees C; FLT_MAX = none
  double ccdTemperature;            // degrees C; FLT_MAX = none
  double trackingSeconds;           // 0 = none
  double electronsPerAdu;           // 0 = unknown
  const char* cameraName;           // library's text, may be null
  std::int32_t calibrate;           // the main camera's calibrate option; 0 for the guider
  std::int32_t autoSave;
  std::int32_t overwrite;
  char imageType[6];                // "LIGHT", "DARK", "BIAS", "FLAT", "COLOR" or empty; NUL-terminated
  const char* filterName;           // library's text, may be null or empty
  std::int32_t planeKind;           // zylar::kPlaneMono .. zylar::kPlaneColour
  std::uint8_t rawColor;            // a raw one-shot-colour frame to convert with DoColorSynthesis
  std::uint8_t seriesActive;        // an Autosave series of the camera window runs
  const void* secondaryBuffer;      // always null
  std::uint8_t reservedFlag;        // always 0
  std::uint8_t autoDarkSubtracted;  // the library subtracted a dark frame automatically (this one never does: 0)
  std::uint8_t keepGuideLines;      // guider frames only: keep the overlay lines (set while the guider calibrates)
  // Four further options of the exposure request, handed through unread by
  // the library (0 from the camera window).
  std::uint8_t requestOptionA;
  std::uint8_t requestOptionB;
  std::uint8_t requestOptionC;
  std::uint8_t requestOptionD;
};
