#pragma once

// The video capture devices the plug-in can open, behind a small interface:
// the system's (GStreamer's device monitor, class "Video/Source") or, in the
// tests, sources of known frames.

#include <gst/gst.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zylar::video {

class VideoDeviceProvider {
 public:
  virtual ~VideoDeviceProvider() = default;
  // Every device in a stable order; no value for a device whose name cannot be read.
  virtual std::vector<std::optional<std::string>> Names() = 0;
  // A new floating source element for device index (of Names()), or null.
  virtual GstElement* MakeSource(std::size_t index) = 0;
};

// The system's video sources.
VideoDeviceProvider& SystemVideoDevices();
// The provider the plug-in uses: the system's unless one is injected (null
// restores the system's). The injected one serves every copy of this code in
// the process (a test's and a loaded plug-in library's). Set from the host's
// thread only.
VideoDeviceProvider& CurrentVideoDevices();
void SetVideoDevices(VideoDeviceProvider* provider);

inline constexpr std::size_t kMaxVideoSources = 16;
inline constexpr std::size_t kVideoSourceNameLength = 15;

// The "Source" options: the first 15 bytes of every readable name (cut at a
// character boundary), valued 0, 1, 2 ..., at most 16.
std::vector<std::pair<std::string, int>> EnumVideoSources(VideoDeviceProvider& devices);
// The source of the sourceIndex-th readable device, or null.
GstElement* SelectVideoSource(VideoDeviceProvider& devices, int sourceIndex);

}  // namespace zylar::video
