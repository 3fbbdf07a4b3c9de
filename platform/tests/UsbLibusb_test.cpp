/*
 * Runs the libusb backend against whatever bus the machine really has, and checks raised process
 * priority as well. The bus tests fetch the bus through one helper and skip when libusb cannot
 * start, so their checks hold for any set of devices, including none.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cerrno>
#include <set>

#include "platform/Usb.h"

namespace zp = zylar::platform;

namespace {

// The real bus of the machine: whatever devices it has (often none in a
// container), the backend must list, open and close them without harm.
zp::UsbBus* RealBusOrSkip() {
  std::string error;
  zp::UsbBus* bus = zp::LibusbBus(&error);
  // A null bus must come with a readable reason. The helper cannot skip by itself, since
  // GTEST_SKIP only returns from the function it stands in; each caller therefore tests the result
  // again.
  if (bus == nullptr) {
    EXPECT_FALSE(error.empty());
    EXPECT_NE(error.find("USB library"), std::string::npos) << error;
  }
  return bus;
}

TEST(LibusbBus, ListsDevicesWithTheirDescriptors) {
  zp::UsbBus* bus = RealBusOrSkip();
  if (bus == nullptr) GTEST_SKIP() << "libusb cannot start on this machine";
  std::set<std::uint64_t> ids;
  for (const zp::UsbDeviceInfo& d : bus->Devices()) {
    // Byte 1 of a USB descriptor is its type, and 1 means device.
    EXPECT_EQ(d.deviceDescriptor[1], 1) << "descriptor type of a device descriptor";
    EXPECT_TRUE(ids.insert(d.id).second) << "ids are unique";
  }
  // The list is stable while nothing is plugged in or out.
  EXPECT_EQ(bus->Devices().size(), ids.size());
}

TEST(LibusbBus, OpeningADeviceThatIsNotThereFails) {
  zp::UsbBus* bus = RealBusOrSkip();
  if (bus == nullptr) GTEST_SKIP() << "libusb cannot start on this machine";
  zp::UsbDeviceInfo missing;
  missing.busNumber = 255;
  // USB device addresses end at 127, so no real device can match 255.
  missing.address = 255;
  int status = zp::kUsbOk;
  EXPECT_EQ(bus->Open(missing, &status), nullptr);
  EXPECT_EQ(status, zp::kUsbErrorNoDevice);
  // Position 1048576 lies far beyond any real device list; a bad position gives "not found",
  // unlike the "no device" above.
  EXPECT_EQ(bus->OpenAt(1u << 20, &status), nullptr);
  EXPECT_EQ(status, zp::kUsbErrorNotFound);
}

TEST(LibusbBus, HotplugListenersCanBeAddedAndRemoved) {
  zp::UsbBus* bus = RealBusOrSkip();
  if (bus == nullptr) GTEST_SKIP() << "libusb cannot start on this machine";
  const int id = bus->AddHotplugListener([](const zp::UsbDeviceInfo&, bool) {});
  EXPECT_GE(id, 0);
  bus->RemoveHotplugListener(id);
}

TEST(LibusbBus, IsTheProcessBusWhenNoneIsInstalled) {
  if (zp::InstalledUsbBus() != nullptr) GTEST_SKIP() << "a bus is installed";
  zp::UsbBus* bus = zp::LibusbBus();
  if (bus == nullptr) GTEST_SKIP() << "libusb cannot start on this machine";
  EXPECT_EQ(&zp::CurrentUsbBus(), bus);
}

TEST(RaisedPriority, RaisesWherePermittedAndRestores) {
  errno = 0;
  const int before = getpriority(PRIO_PROCESS, 0);
  {
    zp::ScopedRaisedPriority raised;
    if (raised.Raised()) {
      // A lower nice value means a higher priority, hence less-than. Without the permission to
      // raise it, only the restore is checked.
      EXPECT_LT(getpriority(PRIO_PROCESS, 0), before);
    }
  }
  EXPECT_EQ(getpriority(PRIO_PROCESS, 0), before);
}

}  // namespace
