/*
 * Exercises the built plug-in module through its exports, against a simulated camera on a
 * simulated USB bus. A Rig puts the registry, clock and bus in place before it loads the module,
 * and each test then opens an object, exposes, waits for the worker and looks at the image or at
 * what the camera received. The worker is a real thread, so the helpers poll in real time while
 * the plug-in measures its own time on the test clock. Tests that need an exposure still in
 * progress let the bus run on the steady clock instead.
 */
#include "KavroPlugIn.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "SimulatedQuillCamera.h"
#include "platform/Clock.h"
#include "platform/ModuleLoader.h"
#include "platform/SimulatedUsb.h"
#include "platform/TestRegistry.h"

namespace zp = zylar::platform;
using namespace std::chrono_literals;

namespace {

using NewFn = CZylarCCDPlugIn* (*)();
using DeleteFn = void (*)(CZylarCCDPlugIn*);

// The built plug-in, loaded as the camera library loads it, with the camera
// on a simulated bus. realTimeBus: the bus waits on the steady clock (for
// aborts in the middle of an exposure) while the plug-in's own time stays
// the test clock.
struct Rig {
  // The members are built in the order they are declared, so the clock exists before the bus that
  // uses it, and the test clock and bus are installed before the module is loaded here.
  explicit Rig(bool realTimeBus = false, bool usb20 = true)
      : bus(realTimeBus ? nullptr : &clock), device(std::make_shared<SimulatedQuillCamera>(usb20)) {
    bus.Plug(device);
    module = zp::Module::Load(ZYLAR_BIN_DIR, "CCDPlugKavro.dll");
    EXPECT_TRUE(module.loaded()) << module.error();
    make = module.Function<NewFn>("NewPlugIn");
    destroy = module.Function<DeleteFn>("DeletePlugIn");
  }
  // The deleter points into the loaded module, so the object has to be destroyed before the Rig.
  // The tests get this by declaring the Rig first.
  std::unique_ptr<CZylarCCDPlugIn, DeleteFn> New() { return {make(), destroy}; }

  zp::ScopedTestRegistry registry;
  zp::TestClock clock;
  zp::ScopedTestTime time{clock};
  zp::SimulatedUsbBus bus;
  zp::ScopedUsbBus installed{bus};
  std::shared_ptr<SimulatedQuillCamera> device;
  zp::Module module;
  NewFn make = nullptr;
  DeleteFn destroy = nullptr;
};

// Sleeps in real time, because the worker's progress does not depend on the test clock being moved
// from here. The bound of 20000 rounds makes a stuck worker fail the test instead of hanging it.
void WaitIdle(CZylarCCDPlugIn& p) {
  std::int32_t state = CAMSTATE_EXPOSING;
  for (int i = 0; i < 20000 && state == CAMSTATE_EXPOSING; ++i) {
    p.GetStatus(&state, nullptr);
    if (state == CAMSTATE_EXPOSING) std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(state, CAMSTATE_IDLE);
}

// Returns once the worker is past its register block and settle wait. From then on its 500 ms no
// longer add to the test clock, and a test can set the time exactly.
void WaitForFrameRequest(const SimulatedQuillCamera& d, std::size_t count) {
  for (int i = 0; i < 20000 && d.FrameRequests().size() < count; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GE(d.FrameRequests().size(), count);
}

std::int32_t Expose(CZylarCCDPlugIn& p, int ms, int x, int y, int w, int h, int binX, int binY, std::int16_t fast = 0) {
  return p.StartExposure(ms, x, y, w, h, binX, binY, 1, fast, 0);
}

}  // namespace

// The cases cover a halved value, one from 10000 ms up, one too short for the long exposure flag,
// and a binned one that is not halved.
TEST(KavroPlugIn, RegisterValueAndFlagsFollowTheExposure) {
  struct Case {
    int ms, binY;
    int value;
    std::uint8_t half, flags5;
  } cases[] = {{5000, 1, 2500, 1, 0x40}, {12000, 1, 12000, 0, 0x40}, {1000, 1, 500, 1, 0x00}, {5000, 2, 5000, 0, 0x40}};
  Rig rig;
  auto p = rig.New();
  ASSERT_EQ(p->Open(nullptr, nullptr), 0);
  for (const Case& c : cases) {
    rig.clock.ClearWaits();
    ASSERT_EQ(Expose(*p, c.ms, 0, 0, 752 / c.binY, 582 / c.binY, c.binY, c.binY), 0);
    WaitIdle(*p);
    const std::vector<std::uint8_t>& r = rig.device->Registers().back();
    // The value travels as three bytes, highest first: 12000 is 0x002EE0, sent as 0x00, 0x2E,
    // 0xE0.
    EXPECT_EQ((r[1] << 16) | (r[2] << 8) | r[3], c.value) << c.ms;
    EXPECT_EQ(r[6], c.half) << c.ms;
    EXPECT_EQ(r[5], c.flags5) << c.ms;
    EXPECT_EQ(r[4], c.binY == 2 ? 0x40 : 0x00) << c.ms;
    EXPECT_EQ(r[0], 50);   // gain
    EXPECT_EQ(r[7], 100);  // offset
    // Each case differs from the one before, so each sends its registers and settles exactly once.
    EXPECT_EQ(rig.clock.WaitsMs(), std::vector<std::int64_t>{500}) << c.ms;
  }
}

TEST(KavroPlugIn, SameSettingsSendNothingAndDoNotWait) {
  Rig rig;
  auto p = rig.New();
  ASSERT_EQ(p->Open(nullptr, nullptr), 0);
  ASSERT_EQ(Expose(*p, 3000, 0, 0, 752, 582, 1, 1), 0);
  WaitIdle(*p);
  rig.clock.ClearWaits();
  // Only the subframe changes here, and that is not part of the register record: the frame is
  // requested again, but no registers are sent.
  ASSERT_EQ(Expose(*p, 3000, 10, 10, 100, 100, 1, 1), 0);
  WaitIdle(*p);
  EXPECT_EQ(rig.device->Registers().size(), 1u);
  EXPECT_EQ(rig.device->FrameRequests().size(), 2u);
  EXPECT_TRUE(rig.clock.WaitsMs().empty());
  // Fast readout counts on USB 2.0 only.
  ASSERT_EQ(Expose(*p, 3000, 0, 0, 752, 582, 1, 1, 1), 0);
  WaitIdle(*p);
  EXPECT_EQ(rig.device->Registers().back()[4], 0x80);
}

TEST(KavroPlugIn, FullFrameAndBinnedFrameGiveTheCamerasImage) {
  for (bool usb20 : {true, false}) {
    Rig rig(false, usb20);
    auto p = rig.New();
    ASSERT_EQ(p->Open(nullptr, nullptr), 0);
    // The two results differ in one bit, the fast focus capability, which the plug-in adds on USB
    // 2.0 only.
    EXPECT_EQ(p->GetCapabilities(), usb20 ? 0x20010C : 0x10C);
    const std::vector<std::uint16_t> image = SimulatedQuillCamera::TestImage();
    ASSERT_EQ(Expose(*p, 100, 0, 0, 752, 582, 1, 1), 0);
    WaitIdle(*p);
    std::int16_t done = 0;
    std::int32_t percent = 0;
    ASSERT_EQ(p->ReadOut(&done, &percent), 0);
    EXPECT_EQ(done, 1);
    EXPECT_EQ(percent, 100);
    EXPECT_EQ(rig.device->FrameRequests().back(), usb20 ? 0xB3 : 0xB4);
    const std::uint16_t* out = p->GetImageBuffer();
    // A step of 3 visits even and odd rows in turn, so samples from both interlaced fields are
    // compared.
    for (int y = 0; y < 582; y += 3) {
      for (int x = 0; x < 752; x += 5) ASSERT_EQ(out[y * 752 + x], image[y * 752 + x]) << x << "," << y;
    }
    ASSERT_EQ(Expose(*p, 100, 0, 0, 376, 291, 2, 2), 0);
    WaitIdle(*p);
    ASSERT_EQ(p->ReadOut(&done, &percent), 0);
    for (int r = 0; r < 291; r += 7) {
      for (int c = 0; c < 376; c += 3) {
        // Vertical binning takes the first field alone, which holds the odd rows of the image.
        // Output row r is therefore compared with image row 2r + 1, averaged across pairs of
        // columns and not over two rows.
        const unsigned mean = (image[(2 * r + 1) * 752 + 2 * c] + image[(2 * r + 1) * 752 + 2 * c + 1]) / 2u;
        ASSERT_EQ(out[r * 376 + c], mean) << c << "," << r;
      }
    }
  }
}

TEST(KavroPlugIn, BadBinningSubframeOrMissedDataFailAfterDone) {
  Rig rig;
  auto p = rig.New();
  ASSERT_EQ(p->Open(nullptr, nullptr), 0);
  // The first two have a binning of 3. The others ask for more than the binned frame holds: 752
  // columns of 376, columns up to 300 + 100 = 400 of 376, and rows up to 250 + 50 = 300 of 291.
  struct Case {
    int x, y, w, h, binX, binY;
  } cases[] = {{0, 0, 752, 582, 3, 1}, {0, 0, 752, 582, 1, 3}, {0, 0, 752, 582, 2, 1}, {300, 0, 100, 100, 2, 2},
               {0, 250, 10, 50, 1, 2}};
  for (const Case& c : cases) {
    ASSERT_EQ(Expose(*p, 100, c.x, c.y, c.w, c.h, c.binX, c.binY), 0);
    WaitIdle(*p);
    std::int16_t done = 0;
    std::int32_t percent = 0;
    EXPECT_EQ(p->ReadOut(&done, &percent), -1) << c.x << " " << c.binX << c.binY;
    EXPECT_EQ(done, 1);
    EXPECT_EQ(percent, 100);
  }
  // A transfer that times out partway leaves a frame that is not whole. The exposure after it must
  // succeed, which shows that the failure does not stick to the object.
  rig.device->SetFrameFault(30000, zp::kUsbErrorTimeout);
  ASSERT_EQ(Expose(*p, 100, 0, 0, 752, 582, 1, 1), 0);
  WaitIdle(*p);
  std::int16_t done = 0;
  EXPECT_EQ(p->ReadOut(&done, nullptr), -1);
  ASSERT_EQ(Expose(*p, 100, 0, 0, 752, 582, 1, 1), 0);
  WaitIdle(*p);
  EXPECT_EQ(p->ReadOut(&done, nullptr), 0);
}

// Aborts land 1000 and 9000 ms into a 10 s exposure, and at the start of a
// 1500 ms one: only the first has more than two seconds left.
TEST(KavroPlugIn, AbortEndsAnExposureOnlyWithMoreThanTwoSecondsLeft) {
  struct Case {
    int ms;
    std::int64_t at;
    bool aborts;
  } cases[] = {{10000, 1000, true}, {10000, 9000, false}, {1500, 0, false}};
  for (const Case& c : cases) {
    // The bus keeps real time, so the exposure is still under way when the test clock jumps ahead.
    Rig rig(true);
    auto p = rig.New();
    ASSERT_EQ(p->Open(nullptr, nullptr), 0);
    const auto start = rig.clock.Now();
    ASSERT_EQ(Expose(*p, c.ms, 0, 0, 752, 582, 1, 1), 0);
    WaitForFrameRequest(*rig.device, 1);
    // Advances by the rest only, since the settle wait has already moved the clock. The abort
    // thresholds are 8000, 8000 and -500 ms, so 1000 passes while 9000 and 0 do not.
    rig.clock.Advance(start + std::chrono::milliseconds(c.at) - rig.clock.Now());
    p->AbortExposure();
    std::int32_t state = 0;
    p->GetStatus(&state, nullptr);
    EXPECT_EQ(rig.device->AbortBytes(), c.aborts ? 1 : 0) << c.at;
    EXPECT_EQ(state, c.aborts ? CAMSTATE_IDLE : CAMSTATE_EXPOSING) << c.at;
    rig.bus.Unplug(*rig.device);  // ends the exposure that runs on
    WaitIdle(*p);
  }
}

TEST(KavroPlugIn, StartWaitsForThePreviousExposureThenGivesUp) {
  Rig rig(true);
  auto p = rig.New();
  ASSERT_EQ(p->Open(nullptr, nullptr), 0);
  ASSERT_EQ(Expose(*p, 10000, 0, 0, 752, 582, 1, 1), 0);
  WaitForFrameRequest(*rig.device, 1);
  const auto before = rig.clock.Now();
  // The wait is 1.1 × the new duration, 220 ms for 200, and not a share of the 10 s still running.
  // It goes in steps of 10 ms on the test clock, which the upper bound of 240 leaves room for.
  EXPECT_EQ(Expose(*p, 200, 0, 0, 752, 582, 1, 1), -6);
  const auto waited = rig.clock.Now() - before;
  EXPECT_GE(waited, 220ms);
  EXPECT_LT(waited, 240ms);
  // Ends the long exposure now; otherwise the wait below would last for the rest of its 10 s.
  rig.bus.Unplug(*rig.device);
  WaitIdle(*p);
}

TEST(KavroPlugIn, OnlyOneObjectHasTheCameraAndARefusedOneLeavesItsFlag) {
  Rig rig;
  auto first = rig.New();
  ASSERT_EQ(first->Open(nullptr, nullptr), 0);
  {
    auto second = rig.New();
    EXPECT_EQ(second->Open(nullptr, nullptr), -1);
  }  // the host closes and deletes the refused object
  auto third = rig.New();
  // Still refused after the second object is gone, so closing a refused object did not free the
  // first one's claim.
  EXPECT_EQ(third->Open(nullptr, nullptr), -1);
  first->Close();
  EXPECT_EQ(third->Open(nullptr, nullptr), 0);
}

// The library binds but the camera cannot be opened. After Close has unbound the library,
// StartExposure and ReadOut both refuse, and ReadOut leaves done at 0 because it returns before
// reporting anything.
TEST(KavroPlugIn, WithoutTheCameraOpenFailsAndStartDoesNothing) {
  Rig rig;
  rig.bus.Unplug(*rig.device);
  auto p = rig.New();
  EXPECT_EQ(p->Open(nullptr, nullptr), -1);
  p->Close();
  EXPECT_EQ(Expose(*p, 100, 0, 0, 752, 582, 1, 1), -1);
  std::int16_t done = 0;
  EXPECT_EQ(p->ReadOut(&done, nullptr), -1);
  EXPECT_EQ(done, 0);
  auto again = rig.New();  // the failed open gave the camera back
  rig.bus.Plug(std::make_shared<SimulatedQuillCamera>());
  EXPECT_EQ(again->Open(nullptr, nullptr), 0);
}

// None of this needs Open: the descriptor, the record and the unbinned pixel size are there from
// construction.
TEST(KavroPlugIn, DescriptorAndCameraInfo) {
  Rig rig;
  auto p = rig.New();
  CameraDescriptor d{};
  std::int16_t info = 0;
  p->GetDescriptor(&d, &info, nullptr, nullptr);
  EXPECT_STREQ(d.name, "Kavro ZEMTA-1");
  EXPECT_EQ(std::string(d.versionText).rfind("Kavro Vistrel QVR-1 Driver Version", 0), 0u) << d.versionText;
  EXPECT_EQ(info, 1);
  const CameraInfo* record = nullptr;
  // Starts at 5 so that the 0 checked below must have been written by the call.
  std::int32_t width = 5;
  p->GetCameraInfo(&width, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &record);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(width, 0);
  EXPECT_EQ(record->width, 752);
  EXPECT_EQ(record->height, 582);
  EXPECT_EQ(record->reserved20, 1);
  EXPECT_EQ(record->exposureInMilliseconds, 1);
  double w = 0, h = 0;
  EXPECT_EQ(p->GetPixelSize(&w, &h, 1), 1);
  EXPECT_DOUBLE_EQ(w, 6.5);
  EXPECT_DOUBLE_EQ(h, 6.25);
}
