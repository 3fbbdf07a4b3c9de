/*
 * Runs the TRAQIF camera calls against a simulated camera on a simulated USB bus. A typical test
 * opens the camera, sets exposure time and noise reduction, programs a window, exposes, and
 * compares the result with what the device recorded or with the samples it generates. The calls
 * take no handle, so the open camera, the settings, the buffer mode and the frame buffer are
 * shared, and what one call sets holds for the next. Settings must come before programming, and
 * programming before the exposure.
 */
#include "TRAQIF.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "SimulatedTraqCamera.h"
#include "platform/Clock.h"
#include "platform/SimulatedUsb.h"

namespace zp = zylar::platform;
using namespace std::chrono_literals;

namespace {

// Member order matters: the clock must exist before the scoped time and the bus that refer to it,
// and the bus before the scope that installs it. The destructor body closes the camera while all
// of them still stand; they then go in reverse order.
struct Rig {
  Rig() {
    bus.Plug(device);
    EXPECT_EQ(_TRAQ_openUSB(), 1);
  }
  ~Rig() { _TRAQ_closeUSB(); }
  zp::TestClock clock;
  zp::ScopedTestTime time{clock};
  zp::SimulatedUsbBus bus{&clock};
  zp::ScopedUsbBus installed{bus};
  std::shared_ptr<SimulatedTraqCamera> device = std::make_shared<SimulatedTraqCamera>();
};

// Sleeps in real time so that the exposure's worker thread can run, and gives up after 20000
// polls, at least 20 s. A failed ASSERT leaves only this helper; the calling test goes on.
void WaitNotExposing() {
  for (int i = 0; i < 20000 && _TRAQ_isExposing(); ++i) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(_TRAQ_isExposing(), 0);
}

// The image of a window as the camera's rows carry it: without noise
// reduction each row as it comes; with it, past the prefix and less the black
// level of the first 14 bytes (means of the 2nd to 5th smallest of each
// phase), 255 kept.
std::vector<std::uint8_t> Expected(int x, int width, int height, bool noiseReduction) {
  std::vector<std::uint8_t> out;
  for (int r = 0; r < height; ++r) {
    int black[2] = {0, 0};
    for (int phase = 0; phase < 2; ++phase) {
      std::vector<int> v;
      for (int i = 0; i < 7; ++i) v.push_back(SimulatedTraqCamera::Byte(r, 2 * i + phase));
      std::sort(v.begin(), v.end());
      // Sorted values 3, 4, 5, 6, 7, 9, 50 give (4 + 5 + 6 + 7) / 4 = 5 in whole numbers, so the
      // outlying 50 has no influence.
      black[phase] = (v[1] + v[2] + v[3] + v[4]) / 4;
    }
    for (int c = 0; c < width; ++c) {
      if (!noiseReduction) {
        out.push_back(SimulatedTraqCamera::Byte(r, c));
      } else {
        // With noise reduction the camera's row starts at column 0, so window column c lies at x +
        // 20 + c; without it the camera starts at the window and c alone is the index. At a black
        // level of 5, sample 12 becomes 7, 3 stops at 0 and 255 stays 255.
        const int s = SimulatedTraqCamera::Byte(r, x + 20 + c);
        out.push_back(static_cast<std::uint8_t>(s == 255 ? 255 : std::max(0, s - black[c % 2])));
      }
    }
  }
  return out;
}

}  // namespace

TEST(TRAQIF, ProgrammingFollowsTheWindowExposureAndNoiseReduction) {
  Rig rig;
  // columns and rows hold the size less one, and the frame is (columns + 245) * (rows + 27) bytes:
  // 1524 * 1050 = 1600200 for the full window. At 10 ms the integration is 240000 / 1524 = 157,
  // forced odd; the long exposures give rows + 26, such as 99 + 26 = 125. Windows 100 and 50 wide
  // both read 316 columns.
  struct Case {
    int ms, noise, x, y, w, h;
    int result, columnStart, columns, rows, integration;
    std::uint32_t frame;
  } cases[] = {
      {-1, 0, 0, 0, 1280, 1024, -1, 20, 1279, 1023, 1049, 1600200},  // what open programmed
      {10, 0, 0, 0, 1280, 1024, 0, 20, 1279, 1023, 157, 1600200},
      {10, 1, 0, 0, 1280, 1024, 0, 0, 1299, 1023, (10 * 24000 / 1544) | 1, 1544u * 1050},
      {99999, 0, 0, 0, 100, 100, 0, 20, 315, 99, 125, 560u * 126},
      {99999, 0, 7, 3, 50, 40, 0, 27, 315, 39, 65, 560u * 66},
  };
  for (const Case& c : cases) {
    // The negative time skips programming, so the first case inspects the set-up left by the open
    // in the Rig.
    if (c.ms >= 0) {
      _TRAQ_SetExposureTime(c.ms);
      _TRAQ_SetNoiseReduction(c.noise);
      ASSERT_EQ(_TRAQ_ProgramCameraMONO(c.x, c.y, c.w, c.h, 8, 8, 8, 8), c.result);
    }
    const SimulatedTraqCamera::SetUp& s = rig.device->SetUps().back();
    EXPECT_EQ(s.columnStart, c.columnStart) << c.ms << " " << c.w;
    EXPECT_EQ(s.columns, c.columns) << c.ms << " " << c.w;
    EXPECT_EQ(s.rows, c.rows);
    EXPECT_EQ(s.rowStart, c.y + 12);
    EXPECT_EQ(s.integration, c.integration) << c.ms << " " << c.w;
    EXPECT_EQ(s.frameBytes, c.frame);
    EXPECT_EQ(rig.device->RowPitchValue(), (c.columns + 245) * 8 + 245);
  }
  // The count shows that neither an unchanged window nor a refused one reaches the camera. Refused
  // are 1200 + 100 = 1300, past the 1280 columns, and 1000 + 100 = 1100, past the 1024 rows.
  const int before = rig.device->Programmings();
  EXPECT_EQ(_TRAQ_ProgramCameraMONO(7, 3, 50, 40, 8, 8, 8, 8), 99);  // unchanged: nothing sent
  EXPECT_EQ(_TRAQ_ProgramCameraMONO(1200, 0, 100, 100, 8, 8, 8, 8), 2);
  EXPECT_EQ(_TRAQ_ProgramCameraMONO(0, 1000, 100, 100, 8, 8, 8, 8), 2);
  EXPECT_EQ(rig.device->Programmings(), before);
  const SimulatedTraqCamera::SetUp& s = rig.device->SetUps().back();
  EXPECT_EQ(_TRAQ_ProgramCameraRGB(0, 0, 640, 480, 1, 2, 3), 0);
  // The call takes red 1, green 2 and blue 3; the green value goes to both green gains.
  EXPECT_EQ((std::vector<int>{rig.device->SetUps().back().gainG1, rig.device->SetUps().back().gainB,
                              rig.device->SetUps().back().gainR, rig.device->SetUps().back().gainG2}),
            (std::vector<int>{2, 3, 1, 2}));
  (void)s;
}

TEST(TRAQIF, ExposureDeliversTheWindowWithAndWithoutNoiseReduction) {
  Rig rig;
  for (int noise : {0, 1}) {
    _TRAQ_SetNoiseReduction(noise);
    _TRAQ_SetExposureTime(1500);
    ASSERT_EQ(_TRAQ_ProgramCameraMONO(10, 20, 64, 48, 8, 8, 8, 8), 0);
    // The fill value makes samples that were never written stand out in the comparison.
    std::vector<std::uint8_t> image(64 * 48, 0x77);
    _TRAQ_Exposure(1500, image.data());
    EXPECT_EQ(_TRAQ_isExposing(), 0);
    EXPECT_EQ(rig.device->Starts().back(), 1500);
    EXPECT_EQ(image, Expected(10, 64, 48, noise != 0)) << noise;
    EXPECT_EQ(rig.device->Resets(), 0);
  }
}

TEST(TRAQIF, ShortModeStartsWithItsOwnRequest) {
  Rig rig;
  _TRAQ_SetExposureTime(10);
  ASSERT_EQ(_TRAQ_ProgramCameraMONO(0, 0, 1280, 1024, 8, 8, 8, 8), 0);
  _TRAQ_Exposure(10, nullptr);
  // A start recorded as -1 is the short-mode request, as opposed to a timed start, which records
  // its milliseconds. With a null destination the image is read from the library's own buffer.
  EXPECT_EQ(rig.device->Starts().back(), -1);
  const std::vector<std::uint8_t> expected = Expected(0, 1280, 1024, false);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), _TRAQ_getbufptr()));
}

// A short frame (and a start without its acknowledgement) reset the camera
// and are retried once; the byte count is what arrived, so a short frame
// cannot pass as whole.
TEST(TRAQIF, ShortFrameOrRefusedStartResetsAndRetries) {
  for (int fault : {0, 1}) {
    // A new rig for each fault starts the reset and start counts from zero.
    Rig rig;
    _TRAQ_SetExposureTime(200);
    ASSERT_EQ(_TRAQ_ProgramCameraMONO(0, 0, 320, 240, 8, 8, 8, 8), 0);
    if (fault == 0) {
      rig.device->SetShortFrames(1, 70000);
    } else {
      rig.device->SetRefuseStarts(1);
    }
    std::vector<std::uint8_t> image(320 * 240);
    _TRAQ_ThreadedExposure(200, image.data());
    WaitNotExposing();
    EXPECT_EQ(rig.device->Resets(), 1) << fault;
    EXPECT_EQ(rig.device->Starts().size(), 2u) << fault;
    EXPECT_EQ(image, Expected(0, 320, 240, false)) << fault;
    // The camera is still open after its reset; a closed one reports 0.
    EXPECT_EQ(_TRAQ_getVIDPID(), 0x18560012);
  }
}

TEST(TRAQIF, SecondThreadedStartIsIgnored) {
  Rig rig;
  rig.device->SetShortFrames(2, 0);  // the first exposure takes its retry's time-out too
  // The first exposure is held at its start until the second call has been
  // made, so the second call meets a running exposure however the threads
  // are scheduled.
  std::promise<void> secondCalled;
  // A shared future can be copied into the hook and waited on at more than one start. The 10 s
  // limit keeps a failing test from hanging.
  std::shared_future<void> released = secondCalled.get_future().share();
  rig.device->SetStartHook([released] { released.wait_for(10s); });
  _TRAQ_ThreadedExposure(3000, nullptr);
  _TRAQ_ThreadedExposure(3000, nullptr);
  secondCalled.set_value();
  WaitNotExposing();
  EXPECT_EQ(rig.device->Starts().size(), 2u);  // one exposure and its one retry
}

TEST(TRAQIF, BufferModesAndBoundedCounts) {
  Rig rig;
  _TRAQ_SetExposureTime(100);
  ASSERT_EQ(_TRAQ_ProgramCameraMONO(0, 0, 16, 8, 8, 8, 8, 8), 0);
  _TRAQ_Exposure(100, nullptr);
  const std::uint8_t* frame = _TRAQ_getbufptr();
  _TRAQ_SETBUFFERMODE(7);  // above 4: mode 5
  std::vector<std::uint8_t> out(8);
  _TRAQ_GETBUFFER(out.data(), 4);
  // In mode 5 each sample becomes a signed 16-bit value, high byte first: 100 gives 25600 - 32768
  // = -7168, stored as E4 00. Four samples therefore fill the eight bytes.
  for (int i = 0; i < 4; ++i) {
    const auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>((frame[i] << 8) - 32768));
    EXPECT_EQ(out[2 * i], v >> 8);
    EXPECT_EQ(out[2 * i + 1], v & 0xFF);
  }
  _TRAQ_SETBUFFERMODE(-1);  // taken as unsigned: mode 5
  _TRAQ_GETBUFFER(out.data(), 1);
  EXPECT_EQ(out[0], static_cast<std::uint8_t>(((frame[0] << 8) - 32768) >> 8));
  _TRAQ_SETBUFFERMODE(1);
  // The 16 extra bytes are a guard: the request is four times the buffer size, and the copy has to
  // end at kTraqBufferBytes.
  std::vector<std::uint8_t> big(kTraqBufferBytes + 16, 0x5A);
  _TRAQ_GETBUFFER(big.data(), kTraqBufferBytes * 4);
  EXPECT_EQ(big[kTraqBufferBytes - 1], _TRAQ_getbufptr()[kTraqBufferBytes - 1]);
  EXPECT_EQ(big[kTraqBufferBytes], 0x5A);
  _TRAQ_SETBUFFERMODE(0);
  std::vector<std::uint16_t> wide(4);
  _TRAQ_GETBUFFER(wide.data(), 8);
  EXPECT_EQ(wide[3], frame[3] << 8);
}

TEST(TRAQIF, DebayerOfAUniformFrameAndItsWideForm) {
  const int w = 6, h = 4;
  const std::vector<std::uint8_t> flat(w * h, 100);
  // The output has room for h - 1 rows plus one guard pixel: 6 * 3 * 3 + 3 = 57 bytes, with the
  // guard at index 54.
  std::vector<std::uint8_t> out(w * 3 * (h - 1) + 3, 0xEE);
  _TRAQ_debayerImage(flat.data(), out.data(), w, h);
  for (int i = 0; i < w * (h - 1); ++i) {
    EXPECT_EQ(out[3 * i], 100);
    EXPECT_EQ(out[3 * i + 1], 100);
    // The third channel comes out an eighth higher: 100 * 9 / 8 = 112 in whole numbers. In the
    // wide form 0x40 becomes 0x48 the same way, and full white stays at 255.
    EXPECT_EQ(out[3 * i + 2], 112);
  }
  EXPECT_EQ(out[w * 3 * (h - 1)], 0xEE);  // nothing past height - 1 rows
  const std::vector<std::uint16_t> bright(w * h, 0xFFFF);
  _TRAQ_debayerImageW(bright.data(), out.data(), w, h);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[2], 255);
  const std::vector<std::uint16_t> mid(w * h, 0x4000);
  _TRAQ_debayerImageW(mid.data(), out.data(), w, h);
  EXPECT_EQ(out[0], 0x40);
  EXPECT_EQ(out[1], 0x40);
  EXPECT_EQ(out[2], 0x48);
}

TEST(TRAQIF, GuidePulsesAndStopsGoThroughTheRelays) {
  {
    // The inner block closes the camera at its end, so the calls after it show what each returns
    // with no camera open.
    Rig rig;
    EXPECT_EQ(_TRAQ_GuideCommandXY(0x5, 30, -1), 0);
    EXPECT_EQ(_TRAQ_GuideCommand(0x2, 7), 0);
    ASSERT_EQ(rig.device->Pulses().size(), 2u);
    EXPECT_EQ(rig.device->Pulses()[0].directions, 5);
    // Durations are passed in units of 10 ms, so 30 becomes 300 ms, while -1 goes through
    // unscaled.
    EXPECT_EQ(rig.device->Pulses()[0].xMs, 300);
    EXPECT_EQ(rig.device->Pulses()[0].yMs, -1);
    EXPECT_EQ(rig.device->Pulses()[1].yMs, 70);
    EXPECT_EQ(_TRAQ_CancelGuide(1, 1), 0);
    EXPECT_EQ(_TRAQ_CancelGuide(1, 0), 0);
    EXPECT_EQ(_TRAQ_CancelGuide(0, 1), 0);
    EXPECT_EQ(_TRAQ_CancelGuide(0, 0), 0);
    // Four cancels give three stops: with neither axis chosen the call succeeds and sends nothing.
    EXPECT_EQ(rig.device->Stops(), (std::vector<int>{0x18, 0x11, 0x12}));
    EXPECT_EQ(_TRAQ_DEBUG(0x12345), 0x2345);
  }
  EXPECT_EQ(_TRAQ_GuideCommandXY(1, 1, 1), 1);
  EXPECT_EQ(_TRAQ_CancelGuide(1, 1), 1);
  EXPECT_EQ(_TRAQ_DEBUG(5), -1);
  EXPECT_EQ(_TRAQ_ProgramCamera(0, 0, 10, 10, 8), 1);
  EXPECT_EQ(_TRAQ_getVIDPID(), 0);
}

// Builds the bus by hand, because Rig expects the open to succeed. The last check finds a plugged
// camera without opening it.
TEST(TRAQIF, WithoutTheCameraOpenFailsAndAnExposureEndsAtOnce) {
  zp::TestClock clock;
  zp::ScopedTestTime time{clock};
  zp::SimulatedUsbBus bus{&clock};
  zp::ScopedUsbBus installed{bus};
  EXPECT_EQ(_TRAQ_checkdevice(), 0);
  EXPECT_EQ(_TRAQ_openUSB(), 0);
  _TRAQ_Exposure(100, nullptr);
  EXPECT_EQ(_TRAQ_isExposing(), 0);
  bus.Plug(std::make_shared<SimulatedTraqCamera>());
  EXPECT_EQ(_TRAQ_checkdevice(), 1);
}
