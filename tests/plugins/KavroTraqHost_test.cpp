// The first deep-space camera's and the autoguider camera's plug-ins as the
// camera library's host wrapper drives them: loaded by their module names
// from the library folder (with the USB libraries beside them), they find
// their simulated cameras on the process's simulated bus, expose, read out
// and, for the autoguider, guide.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "SimulatedQuillCamera.h"
#include "SimulatedTraqCamera.h"
#include "host/PlugInCamera.h"
#include "platform/Clock.h"
#include "platform/SimulatedUsb.h"
#include "platform/TestRegistry.h"

namespace fs = std::filesystem;
namespace zp = zylar::platform;
using namespace std::chrono_literals;

namespace {

// Each test gets an emptied library folder, a test registry and a simulated USB bus that runs on a
// test clock. A test plugs its simulated camera into the bus before OpenCamera, then takes the
// host wrapper through an exposure and compares what the camera recorded with what was asked. The
// deep-space test goes on to compare the image and count the handles left open; the autoguider
// test sends a guide pulse instead.
class KavroTraqHost : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::path(ZYLAR_TEST_TMP) / "camera library \xc3\xa9" /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A folder left by an earlier run has to go first, because copy_file reports an error when its
    // target exists.
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const char* f : {"CCDPlugKavro.so", "QuillDLL.so", "CCDPlugTRAQ.so", "TRAQIF.so", "libusb0.so"}) {
      fs::copy_file(fs::path(ZYLAR_BIN_DIR) / f, folder / f);
    }
    zylar::camera::SetLibraryFolder(folder.string());
  }
  void TearDown() override { zylar::camera::SetLibraryFolder(std::string()); }

  // Polls the plug-in up to 20000 times, with 1 ms of real sleep between polls. A failed ASSERT
  // returns from this helper only, so the calling test carries on.
  static void WaitIdle(CPlugInCamera& host) {
    std::int32_t state = CAMSTATE_EXPOSING;
    for (int i = 0; i < 20000 && state == CAMSTATE_EXPOSING; ++i) {
      host.PlugIn()->GetStatus(&state, nullptr);
      if (state == CAMSTATE_EXPOSING) std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(state, CAMSTATE_IDLE);
  }

  fs::path folder;
  zp::ScopedTestRegistry registry;
  // The order of these members counts: time and bus take the clock and installed takes the bus, so
  // each is built after what it uses and destroyed before it.
  zp::TestClock clock{std::chrono::seconds(500)};
  zp::ScopedTestTime time{clock};
  zp::SimulatedUsbBus bus{&clock};
  zp::ScopedUsbBus installed{bus};
};

TEST_F(KavroTraqHost, FirstDeepSpaceCameraExposesAndReadsOut) {
  auto camera = std::make_shared<SimulatedQuillCamera>();
  bus.Plug(camera);
  CPlugInCamera host;
  ASSERT_EQ(host.OpenCamera("CCDPlugKavro.dll", nullptr, ""), 0);
  EXPECT_TRUE(host.IsLongForm());
  ASSERT_EQ(host.StartExposure(1.0f, 0, 0, 752, 582, 1, 1, true, false, false), 0);
  WaitIdle(host);
  EXPECT_EQ(camera->LastExposureMs(), 1000);
  ASSERT_EQ(host.ReadOut(), 0);
  std::int32_t step = 0;
  const std::uint16_t* image = host.GetBuffer(0, &step);
  ASSERT_NE(image, nullptr);
  const std::vector<std::uint16_t> expected = SimulatedQuillCamera::TestImage();
  for (int i = 0; i < 752 * 582; i += 101) ASSERT_EQ(image[i], expected[i]) << i;
  host.CloseCamera();
  EXPECT_EQ(bus.OpenHandles(), 0);
}

TEST_F(KavroTraqHost, AutoguiderExposesAndGuides) {
  auto camera = std::make_shared<SimulatedTraqCamera>();
  bus.Plug(camera);
  CPlugInCamera host;
  ASSERT_EQ(host.OpenCamera("CCDPlugTRAQ.dll", nullptr, ""), 0);
  EXPECT_FALSE(host.IsLongForm());
  ASSERT_EQ(host.StartExposure(6.0f, 0, 0, 1280, 1024, 1, 1, true, false, false), 0);
  WaitIdle(host);
  EXPECT_EQ(camera->Starts().back(), 6000);
  EXPECT_EQ(host.PulseGuide(30, -20), 0);
  ASSERT_FALSE(camera->Pulses().empty());
  EXPECT_EQ(camera->Pulses().back().directions, 0x30);
  EXPECT_EQ(camera->Pulses().back().xMs, 500);
  // Moves the test clock by the 500 ms recorded as xMs, so the pulse's time passes without a real
  // wait.
  clock.AdvanceMs(500);
  EXPECT_TRUE(host.IsPulseGuideDone());
  host.CloseCamera();
}

}  // namespace
