/*
 * Drives the exported QuillDLL calls against a simulated USB bus, with or without a camera plugged
 * in. The simulated camera records the register blocks, frame requests and abort bytes it is sent,
 * and can fail a request or break off a frame part way, so a test checks both what a call answers
 * and what reached the device. The library's frame buffer outlives a single test, which is why the
 * order of the tests matters. The bus's count of open handles shows that a call has let the device
 * go.
 */
#include "QuillDLL.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "PlugInHelpers.h"
#include "SimulatedQuillCamera.h"
#include "platform/Profile.h"
#include "platform/SimulatedUsb.h"
#include "platform/TestRegistry.h"

namespace zp = zylar::platform;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

// Lives for the whole run and is shared by each Camera built with the default clock, so a test
// compares two readings of it and does not rely on an absolute time.
zp::TestClock g_clock;

// Members are destroyed in reverse order, so installed, which refers to the bus, goes before the
// bus does; keep it declared after bus.
struct Camera {
  explicit Camera(bool usb20 = true, zp::TestClock* clock = &g_clock)
      : bus(clock), device(std::make_shared<SimulatedQuillCamera>(usb20)) {
    bus.Plug(device);
  }
  zp::ScopedTestRegistry registry;
  zp::SimulatedUsbBus bus;
  zp::ScopedUsbBus installed{bus};
  std::shared_ptr<SimulatedQuillCamera> device;
};

// The buffer starts at the size of the library's own, because getData is given no length; the
// returned count then trims it.
Bytes Frame() {
  Bytes out(kQuillFrameBufferBytes, 0);
  out.resize(static_cast<std::size_t>(getData(out.data())));
  return out;
}

std::uint8_t SendExposure(int ms) { return sendRegister(ms, 0, 50, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }

}  // namespace

// Runs first: the frame buffer is empty until a frame has been read.
TEST(QuillDLL, GetDataBeforeAnyFrameReadCopiesNothing) {
  Bytes dest(16, 0x5A);
  EXPECT_EQ(getData(dest.data()), 0);
  EXPECT_EQ(dest, Bytes(16, 0x5A));
}

TEST(QuillDLL, WithoutTheDeviceEveryCallGivesItsFailureAnswer) {
  zp::ScopedTestRegistry registry;
  zp::SimulatedUsbBus bus;
  zp::ScopedUsbBus installed{bus};
  EXPECT_FALSE(openUSB());
  EXPECT_FALSE(IsUSB20());
  EXPECT_EQ(sendRegister(1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0), 1);
  EXPECT_FALSE(readUSB2());
  sendEP1_1BYTE();
  EXPECT_EQ(bus.OpenHandles(), 0);
}

// Values wider than their field keep their low bits: the exposure 0x7F000001 goes out as the three
// bytes 00 00 01, and a flag of 0x100 counts as clear because its low byte is 0.
TEST(QuillDLL, RegisterBlockPacksItsArguments) {
  struct Case {
    std::vector<int> args;
    Bytes block;
  } cases[] = {
      {{2500, 1, 50, 100, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0}, {0x32, 0x00, 0x09, 0xC4, 0x80, 0x40, 0x01, 0x64, 0xAC, 0xAC}},
      // Arguments 8, 9, 13 and 14; 7, 10 and 11 are not used; "set" is the low byte.
      {{0x123456, 0, 63, 255, 0, 1, 9, 1, 1, 9, 9, 0, 1, 1}, {63, 0x12, 0x34, 0x56, 0x4E, 0x02, 0, 255, 0xAC, 0xAC}},
      {{0x7F000001, 0x101, 0x140, 0x2FF, 0x100, 0x200, 0, 0, 0, 0, 0, 0x300, 0, 0},
       {0x40, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0xFF, 0xAC, 0xAC}},
  };
  Camera camera;
  for (const Case& c : cases) {
    const std::vector<int>& a = c.args;
    ASSERT_EQ(sendRegister(a[0], a[1], a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13]), 0);
    EXPECT_EQ(camera.device->Registers().back(), c.block);
  }
  camera.device->SetFailingRequest(0xB5, true);
  EXPECT_EQ(SendExposure(10), 2);
  EXPECT_EQ(camera.bus.OpenHandles(), 0);  // each call releases the device
}

TEST(QuillDLL, IsUsb20FollowsByteNineOfTheAnswer) {
  for (bool usb20 : {true, false}) {
    Camera camera(usb20);
    EXPECT_TRUE(openUSB());
    EXPECT_EQ(IsUSB20(), usb20);
    // A failed query also reads as not USB 2.0, even for the camera that has just answered yes.
    camera.device->SetFailingRequest(0xC2, true);
    EXPECT_FALSE(IsUSB20());
  }
}

TEST(QuillDLL, FrameReadsGiveTheCamerasBytesAfterItsExposure) {
  struct Case {
    bool usb20;
    bool (*read)();
    int request;
    std::size_t bytes;
  } cases[] = {
      {true, readUSB2, 0xB3, 952320},
      {true, readUSB2_OverSample, 0xB2, 2441216},
      {false, readUSB11, 0xB4, 960000},
  };
  for (const Case& c : cases) {
    Camera camera(c.usb20);
    ASSERT_EQ(sendRegister(1500, 1, 50, 100, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0), 0);
    // The simulated clock moves on, so nothing really waits: 1500 sent with the half flag must
    // take at least 3000 ms of its time.
    const auto before = g_clock.Now();
    ASSERT_TRUE(c.read());
    EXPECT_GE(g_clock.Now() - before, 3000ms);  // the half flag doubles the value
    EXPECT_EQ(camera.device->LastExposureMs(), 3000);
    EXPECT_EQ(camera.device->FrameRequests(), std::vector<int>{c.request});
    Bytes start(10, 0xAC);
    start[0] = 0x55;
    EXPECT_EQ(camera.device->FrameRequestData().back(), start);
    EXPECT_EQ(Frame(), SimulatedQuillCamera::RawFrame(SimulatedQuillCamera::TestImage(), c.usb20, c.bytes));
  }
}

TEST(QuillDLL, FailedStartKeepsThePreviousFrame) {
  Camera camera;
  ASSERT_EQ(SendExposure(10), 0);
  ASSERT_TRUE(readUSB2());
  const Bytes first = Frame();
  // A different image makes sure that an unchanged Frame() is the kept buffer and not a second
  // read of the same picture.
  camera.device->SetImage(std::vector<std::uint16_t>(752 * 596, 7));
  camera.device->SetFailingRequest(0xB3, true);
  EXPECT_FALSE(readUSB2());
  EXPECT_EQ(Frame(), first);
}

TEST(QuillDLL, FrameThatMissesAChunkFailsAndTheNextOneReadsWhole) {
  const int faults[] = {zp::kUsbErrorTimeout, zp::kUsbErrorPipe};
  for (int fault : faults) {
    Camera camera;
    ASSERT_EQ(SendExposure(10), 0);
    camera.device->SetFrameFault(10240 * 3 + 100, fault);
    EXPECT_FALSE(readUSB2()) << fault;
    // Lifts any stall the fault left on the pipe, so that it cannot block the second read.
    camera.device->InPipe(0x82).SetStalled(false);
    ASSERT_TRUE(readUSB2()) << fault;
    EXPECT_EQ(Frame(), SimulatedQuillCamera::RawFrame(SimulatedQuillCamera::TestImage(), true, 952320));
  }
}

TEST(QuillDLL, DeviceThatDisappearsEndsTheReadAndIsNotOpenable) {
  Camera camera;
  ASSERT_EQ(SendExposure(10), 0);
  camera.device->SetFrameFault(50000, zp::kUsbErrorNoDevice);
  EXPECT_FALSE(readUSB2());
  EXPECT_FALSE(openUSB());
  EXPECT_EQ(camera.bus.OpenHandles(), 0);
}

// The abort reaches the camera while a frame read holds the device, and the
// read in progress ends rather than waiting out the exposure.
TEST(QuillDLL, AbortDuringAFrameReadSendsItsByteAndEndsTheRead) {
  Camera camera(true, nullptr);  // the bus's own steady time: the read really waits
  ASSERT_EQ(sendRegister(20000, 0, 42, 100, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0), 0);
  // Written by the reader thread and read only after join, so it needs no lock. The loop below
  // waits until the camera has seen the frame request; an abort sent earlier would not test a read
  // in progress.
  bool result = true;
  const auto started = std::chrono::steady_clock::now();
  std::thread reader([&] { result = readUSB2(); });
  while (camera.device->FrameRequests().empty()) std::this_thread::sleep_for(1ms);
  sendEP1_1BYTE();
  reader.join();
  EXPECT_FALSE(result);
  EXPECT_EQ(camera.device->AbortBytes(), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  EXPECT_EQ(camera.bus.OpenHandles(), 0);
}

TEST(QuillDLL, DeviceIdComesFromTheProfileWhenItHoldsOne) {
  zp::ScopedTestRegistry registry;
  zp::SimulatedUsbBus bus;
  zp::ScopedUsbBus installed{bus};
  bus.Plug(std::make_shared<SimulatedQuillCamera>(true, 0x2222, 0x3333));
  EXPECT_FALSE(openUSB());
  zp::AppProfile profile(kPlugInMakerKey, "QuillDLL");
  profile.WriteProfileInt("Device", "VendorId", 0x2222);
  EXPECT_FALSE(openUSB());  // both values or none
  profile.WriteProfileInt("Device", "ProductId", 0x3333);
  EXPECT_TRUE(openUSB());
  // Cut to 16 bits this would be 0x3333, the plugged camera's own id, so the failed open shows
  // that the value is refused and not truncated.
  profile.WriteProfileInt("Device", "ProductId", 0x13333);  // out of range: the built-in pair
  EXPECT_FALSE(openUSB());
}

// Pipes are numbered from the configuration's endpoint descriptors, so a broken configuration must
// stop the open. With a descriptor length of 0, a walk that steps by the length would never move
// on.
TEST(QuillDLL, ConfigurationWithBadLengthsIsNotOpenable) {
  const Bytes configs[] = {
      {9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 0xFF, 0, 0, 0, 0, 5, 0x01, 2, 0, 2, 0},  // a zero length
      {9, 2, 9, 0, 1, 1, 0, 0x80, 50},                                                         // no endpoints
      {9, 2, 0xFF, 0xFF, 1, 1, 0, 0x80, 50},                                                   // too long
      {9, 2, 32, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 1, 2, 0xFF, 0, 0, 0, 7, 5, 0x01, 2, 0, 2, 0},  // setting 1 only
  };
  for (const Bytes& config : configs) {
    zp::ScopedTestRegistry registry;
    zp::SimulatedUsbBus bus;
    zp::ScopedUsbBus installed{bus};
    auto device = std::make_shared<SimulatedQuillCamera>();
    device->SetConfiguration(0, config);
    bus.Plug(device);
    EXPECT_FALSE(openUSB()) << config.size();
  }
}
