/*
 * Wraps one V4L2 device file: lists its controls and capture formats, sets single controls and
 * keeps the text of the last failed open or set. Requests pass through Ioctl, which answers -EBADF
 * while no file is open, so without a successful Open the lists come back empty and SetControl
 * fails. Controls and Formats walk the kernel's enumerations until a request fails or a fixed
 * bound is reached, and ask the device afresh on each call. The destructor closes the file.
 */
#include "V4l2Device.h"

#include <fcntl.h>
#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>

namespace zylar::video {

namespace {

// Stops at the first zero byte or at size, so a field filled to its last byte without a terminator
// is not read past its end.
std::string Text(const unsigned char* bytes, std::size_t size) {
  std::size_t n = 0;
  while (n < size && bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

// The shortest frame interval the device gives for one size, in 100 ns.
std::int64_t FrameTime(const v4l2_fract& f) {
  // A zero denominator gives 0, which Formats treats as "no interval" and does not store.
  if (f.denominator == 0) return 0;
  // Widened to 64 bits before the multiplication, as 1001 * 10000000 no longer fits 32 bits. 1/30
  // s gives 333333.
  return static_cast<std::int64_t>(f.numerator) * 10000000 / f.denominator;
}

}  // namespace

// Takes the lowest byte first: 0x56595559 yields 59 55 59 56, "YUYV". Bytes outside printable
// ASCII become '?', so the result is four printable characters.
std::string FourCc(std::uint32_t code) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>((code >> (8 * i)) & 0xFF);
    out += (c >= 32 && c < 127) ? c : '?';
  }
  return out;
}

V4l2Device::V4l2Device(zylar::platform::DeviceFiles& files, std::string path)
    : m_files(files), m_path(std::move(path)) {}

V4l2Device::~V4l2Device() { Close(); }

bool V4l2Device::Open() {
  // Opening again first releases the descriptor held so far, which would otherwise be overwritten
  // and leak. It also leaves m_fd at -1 if this open fails.
  Close();
  const int fd = m_files.Open(m_path, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    // The device-file seam returns a negative errno on failure, hence the sign change for
    // strerror.
    m_error = "The video device " + m_path + " cannot be opened: " + std::strerror(-fd) + ".";
    return false;
  }
  m_fd = fd;
  m_error.clear();
  return true;
}

void V4l2Device::Close() {
  if (m_fd >= 0) m_files.Close(m_fd);
  // Marks the device closed, so a second Close, or the destructor after one, does not close the
  // descriptor twice.
  m_fd = -1;
}

int V4l2Device::Ioctl(unsigned long request, void* argument) {
  if (m_fd < 0) return -EBADF;
  return m_files.Ioctl(m_fd, request, argument);
}

std::vector<V4l2Control> V4l2Device::Controls() {
  std::vector<V4l2Control> controls;
  v4l2_queryctrl query{};
  // With this flag the driver returns the first control whose id is above the given one, so
  // starting from the bare flag finds the lowest.
  query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
  // A device that repeats itself cannot hold the loop.
  for (int guard = 0; guard < 1024 && Ioctl(VIDIOC_QUERYCTRL, &query) == 0; ++guard) {
    const std::uint32_t id = query.id;
    // Must come before the continues below: the driver has replaced query.id with the plain id,
    // and asking with that would return the same control until the guard runs out.
    query.id = id | V4L2_CTRL_FLAG_NEXT_CTRL;
    if (query.flags & V4L2_CTRL_FLAG_DISABLED) continue;
    V4l2Control c;
    switch (query.type) {
      case V4L2_CTRL_TYPE_INTEGER:
        c.kind = V4l2Control::Kind::kInteger;
        break;
      case V4L2_CTRL_TYPE_BOOLEAN:
        c.kind = V4l2Control::Kind::kBoolean;
        break;
      case V4L2_CTRL_TYPE_MENU:
      case V4L2_CTRL_TYPE_INTEGER_MENU:
        c.kind = V4l2Control::Kind::kMenu;
        break;
      case V4L2_CTRL_TYPE_BUTTON:
        c.kind = V4l2Control::Kind::kButton;
        break;
      default:
        continue;  // classes, strings and compound values have no place on the page
    }
    c.id = id;
    c.name = Text(query.name, sizeof query.name);
    c.minimum = query.minimum;
    c.maximum = query.maximum;
    c.step = query.step > 0 ? query.step : 1;
    c.defaultValue = query.default_value;
    // A grabbed control is one the driver has locked for now, so it counts as read-only as of this
    // call.
    c.readOnly = (query.flags & (V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_GRABBED)) != 0;
    // A span of 256 or more indexes is not queried; the control is still listed, with an empty
    // menu.
    if (c.kind == V4l2Control::Kind::kMenu && c.maximum >= c.minimum && c.maximum - c.minimum < 256) {
      for (std::int32_t i = c.minimum; i <= c.maximum; ++i) {
        v4l2_querymenu item{};
        item.id = id;
        item.index = static_cast<std::uint32_t>(i);
        // Drivers may leave gaps in a menu. A missing index is skipped, so a position in c.menu
        // can differ from the value: with items 0 and 2, value 2 is at position 1.
        if (Ioctl(VIDIOC_QUERYMENU, &item) != 0) continue;
        c.menu.emplace_back(i, query.type == V4L2_CTRL_TYPE_MENU ? Text(item.name, sizeof item.name)
                                                                 : std::to_string(item.value));
      }
    }
    // A button has no value to read, so c.value stays 0. For the others a failed read falls back
    // to the default.
    if (c.kind != V4l2Control::Kind::kButton) {
      v4l2_control value{};
      value.id = id;
      c.value = Ioctl(VIDIOC_G_CTRL, &value) == 0 ? value.value : c.defaultValue;
    }
    controls.push_back(std::move(c));
  }
  return controls;
}

bool V4l2Device::SetControl(std::uint32_t id, std::int32_t value) {
  v4l2_control control{};
  control.id = id;
  control.value = value;
  const int r = Ioctl(VIDIOC_S_CTRL, &control);
  if (r != 0) {
    m_error = std::string("The device refused the value: ") + std::strerror(-r) + ".";
    return false;
  }
  return true;
}

std::vector<V4l2Format> V4l2Device::Formats() {
  std::vector<V4l2Format> formats;
  const auto add = [&](const v4l2_fmtdesc& desc, std::uint32_t width, std::uint32_t height) {
    V4l2Format f;
    f.pixelFormat = desc.pixelformat;
    f.description = Text(desc.description, sizeof desc.description);
    f.width = static_cast<int>(width);
    f.height = static_cast<int>(height);
    v4l2_frmivalenum interval{};
    interval.pixel_format = desc.pixelformat;
    interval.width = width;
    interval.height = height;
    for (interval.index = 0; interval.index < 64 && Ioctl(VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0;
         ++interval.index) {
      const std::int64_t t = interval.type == V4L2_FRMIVAL_TYPE_DISCRETE ? FrameTime(interval.discrete)
                                                                          : FrameTime(interval.stepwise.min);
      // frameTime 0 means nothing found yet, so the first valid interval is taken and later ones
      // only if shorter: 1/15 s gives 666666, then 1/30 s replaces it with 333333.
      if (t > 0 && (f.frameTime == 0 || t < f.frameTime)) f.frameTime = t;
      // A stepwise or continuous range is described by a single answer, whose minimum is already
      // the shortest interval.
      if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) break;
    }
    formats.push_back(f);
  };
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  for (desc.index = 0; desc.index < 64 && Ioctl(VIDIOC_ENUM_FMT, &desc) == 0; ++desc.index) {
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    // A pixel format for which the driver reports no frame size adds nothing to the list.
    for (size.index = 0; size.index < 256 && Ioctl(VIDIOC_ENUM_FRAMESIZES, &size) == 0; ++size.index) {
      if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        add(desc, size.discrete.width, size.discrete.height);
      } else {
        add(desc, size.stepwise.min_width, size.stepwise.min_height);
        add(desc, size.stepwise.max_width, size.stepwise.max_height);
        break;
      }
    }
  }
  return formats;
}

}  // namespace zylar::video
