#pragma once

// Video devices for the tests, described by pipeline texts: videotestsrc
// sources, and "appsrc" for an appsrc of known frames (BGR, 350 x 6, 25 per
// second, or the caps after "appsrc ") that the test feeds. A device
// without a name cannot be read.

#include <gst/gst.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "VideoDevices.h"

namespace videotest {

using zylar::video::VideoDeviceProvider;

inline const char* kTestSource = "videotestsrc is-live=true";

// Devices described by pipeline texts; a name without value cannot be read.
class TestDevices final : public VideoDeviceProvider {
 public:
  struct Device {
    std::optional<std::string> name;
    std::string pipeline;
  };
  explicit TestDevices(std::vector<Device> devices) : m_devices(std::move(devices)) {}
  std::vector<std::optional<std::string>> Names() override {
    std::vector<std::optional<std::string>> names;
    for (const Device& d : m_devices) names.push_back(d.name);
    return names;
  }
  GstElement* MakeSource(std::size_t index) override {
    if (index >= m_devices.size()) return nullptr;
    const std::string& text = m_devices[index].pipeline;
    if (text.rfind("appsrc", 0) != 0)
      return gst_parse_bin_from_description(text.c_str(), TRUE, nullptr);
    GstElement* src = gst_element_factory_make("appsrc", nullptr);
    GstCaps* caps = gst_caps_from_string(text.size() > 7 ? text.c_str() + 7
                                                         : "video/x-raw,format=BGR,width=350,height=6,framerate=25/1");
    g_object_set(src, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, nullptr);
    gst_caps_unref(caps);
    Release();
    appsrc = GST_ELEMENT(gst_object_ref(src));
    return src;
  }
  void Release() {
    if (GstElement* src = appsrc.exchange(nullptr)) gst_object_unref(src);
  }
  // The last appsrc made, for the test to feed.
  std::atomic<GstElement*> appsrc{nullptr};

 private:
  std::vector<Device> m_devices;
};

// Injects devices for the life of the object.
class ScopedVideoDevices {
 public:
  explicit ScopedVideoDevices(VideoDeviceProvider& devices) { zylar::video::SetVideoDevices(&devices); }
  ~ScopedVideoDevices() { zylar::video::SetVideoDevices(nullptr); }
  ScopedVideoDevices(const ScopedVideoDevices&) = delete;
  ScopedVideoDevices& operator=(const ScopedVideoDevices&) = delete;
};

}  // namespace videotest
