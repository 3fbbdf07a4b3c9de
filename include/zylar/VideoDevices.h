#pragma once

// The video camera models of the brand as capture devices name themselves.
// The camera library takes the first entry of the video plug-in's device list
// whose name begins with one of these prefixes (compared without regard to
// case, over each prefix's own length); the video plug-in's simulated devices
// carry these names.

#include <cstddef>
#include <string_view>

namespace zylar {

struct VideoDevicePrefix {
  const char* text;
  std::size_t length;  // characters compared
};

inline constexpr std::size_t kVideoDevicePrefixCount = 6;
inline constexpr VideoDevicePrefix kVideoDevicePrefixes[kVideoDevicePrefixCount] = {
    {"Kinevo V", 8},         {"Kavro Vistrel S", 15}, {"Kavro Kinevo SS", 15},
    {"Kavro Kinevo HD", 15}, {"Kinevo Planetar", 15}, {"KV-SSI1", 7},
};

// The device name of the brand's solar-system video camera: with it (or
// "Kinevo") as the camera's name, images carry kSolarSystemImagerName.
inline constexpr const char* kVideoCameraDeviceName = "KV-SSI1 Camera";
inline constexpr const char* kSolarSystemImagerName = "Kavro Vistrel Solar System Imager";

// True when name begins with one of the prefixes.
constexpr bool IsVideoCameraDevice(std::string_view name) {
  for (const VideoDevicePrefix& p : kVideoDevicePrefixes) {
    if (name.size() < p.length) continue;
    bool same = true;
    for (std::size_t i = 0; i < p.length && same; ++i) {
      char a = name[i];
      char b = p.text[i];
      if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
      same = a == b;
    }
    if (same) return true;
  }
  return false;
}

}  // namespace zylar
