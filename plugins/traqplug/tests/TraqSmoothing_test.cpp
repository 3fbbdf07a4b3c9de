// With traqwin's window present and its smoothing on, the plug-in's image is
// the 2 × 2 box sum of the unsmoothed values, the one neighbour past the end
// taken as the last value; the last row keeps its values.

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <memory>
#include <thread>

#include "PlugInHelpers.h"
#include "SimulatedTraqCamera.h"
#include "TRAQIF.h"
#include "platform/Clock.h"
#include "platform/Profile.h"
#include "platform/SimulatedUsb.h"
#include "platform/TestRegistry.h"
#include "zylar/CameraPlugIn.h"

namespace zp = zylar::platform;
using namespace std::chrono_literals;

ZYLAR_CCD_EXPORT CZylarCCDPlugIn* NewPlugIn();
ZYLAR_CCD_EXPORT void DeletePlugIn(CZylarCCDPlugIn* plugIn);

TEST(TraqSmoothing, BoxSumWithTheLastValuePastTheEnd) {
  static int argc = 1;
  static char name[] = "TraqSmoothing_test";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  zp::ScopedTestRegistry registry;
  zp::AppProfile(kPlugInMakerKey, "traqwin").WriteProfileInt("Settings", "Smoothing", 1);
  zp::TestClock clock;
  zp::ScopedTestTime time{clock};
  zp::SimulatedUsbBus bus{&clock};
  zp::ScopedUsbBus installed{bus};
  bus.Plug(std::make_shared<SimulatedTraqCamera>());
  std::unique_ptr<CZylarCCDPlugIn, void (*)(CZylarCCDPlugIn*)> p{NewPlugIn(), DeletePlugIn};
  ASSERT_EQ(p->Open(nullptr, nullptr), 0);
  const int w = 8, h = 5;
  ASSERT_EQ(p->StartExposure(100, 3, 2, w, h, 1, 1, 1, 0, 0), 0);
  for (int i = 0; i < 20000 && _TRAQ_isExposing(); ++i) std::this_thread::sleep_for(1ms);
  const std::uint8_t* frame = _TRAQ_getbufptr();
  std::vector<int> plain;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) plain.push_back(frame[(2 + r) * 1280 + 3 + c]);
  }
  const std::uint16_t* image = p->GetImageBuffer();
  const auto at = [&](int i) { return plain[std::min<int>(i, w * h - 1)]; };
  for (int i = 0; i < w * h; ++i) {
    const int expected = i < w * (h - 1) ? at(i) + at(i + 1) + at(i + w) + at(i + w + 1) : plain[i];
    ASSERT_EQ(image[i], expected) << i;
  }
  // A uniform frame of 10 gives 40 up to the last smoothed value too.
  std::fill_n(_TRAQ_getbufptr(), 1280 * 1024, 10);
  image = p->GetImageBuffer();
  EXPECT_EQ(image[w * (h - 1) - 1], 40);
  EXPECT_EQ(image[w * h - 1], 10);
  p->Close();
}
