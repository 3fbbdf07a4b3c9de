// The video camera plug-in as the camera library's host wrapper drives it:
// CCDPlugKinevo.so loaded by its module name from the library folder lists
// the injected devices; the first whose name is one of the brand's video
// cameras is opened, and a frame integration of videotestsrc's colour bars
// is exposed and read out plane by plane.

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <thread>

#include "TestVideoDevices.h"
#include "host/PlugInCamera.h"
#include "platform/TestRegistry.h"
#include "zylar/VideoDevices.h"

namespace fs = std::filesystem;
namespace zp = zylar::platform;
using namespace std::chrono_literals;

namespace {

TEST(KinevoHost, TheInjectedVideoCameraConnectsAsKinevo) {
  static int argc = 1;
  static char name[] = "kinevo";
  static char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  zp::ScopedTestRegistry registry;
  const fs::path folder = fs::path(ZYLAR_TEST_TMP) / "camera library é";
  fs::create_directories(folder);
  fs::copy_file(fs::path(ZYLAR_BIN_DIR) / "CCDPlugKinevo.so", folder / "CCDPlugKinevo.so",
                fs::copy_options::overwrite_existing);
  zylar::camera::SetLibraryFolder(folder.string());
  videotest::TestDevices devices(std::vector<videotest::TestDevices::Device>{
      {"Some Webcam", videotest::kTestSource}, {"KV-SSI1 Camera", videotest::kTestSource}});
  videotest::ScopedVideoDevices injected(devices);

  LoadedPlugIn loaded;
  ASSERT_EQ(LoadCameraPlugIn(folder.string(), "CCDPlugKinevo.dll", &loaded), 0);
  CameraDescriptor d{};
  loaded.object->GetDescriptor(&d, nullptr, nullptr, nullptr);
  EXPECT_STREQ(d.name, "Kinevo");
  ASSERT_GE(d.groupCount, 2);
  int found = -1;
  for (int i = 0; i < d.groups[1].optionCount && found < 0; ++i)
    if (zylar::IsVideoCameraDevice(d.groups[1].options[i].text)) found = i;
  ASSERT_EQ(found, 1);
  const std::int32_t values[5] = {1, d.groups[1].options[found].value, 0, 0, 0};
  loaded.Release();

  CPlugInCamera host;
  ASSERT_EQ(host.OpenCamera("CCDPlugKinevo.dll", values, ""), 0);
  EXPECT_TRUE(host.IsLongForm());
  CameraInfo info{};
  host.GetCameraInfo(&info);
  EXPECT_EQ(info.width, 640);
  EXPECT_EQ(info.height, 480);
  ASSERT_EQ(host.StartExposure(2.0f, 0, 0, 640, 480, 1, 1, false, false, false), 0);
  int status = zylar::kStatusExposing;
  for (int i = 0; i < 2000 && status == zylar::kStatusExposing; ++i) {
    status = host.GetStatus();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(status, zylar::kStatusIdle);
  ASSERT_EQ(host.ReadOut(), 0);
  // Two frames of the bars: white, then blue at the right.
  std::int32_t step = 0;
  const std::uint16_t* red = host.GetBuffer(1, &step);
  ASSERT_NE(red, nullptr);
  EXPECT_EQ(step, 3);
  EXPECT_EQ(red[0], 2 * 255);
  EXPECT_EQ(red[639 * 3], 0);
  const std::uint16_t* blue = host.GetBuffer(3, &step);
  EXPECT_EQ(blue[639 * 3], 2 * 255);
  host.CloseCamera();
  zylar::camera::SetLibraryFolder(std::string());
}

}  // namespace
