#pragma once

// A video device's own settings as the kernel's video interface (V4L2)
// offers them: its controls (brightness, exposure, gain ...) and the capture
// formats it lists (pixel format, frame size, frame interval). The device
// file goes through the platform's device-file seam, so tests hand in a
// handler that answers the requests. One thread at a time.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/ParallelPort.h"  // DeviceFiles

namespace zylar::video {

struct V4l2Control {
  enum class Kind { kInteger, kBoolean, kMenu, kButton };
  std::uint32_t id = 0;
  std::string name;
  Kind kind = Kind::kInteger;
  std::int32_t minimum = 0;
  std::int32_t maximum = 0;
  std::int32_t step = 1;
  std::int32_t defaultValue = 0;
  std::int32_t value = 0;
  bool readOnly = false;
  std::vector<std::pair<std::int32_t, std::string>> menu;  // kMenu: value and name of each item
};

struct V4l2Format {
  std::uint32_t pixelFormat = 0;  // the four-character code
  std::string description;
  int width = 0;
  int height = 0;
  std::int64_t frameTime = 0;  // 100 ns per frame, 0 when the device names none
};

class V4l2Device {
 public:
  // files: not owned. path: the device file ("/dev/video0").
  V4l2Device(zylar::platform::DeviceFiles& files, std::string path);
  ~V4l2Device();
  V4l2Device(const V4l2Device&) = delete;
  V4l2Device& operator=(const V4l2Device&) = delete;

  bool Open();  // false with LastError() set
  void Close();
  // The controls of integer, boolean, menu and button type that are not
  // disabled, in the device's order, with their current values.
  std::vector<V4l2Control> Controls();
  bool SetControl(std::uint32_t id, std::int32_t value);
  // Every discrete frame size of every pixel format with its shortest frame
  // interval (a stepwise range gives its smallest and largest size).
  std::vector<V4l2Format> Formats();
  const std::string& LastError() const { return m_error; }

 private:
  int Ioctl(unsigned long request, void* argument);
  zylar::platform::DeviceFiles& m_files;
  std::string m_path;
  int m_fd = -1;
  std::string m_error;
};

// "YUYV" for a four-character code.
std::string FourCc(std::uint32_t code);

}  // namespace zylar::video
