/*
 * Checks each kind of line on its own by what reaches the far side: bytes at a recording parallel
 * port, DTR and RTS changes at a recording serial port, and calls logged by a fake box library.
 * The main sequences follow the order of an exposure, from Open through BeginIntegration,
 * AmplifierOn and EndIntegration to Idle. The serial and box logs are emptied on reading, so an
 * expectation covers only the steps since the one before it.
 */
#include "LongExposureLines.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/ParallelPort.h"
#include "platform/Registry.h"
#include "platform/SerialPort.h"
#include "platform/TestRegistry.h"

namespace zv = zylar::video;
namespace zp = zylar::platform;

TEST(ParallelLines, TheDefaultBitsGiveTheBytesOfEachPhaseThroughThePortDevice) {
  zp::RecordingParallelPort port;
  zp::SetParallelPort(&port);
  // "Always High" bit 3, "Low during Integration" bits 0 and 1, "Amplifier Control" bit 2.
  zv::ParallelLines lines(ZYLAR_BIN_DIR, 0x278, zv::ParallelBits{0x08, 0x03, 0x04});
  ASSERT_EQ(lines.Open(), 0);
  lines.BeginIntegration();
  lines.AmplifierOn();
  lines.EndIntegration();
  lines.Idle();
  lines.Close();
  std::vector<std::uint32_t> bytes;
  for (const auto& w : port.Writes()) {
    EXPECT_EQ(w.port, 0x278u);
    bytes.push_back(w.value);
  }
  // Open rests at 0x08 | 0x03 | 0x04 = 0x0F; integration drops bits 0 and 1 and the amplifier bit,
  // leaving 0x08; the amplifier adds 0x04 for 0x0C; the end restores 0x0F, which Idle writes
  // again. Close writes nothing.
  EXPECT_EQ(bytes, (std::vector<std::uint32_t>{0x0F, 0x08, 0x0C, 0x0F, 0x0F}));
  zp::SetParallelPort(nullptr);
}

TEST(ParallelLines, WithoutThePortDeviceOpenGivesMinus6) {
  zv::ParallelLines lines(std::string(ZYLAR_TEST_TMP) + "/no device here", 0x378, zv::ParallelBits{0x08, 0x03, 0x04});
  EXPECT_EQ(lines.Open(), -6);
  lines.Idle();  // nothing to write to, nothing happens
}

namespace {
// The factory captures this, so the destructor must replace it before the fixture goes away.
struct SerialFixture {
  SerialFixture() {
    zp::SetSerialPortFactory([this] { return std::make_unique<zp::RecordingSerialPort>(script); });
  }
  ~SerialFixture() { zp::SetSerialPortFactory({}); }
  // Joins the events since the last call into one line and clears them; kinds other than open,
  // close and line changes are left out.
  std::string Lines() {
    std::string out;
    std::lock_guard<std::mutex> lock(script->lock);
    for (const auto& e : script->events) {
      std::string t;
      if (e.kind == zp::RecordingSerialPort::Event::kOpen) t = "open " + e.name;
      if (e.kind == zp::RecordingSerialPort::Event::kClose) t = "close";
      if (e.kind == zp::RecordingSerialPort::Event::kLine) {
        t = std::string(e.on ? "set " : "clear ") + (e.line == zp::ModemLine::kDtr ? "DTR" : "RTS");
      }
      if (!t.empty()) out += (out.empty() ? "" : ", ") + t;
    }
    script->events.clear();
    return out;
  }
  std::shared_ptr<zp::RecordingSerialPort::Script> script = std::make_shared<zp::RecordingSerialPort::Script>();
};
}  // namespace

TEST(SerialLines, RtsIntegratesAndDtrSwitchesTheAmplifierOff) {
  struct Case {
    bool ampMask;
    // DTR already fell in AmplifierOn, so with the amplifier mask only RTS is cleared at the end;
    // without it both are.
    const char* end;
  } cases[] = {{true, "clear RTS"}, {false, "clear DTR, clear RTS"}};
  for (const Case& c : cases) {
    SerialFixture f;
    zv::SerialLines lines(5, c.ampMask);
    ASSERT_EQ(lines.Open(), 0);
    EXPECT_EQ(f.Lines(), "open COM5, clear DTR, clear RTS");
    lines.BeginIntegration();
    EXPECT_EQ(f.Lines(), "set DTR, set RTS");
    lines.AmplifierOn();
    EXPECT_EQ(f.Lines(), "clear DTR");
    lines.EndIntegration();
    EXPECT_EQ(f.Lines(), c.end);
    lines.Idle();
    EXPECT_EQ(f.Lines(), "clear DTR, clear RTS");
    lines.Close();
    EXPECT_EQ(f.Lines(), "close");
  }
  SerialFixture f;
  f.script->failOpen = true;
  zv::SerialLines failing(2, true);
  EXPECT_EQ(failing.Open(), -7);
  // The script of g does not fail an open, so -7 comes from the number itself, and the empty log
  // shows that no port was touched.
  for (int com : {0, 17}) {
    SerialFixture g;
    zv::SerialLines outside(com, true);
    EXPECT_EQ(outside.Open(), -7) << com;
    EXPECT_EQ(g.Lines(), "");
  }
}

TEST(SerialLines, ThePortIsHeldExclusively) {
  // A real terminal: a pseudo-terminal stands for COM3 (it has no DTR or RTS).
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slave = ::ptsname(master);
  zp::ScopedTestRegistry registry;
  zp::RegKey key = zp::kNoKey;
  ASSERT_EQ(zp::RegCreateKey(zp::HKEY_LOCAL_MACHINE, zp::kSerialPortsKey, &key), zp::ERROR_SUCCESS);
  ASSERT_EQ(zp::RegSetString(key, "COM3", slave), zp::ERROR_SUCCESS);
  zp::RegCloseKey(key);
  zv::SerialLines first(3, true);
  ASSERT_EQ(first.Open(), 0);
  zv::SerialLines second(3, true);
  EXPECT_EQ(second.Open(), -7);
  first.Close();
  // A failed open leaves the object usable: once first lets go, the same one opens.
  EXPECT_EQ(second.Open(), 0);
  second.Close();
  ::close(master);
}

namespace {
std::string FixtureFolder(const char* variant) { return std::string(ZYLAR_LXUSB_FIXTURE_DIR) + "/" + variant; }
// A null result means not loaded; otherwise the handle adds a reference that the caller must
// close, or the library stays loaded by the test's own doing.
void* Loaded(const char* variant) {
  return ::dlopen((FixtureFolder(variant) + "/ShoestringLXUSB_DLL.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
}
std::string Calls(void* library) {
  auto calls = reinterpret_cast<const char* (*)()>(::dlsym(library, "FakeLxusb_Calls"));
  auto clear = reinterpret_cast<void (*)()>(::dlsym(library, "FakeLxusb_Clear"));
  if (!calls || !clear) return "?";
  std::string out = calls();
  clear();
  return out;
}
}  // namespace

TEST(BoxLines, BindsAll23NamesAndStaysLoadedWithoutEverClosingTheBox) {
  // Unless the library starts unloaded, the later checks could not show that Open loaded it.
  ASSERT_EQ(Loaded("full"), nullptr);
  {
    zv::BoxLines box(FixtureFolder("full"));
    ASSERT_EQ(box.Open(), 0) << box.LastError();
    void* library = Loaded("full");
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(Calls(library), "LXUSB_Open LXUSB_Reset LXUSB_CCDAmpAssert");
    box.BeginIntegration();
    EXPECT_EQ(Calls(library), "LXUSB_CCDAmpDeassert LXUSB_Frame1Assert");
    box.AmplifierOn();
    EXPECT_EQ(Calls(library), "LXUSB_CCDAmpAssert");
    box.EndIntegration();
    EXPECT_EQ(Calls(library), "LXUSB_Frame1Deassert");
    box.Idle();
    EXPECT_EQ(Calls(library), "LXUSB_Reset");
    EXPECT_EQ(box.Open(), 0);  // a second open binds nothing anew
    EXPECT_EQ(Calls(library), "LXUSB_Open LXUSB_Reset LXUSB_CCDAmpAssert");
    ::dlclose(library);
  }
  // Gone with its user, the library is still loaded, and LXUSB_Close was never called.
  void* library = Loaded("full");
  ASSERT_NE(library, nullptr);
  // The log was emptied after the second open, so an empty one here shows that the destructor
  // called nothing in the box.
  EXPECT_EQ(Calls(library), "");
  ::dlclose(library);
}

TEST(BoxLines, AMissingNameOrLibraryGives6AndFreesTheLibrary) {
  zv::BoxLines partial(FixtureFolder("partial"));
  EXPECT_EQ(partial.Open(), 6);
  EXPECT_NE(partial.LastError().find("LXUSB_Status"), std::string::npos) << partial.LastError();
  // The object still exists here, so it was the failed Open that freed the library, not the
  // destructor.
  EXPECT_EQ(Loaded("partial"), nullptr);
  partial.BeginIntegration();  // unbound: nothing is called
  zv::BoxLines missing(std::string(ZYLAR_TEST_TMP) + "/no box");
  EXPECT_EQ(missing.Open(), 6);
  EXPECT_FALSE(missing.Bound());
}
