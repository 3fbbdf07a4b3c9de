#pragma once

// The device's own settings pages of the video settings menu: its controls
// ("Video Capture Filter...") and its capture formats ("Video Capture
// Pin..."), read and changed through the kernel's video interface.

#include <optional>
#include <vector>

#include "V4l2Device.h"
#include "framework/Dialog.h"

namespace zylar::video {

inline constexpr int IDD_VIDEO_CONTROLS = 2004;
inline constexpr int IDD_VIDEO_FORMATS = 2005;
inline constexpr int IDC_CONTROL_FIRST = 2200;  // one value control per device control, in order
inline constexpr int IDC_FORMAT_LIST = 2300;
inline constexpr int IDC_APPLY = 0x3021;

// One row per control: a spin box (integer), a check box (boolean), a list
// (menu) or a button; read-only controls are shown disabled. OK and Apply
// send the values that were changed; a value the device refuses is left
// as the device has it.
class CVideoControlsPage final : public zylar::fw::CDialog {
 public:
  CVideoControlsPage(V4l2Device& device, std::vector<V4l2Control> controls, QWidget* parent = nullptr);
  const std::vector<V4l2Control>& Controls() const { return m_controls; }
  // The values sent so far, in order.
  int Sent() const { return m_sent; }

 protected:
  void OnOK() override;

 private:
  void Apply();
  std::int32_t ShownValue(std::size_t index) const;

  V4l2Device& m_device;
  std::vector<V4l2Control> m_controls;
  int m_sent = 0;
};

// The device's formats in a list; OK takes the chosen one.
class CVideoFormatsPage final : public zylar::fw::CDialog {
 public:
  // current: the stored width, height and frame time, preselected when listed.
  CVideoFormatsPage(std::vector<V4l2Format> formats, int width, int height, std::int64_t frameTime,
                    QWidget* parent = nullptr);
  const std::optional<V4l2Format>& Chosen() const { return m_chosen; }

 protected:
  void OnOK() override;

 private:
  std::vector<V4l2Format> m_formats;
  std::optional<V4l2Format> m_chosen;
};

// "320 x 240, 30.00 frames/s, YUYV" (without a frame time: no rate).
std::string FormatText(const V4l2Format& format);

}  // namespace zylar::video
