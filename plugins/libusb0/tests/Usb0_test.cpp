/*
 * Drives the 0.1 interface against a simulated bus with a simulated camera plugged in. Each test
 * installs its own bus through the rig, scans it so that the device lists are filled, and opens a
 * device from those lists. The library's lists and error text belong to the process, so they carry
 * over from one test to the next.
 */
#include "zylar/usb0.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "SimulatedTraqCamera.h"
#include "platform/SimulatedUsb.h"

namespace zp = zylar::platform;

namespace {

// Member order matters: the bus needs the clock and the installation needs the bus, and they are
// taken down in reverse. The constructor's body runs after every member is made, so the device
// exists when it is plugged in.
struct Rig {
  Rig() { bus.Plug(device); }
  zp::TestClock clock;
  zp::SimulatedUsbBus bus{&clock};
  zp::ScopedUsbBus installed{bus};
  std::shared_ptr<SimulatedTraqCamera> device = std::make_shared<SimulatedTraqCamera>();
};

std::vector<struct usb_device*> Devices() {
  std::vector<struct usb_device*> out;
  for (usb_bus* b = usb_get_busses(); b; b = b->next) {
    for (struct usb_device* d = b->devices; d; d = d->next) out.push_back(d);
  }
  return out;
}

}  // namespace

TEST(Usb0, BussesListThePresentDevicesAndFollowRemovals) {
  Rig rig;
  usb_init();
  usb_find_busses();
  // The scan just before has already counted the arrival, so only a negative result would be wrong
  // here.
  EXPECT_GE(usb_find_devices(), 0);
  std::vector<struct usb_device*> found = Devices();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->descriptor.idVendor, 0x1856);
  EXPECT_EQ(found[0]->descriptor.idProduct, 0x0012);
  EXPECT_EQ(found[0]->descriptor.bNumConfigurations, 1);
  auto second = std::make_shared<SimulatedTraqCamera>();
  rig.bus.Plug(second);
  EXPECT_EQ(usb_find_devices(), 1);
  EXPECT_EQ(Devices().size(), 2u);
  rig.bus.Unplug(*rig.device);
  EXPECT_EQ(usb_find_devices(), 1);
  EXPECT_EQ(Devices().size(), 1u);
  // usb_open searches the present devices by id and no longer finds this one.
  EXPECT_EQ(usb_open(found[0]), nullptr);  // gone: not openable, the node still valid
}

TEST(Usb0, ControlAndBulkGiveByteCountsOrNegativeErrors) {
  Rig rig;
  usb_find_devices();
  usb_dev_handle* h = usb_open(Devices().at(0));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(usb_set_configuration(h, 1), 0);
  EXPECT_EQ(usb_claim_interface(h, 0), 0);
  char probe[4] = {};
  EXPECT_EQ(usb_control_msg(h, 0xC2, 0x55, 0, 0x1234, probe, 4, 1000), 4);
  // The low byte of the index 0x1234.
  EXPECT_EQ(static_cast<unsigned char>(probe[0]), 0x34);
  EXPECT_EQ(usb_control_msg(h, 0xC2, 0x77, 0, 0, probe, 4, 1000), -EPIPE);
  // A negative size is refused before the bus is asked.
  EXPECT_EQ(usb_control_msg(h, 0xC2, 0x55, 0, 0, probe, -1, 1000), -EINVAL);
  char cancel = 0x30;
  EXPECT_EQ(usb_bulk_write(h, 1, &cancel, 1, 1000), 1);
  EXPECT_EQ(rig.device->Cancels(), 1);
  char nothing[16];
  EXPECT_EQ(usb_bulk_read(h, 0x82, nothing, 16, 500), -ETIMEDOUT);
  EXPECT_NE(std::string(usb_strerror()), "");
  EXPECT_EQ(usb_close(h), 0);
}

TEST(Usb0, ReapTimeOutCancelsAndFreeEndsAPendingRead) {
  Rig rig;
  usb_find_devices();
  usb_dev_handle* h = usb_open(Devices().at(0));
  ASSERT_NE(h, nullptr);
  std::vector<char> a(64), b(64);
  void* ca = nullptr;
  void* cb = nullptr;
  ASSERT_EQ(usb_bulk_setup_async(h, &ca, 0x82), 0);
  ASSERT_EQ(usb_bulk_setup_async(h, &cb, 0x82), 0);
  ASSERT_EQ(usb_submit_async(ca, a.data(), 64), 0);
  EXPECT_EQ(usb_submit_async(ca, a.data(), 64), -EINVAL);  // still pending
  EXPECT_EQ(usb_reap_async(ca, 200), -ETIMEDOUT);
  // With nothing pending, a time-out of 0 does not cancel; Finish returns the status the earlier
  // cancel left.
  EXPECT_EQ(usb_reap_async(ca, 0), -EINTR);  // nothing pending now: the cancelled result
  ASSERT_EQ(usb_submit_async(cb, b.data(), 64), 0);
  EXPECT_EQ(usb_free_async(&cb), 0);  // frees a pending transfer safely
  EXPECT_EQ(cb, nullptr);
  EXPECT_EQ(usb_free_async(&ca), 0);
  // The first free cleared the pointer.
  EXPECT_EQ(usb_free_async(&ca), -EINVAL);
  usb_close(h);
}
