/*
 * Drives the protocol object against simulated cameras and checks the bytes a camera received, the
 * state the protocol keeps and the simulated time that passed. A test builds the simulated bus and
 * clock first, plugs its cameras and then opens a Link, so the Link is destroyed while the bus
 * still exists. Settings go into the Link's map as text, while speed, binning and the like are set
 * directly on the protocol. Table-driven tests make a new bus and Link for each row, so no claim,
 * queued reply or clock reading passes from one row to the next.
 */
#include "Vistrel2Protocol.h"

#include <gtest/gtest.h>

#include "Vistrel2TestSupport.h"

namespace zp = zylar::platform;
using namespace std::chrono_literals;

namespace {

// A protocol object with its camera selected and identified.
struct Link {
  // Declared before the protocol, which is constructed from it and is destroyed first. Tests may
  // still add values after construction.
  MapSettings settings;
  CVistrel2Protocol protocol{settings};
  // The steps depend on each other in this order, and the first failure ends the chain. Instances
  // count from 1.
  bool Open(int instance = 1) {
    return protocol.CreateDevice() && protocol.SelectDevice(instance) && protocol.IdentifyModel();
  }
};

// The setting is limited to -512..511 and then sent as its low 16 bits: -20 becomes 0x10000 - 20 =
// 0xFFEC, and -600 is first raised to -512, which is 0xFE00.
TEST(Vistrel2Protocol, OffsetGoesAsSixteenBitTwosComplement) {
  struct Case {
    const char* stored;
    int word;
  } cases[] = {{"-20", 0xFFEC}, {nullptr, 470}, {"511", 0x01FF}, {"600", 0x01FF}, {"-600", 0xFE00}};
  for (const Case& c : cases) {
    SimulatedCameras sim;
    auto cam = sim.Plug(1);
    Link link;
    // A null row leaves the key absent, which is what brings out the default of 470; an entry must
    // not be made for it.
    if (c.stored) link.settings.values["Offset"] = c.stored;
    ASSERT_TRUE(link.Open());
    ASSERT_TRUE(link.protocol.SetOffset());
    EXPECT_EQ(cam->OffsetWord(), c.word) << (c.stored ? c.stored : "default");
    EXPECT_EQ(cam->OffsetP0(), 60);
  }
}

// The first parameter holds flags, the next two the exposure value with its high byte first, and
// the last the mode. Bit 0 changes the unit from 1 ms to 100 ms from 10000 ms on, so 9999 goes as
// it is and 10000 goes as 100. A Pro model puts 8 minus the speed in bits 1-3: speed 1 gives 7 <<
// 1 = 0x0E and speed 8 gives 0. 7000000 ms would be 70000 units and is held at 0xFFFF; the last
// row's scaled duration, about 4.4e9, no longer fits 32 bits and must end at the same limit.
TEST(Vistrel2Protocol, ExposureValueAndFlagsFollowModelSpeedAndScale) {
  struct Case {
    int model;
    int speed;
    bool highSpeed;
    float scale;
    unsigned duration;
    int p0, value;
  } cases[] = {
      {3, 5, false, 1.0f, 50, 0x06, 50},        // Pro speed 5: bits 1-3 = 3
      {3, 5, false, 1.0f, 12000, 0x07, 120},    // and the 100-ms unit
      {3, 8, false, 1.0f, 50, 0x00, 50},        {3, 1, false, 1.0f, 50, 0x0E, 50},
      {1, 5, true, 1.0f, 50, 0x02, 50},         // non-Pro: bit 1 is high speed
      {1, 5, false, 1.0f, 50, 0x00, 50},
      {1, 5, false, 1.08f, 50, 0x00, 50},       // 100 ms or less: not scaled
      {1, 5, false, 1.08f, 200, 0x00, 216},     // 200 x 1.08f, truncated
      {1, 5, false, 1.0f, 9999, 0x00, 9999},    {1, 5, false, 1.0f, 10000, 0x01, 100},
      {1, 5, false, 1.0f, 7000000, 0x01, 0xFFFF},
      {1, 5, false, 0.001f, 101, 0x00, 1},      // at least 1
      {1, 5, false, 1.1f, 4000000000u, 0x01, 0xFFFF},
  };
  for (const Case& c : cases) {
    SimulatedCameras sim;
    auto cam = sim.Plug(c.model);
    Link link;
    ASSERT_TRUE(link.Open());
    link.protocol.speed = c.speed;
    link.protocol.highSpeed = c.highSpeed;
    link.protocol.exposureScale = c.scale;
    ASSERT_TRUE(link.protocol.StartCameraExposure(c.duration, 2));
    const std::vector<int>& p = cam->LastExposure();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[0], c.p0) << c.model << " " << c.duration;
    // Joins the two value bytes again: 9999 is 0x270F and travels as 0x27, 0x0F.
    EXPECT_EQ((p[1] << 8) | p[2], c.value) << c.model << " " << c.duration;
    EXPECT_EQ(p[3], 2);
  }
}

TEST(Vistrel2Protocol, ARefusedExposureIsAFailure) {
  SimulatedCameras sim;
  auto cam = sim.Plug(2);
  Link link;
  ASSERT_TRUE(link.Open());
  cam->SetRefuseExposure(true);
  EXPECT_FALSE(link.protocol.StartCameraExposure(1000, 0));
  // One command 3 shows that the failure comes from the camera's answer and that the exposure is
  // not sent again.
  EXPECT_EQ(cam->CountOf(3), 1);
}

// The stored values are the inverse of the bits: a stored 0 means cooler on (bit 0) or fan high
// (bit 1). Cooler 1 with fan 0 therefore gives 0x02. For model 3 nothing is sent, and that still
// counts as success.
TEST(Vistrel2Protocol, CoolerAndFanBitsOnlyForModelsWithThem) {
  struct Case {
    int model;
    const char* cooler;
    const char* fan;
    int p0;  // -1: no command
  } cases[] = {{4, "0", "0", 0x03}, {4, "0", "1", 0x01}, {4, "1", "0", 0x02}, {5, "1", "1", 0x00}, {3, "0", "0", -1}};
  for (const Case& c : cases) {
    SimulatedCameras sim;
    auto cam = sim.Plug(c.model);
    Link link;
    link.settings.values["Cooler"] = c.cooler;
    link.settings.values["Fan"] = c.fan;
    ASSERT_TRUE(link.Open());
    EXPECT_TRUE(link.protocol.ApplyCoolerFan());
    EXPECT_EQ(cam->CoolerFan(), c.p0) << c.model;
  }
}

TEST(Vistrel2Protocol, StaleRepliesAreDroppedAndTheInPipeIsAbortedFirst) {
  SimulatedCameras sim;
  auto cam = sim.Plug(4);
  Link link;
  ASSERT_TRUE(link.protocol.CreateDevice());
  ASSERT_TRUE(link.protocol.SelectDevice(1));
  // Set after selection, so that the identification is the command that has to skip the three old
  // replies.
  cam->SetStaleReplies(3);
  ASSERT_TRUE(link.protocol.IdentifyModel());
  // The index is the model id less one, here 4 - 1.
  EXPECT_EQ(link.protocol.modelIndex, 3);
  EXPECT_EQ(link.protocol.colourFlag, 1);
  // A read left pending on the IN endpoint does not swallow the next reply.
  std::uint8_t spare[8];
  // Bulk IN transfers are filled in the order they were queued, so this one would take the status
  // reply unless it is aborted before the command's own read.
  ASSERT_TRUE(link.protocol.Device()->BulkIn()->StartTransfer(spare, 8));
  // Starting at -1 makes an output that was never written visible, since 0 is a valid state.
  int state = -1, supply = -1;
  cam->SetSupply(107);
  ASSERT_TRUE(link.protocol.ReadStatus(&state, &supply));
  EXPECT_EQ(state, 0);
  EXPECT_EQ(supply, 107);
  EXPECT_EQ(link.protocol.Device()->BulkIn()->QueuedTransfers(), 0u);
}

TEST(Vistrel2Protocol, CommandSixIsWrittenAndNothingIsRead) {
  SimulatedCameras sim;
  auto cam = sim.Plug(1);
  Link link;
  ASSERT_TRUE(link.protocol.CreateDevice());
  ASSERT_TRUE(link.protocol.SelectDevice(1));
  // Taken after the selection, so that only transfers of the command itself are counted.
  const std::uint64_t before = sim.bus.TransfersSubmitted();
  const auto t0 = sim.clock.Now();
  const std::uint8_t p[4] = {};
  EXPECT_TRUE(link.protocol.SendCommand(6, p, nullptr, nullptr));
  EXPECT_EQ(sim.bus.TransfersSubmitted() - before, 1u);
  // Waiting for a reply that never comes would have moved the simulated clock, as the time-out
  // test below shows.
  EXPECT_EQ(sim.clock.Now(), t0);
  EXPECT_EQ(cam->Wakes(), 1);
}

// The four seconds cover the whole exchange and do not start again with each reply. With a limit
// per read, the flood row would never end, because every read there succeeds with a reply that has
// to be dropped.
TEST(Vistrel2Protocol, TheReplyLoopEndsAfterFourSecondsInAll) {
  struct Case {
    const char* what;
    bool flood;
  } cases[] = {{"no reply", false}, {"endless replies to another command", true}};
  for (const Case& c : cases) {
    SimulatedCameras sim;
    auto cam = sim.Plug(1);
    Link link;
    ASSERT_TRUE(link.protocol.CreateDevice());
    ASSERT_TRUE(link.protocol.SelectDevice(1));
    if (c.flood) {
      cam->SetWrongEchoFlood(true);
    } else {
      // Only command 1 goes unanswered, the one that identification depends on.
      cam->SetSilent(1, true);
    }
    const auto t0 = sim.clock.Now();
    EXPECT_FALSE(link.protocol.IdentifyModel()) << c.what;
    const auto took = sim.clock.Now() - t0;
    EXPECT_GE(took, 4000ms) << c.what;
    EXPECT_LE(took, 4001ms) << c.what;
    // The flood must also end with the time-out status, although its single reads did bring data.
    EXPECT_NE(std::string(link.protocol.LastStatusText()).find("LIBUSB_ERROR_TIMEOUT"), std::string::npos);
  }
}

TEST(Vistrel2Protocol, AnUnknownModelIdIsNotIdentified) {
  SimulatedCameras sim;
  auto cam = sim.Plug(1);
  // The tests plug ids 1 to 5; an answer outside the known models must make opening fail and not
  // select a model by a wrong index.
  cam->SetModelAnswer(9);
  Link link;
  EXPECT_FALSE(link.Open());
}

// Claims are counted for the whole process, so objects that know nothing of each other do not take
// the same camera.
TEST(Vistrel2Protocol, TwoCamerasAreClaimedOneByEachObject) {
  SimulatedCameras sim;
  auto first = sim.Plug(1);
  auto second = sim.Plug(2);
  Link a, b, c;
  ASSERT_TRUE(a.Open(1));
  EXPECT_EQ(a.protocol.Device()->Position(), 0);
  EXPECT_EQ(a.protocol.modelIndex, 0);
  ASSERT_TRUE(b.Open(2));
  EXPECT_EQ(b.protocol.Device()->Position(), 1);
  EXPECT_EQ(b.protocol.modelIndex, 1);
  EXPECT_EQ(CVistrel2Protocol::Claims(), 2);
  EXPECT_FALSE(c.protocol.CreateDevice() && c.protocol.SelectDevice(3));  // both are held
  a.protocol.CloseDevice();
  // Only b's claim is left, so the failed attempt of c has not kept one either.
  EXPECT_EQ(CVistrel2Protocol::Claims(), 1);
  ASSERT_TRUE(a.Open(1));  // takes its camera back
  EXPECT_EQ(a.protocol.Device()->Position(), 0);
}

// Product 0x001E is preferred whatever its place on the bus, and 0x0003 is taken only when the
// first walk has not satisfied the instance. With {0x0003, 0x001E}, instance 1 is therefore
// position 1 and instance 2 is position 0.
TEST(Vistrel2Protocol, TheFirstInstancePrefersTheNewProductAndFindsTheOldInASecondWalk) {
  struct Case {
    std::vector<std::uint16_t> products;
    int instance;
    int position;  // -1: none
  } cases[] = {
      {{0x0003}, 1, 0},         {{0x0003, 0x001E}, 1, 1}, {{0x0003, 0x001E}, 2, 0},
      {{0x001E, 0x0003}, 1, 0}, {{}, 1, -1},
  };
  for (const Case& c : cases) {
    SimulatedCameras sim;
    // The returned pointer can be dropped because the bus keeps its own share of the camera.
    for (std::uint16_t p : c.products) sim.Plug(2, p);
    Link link;
    ASSERT_TRUE(link.protocol.CreateDevice());
    EXPECT_EQ(link.protocol.SelectDevice(c.instance), c.position >= 0);
    // The device is looked at only after a successful selection; the empty bus has none to ask.
    if (c.position >= 0) {
      EXPECT_EQ(link.protocol.Device()->Position(), c.position);
    }
  }
}

TEST(Vistrel2Protocol, WakeOpensTheFirstCameraAndSendsCommandSix) {
  SimulatedCameras sim;
  auto cam = sim.Plug(3);
  Link link;
  // No Open comes first: waking finds and claims a camera by itself.
  EXPECT_TRUE(link.protocol.WakeCamera());
  EXPECT_EQ(cam->Wakes(), 1);
  EXPECT_EQ(CVistrel2Protocol::Claims(), 1);
  sim.bus.Unplug(*cam);
  // A failed wake also gives up the device and its claim, so a later attempt can start with a new
  // search.
  EXPECT_FALSE(link.protocol.WakeCamera());
  EXPECT_FALSE(link.protocol.HasDevice());
  EXPECT_EQ(CVistrel2Protocol::Claims(), 0);
}

// The number of rows depends on the readout: without a window a full frame is twice 298 rows, with
// one it is the window count once or, for a full frame of model 4, twice 1017 = 2034. Model 5
// reads its 1052 rows in one pass.
TEST(Vistrel2Protocol, FrameDataArrivesWordForWordAcrossPacketsAndRows) {
  struct Case {
    int model;
    int mode;
    bool full;
    int window;  // rows of the Pro window
    std::int64_t rows;
  } cases[] = {{1, 0, false, 0, 298}, {2, 2, true, 0, 596}, {3, 0, false, 1017, 1017},
               {4, 2, true, 1017, 2034}, {5, 3, false, 1052, 1052}};
  for (const Case& c : cases) {
    SimulatedCameras sim;
    auto cam = sim.Plug(c.model);
    Link link;
    ASSERT_TRUE(link.Open());
    if (c.window) {
      ASSERT_TRUE(link.protocol.SetWindowRows(0, link.protocol.Size().height));
      EXPECT_EQ(link.protocol.windowCount, c.window);
    }
    ASSERT_TRUE(link.protocol.StartCameraExposure(10, c.mode));
    const int L = link.protocol.Size().rawRowLength;
    EXPECT_EQ(link.protocol.FrameRows(c.full), c.rows);
    // Three extra words hold a marker and are left out of the capacity passed on, so a write past
    // the frame's end changes the first of them.
    std::vector<std::uint16_t> frame(static_cast<std::size_t>(c.rows * L) + 3, 0xABCD);
    // Forgets the waits of opening and exposing, so that the list checked below holds only those
    // of the frame read.
    sim.clock.ClearWaits();
    ASSERT_TRUE(link.protocol.ReadFrameData(frame.data(), frame.size() - 3, c.full)) << c.model;
    // The pattern depends on the index in the whole frame, so one word lost or doubled at a packet
    // or row boundary shifts all that follow and is found at once.
    for (std::size_t k = 0; k < frame.size() - 3; ++k) {
      ASSERT_EQ(frame[k], SimulatedVistrel2Camera::PatternWord(c.mode, k)) << c.model << " word " << k;
    }
    EXPECT_EQ(frame[frame.size() - 3], 0xABCD);  // nothing past the frame
    EXPECT_EQ(sim.clock.WaitsMs(), std::vector<std::int64_t>{20});
  }
}

TEST(Vistrel2Protocol, StaleRepliesBeforeTheFrameAreDroppedAndAMissingReplyFails) {
  SimulatedCameras sim;
  auto cam = sim.Plug(1);
  Link link;
  ASSERT_TRUE(link.Open());
  std::vector<std::uint16_t> frame(298 * 795);
  cam->SetStaleReplies(2);
  ASSERT_TRUE(link.protocol.StartCameraExposure(10, 0));
  // Set a second time because the exposure command has already used up the first two; these come
  // before the reply to the frame request.
  cam->SetStaleReplies(2);
  ASSERT_TRUE(link.protocol.ReadFrameData(frame.data(), frame.size(), false));
  EXPECT_EQ(frame[0], SimulatedVistrel2Camera::PatternWord(0, 0));
  EXPECT_EQ(frame.back(), SimulatedVistrel2Camera::PatternWord(0, frame.size() - 1));
  // Command 4 asks for the frame. Without its reply the read has to give up after the time-out and
  // leave no transfer pending that could still write into the buffer.
  cam->SetSilent(4, true);
  const auto t0 = sim.clock.NowMs();
  EXPECT_FALSE(link.protocol.ReadFrameData(frame.data(), frame.size(), false));
  EXPECT_GE(sim.clock.NowMs() - t0, 4000);
  EXPECT_EQ(link.protocol.Device()->BulkIn()->QueuedTransfers(), 0u);
}

// The frame read keeps reads pending on a high-speed pipe: the camera's small
// buffer never overflows and the frame takes the camera's own time.
TEST(Vistrel2Protocol, AHighSpeedFrameTakesTheCamerasOwnTime) {
  SimulatedCameras sim;
  auto cam = sim.Plug(4);
  // At 40e6 bytes per second the 32 KiB buffer fills in about 0.8 ms, so a longer gap between two
  // reads would overflow it.
  cam->InPipe(0x82).SetTiming({std::chrono::microseconds(125), 40e6, 32 * 1024});
  Link link;
  ASSERT_TRUE(link.Open());
  ASSERT_TRUE(link.protocol.SetWindowRows(0, 2024));
  ASSERT_TRUE(link.protocol.StartCameraExposure(10, 2));
  // The window for 2024 rows has (2024 + 6) / 2 + 2 = 1017 rows per field, and both fields
  // together have 2034.
  std::vector<std::uint16_t> frame(2034 * 3110);
  const auto t0 = sim.clock.Now();
  ASSERT_TRUE(link.protocol.ReadFrameData(frame.data(), frame.size(), true));
  const double took = std::chrono::duration<double>(sim.clock.Now() - t0).count() - 0.020;  // less the settle wait
  // 2034 x 3110 words of two bytes take about 0.316 s, so the read may last up to about 0.348 s.
  // The lower limit shows that the pipe's timing was really simulated.
  const double device = frame.size() * 2 / 40e6;
  EXPECT_LT(took, 1.1 * device);
  EXPECT_GE(took, device);
  EXPECT_FALSE(cam->InPipe(0x82).Overflowed());
  EXPECT_EQ(frame[frame.size() - 1], SimulatedVistrel2Camera::PatternWord(2, frame.size() - 1));
}

TEST(Vistrel2Protocol, AFrameThatWouldNotFitIsNotAskedFor) {
  SimulatedCameras sim;
  auto cam = sim.Plug(1);
  Link link;
  ASSERT_TRUE(link.Open());
  // One word short of the frame. The size must be checked before command 4 goes out, because the
  // camera would otherwise start sending data that nobody reads.
  std::vector<std::uint16_t> small(298 * 795 - 1);
  EXPECT_FALSE(link.protocol.ReadFrameData(small.data(), small.size(), false));
  EXPECT_EQ(cam->CountOf(4), 0);
}

TEST(Vistrel2Protocol, AFrameThatStopsStallsOrVanishesFails) {
  struct Case {
    int fault;
    // A silent stream has to use up the whole time-out; 0 sets no limit for the other faults.
    std::int64_t minimumTime;
  } cases[] = {{zp::kUsbErrorTimeout, 4000}, {zp::kUsbErrorPipe, 0}, {zp::kUsbErrorNoDevice, 0}};
  for (const Case& c : cases) {
    SimulatedCameras sim;
    auto cam = sim.Plug(1);
    Link link;
    ASSERT_TRUE(link.Open());
    // The half frame read here has 298 x 795 words, 473820 bytes, so the fault comes in the middle
    // of the stream. The buffer is larger than needed, which rules out the size check as the cause
    // of failure.
    cam->InPipe(0x82).FailStreamAfter(300000, c.fault);
    std::vector<std::uint16_t> frame(596 * 795);
    const auto t0 = sim.clock.NowMs();
    EXPECT_FALSE(link.protocol.ReadFrameData(frame.data(), frame.size(), false)) << c.fault;
    EXPECT_GE(sim.clock.NowMs() - t0, c.minimumTime);
    // Reads left in the queue would point into a buffer that is freed at the end of this pass.
    EXPECT_EQ(link.protocol.Device()->BulkIn()->QueuedTransfers(), 0u);
  }
}

// The upper half starts at 1 and goes up by one at a wrap, so differences between readings stay
// right across it. The expected value is taken from the clock directly before each read.
TEST(Vistrel2Protocol, TickCounterIsExtendedPastItsSixteenBits) {
  SimulatedCameras sim;
  auto cam = sim.Plug(1);
  Link link;
  ASSERT_TRUE(link.Open());
  // The camera counts milliseconds of the clock in 16 bits.
  auto reading = [&] { return static_cast<std::uint32_t>(sim.clock.NowMs()) & 0xFFFF; };
  std::uint32_t t = 0;
  std::uint32_t r = reading();
  ASSERT_TRUE(link.protocol.ReadTickCounter(&t));
  EXPECT_EQ(t, r + 0x10000u);
  // A nonzero state keeps the upper half from one read to the next.
  link.protocol.calibrationState = 1;
  sim.clock.AdvanceMs(1000);
  r = reading();
  ASSERT_TRUE(link.protocol.ReadTickCounter(&t));
  EXPECT_EQ(t, r + 0x10000u);
  // Moves on to exactly 7 after the wrap: r + (0x10000 - r + 7) leaves 7 in the low 16 bits.
  sim.clock.AdvanceMs(0x10000 - r + 7);  // the camera's counter wrapped
  r = reading();
  ASSERT_LT(r, 100u);
  ASSERT_TRUE(link.protocol.ReadTickCounter(&t));
  EXPECT_EQ(t, r + 0x20000u);
  link.protocol.calibrationState = 0;  // a new calibration starts afresh
  r = reading();
  ASSERT_TRUE(link.protocol.ReadTickCounter(&t));
  EXPECT_EQ(t, r + 0x10000u);
}

// With two fields, start and count are per field: row 21 becomes 21 / 2 = 10. Binned, 100 rows
// become 106; in one pass they become 112.
TEST(Vistrel2Protocol, WindowRowsAreHalvedForTwoFieldReadouts) {
  struct Case {
    int model, binning, y, height, start, count;
  } cases[] = {{3, 1, 21, 100, 10, 55},   // (100 + 6) / 2 + 2
               {3, 2, 21, 100, 21, 106},  // binned: as given
               {5, 1, 21, 100, 21, 112}}; // one pass: as given
  for (const Case& c : cases) {
    SimulatedCameras sim;
    auto cam = sim.Plug(c.model);
    Link link;
    ASSERT_TRUE(link.Open());
    // Must be set before the window, since it decides whether the rows are halved.
    link.protocol.binning = c.binning;
    ASSERT_TRUE(link.protocol.SetWindowRows(c.y, c.height));
    EXPECT_EQ(cam->WindowStart(), c.start);
    EXPECT_EQ(cam->WindowCount(), c.count);
    EXPECT_EQ(link.protocol.windowCount, c.count);
  }
}

TEST(Vistrel2Protocol, FactoryValuesGoAsTheirBytes) {
  SimulatedCameras sim;
  auto cam = sim.Plug(4);
  Link link;
  ASSERT_TRUE(link.Open());
  ASSERT_TRUE(link.protocol.SendFactoryValues(0x123, 0x0456, 0x1FF));
  // Values too large are cut to their low bytes, not refused: 0x123 goes as 0x23 and 0x1FF as
  // 0xFF. Only the middle value has two bytes, high byte first.
  EXPECT_EQ(cam->FactoryValues(), (std::vector<int>{0x23, 0x04, 0x56, 0xFF}));
}

TEST(Vistrel2Protocol, WithoutEndpointsEveryCommandFails) {
  SimulatedCameras sim;
  Link link;
  const std::uint8_t p[4] = {};
  // First without any device object, then below with one whose selection found nothing; both must
  // fail without touching an endpoint.
  EXPECT_FALSE(link.protocol.SendCommand(2, p, nullptr, nullptr));
  ASSERT_TRUE(link.protocol.CreateDevice());
  EXPECT_FALSE(link.protocol.SelectDevice(1));
  EXPECT_FALSE(link.protocol.SendCommand(2, p, nullptr, nullptr));
}

}  // namespace
