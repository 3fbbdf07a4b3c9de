// The second-generation camera plug-in as the camera library's host wrapper
// drives it: loaded as "CCDPlugVistrel2.dll" from the library folder, it finds
// the simulated camera on the process's simulated bus (the plug-in and the
// test share the platform library and so the bus), exposes and reads out the
// simulator's pattern.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "SimulatedVistrel2Camera.h"
#include "Sha256.h"
#include "host/PlugInCamera.h"
#include "platform/Clock.h"
#include "platform/SimulatedUsb.h"

namespace fs = std::filesystem;
namespace zp = zylar::platform;

namespace {

class Vistrel2Host : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::path(ZYLAR_TEST_TMP) / "camera library \xc3\xa9" /
             ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::copy_file(fs::path(ZYLAR_BIN_DIR) / "CCDPlugVistrel2.so", folder / "CCDPlugVistrel2.so");
    zylar::camera::SetLibraryFolder(folder.string());
  }
  void TearDown() override { zylar::camera::SetLibraryFolder(std::string()); }

  // The committed digest of a readout of the plug-in's goldens.
  static std::string Golden(const std::string& key) {
    std::ifstream in(std::string(ZYLAR_SOURCE_DIR) + "/plugins/vistrel2/tests/readout_goldens.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.rfind(key + " ", 0) == 0) return line.substr(line.rfind(' ') + 1);
    }
    return {};
  }

  fs::path folder;
  zp::TestClock clock{std::chrono::seconds(500)};
  zp::ScopedTestTime time{clock};
  zp::SimulatedUsbBus bus{&clock};
  zp::ScopedUsbBus installed{bus};
};

TEST_F(Vistrel2Host, ExposesAndReadsTheSimulatedCameraThroughTheWrapper) {
  auto camera = std::make_shared<SimulatedVistrel2Camera>(1);
  bus.Plug(camera);
  CPlugInCamera host;
  ASSERT_EQ(host.OpenCamera("CCDPlugVistrel2.dll", nullptr, ""), 0);
  EXPECT_EQ(host.Capabilities(), PLUGCAP_SETUP_DIALOG | PLUGCAP_COLOR_SENSOR);
  CameraInfo info{};
  host.GetCameraInfo(&info);
  EXPECT_EQ(info.width, 752);
  EXPECT_EQ(info.height, 581);
  EXPECT_EQ(info.exposureInMilliseconds, 1);
  ASSERT_EQ(host.StartExposure(1.0f, 0, 0, 752, 581, 1, 1, true, false, false), 0);
  EXPECT_EQ((camera->LastExposure()[1] << 8) | camera->LastExposure()[2], 1000);  // milliseconds
  clock.AdvanceMs(1000);
  host.GetStatus();
  ASSERT_EQ(host.ReadOut(), 0);
  std::int32_t step = 0;
  const std::uint16_t* image = host.GetBuffer(0, &step);
  ASSERT_NE(image, nullptr);
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 752 * 581; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(image[i] & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(image[i] >> 8));
  }
  EXPECT_EQ(Sha256Hex(bytes.data(), bytes.size()), Golden("1 1000 1 0 0 752 581"));
  host.CloseCamera();
  EXPECT_EQ(bus.OpenHandles(), 0);
}

TEST_F(Vistrel2Host, WithoutACameraTheOpenFailsWithThePlugInsCode) {
  CPlugInCamera host;
  EXPECT_EQ(host.OpenCamera("CCDPlugVistrel2.dll", nullptr, ""), -4 + zylar::kCameraOpenErrorOffset);
  EXPECT_EQ(host.PlugIn(), nullptr);
}

}  // namespace
