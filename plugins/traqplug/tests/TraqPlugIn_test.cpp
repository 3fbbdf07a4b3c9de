/*
 * Drives the camera plug-in through its exported create and delete functions, with the simulated
 * camera plugged into a simulated bus. The tests make the host's calls and check two sides: what
 * the plug-in returns, and which programmings, starts and pulses the device recorded. Pulse ends
 * and waits follow the test clock, while an exposure is awaited by polling in real time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "SimulatedTraqCamera.h"
#include "TRAQIF.h"
#include "platform/Clock.h"
#include "platform/SimulatedUsb.h"
#include "zylar/CameraPlugIn.h"

namespace zp = zylar::platform;
using namespace std::chrono_literals;

// Declared here by hand, so the signatures must match the exported definitions.
ZYLAR_CCD_EXPORT CZylarCCDPlugIn* NewPlugIn();
ZYLAR_CCD_EXPORT void DeletePlugIn(CZylarCCDPlugIn* plugIn);

namespace {

// plugIn is declared last and so destroyed first, while the bus, the clock and the device still
// exist. The destructor body calls Close before that.
struct Rig {
  Rig() {
    bus.Plug(device);
    EXPECT_EQ(plugIn->Open(nullptr, nullptr), 0);
  }
  ~Rig() { plugIn->Close(); }
  zp::TestClock clock;
  zp::ScopedTestTime time{clock};
  zp::SimulatedUsbBus bus{&clock};
  zp::ScopedUsbBus installed{bus};
  std::shared_ptr<SimulatedTraqCamera> device = std::make_shared<SimulatedTraqCamera>();
  std::unique_ptr<CZylarCCDPlugIn, void (*)(CZylarCCDPlugIn*)> plugIn{NewPlugIn(), DeletePlugIn};
};

// Polls as a host would, for up to 20000 sleeps of 1 ms; until done is set, the percentage has to
// stay at 50.
void WaitDone(CZylarCCDPlugIn& p) {
  std::int16_t done = 0;
  std::int32_t percent = 0;
  for (int i = 0; i < 20000; ++i) {
    p.ReadOut(&done, &percent);
    if (done) break;
    EXPECT_EQ(percent, 50);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(done, 1);
  EXPECT_EQ(percent, 100);
}

}  // namespace

TEST(TraqPlugIn, PulseDrivesBothAxesForTheSumAndEndsOnTheClock) {
  Rig rig;
  struct Case {
    // Both axes get the sum of the distances in units of 10 ms: 30 and -20 give 50 units, 500 ms;
    // -5 and 7 give 12 units, 120 ms.
    int x, y, bits, ms;
  } cases[] = {{30, -20, 0x30, 500}, {-5, 7, 0xC0, 120}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    EXPECT_EQ(rig.plugIn->PulseGuide(c.x, c.y), 0);
    const SimulatedTraqCamera::Pulse& p = rig.device->Pulses().back();
    EXPECT_EQ(p.directions, c.bits) << c.x;
    EXPECT_EQ(p.xMs, c.ms);
    EXPECT_EQ(p.yMs, c.ms);
    if (c.ms > 0) {
      EXPECT_EQ(rig.plugIn->IsPulseGuideDone(), 0);
      // One millisecond before the end the pulse still counts as running; the next millisecond
      // ends it. The zero pulse is done at once.
      rig.clock.AdvanceMs(c.ms - 1);
      EXPECT_EQ(rig.plugIn->IsPulseGuideDone(), 0);
      rig.clock.AdvanceMs(1);
    }
    EXPECT_EQ(rig.plugIn->IsPulseGuideDone(), 1) << c.x;
  }
}

TEST(TraqPlugIn, ShortExposuresArePrecededByABlockingTenMillisecondOne) {
  struct Case {
    int duration;
    // 500 is the first duration without the leading exposure. Each case has its own Rig, so Starts
    // holds that case alone.
    std::vector<int> starts;
  } cases[] = {{300, {10, 3000}}, {500, {5000}}};
  for (const Case& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.plugIn->StartExposure(c.duration, 0, 0, 1280, 1024, 1, 1, 1, 0, 0), 0);
    WaitDone(*rig.plugIn);
    EXPECT_EQ(rig.device->Starts(), c.starts) << c.duration;
  }
}

TEST(TraqPlugIn, SubframeComesFromItsPlaceInTheFullFrame) {
  Rig rig;
  ASSERT_EQ(rig.plugIn->StartExposure(100, 100, 50, 64, 48, 1, 1, 1, 0, 0), 0);
  WaitDone(*rig.plugIn);
  const SimulatedTraqCamera::SetUp& s = rig.device->SetUps().back();
  EXPECT_EQ(s.columns, 1279);  // the camera reads the full frame
  const std::uint16_t* image = rig.plugIn->GetImageBuffer();
  const std::uint8_t* frame = _TRAQ_getbufptr();
  for (int r = 0; r < 48; ++r) {
    // The image is packed at the window's width of 64, while the frame keeps rows of 1280.
    for (int c = 0; c < 64; ++c) ASSERT_EQ(image[r * 64 + c], frame[(50 + r) * 1280 + 100 + c]) << c << "," << r;
  }
  std::int32_t x = 0, y = 0, w = 0, h = 0;
  rig.plugIn->GetSubframe(&x, &y, &w, &h);
  EXPECT_EQ((std::vector<int>{x, y, w, h}), (std::vector<int>{100, 50, 64, 48}));
  // A window reaching past the frame is cut at its edge.
  ASSERT_EQ(rig.plugIn->StartExposure(100, 1270, 1020, 64, 48, 1, 1, 1, 0, 0), 0);
  WaitDone(*rig.plugIn);
  image = rig.plugIn->GetImageBuffer();
  // The window's corner is sample 1306870 of the frame's 1310720; only 10 columns and 4 rows
  // remain from there.
  EXPECT_EQ(image[0], frame[1020 * 1280 + 1270]);
}

// Without traqwin's window (no QApplication here, or no traqwin.so) the
// plug-in programs gain 8, no noise reduction, and does not smooth.
TEST(TraqPlugIn, WithoutTraqwinsWindowTheDefaultsHold) {
  Rig rig;
  const SimulatedTraqCamera::SetUp& s = rig.device->SetUps().back();
  EXPECT_EQ((std::vector<int>{s.gainR, s.gainG1, s.gainB, s.gainG2}), (std::vector<int>{8, 8, 8, 8}));
  // A start at column 20 shows noise reduction off; with it on, the camera would start at column
  // 0.
  EXPECT_EQ(s.columnStart, 20);
  ASSERT_EQ(rig.plugIn->StartExposure(100, 0, 0, 4, 4, 1, 1, 1, 0, 0), 0);
  WaitDone(*rig.plugIn);
  const std::uint16_t* image = rig.plugIn->GetImageBuffer();
  // In a window 4 wide, value 5 is row 1, column 1, which is frame sample 1280 + 1. Smoothing
  // would have put a sum of four samples here.
  EXPECT_EQ(image[5], _TRAQ_getbufptr()[1281]);
}

TEST(TraqPlugIn, FactsAndClose) {
  Rig rig;
  CameraDescriptor d{};
  // b starts at 5, and several values below at 9, so that a zero has to be written to pass.
  std::int16_t a = 0, b = 5, c = 0;
  rig.plugIn->GetDescriptor(&d, &a, &b, &c);
  EXPECT_STREQ(d.name, "VT AutoGuider");
  EXPECT_STREQ(d.secondName, "none");
  EXPECT_STREQ(d.versionText, "Quorvant Vistrel Autoguider\nplugin Version 1.0");
  EXPECT_EQ((std::vector<int>{a, b, c}), (std::vector<int>{1, 0, 1}));
  std::int32_t w = 0, h = 0, bx = 0, by = 0;
  std::int16_t r20 = 9, shutter = 9, r24 = 9, r26 = 9, relays = 0;
  rig.plugIn->GetCameraInfo(&w, &h, &bx, &by, &r20, &shutter, &r24, &r26, &relays, nullptr);
  EXPECT_EQ((std::vector<int>{w, h, bx, by, r20, shutter, r24, r26, relays}),
            (std::vector<int>{1280, 1024, 1, 1, 0, 0, 0, 0, 1}));
  // Drops the waits recorded so far, leaving only those of Close.
  rig.clock.ClearWaits();
  // Rig's destructor closes once more after this, so the test also runs through a repeated Close.
  rig.plugIn->Close();
  EXPECT_EQ(rig.device->Pulses().back().directions, 0);  // the guide outputs stopped
  EXPECT_EQ(rig.clock.WaitsMs(), std::vector<std::int64_t>{1000});
  EXPECT_EQ(_TRAQ_getVIDPID(), 0);
}

// Built without Rig, which expects Open to succeed; no camera is plugged in.
TEST(TraqPlugIn, CameraThatCannotBeOpenedGivesMinusOne) {
  zp::TestClock clock;
  zp::ScopedTestTime time{clock};
  zp::SimulatedUsbBus bus{&clock};
  zp::ScopedUsbBus installed{bus};
  std::unique_ptr<CZylarCCDPlugIn, void (*)(CZylarCCDPlugIn*)> p{NewPlugIn(), DeletePlugIn};
  EXPECT_EQ(p->Open(nullptr, nullptr), -1);
}
