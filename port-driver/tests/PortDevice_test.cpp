#include "zylar/PortDevice.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <linux/ppdev.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ModuleLoader.h"
#include "platform/ParallelPort.h"

namespace pio = zylar::portio;
namespace zp = zylar::platform;

namespace {

struct Device {
  zp::Module module;
  pio::ZylarIoOpenProc open = nullptr;
  pio::ZylarIoControlProc control = nullptr;
  pio::ZylarIoCloseProc close = nullptr;
};

Device& TheDevice() {
  static Device d = [] {
    Device device;
    device.module = zp::Module::Load(ZYLAR_BIN_DIR, pio::kModuleName);
    device.open = device.module.Function<pio::ZylarIoOpenProc>(pio::kOpenName);
    device.control = device.module.Function<pio::ZylarIoControlProc>(pio::kControlName);
    device.close = device.module.Function<pio::ZylarIoCloseProc>(pio::kCloseName);
    return device;
  }();
  return d;
}

class PortDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(TheDevice().module.loaded()) << TheDevice().module.error();
    ASSERT_TRUE(TheDevice().open && TheDevice().control && TheDevice().close);
    zp::SetParallelPort(&m_fake);
    m_handle = TheDevice().open(pio::kDeviceName);
    ASSERT_NE(m_handle, nullptr);
  }
  void TearDown() override {
    TheDevice().close(m_handle);
    zp::SetParallelPort(nullptr);
  }
  std::uint32_t Write(std::uint32_t port, std::uint8_t value, std::uint32_t size = 8,
                      std::uint32_t* information = nullptr) {
    pio::PortWriteInput in{port, value, {0xAA, 0xBB, 0xCC}};
    return TheDevice().control(m_handle, pio::IOCTL_PORT_WRITE_UCHAR, &in, size, nullptr, 0, information);
  }

  zp::RecordingParallelPort m_fake;
  void* m_handle = nullptr;
};

}  // namespace

TEST_F(PortDevice, OpensOnlyByItsName) {
  const char* names[] = {"\\\\.\\zylario", "\\\\.\\ZYLARIO"};
  for (const char* name : names) {
    void* h = TheDevice().open(name);
    EXPECT_NE(h, nullptr) << name;
    TheDevice().close(h);
  }
  for (const char* name : {"ZylarIO", "\\\\.\\ZylarIO2", "\\\\.\\ZylarI", "", "/dev/parport0"}) {
    EXPECT_EQ(TheDevice().open(name), nullptr) << name;
  }
  EXPECT_EQ(TheDevice().open(nullptr), nullptr);
  TheDevice().close(nullptr);  // does nothing
}

TEST_F(PortDevice, WriteByteIsCheckedBeforeAnyAccess) {
  struct Case {
    std::uint32_t port;
    std::uint32_t size;
    std::uint32_t status;
    bool reaches;
  } cases[] = {
      {0x378, 8, pio::STATUS_SUCCESS, true},  {0x27A, 8, pio::STATUS_SUCCESS, true},
      {0x3BF, 8, pio::STATUS_SUCCESS, true},  {0x378, 5, pio::STATUS_SUCCESS, true},
      {0x378, 4, pio::STATUS_INVALID_PARAMETER, false}, {0x378, 0, pio::STATUS_INVALID_PARAMETER, false},
      {0x37C, 8, pio::STATUS_ACCESS_VIOLATION, false},  {0x377, 8, pio::STATUS_ACCESS_VIOLATION, false},
      {0x3F8, 8, pio::STATUS_ACCESS_VIOLATION, false},  {0x10378, 8, pio::STATUS_ACCESS_VIOLATION, false},
  };
  for (const Case& c : cases) {
    m_fake.Clear();
    std::uint32_t information = 99;
    EXPECT_EQ(Write(c.port, 0xF0, c.size, &information), c.status) << std::hex << c.port << " " << c.size;
    EXPECT_EQ(information, 0u);
    const auto writes = m_fake.Writes();
    ASSERT_EQ(writes.size(), c.reaches ? 1u : 0u) << std::hex << c.port;
    if (c.reaches) {
      EXPECT_EQ(writes[0].port, c.port);
      EXPECT_EQ(writes[0].value, 0xF0);
    }
  }
  // No input buffer, no handle, an unknown code.
  m_fake.Clear();
  EXPECT_EQ(TheDevice().control(m_handle, pio::IOCTL_PORT_WRITE_UCHAR, nullptr, 8, nullptr, 0, nullptr),
            pio::STATUS_INVALID_PARAMETER);
  pio::PortWriteInput in{0x378, 1, {}};
  EXPECT_EQ(TheDevice().control(nullptr, pio::IOCTL_PORT_WRITE_UCHAR, &in, 8, nullptr, 0, nullptr),
            pio::STATUS_INVALID_HANDLE);
  EXPECT_EQ(TheDevice().control(m_handle, 0x9C40FFFF, &in, 8, nullptr, 0, nullptr), pio::STATUS_NOT_IMPLEMENTED);
  EXPECT_TRUE(m_fake.Writes().empty());
}

TEST_F(PortDevice, TheBackendsOutcomeIsTheStatus) {
  struct Case {
    zp::ParallelResult result;
    std::uint32_t status;
  } cases[] = {
      {zp::ParallelResult::kNoDevice, pio::STATUS_NO_SUCH_DEVICE},
      {zp::ParallelResult::kNotSupported, pio::STATUS_NOT_IMPLEMENTED},
      {zp::ParallelResult::kDenied, pio::STATUS_ACCESS_DENIED},
      {zp::ParallelResult::kBusy, pio::STATUS_DEVICE_BUSY},
      {zp::ParallelResult::kIoError, pio::STATUS_IO_DEVICE_ERROR},
  };
  for (const Case& c : cases) {
    m_fake.FailWith(c.result);
    EXPECT_EQ(Write(0x378, 0xF0), c.status);
  }
}

namespace {
// Device files that record the ppdev backend's requests on /dev/parport0.
class RecordingFiles final : public zp::DeviceFiles {
 public:
  int Open(const std::string& path, int) override {
    log.push_back("open " + path);
    return path == "/dev/parport0" ? 3 : -ENOENT;
  }
  int Ioctl(int, unsigned long request, void* argument) override {
    if (request == PPCLAIM) log.push_back("claim");
    if (request == PPRELEASE) log.push_back("release");
    if (request == PPWDATA) log.push_back("data " + std::to_string(*static_cast<unsigned char*>(argument)));
    return 0;
  }
  void Close(int) override { log.push_back("close"); }
  std::vector<std::string> log;
};
}  // namespace

TEST_F(PortDevice, ReachesPpdevThroughTheDeviceFileSeam) {
  namespace fs = std::filesystem;
  const fs::path proc = fs::path(ZYLAR_TEST_TMP) / "proc";
  fs::create_directories(proc / "sys/dev/parport/parport0");
  std::ofstream(proc / "sys/dev/parport/parport0/base-addr") << "888\t0\n";
  RecordingFiles files;
  zp::PpdevParallelPort ppdev(files, proc.string());
  zp::SetParallelPort(&ppdev);
  std::uint32_t information = 7;
  EXPECT_EQ(Write(0x378, 0xF0, 8, &information), pio::STATUS_SUCCESS);
  EXPECT_EQ(information, 0u);
  EXPECT_EQ(files.log, (std::vector<std::string>{"open /dev/parport0", "claim", "data 240", "release", "close"}));
  files.log.clear();
  EXPECT_EQ(Write(0x37B, 0x01), pio::STATUS_NOT_IMPLEMENTED);  // base + 3 is out of ppdev's reach
  EXPECT_EQ(Write(0x278, 0x01), pio::STATUS_NO_SUCH_DEVICE);
  EXPECT_EQ(Write(0x37C, 0x01), pio::STATUS_ACCESS_VIOLATION);
  EXPECT_TRUE(files.log.empty());
}
