#pragma once

// The contract of the camera library's frame copy, GetCCDImage (see
// engine/CameraTransfer.h), as cases any library that exports it must pass:
// the real camera library over the simulated camera, and the fake library the
// engine's tests load. A frame that fits is copied as one float per 16-bit
// sample, rows destinationWidth floats apart, and nothing else is touched; a
// frame wider than destinationWidth or taller than height, and a camera that
// is not there, write nothing.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cameracontract {

using GetImageProc = void (*)(int cameraAndPlane, float* destination, int destinationWidth, int height);

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual GetImageProc GetImage() = 0;
  // Gives camera (0 main, 1 guider) a new frame of width x height, with three
  // colour planes when colour is set; false when that cannot be done.
  virtual bool MakeFrame(int camera, int width, int height, bool colour) = 0;
  // The 16-bit sample i (row after row) of plane (0 mono, 1 red, 2 green,
  // 3 blue) of camera's frame.
  virtual std::uint16_t Sample(int camera, int plane, long i) = 0;
  // Afterwards the library has no camera.
  virtual void RemoveCameras() = 0;
};

inline constexpr float kUntouched = -7.0f;

// Copies into a destination of destinationWidth x rows floats, all
// kUntouched before, and checks it against the frame of width x height:
// every sample in place when expectCopy, else nothing written at all.
inline void ExpectCopy(FrameSource& source, int cameraAndPlane, int width, int height, int destinationWidth,
                       int rows, int heightArgument, bool expectCopy, const std::string& what) {
  std::vector<float> out(static_cast<std::size_t>(destinationWidth) * static_cast<std::size_t>(rows), kUntouched);
  source.GetImage()(cameraAndPlane, out.data(), destinationWidth, heightArgument);
  const int camera = (cameraAndPlane & ~0x30) != 0 ? 1 : 0;
  const int plane = (cameraAndPlane >> 4) & 3;
  int wrong = 0;
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < destinationWidth; ++x) {
      const float got = out[static_cast<std::size_t>(y) * static_cast<std::size_t>(destinationWidth) +
                            static_cast<std::size_t>(x)];
      float want = kUntouched;
      if (expectCopy && x < width && y < height) {
        want = static_cast<float>(source.Sample(camera, plane, static_cast<long>(y) * width + x));
      }
      if (got != want) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0) << what;
}

inline void ExpectFrameContract(FrameSource& source) {
  ASSERT_NE(source.GetImage(), nullptr);
  // A frame that fits: exactly, and in a wider and taller destination whose
  // other floats stay as they were.
  for (int camera : {0, 1}) {
    const std::string who = camera == 0 ? "main: " : "guider: ";
    ASSERT_TRUE(source.MakeFrame(camera, 7, 5, false)) << who;
    ExpectCopy(source, camera, 7, 5, 7, 5, 5, true, who + "frame fits exactly");
    ExpectCopy(source, camera, 7, 5, 10, 6, 6, true, who + "wider and taller destination");
    ExpectCopy(source, camera, 7, 5, 6, 5, 5, false, who + "frame wider than the destination");
    ExpectCopy(source, camera, 7, 5, 7, 5, 4, false, who + "frame taller than the height");
    ExpectCopy(source, camera, 7, 5, 7, 5, 0, false, who + "height 0");
    source.GetImage()(camera, nullptr, 7, 5);  // no destination: nothing happens
  }
  // The colour planes, bits 4 and 5, of either camera.
  for (int camera : {0, 1}) {
    ASSERT_TRUE(source.MakeFrame(camera, 6, 4, true));
    for (int plane : {1, 2, 3}) {
      const int code = camera | (plane << 4);
      ExpectCopy(source, code, 6, 4, 8, 4, 4, true, "plane code " + std::to_string(code));
    }
  }
  // No camera: nothing written.
  source.RemoveCameras();
  for (int code : {0x00, 0x01, 0x20, 0x21}) {
    ExpectCopy(source, code, 7, 5, 7, 5, 5, false, "no camera, code " + std::to_string(code));
  }
}

}  // namespace cameracontract
