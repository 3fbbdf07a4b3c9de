/*
 * Stands in for the device-file seam with one in-memory video device, so that V4l2Device and the
 * pages can run without hardware. A test fills the controls and formats tables, by hand or with
 * MakeWebcam, and Ioctl answers from them with 0 or a negative errno. Setting a control changes
 * the table, so a later read returns the new value. Opened paths, accepted values and closes are
 * recorded for the test to check.
 */
#pragma once

// A video device file for the settings pages: answers the kernel's video
// requests from a table of controls and formats and records what is set.

#include <linux/videodev2.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/ParallelPort.h"

namespace zylar::video::test {

class FakeV4l2 final : public zylar::platform::DeviceFiles {
 public:
  // query is handed out as it stands, value is the current setting, and menu holds the item names,
  // indexed from 0.
  struct Control {
    v4l2_queryctrl query;
    std::int32_t value;
    std::vector<std::string> menu;
  };
  struct Size {
    std::uint32_t width, height;
    // Whole frames per second; each is reported as the interval 1/fps.
    std::vector<std::uint32_t> fps;
  };
  struct Format {
    std::uint32_t fourcc;
    const char* description;
    std::vector<Size> sizes;
  };

  static Control Make(std::uint32_t id, const char* name, std::uint32_t type, std::int32_t min, std::int32_t max,
                      std::int32_t def, std::int32_t value, std::uint32_t flags = 0,
                      std::vector<std::string> menu = {}) {
    Control c{};
    c.query.id = id;
    // Copies one byte less than the field holds. As c starts zeroed, a name that is too long is
    // cut but still terminated.
    std::strncpy(reinterpret_cast<char*>(c.query.name), name, sizeof c.query.name - 1);
    c.query.type = type;
    c.query.minimum = min;
    c.query.maximum = max;
    c.query.step = 1;
    c.query.default_value = def;
    c.query.flags = flags;
    c.value = value;
    c.menu = std::move(menu);
    return c;
  }

  int Open(const std::string& path, int) override {
    // Recorded before the path is checked, so failed attempts appear in opened too.
    opened.push_back(path);
    return path == "/dev/video0" ? 9 : -ENOENT;
  }
  void Close(int) override { ++closes; }
  int Ioctl(int fd, unsigned long request, void* argument) override {
    // 9 is the descriptor Open hands out; any other one is treated as not open.
    if (fd != 9) return -EBADF;
    switch (request) {
      case VIDIOC_QUERYCTRL: {
        auto* q = static_cast<v4l2_queryctrl*>(argument);
        // Only the enumerating form is answered; a query for one plain id is refused.
        if (!(q->id & V4L2_CTRL_FLAG_NEXT_CTRL)) return -EINVAL;
        const std::uint32_t after = q->id & ~V4L2_CTRL_FLAG_NEXT_CTRL;
        // Returns the first table entry above the given id, so controls must be listed in
        // ascending id order. With ids 5 and 3, the walk gives 5, then finds nothing above it and
        // never reports 3.
        for (const Control& c : controls) {
          if (c.query.id > after) {
            *q = c.query;
            return 0;
          }
        }
        return -EINVAL;
      }
      case VIDIOC_QUERYMENU: {
        auto* m = static_cast<v4l2_querymenu*>(argument);
        for (const Control& c : controls) {
          // An index past the names is refused, which the caller sees as a gap in the menu.
          if (c.query.id == m->id && m->index < c.menu.size()) {
            std::strncpy(reinterpret_cast<char*>(m->name), c.menu[m->index].c_str(), sizeof m->name - 1);
            return 0;
          }
        }
        return -EINVAL;
      }
      case VIDIOC_G_CTRL:
      case VIDIOC_S_CTRL: {
        auto* v = static_cast<v4l2_control*>(argument);
        for (Control& c : controls) {
          if (c.query.id != v->id) continue;
          if (request == VIDIOC_G_CTRL) {
            v->value = c.value;
          } else {
            // A value out of range is refused and leaves both the table and the record untouched:
            // 300 for a control that ends at 255 gives -ERANGE.
            if (v->value < c.query.minimum || v->value > c.query.maximum) return -ERANGE;
            c.value = v->value;
            // Recorded as name and value, such as "Brightness=120", in the order the values were
            // accepted.
            set.push_back(std::string(reinterpret_cast<const char*>(c.query.name)) + "=" + std::to_string(v->value));
          }
          return 0;
        }
        return -EINVAL;
      }
      case VIDIOC_ENUM_FMT: {
        auto* d = static_cast<v4l2_fmtdesc*>(argument);
        // The error past the last format is what ends the caller's enumeration.
        if (d->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || d->index >= formats.size()) return -EINVAL;
        d->pixelformat = formats[d->index].fourcc;
        // strncpy fills the rest with zeros, which matters because V4l2Device::Formats reuses one
        // structure: a shorter description keeps no tail of a longer one before it.
        std::strncpy(reinterpret_cast<char*>(d->description), formats[d->index].description, sizeof d->description - 1);
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* s = static_cast<v4l2_frmsizeenum*>(argument);
        const Format* f = Find(s->pixel_format);
        if (!f || s->index >= f->sizes.size()) return -EINVAL;
        // Sizes are reported as discrete, so the stepwise branches of V4l2Device::Formats are not
        // reached through this device.
        s->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        s->discrete.width = f->sizes[s->index].width;
        s->discrete.height = f->sizes[s->index].height;
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* i = static_cast<v4l2_frmivalenum*>(argument);
        const Format* f = Find(i->pixel_format);
        if (!f) return -EINVAL;
        for (const Size& s : f->sizes) {
          // Width, height and index must all fit. A size that is not listed, or an index past its
          // rates, ends in -EINVAL below.
          if (s.width == i->width && s.height == i->height && i->index < s.fps.size()) {
            i->type = V4L2_FRMIVAL_TYPE_DISCRETE;
            i->discrete.numerator = 1;
            i->discrete.denominator = s.fps[i->index];
            return 0;
          }
        }
        return -EINVAL;
      }
      default:
        // The errno the kernel gives for a request a device does not know.
        return -ENOTTY;
    }
  }

  std::vector<Control> controls;
  std::vector<Format> formats;
  std::vector<std::string> opened;
  std::vector<std::string> set;
  int closes = 0;

 private:
  // The first entry with the code wins, null if there is none. The pointer is valid only until
  // formats is changed.
  const Format* Find(std::uint32_t fourcc) const {
    for (const Format& f : formats) {
      if (f.fourcc == fourcc) return &f;
    }
    return nullptr;
  }
};

// A webcam: brightness, a disabled control, auto white balance, a power-line menu; YUYV at 640x480 and 320x240, MJPG at 1280x720.
inline void MakeWebcam(FakeV4l2& f) {
  // Ids ascend, as the enumeration needs. V4l2Device::Controls returns three of the four, leaving
  // out the disabled one. Brightness stands at 100 with a default of 128, so a value read from the
  // device can be told from the fallback.
  f.controls = {
      FakeV4l2::Make(0x00980900, "Brightness", V4L2_CTRL_TYPE_INTEGER, 0, 255, 128, 100),
      FakeV4l2::Make(0x00980901, "Hidden", V4L2_CTRL_TYPE_INTEGER, 0, 1, 0, 0, V4L2_CTRL_FLAG_DISABLED),
      FakeV4l2::Make(0x0098090c, "White Balance, Automatic", V4L2_CTRL_TYPE_BOOLEAN, 0, 1, 1, 1),
      FakeV4l2::Make(0x00980918, "Power Line Frequency", V4L2_CTRL_TYPE_MENU, 0, 2, 1, 1, 0,
                     {"Disabled", "50 Hz", "60 Hz"}),
  };
  // V4l2Device::Formats makes three entries of this: 640 x 480 and 320 x 240 with frame time
  // 333333, the 15 frames/s of the first losing to 30, and 1280 x 720 with 1000000.
  f.formats = {
      {v4l2_fourcc('Y', 'U', 'Y', 'V'), "YUYV 4:2:2", {{640, 480, {30, 15}}, {320, 240, {30}}}},
      {v4l2_fourcc('M', 'J', 'P', 'G'), "Motion-JPEG", {{1280, 720, {10}}}},
  };
}

}  // namespace zylar::video::test
