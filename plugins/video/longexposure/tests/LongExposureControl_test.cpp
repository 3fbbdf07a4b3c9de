/*
 * Drives the control from open to close against recording ports, a fake box library and a grabber
 * on the real clock. The first test takes one parallel exposure to its end and aborts a second on
 * the same thread, checking the bytes the port received; the second checks the code that opening
 * each mode gives. The parallel port and the serial factory are set globally, so the tests put
 * them back when done.
 */
#include "LongExposureControl.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFrames.h"
#include "platform/ParallelPort.h"
#include "platform/SerialPort.h"

namespace zv = zylar::video;
namespace zp = zylar::platform;

namespace {
// The mode picks the lines: 0x3BC and 0x378 are parallel ports, 0x200 the serial port and 0x201
// the box; the folder is where the port device or the box library is looked for.
zv::LongExposureSetup LinesFor(std::int32_t mode, std::string folder = ZYLAR_BIN_DIR) {
  zv::LongExposureSetup s;
  s.mode = mode;
  s.comNumber = 4;
  s.bits = zv::ParallelBits{0x08, 0x03, 0x04};
  s.folder = std::move(folder);
  return s;
}
std::vector<int> Bytes(const zp::RecordingParallelPort& port) {
  std::vector<int> out;
  for (const auto& w : port.Writes()) out.push_back(w.value);
  return out;
}
}  // namespace

TEST(LongExposureControl, AParallelExposureRunsItsBytesAndCloseJoinsTheThread) {
  zp::RecordingParallelPort port;
  zp::SetParallelPort(&port);
  zv::test::ClockFrames frames;
  zv::LongExposureControl control(frames);
  ASSERT_EQ(control.Open(LinesFor(0x3BC)), 0);
  EXPECT_EQ(Bytes(port), std::vector<int>{0x0F});  // at rest once opened
  // Matches the 10 ms frames of ClockFrames; 60 ms is then six whole periods and is not rounded.
  control.SetFramePeriod(10);
  frames.exposing = true;
  frames.Grab();
  ASSERT_EQ(control.Start(6), 0);  // 0.06 s
  ASSERT_TRUE(zv::test::WaitFor([&] { return control.State() == zv::LXSTATE_DONE; }));
  EXPECT_TRUE(control.TakeDone());
  EXPECT_FALSE(control.TakeDone());
  EXPECT_EQ(frames.integrated.load(), 1);
  // Rest, integration with only bit 3 high, amplifier bit 2 added, then rest again.
  EXPECT_EQ(Bytes(port), (std::vector<int>{0x0F, 0x08, 0x0C, 0x0F}));
  // An abort of the next one while integrating: the lines at rest at once.
  frames.Grab();
  // Far longer than the 5 s WaitFor allows, so the exposure cannot end by itself before the abort.
  ASSERT_EQ(control.Start(100000), 0);
  ASSERT_TRUE(zv::test::WaitFor([&] { return control.State() == zv::LXSTATE_INTEGRATING; }));
  frames.exposing = false;
  control.Abort();
  ASSERT_TRUE(zv::test::WaitFor([&] { return control.State() == zv::LXSTATE_IDLE; }));
  EXPECT_EQ(Bytes(port).back(), 0x0F);
  EXPECT_EQ(control.Thread()->ThreadsMade(), 1);
  control.Close();
  EXPECT_EQ(control.Thread(), nullptr);
  EXPECT_EQ(control.Start(6), 3);  // closed: nothing to run
  zp::SetParallelPort(nullptr);
}

TEST(LongExposureControl, EachModeOpensItsLinesOrGivesItsCode) {
  zv::test::ClockFrames frames;
  {
    auto script = std::make_shared<zp::RecordingSerialPort::Script>();
    zp::SetSerialPortFactory([script] { return std::make_unique<zp::RecordingSerialPort>(script); });
    zv::LongExposureControl control(frames);
    EXPECT_EQ(control.Open(LinesFor(0x200)), 0);
    {
      std::lock_guard<std::mutex> lock(script->lock);
      ASSERT_FALSE(script->events.empty());
      EXPECT_EQ(script->events[0].name, "COM4");
    }
    control.Close();
    script->failOpen = true;
    EXPECT_EQ(control.Open(LinesFor(0x200)), -7);
    zp::SetSerialPortFactory({});
  }
  {
    zv::LongExposureControl control(frames);
    EXPECT_EQ(control.Open(LinesFor(0x201, std::string(ZYLAR_LXUSB_FIXTURE_DIR) + "/partial")), 6);
    EXPECT_EQ(control.Open(LinesFor(0x378, std::string(ZYLAR_TEST_TMP) + "/no port device")), -6);
    EXPECT_EQ(control.Start(100), 3);
  }
  {
    zv::LongExposureControl control(frames);
    ASSERT_EQ(control.Open(LinesFor(0x201, std::string(ZYLAR_LXUSB_FIXTURE_DIR) + "/full")), 0);
    control.Close();
    // Closed, the box library stays loaded.
    void* library = ::dlopen((std::string(ZYLAR_LXUSB_FIXTURE_DIR) + "/full/ShoestringLXUSB_DLL.so").c_str(),
                             RTLD_NOW | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only for a library already loaded, and that handle is a reference
    // to give back.
    EXPECT_NE(library, nullptr);
    if (library) ::dlclose(library);
  }
}
