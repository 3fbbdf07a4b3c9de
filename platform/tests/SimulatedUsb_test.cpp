/*
 * Exercises a simulated USB bus that runs on a test clock, so timeouts, delays and stream rates
 * can be checked to the microsecond without real waiting. A test plugs a device into the bus,
 * opens a handle, feeds the device's IN pipe with packets or a generated stream, and reads through
 * blocking bulk calls or queued transfers. Reading is what moves the clock on, and data arrives
 * according to that clock. Faults, overflow, cancelling and unplugging are then seen as transfer
 * statuses and byte counts.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "platform/SimulatedUsb.h"

namespace zp = zylar::platform;
using namespace std::chrono_literals;

namespace {

// The caller keeps the shared pointer after plugging the device in, since feeding its pipes and
// unplugging it both go through the device object.
std::shared_ptr<zp::SimulatedUsbDevice> Device(std::uint16_t vendor, std::uint16_t product) {
  auto d = std::make_shared<zp::SimulatedUsbDevice>();
  d->SetDeviceDescriptor(zp::SimulatedUsbDevice::MakeDeviceDescriptor(vendor, product));
  return d;
}

// Counting bytes: byte k of the stream is k mod 251.
void Counting(std::uint64_t offset, std::uint8_t* out, std::size_t n) {
  // The value depends on the position in the stream, not in the buffer, so it is the same however
  // the reads are cut. 251 does not divide the power-of-two read sizes: data misplaced by 64 KiB
  // would be off by 65536 % 251 = 25.
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>((offset + i) % 251);
}

// The clock is declared before the bus because the bus holds its address: it is built first and
// destroyed last.
struct Bench {
  zp::TestClock clock;
  zp::SimulatedUsbBus bus{&clock};
  // Plugs in a device and opens it.
  std::unique_ptr<zp::UsbDeviceHandle> PlugAndOpen(const std::shared_ptr<zp::SimulatedUsbDevice>& d) {
    bus.Plug(d);
    // The newest device is the last in the list, so this opens the one just plugged in even when
    // others are present.
    return bus.OpenAt(bus.Devices().size() - 1);
  }
};

TEST(SimulatedUsb, ListsPluggedDevicesAndTellsListenersOfArrivalsAndRemovals) {
  Bench b;
  std::vector<std::pair<std::uint16_t, bool>> heard;
  const int id = b.bus.AddHotplugListener(
      [&](const zp::UsbDeviceInfo& info, bool arrived) { heard.push_back({info.ProductId(), arrived}); });
  auto first = Device(0x1856, 0x001E);
  auto second = Device(0x1856, 0x0003);
  b.bus.Plug(first);
  b.bus.Plug(second);
  auto list = b.bus.Devices();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].VendorId(), 0x1856);
  EXPECT_EQ(list[0].ProductId(), 0x001E);
  EXPECT_EQ(list[1].ProductId(), 0x0003);
  EXPECT_NE(list[0].id, list[1].id);
  b.bus.Unplug(*first);
  list = b.bus.Devices();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].ProductId(), 0x0003);
  // Taken off before the second unplug, so three events are expected below and not four.
  b.bus.RemoveHotplugListener(id);
  b.bus.Unplug(*second);
  EXPECT_EQ(heard, (std::vector<std::pair<std::uint16_t, bool>>{{0x001E, true}, {0x0003, true}, {0x001E, false}}));
}

TEST(SimulatedUsb, AnswersDescriptorRequestsAndStallsOthers) {
  Bench b;
  auto d = Device(0x1856, 0x001E);
  // Two languages make a list of 2 + 2 * 2 = 6 bytes. The two-byte request below must still report
  // that full length in its first byte, which is how a host learns how much to ask for.
  d->SetString(0, 0, zp::SimulatedUsbDevice::MakeLanguageList({0x0407, 0x0409}));
  d->SetString(2, 0x0409, zp::SimulatedUsbDevice::MakeStringDescriptor(u"Cam"));
  b.bus.Plug(d);
  auto h = b.bus.OpenAt(0);
  ASSERT_TRUE(h);
  std::uint8_t buf[64] = {};
  EXPECT_EQ(h->Control({0x80, 6, 0x0100, 0}, buf, 18, 1000), 18);
  // Low byte of vendor 0x1856; descriptor fields are little-endian.
  EXPECT_EQ(buf[8], 0x56);
  EXPECT_EQ(h->Control({0x80, 6, 0x0300, 0}, buf, 2, 1000), 2);  // header only
  EXPECT_EQ(buf[0], 6);
  // The value holds the descriptor type (3, string) and the index (2); the last field is the
  // language. "Cam" takes 2 + 3 * 2 = 8 bytes, so the reply is shorter than the 64 asked for.
  EXPECT_EQ(h->Control({0x80, 6, 0x0302, 0x0409}, buf, 64, 1000), 8);
  EXPECT_EQ(buf[2], 'C');
  // The language is listed, but string 2 was set only for 0x0409, so the request stalls.
  EXPECT_EQ(h->Control({0x80, 6, 0x0302, 0x0407}, buf, 64, 1000), zp::kUsbErrorPipe);
  EXPECT_EQ(h->Control({0x40, 0x33, 0, 0}, buf, 0, 1000), zp::kUsbErrorPipe);
  EXPECT_EQ(b.bus.OpenAt(5), nullptr);
}

TEST(SimulatedUsb, AnInterfaceIsClaimedByOneHandleAtATime) {
  Bench b;
  b.bus.Plug(Device(1, 2));
  auto h1 = b.bus.OpenAt(0);
  auto h2 = b.bus.OpenAt(0);
  EXPECT_EQ(b.bus.OpenHandles(), 2);
  EXPECT_EQ(h1->ClaimInterface(0), zp::kUsbOk);
  EXPECT_EQ(h2->ClaimInterface(0), zp::kUsbErrorBusy);
  // Claims are held per interface: the other handle's claim on 0 does not block 1.
  EXPECT_EQ(h2->ClaimInterface(1), zp::kUsbOk);
  h1.reset();  // closing releases its claims
  EXPECT_EQ(h2->ClaimInterface(0), zp::kUsbOk);
  EXPECT_EQ(b.bus.OpenHandles(), 1);
}

TEST(SimulatedUsb, PacketsCompleteOneTransferEachAfterTheTurnaround) {
  Bench b;
  auto d = Device(1, 2);
  auto h = b.PlugAndOpen(d);
  d->InPipe(0x82).PushPacket({1, 2, 3});
  d->InPipe(0x82).PushPacket(std::vector<std::uint8_t>(20, 9));
  std::uint8_t buf[16] = {};
  std::size_t got = 0;
  const auto t0 = b.clock.Now();
  EXPECT_EQ(h->Bulk(0x82, buf, sizeof buf, 1000, &got), zp::kUsbOk);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(buf[2], 3);
  // One turnaround passes and the short packet ends the transfer; the read does not wait to fill
  // its 16 bytes.
  EXPECT_EQ(b.clock.Now() - t0, 125us);
  // A packet longer than the transfer asks for is an overflow.
  EXPECT_EQ(h->Bulk(0x82, buf, sizeof buf, 1000, &got), zp::kUsbErrorOverflow);
  // The first 16 of the 20 bytes are still counted, so a caller must look at the status and not
  // only at the count.
  EXPECT_EQ(got, 16u);
  EXPECT_TRUE(b.clock.WaitsMs().empty());  // the bus's time is not a recorded wait
}

TEST(SimulatedUsb, AReadWithNothingToReadTimesOutAfterItsTimeOnTheClock) {
  Bench b;
  auto d = Device(1, 2);
  auto h = b.PlugAndOpen(d);
  std::uint8_t buf[8];
  const auto t0 = b.clock.Now();
  EXPECT_EQ(h->Bulk(0x82, buf, sizeof buf, 4000), zp::kUsbErrorTimeout);
  // The blocking read itself moves the clock by its whole timeout.
  EXPECT_EQ(b.clock.Now() - t0, 4000ms);
  // The cancelled read took nothing: a later packet goes to the next read.
  d->InPipe(0x82).PushPacket({7});
  std::size_t got = 0;
  EXPECT_EQ(h->Bulk(0x82, buf, sizeof buf, 4000, &got), zp::kUsbOk);
  EXPECT_EQ(got, 1u);
}

TEST(SimulatedUsb, OutTransfersReachTheDeviceAsTheyAreSubmitted) {
  struct Echo : zp::SimulatedUsbDevice {
    // Runs while the host submits the write, so the reply is already queued when the host reads
    // from 0x82. Any endpoint but 0x08 is answered with a stall.
    int BulkOut(std::uint8_t endpoint, const std::uint8_t* data, std::size_t length) override {
      if (endpoint != 0x08) return zp::kUsbErrorPipe;
      InPipe(0x82).PushPacket(std::vector<std::uint8_t>(data, data + length));
      return zp::kUsbOk;
    }
  };
  Bench b;
  auto d = std::make_shared<Echo>();
  d->SetDeviceDescriptor(zp::SimulatedUsbDevice::MakeDeviceDescriptor(1, 2));
  b.bus.Plug(d);
  auto h = b.bus.OpenAt(0);
  std::uint8_t cmd[3] = {0xA5, 4, 0};
  std::size_t got = 0;
  EXPECT_EQ(h->Bulk(0x08, cmd, 3, 1000, &got), zp::kUsbOk);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(h->Bulk(0x02, cmd, 3, 1000), zp::kUsbErrorPipe);
  std::uint8_t reply[8] = {};
  EXPECT_EQ(h->Bulk(0x82, reply, 8, 1000, &got), zp::kUsbOk);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(reply[1], 4);
  // Two writes and one read: the stalled write counts as well.
  EXPECT_EQ(b.bus.TransfersSubmitted(), 3u);
}

TEST(SimulatedUsb, QueuedReadsKeepAStreamFlowingAndCompleteInOrder) {
  Bench b;
  auto d = Device(1, 2);
  auto h = b.PlugAndOpen(d);
  auto& pipe = d->InPipe(0x82);
  // 125 us turnaround, 40 MB/s and a FIFO of 16384 bytes.
  pipe.SetTiming({125us, 40e6, 16384});
  const std::size_t total = 1 << 20;
  pipe.StartStream(total, Counting);
  const auto t0 = b.clock.Now();
  std::vector<std::uint8_t> data(total);
  constexpr std::size_t kChunk = 64 * 1024;
  std::vector<std::unique_ptr<zp::UsbTransfer>> queue;
  for (std::size_t off = 0; off < total; off += kChunk) {
    queue.push_back(h->NewTransfer());
    // All 16 reads are queued before the first wait, so another is pending whenever one completes
    // and the FIFO never has to hold the stream during a turnaround.
    ASSERT_EQ(queue.back()->Submit(0x82, data.data() + off, kChunk, 0), zp::kUsbOk);
  }
  for (auto& t : queue) {
    ASSERT_TRUE(t->Wait(1s));
    EXPECT_EQ(t->Status(), zp::kUsbOk);
    EXPECT_EQ(t->Actual(), kChunk);
  }
  EXPECT_FALSE(pipe.Overflowed());
  EXPECT_FALSE(pipe.Streaming());
  for (std::size_t k = 0; k < total; k += 4099) ASSERT_EQ(data[k], k % 251) << k;
  // The device's own time for 1 MiB at 40 MB/s.
  const auto took = std::chrono::duration_cast<std::chrono::microseconds>(b.clock.Now() - t0).count();
  // 1048576 bytes / 40 MB/s = 26214.4 us. The tolerance of 2 us leaves no room for even one extra
  // 125 us turnaround between reads.
  EXPECT_NEAR(took, 26214, 2);
}

// A device that exposes before it sends: nothing arrives before the delay,
// at either rate, and everything after it.
TEST(SimulatedUsb, DelayedStreamStartsAfterItsDelay) {
  for (double rate : {0.0, 40e6}) {
    Bench b;
    auto d = Device(1, 2);
    auto h = b.PlugAndOpen(d);
    auto& pipe = d->InPipe(0x82);
    pipe.SetTiming({125us, rate, 0});
    pipe.StartStream(4096, Counting, 3s);
    std::uint8_t data[4096] = {};
    std::size_t got = 0;
    const auto t0 = b.clock.Now();
    // The first read gives up at 2 s, before the stream starts at 3 s. The delay counts from
    // StartStream, so the second read, which could wait until 4 s, gets its data just after 3 s.
    EXPECT_EQ(h->Bulk(0x82, data, sizeof data, 2000, &got), zp::kUsbErrorTimeout) << rate;
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(h->Bulk(0x82, data, sizeof data, 2000, &got), zp::kUsbOk) << rate;
    EXPECT_EQ(got, sizeof data);
    EXPECT_GE(b.clock.Now() - t0, 3s);
    EXPECT_LT(b.clock.Now() - t0, 3100ms);
    EXPECT_EQ(data[300], 300 % 251);
  }
}

TEST(SimulatedUsb, SmallReadsOneAtATimeFallBehindAndTheFifoOverflows) {
  Bench b;
  auto d = Device(1, 2);
  auto h = b.PlugAndOpen(d);
  auto& pipe = d->InPipe(0x82);
  // During each 125 us turnaround 40 MB/s brings in 5000 bytes while a read takes only 1024. The
  // backlog grows by roughly 4000 bytes a read and passes 16384 after a handful of them.
  pipe.SetTiming({125us, 40e6, 16384});
  pipe.StartStream(256 * 1024, Counting);
  std::vector<std::uint8_t> data(1024);
  std::size_t read = 0;
  while (pipe.Streaming()) {
    std::size_t got = 0;
    ASSERT_EQ(h->Bulk(0x82, data.data(), data.size(), 1000, &got), zp::kUsbOk);
    read += got;
  }
  // An overflow does not shorten the stream: lost bytes still count and read as 0xFF, a value
  // Counting cannot produce since its highest is 250.
  EXPECT_EQ(read, 256u * 1024u);
  EXPECT_TRUE(pipe.Overflowed());
  EXPECT_GT(pipe.PeakBacklog(), 16384u);
  EXPECT_EQ(data[0], 0xFF);  // what follows an overflow is lost
}

TEST(SimulatedUsb, StreamFaultsStallStopOrUnplugMidStream) {
  struct Case {
    int fault;
    int firstStatus;   // of the read that meets the fault
    int secondStatus;  // of a read after it
    bool present;      // the device is still listed
  } cases[] = {
      {zp::kUsbErrorPipe, zp::kUsbErrorPipe, zp::kUsbErrorPipe, true},
      {zp::kUsbErrorTimeout, zp::kUsbErrorTimeout, zp::kUsbErrorTimeout, true},
      {zp::kUsbErrorNoDevice, zp::kUsbErrorNoDevice, zp::kUsbErrorNoDevice, false},
  };
  for (const Case& c : cases) {
    Bench b;
    auto d = Device(1, 2);
    auto h = b.PlugAndOpen(d);
    auto& pipe = d->InPipe(0x82);
    // The first read takes 1024 bytes, so the second meets the fault after 1500 - 1024 = 476. It
    // reports the fault together with those bytes, and the fault stays for later reads.
    pipe.FailStreamAfter(1500, c.fault);
    pipe.StartStream(4096, Counting);
    std::uint8_t buf[1024];
    std::size_t got = 0;
    EXPECT_EQ(h->Bulk(0x82, buf, sizeof buf, 4000, &got), zp::kUsbOk) << c.fault;
    EXPECT_EQ(got, 1024u);
    EXPECT_EQ(h->Bulk(0x82, buf, sizeof buf, 4000, &got), c.firstStatus) << c.fault;
    EXPECT_EQ(got, 476u) << c.fault;  // the bytes before the fault arrived
    EXPECT_EQ(buf[0], 1024 % 251);
    EXPECT_EQ(h->Bulk(0x82, buf, sizeof buf, 4000), c.secondStatus) << c.fault;
    EXPECT_EQ(b.bus.Devices().size(), c.present ? 1u : 0u) << c.fault;
  }
}

TEST(SimulatedUsb, UnplugEndsPendingTransfersAndLaterCallsFail) {
  Bench b;
  auto d = Device(1, 2);
  auto h = b.PlugAndOpen(d);
  std::uint8_t buf[8];
  auto t = h->NewTransfer();
  ASSERT_EQ(t->Submit(0x82, buf, 8, 0), zp::kUsbOk);
  // An expired wait does not end the transfer; it is still pending when the device goes.
  EXPECT_FALSE(t->Wait(10ms));
  b.bus.Unplug(*d);
  EXPECT_TRUE(t->Wait(0ns));
  EXPECT_EQ(t->Status(), zp::kUsbErrorNoDevice);
  EXPECT_EQ(h->Control({0x80, 6, 0x0100, 0}, buf, 8, 1000), zp::kUsbErrorNoDevice);
  EXPECT_EQ(t->Submit(0x82, buf, 8, 0), zp::kUsbErrorNoDevice);
  EXPECT_EQ(h->ClaimInterface(0), zp::kUsbErrorNoDevice);
}

TEST(SimulatedUsb, CancelEndsAPendingReadAtOnce) {
  Bench b;
  auto h = b.PlugAndOpen(Device(1, 2));
  std::uint8_t buf[8];
  auto t = h->NewTransfer();
  ASSERT_EQ(t->Submit(0x82, buf, 8, 0), zp::kUsbOk);
  // A pending transfer refuses to be submitted again, and the refusal leaves the first read in
  // place.
  EXPECT_EQ(t->Submit(0x82, buf, 8, 0), zp::kUsbErrorBusy);
  t->Cancel();
  EXPECT_TRUE(t->Wait(-1ns));
  EXPECT_EQ(t->Status(), zp::kUsbErrorInterrupted);
  EXPECT_FALSE(t->Pending());
}

TEST(SimulatedUsb, InstalledBusIsTheProcessBusUntilRestored) {
  Bench b;
  // Compared with what was there before, not with null, so the test also holds when a bus is
  // already installed.
  zp::UsbBus* before = zp::InstalledUsbBus();
  {
    zp::ScopedUsbBus scoped(b.bus);
    EXPECT_EQ(&zp::CurrentUsbBus(), &b.bus);
  }
  EXPECT_EQ(zp::InstalledUsbBus(), before);
}

TEST(UsbStatus, NamesComeFromTheUsbLibrary) {
  // Only the start is compared because the library's name for 0 also covers completed transfers.
  EXPECT_EQ(zp::UsbStatusName(zp::kUsbOk).rfind("LIBUSB_SUCCESS", 0), 0u);
  EXPECT_EQ(zp::UsbStatusName(zp::kUsbErrorTimeout), "LIBUSB_ERROR_TIMEOUT");
  EXPECT_EQ(zp::UsbStatusName(zp::kUsbErrorPipe), "LIBUSB_ERROR_PIPE");
  EXPECT_EQ(zp::UsbStatusName(-55), "UNKNOWN");
}

}  // namespace
