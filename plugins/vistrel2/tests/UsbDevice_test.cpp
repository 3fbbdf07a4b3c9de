/*
 * Drives CUsbDevice, its endpoints and the CUsbConfig descriptor walk against a simulated USB bus
 * and clock. Small builders make descriptor bytes, Config joins them into one block, and Bus plugs
 * in a device that answers with it, so the path runs from raw bytes to interface and endpoint
 * objects and then to transfers. A device has to be plugged in before a CUsbDevice can open it.
 * Timeouts pass on the simulated clock, which lets a wait of seconds be checked to the
 * millisecond.
 */
#include "UsbDevice.h"

#include <gtest/gtest.h>

#include "platform/SimulatedUsb.h"

namespace zp = zylar::platform;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

namespace {

// The endpoint count is what the descriptor claims, not what follows it; tests let the two differ
// on purpose, as Itf(0, 0, 20) with 16 endpoints behind it.
Bytes Itf(std::uint8_t number, std::uint8_t alt, std::uint8_t endpoints) {
  return {9, 4, number, alt, endpoints, 0xFF, 0x01, 0x02, 0};
}
// The packet size is stored low byte first, so 512 becomes 0x00, 0x02. Bit 7 of the address gives
// the direction: 0x82 is endpoint 2 towards the host, 0x08 is endpoint 8 away from it.
Bytes Ep(std::uint8_t address, std::uint8_t attributes, std::uint16_t maxPacket = 512, std::uint8_t interval = 0) {
  return {7, 5, address, attributes, static_cast<std::uint8_t>(maxPacket & 0xFF),
          static_cast<std::uint8_t>(maxPacket >> 8), interval};
}
// The length must be at least 1 because the first byte is written without a check; a descriptor of
// length 0 is therefore spelled out as Bytes{0, 0} where it is needed.
Bytes Other(std::uint8_t length, std::uint8_t type) {
  Bytes b(length, 0);
  b[0] = length;
  if (length > 1) b[1] = type;
  return b;
}
// A configuration descriptor of the parts, its total length counted unless given.
Bytes Config(const std::vector<Bytes>& parts, int total = -1, std::uint8_t value = 1, std::uint8_t stringIndex = 0) {
  // Bytes 2 and 3 hold the total length and stay 0 until the parts have been appended.
  Bytes c{9, 2, 0, 0, 1, value, stringIndex, 0x80, 50};
  for (const Bytes& p : parts) c.insert(c.end(), p.begin(), p.end());
  // A given total is written as it stands even when it contradicts the data, which is how the walk
  // gets totals of 12, 20 and 200 for blocks of 25 bytes.
  const std::size_t t = total < 0 ? c.size() : static_cast<std::size_t>(total);
  c[2] = static_cast<std::uint8_t>(t & 0xFF);
  c[3] = static_cast<std::uint8_t>(t >> 8);
  return c;
}

constexpr UsbId kCamera{0x1856, 0x001E};

// The member order matters: the bus keeps the clock's address and is installed last, so it is
// uninstalled first. Declare a Bus before any CUsbDevice, so that the device object is destroyed
// while the bus still exists.
struct Bus {
  zp::TestClock clock;
  zp::SimulatedUsbBus bus{&clock};
  zp::ScopedUsbBus installed{bus};

  // The configs argument is just the number that the device descriptor claims. Configuration 0 is
  // the one set here, so a test that claims more must add the others itself.
  std::shared_ptr<zp::SimulatedUsbDevice> Plug(const Bytes& config, UsbId id = kCamera, std::uint8_t configs = 1) {
    auto d = std::make_shared<zp::SimulatedUsbDevice>();
    d->SetDeviceDescriptor(zp::SimulatedUsbDevice::MakeDeviceDescriptor(id.vendor, id.product, configs));
    d->SetConfiguration(0, config);
    bus.Plug(d);
    return d;
  }
};

// The total is 9 + 9 + 7 + 7 = 32 bytes: one interface with a bulk endpoint in each direction.
const Bytes kCameraConfig = Config({Itf(0, 0, 2), Ep(0x08, 2), Ep(0x82, 2)});

TEST(UsbDevice, CountsAndOpensOnlyDevicesOfItsIdSet) {
  Bus b;
  b.Plug(kCameraConfig, {0x1234, 0x0001});
  b.Plug(kCameraConfig, kCamera);
  b.Plug(kCameraConfig, {0x1856, 0x0003});
  // With false the object stays closed until Open is called; with true the constructor tries to
  // open the first match itself.
  CUsbDevice dev({kCamera, {0x1856, 0x0003}}, false);
  EXPECT_EQ(dev.DeviceCount(), 2);
  // The index counts matching devices, not plugged ones: 0 is kCamera and 1 is the device plugged
  // third, as the first one has a foreign vendor.
  ASSERT_TRUE(dev.Open(1));
  EXPECT_EQ(dev.ProductId(), 0x0003);
  EXPECT_EQ(dev.Position(), 1);
  // A failed Open does not keep the earlier device: the object ends up closed and its position
  // goes back to 0.
  EXPECT_FALSE(dev.Open(2));  // beyond the count
  EXPECT_FALSE(dev.IsOpen());
  EXPECT_EQ(dev.Position(), 0);
  CUsbDevice none({{0x1111, 0x2222}}, true);
  EXPECT_FALSE(none.IsOpen());
  EXPECT_EQ(none.DeviceCount(), 0);
}

TEST(UsbDevice, LanguageIsUsEnglishWhenOfferedElseTheFirst) {
  struct Case {
    std::vector<std::uint16_t> offered;
    std::uint16_t chosen;
  } cases[] = {{{0x0407, 0x0409}, 0x0409}, {{0x0407}, 0x0407}, {{0x0409, 0x0407}, 0x0409}, {{}, 0}};
  for (const Case& c : cases) {
    Bus b;
    auto d = b.Plug(kCameraConfig);
    d->SetString(0, 0, zp::SimulatedUsbDevice::MakeLanguageList(c.offered));
    // The product string is stored under the expected language alone, so reading it back shows
    // that the chosen language is also the one used in the request. With no languages offered,
    // that is language 0.
    d->SetString(2, c.chosen, zp::SimulatedUsbDevice::MakeStringDescriptor(u"ZEMTA"));
    CUsbDevice dev({kCamera}, true);
    ASSERT_TRUE(dev.IsOpen());
    EXPECT_EQ(dev.Language(), c.chosen);
    EXPECT_EQ(dev.Product(), u"ZEMTA");
  }
}

// The first byte counts the two header bytes too, so the text has (length - 2) / 2 characters,
// rounded down: 6 gives 2 and 5 gives 1. What really arrived is a second limit: 40 claims 19
// characters, but 4 bytes hold one.
TEST(UsbDevice, StringsShorterThanTheirHeaderAreEmpty) {
  struct Case {
    Bytes descriptor;
    std::u16string text;
  } cases[] = {
      {{0, 3}, u""},                   // length 0
      {{1, 3}, u""},                   // length 1
      {{2, 3}, u""},                   // header only
      {{6, 3, 'A', 0, 'B', 0}, u"AB"},
      {{5, 3, 'A', 0, 'B'}, u"A"},     // odd length: the half character is dropped
      {{40, 3, 'A', 0}, u"A"},         // claims more than the device sends
  };
  for (const Case& c : cases) {
    Bus b;
    auto d = b.Plug(kCameraConfig);
    d->SetString(0, 0, zp::SimulatedUsbDevice::MakeLanguageList({0x0409}));
    d->SetString(1, 0x0409, c.descriptor);
    CUsbDevice dev({kCamera}, true);
    ASSERT_TRUE(dev.IsOpen());
    EXPECT_EQ(dev.Manufacturer(), c.text);
    EXPECT_EQ(dev.SerialNumber(), u"");  // not offered at all
  }
}

TEST(UsbDevice, EndpointListCountsTheControlEndpointAndIsEmptyWhenClosed) {
  Bus b;
  b.Plug(kCameraConfig);
  CUsbDevice dev({kCamera}, false);
  EXPECT_EQ(dev.EndPointCount(), 0);
  ASSERT_TRUE(dev.Open(0));
  ASSERT_EQ(dev.EndPointCount(), 3);
  EXPECT_EQ(dev.EndPoint(0)->Address(), 0);
  EXPECT_EQ(dev.EndPoint(1)->Address(), 0x08);
  EXPECT_EQ(dev.EndPoint(2)->Address(), 0x82);
  EXPECT_EQ(dev.EndPoint(3), nullptr);
  // These are pointer comparisons: the shortcuts hand out the same objects as the list, so a
  // timeout set through one is seen through the other.
  EXPECT_EQ(dev.BulkOut(), dev.EndPoint(1));
  EXPECT_EQ(dev.BulkIn(), dev.EndPoint(2));
  EXPECT_EQ(dev.InterruptIn(), nullptr);
  dev.Close();
  EXPECT_EQ(dev.EndPointCount(), 0);
  EXPECT_EQ(dev.EndPoint(0), nullptr);
}

// The size field packs two numbers. For 0x1400 the low 11 bits are 1024 and bits 11-12 are 2,
// which gives 1024 * 3 = 3072; 0x0800 | 64 gives 64 * 2 = 128.
TEST(UsbDevice, EndpointFieldsFollowTheirDescriptor) {
  struct Case {
    std::uint8_t attributes;
    std::uint16_t value;
    std::uint16_t maxPacket;  // low 11 bits times (bits 11-12 + 1)
    bool made;
  } cases[] = {
      {2, 512, 512, true},   {1, 0x1400, 3 * 1024, true}, {3, 0x0800 | 64, 128, true},
      {0, 64, 64, true},     {2, 0x1FFF, 4 * 2047, true}, {4, 64, 0, false},
      {0x05, 64, 0, false},  // synchronisation bits set: not 0 to 3, no object
  };
  for (const Case& c : cases) {
    const Bytes bytes = Config({Itf(0, 0, 1), Ep(0x81, c.attributes, c.value, 4)});
    const CUsbConfig config(bytes.data(), bytes.size());
    ASSERT_EQ(config.InterfaceObjects(), 1);
    const CUsbInterface& itf = *config.Interface(0);
    ASSERT_EQ(itf.EndpointObjects(), c.made ? 1 : 0) << int(c.attributes);
    // Without an endpoint object there is nothing to dereference below.
    if (!c.made) continue;
    const CUsbEndPoint& e = *itf.Endpoint(0);
    EXPECT_EQ(e.MaxPacketSize(), c.maxPacket) << int(c.attributes);
    EXPECT_EQ(e.Interval(), 4);
    EXPECT_TRUE(e.DirectionIn());
    EXPECT_EQ(e.TimeoutMs(), 10000u);
  }
}

TEST(UsbConfig, WalksWithinItsLimitsAndItsBytes) {
  std::vector<Bytes> nine;
  for (std::uint8_t i = 0; i < 9; ++i) nine.push_back(Itf(i, 0, 0));
  // The interface claims 20 endpoints so that its own count cannot be what stops the walk at 15.
  std::vector<Bytes> sixteen{Itf(0, 0, 20)};
  for (std::uint8_t i = 1; i <= 16; ++i) sixteen.push_back(Ep(i, 2));
  std::vector<Bytes> twelveOthers{Itf(0, 0, 1)};
  for (int i = 0; i < 12; ++i) twelveOthers.push_back(Other(5, 0x24));
  twelveOthers.push_back(Ep(0x81, 2));
  std::vector<Bytes> elevenOthers(twelveOthers.begin(), twelveOthers.end());
  // Index 0 is the interface, so this drops the first filler and leaves eleven in front of the
  // endpoint.
  elevenOthers.erase(elevenOthers.begin() + 1);
  struct Case {
    const char* what;
    Bytes bytes;
    int interfaces;
    int endpointsOfFirst;
    // Counts the interface descriptor and everything walked after it up to the next interface,
    // skipped descriptors included: the short endpoint case gives 9 + 6 + 7 = 22. A descriptor
    // that ends the walk is not counted. With a total of 20, the headers use 18 bytes and the
    // endpoint would end at 25, so 9 remains.
    std::uint16_t totalLengthOfFirst;
  } cases[] = {
      {"two endpoints", Config({Itf(0, 0, 2), Ep(0x08, 2), Ep(0x82, 2)}), 1, 2, 23},
      {"at most 8 interfaces", Config(nine), 8, 0, 9},
      {"at most 15 endpoints besides the control one", Config(sixteen), 1, 15, 9 + 15 * 7},
      {"11 other descriptors are skipped", Config(elevenOthers), 1, 1, 9 + 11 * 5 + 7},
      {"the 12th other descriptor ends the walk", Config(twelveOthers), 1, 0, 9 + 11 * 5},
      {"a zero length ends the walk", Config({Itf(0, 0, 1), Bytes{0, 0}, Ep(0x81, 2), Itf(1, 0, 0)}), 1, 0, 9},
      {"a length of 1 ends the walk", Config({Itf(0, 0, 1), Bytes{1}, Ep(0x81, 2)}), 1, 0, 9},
      {"total length beyond the data", Config({Itf(0, 0, 1), Ep(0x81, 2)}, 200), 1, 1, 16},
      {"total length cuts an endpoint", Config({Itf(0, 0, 1), Ep(0x81, 2)}, 20), 1, 0, 9},
      {"total length cuts the interface", Config({Itf(0, 0, 1), Ep(0x81, 2)}, 12), 0, 0, 0},
      {"a descriptor past the end", Config({Itf(0, 0, 1), Bytes{7, 5, 0x81}}), 1, 0, 9},
      {"an endpoint shorter than 7 bytes is skipped", Config({Itf(0, 0, 1), Other(6, 5), Ep(0x82, 2)}), 1, 1, 22},
      {"the next interface keeps its endpoints", Config({Itf(0, 0, 2), Ep(0x81, 2), Itf(1, 0, 1), Ep(0x02, 2)}), 2,
       1, 16},
      {"a short interface descriptor is not one", Config({Other(5, 4), Itf(0, 0, 0)}), 1, 0, 9},
  };
  for (const Case& c : cases) {
    const CUsbConfig config(c.bytes.data(), c.bytes.size());
    ASSERT_EQ(config.InterfaceObjects(), c.interfaces) << c.what;
    if (c.interfaces == 0) continue;
    EXPECT_EQ(config.Interface(0)->EndpointObjects(), c.endpointsOfFirst) << c.what;
    EXPECT_EQ(config.Interface(0)->TotalLength(), c.totalLengthOfFirst) << c.what;
  }
  // Headers too short to be one give nothing.
  const Bytes tiny{9, 2, 40, 0};
  // Four bytes cannot hold the nine-byte header, whatever total they claim.
  EXPECT_EQ(CUsbConfig(tiny.data(), tiny.size()).InterfaceObjects(), 0);
  EXPECT_EQ(CUsbConfig(nullptr, 0).TotalLength(), 0);
  const Bytes zeroHeader = Config({Itf(0, 0, 0)});
  Bytes broken = zeroHeader;
  broken[0] = 0;
  EXPECT_EQ(CUsbConfig(broken.data(), broken.size()).InterfaceObjects(), 0);
}

// Each alternate setting gets an interface object of its own, so two interfaces make three objects
// here. Both objects of interface 0 report 2 settings.
TEST(UsbConfig, CountsAlternateSettingsOfEachInterface) {
  const Bytes b = Config({Itf(0, 0, 0), Itf(0, 1, 1), Ep(0x81, 1, 1024), Itf(1, 0, 0)});
  const CUsbConfig c(b.data(), b.size());
  ASSERT_EQ(c.InterfaceObjects(), 3);
  EXPECT_EQ(c.Interface(0)->AlternateSettings(), 2);
  EXPECT_EQ(c.Interface(1)->AlternateSettings(), 2);
  EXPECT_EQ(c.Interface(2)->AlternateSettings(), 1);
  EXPECT_EQ(c.Value(), 1);
  // This is the raw byte of the descriptor, not a value in milliamperes.
  EXPECT_EQ(c.MaxPower(), 50);
}

TEST(UsbDevice, KeepsAtMostTwoConfigurationsAndSelectsByStringIndex) {
  Bus b;
  auto d = b.Plug(kCameraConfig, kCamera, 3);
  d->SetConfiguration(1, Config({Itf(0, 0, 1), Ep(0x81, 3, 8)}, -1, 2, 7));
  d->SetConfiguration(2, Config({Itf(0, 0, 0)}, -1, 3, 9));
  CUsbDevice dev({kCamera}, true);
  ASSERT_TRUE(dev.IsOpen());
  EXPECT_EQ(dev.ConfigCount(), 3);
  EXPECT_EQ(dev.ConfigObjects(), 2);
  // 9 + 9 + 7 bytes: header, interface and one endpoint.
  EXPECT_EQ(dev.ConfigCopy(1).size(), 25u);
  EXPECT_EQ(dev.CurrentConfig(), 0);
  EXPECT_EQ(dev.EndPointCount(), 3);
  // The argument is the string index, 7, and not the configuration value, which is 2. The endpoint
  // list is rebuilt for the new configuration: one interrupt endpoint plus the control endpoint.
  ASSERT_TRUE(dev.SelectConfig(7));
  EXPECT_EQ(dev.CurrentConfig(), 1);
  EXPECT_EQ(dev.ConfigValue(), 2);
  EXPECT_EQ(dev.EndPointCount(), 2);
  EXPECT_NE(dev.InterruptIn(), nullptr);
  EXPECT_EQ(dev.BulkIn(), nullptr);
  // A string index that no kept configuration has still returns true, so CurrentConfig is what
  // tells which one was selected.
  ASSERT_TRUE(dev.SelectConfig(9));  // the third is not kept: the first
  EXPECT_EQ(dev.CurrentConfig(), 0);
}

TEST(UsbDevice, WithoutAConfigurationOpenFails) {
  Bus b;
  auto d = std::make_shared<zp::SimulatedUsbDevice>();
  d->SetDeviceDescriptor(zp::SimulatedUsbDevice::MakeDeviceDescriptor(kCamera.vendor, kCamera.product, 1));
  // Plugged in directly because Bus::Plug would set a configuration.
  b.bus.Plug(d);  // it claims one, but answers none
  CUsbDevice dev({kCamera}, false);
  EXPECT_FALSE(dev.Open(0));
  EXPECT_EQ(dev.ConfigObjects(), 0);
  // The ids come from the device descriptor, so they are known even though the open failed later.
  EXPECT_EQ(dev.VendorId(), 0x1856);
}

TEST(UsbDevice, AnInterfaceHeldByAnotherHandleKeepsOpenFromSucceeding) {
  Bus b;
  b.Plug(kCameraConfig);
  CUsbDevice first({kCamera}, true);
  ASSERT_TRUE(first.IsOpen());
  CUsbDevice second({kCamera}, false);
  EXPECT_FALSE(second.Open(0));
  EXPECT_EQ(second.LastUsbStatus(), zp::kUsbErrorBusy);
  // Release gives the interface back, after which the second object can open the same device.
  first.Release();
  EXPECT_TRUE(second.Open(0));
}

TEST(UsbEndPoint, ATimeOutCancelsWaitsForTheCancelAndFails) {
  Bus b;
  auto d = b.Plug(kCameraConfig);
  CUsbDevice dev({kCamera}, true);
  CUsbEndPoint* in = dev.BulkIn();
  ASSERT_NE(in, nullptr);
  in->SetTimeoutMs(4000);
  std::uint8_t buf[1024];
  // The count goes in as the buffer size and comes out as the bytes moved, 0 after a timeout, so
  // it must be set again before the next call.
  std::uint32_t n = sizeof buf;
  const auto t0 = b.clock.Now();
  EXPECT_FALSE(in->Transfer(buf, &n));
  EXPECT_EQ(b.clock.Now() - t0, 4000ms);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(in->LastUsbStatus(), zp::kUsbErrorTimeout);
  // The cancelled read must have left the queue before Transfer returns; otherwise it could still
  // write into a buffer the caller has taken back.
  EXPECT_EQ(in->QueuedTransfers(), 0u);
  // The endpoint works again afterwards, and the packet is not lost to the
  // cancelled read.
  d->InPipe(0x82).PushPacket({1, 2, 3, 4});
  n = sizeof buf;
  EXPECT_TRUE(in->Transfer(buf, &n));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(in->LastBytes(), 4u);
}

TEST(UsbEndPoint, AbortCancelsEverythingQueuedOnThatEndpointOnly) {
  Bus b;
  auto d = b.Plug(kCameraConfig);
  CUsbDevice dev({kCamera}, true);
  std::uint8_t bufs[3][64];
  for (auto& buf : bufs) ASSERT_TRUE(dev.BulkIn()->StartTransfer(buf, 64));
  EXPECT_EQ(dev.BulkIn()->QueuedTransfers(), 3u);
  std::uint32_t n = 0;
  // Refused because three reads are waiting: a direct transfer would otherwise take data that
  // belongs to the first of them.
  EXPECT_FALSE(dev.BulkIn()->Transfer(bufs[0], &n));  // cannot overtake the queue
  EXPECT_EQ(dev.BulkIn()->LastUsbStatus(), zp::kUsbErrorBusy);
  EXPECT_TRUE(dev.BulkIn()->AbortTransfer());
  EXPECT_EQ(dev.BulkIn()->QueuedTransfers(), 0u);
  std::uint8_t cmd[6] = {0xA5, 1};
  n = 6;
  EXPECT_TRUE(dev.BulkOut()->Transfer(cmd, &n));
  EXPECT_EQ(n, 6u);
}

TEST(UsbEndPoint, QueuedTransfersCompleteInOrder) {
  Bus b;
  auto d = b.Plug(kCameraConfig);
  CUsbDevice dev({kCamera}, true);
  // Packet k has k bytes of value k, so both the length and the content tell which packet landed
  // in which buffer.
  for (std::uint8_t k = 1; k <= 3; ++k) d->InPipe(0x82).PushPacket(Bytes(k, k));
  std::uint8_t bufs[3][8] = {};
  for (auto& buf : bufs) ASSERT_TRUE(dev.BulkIn()->StartTransfer(buf, 8));
  for (std::uint32_t k = 1; k <= 3; ++k) {
    std::uint32_t n = 0;
    ASSERT_TRUE(dev.BulkIn()->WaitForTransfer(&n));
    EXPECT_EQ(n, k);
    EXPECT_EQ(bufs[k - 1][0], k);
  }
  std::uint32_t n = 0;
  EXPECT_FALSE(dev.BulkIn()->WaitForTransfer(&n));  // nothing queued
}

TEST(UsbEndPoint, IsochronousTransfersAreNotOffered) {
  Bus b;
  b.Plug(Config({Itf(0, 0, 1), Ep(0x81, 1, 1024)}));
  CUsbDevice dev({kCamera}, true);
  // The endpoint object exists and can be found; it is the transfer itself that is refused.
  ASSERT_NE(dev.IsocIn(), nullptr);
  std::uint8_t buf[16];
  std::uint32_t n = sizeof buf;
  EXPECT_FALSE(dev.IsocIn()->Transfer(buf, &n));
  EXPECT_EQ(dev.IsocIn()->LastUsbStatus(), zp::kUsbErrorNotSupported);
}

TEST(UsbEndPoint, ControlRequestsCarryTheirFields) {
  struct Vendor : zp::SimulatedUsbDevice {
    zp::UsbControlSetup seen;
    int Control(const zp::UsbControlSetup& s, std::uint8_t* data, std::uint16_t length) override {
      // Standard reads from the device (0x80) and from an interface (0x81) go to the base class so
      // that opening still gets its descriptors. Other requests are recorded, the latest replacing
      // the one before.
      if (s.requestType == 0x80 || s.requestType == 0x81) return SimulatedUsbDevice::Control(s, data, length);
      seen = s;
      return length;
    }
  };
  Bus b;
  auto d = std::make_shared<Vendor>();
  d->SetDeviceDescriptor(zp::SimulatedUsbDevice::MakeDeviceDescriptor(kCamera.vendor, kCamera.product));
  d->SetConfiguration(0, kCameraConfig);
  b.bus.Plug(d);
  CUsbDevice dev({kCamera}, true);
  CUsbControlEndPoint* c = dev.ControlEndPoint();
  ASSERT_EQ(c, dev.EndPoint(0));
  c->direction = 1;
  c->type = 2;
  c->recipient = 1;
  c->request = 0xB3;
  c->value = 0x1234;
  c->index = 7;
  std::uint8_t buf[4];
  std::uint32_t n = 4;
  EXPECT_TRUE(c->Transfer(buf, &n));
  // Direction 1 in bit 7, type 2 in bits 5-6 and recipient 1 give 0x80 + 0x40 + 0x01 = 0xC1.
  EXPECT_EQ(d->seen.requestType, 0xC1);
  EXPECT_EQ(d->seen.request, 0xB3);
  EXPECT_EQ(d->seen.value, 0x1234);
  EXPECT_EQ(d->seen.index, 7);
  EXPECT_EQ(n, 4u);
  // The control endpoint works through Transfer alone and refuses to queue.
  EXPECT_FALSE(c->StartTransfer(buf, 4));
}

TEST(UsbDevice, StatusTextKeepsItsFormWithTheLibraryNames) {
  struct Case {
    int status;
    const char* text;
  } cases[] = {
      {zp::kUsbErrorTimeout, " [state=ERROR status=LIBUSB_ERROR_TIMEOUT]"},
      {zp::kUsbErrorPipe, " [state=STALLED status=LIBUSB_ERROR_PIPE]"},
      {-77, " [state=ERROR status=UNKNOWN]"},
  };
  for (const Case& c : cases) {
    char buf[128];
    CUsbDevice::StatusText(c.status, buf, sizeof buf);
    EXPECT_STREQ(buf, c.text);
  }
  char small[8];
  CUsbDevice::StatusText(zp::kUsbErrorTimeout, small, sizeof small);
  // Eight bytes hold seven characters and the terminator, so a short buffer cuts the text instead
  // of overrunning.
  EXPECT_STREQ(small, " [state");
  char ok[128];
  CUsbDevice::StatusText(zp::kUsbOk, ok, sizeof ok);
  // A prefix comparison: what follows the status name is left open.
  EXPECT_EQ(std::string(ok).rfind(" [state=SUCCESS status=LIBUSB_SUCCESS", 0), 0u);
}

TEST(UsbDevice, UnplugMakesTransfersFailAndReleaseStaysSafe) {
  Bus b;
  auto d = b.Plug(kCameraConfig);
  CUsbDevice dev({kCamera}, true);
  std::uint8_t buf[8];
  // The read is queued before the unplug, so the wait has to end a transfer whose device has gone.
  ASSERT_TRUE(dev.BulkIn()->StartTransfer(buf, 8));
  b.bus.Unplug(*d);
  std::uint32_t n = 0;
  EXPECT_FALSE(dev.BulkIn()->WaitForTransfer(&n));
  EXPECT_EQ(dev.BulkIn()->LastUsbStatus(), zp::kUsbErrorNoDevice);
  EXPECT_EQ(dev.DeviceCount(), 0);
  dev.Release();
  // Release must close the handle even though the device is no longer there.
  EXPECT_EQ(b.bus.OpenHandles(), 0);
}

}  // namespace
