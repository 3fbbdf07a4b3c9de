/*
 * Lists the video sources that GStreamer's device monitor reports and turns an option number back
 * into a source element. EnumVideoSources and SelectVideoSource both pass over devices without a
 * readable name and number the rest from 0, so an option leads to the device it was made from as
 * long as the device list has not changed in between.
 */
#include "VideoDevices.h"

#include "GstRuntime.h"
#include "platform/ProcessSeams.h"

namespace zylar::video {
namespace {

class MonitorDevices final : public VideoDeviceProvider {
 public:
  std::vector<std::optional<std::string>> Names() override {
    std::vector<std::optional<std::string>> names;
    Refresh();
    for (GstDevice* d : m_devices) {
      gchar* name = gst_device_get_display_name(d);
      if (name && *name) names.emplace_back(std::string(name));
      else names.emplace_back(std::nullopt);
      g_free(name);
    }
    return names;
  }
  GstElement* MakeSource(std::size_t index) override {
    // Refreshes only an empty list, since index refers to the positions the last Names() call gave
    // out.
    if (m_devices.empty()) Refresh();
    return index < m_devices.size() ? gst_device_create_element(m_devices[index], nullptr) : nullptr;
  }
  ~MonitorDevices() override { Clear(); }

 private:
  void Clear() {
    for (GstDevice* d : m_devices) gst_object_unref(d);
    m_devices.clear();
  }
  void Refresh() {
    Clear();
    if (!EnsureGstreamer()) return;
    GstRef<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", nullptr);
    GList* list = gst_device_monitor_get_devices(monitor.get());
    // The references that come with the list pass to m_devices and are dropped in Clear, so only
    // the list cells are freed here.
    for (GList* l = list; l; l = l->next) m_devices.push_back(GST_DEVICE(l->data));
    g_list_free(list);
  }
  std::vector<GstDevice*> m_devices;
};

// Kept in the process's seams, so that a provider a test injects reaches
// the plug-in library the camera library loads as well.
constexpr const char* kDevicesSeam = "zylar.video.devices";

// The first max bytes of text, not splitting a UTF-8 sequence.
std::string CutName(const std::string& text, std::size_t max) {
  if (text.size() <= max) return text;
  // With max 15 and a two-byte character in bytes 14 and 15, text[15] is a continuation byte, so
  // end steps back to 14 and the whole character is left out.
  std::size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

VideoDeviceProvider& SystemVideoDevices() {
  static MonitorDevices devices;
  return devices;
}

VideoDeviceProvider& CurrentVideoDevices() {
  auto* injected = static_cast<VideoDeviceProvider*>(platform::ProcessSeam(kDevicesSeam));
  return injected ? *injected : SystemVideoDevices();
}
void SetVideoDevices(VideoDeviceProvider* provider) { platform::SetProcessSeam(kDevicesSeam, provider); }

std::vector<std::pair<std::string, int>> EnumVideoSources(VideoDeviceProvider& devices) {
  std::vector<std::pair<std::string, int>> options;
  for (const auto& name : devices.Names()) {
    if (!name) continue;
    options.emplace_back(CutName(*name, kVideoSourceNameLength), static_cast<int>(options.size()));
    if (options.size() == kMaxVideoSources) break;
  }
  return options;
}

GstElement* SelectVideoSource(VideoDeviceProvider& devices, int sourceIndex) {
  if (sourceIndex < 0) return nullptr;
  int readable = 0;
  const auto names = devices.Names();
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (!names[i]) continue;
    // For the names A, none, B a sourceIndex of 1 stops at i = 2: the unnamed device uses up no
    // number but keeps its position for MakeSource.
    if (readable++ == sourceIndex) return devices.MakeSource(i);
  }
  return nullptr;
}

}  // namespace zylar::video
