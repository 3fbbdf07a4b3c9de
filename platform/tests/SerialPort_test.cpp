#include "platform/SerialPort.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/Registry.h"
#include "platform/TestRegistry.h"

namespace zp = zylar::platform;

namespace {

// Needs a ScopedTestRegistry alive in the caller, so that the entry lands in the test's registry.
// A failed ASSERT leaves only this helper; the calling test runs on.
void MapPort(const std::string& com, const std::string& path) {
  zp::RegKey key = zp::kNoKey;
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE, zp::kSerialPortsKey, &key), zp::ERROR_SUCCESS);
  ASSERT_EQ(zp::RegSetString(key, com, path), zp::ERROR_SUCCESS);
  zp::RegCloseKey(key);
}

}  // namespace

// An unmapped COMn becomes ttyS(n-1), so COM256 gives /dev/ttyS255, the last one accepted. A
// registry entry wins over that rule: COM3 gives ttyUSB0, not ttyS2. An unusable entry is an error
// and not a reason to fall back, so COM4 does not become ttyS3.
TEST(SerialPort, NamesMapToDevicePaths) {
  zp::ScopedTestRegistry registry;
  MapPort("COM3", "/dev/ttyUSB0");
  MapPort("COM4", "ttyUSB1");
  struct Case {
    const char* name;
    bool ok;
    const char* path;  // or a part of the sentence
  } cases[] = {
      {"COM1", true, "/dev/ttyS0"},
      {"com2", true, "/dev/ttyS1"},
      {"COM3", true, "/dev/ttyUSB0"},
      {"COM32", true, "/dev/ttyS31"},
      {"COM256", true, "/dev/ttyS255"},
      {"/dev/pts/7", true, "/dev/pts/7"},
      {"/tmp/a port", true, "/tmp/a port"},
      {"COM4", false, "not a device path"},
      {"COM0", false, "not a serial port name"},
      {"COM007", false, "not a serial port name"},
      {"COM257", false, "beyond the serial ports"},
      {"COM999", false, "beyond the serial ports"},
      {"COM", false, "not a serial port name"},
      {"COMx", false, "not a serial port name"},
      {"COM1 ", false, "not a serial port name"},
      {"LPT1", false, "not a serial port name"},
      {"", false, "not a serial port name"},
      {"//./COM1", true, "//./COM1"},
  };
  for (const Case& c : cases) {
    // Starts non-empty so that the refused rows prove the path is cleared, not just left alone.
    std::string path = "old";
    std::string why;
    EXPECT_EQ(zp::SerialDevicePath(c.name, &path, &why), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(path, c.path) << c.name;
    } else {
      EXPECT_TRUE(path.empty()) << c.name;
      EXPECT_NE(why.find(c.path), std::string::npos) << c.name << ": " << why;
    }
  }
}

TEST(SerialPort, TheRecordingFakeRecordsWithTheClockAndFailsAsScripted) {
  zp::TestClock clock(std::chrono::milliseconds(1000));
  zp::ScopedTestTime time(clock);
  auto script = std::make_shared<zp::RecordingSerialPort::Script>();
  zp::SetSerialPortFactory([script] { return std::make_unique<zp::RecordingSerialPort>(script); });
  std::unique_ptr<zp::SerialPort> port = zp::CreateSerialPort();
  // An empty factory brings back the real port class; the port made above stays a recording one.
  zp::SetSerialPortFactory({});
  EXPECT_NE(dynamic_cast<zp::TermiosSerialPort*>(zp::CreateSerialPort().get()), nullptr);

  ASSERT_TRUE(port->Open("COM2", {9600, false, true}));
  const std::uint8_t a[] = {0x03};
  ASSERT_TRUE(port->Write(a, 1));
  zp::WaitMs(300);
  ASSERT_TRUE(port->SetModemLine(zp::ModemLine::kRts, true));
  // Set after the first write, so the budget applies to the next one: two of three bytes are
  // taken, the call fails, and the two are still recorded as an event.
  script->writeBudget = 2;
  const std::uint8_t b[] = {1, 2, 3};
  EXPECT_FALSE(port->Write(b, 3));  // a short write
  EXPECT_NE(port->LastError().find("2 of 3"), std::string::npos);
  port->Close();
  ASSERT_EQ(script->events.size(), 5u);
  using E = zp::RecordingSerialPort::Event;
  EXPECT_EQ(script->events[0].kind, E::kOpen);
  EXPECT_EQ(script->events[0].name, "COM2");
  EXPECT_TRUE(script->events[0].settings.dtrOn);
  EXPECT_EQ(script->events[1].bytes, std::vector<std::uint8_t>{0x03});
  EXPECT_EQ(script->events[1].timeMs, 1000);
  EXPECT_EQ(script->events[2].kind, E::kLine);
  // The clock starts at 1000 and WaitMs(300) moves it, giving 1300 without a real delay.
  EXPECT_EQ(script->events[2].timeMs, 1300);
  EXPECT_EQ(script->events[3].bytes, (std::vector<std::uint8_t>{1, 2}));
  EXPECT_EQ(script->events[4].kind, E::kClose);

  script->failOpen = true;
  EXPECT_FALSE(port->Open("COM2", {}));
  EXPECT_FALSE(port->IsOpen());
  EXPECT_FALSE(port->Open("COM0", {}));  // names are checked as the real port checks them
}
