#pragma once

// What the guide output tests share: a host whose Guide page enables and
// guide camera the tests set, and bytes as two hex digits.

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "guide/GuideOutput.h"

namespace guidetest {

namespace zc = zylar::camera;

class FakeHost final : public zc::GuideOutputHost {
 public:
  bool GetEnabledOutputs(bool* plusX, bool* plusY, bool* minusX, bool* minusY) override {
    *plusX = enables[0];
    *plusY = enables[1];
    *minusX = enables[2];
    *minusY = enables[3];
    return hasPage;
  }
  bool HasGuideCamera() override { return hasCamera; }
  int PulseGuideCamera(int x, int y) override {
    cameraPulses.emplace_back(x, y);
    return cameraResult;
  }
  bool IsGuideCameraPulseDone() override { return cameraDone; }

  bool hasPage = true;
  bool enables[4] = {true, true, true, true};  // +X, +Y, -X, -Y
  bool hasCamera = true;
  int cameraResult = 0;
  bool cameraDone = true;
  std::vector<std::pair<int, int>> cameraPulses;
};

inline std::string Hex(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "%02X", v);
  return text;
}

}  // namespace guidetest
