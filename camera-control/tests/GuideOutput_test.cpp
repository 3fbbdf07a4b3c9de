// The guide outputs against the recording fakes and the port device.

#include "guide/GuideOutput.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GuideOutputSupport.h"
#include "platform/Clock.h"
#include "platform/ParallelPort.h"
#include "platform/SerialPort.h"
#include "platform/TestRegistry.h"

namespace zc = zylar::camera;
namespace zp = zylar::platform;
using Strings = std::vector<std::string>;
using Waits = std::vector<std::int64_t>;
using guidetest::FakeHost;
using guidetest::Hex;

namespace {

// The fakes' writes as "bytes@ms" (serial commands as text), oldest first.
Strings ParallelTimeline(const zp::RecordingParallelPort& fake, bool withPort = false) {
  Strings out;
  for (const auto& w : fake.Writes()) {
    // Hex pads to two digits, so the port goes out as its high and low byte: 0x378 becomes
    // "0378:".
    out.push_back((withPort ? Hex(w.port >> 8) + Hex(w.port & 0xFF) + ":" : std::string()) + Hex(w.value) + "@" +
                  std::to_string(w.timeMs));
  }
  return out;
}

Strings SerialTimeline(const zp::RecordingSerialPort::Script& script) {
  Strings out;
  for (const auto& e : script.events) {
    if (e.kind != zp::RecordingSerialPort::Event::kWrite) continue;
    std::string text;
    // Four bytes that begin with a colon are an LX200 command such as ":Mw#" and stay readable;
    // the one-byte relay codes are shown in hex.
    if (e.bytes.size() == 4 && e.bytes[0] == ':') {
      text.assign(e.bytes.begin(), e.bytes.end());
    } else {
      for (std::uint8_t b : e.bytes) text += Hex(b);
    }
    out.push_back(text + "@" + std::to_string(e.timeMs));
  }
  return out;
}

// Puts a recording parallel port, a scripted serial port and a test clock under the guide output,
// so that bytes and times can be compared exactly.
class GuideOutputTest : public ::testing::Test {
 protected:
  GuideOutputTest() : m_clock(std::chrono::milliseconds(0)), m_time(m_clock) {}
  void SetUp() override {
    zp::SetParallelPort(&m_parallel);
    m_script = std::make_shared<zp::RecordingSerialPort::Script>();
    // The factory holds its own reference to the script, so each port it makes records into, and
    // takes its failures from, the one the test looks at.
    auto script = m_script;
    zp::SetSerialPortFactory([script] { return std::make_unique<zp::RecordingSerialPort>(script); });
  }
  // The port was installed as a plain pointer to a member, so it must be taken out before the
  // fixture is destroyed.
  void TearDown() override {
    zp::SetParallelPort(nullptr);
    zp::SetSerialPortFactory({});
  }
  // Opens kind, then forgets what the open wrote and waited.
  std::unique_ptr<zc::CGuideOutput> Opened(int kind, int comPort = 0) {
    auto output = std::make_unique<zc::CGuideOutput>(&m_host, ZYLAR_BIN_DIR, "");
    EXPECT_TRUE(output->OpenGuideOutput(kind, comPort)) << kind;
    m_parallel.Clear();
    m_script->events.clear();
    m_clock.ClearWaits();
    // Taken after the open because opening can take time itself: kind 5 waits 2100 ms.
    m_start = m_clock.NowMs();
    return output;
  }
  std::string At(std::int64_t ms) const { return "@" + std::to_string(m_start + ms); }

  zp::ScopedTestRegistry m_registry;
  // m_time is built from m_clock, and members are built in declaration order, so the clock must
  // stay above it.
  zp::TestClock m_clock;
  zp::ScopedTestTime m_time;
  zp::RecordingParallelPort m_parallel;
  std::shared_ptr<zp::RecordingSerialPort::Script> m_script;
  FakeHost m_host;
  std::int64_t m_start = 0;
};

}  // namespace
// Kinds 2 to 4 and 8 to 10 each stand for one parallel port and write their idle byte at the open;
// 5 to 7 open a serial port, and of these only 5 writes to it. Kind 0 touches no port.
TEST_F(GuideOutputTest, OpensEachKindAsItsDeviceNeeds) {
  struct Case {
    int kind;
    Strings parallel;
    const char* serialName;
    int baud;
    bool dtr;
    Strings serial;
    Waits waits;
  } cases[] = {
      {0, {}, nullptr, 0, false, {}, {}},
      {2, {"0378:F0@0"}, nullptr, 0, false, {}, {}},
      {3, {"0278:F0@0"}, nullptr, 0, false, {}, {}},
      {4, {"03BC:F0@0"}, nullptr, 0, false, {}, {}},
      {8, {"0378:00@0"}, nullptr, 0, false, {}, {}},
      {9, {"0278:00@0"}, nullptr, 0, false, {}, {}},
      {10, {"03BC:00@0"}, nullptr, 0, false, {}, {}},
      {5, {}, "COM3", 9600, true, {"0D@2100", "00@2100"}, {2100}},
      {6, {}, "COM3", 300, false, {}, {}},
      {7, {}, "COM3", 9600, false, {}, {}},
  };
  for (const Case& c : cases) {
    // A clock for each kind starts the times at 0 again, so the table can give them absolutely, as
    // in "0D@2100".
    zp::TestClock clock;
    zp::ScopedTestTime time(clock);
    m_parallel.Clear();
    m_script->events.clear();
    zc::CGuideOutput output(&m_host, ZYLAR_BIN_DIR, "");
    EXPECT_EQ(output.Kind(), 2);
    EXPECT_FALSE(output.IsActive());
    ASSERT_TRUE(output.OpenGuideOutput(c.kind, 2)) << c.kind;
    EXPECT_EQ(output.Kind(), c.kind);
    EXPECT_EQ(output.ComPortIndex(), 2);
    EXPECT_TRUE(output.IsActive());
    EXPECT_EQ(ParallelTimeline(m_parallel, true), c.parallel) << c.kind;
    EXPECT_EQ(SerialTimeline(*m_script), c.serial) << c.kind;
    EXPECT_EQ(clock.WaitsMs(), c.waits) << c.kind;
    if (c.serialName) {
      // The open is the first event, ahead of the wake-up bytes of kind 5. ASSERT stops the test
      // here because front() on an empty list is undefined.
      ASSERT_FALSE(m_script->events.empty());
      const auto& open = m_script->events.front();
      EXPECT_EQ(open.name, c.serialName);
      EXPECT_EQ(open.settings.baud, c.baud);
      EXPECT_EQ(open.settings.dtrOn, c.dtr);
      EXPECT_FALSE(open.settings.evenParity);
      EXPECT_NE(output.SerialPort(), nullptr);
    } else {
      EXPECT_TRUE(m_script->events.empty()) << c.kind;
      EXPECT_EQ(output.SerialPort(), nullptr);
    }
  }
}

TEST_F(GuideOutputTest, PulseTableOnTheFakes) {
  // x and y count tens of milliseconds. For (50, -30) both axes are on for the shorter 300 ms, the
  // longer one goes on alone for 500 - 300 = 200 ms, and the idle byte or stop command ends it;
  // the last wait is the settle of 10. With X alone the parallel kinds write the same byte twice
  // at 0, and no wait of 0 is recorded.
  struct Case {
    const char* name;
    int kind;
    int x, y;
    Strings expected;  // bytes with their times after the pulse's start
    Waits waits;
  } cases[] = {
      {"LPT 378", 2, 50, -30, {"69@0", "E1@300", "F0@500"}, {300, 200, 10}},
      {"LPT 278", 3, 50, -30, {"69@0", "E1@300", "F0@500"}, {300, 200, 10}},
      {"Shoestring 378", 8, 50, -30, {"90@0", "10@300", "00@500"}, {300, 200, 10}},
      {"SX Serial", 5, 50, -30, {"03@0", "01@300", "00@500"}, {300, 200, 10}},
      {"Cookbook", 6, 50, -30, {"03@0", "01@300", "00@500"}, {300, 200, 10}},
      {"LX200", 7, 50, -30, {":Mw#@0", ":Ms#@0", ":Qs#@300", ":Qw#@500"}, {300, 200, 10}},
      {"LPT Y longer", 2, -20, 40, {"96@0", "B4@200", "F0@400"}, {200, 200, 10}},
      {"LX200 Y longer", 7, -20, 40, {":Me#@0", ":Mn#@0", ":Qe#@200", ":Qn#@400"}, {200, 200, 10}},
      {"SX Y longer", 5, -20, 40, {"0C@0", "04@200", "00@400"}, {200, 200, 10}},
      // The end of a correction.
      {"LPT 0", 2, 0, 0, {"F0@0", "F0@0"}, {10}},
      {"Shoestring 0", 8, 0, 0, {"00@0", "00@0"}, {10}},
      {"SX 0", 5, 0, 0, {"00@0", "00@0"}, {10}},
      {"LX200 0", 7, 0, 0, {}, {10}},
      // Equal |x| and |y|: one byte with both axes for the whole time.
      {"LPT equal", 2, 30, -30, {"69@0", "F0@300"}, {300, 10}},
      {"Shoestring equal", 8, -30, 30, {"60@0", "00@300"}, {300, 10}},
      {"SX equal", 5, 30, -30, {"03@0", "02@300", "00@300"}, {300, 10}},
      {"LX200 equal", 7, 30, -30, {":Mw#@0", ":Ms#@0", ":Qw#@300", ":Qs#@300"}, {300, 10}},
      // One axis only.
      {"LPT X only", 2, 50, 0, {"E1@0", "E1@0", "F0@500"}, {500, 10}},
      {"SX Y only", 5, 0, -30, {"02@0", "00@300"}, {300, 10}},
      {"LX200 Y only", 7, 0, 30, {":Mn#@0", ":Qn#@300"}, {300, 10}},
  };
  for (const Case& c : cases) {
    auto output = Opened(c.kind);
    ASSERT_TRUE(output->GuidePulse(c.x, c.y, 10)) << c.name;
    Strings got = (c.kind == 5 || c.kind == 6 || c.kind == 7) ? SerialTimeline(*m_script) : ParallelTimeline(m_parallel);
    Strings expected;
    for (const std::string& e : c.expected) {
      const std::size_t at = e.find('@');
      // Moves the table's time to the pulse's start, as the clock runs on from row to row: with
      // m_start at 510, "E1@300" becomes "E1@810".
      expected.push_back(e.substr(0, at) + At(std::stoll(e.substr(at + 1))));
    }
    EXPECT_EQ(got, expected) << c.name;
    EXPECT_EQ(m_clock.WaitsMs(), c.waits) << c.name;
  }
}

// The settle counts from the first poll after a pulse, not from the pulse's end, so a caller that
// polls late still waits the full time. Settle 10 gives 10 x 10 = 100 ms: not over at 99, over at
// 100.
TEST_F(GuideOutputTest, TheSettleTimerStartsAtTheFirstPollAndRunsTenTimesTheSettle) {
  auto output = Opened(2);
  EXPECT_TRUE(output->IsReady());  // nothing pending
  ASSERT_TRUE(output->GuidePulse(50, -30, 10));
  EXPECT_FALSE(output->IsReady());  // starts the timer: 100 ms
  m_clock.AdvanceMs(99);
  EXPECT_FALSE(output->IsReady());
  m_clock.AdvanceMs(1);
  EXPECT_TRUE(output->IsReady());
  EXPECT_TRUE(output->IsReady());
  // Settle 0: ready at once.
  ASSERT_TRUE(output->GuidePulse(10, 0, 0));
  EXPECT_TRUE(output->IsReady());
}

TEST_F(GuideOutputTest, DisabledDirectionsAreDropped) {
  struct Case {
    const char* name;
    bool enables[4];  // +X, +Y, -X, -Y
    bool hasPage;
    int x, y;
    Strings expected;
  } cases[] = {
      {"+X off", {false, true, true, true}, true, 50, -30, {"78@0", "78@0", "F0@300"}},
      {"-Y off", {true, true, true, false}, true, 50, -30, {"E1@0", "E1@0", "F0@500"}},
      {"both off", {false, true, true, false}, true, 50, -30, {}},
      {"no Guide page", {true, true, true, true}, false, 50, -30, {}},
      {"-X off, x positive", {true, true, false, true}, true, 50, 0, {"E1@0", "E1@0", "F0@500"}},
  };
  for (const Case& c : cases) {
    auto output = Opened(2);
    // Copied after the open, since the output asks its host for the enables when it pulses. Only
    // the direction in use matters: with -X off a positive x still goes out.
    std::copy(c.enables, c.enables + 4, m_host.enables);
    m_host.hasPage = c.hasPage;
    // A dropped direction is no failure: the pulse returns true even when nothing is left to send.
    EXPECT_TRUE(output->GuidePulse(c.x, c.y, 10)) << c.name;
    Strings expected;
    for (const std::string& e : c.expected) {
      const std::size_t at = e.find('@');
      expected.push_back(e.substr(0, at) + At(std::stoll(e.substr(at + 1))));
    }
    EXPECT_EQ(ParallelTimeline(m_parallel), expected) << c.name;
    if (c.expected.empty()) {
      EXPECT_TRUE(output->IsReady()) << c.name;  // no settle recorded
    }
  }
  m_host = FakeHost();
}

TEST_F(GuideOutputTest, TheCameraOutputUsesTheGuideCamerasRelays) {
  auto output = Opened(0);
  EXPECT_TRUE(output->GuidePulse(50, -30, 10));
  EXPECT_TRUE(output->GuidePulse(0, 0, 0));
  // The camera gets x and y as they were given, not as milliseconds, and (0, 0) is passed on too.
  EXPECT_EQ(m_host.cameraPulses, (std::vector<std::pair<int, int>>{{50, -30}, {0, 0}}));
  m_host.cameraDone = false;
  EXPECT_FALSE(output->IsReady());
  m_host.cameraResult = -11;  // no guide relays
  EXPECT_FALSE(output->GuidePulse(10, 0, 0));
  m_host.hasCamera = false;
  EXPECT_FALSE(output->GuidePulse(10, 0, 0));
  // cameraDone is still false, yet without a camera there is no pulse to wait for, so a caller
  // polling for readiness is not held up.
  EXPECT_TRUE(output->IsReady());
  EXPECT_TRUE(m_parallel.Writes().empty());
  m_host = FakeHost();
}

TEST_F(GuideOutputTest, AFailedWriteFailsThePulseAfterSwitchingTheRelaysOff) {
  {  // The port device refuses the second byte: the idle byte still goes.
    auto output = Opened(2);
    // The 1 lets one write pass: 69 goes out at 0, E1 is refused at 300, and F0 follows at once,
    // so the 200 ms of X alone are not waited.
    m_parallel.FailOnce(1, zp::ParallelResult::kIoError);
    EXPECT_FALSE(output->GuidePulse(50, -30, 10));
    EXPECT_EQ(ParallelTimeline(m_parallel), (Strings{"69" + At(0), "F0" + At(300)}));
    EXPECT_EQ(m_clock.WaitsMs(), (Waits{300}));  // no settle after a failure
  }
  {  // Refused from the first byte on.
    auto output = Opened(8);
    m_parallel.FailWith(zp::ParallelResult::kNoDevice);
    EXPECT_FALSE(output->GuidePulse(50, -30, 10));
    EXPECT_TRUE(m_parallel.Writes().empty());
    EXPECT_TRUE(m_clock.WaitsMs().empty());
    m_parallel.FailWith(zp::ParallelResult::kOk);
  }
  {  // A serial box that refuses the hold byte is still sent the 0.
    auto output = Opened(5);
    // Set after Opened, because the open's own two bytes would use up the count.
    m_script->failWriteAfter = 1;
    EXPECT_FALSE(output->GuidePulse(50, -30, 10));
    EXPECT_EQ(SerialTimeline(*m_script), (Strings{"03" + At(0), "00" + At(300)}));
  }
  {  // A short write is a failure too.
    auto output = Opened(7);
    // Six bytes are enough for the first four-byte command and half of the second.
    m_script->writeBudget = 6;
    EXPECT_FALSE(output->GuidePulse(50, -30, 10));
    m_script->writeBudget = -1;
  }
  {  // LX200: a refused stop command still lets the other axis stop.
    auto output = Opened(7);
    // Both moves pass and the first stop, :Qs# at 300, is refused; then both stops are sent, X
    // first, so that neither axis is left running.
    m_script->failWriteAfter = 2;
    EXPECT_FALSE(output->GuidePulse(50, -30, 10));
    EXPECT_EQ(SerialTimeline(*m_script), (Strings{":Mw#" + At(0), ":Ms#" + At(0), ":Qw#" + At(300), ":Qs#" + At(300)}));
  }
  {  // The wake-up bytes of the relay box count: the open fails.
    zc::CGuideOutput output(&m_host, ZYLAR_BIN_DIR, "");
    m_script->events.clear();
    m_script->failWriteAfter = 0;
    EXPECT_FALSE(output.OpenGuideOutput(5, 0));
    EXPECT_FALSE(output.IsActive());
    EXPECT_EQ(output.Kind(), 2);
  }
}

TEST_F(GuideOutputTest, AFailedOpenLeavesNoOutputActive) {
  // An LPT output opened well, then a serial output that cannot open: the
  // pulses must not go to the parallel port.
  zc::CGuideOutput output(&m_host, ZYLAR_BIN_DIR, "");
  ASSERT_TRUE(output.OpenGuideOutput(2, 0));
  m_script->failOpen = true;
  EXPECT_FALSE(output.OpenGuideOutput(7, 0));
  // Kind reads 2, the number of the LPT output opened before, though no output is active; only
  // IsActive tells whether pulses can go out.
  EXPECT_EQ(output.Kind(), 2);
  EXPECT_FALSE(output.IsActive());
  m_parallel.Clear();
  EXPECT_FALSE(output.GuidePulse(50, -30, 10));
  EXPECT_FALSE(output.GuidePulse(0, 0, 0));
  EXPECT_TRUE(output.IsReady());
  EXPECT_TRUE(m_parallel.Writes().empty());
  // Kinds outside the list and a COM index beyond the ports fail alike.
  m_script->failOpen = false;
  EXPECT_FALSE(output.OpenGuideOutput(11, 0));
  EXPECT_FALSE(output.OpenGuideOutput(-1, 0));
  EXPECT_FALSE(output.OpenGuideOutput(7, 256));  // COM257
  EXPECT_FALSE(output.OpenGuideOutput(7, -1));   // COM0
  // Without the port device no parallel output opens, and nothing is written.
  zc::CGuideOutput missing(&m_host, std::string(ZYLAR_TEST_TMP) + "/no device here", "");
  // The recording port is still installed, yet the open fails: the port device is also looked for
  // under the folder given to the constructor, and this one has none.
  EXPECT_FALSE(missing.OpenGuideOutput(2, 0));
  EXPECT_FALSE(missing.GuidePulse(50, -30, 10));
  EXPECT_TRUE(m_parallel.Writes().empty());
  // A device that refuses the open's byte fails the open.
  m_parallel.FailWith(zp::ParallelResult::kNoDevice);
  // Opening kind 3 writes its idle byte to port 0278, so the refusal shows at the open and not at
  // a later pulse.
  EXPECT_FALSE(output.OpenGuideOutput(3, 0));
  m_parallel.FailWith(zp::ParallelResult::kOk);
  // An open that succeeds again makes the output active.
  EXPECT_TRUE(output.OpenGuideOutput(2, 0));
  EXPECT_TRUE(output.GuidePulse(10, 0, 0));
  EXPECT_FALSE(m_parallel.Writes().empty());
}

TEST_F(GuideOutputTest, ParallelPulsesCheckTheirPort) {
  auto output = Opened(2);
  // An address that is not one of the parallel ports is refused before a byte is written,
  // whichever byte set the last argument picks.
  EXPECT_FALSE(output->PulseParallelPort(0x37C, 10, 0, 0, false));
  EXPECT_FALSE(output->PulseParallelPort(0x3F8, 10, 0, 0, true));
  EXPECT_TRUE(m_parallel.Writes().empty());
  // The port comes from the argument, not from the output opened at 0x378. With true the idle byte
  // is 00, as for kinds 8 to 10, and x = 10 lasts 100 ms.
  EXPECT_TRUE(output->PulseParallelPort(0x3BC, 10, 0, 0, true));
  EXPECT_EQ(ParallelTimeline(m_parallel, true),
            (Strings{"03BC:10" + At(0), "03BC:10" + At(0), "03BC:00" + At(100)}));
}
